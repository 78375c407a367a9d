#!/usr/bin/env bash
# The real binary on a home folder of its own small file system (tmpfs, 24 MiB), in three runs:
#  1. The disk fills up while the first item is written (after the check for room passed): the
#     run fails with "no space left on device", the undo puts the game folder back as it was on
#     the still full disk, and nothing is left under a name of the installer's own.
#  2. The same, but the installer is killed while its undo is under way: the journal stays; a start
#     with the disk still full never sets it aside; the start after the disk is freed finishes it.
#  3. Killed while placing, after the cleaning had moved the player's mods into the backup; the
#     player then puts a file into the mods folder the run had made: the next start keeps that
#     folder with the player's file, brings the player's mods back into it, and undoes the rest.
# The moments are held by strace: the first item's copy and the undo's deletions wait a while.
# Needs root (to mount) and strace.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
[ "$(id -u)" = 0 ] || { echo "skipped: mounting a small file system needs root"; exit 77; }
command -v strace >/dev/null || { echo "skipped: strace is missing (scripts/setup installs it)"; exit 77; }
mount -t tmpfs -o size=24m,mode=0755 tmpfs "$HOME" 2>/dev/null || { echo "skipped: cannot mount a tmpfs here"; exit 77; }
disk_cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  PIDS=()
  umount "$HOME" 2>/dev/null || umount -l "$HOME" 2>/dev/null || true
  cleanup
}
trap disk_cleanup EXIT

source "$TOOLS/pack.sh" "$2"
mc="$HOME/.minecraft"
journal="$STATE_DIR/install-journal"
mkdir -p "$mc/versions/$FORGE_TARGET"             # Forge present: straight to the items
for i in $(seq 1 30); do echo "the player's mod $i" >"$mc/mods/own-$i.jar"; done
# The first item is large enough that it cannot be written once the disk is full.
head -c $((3 << 20)) /dev/urandom >"$PACK/mods/oakworks-1.2.0.jar"
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb
start_accessibility                              # the restarts are read as a screen reader reads them

state() {
  (cd "$HOME" && find .minecraft .local/share -printf '%p %y %m %l\n' 2>/dev/null | sort
   find .minecraft -type f -exec sha256sum {} + | sort)
}
before=$(state)
filler="$HOME/filler"

# The installer under strace: the first copy of an item's bytes waits 6 s (room for the test to
# fill the disk); with "slow-undo", every deletion waits 3 s too (room to kill it mid-undo).
run_traced() {
  local how=$1 wrapper="$SCRATCH/traced"
  local inject=(-e inject=copy_file_range:delay_enter=6000000:when=1)
  [ "$how" != slow-undo ] || inject+=(-e inject=unlink,unlinkat:delay_enter=3000000)
  : >"$SCRATCH/strace.log"
  {
    echo '#!/bin/sh'
    # LeakSanitizer cannot work in a traced process (a sanitizer build): leaks are left to the
    # other starts, which are not traced.
    echo 'export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"'
    printf 'exec strace -f -qq -o %q -e trace=copy_file_range,unlink,unlinkat' "$SCRATCH/strace.log"
    printf ' %q' "${inject[@]}" "$binary"
    echo
  } >"$wrapper"
  chmod +x "$wrapper"
  start_installer "$wrapper"
  press_and_wait_resize                          # Continue
  click_bottom_button "$WINDOW"                  # Install
}
copying() { grep -q 'copy_file_range(' "$SCRATCH/strace.log"; }
# The installer itself, strace's only child.
installer_pid() { pgrep -P "$APP" | head -n1; }
fill_disk() {
  local avail
  avail=$(df -B1 --output=avail "$HOME" | tail -n1)
  fallocate -l "$avail" "$filler" 2>/dev/null || true
  [ "$(df -B1 --output=avail "$HOME" | tail -n1)" -lt $((256 << 10)) ] || fail "the disk did not fill"
}
no_names_of_ours() {
  local found
  found=$(find "$mc" -name '.pemberoak-*' 2>/dev/null)
  [ -z "$found" ] || fail "$1: left under the installer's names: $found"
}
same_as_before() {
  local after
  rm -f "$filler"
  after=$(state)
  [ "$after" = "$before" ] || fail "$1: the game folder changed: $(diff <(echo "$before") <(echo "$after"))"
}

# 1. The disk fills while the first item is copied; the undo finishes on the full disk.
run_traced plain
wait_until "$WAIT_LIMIT" copying || fail "run 1: no item was copied; stderr: $(cat "$SCRATCH/err")"
fill_disk
shown=$(read_window "$(installer_pid)" "$WAIT_LIMIT" "Your game folder was left as it was." Exit) ||
  fail "run 1: no error screen saying the game folder was left as it was: $shown"
[[ "$shown" == "label: An error occurred: write $mc/mods/oakworks-1.2.0.jar: no space left on device"* ]] ||
  fail "run 1: the error screen reads: $shown"
press_until_exit 1 full-disk-error               # Exit, once the error screen shows it
[ "$EXIT_STATUS" = 0 ] || fail "run 1: exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
log=$(ls -t "$STATE_DIR"/run-*.log | head -n1)
grep -q "no space left on device" "$log" || fail "run 1: the log does not say the disk was full: $(cat "$log")"
[ ! -e "$journal" ] || fail "run 1: the journal stayed though the undo could finish"
no_names_of_ours "run 1"
same_as_before "run 1"

# 2. As 1, killed during the undo; the disk stays full for the next start.
run_traced slow-undo
wait_until "$WAIT_LIMIT" copying || fail "run 2: no item was copied; stderr: $(cat "$SCRATCH/err")"
fill_disk
undoing() { grep -q "unlink.*$mc/.*\.pemberoak-" "$SCRATCH/strace.log"; }
wait_until "$WAIT_LIMIT" undoing || fail "run 2: the undo never began: $(tail -n 20 "$SCRATCH/strace.log")"
kill -KILL "$(installer_pid)"
wait_exit "$APP" "$WAIT_LIMIT"
[ -e "$journal" ] || fail "run 2: the journal of the killed run is gone"
# A start on the full disk: what it cannot finish stays in the journal, never set aside.
start_installer "$binary"
read_window "$APP" "$WAIT_LIMIT" "Continue" >/dev/null || fail "run 2: no confirmation screen after the restart"
ls "$STATE_DIR" | grep -q 'set-aside' && fail "run 2: the journal was set aside on a full disk: $(ls "$STATE_DIR")"
kill "$APP"; wait_exit "$APP" "$WAIT_LIMIT"
if [ -e "$journal" ]; then echo "run 2: the start on the full disk left the undo to the next start"
else echo "run 2: the start on the full disk finished the undo"; fi
rm -f "$filler"
start_installer "$binary"
read_window "$APP" "$WAIT_LIMIT" "Continue" >/dev/null || fail "run 2: no confirmation screen with the disk freed"
kill "$APP"; wait_exit "$APP" "$WAIT_LIMIT"
[ ! -e "$journal" ] || fail "run 2: the start with room did not finish the undo"
ls "$STATE_DIR" | grep -q 'set-aside' && fail "run 2: a journal was set aside: $(ls "$STATE_DIR")"
no_names_of_ours "run 2"
same_as_before "run 2"

# 3. Killed while placing; the player puts a file into the mods folder the run made.
run_traced plain
wait_until "$WAIT_LIMIT" copying || fail "run 3: no item was copied; stderr: $(cat "$SCRATCH/err")"
kill -KILL "$(installer_pid)"
wait_exit "$APP" "$WAIT_LIMIT"
[ -e "$journal" ] || fail "run 3: the journal of the killed run is gone"
[ ! -e "$mc/mods/own-1.jar" ] || fail "run 3: the cleaning had not moved the player's mods yet"
echo "put there since" >"$mc/mods/new-by-hand.jar"
start_installer "$binary"
read_window "$APP" "$WAIT_LIMIT" "Continue" >/dev/null || fail "run 3: no confirmation screen after the restart"
kill "$APP"; wait_exit "$APP" "$WAIT_LIMIT"
[ ! -e "$journal" ] || fail "run 3: the journal stayed: $(cat "$journal")"
[ "$(cat "$mc/mods/new-by-hand.jar")" = "put there since" ] || fail "run 3: the player's new file is gone"
rm "$mc/mods/new-by-hand.jar"
no_names_of_ours "run 3"
same_as_before "run 3"
echo "ok"
