#!/usr/bin/env bash
# Runs the tests of a build RUNS times in a row on two processors that a CPU hog keeps
# busy (Debian's stress, two workers on the same two processors): the suite must pass
# there as it does on an idle machine with many cores. Prints each run's result and
# the count; exits non-zero when any run failed.
#   tools/loaded-test.sh BUILD_DIR [RUNS] [more ctest arguments, e.g. -R 'Sender']
# TALLYON_TEST_CPUS picks the two processors (default 0,1).
set -uo pipefail
build=${1:?usage: tools/loaded-test.sh BUILD_DIR [RUNS] [ctest arguments]}
runs=${2:-10}
shift $(( $# >= 2 ? 2 : 1 ))
cpus=${TALLYON_TEST_CPUS:-0,1}
command -v stress >/dev/null || { echo "stress is missing: run tools/install-deps.sh as root" >&2; exit 2; }
taskset -c "$cpus" stress --cpu 2 --timeout 7200 >/dev/null 2>&1 &
hog=$!
trap 'kill "$hog" 2>/dev/null; wait "$hog" 2>/dev/null' EXIT
passed=0
failed=0
log=$(mktemp /tmp/tallyon-loaded.XXXXXX)
for run in $(seq 1 "$runs"); do
  if (cd "$build" && taskset -c "$cpus" ctest -j4 --timeout 300 --output-on-failure "$@") >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "run $run: $(grep -E 'tests passed' "$log")"
  else
    failed=$((failed + 1))
    echo "run $run: FAILED"
    grep -E '^\s+[0-9]+ - ' "$log"
    cp "$log" "$log.run$run"
    echo "  (log: $log.run$run)"
  fi
done
rm -f "$log"
echo "loaded runs: $passed passed, $failed failed of $runs"
[ "$failed" -eq 0 ]
