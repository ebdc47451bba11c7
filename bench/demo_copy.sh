# Sourced by the benchmark scripts: finds the door to measure (the second argument, or
# build/tallyon) and copies the demo host into a temporary directory that is removed
# at the end. Sets $root, $door and $work.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
door=${2:-$root/build/tallyon}
if [[ ! -x $door ]]; then
  echo "no door at $door; build it first: cmake -S . -B build -G Ninja && cmake --build build" >&2
  exit 1
fi
door=$(realpath "$door")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/examples/demo-host/* "$work"/
