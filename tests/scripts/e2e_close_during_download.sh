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

start_installer "$binary"
press_and_wait_resize                            # Continue
click_bottom_button "$WINDOW"                    # Install
wait_until "$WAIT_LIMIT" requested lanternlight || fail "the stalled download never started"
wait_settled "$WINDOW"
screenshot "$WINDOW" 5-stalled-download
python3 "$TOOLS/wm_close.py" "$WINDOW"
# Well below the minute after which the stalled transfer would fail by itself.
wait_exit "$APP" 20
[ "$EXIT_STATUS" = 0 ] || fail "closing during a download: exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
after=$(cd "$HOME/.minecraft" && find . -printf '%p %s\n' | sort)
[ "$before" = "$after" ] || fail "the game folder changed"
echo "ok"
