#!/usr/bin/env bash
# The real binary in an X server, pressed through every screen against the demo pack on loopback;
# afterwards the game folder, the cache and the backup hold what the description asked for.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb

start_installer "$binary"
screenshot "$WINDOW" 1-confirmation
press_and_wait_resize                            # Continue
screenshot "$WINDOW" 2-credits
# Install: the window shrinks to the progress screen, whose bar moves while Forge installs.
press_and_wait_resize size
wait_until "$WAIT_LIMIT" test -s "$SCRATCH/java-args" || fail "the Forge installer was not run"
screenshot "$WINDOW" 3-progress-forge
touch "$FORGE_GO"
placed() { [ -f "$HOME/.minecraft/Flan/README.txt" ]; }
wait_until "$WAIT_LIMIT" placed || fail "the items were not placed; stderr: $(cat "$SCRATCH/err")"
# The last file is in place; the run ends once its journal is gone (after the disk has caught up).
journal_gone() { [ ! -e "$STATE_DIR/install-journal" ]; }
wait_until "$WAIT_LIMIT" journal_gone || fail "the journal stayed"
press_until_exit 1 4-completion                  # Exit, once the completion screen shows it
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"

mc="$HOME/.minecraft"
cache="$XDG_CACHE_HOME/pemberoak-modpack-installer"
[ "$(cat "$SCRATCH/java-args")" = "-jar
$cache/forge-1.20.1-47.2.0-installer.jar" ] || fail "java got: $(cat "$SCRATCH/java-args")"
[ -d "$mc/versions/$FORGE_TARGET" ] || fail "Forge was not installed"
for jar in oakworks-1.2.0.jar lanternlight-0.9.4.jar pemberoak-trails-2.0.1.jar; do
  cmp -s "$PACK/mods/$jar" "$mc/mods/$jar" || fail "mods/$jar not placed"
  cmp -s "$PACK/mods/$jar" "$cache/$jar" || fail "$jar not in the cache"
done
cmp -s "$PACK/pemberoak-config.zip" "$cache/pemberoak-config.zip" || fail "config archive not in the cache"
cmp -s "$PACK/forge-installer.jar" "$cache/forge-1.20.1-47.2.0-installer.jar" || fail "Forge not in the cache"
[ "$(ls "$mc/mods" | wc -l)" -eq 3 ] || fail "mods holds: $(ls "$mc/mods")"
[ -f "$mc/config/oakworks/common.toml" ] && [ -f "$mc/Flan/README.txt" ] || fail "archive not unpacked"
[ "$(cat "$mc/config/personal.cfg")" = "mine=true" ] || fail "an ignored entry was touched"
[ ! -e "$mc/config/stale.cfg" ] || fail "config/stale.cfg was not removed"
[ "$(cat "$mc/saves/World/level.dat")" = "level" ] || fail "saves were touched"
backups=("$HOME"/.local/share/minecraft-backup-*)
[ ${#backups[@]} -eq 1 ] && [ -d "${backups[0]}" ] || fail "expected one backup folder"
[[ "$(basename "${backups[0]}")" =~ ^minecraft-backup-[0-9]{4}(-[0-9]{2}){5}$ ]] || fail "backup name ${backups[0]}"
[ "$(cat "${backups[0]}/mods/old-mod-0.1.jar")" = "old mod" ] || fail "old mod not backed up"
[ "$(cat "${backups[0]}/config/stale.cfg")" = "stale=true" ] || fail "stale config not backed up"
[ ! -e "${backups[0]}/config/personal.cfg" ] || fail "an ignored entry was backed up"
[ "$(state_files)" = "cache-names
install-record
lock" ] || fail "the state folder holds: $(ls -A "$STATE_DIR")"
# The run's log: one for this run, ending with its outcome; the home folder written as "~".
logs=("$STATE_DIR"/run-*.log)
[ ${#logs[@]} -eq 1 ] && [ -f "${logs[0]}" ] || fail "expected one run log: $(ls -A "$STATE_DIR")"
[[ "$(tail -n1 "${logs[0]}")" == *" installed" ]] || fail "the log ends: $(tail -n1 "${logs[0]}")"
grep -q "java: $SCRATCH/bin/java (on the search path)" "${logs[0]}" || fail "the log names no java: $(cat "${logs[0]}")"
! grep -q "$HOME" "${logs[0]}" || fail "the log names the home folder: $(grep "$HOME" "${logs[0]}")"
echo "ok"
