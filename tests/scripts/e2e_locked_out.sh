#!/usr/bin/env bash
# A pack whose Remove list holds "*", installed with "Backup those folders?" ticked: the game
# folder itself is never moved into the backup folder ("rename ...: file exists"), the
# installation is undone, and the error screen says the game folder was left as it
# was; it is, entry for entry. The failed run leaves nothing in the way of the next one: the same
# HOME with the pack fixed installs and ends on "Done".
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"   # Forge present: straight to the items
echo "my options" >"$HOME/.minecraft/options.txt"
ln -s ../saves "$HOME/.minecraft/saves-link"
set_remove() {
  python3 - "$PACK/installer.json" "$1" <<'PY'
import json, sys
path, remove = sys.argv[1], json.loads(sys.argv[2])
doc = json.load(open(path))
doc["remove"] = remove
json.dump(doc, open(path, "w"), indent=1)
PY
}
set_remove '["*"]'
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb
start_accessibility                              # the screens are read as a screen reader reads them

mc="$HOME/.minecraft"
journal="$STATE_DIR/install-journal"
# The game folder and the backups' folder, every entry's kind, mode and target, and every file's data.
state() {
  (cd "$HOME" && find .minecraft .local/share -printf '%p %y %m %l\n' 2>/dev/null | sort
   find .minecraft -type f -exec sha256sum {} + | sort)
}
before=$(state)

# Continue, then Install once the credits screen shows it.
install() {
  start_installer "$binary"
  read_window "$APP" "$WAIT_LIMIT" Continue >/dev/null || fail "no Continue button"
  press_and_wait_resize                          # Continue
  read_window "$APP" "$WAIT_LIMIT" Install >/dev/null || fail "no Install button"
  click_bottom_button "$WINDOW"                  # Install
}

install
shown=$(read_window "$APP" "$WAIT_LIMIT" "Your game folder was left as it was.") ||
  fail "no error screen saying the game folder was left as it was; stderr: $(cat "$SCRATCH/err")"
grep -qx "label: An error occurred: rename $mc $HOME/.local/share/minecraft-backup-[-0-9]*: file exists" <<<"$shown" ||
  fail "the error screen shows: $shown"
press_until_exit 1 locked-out-1-error            # Exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
after=$(state)
[ "$after" = "$before" ] || fail "the game folder changed: $(diff <(echo "$before") <(echo "$after") | head -n 20)"
[ ! -e "$journal" ] || fail "the journal was left"
[ "$(state_files)" = lock ] || fail "the state folder holds: $(ls -A "$STATE_DIR")"

# The pack as it should have been: the next run installs.
set_remove '["mods", "config/*", "Flan"]'
install
shown=$(read_window "$APP" "$WAIT_LIMIT" Done) || fail "the second run did not finish; stderr: $(cat "$SCRATCH/err")"
# The completion screen: what was placed, and the backup folder of the player's old entries.
[ "$(head -n 1 <<<"$shown")" = "label: Done" ] && [ "$(tail -n 1 <<<"$shown")" = "push button: Exit" ] &&
  grep -Eqx "label: Files updated: 0, added: [0-9]+, removed: 0\." <<<"$shown" ||
  fail "the second run ends on: $shown"
press_until_exit 1 locked-out-2-done
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
for jar in oakworks-1.2.0.jar lanternlight-0.9.4.jar pemberoak-trails-2.0.1.jar; do
  cmp -s "$PACK/mods/$jar" "$mc/mods/$jar" || fail "mods/$jar not placed"
done
[ "$(ls "$mc/mods" | wc -l)" -eq 3 ] || fail "mods holds: $(ls "$mc/mods")"
[ -f "$mc/config/oakworks/common.toml" ] && [ -f "$mc/Flan/README.txt" ] || fail "archive not unpacked"
[ "$(cat "$mc/options.txt")" = "my options" ] && [ "$(cat "$mc/saves/World/level.dat")" = level ] ||
  fail "entries the pack does not remove were touched"
backups=("$HOME"/.local/share/minecraft-backup-*)
[ ${#backups[@]} -eq 1 ] && [ "$(cat "${backups[0]}/mods/old-mod-0.1.jar")" = "old mod" ] || fail "no backup of the old mod"
[ ! -e "$journal" ] || fail "the journal was left"
echo "ok"
