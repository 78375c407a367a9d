# Shared steps of the tests that drive the real binary in an X server (sourced, not run).
# Every test gets its own Xvfb on a display number the server picks, and a scratch HOME.

source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
unset LC_ALL LANGUAGE
export LANG=C.UTF-8
# Qt's runtime folder (and the accessibility bus's socket) in the scratch too, not the caller's.
export XDG_RUNTIME_DIR="$SCRATCH/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# -noreset: by default the server resets when its last client leaves, and a client that connects
# during the reset (the installer started a second time in one test) is refused.
start_xvfb() {
  # XVFB_SCREEN: another screen size, for a test of how the window fits a smaller one.
  Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$SCRATCH/display" 2>"$SCRATCH/xvfb.log" &
  PIDS+=($!)
  wait_until "$WAIT_LIMIT" test -s "$SCRATCH/display" || fail "Xvfb did not start: $(cat "$SCRATCH/xvfb.log")"
  export DISPLAY=":$(head -n1 "$SCRATCH/display")"
  # The display answers before anything is started on it.
  wait_until "$WAIT_LIMIT" xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer: $(cat "$SCRATCH/xvfb.log")"
}

# Receives crash reports on the loopback port of the compiled-in DSN: each one is appended to
# $SCRATCH/reports as "PATH ...", "AUTH ..." and its body. Returns once it listens.
start_report_receiver() {
  python3 - "$1" "$SCRATCH/reports" "$SCRATCH/receiver-ready" <<'PY' 2>"$SCRATCH/receiver.log" &
import http.server, sys
port, out, ready = int(sys.argv[1]), sys.argv[2], sys.argv[3]
class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(out, "ab") as f:
            f.write(b"PATH " + self.path.encode() + b"\nAUTH " + self.headers.get("X-Sentry-Auth", "").encode() + b"\n" + body + b"\n")
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"{}")
    def log_message(self, *a): pass
server = http.server.HTTPServer(("127.0.0.1", port), Receiver)  # listening from here on
open(ready, "w").close()
server.serve_forever()
PY
  PIDS+=($!)
  wait_until "$WAIT_LIMIT" test -e "$SCRATCH/receiver-ready" || fail "the report receiver did not start: $(cat "$SCRATCH/receiver.log")"
}

# A session bus of the test's own (started with the scratch HOME: the accessibility bus that it
# starts keeps its socket there), and installers started from here on that offer their windows
# to screen readers on it; read_window reads them (see a11y_read.py).
start_accessibility() {
  local tool
  for tool in dbus-daemon /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "pyatspi is missing (scripts/setup installs python3-pyatspi)"
  # The services it starts write where it does: not to the test's output, which is read to its end.
  dbus-daemon --session --nofork --print-address 3 3>"$SCRATCH/bus" >"$SCRATCH/bus.log" 2>&1 &
  PIDS+=($!)
  wait_until "$WAIT_LIMIT" test -s "$SCRATCH/bus" || fail "the session bus did not start: $(cat "$SCRATCH/bus.log")"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$SCRATCH/bus")
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

# read_window PID SECONDS [TEXT...]: waits until the window of the installer PID shows every
# text as a label or button, and prints its labels and buttons as "ROLE: NAME" lines.
read_window() { /usr/bin/python3 "$TOOLS/a11y_read.py" "$@"; }

# Waits for the installer's window to be mapped and prints its id.
window_id() { xdotool search --onlyvisible --name '^Pemberoak ModPack Installer$' 2>/dev/null | head -n1; }
window_found() { [ -n "$(window_id)" ]; }
find_window() {
  wait_until "$WAIT_LIMIT" window_found ||
    fail "the installer window did not appear (installer $(running "${APP:-0}" && echo running || echo ended);" \
      "windows: $(xdotool search --name . getwindowname %@ 2>&1 | tr '\n' '|'); stderr: $(cat "$SCRATCH/err" 2>/dev/null))"
  window_id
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

window_size() { geometry "$1" | awk '{print $3, $4}'; }
size_differs() { [ "$(window_size "$1")" != "$2" ]; }

# Waits until the window's size differs from the given "W H".
wait_resize() {
  wait_until "$WAIT_LIMIT" size_differs "$1" "$2" || fail "the window kept its size $2"
}

# The window's picture as "WIDTH HEIGHT COLOURS SIGNATURE" (one colour while nothing is drawn).
picture() {
  import -window "$1" "$SCRATCH/picture.miff" 2>/dev/null && identify -format '%w %h %k %#' "$SCRATCH/picture.miff"
}

# True when the window is mapped and drawn, and shows what it showed at the previous call: the
# screen has been laid out and painted. With "size", only its size must have stayed (for a
# screen with an animation).
SETTLED_LAST=""
window_settled() {
  local id=$1 what=${2:-picture} now
  xwininfo -id "$id" 2>/dev/null | grep 'Map State: IsViewable' >/dev/null || return 1
  now=$(picture "$id") || return 1
  [ "$(echo "$now" | cut -d' ' -f3)" -gt 1 ] || return 1
  [ "$what" = size ] && now=$(echo "$now" | cut -d' ' -f1-2)
  [ "$now" = "$SETTLED_LAST" ] && return 0
  SETTLED_LAST=$now
  return 1
}

# Waits until the window has settled (see window_settled).
wait_settled() {
  SETTLED_LAST=""
  wait_until "$WAIT_LIMIT" window_settled "$@" || fail "the window did not settle"
}

screenshot() {
  local id=$1 name=$2
  [ -n "${SCREENSHOT_DIR:-}" ] || return 0
  mkdir -p "$SCREENSHOT_DIR"
  import -window "$id" "$SCREENSHOT_DIR/$name.png" 2>/dev/null || true
}

# Starts the installer and waits for its window to be drawn: sets APP (its pid) and WINDOW.
start_installer() {
  "$1" >"$SCRATCH/out" 2>"$SCRATCH/err" &
  APP=$!
  PIDS+=($APP)
  WINDOW=$(find_window)
  wait_settled "$WINDOW"
}

# Presses the screen's last button and waits for the window to change size with the next screen
# and keep it; extra arguments go to wait_settled.
press_and_wait_resize() {
  local size
  size=$(window_size "$WINDOW")
  click_bottom_button "$WINDOW"
  wait_resize "$WINDOW" "$size"
  wait_settled "$WINDOW" "$@"
}

# Presses the button nth from the bottom until the installer ends, for at most WAIT_LIMIT
# seconds (a press that lands before the button's screen is shown does nothing); a screenshot
# of the screen pressed is kept under name. Sets EXIT_STATUS.
press_until_exit() {
  local nth=$1 name=$2 deadline=$((SECONDS + WAIT_LIMIT))
  EXIT_STATUS=timeout
  while [ "$SECONDS" -lt "$deadline" ] && running "$APP"; do
    wait_settled "$WINDOW"
    screenshot "$WINDOW" "$name"
    click_bottom_button "$WINDOW" "$nth"
    wait_exit "$APP" 2
    [ "$EXIT_STATUS" = timeout ] || return 0
  done
  ended "$APP" && wait_exit "$APP" 1
  return 0
}

# A rectangle of the window's picture (X Y WIDTH HEIGHT inside the window): its digest, and
# the number of colours in it (1 while nothing has been drawn there).
area_digest() { import -window "$1" -crop "${4}x${5}+${2}+${3}" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
area_colours() { import -window "$1" -crop "${4}x${5}+${2}+${3}" -format '%k' info: 2>/dev/null || echo 0; }
area_differs() {
  local id=$1 digest=$2; shift 2
  [ "$(area_digest "$id" "$@")" != "$digest" ]
}
