#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when they
# are missing. Run as root (it uses apt-get); as another user it only reports.
# With --demo only what building and running the door needs.
set -euo pipefail

packages=(cmake ninja-build g++)
if [ "${1:-}" != "--demo" ]; then
  packages+=(clang libgtest-dev libbenchmark-dev libclang-rt-14-dev tmux socat lrzsz telnet stress systemd dpkg-dev lintian)
  # Node and npm run the web terminals' receivers; a node of another origin that
  # brings its own npm serves as well as Debian's.
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi

# The web terminals' ZMODEM receivers for the tests, pinned by tests/receivers'
# package-lock.json (test-only: nothing of them is built into the door).
install_receivers() {
  [ "${1:-}" = "--demo" ] && return 0
  local dir
  dir="$(dirname "$0")/../tests/receivers"
  [ -f "$dir/node_modules/zmodem.js/package.json" ] && [ -f "$dir/node_modules/zmodem2/package.json" ] &&
    return 0
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  install_receivers "${1:-}"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
install_receivers "${1:-}"
