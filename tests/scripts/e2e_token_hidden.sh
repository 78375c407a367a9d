#!/usr/bin/env bash
# An item's address carries a token as its user part (no password) and in its query, and answers
# 404: the error screen's lines, the run's log and the crash report show the address with "***"
# for the user part and the query's value, never the token.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
dsn=${3:-}
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"
token=ghp_S3CRETt0ken
sed -i "s|\"@BASE@/mods/oakworks-1.2.0.jar\"|\"http://$token@127.0.0.1:$PACK_PORT/mods/gone.jar?access_token=$token\"|" "$PACK/installer.json"
grep -q "$token" "$PACK/installer.json" || fail "the description was not changed"
start_pack_server "$PACK" "$PACK_PORT"
if [ -n "$dsn" ]; then
  report_port=${dsn##*:}
  report_port=${report_port%%/*}
  start_report_receiver "$report_port"
fi
start_accessibility
start_xvfb

start_installer "$binary"
press_and_wait_resize                            # Continue
click_bottom_button "$WINDOW"                    # Install
shown=$(read_window "$APP" "$WAIT_LIMIT" Exit) || fail "no error screen: $shown"
echo "$shown" | grep -q "http://\*\*\*@127.0.0.1:$PACK_PORT/mods/gone.jar?access_token=\*\*\*" || fail "the address is not shown: $shown"
case "$shown" in *"$token"*) fail "the screen shows the token: $shown" ;; esac
if [ -n "$dsn" ]; then
  press_until_exit 2 9-token-hidden              # Report error and exit
  [ -s "$SCRATCH/reports" ] || fail "no crash report arrived"
  grep -q "mods/gone.jar" "$SCRATCH/reports" || fail "the report lacks the log's lines: $(cat "$SCRATCH/reports")"
  ! grep -q "$token" "$SCRATCH/reports" || fail "the report carries the token"
else
  press_until_exit 1 9-token-hidden              # Exit
fi
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
grep -q "GET http://\*\*\*@127.0.0.1:$PACK_PORT/mods/gone.jar?access_token=\*\*\*:" "$STATE_DIR"/run-*.log || fail "the log does not name the request: $(cat "$STATE_DIR"/run-*.log)"
! grep -q "$token" "$STATE_DIR"/run-*.log || fail "the log shows the token: $(grep "$token" "$STATE_DIR"/run-*.log)"
echo "ok"
