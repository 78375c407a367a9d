#!/usr/bin/env bash
# A checksum failure ends on the error screen; its report button sends one crash report to the
# compiled-in DSN (a loopback receiver here) before the process ends.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
dsn=${3:-}
[ -n "$dsn" ] || { echo "skipped: built without a DSN"; exit 77; }
report_port=${dsn##*:}
report_port=${report_port%%/*}
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"
# The second mod's checksum no longer matches what the server sends.
sed -i 's|@SHA256:mods/lanternlight-0.9.4.jar@|0000000000000000000000000000000000000000000000000000000000000000|' "$PACK/installer.json"
start_pack_server "$PACK" "$PACK_PORT"

start_report_receiver "$report_port"
start_xvfb

start_installer "$binary"
press_and_wait_resize                            # Continue
click_bottom_button "$WINDOW"                    # Install
wait_until "$WAIT_LIMIT" requested lanternlight || fail "the failing download never started"
press_until_exit 2 6-error                       # Report error and exit, once the error screen shows it
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
[ -s "$SCRATCH/reports" ] || fail "no crash report arrived"
[ "$(grep -c '^PATH ' "$SCRATCH/reports")" -eq 1 ] || fail "expected one report: $(cat "$SCRATCH/reports")"
grep -q '^PATH /api/42/envelope/$' "$SCRATCH/reports" || fail "report path: $(cat "$SCRATCH/reports")"
grep -q 'sentry_key=0123456789abcdef0123456789abcdef' "$SCRATCH/reports" || fail "no sentry_key"
grep -q 'invalid checksum for: lanternlight-0.9.4.jar' "$SCRATCH/reports" || fail "message missing: $(cat "$SCRATCH/reports")"
grep -q '"level":"error"' "$SCRATCH/reports" || fail "level missing"
echo "ok"
