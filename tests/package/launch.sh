#!/usr/bin/env bash
# The package unpacked into a scratch root (dpkg -x): started the way its desktop entry says, with
# the system's libraries and a scratch HOME, it opens its window under Xvfb with the packaged
# icon and the window class the entry names.
source "$(dirname "$0")/../tools/xvfb.sh"
out=$1
id=net.pemberoak.ModpackInstaller
dpkg -x "$(ls "$out"/*.deb)" "$SCRATCH/root"
share="$SCRATCH/root/usr/share"
# Exec line of the entry, found on a PATH that holds the unpacked /usr/bin.
exec_line=$(sed -n 's/^Exec=//p' "$share/applications/$id.desktop")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$share/applications/$id.desktop")
export PATH="$SCRATCH/root/usr/bin:$PATH" XDG_DATA_DIRS="$share:/usr/share"

start_xvfb
$exec_line >"$SCRATCH/out" 2>"$SCRATCH/err" &
APP=$!
PIDS+=($APP)
WINDOW=$(find_window)
[ "$(readlink "/proc/$APP/exe")" = "$SCRATCH/root/usr/bin/pemberoak-modpack-installer" ] \
  || fail "not the unpacked binary: $(readlink "/proc/$APP/exe")"
# The icon comes from the packaged theme files, so it is set once Qt has found them.
# grep reads all of xprop's output: with pipefail, an early exit would fail xprop with SIGPIPE.
has_icon() { xprop -id "$WINDOW" _NET_WM_ICON | grep 'Icon (' >/dev/null; }
wait_until "$WAIT_LIMIT" has_icon || fail "the window has no icon"
xprop -id "$WINDOW" WM_CLASS | grep "\"$wm_class\"" >/dev/null || fail "WM_CLASS is not $wm_class: $(xprop -id "$WINDOW" WM_CLASS)"
screenshot "$WINDOW" package-launch
python3 "$TOOLS/wm_close.py" "$WINDOW"
wait_exit "$APP" "$WAIT_LIMIT"
[ "$EXIT_STATUS" = 0 ] || fail "closing the window: exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
echo ok
