#!/usr/bin/env bash
# The real binary: it opens its window in an X server and ends with status 0 when the window is
# closed; without a display, or without a cache folder, it says so in one line and fails.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1

# No display at all, and one that cannot be reached.
for display in "" ":4095"; do
  status=0
  DISPLAY="$display" timeout "$WAIT_LIMIT" "$binary" >"$SCRATCH/out" 2>"$SCRATCH/err" || status=$?
  [ "$status" -ne 0 ] || fail "no display (DISPLAY='$display'): exit status 0"
  [ "$(wc -l <"$SCRATCH/err")" -eq 1 ] || fail "no display: stderr was: $(cat "$SCRATCH/err")"
  grep -q "display" "$SCRATCH/err" || fail "no display: unclear message: $(cat "$SCRATCH/err")"
done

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
