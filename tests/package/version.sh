#!/usr/bin/env bash
# The package's version reaches the installer: scripts/package --version 1.2.3 (with its own
# maintainer and homepage) builds a package whose fields say so, and whose binary, unpacked and
# run, names 1.2.3 on its log's first line and in the release of the crash report it sends
# (read with Sentry's own envelope parser).
source "$(dirname "$0")/../tools/xvfb.sh"
build=$1  # scripts/package's build folder, shared with package.update: one of the two at a time
root=$(cd "$TOOLS/../.." && pwd)
# This package is built without a pack key: the pack server signs nothing.
unset PACK_PUBLIC_KEY PACK_SIGNING_KEY

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
pack_port=$(free_port)
report_port=$(free_port)
while [ "$report_port" = "$pack_port" ]; do report_port=$(free_port); done
url="http://127.0.0.1:$pack_port/installer.json"

PEMBEROAK_PACKAGE_BUILD="$build" "$root/scripts/package" --out "$SCRATCH/dist" --version 1.2.3 --url "$url" \
  --dsn "http://0123456789abcdef0123456789abcdef@127.0.0.1:$report_port/42" \
  --maintainer "Ann Author <ann@example.org>" --homepage https://example.org/ourpack >"$SCRATCH/package.log" 2>&1 ||
  fail "scripts/package: $(tail -n 30 "$SCRATCH/package.log")"
deb=$(ls "$SCRATCH"/dist/*.deb)
[ "$(basename "$deb")" = "pemberoak-modpack-installer_1.2.3_$(dpkg --print-architecture).deb" ] || fail "package $deb"
grep -qx 'Version: 1.2.3' "$SCRATCH/package.log" || fail "scripts/package said: $(cat "$SCRATCH/package.log")"
[ "$(dpkg-deb -f "$deb" Version)" = 1.2.3 ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Ann Author <ann@example.org>" ] || fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
[ "$(dpkg-deb -f "$deb" Homepage)" = https://example.org/ourpack ] || fail "Homepage: $(dpkg-deb -f "$deb" Homepage)"
dpkg -x "$deb" "$SCRATCH/root"
grep -q '<url type="homepage">https://example.org/ourpack</url>' \
  "$SCRATCH/root/usr/share/metainfo/net.pemberoak.ModpackInstaller.metainfo.xml" || fail "metainfo homepage"

# A run that ends on the error screen (a mod's checksum no longer matches), reported from there.
source "$TOOLS/pack.sh" "$url"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"
sed -i 's|@SHA256:mods/lanternlight-0.9.4.jar@|0000000000000000000000000000000000000000000000000000000000000000|' "$PACK/installer.json"
start_pack_server "$PACK" "$PACK_PORT"
start_report_receiver "$report_port"
start_xvfb
start_installer "$SCRATCH/root/usr/bin/pemberoak-modpack-installer"
press_and_wait_resize                            # Continue
click_bottom_button "$WINDOW"                    # Install
wait_until "$WAIT_LIMIT" requested lanternlight || fail "the failing download never started"
press_until_exit 2 package-version-error         # Report error and exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"

log=$(ls "$STATE_DIR"/run-*.log)
first=$(head -n1 "$log" | cut -d' ' -f2-)
[ "$first" = "pemberoak-modpack-installer 1.2.3, built for $url" ] || fail "the log's first line: $first"
[ "$(grep -c '^PATH ' "$SCRATCH/reports")" -eq 1 ] || fail "expected one report: $(cat "$SCRATCH/reports")"
/usr/bin/python3 - "$SCRATCH/reports" >"$SCRATCH/release" <<'PY' || fail "the report does not parse: $(cat "$SCRATCH/reports")"
import sys
from sentry_sdk.envelope import Envelope
data = open(sys.argv[1], "rb").read()
body = data.split(b"\n", 2)[2][:-1]  # after the PATH and AUTH lines, without the receiver's last line end
print(Envelope.deserialize(body).get_event()["release"])
PY
grep -q '^pemberoak-modpack-installer@1\.2\.3+http:%2F%2F127\.0\.0\.1:' "$SCRATCH/release" || fail "release: $(cat "$SCRATCH/release")"
echo ok
