#!/usr/bin/env bash
# German at QT_SCALE_FACTOR=2 on a 1280 x 800 screen, the pack's server down: the error screen's
# long lines wrap, and the whole window (both buttons at its bottom) stays on the screen.
# Screenshot: error-fits-de-scale2.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
export LANG=de_DE.UTF-8 QT_SCALE_FACTOR=2 XVFB_SCREEN=1280x800x24
press() { /usr/bin/python3 "$TOOLS/a11y_press.py" "$APP" "$WAIT_LIMIT" "$1" || fail "pressing $1; stderr: $(cat "$SCRATCH/err")"; }
start_xvfb
start_accessibility

start_installer "$binary"
press Fortfahren                                   # nothing listens on the pack's port
shown=$(read_window "$APP" "$WAIT_LIMIT" "Erneut versuchen" "Schließen") ||
  fail "no error screen with Erneut versuchen and Schließen; stderr: $(cat "$SCRATCH/err")"
grep -q "^label: Es ist ein Fehler aufgetreten: Get " <<<"$shown" || fail "first line: $shown"
wait_settled "$WINDOW"
screenshot "$WINDOW" error-fits-de-scale2
read -r x y w h < <(geometry "$WINDOW")
echo "window: ${w}x${h} at $x,$y"
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1280 ] && [ $((y + h)) -le 800 ] ||
  fail "the window (${w}x${h} at $x,$y) is not on the 1280 x 800 screen"
# The last button is Schließen: pressing where it is drawn, at the window's bottom, ends the program.
press_until_exit 1 error-fits-de-scale2
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
echo "ok"
