#!/usr/bin/python3
"""Drives the installer with the keyboard alone (xdotool key) and reads each screen through AT-SPI,
as a screen reader does: names, roles, states, values, and where the focus is.

Usage (inside dbus-run-session, DISPLAY set): a11y_drive.py install|failure BINARY PACK SCRATCH
  install: confirmation, credits, progress and completion screens; Escape exits at the end.
  failure: a pack whose checksum fails; the error screen, left with Escape.
Screenshots of every screen go to SCREENSHOT_DIR when it is set. Exits 0 when every check held.
"""
import json
import os
import re
import subprocess
import sys
import time

import pyatspi

from a11y_window import TITLE, windows

LIMIT = 30  # seconds for any one thing to show up on a busy machine
SCREEN_W, SCREEN_H = 1280, 1024  # the Xvfb screen of tests/tools/xvfb.sh

mode, binary, pack, scratch = sys.argv[1:5]
proc = None
last_tree = None


class Node:
    """A snapshot of one accessible object and its children."""

    def __init__(self, acc):
        self.role = acc.getRoleName()
        self.name = acc.name or ""
        self.description = acc.description or ""
        self.states = {pyatspi.stateToString(s) for s in acc.getState().getStates()}
        self.value = None
        try:
            v = acc.queryValue()
            self.value = (v.currentValue, v.minimumValue, v.maximumValue)
        except NotImplementedError:
            pass
        self.actions = []
        try:
            a = acc.queryAction()
            self.actions = [a.getName(i) for i in range(a.nActions)]
        except NotImplementedError:
            pass
        try:
            e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.extents = (e.x, e.y, e.width, e.height)
        except NotImplementedError:
            self.extents = None
        self.children = [Node(acc.getChildAtIndex(i)) for i in range(acc.childCount)]

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()

    def find(self, role=None, name=None):
        return [n for n in self.walk() if (role is None or n.role == role) and (name is None or n.name == name)]

    def dump(self, depth=0):
        lines = ["%s%s %r desc=%r states=%s value=%s actions=%s extents=%s" % (
            "  " * depth, self.role, self.name, self.description,
            sorted(self.states & {"focused", "focusable", "checked", "showing", "visible", "vertical"}),
            self.value, self.actions, self.extents)]
        for c in self.children:
            lines += c.dump(depth + 1)
        return lines


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    if last_tree:
        print("\n".join(last_tree.dump()), file=sys.stderr)
    try:
        print("installer stderr: " + open(os.path.join(scratch, "err")).read(), file=sys.stderr)
    except OSError:
        pass
    if proc and proc.poll() is None:
        proc.kill()
    sys.exit(1)


def window_tree():
    """The installer's window as a screen reader finds it, or None while it is not there."""
    found = windows(proc.pid)
    try:
        return Node(found[0]) if found else None
    except Exception:  # the tree changes while it is read: try again
        return None


def wait(what, pred):
    """Reads the window until pred holds of it (within LIMIT seconds); returns that snapshot."""
    global last_tree
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            fail("the installer ended (status %s) while waiting for %s" % (proc.returncode, what))
        tree = window_tree()
        if tree is not None:
            last_tree = tree
            try:
                if pred(tree):
                    return tree
            except (IndexError, KeyError):
                pass
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=True)


def focused(tree):
    """The one focused control; the scroll area's viewport shares its focus, as its proxy."""
    nodes = [n for n in tree.walk() if "focused" in n.states]
    if not nodes:
        return None
    inner = {id(n) for n in nodes[0].walk()}
    return nodes[0] if all(id(n) in inner for n in nodes) else None


def has_focus(role, name):
    return lambda t: focused(t) is not None and (focused(t).role, focused(t).name) == (role, name)


def check(condition, message):
    if not condition:
        fail(message)


def misfits(tree):
    """What does not fit: the window off the screen, or a shown widget not wholly inside it."""
    wx, wy, ww, wh = tree.extents
    out = []
    if not (wx >= 0 and wy >= 0 and wx + ww <= SCREEN_W and wy + wh <= SCREEN_H):
        out.append("the window %s leaves the screen" % (tree.extents,))

    def inside(node):
        for c in node.children:
            if "showing" not in c.states:
                continue
            x, y, w, h = c.extents
            if not (w > 0 and h > 0 and x >= wx and y >= wy and x + w <= wx + ww and y + h <= wy + wh):
                out.append("%s %r at %s is not wholly inside the window %s" % (c.role, c.name, c.extents,
                                                                               tree.extents))
            if not is_list(c):  # rows scrolled out of the list are meant to be outside
                inside(c)
    inside(tree)
    return out


def check_screen(tree, shot, focus):
    """What holds on every screen: the focus on one shown control (the one expected), and
    every widget inside the window and the window on the screen (nothing cut off at this scale)."""
    f = focused(tree)
    check(f is not None and (f.role, f.name) == focus, "%s: focus on %s, not on %s" % (
        shot, (f.role, f.name) if f else None, focus))
    check({"showing", "visible"} <= f.states, shot + ": the focus is on a widget that is not shown")
    # A text that grew (the next item's heading) is laid out on the toolkit's next pass, and the
    # window grows to it once the X server has answered: a busy machine stretches that moment.
    # What must hold is the settled layout, so the geometry is read again until it fits.
    global last_tree
    problems = misfits(tree)
    deadline = time.monotonic() + LIMIT
    while problems and time.monotonic() < deadline:
        time.sleep(0.1)
        again = window_tree()
        if again is None:
            continue
        last_tree = again
        try:
            problems = misfits(again)
        except Exception:  # the tree changed while it was read
            continue
    check(not problems, "%s: %s" % (shot, "; ".join(problems)))
    if os.environ.get("SCREENSHOT_DIR"):
        os.makedirs(os.environ["SCREENSHOT_DIR"], exist_ok=True)
        window = subprocess.run(["xdotool", "search", "--name", "^%s$" % TITLE], capture_output=True,
                                text=True).stdout.split()[0]
        subprocess.run(["import", "-window", window,
                        os.path.join(os.environ["SCREENSHOT_DIR"], "a11y-scale2-%s.png" % shot)])


# The credits list: a scroll area, which Qt offers as a focusable filler, named after its heading.
CREDITS = "The following mods will be installed:"


def is_list(node):
    return node.role == "filler" and node.name == CREDITS and "focusable" in node.states


def labels(tree):
    return [n.name for n in tree.find("label")]


def start():
    global proc
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([binary], env=env, stdout=open(os.path.join(scratch, "out"), "w"),
                            stderr=open(os.path.join(scratch, "err"), "w"))
    tree = wait("the confirmation screen", lambda t: t.find("push button", "Continue"))
    # The window manager's part: give the new window the keyboard focus.
    window = subprocess.run(["xdotool", "search", "--name", "^%s$" % TITLE], capture_output=True,
                            text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    return tree


def finish():
    deadline = time.monotonic() + LIMIT
    while proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    check(proc.poll() == 0, "the installer ended with status %s; stderr: %s" % (
        proc.poll(), open(os.path.join(scratch, "err")).read()))


def confirmation():
    intro = "Continuing will delete parts of your minecraft folder (mods, config, Flan)!"
    tree = wait("the focus on Continue", has_focus("push button", "Continue"))
    check(labels(tree) == [intro], "confirmation labels: %s" % labels(tree))
    box = tree.find("check box", "Backup those folders?")
    check(len(box) == 1 and "checked" in box[0].states, "the back-up box is not there, ticked")
    check("Press" in tree.find("push button", "Continue")[0].actions, "Continue cannot be pressed")
    check_screen(tree, "1-confirmation", ("push button", "Continue"))
    # Tab walks the screen in reading order: the box, then Continue, then round again.
    key("shift+Tab")
    wait("the focus on the box", has_focus("check box", "Backup those folders?"))
    key("Tab")
    wait("the focus back on Continue", has_focus("push button", "Continue"))
    key("shift+Tab", "space")
    wait("the box cleared by Space", lambda t: "checked" not in t.find("check box")[0].states)
    key("space")
    wait("the box ticked again by Space", lambda t: "checked" in t.find("check box")[0].states)
    key("Return")  # on the box: Enter presses the screen's main button


def credits():
    heading = "The following mods will be installed:"
    tree = wait("the credits screen, Install focused", has_focus("push button", "Install"))
    doc = json.load(open(os.path.join(pack, "installer.json")))
    credited = [r["credits"] for r in doc["resources"] if r.get("credits")]
    rows = ["%s %s by %s" % (c["name"], c["version"], c["author"]) for c in credited]
    # A row without a website has no link; a link's description leaves out the address's query values.
    linked = [c for c in credited if c["website"]]

    def shown(url):
        base, _, query = url.partition("?")
        return base + ("?" + "&".join(p.split("=", 1)[0] + "=***" for p in query.split("&")) if query else "")
    check(labels(tree)[0] == heading, "credits heading: %s" % labels(tree)[:1])
    # Below the list, what Install will take from the lived-in game folder (the box is ticked).
    # The count is the run's: the mods folder goes whole, as one entry.
    summary = "Install will move 2 entries into a backup: config (1), mods (1)."
    check([l for l in labels(tree)[1:]] == rows + [summary], "credits rows and summary: %s" % labels(tree)[1:])
    links = tree.find("link")
    check([(l.name, l.description) for l in links] == [("Website", shown(c["website"])) for c in linked],
          "links: %s" % [(l.name, l.description) for l in links])
    check(all("Press" in l.actions and "focusable" in l.states for l in links), "links cannot be pressed")
    check(len([n for n in tree.walk() if is_list(n)]) == 1, "the credits list is not named after its heading")
    check_screen(tree, "2-credits", ("push button", "Install"))

    # Tab from Install goes round to the list, then through every link in reading order (the list
    # scrolls to show each), then back to Install.
    key("Tab")
    wait("the focus on the credits list", has_focus("filler", heading))
    for n, c in enumerate(linked):
        key("Tab")
        tree = wait("the focus on link %d" % n,
                    lambda t: focused(t) is not None and focused(t).role == "link"
                    and focused(t).description == shown(c["website"]))
        pane = [n for n in tree.walk() if is_list(n)][0].extents
        x, y, w, h = focused(tree).extents
        check(y >= pane[1] and y + h <= pane[1] + pane[3], "link %d is focused but scrolled out of view" % n)
    key("Tab")
    wait("the focus back on Install", has_focus("push button", "Install"))

    # The list itself scrolls with the arrow keys and Page Up/Down.
    def bars(t):  # only the vertical bar shows: the rows are narrower than the list
        return [n for n in t.find("scroll bar") if "showing" in n.states]

    def scroll(t):
        return bars(t)[0].value[0]
    key("Tab")
    tree = wait("the focus on the credits list", has_focus("filler", heading))
    bar = bars(tree)
    check(len(bar) == 1 and bar[0].value[2] > 0, "the credits list does not scroll: %s" % [b.value for b in bar])
    # Tab to the last link scrolled the list to its end.
    check(scroll(tree) == bar[0].value[2], "the list is not scrolled to the last link: %s" % (bar[0].value,))
    key("Prior", "Prior")
    tree = wait("Page Up to scroll to the top", lambda t: scroll(t) == 0)
    key("Down")
    tree = wait("Down to scroll", lambda t: scroll(t) > 0)
    step = scroll(tree)
    key("Next")
    tree = wait("Page Down to scroll a page", lambda t: scroll(t) > step)
    key("Up")
    wait("Up to scroll back a step", lambda t: scroll(t) < scroll(tree))
    key("Prior", "Prior")
    wait("Page Up to scroll back to the top", lambda t: scroll(t) == 0)
    key("shift+Tab")
    wait("the focus back on Install", has_focus("push button", "Install"))
    key("Return")


def progress():
    doc = json.load(open(os.path.join(pack, "installer.json")))
    m = len(doc["resources"])
    held = "Downloading pemberoak-trails-2.0.1.jar..."
    tree = wait("the held download", has_focus("label", held))
    bars = [b for b in tree.find("progress bar") if "showing" in b.states]
    check(len(bars) == 1 and bars[0].name == held, "bars while downloading: %s" % [(b.name, b.value) for b in bars])
    check(bars[0].value[0] == 1000 * 2 // m and bars[0].value[2] == 1000,
          "the bar's value at item 2 of %d: %s" % (m, bars[0].value))
    check("2/%d" % m in labels(tree), "the counter: %s" % labels(tree))
    check_screen(tree, "3-progress-download", ("label", held))
    open(os.path.join(scratch, "release"), "w").close()
    # Forge's installer runs once every item is in the cache.
    tree = wait("the progress screen while Forge installs",
                has_focus("label", "Installing Forge..."))
    bars = [b for b in tree.find("progress bar") if "showing" in b.states]
    check([b.name for b in bars] == ["Installing Forge..."], "bars while Forge installs: %s" % [b.name for b in bars])
    check_screen(tree, "4-progress-forge", ("label", "Installing Forge..."))
    open(os.path.join(scratch, "forge-go"), "w").close()  # the Forge stand-in may finish now


def completion():
    tree = wait("the completion screen, Exit focused", has_focus("push button", "Exit"))
    # Done, what was placed, where the backup of the player's old entries is, and what all the
    # backups take together, in the folder that holds them.
    shown = labels(tree)
    check(len(shown) == 6 and shown[0] == "Done" and re.fullmatch(r"Files updated: 0, added: \d+, removed: 0\.", shown[1])
          and shown[2].startswith("What was replaced or taken out (") and "/minecraft-backup-" in shown[3]
          and shown[4].startswith("All backups together take ") and shown[5] == os.path.dirname(shown[3]),
          "completion labels: %s" % shown)
    check_screen(tree, "5-completion", ("push button", "Exit"))
    key("Escape")
    finish()


def failure():
    key("Return")  # Continue
    wait("the credits screen", has_focus("push button", "Install"))
    key("Return")  # Install
    tree = wait("the error screen, Exit focused", has_focus("push button", "Exit"))
    want = "An error occurred: invalid checksum for: lanternlight-0.9.4.jar"
    shown = labels(tree)
    state = os.path.join(os.environ["HOME"], ".local/state/pemberoak-modpack-installer")
    # Below the failure: what it means, what became of the game folder, then the run's log, its
    # path on a line of its own.
    check(shown[:4] == [want, "The file on the server is not the one the pack lists. Tell the pack's author.",
                        "Nothing was changed: your game folder is as it was.",
                        "What the installer did is written in its log:"] and len(shown) == 5
          and os.path.dirname(shown[4]) == state and os.path.isfile(shown[4]), "error labels: %s" % shown)
    buttons = [b.name for b in tree.find("push button")]
    # The file is fetched anew on Try again.
    check(buttons in (["Try again", "Report error and exit", "Exit"], ["Try again", "Exit"]),
          "error buttons: %s" % buttons)
    check_screen(tree, "6-error", ("push button", "Exit"))
    if len(buttons) == 3:
        key("shift+Tab")
        wait("the focus on the report button", has_focus("push button", "Report error and exit"))
        key("shift+Tab")
        wait("the focus on Try again", has_focus("push button", "Try again"))
        key("Tab")
        key("Tab")
        wait("the focus back on Exit", has_focus("push button", "Exit"))
    key("Escape")
    finish()


start()
if mode == "install":
    confirmation()
    credits()
    progress()
    completion()
else:
    wait("the confirmation screen", has_focus("push button", "Continue"))
    failure()
print("ok")
