#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when they
# are missing. Run as root (it uses apt-get); as another user it only reports.
# With --demo only what building and running the door needs.
set -euo pipefail

packages=(cmake ninja-build g++)
if [ "${1:-}" != "--demo" ]; then
  packages+=(clang libgtest-dev libbenchmark-dev libclang-rt-14-dev tmux socat lrzsz telnet stress systemd)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
