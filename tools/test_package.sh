#!/usr/bin/env bash
# The Debian package: built with cpack from a build configured for /usr, its contents
# checked, and the door in it run on the demo host it carries.
#   tools/test_package.sh [BUILD-DIR]    (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}
cmake -S . -B "$dir" -G Ninja -DTALLYON_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}"
rm -f "$dir"/tallyon_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)

version=$("$dir/tallyon" --version)
version=${version#tallyon }
deb="$dir/tallyon_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no $deb" >&2; ls "$dir"/*.deb >&2; exit 1; }

fail() { echo "package: $*" >&2; exit 1; }
contents=$(dpkg-deb -c "$deb")
for path in usr/bin/tallyon usr/share/man/man1/tallyon.1 usr/share/doc/tallyon/README.md \
    usr/share/doc/tallyon/demo-host/TALLYON.INI usr/share/doc/tallyon/demo-host/PCEDOOR.DA1 \
    usr/lib/systemd/system/tallyon.socket usr/lib/systemd/system/tallyon@.service \
    usr/libexec/tallyon/tallyon-call; do
  grep -q " \./$path\$" <<<"$contents" || fail "$path is missing"
done
[ "$(dpkg-deb -f "$deb" Package)" = tallyon ] || fail "not named tallyon"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on libc6"

work=$(mktemp -d /tmp/tallyon-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
door="$work/root/usr/bin/tallyon"
[ "$("$door" --version)" = "tallyon $version" ] || fail "the packaged door gives another version"
readelf -S --wide "$door" | grep -q '\.debug_info' && fail "the packaged door is not stripped"
grep -qx 'ExecStart=/usr/libexec/tallyon/tallyon-call %i' "$work/root/usr/lib/systemd/system/tallyon@.service" ||
  fail "the service does not run /usr/libexec/tallyon/tallyon-call"
grep -q '/usr/share/doc/tallyon/demo-host' "$work/root/usr/libexec/tallyon/tallyon-call" ||
  fail "tallyon-call does not name the packaged demo host"

# The demo's local caller on node 1, on a copy of the packaged demo host: the screen,
# the pause ended by a key, exit 0, the caller record written back whole.
cp -r "$work/root/usr/share/doc/tallyon/demo-host" "$work/demo"
status=0
(cd "$work/demo" && printf '\r' | PCEXPRESS=$PWD "$door" -N1 >"$work/out" 2>"$work/err") || status=$?
[ "$status" -eq 0 ] || fail "the packaged door ended with $status: $(cat "$work/err")"
grep -q 'Enter to continue' "$work/out" || fail "the packaged door showed no statistics screen"
[ "$(stat -c %s "$work/demo/PCEDOOR.DA1")" -eq 1704 ] || fail "the caller record is not whole"
echo "package: $deb ($(stat -c %s "$deb") bytes) holds the door, its manual page, the docs," \
  "the demo host and the systemd units; the door in it runs the demo"
