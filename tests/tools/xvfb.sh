# Shared steps of the tests that drive the real binary in an X server (sourced, not run).
# Every test gets its own Xvfb on a display number the server picks, and a scratch HOME.

set -euo pipefail
TOOLS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/pemberoak-xvfb-XXXXXX")
export HOME="$SCRATCH/home" XDG_CACHE_HOME="$SCRATCH/cache"
mkdir -p "$HOME" "$XDG_CACHE_HOME"
unset LC_ALL LANGUAGE
export LANG=C.UTF-8
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$SCRATCH/display" 2>"$SCRATCH/xvfb.log" &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$SCRATCH/display" ] && break; sleep 0.05; done
  [ -s "$SCRATCH/display" ] || fail "Xvfb did not start: $(cat "$SCRATCH/xvfb.log")"
  export DISPLAY=":$(head -n1 "$SCRATCH/display")"
}

# Starts the pack server on the port of the compiled-in address; extra arguments go to it.
# With PACK_SIGNING_KEY (a binary built with a pack key) it signs the descriptions it serves.
start_pack_server() {
  local root=$1 port=$2; shift 2
  local sign=()
  [ -z "${PACK_SIGNING_KEY:-}" ] || sign=(--sign "$PACK_SIGNING_KEY")
  python3 "$TOOLS/../../scripts/pack-server.py" "$root" --port "$port" --port-file "$SCRATCH/port" \
    --log "$SCRATCH/requests" "${sign[@]}" "$@" 2>"$SCRATCH/server.log" &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$SCRATCH/port" ] && break; sleep 0.05; done
  [ -s "$SCRATCH/port" ] || fail "pack server did not start: $(cat "$SCRATCH/server.log")"
}

# Receives crash reports on the loopback port of the compiled-in DSN: each one is appended to
# $SCRATCH/reports as "PATH ...", "AUTH ..." and its body.
start_report_receiver() {
  python3 - "$1" "$SCRATCH/reports" <<'PY' 2>"$SCRATCH/receiver.log" &
import http.server, sys
port, out = int(sys.argv[1]), sys.argv[2]
class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(out, "ab") as f:
            f.write(b"PATH " + self.path.encode() + b"\nAUTH " + self.headers.get("X-Sentry-Auth", "").encode() + b"\n" + body + b"\n")
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"{}")
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", port), Receiver).serve_forever()
PY
  PIDS+=($!)
}

# Waits for the installer's window and prints its id.
find_window() {
  local id=""
  for _ in $(seq 200); do
    id=$(xdotool search --name '^Pemberoak ModPack Installer$' 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.05
  done
  [ -n "$id" ] || fail "the installer window did not appear"
  echo "$id"
}

# Window geometry as X Y WIDTH HEIGHT.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

# Clicks the button that is nth from the bottom of the window (1: the last widget).
click_bottom_button() {
  local id=$1 nth=${2:-1}
  read -r x y w h < <(geometry "$id")
  local cy=$((y + h - 9 - 15 - (nth - 1) * 36))
  xdotool mousemove --sync $((x + w / 2)) "$cy" click 1
}

# Waits until the window's size differs from the given "W H".
wait_resize() {
  local id=$1 before=$2
  for _ in $(seq 200); do
    read -r _ _ w h < <(geometry "$id")
    [ "$w $h" != "$before" ] && return 0
    sleep 0.05
  done
  fail "the window kept its size $before"
}

window_size() { geometry "$1" | awk '{print $3, $4}'; }

screenshot() {
  local id=$1 name=$2
  [ -n "${SCREENSHOT_DIR:-}" ] || return 0
  mkdir -p "$SCREENSHOT_DIR"
  import -window "$id" "$SCREENSHOT_DIR/$name.png" 2>/dev/null || true
}

# Waits for a child process to end within seconds; sets EXIT_STATUS (or "timeout").
wait_exit() {
  local pid=$1 seconds=$2
  EXIT_STATUS=timeout
  for _ in $(seq $((seconds * 20))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      EXIT_STATUS=0
      wait "$pid" || EXIT_STATUS=$?
      return 0
    fi
    sleep 0.05
  done
}

# Starts the installer and waits for its window: sets APP (its pid) and WINDOW.
start_installer() {
  "$1" >"$SCRATCH/out" 2>"$SCRATCH/err" &
  APP=$!
  PIDS+=($APP)
  WINDOW=$(find_window)
  sleep 0.3
}

# Presses the screen's last button and waits for the window to change size with the next screen.
press_and_wait_resize() {
  local size
  size=$(window_size "$WINDOW")
  click_bottom_button "$WINDOW"
  wait_resize "$WINDOW" "$size"
  sleep 0.3
}

# Runs a command every 50 ms until it succeeds, for at most the given seconds; fails otherwise.
wait_until() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 20))); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# A rectangle of the window's picture (X Y WIDTH HEIGHT inside the window): its digest, and
# the number of colours in it (1 while nothing has been drawn there).
area_digest() { import -window "$1" -crop "${4}x${5}+${2}+${3}" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
area_colours() { import -window "$1" -crop "${4}x${5}+${2}+${3}" -format '%k' info: 2>/dev/null || echo 0; }
area_differs() {
  local id=$1 digest=$2; shift 2
  [ "$(area_digest "$id" "$@")" != "$digest" ]
}
size_differs() { [ "$(window_size "$1")" != "$2" ]; }
