"""The installer's windows as a screen reader finds them (AT-SPI), for the tools that read or
press them: a11y_read.py, a11y_press.py and a11y_drive.py.
"""
import pyatspi

TITLE = "Pemberoak ModPack Installer"


def windows(pid):
    """The installer's windows of process pid, in the order the process lists them; empty while
    there is none, or while the tree changes under the reading (the caller tries again)."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
            return [w for w in (app.getChildAtIndex(i) for i in range(app.childCount)) if w.name == TITLE]
        except Exception:  # the tree changes while it is read: try again
            return []
    return []
