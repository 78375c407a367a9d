#!/usr/bin/env bash
# The portable build where nothing it carries is installed: a bare Debian 12 (debootstrap
# --variant=minbase, with only a graphics driver and fonts added, as any desktop has them; no Qt,
# libcurl or libzip). An unprivileged user unpacks the archive there and starts the installer
# against the demo pack on loopback, in an X server of the host; pressed through every screen, it
# installs the pack, and every library it loads is the folder's own or the C library's or the
# graphics driver's.
#
#   bare_debian.sh OUT URL: OUT holds the archive (portable.build), URL is the address the
#   binary was built for. Needs root (debootstrap, chroot); skips when the bare system cannot be
#   made on this machine.
# The bare system sees the host's /tmp (the X server's socket, and the scratch folder under the
# same path), so the scratch goes there.
export TMPDIR=/tmp
source "$(dirname "$0")/../tools/xvfb.sh"
source "$TOOLS/../../packaging/system-libraries.sh"
source "$(dirname "$0")/bare_system.sh"
out=$1
archive=$(ls "$out"/pemberoak-modpack-installer-*.tar.gz)
source "$TOOLS/pack.sh" "$2"
bare_debian

# Nothing the folder carries is installed there.
installed=$(chroot "$BARE_ROOT" dpkg-query -W -f='${Package} ${Status}\n' libqt6core6 libqt6gui6 libcurl4 libzip4 \
  libssl3 2>/dev/null | grep 'install ok installed' || true)
[ -z "$installed" ] || fail "the bare system has: $installed"

# The player: nobody, who owns the home, cache and runtime folders and may write where the java
# stand-in writes.
player=65534
chmod 755 "$SCRATCH"
mkdir -p "$SCRATCH/player"
chown "$player:$player" "$SCRATCH" "$SCRATCH/player"
chown -R "$player:$player" "$HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
cp "$archive" "$SCRATCH/player/"

start_pack_server "$PACK" "$PACK_PORT"
start_xvfb

# Runs a command in the bare system as the player, with the host's /tmp, /dev and a /proc mounted
# in a mount namespace of its own (nothing stays mounted, nothing is left in the cached system).
# A prefix rather than a function, so that the command started in the background is the installer.
in_bare_system=(unshare --mount --propagation private -- /bin/sh -c '
    root=$1; shift
    mount --bind /tmp "$root/tmp" && mount --bind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
      exec chroot --userspec=65534:65534 "$root" "$@"' sh "$BARE_ROOT"
  env -i HOME="$HOME" XDG_CACHE_HOME="$XDG_CACHE_HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" DISPLAY="$DISPLAY"
  LANG=C.UTF-8 PATH="$SCRATCH/bin:/usr/bin:/bin")
"${in_bare_system[@]}" tar -C "$SCRATCH/player" -xzf "$SCRATCH/player/$(basename "$archive")" ||
  fail "the player could not unpack the archive"
folder=$(ls -d "$SCRATCH"/player/pemberoak-modpack-installer-*/)
folder=${folder%/}

"${in_bare_system[@]}" "$folder/pemberoak-modpack-installer" >"$SCRATCH/out" 2>"$SCRATCH/err" &
APP=$!
PIDS+=($APP)
WINDOW=$(find_window)
wait_settled "$WINDOW"
[ "$(awk '/^Uid:/ {print $2}' "/proc/$APP/status")" = "$player" ] ||
  fail "the installer does not run as the player: $(grep -E '^(Name|Uid)' "/proc/$APP/status")"
screenshot "$WINDOW" portable-1-confirmation

press_and_wait_resize                            # Continue
screenshot "$WINDOW" portable-2-credits
press_and_wait_resize size                       # Install
wait_until "$WAIT_LIMIT" test -s "$SCRATCH/java-args" || fail "the Forge installer was not run"
screenshot "$WINDOW" portable-3-progress
touch "$FORGE_GO"
placed() { [ -f "$HOME/.minecraft/Flan/README.txt" ]; }
wait_until "$WAIT_LIMIT" placed || fail "the items were not placed; stderr: $(cat "$SCRATCH/err")"
journal_gone() { [ ! -e "$STATE_DIR/install-journal" ]; }
wait_until "$WAIT_LIMIT" journal_gone || fail "the journal stayed"
# Every library it has loaded by the end: the folder's own, or the system's C library and graphics
# driver.
while read -r path; do
  soname=$(basename "$path")
  if [ -e "$folder/lib/$soname" ] || [[ "$path" == */plugins/*/* ]]; then
    [[ "$path" == *"/${folder##*/}/"* ]] || fail "$soname is loaded from $path, not from the folder"
  else
    system_library "$soname" || [[ "$path" == */gconv/* ]] || fail "$soname is loaded from the system: $path"
  fi
done < <(awk '$6 ~ /\.so/ {print $6}' "/proc/$APP/maps" | sort -u)
grep -q '/platforms/libqxcb\.so' "/proc/$APP/maps" || fail "Qt's X11 platform plugin is not loaded"

press_until_exit 1 portable-4-completion         # Exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"

expect_demo_installed
[ "$(stat -c %u "$HOME/.minecraft/mods/oakworks-1.2.0.jar")" = "$player" ] || fail "the files are not the player's"
echo "ok"
