#!/usr/bin/env bash
# The real binary on a Wayland desktop with no X server at all (a headless Weston): it opens its
# window as a native Wayland client, with the application id of its desktop entry, and installs
# the demo pack, driven through the accessibility bus as a screen reader's user drives it.
source "$(dirname "$0")/../tools/xvfb.sh"
source "$TOOLS/weston.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
start_pack_server "$PACK" "$PACK_PORT"
start_accessibility
start_weston

# The installer's own lines on stderr, without the protocol's.
errors() { grep -v '^\[' "$SCRATCH/err" | tail -n 5; }
press() { /usr/bin/python3 "$TOOLS/a11y_press.py" "$APP" "$WAIT_LIMIT" "$1" || fail "pressing $1: $(errors)"; }
shows() { read_window "$APP" "$WAIT_LIMIT" "$@" >"$SCRATCH/shown" || fail "the window did not show $*: $(errors)"; }

# The client's side of the Wayland protocol goes to its stderr.
WAYLAND_DEBUG=client "$binary" >"$SCRATCH/out" 2>"$SCRATCH/err" &
APP=$!
PIDS+=($APP)
shows Continue
wayland_screenshot wayland-1-confirmation
grep -q 'xdg_toplevel@[0-9]*\.set_app_id("net.pemberoak.ModpackInstaller")' "$SCRATCH/err" ||
  fail "no application id was set: $(grep -m3 xdg_toplevel "$SCRATCH/err")"
grep -q '/platforms/libqwayland-generic\.so' "/proc/$APP/maps" || fail "Qt's Wayland platform plugin is not loaded"
! grep -q '/platforms/libqxcb\.so' "/proc/$APP/maps" || fail "the X11 platform plugin is loaded"

press Continue
shows Install
wayland_screenshot wayland-2-credits
press Install
wait_until "$WAIT_LIMIT" test -s "$SCRATCH/java-args" || fail "the Forge installer was not run"
wayland_screenshot wayland-3-progress
touch "$FORGE_GO"
shows Done Exit
wayland_screenshot wayland-4-completion
press Exit
wait_exit "$APP" "$WAIT_LIMIT"
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(errors)"

expect_demo_installed
echo "ok"
