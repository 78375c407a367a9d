#!/usr/bin/env bash
# A new version of the installer reaches players: two packages built by scripts/package for two
# addresses, the first with --version 1.0.0 and the second with the default version; the second
# installs over the first with apt-get, and the installed binary asks the new address for the
# description. Installs into the system (CI runs as root) and removes the package at the end.
source "$(dirname "$0")/../tools/xvfb.sh"
build=$1  # scripts/package's build folder, kept between runs: the second package rebuilds two files
root=$(cd "$TOOLS/../.." && pwd)
package=pemberoak-modpack-installer
[ "$(id -u)" = 0 ] || { echo "skipped: installing a package needs root"; exit 77; }
# One run at a time on this machine: dpkg's database and /usr/bin are shared.
exec 9>/tmp/pemberoak-package-update.lock
flock -w 3000 9 || fail "another run of this test holds the lock"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: $package is installed on this machine already, and this test would replace it"; exit 77
fi
remove_package() { dpkg -r "$package" >/dev/null 2>&1 || true; cleanup; }
trap remove_package EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
old_port=$(free_port)
new_port=$(free_port)
while [ "$new_port" = "$old_port" ]; do new_port=$(free_port); done

make_package() {
  local out=$1; shift
  PEMBEROAK_PACKAGE_BUILD="$build" "$root/scripts/package" --out "$out" "$@" >"$out.log" 2>&1 ||
    fail "scripts/package $*: $(tail -n 30 "$out.log")"
  ls "$out"/*.deb
}
old=$(make_package "$SCRATCH/old" --url "http://127.0.0.1:$old_port/installer.json" --version 1.0.0)
new=$(make_package "$SCRATCH/new" --url "http://127.0.0.1:$new_port/installer.json")
grep -q "^Version: 1.0.0+[0-9]\{8\}\.[0-9]\{6\}$" "$SCRATCH/new.log" || fail "default version: $(grep '^Version' "$SCRATCH/new.log")"

apt() { DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=600 "$1" >"$SCRATCH/apt.log" 2>&1 ||
  fail "apt-get install $1: $(tail -n 20 "$SCRATCH/apt.log")"; }
installed() { dpkg-query -W -f='${Version}' "$package"; }
apt "$old"
[ "$(installed)" = 1.0.0 ] || fail "installed version $(installed), not 1.0.0"
apt "$new"
if grep -q 'is already the newest version' "$SCRATCH/apt.log"; then fail "apt-get kept the old package: $(cat "$SCRATCH/apt.log")"; fi
[ "$(installed)" = "$(dpkg-deb -f "$new" Version)" ] || fail "installed version $(installed), not the new package's"

# The installed binary, pressed to Continue, asks the new address for the description.
mkdir -p "$SCRATCH/pack"
echo '{"version": 1, "resources": []}' >"$SCRATCH/pack/installer.json"
start_pack_server "$SCRATCH/pack" "$new_port"
start_xvfb
start_installer /usr/bin/pemberoak-modpack-installer
click_bottom_button "$WINDOW"
wait_until "$WAIT_LIMIT" requested 'GET /installer.json' || fail "the new address was not asked: $(cat "$SCRATCH/err")"
screenshot "$WINDOW" package-update
kill "$APP" 2>/dev/null || true
echo ok
