#!/usr/bin/python3
"""Presses a button of the installer's window of one process as a screen reader's user does (the
button's AT-SPI action "Press"), with no keyboard or pointer: for displays that no input tool of
the tests reaches, such as a Wayland compositor.

Usage: a11y_press.py PID SECONDS NAME, on the session bus that start_accessibility (xvfb.sh)
starts, the installer started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
Waits until the window shows an enabled push button NAME, presses it and exits 0; exits 1 with
what the window showed last when there is none within SECONDS.
"""
import sys
import time

import pyatspi

from a11y_read import lines
from a11y_window import windows


def buttons(acc, name):
    if acc.getRoleName() == "push button" and acc.name == name:
        yield acc
    for i in range(acc.childCount):
        yield from buttons(acc.getChildAtIndex(i), name)


def press(pid, name):
    """Presses the button; False while the window shows none that can be pressed."""
    try:
        for window in windows(pid):
            for button in buttons(window, name):
                states = button.getState()
                if not (states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SHOWING)):
                    continue
                action = button.queryAction()
                for n in range(action.nActions):
                    if action.getName(n) == "Press":
                        return action.doAction(n)
    except Exception:  # the tree changes while it is read: try again
        return False
    return False


def shown(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return [lines(app.getChildAtIndex(i)) for i in range(app.childCount)]
        except Exception:
            return None
    return None


def main():
    pid, seconds, name = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if press(pid, name):
            return
        time.sleep(0.1)
    print("timed out waiting for the button %r; the window showed: %s" % (name, shown(pid)), file=sys.stderr)
    sys.exit(1)


if __name__ == "__main__":
    main()
