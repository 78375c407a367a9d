#!/usr/bin/env bash
# The pack's server answers every request with 503 and "Retry-After: 3". After Continue, the
# confirmation screen says that it waits for the server and counts the attempts (2 of 4, then
# 3 of 4); after the last one the error screen names the status (not the error page's body),
# the server's answer on a line of its own and what it means, and the run's log, which lists
# every attempt.
# Screenshots: busy-1-waiting, busy-2-error.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
url=$2
case "$url" in
  http://127.0.0.1:*/installer.json) ;;
  *) echo "skipped: the binary was built for $url, not for a loopback pack"; exit 77 ;;
esac
port=${url#http://127.0.0.1:}
port=${port%%/*}

python3 - "$port" "$SCRATCH/requests" "$SCRATCH/busy-ready" <<'PY' 2>"$SCRATCH/busy.log" &
import http.server, sys
port, log, ready = int(sys.argv[1]), sys.argv[2], sys.argv[3]
class Busy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        with open(log, "a") as f:
            f.write("GET %s\n" % self.path)
        body = b"<html><body>busy</body></html>"
        self.send_response(503)
        self.send_header("Retry-After", "3")
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Busy)
open(ready, "w").close()
server.serve_forever()
PY
PIDS+=($!)
wait_until "$WAIT_LIMIT" test -e "$SCRATCH/busy-ready" || fail "the busy server did not start: $(cat "$SCRATCH/busy.log")"
start_xvfb
start_accessibility

start_installer "$binary"
read_window "$APP" "$WAIT_LIMIT" Continue >/dev/null || fail "no Continue button"
click_bottom_button "$WINDOW"                    # Continue
read_window "$APP" "$WAIT_LIMIT" "Waiting for the server: retry 2 of 4 in 3 s" >/dev/null ||
  fail "no waiting line; stderr: $(cat "$SCRATCH/err")"
wait_settled "$WINDOW"
screenshot "$WINDOW" busy-1-waiting
shown=$(read_window "$APP" "$WAIT_LIMIT" "Waiting for the server: retry 3 of 4 in 3 s") || fail "the count did not change"
# Still the confirmation screen, its input as before.
grep -qx "push button: Continue" <<<"$shown" || fail "the confirmation screen is gone: $shown"

shown=$(read_window "$APP" "$WAIT_LIMIT" "The server answered 503 Service Unavailable for $url") ||
  fail "the error screen does not name the answer; stderr: $(cat "$SCRATCH/err")"
mapfile -t lines < <(grep '^label: ' <<<"$shown")
[ "${lines[0]}" = "label: An error occurred: Get \"$url\": 503 Service Unavailable" ] || fail "first line: ${lines[0]}"
[ "${lines[1]}" = "label: The server answered 503 Service Unavailable for $url" ] || fail "second line: ${lines[1]}"
[ "${lines[2]}" = "label: The pack's server has a problem right now. Try again in a few minutes." ] ||
  fail "third line: ${lines[2]}"
[ "${lines[3]}" = "label: What the installer did is written in its log:" ] || fail "fourth line: ${lines[3]}"
log=${lines[4]#label: }
[[ "$log" == "$STATE_DIR"/run-*.log ]] && [ -f "$log" ] || fail "no log at: $log"
[ "$(grep -c '^GET /installer.json$' "$SCRATCH/requests")" -eq 4 ] || fail "requests: $(cat "$SCRATCH/requests")"
[ "$(grep -c "GET $url: 503 Service Unavailable" "$log")" -eq 4 ] || fail "the log: $(cat "$log")"
grep -q "failed: Get \"$url\": 503 Service Unavailable" "$log" || fail "the log has no outcome: $(cat "$log")"
press_until_exit 1 busy-2-error                  # Exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
cp "$log" "${SCREENSHOT_DIR:-$SCRATCH}/busy-run.log" 2>/dev/null || true
echo "ok"
