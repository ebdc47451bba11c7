#!/usr/bin/env bash
# Builds the door and runs it in local mode on a copy of the demo host, node 1: the
# statistics screen on this terminal; a key that is no hot key ends it, the hot keys
# (README) can be tried meanwhile. Extra arguments go to the door.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --demo
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target tallyon
host=$(mktemp -d /tmp/tallyon-demo.XXXXXX)
trap 'rm -rf "$host"' EXIT
cp examples/demo-host/* "$host"/
door=$PWD/build/tallyon
cd "$host"
PCEXPRESS="$host" "$door" -N1 "$@"
