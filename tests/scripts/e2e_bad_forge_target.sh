#!/usr/bin/env bash
# A description whose Forge target leads outside the game folder's versions folder: the
# downloads begun during the credits end on it without ending the process, and Install ends on
# the error screen with the refusal. Nothing of the game folder is touched.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
sed -i 's|"target": "1.20.1-forge-47.2.0"|"target": "../../outside"|' "$PACK/installer.json"
grep -q '"target": "../../outside"' "$PACK/installer.json" || fail "the description was not changed"
start_pack_server "$PACK" "$PACK_PORT"
start_accessibility
start_xvfb

state() {
  (cd "$HOME" && { find .minecraft .local/share outside -printf '%p %y %m %l\n' 2>/dev/null || true; } | sort)
}
before=$(state)
start_installer "$binary"
press_and_wait_resize                            # Continue: the credits, and the downloads begin
log_says() { grep -q "prefetch: ended: " "$STATE_DIR"/run-*.log 2>/dev/null; }
wait_until "$WAIT_LIMIT" log_says || fail "the prefetch did not end: $(cat "$STATE_DIR"/run-*.log)"
running "$APP" || fail "the installer ended after Continue: $(cat "$SCRATCH/err")"
click_bottom_button "$WINDOW"                    # Install
shown=$(read_window "$APP" "$WAIT_LIMIT" Exit) || fail "no error screen: $shown"
echo "$shown" | grep -q '^label: An error occurred: .*\.\./\.\./outside' || fail "the refusal is not shown: $shown"
press_until_exit 1 9-bad-forge-target            # Exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
grep -q "failed: .*\.\./\.\./outside" "$STATE_DIR"/run-*.log || fail "the log does not say: $(cat "$STATE_DIR"/run-*.log)"
[ "$(state)" = "$before" ] || fail "something was touched: $(diff <(echo "$before") <(state))"
echo "ok"
