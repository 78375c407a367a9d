#!/usr/bin/env bash
# A pack whose last archive is corrupt (its checksum matches: the pack was published that way)
# fails while it is placed; the installation is undone and the error screen says that the game
# folder was left as it was, in English and in German. The game folder is unchanged afterwards.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"
echo "my options" >"$HOME/.minecraft/options.txt"
chmod 600 "$HOME/.minecraft/options.txt"
ln -s ../saves "$HOME/.minecraft/saves-link"
# Spoil the data of the archive's last entry; the server publishes the checksum of what it serves.
python3 - "$PACK/pemberoak-config.zip" <<'PY'
import struct, sys, zipfile
path = sys.argv[1]
last = zipfile.ZipFile(path).infolist()[-1]
data = bytearray(open(path, "rb").read())
name_len, extra_len = struct.unpack("<HH", data[last.header_offset + 26:last.header_offset + 30])
start = last.header_offset + 30 + name_len + extra_len
data[start + last.compress_size // 2] ^= 0xFF
open(path, "wb").write(bytes(data))
PY
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb

mc="$HOME/.minecraft"
journal="$STATE_DIR/install-journal"
# The game folder and the backups' folder; the installer's own state folder, beside it in
# .local, holds its lock from the first run on.
state() {
  (cd "$HOME" && find .minecraft .local/share -printf '%p %y %m %l\n' 2>/dev/null | sort
   find .minecraft -type f -exec sha256sum {} + | sort)
}
before=$(state)

run_in() {
  local lang=$1 shot=$2
  : >"$SCRATCH/requests"
  rm -f "$XDG_CACHE_HOME/pemberoak-modpack-installer/pemberoak-config.zip"  # fetched anew: the sign to wait for
  LANG=$lang start_installer "$binary"
  press_and_wait_resize                          # Continue
  click_bottom_button "$WINDOW"                  # Install
  wait_until "$WAIT_LIMIT" requested "pemberoak-config.zip" || fail "the archive was never fetched"
  journal_gone() { [ ! -e "$journal" ]; }
  wait_until "$WAIT_LIMIT" journal_gone || fail "$lang: the journal stayed"
  press_until_exit 1 "$shot"                     # Exit, once the error screen shows it
  [ "$EXIT_STATUS" = 0 ] || fail "$lang: exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
  [ ! -e "$journal" ] || fail "$lang: the journal was left behind"
  after=$(state)
  [ "$after" = "$before" ] || fail "$lang: the game folder changed: $(diff <(echo "$before") <(echo "$after"))"
  [ ! -e "$HOME/.local/share" ] || fail "$lang: a backup folder was left: $(ls -R "$HOME/.local/share")"
  [ "$(state_files)" = lock ] || fail "$lang: the state folder holds: $(ls -A "$STATE_DIR")"
}

run_in C.UTF-8 7-undone-en
run_in de_DE.UTF-8 8-undone-de
[ "$(cat "$mc/config/stale.cfg")" = "stale=true" ] || fail "stale.cfg is not back"
[ "$(cat "$mc/mods/old-mod-0.1.jar")" = "old mod" ] || fail "the old mod is not back"
echo "ok"
