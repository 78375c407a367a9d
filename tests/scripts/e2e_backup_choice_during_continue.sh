#!/usr/bin/env bash
# The player unticks "Backup those folders?", presses Continue, and ticks the box again while the
# description is still on its way; after Install the dated backup holds what cleaning removed,
# and nothing was deleted.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"   # Forge present: straight to the items
release="$SCRATCH/release-description"               # the description is served once this exists
start_pack_server "$PACK" "$PACK_PORT" --hold "installer.json=$release"
start_xvfb

start_installer "$binary"
read -r wx wy _ wh < <(geometry "$WINDOW")
# The tick box of the confirmation screen: 14 x 14 pixels, 11 from the left, 56 above the bottom.
box=(11 $((wh - 56)) 14 14)
box_drawn() { [ "$(area_colours "$WINDOW" "${box[@]}")" -gt 1 ]; }
wait_until "$WAIT_LIMIT" box_drawn || fail "the check box was never drawn"

# Clicks the tick box and waits until the window shows it changed.
click_box() {
  local before
  before=$(area_digest "$WINDOW" "${box[@]}")
  xdotool mousemove --sync $((wx + box[0] + 7)) $((wy + box[1] + 7)) click 1
  wait_until "$WAIT_LIMIT" area_differs "$WINDOW" "$before" "${box[@]}" || fail "the check box did not change"
}

screenshot "$WINDOW" backup-choice-1-start
click_box                                            # untick
screenshot "$WINDOW" backup-choice-2-unticked
size=$(window_size "$WINDOW")
click_bottom_button "$WINDOW"                        # Continue: the description is held
wait_until "$WAIT_LIMIT" requested "GET /installer.json" || fail "Continue did not ask for the description"
click_box                                            # tick again while Continue waits
screenshot "$WINDOW" backup-choice-3-ticked-during-continue
size_differs "$WINDOW" "$size" && fail "the confirmation screen was left before the description came"
touch "$release"
wait_until "$WAIT_LIMIT" size_differs "$WINDOW" "$size" || fail "the credits screen did not appear"
wait_settled "$WINDOW"
screenshot "$WINDOW" backup-choice-4-credits

# Install; a press that lands before the credits screen is laid out is simply repeated.
size=$(window_size "$WINDOW")
for _ in $(seq 12); do
  click_bottom_button "$WINDOW"
  wait_until 5 size_differs "$WINDOW" "$size" && break
done
size_differs "$WINDOW" "$size" || fail "Install did not show the progress screen"
placed() { [ -f "$HOME/.minecraft/Flan/README.txt" ]; }
wait_until 120 placed || fail "the items were not placed; stderr: $(cat "$SCRATCH/err")"
press_until_exit 1 backup-choice-5-completion    # Exit, once the completion screen shows it
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"

mc="$HOME/.minecraft"
backups=("$HOME"/.local/share/minecraft-backup-*)
[ ${#backups[@]} -eq 1 ] && [ -d "${backups[0]}" ] || fail "no backup folder was made"
[ "$(cat "${backups[0]}/mods/old-mod-0.1.jar")" = "old mod" ] || fail "mods/old-mod-0.1.jar was not backed up"
[ "$(cat "${backups[0]}/config/stale.cfg")" = "stale=true" ] || fail "config/stale.cfg was not backed up"
[ ! -e "$mc/mods/old-mod-0.1.jar" ] && [ ! -e "$mc/config/stale.cfg" ] || fail "removed entries are still there"
cmp -s "$PACK/mods/oakworks-1.2.0.jar" "$mc/mods/oakworks-1.2.0.jar" || fail "the items were not placed"
echo "ok"
