#!/usr/bin/env bash
# The real binary: it opens its window in an X server and ends with status 0 when the window is
# closed; without a display, or without a cache folder, it says so in one line and fails.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1

# No display at all, and displays that cannot be reached: the one line names what was looked at
# (Qt tries the Wayland display first when both are set).
unset WAYLAND_DISPLAY
no_display="pemberoak-modpack-installer: no graphical display (neither WAYLAND_DISPLAY nor DISPLAY is set)"
cannot_open="pemberoak-modpack-installer: cannot open the graphical display"
while IFS='|' read -r wayland display want; do
  status=0
  env ${wayland:+WAYLAND_DISPLAY="$wayland"} DISPLAY="$display" timeout "$WAIT_LIMIT" "$binary" \
    >"$SCRATCH/out" 2>"$SCRATCH/err" || status=$?
  [ "$status" -ne 0 ] || fail "WAYLAND_DISPLAY='$wayland' DISPLAY='$display': exit status 0"
  [ "$(cat "$SCRATCH/err")" = "$want" ] ||
    fail "WAYLAND_DISPLAY='$wayland' DISPLAY='$display': stderr was: $(cat "$SCRATCH/err")"
done <<CASES
||$no_display
|:4095|$cannot_open :4095
nowhere-4095||$cannot_open nowhere-4095
nowhere-4095|:4095|$cannot_open nowhere-4095
CASES

# Neither HOME nor XDG_CACHE_HOME: the cache cannot be named, no window opens.
status=0
env HOME= XDG_CACHE_HOME= DISPLAY=:4095 timeout "$WAIT_LIMIT" "$binary" >"$SCRATCH/out" 2>"$SCRATCH/err" || status=$?
[ "$status" -ne 0 ] || fail "no cache folder: exit status 0"
[ "$(cat "$SCRATCH/err")" = 'neither $XDG_CACHE_HOME nor $HOME are defined' ] || fail "no cache folder: $(cat "$SCRATCH/err")"

start_xvfb
start_installer "$binary"
screenshot "$WINDOW" confirmation
[ -d "$XDG_CACHE_HOME/pemberoak-modpack-installer" ] || fail "the cache folder was not created"
[ "$(stat -c %a "$STATE_DIR")" = 700 ] && [ -f "$STATE_DIR/lock" ] || fail "no state folder of mode 0700 with its lock"
python3 "$TOOLS/wm_close.py" "$WINDOW"
wait_exit "$APP" "$WAIT_LIMIT"
[ "$EXIT_STATUS" = 0 ] || fail "closing the window: exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
[ ! -s "$SCRATCH/out" ] || fail "unexpected standard output: $(cat "$SCRATCH/out")"
echo "ok"
