#!/usr/bin/env bash
# Builds the door and runs it in local mode on the demo host, node 1: the statistics
# screen on this terminal; any key ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target tallyon
cd examples/demo-host
PCEXPRESS="$PWD" exec ../../build/tallyon -N1 "$@"
