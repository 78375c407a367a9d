#!/usr/bin/python3
"""Reads the installer's window of one process the way a screen reader does (AT-SPI), without
pressing anything: waits until every given text is shown as a label or a button, then prints
what the window shows, one "ROLE: NAME" line for each label and push button in reading order.

Usage: a11y_read.py PID SECONDS [TEXT...], on the session bus that start_accessibility (xvfb.sh)
starts, the installer started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
Exits 1 with what the window showed last when the texts are not all shown within SECONDS.
Only the process named is asked: another installer on the same bus may be stopped.
"""
import sys
import time

from a11y_window import windows

ROLES = ("label", "push button")


def lines(acc):
    out = []
    if acc.getRoleName() in ROLES:
        out.append("%s: %s" % (acc.getRoleName(), acc.name or ""))
    for i in range(acc.childCount):
        out += lines(acc.getChildAtIndex(i))
    return out


def read(pid):
    """The window's lines, or None while it is not there."""
    found = windows(pid)
    try:
        return lines(found[0]) if found else None
    except Exception:  # the tree changes while it is read: try again
        return None


def main():
    pid, seconds, wanted = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]
    deadline = time.monotonic() + seconds
    shown = None
    while time.monotonic() < deadline:
        now = read(pid)
        if now is not None:
            shown = now
            names = {line.split(": ", 1)[1] for line in now}
            if all(text in names for text in wanted):
                print("\n".join(now))
                return
        time.sleep(0.1)
    print("timed out waiting for %s; the window showed: %s" % (wanted, shown), file=sys.stderr)
    sys.exit(1)


if __name__ == "__main__":
    main()
