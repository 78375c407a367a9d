#!/usr/bin/env bash
# One installer at a time. While the real binary places a large archive, a second copy started
# with the same HOME shows only that the installer is already running (in English, then in
# German) and an Exit button, changes nothing, and ends when closed. The first is paused in the
# middle of placing while the second runs, so that anything the second changed (its journal
# undone, an entry of the game folder moved back) would show. Let go, the first ends on "Done"
# with every file of the archive in place and no journal or holding folder left.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"   # Forge present: straight to the items

# The pack's last item: a resource pack of 400 files, 400 MiB unpacked, whose placement takes
# some seconds.
archive=pemberoak-hd.zip
# $SCRATCH/manifest lists each file's SHA-256, for sha256sum -c in the game folder.
python3 - "$PACK" "$archive" "$SCRATCH/manifest" <<'PY'
import hashlib, json, os, sys, zipfile
pack, name, manifest = sys.argv[1:4]
with zipfile.ZipFile(os.path.join(pack, name), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z, \
        open(manifest, "w") as sums:
    def add(path, data):
        z.writestr(path, data)
        sums.write("%s  %s\n" % (hashlib.sha256(data).hexdigest(), path))
    z.writestr("resourcepacks/", b"")
    z.writestr("resourcepacks/pemberoak-hd/", b"")
    add("resourcepacks/pemberoak-hd/pack.mcmeta", b'{"pack": {"pack_format": 15, "description": "HD"}}\n')
    for d in range(20):
        folder = "resourcepacks/pemberoak-hd/assets/%02d/" % d
        z.writestr(folder, b"")
        for f in range(20):
            head = ("tile %02d/%03d\n" % (d, f)).encode()
            add(folder + "tile-%03d.bin" % f, head + bytes(1024 * 1024 - len(head)))
path = os.path.join(pack, "installer.json")
doc = json.load(open(path))
doc["resources"].append({"url": "@BASE@/" + name, "name": name, "checksum": "@SHA256:%s@" % name,
                         "target": ".", "unzip": True, "credits": None})
json.dump(doc, open(path, "w"), indent=1)
PY
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb
start_accessibility                              # the windows are read as a screen reader reads them

mc="$HOME/.minecraft"
journal="$STATE_DIR/install-journal"
total=$(wc -l <"$SCRATCH/manifest")
placed_count() { find "$mc/resourcepacks/pemberoak-hd" -type f 2>/dev/null | wc -l; }
# Everything a copy of the installer could change: the game folder, the state folder (the
# journal among it), the backups' folder and the cache; the contents of every file.
state() {
  (cd "$HOME" && find .minecraft .local "$XDG_CACHE_HOME/pemberoak-modpack-installer" \
     -printf '%p %y %m %s %T@ %l\n' | sort
   find .minecraft .local "$XDG_CACHE_HOME/pemberoak-modpack-installer" -type f -exec sha256sum {} + | sort)
}

# The first copy, through Continue and Install, until it places the archive's files.
start_installer "$binary"
first=$APP
first_window=$WINDOW
press_and_wait_resize                            # Continue
click_bottom_button "$WINDOW"                    # Install
# The archive's first file in place: the first copy is paused at once (a file test every 50 ms).
wait_until "$WAIT_LIMIT" test -e "$mc/resourcepacks/pemberoak-hd/pack.mcmeta" ||
  fail "no file of the archive appeared; stderr: $(cat "$SCRATCH/err")"
kill -STOP "$first"
trap 'kill -CONT "$first" 2>/dev/null || true; cleanup' EXIT   # a paused process would not end
placed=$(placed_count)
[ "$placed" -lt "$total" ] || fail "all $total files were placed before the first copy could be paused"
[ -s "$journal" ] || fail "no journal while placing"
screenshot "$first_window" second-copy-1-first-placing
before=$(state)

# A second copy's window, once it is shown.
window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Pemberoak ModPack Installer$' 2>/dev/null | head -n1; }
second_copy() {
  local lang=$1 shot=$2 text=$3 exit_text=$4 how=$5 pid shown window
  LANG=$lang "$binary" >"$SCRATCH/out-2" 2>"$SCRATCH/err-2" &
  pid=$!
  PIDS+=($pid)
  shown=$(read_window "$pid" "$WAIT_LIMIT" "$text") ||
    fail "$lang: the second copy did not say it: $(cat "$SCRATCH/err-2")"
  [ "$shown" = "label: $text
push button: $exit_text" ] || fail "$lang: the second copy shows: $shown"
  window_shown() { [ -n "$(window_of "$pid")" ]; }
  wait_until "$WAIT_LIMIT" window_shown || fail "$lang: the second copy's window is not mapped"
  window=$(window_of "$pid")
  wait_settled "$window"
  screenshot "$window" "$shot"
  if [ "$how" = button ]; then
    click_bottom_button "$window"
  else
    python3 "$TOOLS/wm_close.py" "$window"
  fi
  wait_exit "$pid" "$WAIT_LIMIT"
  [ "$EXIT_STATUS" = 0 ] || fail "$lang: the second copy's exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err-2")"
  [ ! -s "$SCRATCH/out-2" ] || fail "$lang: the second copy wrote: $(cat "$SCRATCH/out-2")"
  after=$(state)
  [ "$after" = "$before" ] || fail "$lang: the second copy changed: $(diff <(echo "$before") <(echo "$after") | head -n 20)"
}
second_copy C.UTF-8 second-copy-2-already-running-en "The installer is already running." Exit button
second_copy de_DE.UTF-8 second-copy-3-already-running-de "Der Installer läuft bereits." Schließen close
running "$first" || fail "the first copy ended"

# The first goes on to the end.
kill -CONT "$first"
shown=$(read_window "$first" "$WAIT_LIMIT" Done) ||
  fail "the first copy did not finish; stderr: $(cat "$SCRATCH/err")"
# The completion screen: what was placed, and the backup folder of the player's old entries.
[ "$(head -n 1 <<<"$shown")" = "label: Done" ] && [ "$(tail -n 1 <<<"$shown")" = "push button: Exit" ] &&
  grep -Eqx "label: Files updated: 0, added: [0-9]+, removed: 0\." <<<"$shown" ||
  fail "the first copy ends on: $shown"
press_until_exit 1 second-copy-4-first-done
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"

[ "$(placed_count)" -eq "$total" ] || fail "$(placed_count) of $total files placed"
(cd "$mc" && sha256sum --quiet -c "$SCRATCH/manifest") >"$SCRATCH/check" 2>&1 ||
  fail "the placed files differ from the archive: $(head -n 20 "$SCRATCH/check")"
[ ! -e "$journal" ] || fail "the journal was left"
[ "$(state_files)" = "cache-names
install-record
lock" ] || fail "the state folder holds: $(ls -A "$STATE_DIR")"
left=$(find "$mc" -name '.pemberoak-*')
[ -z "$left" ] || fail "left in the game folder: $left"
for jar in oakworks-1.2.0.jar lanternlight-0.9.4.jar pemberoak-trails-2.0.1.jar; do
  cmp -s "$PACK/mods/$jar" "$mc/mods/$jar" || fail "mods/$jar not placed"
done
echo "ok: $placed of $total files were placed when the second copy ran"
