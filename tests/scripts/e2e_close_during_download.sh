#!/usr/bin/env bash
# Closing the window while a download has stalled ends the process within a few seconds,
# with status 0, and leaves the game folder as it was.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"   # Forge present: straight to the downloads
start_pack_server "$PACK" "$PACK_PORT" --stall mods/lanternlight-0.9.4.jar
start_xvfb
before=$(cd "$HOME/.minecraft" && find . -printf '%p %s\n' | sort)

"$binary" >"$SCRATCH/out" 2>"$SCRATCH/err" &
app=$!
PIDS+=($app)
id=$(find_window)
sleep 0.3
size=$(window_size "$id")
click_bottom_button "$id"                        # Continue
wait_resize "$id" "$size"
sleep 0.3
click_bottom_button "$id"                        # Install
for _ in $(seq 200); do grep -q "lanternlight" "$SCRATCH/requests" 2>/dev/null && break; sleep 0.05; done
grep -q "lanternlight" "$SCRATCH/requests" || fail "the stalled download never started"
sleep 0.5
screenshot "$id" 5-stalled-download
python3 "$TOOLS/wm_close.py" "$id"
wait_exit "$app" 6
[ "$EXIT_STATUS" = 0 ] || fail "closing during a download: exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
after=$(cd "$HOME/.minecraft" && find . -printf '%p %s\n' | sort)
[ "$before" = "$after" ] || fail "the game folder changed"
echo "ok"
