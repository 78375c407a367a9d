#!/usr/bin/env bash
# The real binary in an X server, pressed through every screen against the demo pack on loopback;
# afterwards the game folder, the cache and the backup hold what the description asked for.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb

"$binary" >"$SCRATCH/out" 2>"$SCRATCH/err" &
app=$!
PIDS+=($app)
id=$(find_window)
sleep 0.5
screenshot "$id" 1-confirmation
size=$(window_size "$id")
click_bottom_button "$id"                        # Continue
wait_resize "$id" "$size"
sleep 0.5
screenshot "$id" 2-credits
size=$(window_size "$id")
click_bottom_button "$id"                        # Install
wait_resize "$id" "$size"                        # the window shrinks to the progress screen
sleep 0.6
screenshot "$id" 3-progress-forge
for _ in $(seq 200); do [ -f "$HOME/.minecraft/Flan/README.txt" ] && break; sleep 0.05; done
sleep 0.8
screenshot "$id" 4-completion
click_bottom_button "$id"                        # Exit
wait_exit "$app" 10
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
echo "ok"
