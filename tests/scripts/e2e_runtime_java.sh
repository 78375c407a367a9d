#!/usr/bin/env bash
# A player whose only Java is the game launcher's own (~/.minecraft/runtime/.../bin/java, off the
# search path): the installer finds it, installs Forge with it, and names it in the run's log.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"

# The launcher's runtime: a stand-in that answers -version, records the Forge installer's
# arguments and makes the version folder. It sets its own PATH: the installer runs with none
# that holds a java.
runtime="$HOME/.minecraft/runtime/java-runtime-gamma/linux/java-runtime-gamma"
mkdir -p "$runtime/bin"
echo 'JAVA_VERSION="17.0.8"' >"$runtime/release"
cat >"$runtime/bin/java" <<JAVA
#!/bin/sh
PATH=/usr/bin:/bin
[ "\$1" = -version ] && exit 0
printf '%s\n' "\$@" > "$SCRATCH/runtime-args"
mkdir -p "\$HOME/.minecraft/versions/$FORGE_TARGET"
JAVA
chmod +x "$runtime/bin/java"
mkdir -p "$SCRATCH/nojava"
cat >"$SCRATCH/installer" <<RUN
#!/bin/sh
PATH="$SCRATCH/nojava" exec "$binary"
RUN
chmod +x "$SCRATCH/installer"
unset JAVA_HOME

start_pack_server "$PACK" "$PACK_PORT"
start_xvfb
start_installer "$SCRATCH/installer"
press_and_wait_resize                            # Continue
press_and_wait_resize size                       # Install
placed() { [ -f "$HOME/.minecraft/Flan/README.txt" ] && [ ! -e "$STATE_DIR/install-journal" ]; }
wait_until "$WAIT_LIMIT" placed || fail "the items were not placed; stderr: $(cat "$SCRATCH/err")"
press_until_exit 1 runtime-java-completion       # Exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"

cache="$XDG_CACHE_HOME/pemberoak-modpack-installer"
[ "$(cat "$SCRATCH/runtime-args")" = "-jar
$cache/forge-1.20.1-47.2.0-installer.jar" ] || fail "the runtime's java got: $(cat "$SCRATCH/runtime-args" 2>&1)"
[ ! -e "$SCRATCH/java-args" ] || fail "the java on the test's PATH ran"
[ -d "$HOME/.minecraft/versions/$FORGE_TARGET" ] || fail "Forge was not installed"
log=$(ls "$STATE_DIR"/run-*.log)
grep -q "java: ~/.minecraft/runtime/java-runtime-gamma/linux/java-runtime-gamma/bin/java (the game launcher's runtime)" \
  "$log" || fail "the log does not name the runtime: $(cat "$log")"
cp "$log" "${SCREENSHOT_DIR:-$SCRATCH}/runtime-java-run.log" 2>/dev/null || true
echo "ok"
