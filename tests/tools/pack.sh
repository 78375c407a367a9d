# Prepares the demo pack and a lived-in game folder for the end-to-end tests (sourced).
# Needs: SCRATCH, HOME, TOOLS, WAIT_LIMIT. Sets PACK, PACK_PORT, FORGE_TARGET, FORGE_GO; puts a java
# stand-in on PATH.

url=$1
case "$url" in
  http://127.0.0.1:*/installer.json) ;;
  *) echo "skipped: the binary was built for $url, not for a loopback pack"; exit 77 ;;
esac
if [ -n "${PACK_PUBLIC_KEY:-}" ] && [ -z "${PACK_SIGNING_KEY:-}" ]; then
  echo "skipped: the binary reads only signed descriptions, and no signing key was configured"; exit 77
fi
PACK_PORT=${url#http://127.0.0.1:}
PACK_PORT=${PACK_PORT%%/*}
PACK="$SCRATCH/pack"
FORGE_TARGET=1.20.1-forge-47.2.0
mkdir -p "$PACK"
cp -r "$TOOLS/../../demo/pack/." "$PACK/"
echo "forge installer stand-in" >"$PACK/forge-installer.jar"

# java: records its arguments, waits until the test lets it go (FORGE_GO exists; at most
# WAIT_LIMIT seconds), then makes the version folder as Forge would.
FORGE_GO="$SCRATCH/forge-go"
mkdir -p "$SCRATCH/bin"
cat >"$SCRATCH/bin/java" <<JAVA
#!/bin/sh
printf '%s\n' "\$@" > "$SCRATCH/java-args.tmp"
mv "$SCRATCH/java-args.tmp" "$SCRATCH/java-args"
for _ in \$(seq $((WAIT_LIMIT * 20))); do [ -e "$FORGE_GO" ] && break; sleep 0.05; done
mkdir -p "\$HOME/.minecraft/versions/$FORGE_TARGET"
JAVA
chmod +x "$SCRATCH/bin/java"
export PATH="$SCRATCH/bin:$PATH"

mc="$HOME/.minecraft"
mkdir -p "$mc/mods" "$mc/config" "$mc/saves/World"
echo "old mod" >"$mc/mods/old-mod-0.1.jar"
echo "stale=true" >"$mc/config/stale.cfg"
echo "mine=true" >"$mc/config/personal.cfg"
echo "level" >"$mc/saves/World/level.dat"

# The demo pack installed whole: its mods placed, Forge installed, its archive unpacked, and the
# old mod kept in the one backup folder.
expect_demo_installed() {
  local mc="$HOME/.minecraft" jar backups
  for jar in oakworks-1.2.0.jar lanternlight-0.9.4.jar pemberoak-trails-2.0.1.jar; do
    cmp -s "$PACK/mods/$jar" "$mc/mods/$jar" || fail "mods/$jar not placed"
  done
  [ -d "$mc/versions/$FORGE_TARGET" ] || fail "Forge was not installed"
  [ -f "$mc/config/oakworks/common.toml" ] && [ -f "$mc/Flan/README.txt" ] || fail "archive not unpacked"
  backups=("$HOME"/.local/share/minecraft-backup-*)
  [ ${#backups[@]} -eq 1 ] && [ "$(cat "${backups[0]}/mods/old-mod-0.1.jar")" = "old mod" ] || fail "old mod not backed up"
}
