# A headless Wayland compositor of the test's own, and no X server at all (sourced after xvfb.sh,
# whose scratch, runtime folder and accessibility bus it shares). Weston draws with pixman, so
# that screenshots need no graphics hardware.

# Starts Weston and waits until it takes clients: sets WAYLAND_DISPLAY, unsets DISPLAY.
# --debug lets weston-screenshooter take screenshots.
start_weston() {
  command -v weston >/dev/null || fail "weston is missing (scripts/setup installs it)"
  unset DISPLAY
  export WAYLAND_DISPLAY=wayland-pemberoak
  weston --backend=headless-backend.so --use-pixman --no-config --socket="$WAYLAND_DISPLAY" \
    --width=1280 --height=1024 --idle-time=0 --debug >"$SCRATCH/weston.log" 2>&1 &
  PIDS+=($!)
  wait_until "$WAIT_LIMIT" wayland_answers || fail "weston did not start: $(cat "$SCRATCH/weston.log")"
}

wayland_answers() {
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' \
    "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" 2>/dev/null
}

# The whole screen as a PNG file at the given path.
wayland_shot() {
  local dir="$SCRATCH/shots"
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && weston-screenshooter >"$SCRATCH/screenshooter.log" 2>&1) || return 1
  mv "$dir"/*.png "$1"
}

# Keeps a screenshot under the name in SCREENSHOT_DIR once two in a row show the same (the
# screen has been drawn), or the last one after WAIT_LIMIT seconds (a screen with an animation).
wayland_screenshot() {
  local name=$1 deadline=$((SECONDS + WAIT_LIMIT)) last="" now
  [ -n "${SCREENSHOT_DIR:-}" ] || return 0
  mkdir -p "$SCREENSHOT_DIR"
  while [ "$SECONDS" -lt "$deadline" ]; do
    wayland_shot "$SCRATCH/shot.png" || fail "weston-screenshooter: $(cat "$SCRATCH/screenshooter.log")"
    now=$(md5sum <"$SCRATCH/shot.png")
    [ "$now" = "$last" ] && break
    last=$now
    sleep 0.2
  done
  mv "$SCRATCH/shot.png" "$SCREENSHOT_DIR/$name.png"
}
