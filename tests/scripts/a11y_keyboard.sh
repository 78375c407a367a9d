#!/usr/bin/env bash
# The real binary at twice the size (QT_SCALE_FACTOR=2), read the way a screen reader reads it
# (AT-SPI on an accessibility bus of its own) and driven with the keyboard alone: a whole
# installation of the demo pack, then a run that ends on the error screen.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
for tool in dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "pyatspi is missing (scripts/setup installs python3-pyatspi)"

# Enough credited mods that the credits list has to scroll.
python3 - "$PACK" <<'PY'
import json, os, sys
pack = sys.argv[1]
path = os.path.join(pack, "installer.json")
doc = json.load(open(path))
for n in range(20):
    name = "extra-%02d.jar" % n
    with open(os.path.join(pack, "mods", name), "w") as f:
        f.write("extra mod %d\n" % n)
    doc["resources"].append({"url": "@BASE@/mods/" + name, "name": name, "checksum": "@SHA256:mods/%s@" % name,
                             "target": "mods", "unzip": False,
                             "credits": {"name": "Extra %d" % n, "version": "1.0", "author": "Tester",
                                         "website": "https://example.org/extra/%d" % n}})
json.dump(doc, open(path, "w"), indent=1)
PY
# The download of one mod waits for the test, so that the progress screen can be read mid-way.
start_pack_server "$PACK" "$PACK_PORT" --hold "/mods/pemberoak-trails-2.0.1.jar=$SCRATCH/release"
start_xvfb
# The display answers before anything is started on it.
wait_until 20 xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer: $(cat "$SCRATCH/xvfb.log")"

export QT_SCALE_FACTOR=2
status=0
timeout 150 dbus-run-session -- /usr/bin/python3 "$TOOLS/a11y_drive.py" install "$binary" "$PACK" "$SCRATCH" \
  >"$SCRATCH/drive.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "keyboard installation (status $status): $(tail -n 60 "$SCRATCH/drive.log")"

mc="$HOME/.minecraft"
for jar in oakworks-1.2.0.jar lanternlight-0.9.4.jar pemberoak-trails-2.0.1.jar extra-00.jar extra-19.jar; do
  cmp -s "$PACK/mods/$jar" "$mc/mods/$jar" || fail "mods/$jar not placed"
done
[ -d "$mc/versions/$FORGE_TARGET" ] || fail "Forge was not installed"
[ -f "$mc/config/oakworks/common.toml" ] && [ -f "$mc/Flan/README.txt" ] || fail "archive not unpacked"
backups=("$HOME"/.local/share/minecraft-backup-*)
[ ${#backups[@]} -eq 1 ] && [ -d "${backups[0]}" ] || fail "the backup choice did not survive its two toggles"

# The same pack with a checksum that no longer matches: the error screen, left with Escape.
sed -i 's|@SHA256:mods/lanternlight-0.9.4.jar@|0000000000000000000000000000000000000000000000000000000000000000|' "$PACK/installer.json"
status=0
timeout 120 dbus-run-session -- /usr/bin/python3 "$TOOLS/a11y_drive.py" failure "$binary" "$PACK" "$SCRATCH" \
  >"$SCRATCH/drive.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "keyboard run to the error screen (status $status): $(tail -n 60 "$SCRATCH/drive.log")"
echo "ok"
