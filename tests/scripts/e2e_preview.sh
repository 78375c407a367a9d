#!/usr/bin/env bash
# The credits screen of the real binary says what Install will take from the game folder: taken
# with the box ticked, with it cleared, and for a pack whose Remove list is "*". Each run closes
# the window on the credits screen; the game folder is then exactly as it was (the preview only
# reads). Screenshots: preview-1-ticked, preview-2-cleared, preview-3-star.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"   # Forge present
echo "mine" >"$HOME/.minecraft/options.txt"
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb

# Every entry of the game folder with its kind and contents.
game_folder() { (cd "$HOME/.minecraft" && find . -print0 | sort -z | xargs -0 ls -ld --time-style=+ | awk '{print $1, $NF}'; find . -type f -print0 | sort -z | xargs -0 md5sum); }
before=$(game_folder)

# Starts the installer, optionally clears the box, presses Continue and takes a screenshot of the
# credits screen under name; then closes the window and checks that nothing was changed.
credits_screen() {
  local name=$1 clear_box=$2 size
  start_installer "$binary"
  if [ "$clear_box" = yes ]; then
    read -r wx wy _ wh < <(geometry "$WINDOW")
    # The tick box of the confirmation screen: 14 x 14 pixels, 11 from the left, 56 above the bottom.
    local box=(11 $((wh - 56)) 14 14) digest
    digest=$(area_digest "$WINDOW" "${box[@]}")
    xdotool mousemove --sync $((wx + box[0] + 7)) $((wy + box[1] + 7)) click 1
    wait_until "$WAIT_LIMIT" area_differs "$WINDOW" "$digest" "${box[@]}" || fail "the check box did not change"
  fi
  size=$(window_size "$WINDOW")
  click_bottom_button "$WINDOW"                      # Continue
  wait_until "$WAIT_LIMIT" size_differs "$WINDOW" "$size" || fail "the credits screen did not appear"
  wait_settled "$WINDOW"
  screenshot "$WINDOW" "$name"
  python3 "$TOOLS/wm_close.py" "$WINDOW"
  wait_exit "$APP" "$WAIT_LIMIT"
  [ "$EXIT_STATUS" = 0 ] || fail "$name: exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
  [ "$(game_folder)" = "$before" ] || fail "$name: the game folder changed before Install"
}

credits_screen preview-1-ticked no
credits_screen preview-2-cleared yes
python3 - "$PACK/installer.json" <<'PY'
import json, sys
path = sys.argv[1]
doc = json.load(open(path))
doc["remove"] = ["*"]
json.dump(doc, open(path, "w"), indent=2)
PY
credits_screen preview-3-star yes
echo "ok"
