#!/usr/bin/env bash
# The Debian package: built with cpack from a build configured for /usr, its contents
# checked (and by Debian's lintian), its postinst run with stand-ins for the system's
# tools, and the door in it run as the service runs it and on the demo host it carries.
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
for path in usr/bin/tallyon usr/share/man/man1/tallyon.1.gz usr/share/doc/tallyon/README.md \
    usr/share/doc/tallyon/copyright usr/share/doc/tallyon/changelog.gz \
    usr/share/doc/tallyon/demo-host/TALLYON.INI usr/share/doc/tallyon/demo-host/PCEDOOR.DA1 \
    etc/tallyon/TALLYON.INI etc/tallyon/BBS.DAT etc/tallyon/PROTOCOL.CFG etc/tallyon/CONFER.CFG \
    usr/lib/systemd/system/tallyon.socket usr/lib/systemd/system/tallyon@.service \
    usr/libexec/tallyon/tallyon-call; do
  grep -q " \./$path\$" <<<"$contents" || fail "$path is missing"
done
[ "$(dpkg-deb -f "$deb" Package)" = tallyon ] || fail "not named tallyon"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on libc6"
# Debian's own checks of a package: no error.
lint=0
lint_said=$(lintian --fail-on error "$deb" 2>&1) || lint=$?
grep -v '^running with root privileges' <<<"$lint_said" || true
[ "$lint" -eq 0 ] || fail "lintian finds errors"

work=$(mktemp -d /tmp/tallyon-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
door="$work/root/usr/bin/tallyon"
[ "$("$door" --version)" = "tallyon $version" ] || fail "the packaged door gives another version"
readelf -S --wide "$door" | grep -q '\.debug_info' && fail "the packaged door is not stripped"
zcat "$work/root/usr/share/doc/tallyon/changelog.gz" | head -n 1 | grep -q "^tallyon ($version) " ||
  fail "the changelog's last entry is not $version"

# The door directory /etc/tallyon: every file a conffile, so that a sysop's edits stay.
conffiles=$(sort "$work/control/conffiles")
[ "$conffiles" = "$(cd "$work/root" && find etc/tallyon -type f | sed 's|^|/|' | sort)" ] ||
  fail "the conffiles are not the files of /etc/tallyon: $conffiles"

service="$work/root/usr/lib/systemd/system/tallyon@.service"
for line in 'ExecStart=/usr/libexec/tallyon/tallyon-call %i' 'Environment=TALLYON_DOOR_DIR=/etc/tallyon' \
    'Environment=TALLYON_CONSOLE_GROUP=tallyon' 'User=tallyon'; do
  grep -qx "$line" "$service" || fail "the service has no line $line"
done
grep -q 'door_dir=${TALLYON_DOOR_DIR:-/etc/tallyon}' "$work/root/usr/libexec/tallyon/tallyon-call" ||
  fail "tallyon-call does not name the packaged door directory"

# The postinst makes the group and the user tallyon once, with the system's tools
# (stand-ins here that only write down how they were called).
mkdir "$work/bin"
for tool in groupadd useradd systemctl; do
  printf '#!/bin/sh\necho %s "$@" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\n[ -f "%s/made" ]\n' "$work" >"$work/bin/getent"
chmod +x "$work/bin/"*
PATH="$work/bin:$PATH" sh "$work/control/postinst" configure || fail "the postinst failed"
grep -qx 'groupadd --system tallyon' "$work/calls" || fail "the postinst makes no group tallyon: $(cat "$work/calls")"
grep -q '^useradd --system --gid tallyon .* tallyon$' "$work/calls" || fail "the postinst makes no user tallyon"
touch "$work/made" && : >"$work/calls"
PATH="$work/bin:$PATH" sh "$work/control/postinst" configure || fail "the postinst failed again"
grep -q 'add' "$work/calls" && fail "the postinst makes the user or group again: $(cat "$work/calls")"

# A telnet caller of the service, as systemd hands it over (a socket as stdin and
# stdout): the packaged call script and door on the packaged door directory, which
# stays as it was; the screen, the pause ended by a key, exit 0.
cp -r "$work/root/etc/tallyon" "$work/etc-before"
status=0
printf '\r' | TALLYON="$door" TALLYON_DOOR_DIR="$work/root/etc/tallyon" TALLYON_CONSOLE_DIR="$work/consoles" \
  socat STDIO,ignoreeof EXEC:"$work/root/usr/libexec/tallyon/tallyon-call 41" >"$work/call-out" \
  2>"$work/call-err" || status=$?
[ "$status" -eq 0 ] || fail "the packaged service's call ended with $status: $(cat "$work/call-err")"
grep -q 'Enter to continue' "$work/call-out" || fail "the packaged service's call showed no statistics screen"
diff -r "$work/etc-before" "$work/root/etc/tallyon" >/dev/null || fail "the call changed /etc/tallyon"

# The demo's local caller on node 1, on a copy of the packaged demo host: the screen,
# the pause ended by a key, exit 0, the caller record written back whole.
cp -r "$work/root/usr/share/doc/tallyon/demo-host" "$work/demo"
status=0
(cd "$work/demo" && printf '\r' | PCEXPRESS=$PWD "$door" -N1 >"$work/out" 2>"$work/err") || status=$?
[ "$status" -eq 0 ] || fail "the packaged door ended with $status: $(cat "$work/err")"
grep -q 'Enter to continue' "$work/out" || fail "the packaged door showed no statistics screen"
[ "$(stat -c %s "$work/demo/PCEDOOR.DA1")" -eq 1704 ] || fail "the caller record is not whole"
echo "package: $deb ($(stat -c %s "$deb") bytes) holds the door, its manual page, the docs" \
  "with copyright and changelog, the door directory /etc/tallyon as conffiles, the systemd" \
  "units and the postinst that makes the user and group tallyon; lintian finds no error;" \
  "a caller of the service and the demo run"
