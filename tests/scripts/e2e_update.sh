#!/usr/bin/env bash
# Every run after the first, on the real binary: install; the same pack again (no backup folder,
# the screens say the game folder already has it); an update with one mod changed and one
# removed, over a mod the player added (the screens name the changes and the player's mod, the
# new backup holds exactly what differed); then "Restore the installation of DATE" on the
# confirmation screen, whose own screen names what it puts back and takes away, and whose Restore
# puts the game folder back as it was before the update.
# Screenshots: update-1-reinstall-credits, update-2-reinstall-done, update-3-update-credits,
# update-4-update-done, update-5-restore-offered, update-6-restore-named, update-7-restored.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"   # Forge present: no Java step
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb
start_accessibility
mc="$HOME/.minecraft"

game_folder() { (cd "$mc" && find . -print0 | sort -z | xargs -0 ls -ld --time-style=+ | awk '{print $1, $NF}'; find . -type f -print0 | sort -z | xargs -0 md5sum); }
backup_folders() { ls -d "$HOME"/.local/share/minecraft-backup-* 2>/dev/null || true; }

# One installation through the screens: waits for the credits screen to show credits_text and
# the completion screen to show done_text; screenshots under the names given.
install_run() {
  local credits_text=$1 done_text=$2 credits_shot=$3 done_shot=$4
  start_installer "$binary"
  read_window "$APP" "$WAIT_LIMIT" Continue >/dev/null || fail "no Continue button"
  press_and_wait_resize                                  # Continue
  read_window "$APP" "$WAIT_LIMIT" "$credits_text" >/dev/null ||
    fail "the credits screen does not say: $credits_text"
  screenshot "$WINDOW" "$credits_shot"
  click_bottom_button "$WINDOW"                          # Install
  read_window "$APP" "$WAIT_LIMIT" "$done_text" >/dev/null || fail "the completion screen does not say: $done_text"
  wait_settled "$WINDOW"
  screenshot "$WINDOW" "$done_shot"
  press_until_exit 1 "$done_shot"                        # Exit
  [ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
}

# 1. The first installation: the player's old mod and stale config go into a backup.
install_run "Install will move 2 entries into a backup: config (1), mods (1)." "Done" update-0-credits update-0-done
[ "$(backup_folders | wc -l)" -eq 1 ] || fail "the first installation made no backup: $(backup_folders)"
first_backup=$(backup_folders)
sleep 1   # the next backup folder gets the next second's name

# 2. The same pack again: nothing moves, no backup folder.
install_run "Your game folder already has this pack." \
  "Your game folder already had this pack: nothing was changed." update-1-reinstall-credits update-2-reinstall-done
[ "$(backup_folders)" = "$first_backup" ] || fail "the reinstall made a backup: $(backup_folders)"
grep -q "changes: none, the game folder already has this pack" "$STATE_DIR"/run-*.log ||
  fail "the log says no 'changes: none'"

# 3. The update: lanternlight changed, pemberoak-trails gone; the player has added a mod.
echo "my minimap" >"$mc/mods/my-minimap.jar"
before_update=$(game_folder)
echo "lanternlight 0.9.4, rebuilt" >>"$PACK/mods/lanternlight-0.9.4.jar"
python3 - "$PACK/installer.json" <<'PY'
import json, sys
path = sys.argv[1]
doc = json.load(open(path))
doc["resources"] = [r for r in doc["resources"] if r["name"] != "pemberoak-trails-2.0.1.jar"]
json.dump(doc, open(path, "w"), indent=2)
PY
install_run "Update: files changed: 1, added: 0, removed: 1. Files you added yourself or changed that will be moved into a backup (1): mods/my-minimap.jar" \
  "Files updated: 1, added: 0, removed: 1." update-3-update-credits update-4-update-done
update_backup=$(backup_folders | grep -v "^$first_backup\$")
[ -n "$update_backup" ] || fail "the update made no backup"
held=$(cd "$update_backup" && find . -type f | sort | tr '\n' ' ')
[ "$held" = "./mods/lanternlight-0.9.4.jar ./mods/my-minimap.jar ./mods/pemberoak-trails-2.0.1.jar " ] ||
  fail "the update's backup holds: $held"
cmp -s "$PACK/mods/lanternlight-0.9.4.jar" "$mc/mods/lanternlight-0.9.4.jar" || fail "lanternlight not updated"
[ ! -e "$mc/mods/my-minimap.jar" ] && [ ! -e "$mc/mods/pemberoak-trails-2.0.1.jar" ] || fail "mods not taken out"
grep -q "backup: ~/.local/share/$(basename "$update_backup") (" "$STATE_DIR"/run-*.log || fail "the log names no backup"
# The cache no longer holds what the pack stopped using.
[ ! -e "$XDG_CACHE_HOME/pemberoak-modpack-installer/pemberoak-trails-2.0.1.jar" ] || fail "the cache was not pruned"

# 4. Restore: the confirmation screen offers the update's backup; the game folder comes back.
start_installer "$binary"
shown=$(read_window "$APP" "$WAIT_LIMIT" Continue) || fail "no Continue button"
echo "$shown" | grep -q "push button: Restore the installation of " || fail "no restore button: $shown"
screenshot "$WINDOW" update-5-restore-offered
click_bottom_button "$WINDOW" 2                           # Restore, above Continue
# A screen of its own names what Restore does; nothing changes until its own Restore.
shown=$(read_window "$APP" "$WAIT_LIMIT" "Nothing is changed until you press Restore." Back) ||
  fail "no screen that says what Restore does"
echo "$shown" | grep -q "mods/my-minimap.jar" || fail "the Restore screen does not name the player's mod: $shown"
wait_settled "$WINDOW"
screenshot "$WINDOW" update-6-restore-named
[ "$(game_folder)" != "$before_update" ] || fail "the game folder changed before Restore was pressed"
click_bottom_button "$WINDOW" 2                           # Restore, above Back
read_window "$APP" "$WAIT_LIMIT" "$update_backup" >/dev/null || fail "the completion screen names no backup folder"
wait_settled "$WINDOW"
screenshot "$WINDOW" update-7-restored
press_until_exit 1 update-7-restored
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
[ "$(game_folder)" = "$before_update" ] || fail "the game folder is not as before the update:
$(diff <(echo "$before_update") <(game_folder))"
[ "$(cat "$mc/mods/my-minimap.jar")" = "my minimap" ] || fail "the player's mod did not come back"
[ -d "$mc/versions/$FORGE_TARGET" ] || fail "Forge's version went"
echo "ok"
