#!/usr/bin/env bash
# Builds the door and runs every test: the check that includes run down the layers,
# a normal build, then one under AddressSanitizer and UBSan, the door alone installed,
# the Debian package, and the fuzz targets briefly. Missing Debian packages are
# installed first (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

echo "== the layers: every include of src/ runs downward"
tools/check_layers.sh

echo "== one wait: poll() is called in src/platform/fd_wait.cc alone"
if grep -rn --include='*.cc' --include='*.h' '::poll(' src | grep -v '^src/platform/fd_wait.cc:'; then
  echo "a wait of its own: use WaitForEvents (platform/fd_wait.h)" >&2
  exit 1
fi

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTALLYON_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

echo "== normal build"
run_build build
echo "== AddressSanitizer + UBSan build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DTALLYON_SANITIZE=ON -DTALLYON_BENCH=OFF

echo "== the door alone, as built by hand without the test libraries, and installed"
cmake -S . -B build-plain -G Ninja -DTALLYON_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE >/dev/null
cmake --build build-plain -j "$jobs"
prefix=$(mktemp -d /tmp/tallyon-prefix.XXXXXX)
cmake --install build-plain --prefix "$prefix" >/dev/null
"$prefix/bin/tallyon" -? >/dev/null
"$prefix/bin/tallyon" --version
test -f "$prefix/share/man/man1/tallyon.1.gz"
rm -rf "$prefix"

echo "== the Debian package (cpack -G DEB), its contents, and its door on the demo host"
JOBS=$jobs tools/test_package.sh build-deb

echo "== fuzz targets (a short run of each; see docs/fuzzing.md for long runs)"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTALLYON_FUZZ=ON -DTALLYON_TESTS=OFF \
  -DTALLYON_BENCH=OFF >/dev/null
# The whole fuzz build (docs/fuzzing.md): every target of fuzz/, one per .cc file,
# and the instrumented door, which must link and run too.
cmake --build build-fuzz -j "$jobs"
build-fuzz/tallyon --version
fuzz_targets=()
for source in fuzz/*.cc; do fuzz_targets+=("$(basename "$source" .cc)"); done
for target in "${fuzz_targets[@]}"; do
  dict=()
  if [[ -f fuzz/$target.dict ]]; then dict=(-dict="fuzz/$target.dict"); fi
  runs=200000
  # Each input of the key wait is three whole runs of the wait: fewer of them.
  if [[ $target == fuzz_key_wait ]]; then runs=20000; fi
  build-fuzz/$target -runs=$runs -max_len=4096 "${dict[@]}" 2>&1 | tail -n 1
done
