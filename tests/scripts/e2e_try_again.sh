#!/usr/bin/env bash
# The pack's server is down: after Continue the error screen keeps the client's message as its
# first line, says below it what to do, and offers Try again. The server comes up; Try again
# leads back to the confirmation screen in the same window, and the installation goes through
# to Done. Then, in a second run, one item stalls: below the bar the progress screen names it
# within 10 s of Install ("Waiting for data: NAME (N s)").
# Screenshots: try-again-1-error, try-again-2-confirmation, try-again-3-done, try-again-4-waiting.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
url=$2
press() { /usr/bin/python3 "$TOOLS/a11y_press.py" "$APP" "$WAIT_LIMIT" "$1" || fail "pressing $1; stderr: $(cat "$SCRATCH/err")"; }
start_xvfb
start_accessibility
touch "$FORGE_GO"  # Forge's stand-in does not wait here

start_installer "$binary"
press Continue                                   # nothing listens on the pack's port
next="The pack's server could not be reached. Check the internet connection and try again."
shown=$(read_window "$APP" "$WAIT_LIMIT" "$next" "Try again") ||
  fail "the error screen has no next step or no Try again; stderr: $(cat "$SCRATCH/err")"
mapfile -t lines < <(grep '^label: ' <<<"$shown")
[[ "${lines[0]}" == "label: An error occurred: Get \"$url\": "* ]] || fail "first line: ${lines[0]}"
[ "${lines[1]}" = "label: $next" ] || fail "second line: ${lines[1]}"
wait_settled "$WINDOW"
screenshot "$WINDOW" try-again-1-error

start_pack_server "$PACK" "$PACK_PORT"
press "Try again"
read_window "$APP" "$WAIT_LIMIT" Continue >/dev/null || fail "Try again did not lead back to the confirmation screen"
[ "$(window_id)" = "$WINDOW" ] || fail "another window: $(window_id), not $WINDOW"
wait_settled "$WINDOW"
screenshot "$WINDOW" try-again-2-confirmation
press Continue
press Install
read_window "$APP" "$WAIT_LIMIT" Done >/dev/null || fail "no completion screen; stderr: $(cat "$SCRATCH/err")"
wait_settled "$WINDOW"
screenshot "$WINDOW" try-again-3-done
press Exit
wait_exit "$APP" "$WAIT_LIMIT"
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
[ -f "$HOME/.minecraft/Flan/README.txt" ] || fail "the pack was not installed"
log=$(ls -t "$STATE_DIR"/run-*.log | head -n1)
grep -q "trying again: back to the confirmation screen" "$log" || fail "the log: $(cat "$log")"

# A second run with an empty cache, one item's body stalled.
kill "${PIDS[-1]}" 2>/dev/null || true  # the pack server of the first run
wait "${PIDS[-1]}" 2>/dev/null || true
rm -rf "$XDG_CACHE_HOME/pemberoak-modpack-installer" "$SCRATCH/port"
stalled=lanternlight-0.9.4.jar
start_pack_server "$PACK" "$PACK_PORT" --stall "/mods/$stalled"
start_installer "$binary"
press Continue
press Install
pressed=$SECONDS
waiting() { read_window "$APP" 2 2>/dev/null | grep -q "^label: Waiting for data: $stalled ([0-9]* s)$"; }
wait_until 10 waiting || fail "no waiting line within 10 s: $(read_window "$APP" 1 2>&1)"
echo "the waiting line showed $((SECONDS - pressed)) s after Install"
screenshot "$WINDOW" try-again-4-waiting
grep -q "push button" < <(read_window "$APP" 1) && fail "the progress screen has a button"
kill "$APP"
echo "ok"
