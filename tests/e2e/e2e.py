#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of the built program, driven as a user drives it.

    DISPLAY=:N python3 tests/e2e/e2e.py PROGRAM [SCENARIO ...]

Needs an X server with a window manager on DISPLAY (scripts/test-e2e.sh
starts a private Xvfb with openbox), xdotool, xclip, xprop and, for the
scenarios of a folder synced between two machines, syncthing. Each scenario
copies the program into a folder of its own (the library lives beside the
program), gives it a private XDG_CONFIG_HOME, presses keys and clicks with
xdotool, reads the clipboard with xclip, and checks snipward.dat byte for
byte and the settings file key by key. Every check prints a PASS or FAIL
line; the exit status is 1 when any check failed."""

import configparser
import glob
import hashlib
import hmac
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback

MAIN_CAPTION = "Tolvane Snipwarden   Version: 1.8.31"
SPLASH_CAPTION = "Tolvane Snipwarden"
EDITOR_CAPTION = "New Code Snippet"
STAMP = b"-04/25/99-"
WAIT = 20.0  # seconds: the longest wait for anything the program should do

results = []  # (scenario, check, ok, detail)


# The library file as its format says (text_bytes, library_bytes), and poll.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from libraryfile import end_process, file_tail, library_bytes, poll as poll_for, text_bytes  # noqa: E402,F401


# --- X helpers ------------------------------------------------------------

def run(*args, timeout=WAIT, check=False):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, check=check)


def ere_escape(s):
    return re.sub(r"([.\[\](){}*+?|^$\\])", r"\\\1", s)


def windows(caption):
    """Visible windows whose caption is exactly this text."""
    out = run("xdotool", "search", "--onlyvisible", "--name", "^" + ere_escape(caption) + "$").stdout
    return [w for w in out.split() if w.strip()]


def poll(condition, timeout=WAIT, step=0.05):
    return poll_for(condition, timeout, step)


def wait_window(caption, timeout=WAIT):
    found = poll(lambda: windows(caption), timeout)
    if not found:
        raise Failure("no window \"%s\" appeared within %.0f s" % (caption, timeout))
    return found[0]


def wait_gone(caption, timeout=WAIT):
    if not poll(lambda: not windows(caption), timeout):
        raise Failure("the window \"%s\" stayed open" % caption)


def activate(wid):
    run("xdotool", "windowactivate", "--sync", wid)
    # The window manager hands the focus over; wait until X says so.
    poll(lambda: run("xdotool", "getactivewindow").stdout.strip() == wid, 5)


def key(*keys):
    run("xdotool", "key", "--delay", "40", *keys)


def double_click(x, y):
    # Not "mousemove --sync": that waits for a motion event, which never
    # comes when the pointer is there already.
    run("xdotool", "mousemove", str(x), str(y))
    poll(lambda: re.match(r"x:%d y:%d " % (x, y), run("xdotool", "getmouselocation").stdout), 5)
    run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")


def type_text(text):
    run("xdotool", "type", "--delay", "20", text)


def geometry(wid):
    """(x, y, width, height) of a window's client area on the screen."""
    out = run("xwininfo", "-id", wid).stdout
    def field(name):
        return int(re.search(name + r":\s+(-?\d+)", out).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def frame_extents(wid):
    """(left, right, top, bottom) of the frame the window manager put round
    the window, or None while it has not framed it."""
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", run("xprop", "-id", wid, "_NET_FRAME_EXTENTS").stdout)
    return tuple(int(v) for v in m.groups()) if m else None


def placed(wid, where, what, timeout=WAIT):
    """Waits until the window manager has framed the window and the window
    stands where `where(geometry, extents)` says; returns the geometry of
    its client area. The program places its windows on the window manager's
    events, so the wait ends with those events, not after a guessed time."""
    def look():
        ext = frame_extents(wid)
        if ext is None:
            return None
        g = geometry(wid)
        return g if where(g, ext) else None
    g = poll(look, timeout)
    if not g:
        raise Failure("the window did not come up %s: client area %s, frame %s"
                      % (what, geometry(wid), frame_extents(wid)))
    return g


# The main window as designed: its client area below the menu bar, 10215 x
# 1905 twips, at 1020, 3780 twips; the window's inside starts a menu bar
# higher.
def as_designed(g, ext):
    x, y, w, h = g
    return x == 68 and w == 681 and y + h == 252 + 127 and y < 252


def on_screen_wholly(g, ext):
    x, y, w, h = g
    left, right, top, bottom = ext
    sw, sh = screen_size()
    return x - left >= 0 and y - top >= 0 and x + w + right <= sw and y + h + bottom <= sh


def screen_size():
    out = run("xdpyinfo").stdout
    w, h = re.search(r"dimensions:\s+(\d+)x(\d+)", out).groups()
    return int(w), int(h)


def net_wm_state(wid):
    return run("xprop", "-id", wid, "_NET_WM_STATE").stdout


def wm_state(wid):
    out = run("xprop", "-id", wid, "WM_STATE").stdout
    m = re.search(r"window state:\s+(\w+)", out)
    return m.group(1) if m else ""


def clipboard():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=WAIT)
    return r.stdout if r.returncode == 0 else None


def set_clipboard(data):
    p = subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.communicate(data, timeout=WAIT)


class Failure(Exception):
    pass


# --- One run of the program -------------------------------------------------

class Session:
    """A folder with a copy of the program, its library and its settings."""

    def __init__(self, program, name):
        self.name = name
        self.root = tempfile.mkdtemp(prefix="snipward-e2e-%s-" % name)
        self.appdir = os.path.join(self.root, "app")
        self.config = os.path.join(self.root, "config")
        os.makedirs(self.appdir)
        os.makedirs(os.path.join(self.config, "SnipWard"))
        self.program = os.path.join(self.appdir, "snipwarden")
        shutil.copy2(program, self.program)
        # The modules it loads from beside itself, as an installed copy has them.
        for module in glob.glob(os.path.join(os.path.dirname(program), "libsnipwarden-*.so")):
            shutil.copy2(module, self.appdir)
        self.library = os.path.join(self.appdir, "snipward.dat")
        self.settings_path = os.path.join(self.config, "SnipWard", "SnipWard.conf")
        self.log = os.path.join(self.root, "program.log")
        self.process = None
        self.runs = 0
        self.machine = None  # as_machine(): the host name it runs under
        self.own_pids = False  # as_machine(..., own_pids=True): in a pid namespace of its own

    # Files
    def write_library(self, records):
        with open(self.library, "wb") as f:
            f.write(library_bytes(records))

    def library_content(self):
        try:
            with open(self.library, "rb") as f:
                return f.read()
        except OSError:
            return None

    def write_settings(self, text):
        with open(self.settings_path, "w", encoding="utf-8") as f:
            f.write(text)

    def settings(self):
        """The [Options] keys of the settings file, as stored."""
        parser = configparser.RawConfigParser(strict=False, interpolation=None)
        parser.optionxform = str
        try:
            parser.read(self.settings_path, encoding="utf-8")
        except configparser.Error as e:
            raise Failure("the settings file does not parse: %s" % e)
        return dict(parser["Options"]) if parser.has_section("Options") else {}

    # The program
    def start(self, extra_env=None):
        self.process = self.launch(extra_env)

    def launch(self, extra_env=None):
        """Starts the program and returns its process; extra_env adds to its
        environment (None removes a variable)."""
        env = dict(os.environ)
        env.update({"XDG_CONFIG_HOME": self.config, "QT_QPA_PLATFORM": "xcb",
                    "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"), "NO_AT_BRIDGE": "1",
                    "QT_ACCESSIBILITY": "0", "LC_ALL": "C.UTF-8"})
        for name, value in (extra_env or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.runs += 1
        log = open(self.log, "a")
        log.write("---- run %d\n" % self.runs)
        log.flush()
        # Started from elsewhere: the program must find its files beside itself.
        process = subprocess.Popen(self.machine_command() + [self.program], cwd=self.root, env=env, stdout=log,
                                   stderr=subprocess.STDOUT)
        log.close()
        return process

    def as_machine(self, host, own_pids=False):
        """From now on the program runs as on another machine: a host name
        and a machine id of its own (a UTS and a mount namespace, where
        /etc/machine-id is another file), the same process otherwise, so
        that a signal sent to it reaches the program itself. With own_pids,
        each start is in a pid namespace of its own too (the program's
        process numbers mean nothing here; a kill of the process started
        ends the program with it)."""
        self.machine = host
        self.own_pids = own_pids
        self.machine_id = os.path.join(self.root, "machine-id")
        with open(self.machine_id, "w") as f:
            f.write(os.urandom(16).hex() + "\n")

    def machine_command(self):
        if self.machine is None:
            return []
        # Root makes the namespaces itself; anyone else in a user namespace
        # of its own, as root there.
        unshare = ["unshare", "--uts", "--mount"] if os.geteuid() == 0 else \
            ["unshare", "--user", "--map-root-user", "--uts", "--mount"]
        if self.own_pids:
            unshare += ["--pid", "--fork", "--mount-proc", "--kill-child"]
        # Qt reads D-Bus's copy of the id first, where there is one.
        binds = " && ".join('{ [ ! -e %s ] || mount --bind "$0" %s; }' % (f, f)
                            for f in ("/etc/machine-id", "/var/lib/dbus/machine-id"))
        return unshare + ["sh", "-c", binds + ' && hostname "$1" && shift && exec "$@"', self.machine_id, self.machine]

    def window(self, caption, timeout=WAIT):
        """A visible window of this run's program with this caption (two
        programs show windows of the same captions)."""
        def find():
            if not self.running():
                return None
            out = run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                      "--name", "^" + ere_escape(caption) + "$").stdout.split()
            return out[0] if out else None
        found = poll(find, timeout)
        if not found:
            raise Failure("no window \"%s\" of %s appeared within %.0f s" % (caption, self.name, timeout))
        return found

    def pid_windows(self):
        """The visible windows of this run's program other than its main window."""
        if not self.running():
            return []
        out = run("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)).stdout
        return [w for w in out.split() if w.strip() and run("xdotool", "getwindowname", w).stdout.strip()
                not in (MAIN_CAPTION, "")]

    def main_window(self, timeout=WAIT):
        wid = wait_window(MAIN_CAPTION, timeout)
        activate(wid)
        return wid

    def wait_exit(self, timeout=WAIT):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")
        if status != 0:
            raise Failure("the program ended with status %d" % status)
        return status

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.process is not None:
            end_process(self.process)

    def log_tail(self, lines=20):
        return file_tail(self.log, lines)


def check(session, what, ok, detail=""):
    ok = bool(ok)
    word = "PASS" if ok else "FAIL"
    results.append((session.name, what, ok, detail))
    print("%s %s: %s%s" % (word, session.name, what, " (%s)" % detail if detail and (word != "PASS") else ""),
          flush=True)
    return ok


def check_bytes(session, what, expected, timeout=WAIT):
    """The library file holds exactly these bytes (waiting for a save)."""
    got = poll(lambda: session.library_content() == expected and expected, timeout) and expected
    actual = session.library_content()
    return check(session, what, actual == expected,
                 "file holds %r, expected %r" % (actual[:120] if actual is not None else None, expected[:120]))


def check_placement_written(session, wid_geometry=None):
    """The main window's placement is in the settings, as whole twips on the
    screen. The program writes each of the four keys through as it stores
    it, so a running copy may be between two of them: the check waits for
    the file to hold all four."""
    keys = ["PositionTop", "PositionLeft", "PositionHeight", "PositionWidth"]

    def placement_ok():
        s = session.settings()
        if not all(k in s and re.fullmatch(r"-?\d+", s[k]) for k in keys):
            return False
        values = {k: int(s[k]) for k in keys}
        width, height = screen_size()
        ok = (values["PositionWidth"] > 0 and values["PositionHeight"] > 0
              and values["PositionLeft"] < width * 15 and values["PositionTop"] < height * 15
              and values["PositionLeft"] + values["PositionWidth"] > 0
              and values["PositionTop"] + values["PositionHeight"] > 0)
        if ok and wid_geometry:
            # The outer placement holds the client area the window had.
            x, y, w, h = wid_geometry
            ok = w * 15 <= values["PositionWidth"] <= (w + 40) * 15 and \
                h * 15 <= values["PositionHeight"] <= (h + 60) * 15
        return ok

    ok = bool(poll(placement_ok, WAIT))
    s = session.settings()
    return check(session, "the window's placement was stored as whole twips on the screen", ok,
                 "settings: %s" % {k: s.get(k) for k in keys})


def close_window(wid):
    """The window's close box, as the window manager offers it (Alt+F4)."""
    activate(wid)
    key("alt+F4")


# --- Scenarios --------------------------------------------------------------

SPLASH_OFF = "[Options]\nSplash=FALSE\n"


def scenario_first_start(s):
    """No library file: an empty one is created; Save writes the 18 bytes of
    a blank library; closing asks nothing and stores the placement."""
    s.write_settings(SPLASH_OFF)
    s.start()
    wid = s.main_window()
    check(s, "the main window shows its caption", windows(MAIN_CAPTION) == [wid])
    check(s, "an empty snipward.dat was created beside the program", s.library_content() == b"",
          "file holds %r" % s.library_content())
    check(s, "the window stays above others by default", "_NET_WM_STATE_ABOVE" in net_wm_state(wid),
          net_wm_state(wid).strip())
    key("ctrl+s")
    check_bytes(s, "Save writes the blank library with an empty index", library_bytes([("", "", "")], True))
    g = placed(wid, as_designed, "as designed")
    check(s, "the window opens as designed, its client area at 1020, 3780 twips", True)
    close_window(wid)
    check(s, "closing an unchanged library asks nothing and ends the program",
          s.wait_exit() == 0 and not windows("Exit"))
    check_placement_written(s, g)
    settings = s.settings()
    check(s, "no option was written by a run that changed none",
          set(settings) == {"Splash", "PositionTop", "PositionLeft", "PositionHeight", "PositionWidth"}
          and settings["Splash"] == "FALSE", str(settings))


SEARCH_LIBRARY = [
    ("Alpha", "first greek", "alpha code"),
    ("Beta", "second", "print('beta')\r\nreturn 2"),
    ("Gamma", "needle here", "gamma\r\n\tcode & more"),
    ("Delta", "", "delta"),
]


def scenario_search_and_copy(s):
    """Search for a word, copy the found snippet's code; a word found
    nowhere brings the "Search" message."""
    s.write_settings(SPLASH_OFF)
    s.write_library(SEARCH_LIBRARY)
    before = s.library_content()
    s.start()
    wid = s.main_window()
    set_clipboard(b"old clipboard")
    # Tab goes from the list to the Search button to the search box, which
    # selects its whole text, so typing replaces it.
    key("Tab", "Tab")
    type_text("zzz-nowhere")
    key("Return")
    box = wait_window("Search")
    check(s, "a word found nowhere brings the \"Search\" message", bool(box))
    key("Return")
    wait_gone("Search")
    activate(wid)
    key("shift+Tab", "Tab")  # back into the search box, selecting its text
    type_text("  NEEDLE ")
    key("Return")
    key("ctrl+c")  # the focus is still in the search box
    got = poll(lambda: clipboard() == b"gamma\n\tcode & more" and True, WAIT)
    check(s, "Ctrl+C in the search box copies the found snippet's code, with the desktop's LF line ends", got,
          "clipboard holds %r" % clipboard())
    check(s, "Minimize on Copy minimised the window", poll(lambda: wm_state(wid) == "Iconic", WAIT),
          "WM_STATE %s" % wm_state(wid))
    activate(wid)
    close_window(wid)
    check(s, "searching and copying leave nothing to save", s.wait_exit() == 0 and not windows("Exit"))
    check(s, "the library file is unchanged", s.library_content() == before)


def scenario_delete_sort_save(s):
    """Delete asks "Are you sure?" (Cancel keeps the snippet, OK deletes it);
    Sort by Title orders ordinally; Save writes the result."""
    s.write_settings(SPLASH_OFF)
    records = [("Delta", "d", "4"), ("alpha", "a", "1"), ("Charlie", "c", "3\r\n3"), ("Bravo", "b", "2")]
    s.write_library(records)
    before = s.library_content()
    s.start()
    wid = s.main_window()
    key("Down")  # select "alpha"
    key("Delete")
    wait_window("Delete Code")
    key("Escape")  # Cancel
    wait_gone("Delete Code")
    activate(wid)
    key("ctrl+s")
    check_bytes(s, "Delete answered Cancel changes nothing", before)
    key("Delete")
    wait_window("Delete Code")
    key("Return")  # OK, the default
    wait_gone("Delete Code")
    activate(wid)
    key("alt+e")
    key("s")  # &Sort by Title
    key("ctrl+s")
    check_bytes(s, "Delete answered OK removes the snippet; the sorted library is saved",
                library_bytes([("Bravo", "b", "2"), ("Charlie", "c", "3\r\n3"), ("Delta", "d", "4")]))
    # Options > Confirm on delete: the mark goes off and is stored at once.
    key("alt+o")
    key("c")
    check(s, "switching Confirm on delete off writes Confirm=FALSE at once",
          poll(lambda: s.settings().get("Confirm") == "FALSE", WAIT), str(s.settings()))
    key("Delete")
    key("ctrl+s")
    check_bytes(s, "then Delete asks nothing",
                library_bytes([("Charlie", "c", "3\r\n3"), ("Delta", "d", "4")]))
    check(s, "no delete question was asked", not windows("Delete Code"))
    close_window(wid)
    check(s, "after the save closing asks nothing", s.wait_exit() == 0 and not windows("Exit"))


def scenario_editor(s):
    """Ctrl+N opens "New Code Snippet"; Enter moves from box to box; Save
    adds the snippet at the end; File Save writes it."""
    s.write_settings(SPLASH_OFF)
    s.write_library([("One", "k", "c")])
    s.start()
    wid = s.main_window()
    key("ctrl+n")
    editor = wait_window(EDITOR_CAPTION)
    activate(editor)
    type_text("Two")     # replaces the selected "New Snippet"
    key("Return")
    type_text("kw2")     # replaces "empty"
    key("Return")
    type_text("line1")   # replaces "'New snippet"
    key("Return")
    type_text("line2")
    key("alt+s")         # &Save
    wait_gone(EDITOR_CAPTION)
    activate(wid)
    key("ctrl+s")
    check_bytes(s, "the new snippet is saved last, its code with CR LF",
                library_bytes([("One", "k", "c"), ("Two", "kw2", "line1\r\nline2")]))
    close_window(wid)
    check(s, "after the save closing asks nothing", s.wait_exit() == 0 and not windows("Exit"))
    settings = s.settings()
    edit_keys = ["EditPositionTop", "EditPositionLeft", "EditPositionHeight", "EditPositionWidth"]
    check(s, "the editor stored its placement when it closed",
          all(re.fullmatch(r"-?\d+", settings.get(k, "")) for k in edit_keys),
          str({k: settings.get(k) for k in edit_keys}))


def scenario_save_changes(s):
    """Closing with unsaved changes asks "Save changes?": Cancel stays open,
    No drops the changes, Yes saves them."""
    s.write_settings(SPLASH_OFF + "Confirm=FALSE\n")
    records = [("first", "", "1"), ("second", "", "2")]
    s.write_library(records)
    before = s.library_content()

    s.start()
    wid = s.main_window()
    key("Delete")  # Confirm on delete is off: no question
    g = placed(wid, as_designed, "as designed")
    close_window(wid)
    wait_window("Exit")
    key("Escape")  # Cancel
    wait_gone("Exit")
    check(s, "Cancel keeps the program running", s.running() and windows(MAIN_CAPTION) == [wid])
    check_placement_written(s, g)
    check(s, "Cancel writes nothing to the library", s.library_content() == before)
    close_window(wid)
    wait_window("Exit")
    key("n")  # &No
    check(s, "No ends the program", s.wait_exit() == 0)
    check(s, "No drops the changes", s.library_content() == before)

    s.start()
    wid = s.main_window()
    key("Delete")
    key("alt+f")
    key("x")  # E&xit
    wait_window("Exit")
    key("Return")  # Yes, the default
    check(s, "Yes ends the program", s.wait_exit() == 0)
    check_bytes(s, "Yes saves the changes", library_bytes([("second", "", "2")]))


def scenario_splash(s):
    """A first start shows the splash, then the main window; a double-click
    on "Keywords:" switches the splash off for the next start."""
    s.start()
    seen = poll(lambda: windows(SPLASH_CAPTION) or windows(MAIN_CAPTION), WAIT)
    check(s, "the splash window shows first, before the main window",
          windows(SPLASH_CAPTION) and not windows(MAIN_CAPTION), "windows %s" % seen)
    wid = s.main_window()
    check(s, "the splash has closed when the main window shows", not windows(SPLASH_CAPTION))
    x, y, w, h = placed(wid, as_designed, "as designed")
    # "Keywords:" sits at the left of the bottom row of the client area.
    double_click(x + 15, y + h - 12)
    ok = poll(lambda: s.settings().get("Splash") == "FALSE", WAIT)
    check(s, "double-clicking \"Keywords:\" writes Splash=FALSE", ok, str(s.settings()))
    close_window(wid)
    s.wait_exit()

    s.start()
    splash_seen = False
    deadline = time.monotonic() + WAIT
    while not windows(MAIN_CAPTION) and time.monotonic() < deadline:
        splash_seen = splash_seen or bool(windows(SPLASH_CAPTION))
        time.sleep(0.02)
    wid = s.main_window()
    check(s, "the next start opens the main window without the splash", not splash_seen)
    close_window(wid)
    s.wait_exit()


def scenario_odd_settings(s):
    """A settings file edited by hand with odd values: the program starts,
    the window lies on the screen, and the options act as the texts say."""
    s.write_settings("[Options]\nSplash=FALSE\nMinimize=\nTop=yes\nConfirm=\nSearch=a, b\n"
                     "StartSearch=Top\nPositionTop=1e300\nPositionLeft=99999999999\n"
                     "PositionHeight=abc\nPositionWidth=9000 twips\n"
                     "EditPositionTop=-1e300\nEditPositionLeft=-99999999999\n"
                     "EditPositionHeight=, \nEditPositionWidth=1e3x\n")
    records = [("first", "apple", "one"), ("second", "pear", "two")]
    s.write_library(records)
    s.start()
    wid = s.main_window()
    sw, sh = screen_size()
    # 1e300 is too large for the top edge, which stays as designed; the
    # left edge far off to the right brings the window back to the right
    # edge; the height "abc" (0) gives a usable minimum; 9000 twips wide.
    x, y, w, h = placed(wid, lambda g, e: g[0] + g[2] + e[1] == sw and g[2] + e[0] + e[1] == 600
                        and g[1] + g[3] < 252 + 127 and g[3] > 19,
                        "at the right edge, 600 pixels wide")
    check(s, "the window lies on the screen at a sane size",
          x < sw and y < sh and x + w > 0 and y + h > 0 and 0 < w <= sw and 0 < h <= sh,
          "client area %d,%d %dx%d" % (x, y, w, h))
    check(s, "Top=yes does not keep the window above others", "_NET_WM_STATE_ABOVE" not in net_wm_state(wid),
          net_wm_state(wid).strip())
    # StartSearch=Top: the search begins at the selected first snippet.
    key("Tab", "Tab")
    type_text("apple")
    key("Return")
    key("ctrl+c")
    ok = poll(lambda: clipboard() == b"one", WAIT)
    check(s, "the search starts at the top and finds the selected snippet", ok and not windows("Search"),
          "clipboard %r" % clipboard())
    check(s, "an empty Minimize leaves the window as it was after Copy", wm_state(wid) == "Normal",
          wm_state(wid))
    # Confirm= (empty) is off: Delete asks nothing.
    activate(wid)
    key("shift+Tab", "shift+Tab")  # back to the list
    key("Delete")
    key("ctrl+s")
    check_bytes(s, "Delete asks nothing and Save writes the rest", library_bytes([("second", "pear", "two")]))
    check(s, "no delete question was asked", not windows("Delete Code"))
    key("ctrl+n")
    editor = wait_window(EDITOR_CAPTION)
    # Far off to the left: back at the left edge; no height and 1000 twips
    # wide: a usable minimum.
    ex, ey, ew, eh = placed(editor, lambda g, e: g[0] == e[0] and g[2] > 67 and g[3] > 0, "at the left edge")
    check(s, "the editor lies on the screen at a sane size",
          ex < sw and ey < sh and ex + ew > 0 and ey + eh > 0 and 0 < ew <= sw and 0 < eh <= sh,
          "client area %d,%d %dx%d" % (ex, ey, ew, eh))
    activate(editor)
    close_window(editor)
    wait_gone(EDITOR_CAPTION)
    g = geometry(wid)
    close_window(wid)
    check(s, "the program ends normally", s.wait_exit() == 0)
    check_placement_written(s, g)
    settings = s.settings()
    check(s, "the odd option texts stay as they were",
          settings.get("Minimize") == "" and settings.get("Top") == "yes" and settings.get("Search") == "a, b",
          str(settings))

    # The written placement brings the window back to the same place.
    s.start()
    wid = s.main_window()
    again = poll(lambda: geometry(wid) == g, 5) or geometry(wid)
    check(s, "the next start puts the window where it was", again is True, "%s, before %s" % (again, g))
    close_window(wid)
    s.wait_exit()


def scenario_off_screen_no_width(s):
    """Far to the right and with no width: the window must come back, all of
    it at the right edge, no narrower than a usable window."""
    s.write_settings(SPLASH_OFF + "PositionLeft=99999999999\nPositionWidth=-5\n")
    s.start()
    wid = s.main_window()
    sw, sh = screen_size()
    x, y, w, h = placed(wid, lambda g, e: g[0] + g[2] + e[1] == sw, "at the right edge")
    check(s, "a window of no width stored far right is brought back onto the screen",
          x < sw and x + w > 0 and w > 100, "client area %d,%d %dx%d" % (x, y, w, h))
    close_window(wid)
    s.wait_exit()


def scenario_second_copy(s):
    """Starting the program again on the same folder (the menu entry chosen
    twice) brings the running copy's window forward, restored when it was
    minimised, and ends: one library, one window."""
    s.write_settings(SPLASH_OFF)
    s.write_library([("one", "k", "c")])
    s.start()
    wid = s.main_window()
    check(s, "the running copy marks the library as open", os.path.exists(s.library + ".lock"))
    run("xdotool", "windowminimize", "--sync", wid)
    poll(lambda: wm_state(wid) == "Iconic", WAIT)
    second = s.launch()
    try:
        status = second.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        second.kill()
        second.wait()
        status = None
    check(s, "the second start ends by itself, normally", status == 0, "status %s" % status)
    check(s, "the running copy's window comes back from the task bar",
          poll(lambda: wm_state(wid) == "Normal", WAIT), "WM_STATE %s" % wm_state(wid))
    check(s, "the running copy's window is the active one",
          poll(lambda: run("xdotool", "getactivewindow").stdout.strip() == wid, WAIT),
          "active %s" % run("xdotool", "getactivewindow").stdout.strip())
    check(s, "no second main window opened", windows(MAIN_CAPTION) == [wid], str(windows(MAIN_CAPTION)))
    check(s, "the first copy runs on", s.running())
    # Just after a window comes back from the task bar, openbox at times
    # lets an Alt+F4 pass without asking the program to close (the program
    # never hears of it). Nothing here makes the program ask a question: a
    # window that still stands once the program had time to end gets the
    # close box again, at most three times.
    for _ in range(3):
        close_window(wid)
        if poll(lambda: s.process.poll() is not None, WAIT / 4):
            break
    check(s, "closing ends the program", s.wait_exit() == 0)
    check(s, "the library is no longer marked open", not os.path.exists(s.library + ".lock"))
    check(s, "the library is unchanged", s.library_content() == library_bytes([("one", "k", "c")]))


class LateWindowManager:
    """The window manager stopped (SIGSTOP) for a second: it frames the
    program's first window late, as on a loaded machine."""

    def __init__(self):
        self.pid = int(os.environ.get("SNIPWARD_WM_PID", "0"))

    def __enter__(self):
        if self.pid <= 0:
            raise Failure("SNIPWARD_WM_PID names no window manager to stop (tests/run-in-x11.sh sets it)")
        os.kill(self.pid, signal.SIGSTOP)
        return self

    def __exit__(self, *exc):
        os.kill(self.pid, signal.SIGCONT)
        return False


def scenario_late_window_manager(s):
    """The window manager frames the window a second late: the stored and
    the designed placement both still come out right."""
    sw, sh = screen_size()
    s.write_settings(SPLASH_OFF + "PositionLeft=99999999999\nPositionWidth=-5\n")
    with LateWindowManager():
        s.start()
        time.sleep(1)  # the window manager stays stopped this long: the condition under test
    wid = s.main_window()
    x, y, w, h = placed(wid, lambda g, e: g[0] + g[2] + e[1] == sw, "at the right edge")
    check(s, "stored far right with no width, framed late: back at the right edge",
          x < sw and w > 100, "client area %d,%d %dx%d" % (x, y, w, h))
    close_window(wid)
    s.wait_exit()

    s.write_settings(SPLASH_OFF)
    with LateWindowManager():
        s.start()
        time.sleep(1)
    wid = s.main_window()
    placed(wid, as_designed, "as designed")
    check(s, "nothing stored, framed late: the client area as designed", True)
    close_window(wid)
    s.wait_exit()


def scenario_no_size(s):
    """Stored sizes of 0 and "nan": a usable window, whose size the close
    stores, so that the next start is no sliver either."""
    s.write_settings(SPLASH_OFF + "PositionHeight=0\nPositionWidth=nan\n")
    s.start()
    wid = s.main_window()
    x, y, w, h = placed(wid, lambda g, e: g[2] >= 150 and g[3] >= 40, "at a usable size")
    check(s, "a stored size of 0 by nan opens a usable window", True)
    close_window(wid)
    s.wait_exit()
    settings = s.settings()
    ok = re.fullmatch(r"\d+", settings.get("PositionWidth", "")) and re.fullmatch(r"\d+", settings.get("PositionHeight", ""))
    check(s, "closing stores the usable size", ok and int(settings["PositionWidth"]) >= w * 15
          and int(settings["PositionHeight"]) >= h * 15, str(settings))
    # The size it closed with is the one stored (frame included): the first
    # look above may have caught the window before its placement was done.
    closed_w, closed_h = int(settings["PositionWidth"]) // 15, int(settings["PositionHeight"]) // 15
    s.start()
    wid = s.main_window()
    placed(wid, lambda g, e: g[2] + e[0] + e[1] == closed_w and g[3] + e[2] + e[3] == closed_h,
           "at the size it closed with")
    check(s, "the next start opens at that size", True)
    close_window(wid)
    s.wait_exit()


def scenario_high_density(s):
    """QT_SCALE_FACTOR=2 on the 1280 x 900 screen (640 x 450 logical
    pixels): the main window as designed, and the editor, show whole."""
    s.write_settings(SPLASH_OFF)
    s.start({"QT_SCALE_FACTOR": "2"})
    wid = s.main_window()
    sw, sh = screen_size()
    x, y, w, h = placed(wid, lambda g, e: on_screen_wholly(g, e) and g[2] + e[0] + e[1] >= sw - 2,
                        "wholly on the screen, as wide as it")
    check(s, "the designed main window shows whole, close button included", True)
    key("ctrl+n")
    editor = wait_window(EDITOR_CAPTION)
    placed(editor, on_screen_wholly, "wholly on the screen")
    check(s, "the editor shows whole", True)
    activate(editor)
    close_window(editor)
    wait_gone(EDITOR_CAPTION)
    close_window(wid)
    s.wait_exit()


def scenario_stored_partly_off_scaled(s):
    """QT_SCALE_FACTOR=1.5 (853 x 600 logical pixels on the 1280 x 900
    screen) and a placement stored on a larger screen: 400 x 200 at 600, 100,
    its right part past the edge. It fits the screen, so it opens wholly on
    it, the title bar's buttons included: slid left to the right edge, at
    its stored top and size."""
    s.write_settings(SPLASH_OFF + "PositionTop=1500\nPositionLeft=9000\nPositionHeight=3000\nPositionWidth=6000\n")
    s.start({"QT_SCALE_FACTOR": "1.5"})
    wid = s.main_window()
    sw, sh = screen_size()
    x, y, w, h = placed(wid, lambda g, e: on_screen_wholly(g, e) and g[0] + g[2] + e[1] >= sw - 2,
                        "wholly on the screen, at its right edge")
    left, right, top, bottom = frame_extents(wid)
    check(s, "a stored placement partly off the right edge that fits comes back wholly on the screen",
          abs(w + left + right - 600) <= 2 and abs(h + top + bottom - 300) <= 2 and abs(y - top - 150) <= 2,
          "client area %d,%d %dx%d, frame %s" % (x, y, w, h, (left, right, top, bottom)))
    close_window(wid)
    s.wait_exit()


def mapped_files(pid):
    try:
        with open("/proc/%d/maps" % pid) as f:
            return f.read()
    except OSError:
        return ""


def scenario_changed_while_stopped(s):
    """A large library is read into the program's own memory, never mapped
    from the file. Changed in place (same size, other bytes) while the
    program is stopped, it is noticed at the next save, which merges the
    other program's change with this copy's instead of replacing it."""
    s.write_settings(SPLASH_OFF + "Confirm=FALSE\n")
    records = [("Snippet %05d" % i, "k", "x" * 1000) for i in range(6000)]
    s.write_library(records)
    s.start()
    wid = s.main_window()
    check(s, "the library file is not mapped into the program",
          os.path.basename(s.library) not in mapped_files(s.process.pid))
    changed = ("Snippet 00001", "k", "y" * 1000)
    theirs = library_bytes([records[0], changed] + records[2:])
    check(s, "the other version has the same size", len(theirs) == len(s.library_content()))
    os.kill(s.process.pid, signal.SIGSTOP)
    try:
        with open(s.library, "r+b") as f:  # in place: the same file, the same size
            f.write(theirs)
    finally:
        os.kill(s.process.pid, signal.SIGCONT)
    activate(wid)
    key("Delete")  # the first snippet; Confirm on delete is off
    key("ctrl+s")
    check_bytes(s, "the save keeps the other program's change and this copy's deletion",
                library_bytes([changed] + records[2:]))
    wait_window("Save")  # what came in from the other program
    key("Return")
    wait_gone("Save")
    activate(wid)
    close_window(wid)
    check(s, "the merge is saved: closing asks nothing", s.wait_exit() == 0 and not windows("Exit"))
    check(s, "the other program's library is kept as the backup",
          open(s.library + ".bak", "rb").read() == theirs)


def end_other_machine(s, other):
    """Stops the program of the scenario's second machine, checks its output
    as main() checks the first's, and removes its folder."""
    other.stop()
    output = other.log_tail(1000000)
    reports = re.findall(r"ERROR: (?:Address|Leak)Sanitizer.*|runtime error:.*", output)
    check(s, "the other machine's program output holds no sanitizer report", not reports, "; ".join(reports[:3]))
    if not all(ok for n, _, ok, _ in results if n.startswith(s.name)):
        print("  the other machine's program output:\n" + other.log_tail(), flush=True)
    shutil.rmtree(other.root, ignore_errors=True)


def other_machine(s, settings=SPLASH_OFF):
    """The program on a second machine: a session whose program folder
    starts empty, so that everything in it comes from s's through the
    sync tool, with settings of its own."""
    other = Session(s.program, s.name + "-b")
    for name in os.listdir(other.appdir):
        os.remove(os.path.join(other.appdir, name))
    other.write_settings(settings)
    return other


def scenario_synced_folder(s):
    """The program's folder kept on two machines by Syncthing (two nodes
    here, tests/e2e/syncpair.py): the folder with the library that one
    machine saved arrives whole on the other, and the program started there
    shows that library and leaves it as it came."""
    import syncpair  # beside this file

    records = [("Hello", "greeting", "print('hi')\r\n"), ("Caf\u00e9", "", "\u20ac 5\r\n")]
    s.write_library(records)
    other = other_machine(s)
    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            check(s, "the library arrives on the other machine byte for byte",
                  other.library_content() == s.library_content() == library_bytes(records))
            check(s, "the program arrives there, executable", os.access(other.program, os.X_OK))
            other.start()
            wid = other.main_window()
            check(s, "the program starts on the other machine", windows(MAIN_CAPTION) == [wid])
            close_window(wid)
            check(s, "an unchanged library closes without a question", other.wait_exit() == 0)
            pair.wait_in_sync()
            check(s, "both machines still hold the library as it was saved",
                  other.library_content() == s.library_content() == library_bytes(records))
    finally:
        end_other_machine(s, other)


def write_replacing(path, data):
    """Writes a file as a program that saves safely does (and as a sync tool
    brings one in): a new file beside it, renamed over it."""
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


def scenario_synced_save_merges(s):
    """Two machines on one synced folder: while the program on machine b
    holds a new snippet unsaved, machine a's save arrives. b merges it in at
    once, still unsaved, and its recovery file starts again from a's save:
    killed then, b's next start puts the work back onto a's save, and Ctrl+S
    saves both machines' snippets, each once, which reach machine a."""
    import syncpair  # beside this file

    s.write_library([("shared", "", "s")])
    other = other_machine(s)
    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            other.start()
            wid = other.main_window()
            key("ctrl+n")
            editor = wait_window(EDITOR_CAPTION)
            activate(editor)
            store_in_editor("from b", "kb", "code b")
            check(s, "b's snippet is in b's recovery file", poll(lambda: journal_holds(other, "code b")))
            with open(journal_path(other), "rb") as f:
                before = f.read()

            theirs = library_bytes([("shared", "", "s"), ("from a", "ka", "code a")])
            write_replacing(s.library, theirs)
            check(s, "machine a's save arrives on machine b", poll(lambda: other.library_content() == theirs))

            def restarted():
                try:
                    with open(journal_path(other), "rb") as f:
                        now = f.read()
                except OSError:
                    return False
                return now != before and b"code b" in now
            check(s, "b merges it in at once: its recovery file starts again from a's save", poll(restarted))
            other.process.send_signal(signal.SIGKILL)
            other.process.wait()
            other.start()
            wid = wait_window(MAIN_CAPTION)
            answer_recovery_question(other, wid)  # Yes, the default
            activate(wid)
            key("ctrl+s")
            merged = library_bytes([("shared", "", "s"), ("from a", "ka", "code a"), ("from b", "kb", "code b")])
            check_bytes(other, "put back and saved: both machines' snippets, each once", merged)
            pair.wait_in_sync()
            check(s, "the merged library arrives back on machine a", s.library_content() == merged)
            activate(wid)
            close_window(wid)
            check(s, "the merged library is saved: closing asks nothing",
                  other.wait_exit() == 0 and not windows("Exit"))
    finally:
        end_other_machine(s, other)

def scenario_synced_reread(s):
    """Two machines on one synced folder: machine b's program runs with
    nothing unsaved while machine a's save arrives. Within two seconds of
    its arrival b shows it (the selected snippet's new code is what Ctrl+C
    copies), and closing b asks nothing and leaves the file as it came."""
    import syncpair  # beside this file

    s.write_library([("shared", "", "old code"), ("second", "", "2")])
    other = other_machine(s, SPLASH_OFF + "Minimize=FALSE\n")
    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            other.start()
            wid = other.main_window()
            key("ctrl+c")
            check(s, "machine b shows the library as it came", poll(lambda: clipboard() == b"old code"))

            theirs = library_bytes([("first", "", "1"), ("shared", "", "new code"), ("second", "", "2")])
            write_replacing(s.library, theirs)
            if not poll(lambda: other.library_content() == theirs):
                raise Failure("machine a's save did not arrive on machine b")
            arrived = time.monotonic()
            activate(wid)

            def shown():
                key("ctrl+c")
                return clipboard() == b"new code"
            check(s, "machine b shows machine a's save, on the same snippet", poll(shown, step=0.1))
            took = time.monotonic() - arrived
            check(s, "within two seconds of its arrival", took <= 2.0, "%.2f s" % took)
            close_window(wid)
            check(s, "nothing is unsaved: closing asks nothing", other.wait_exit() == 0)
            pair.wait_in_sync()
            check(s, "both machines hold machine a's save as it was made",
                  other.library_content() == s.library_content() == theirs)
    finally:
        end_other_machine(s, other)


def scenario_synced_conflict_copy(s):
    """Both machines save in the program while the link is down: machine a
    deletes a snippet, changes one and adds one, machine b adds one. When
    the link comes back, Syncthing keeps one of the two saves as a conflict
    copy beside the library. The next start on machine b asks once; Yes
    (Enter) merges the copy three-way over the version both saves came from
    (the machines' records of versions name it, a backup holds it), and
    moves it aside, never deleted; Ctrl+S saves a library that holds every
    snippet once: the deleted one stays deleted, the changed one is there
    changed, both machines' new ones are there. It reaches a."""
    import syncpair  # beside this file

    shared, doomed, changing = ("shared", "", "s"), ("doomed", "", "d"), ("changing", "", "c")
    changed = ("changing", "", "changed on a")
    s.write_library([shared, doomed, changing])
    s.write_settings(SPLASH_OFF)
    other = other_machine(s)

    def add_snippet(wid, record):
        key("ctrl+n")
        activate(wait_window(EDITOR_CAPTION))
        for n, text in enumerate(record):
            if n:
                key("Return")
            type_text(text)
        key("alt+s")
        wait_gone(EDITOR_CAPTION)
        activate(wid)

    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            pair.pause()
            from_a, from_b = ("from a", "ka", "code a"), ("from b", "kb", "code b")
            s.start()
            wid = s.main_window()
            key("Down")  # "doomed"
            key("Delete")
            wait_window("Delete Code")
            key("Return")  # OK
            wait_gone("Delete Code")
            activate(wid)
            key("Down")  # from "shared" to "changing"
            key("alt+e")
            key("p")  # Snippet &Properties
            activate(wait_window("Edit"))
            key("Return")
            key("Return")  # to the code, its text selected
            type_text("changed on a")
            key("alt+s")
            wait_gone("Edit")
            activate(wid)
            add_snippet(wid, from_a)
            key("ctrl+s")
            check_bytes(s, "machine a saves its deletion, change and addition apart",
                        library_bytes([shared, changed, from_a]))
            close_window(wid)
            s.wait_exit()
            other.start()
            wid = other.main_window()
            add_snippet(wid, from_b)
            key("ctrl+s")
            check_bytes(other, "machine b saves its addition apart", library_bytes([shared, doomed, changing, from_b]))
            close_window(wid)
            other.wait_exit()
            saved_a, saved_b = s.library_content(), other.library_content()
            pair.resume()

            def copies(session):
                return sorted(glob.glob(os.path.join(session.appdir, "snipward.sync-conflict-*.dat")))
            check(s, "the conflict copy appears on both machines",
                  poll(lambda: copies(s) and copies(other)), str(os.listdir(other.appdir)))
            pair.wait_in_sync()
            kept = other.library_content()
            check(s, "the library is one machine's save", kept in (saved_a, saved_b))
            winner, loser = (from_a, from_b) if kept == saved_a else (from_b, from_a)
            copy = copies(other)[0]

            other.start()
            question = wait_window(SPLASH_CAPTION)
            activate(question)
            key("Return")
            wid = other.main_window()
            check(s, "the merged copy stays where it is on b until a save holds it",
                  os.path.exists(copy) and not os.path.exists(copy + ".merged"))
            key("ctrl+s")
            # The copy's snippets in its order, then what the library added.
            merged = library_bytes([shared, changed, loser, winner])
            check_bytes(other, "Ctrl+S saves every snippet once: without the deleted one, with the change, "
                        "with both machines' new ones", merged)
            check(s, "once saved, the merged copy is moved aside on b, not deleted",
                  poll(lambda: not os.path.exists(copy) and os.path.exists(copy + ".merged")))
            pair.wait_in_sync()
            check(s, "the merged library reaches machine a", s.library_content() == merged)
            check(s, "machine a keeps no conflict copy", not copies(s))
            activate(wid)
            close_window(wid)
            check(s, "the merge is saved: closing asks nothing", other.wait_exit() == 0 and not windows("Exit"))
    finally:
        end_other_machine(s, other)


def scenario_synced_conflict_while_running(s):
    """The program runs on machine b, nothing unsaved, while both machines
    save apart (b's save shows in it at once); when the link comes back the
    conflict copy arrives, and the running program asks about it: Yes
    (Enter) merges it, and Ctrl+S saves both machines' snippets, each once."""
    import syncpair  # beside this file

    shared = ("shared", "", "s")
    s.write_library([shared])
    other = other_machine(s)
    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            other.start()
            wid = other.main_window()
            pair.pause()
            from_a, from_b = ("from a", "ka", "code a"), ("from b", "kb", "code b")
            saved_a, saved_b = library_bytes([shared, from_a]), library_bytes([shared, from_b])
            write_replacing(s.library, saved_a)
            write_replacing(other.library, saved_b)
            now = time.time()
            os.utime(s.library, (now - 60, now - 60))
            os.utime(other.library, (now, now))
            pair.resume()
            question = wait_window(SPLASH_CAPTION)
            check(s, "the conflict copy has arrived on b",
                  glob.glob(os.path.join(other.appdir, "snipward.sync-conflict-*.dat")))
            pair.wait_in_sync()
            kept = other.library_content()
            winner, loser = (from_a, from_b) if kept == saved_a else (from_b, from_a)
            activate(question)
            key("Return")
            wait_gone(SPLASH_CAPTION)
            activate(wid)
            key("ctrl+s")
            check_bytes(other, "Ctrl+S saves both machines' snippets, each once", library_bytes([shared, winner, loser]))
            close_window(wid)
            check(s, "the merge is saved: closing asks nothing", other.wait_exit() == 0 and not windows("Exit"))
    finally:
        end_other_machine(s, other)


HOST_B = "snipward-box-b"  # the host name of the second machine, where it runs as one (Session.as_machine)


def lock_names(session, host):
    """Whether the library's lock in the session's folder names this host."""
    try:
        with open(session.library + ".lock", "rb") as f:
            lines = f.read().split(b"\n")
    except OSError:
        return False
    return len(lines) > 2 and lines[2] == host.encode()


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


# The program's own application id: the key of the hash that names a
# machine's files (library/machineidentity.cpp).
APP_ID = bytes.fromhex("4e8d5898a57841558098ac519db24f33")


def machine_id_of(session):
    """The machine id the session's program runs with: its own where it runs
    as another machine, else the system's (D-Bus's copy first, as Qt reads
    it), else the one it keeps in its settings folder."""
    files = [session.machine_id] if session.machine is not None else \
        ["/var/lib/dbus/machine-id", "/etc/machine-id", os.path.join(session.config, "SnipWard", "machine-id")]
    for name in files:
        text = (file_bytes(name) or b"").strip().lower()
        if re.fullmatch(rb"[0-9a-f]{32}", text) and text != b"0" * 32:
            return text.decode()
    return None


def machine_name(host, machine_id):
    """The name part of a machine's files: its host name made safe and lower
    case, and 8 hex digits of HMAC-SHA256 keyed by its id over the program's id."""
    safe = "".join(c if re.fullmatch(r"[a-z0-9._-]", c) else "_" for c in host.lower()[:64]) or "_"
    return safe + "-" + hmac.new(bytes.fromhex(machine_id), APP_ID, hashlib.sha256).hexdigest()[:8]


def host_journal(session, machine):
    """The recovery file in session's folder named for the machine that
    machine (a session) runs on."""
    host = machine.machine if machine.machine is not None else socket.gethostname()
    return session.library + ".recovery-" + machine_name(host, machine_id_of(machine))


def store_in_editor(title, keywords, code):
    """In the active New Snippet editor: its three texts, then Save, and the
    editor gone."""
    type_text(title)
    key("Return")
    type_text(keywords)
    key("Return")
    type_text(code)
    key("alt+s")
    wait_gone(EDITOR_CAPTION)


def store_snippet(session, title, keywords, code):
    """In the session's active main window: New Snippet, its three texts, Save."""
    key("ctrl+n")
    editor = session.window(EDITOR_CAPTION)
    activate(editor)
    store_in_editor(title, keywords, code)


def answer_boxes(session, count):
    """Answers this many message boxes the session's program shows in front
    of its window (with its caption), each with its default; they may stand
    one on another."""
    def boxes():
        if not session.running():
            return []
        return run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(session.process.pid),
                   "--name", "^" + ere_escape(SPLASH_CAPTION) + "$").stdout.split()
    for _ in range(count):
        up = poll(boxes)
        if not up:
            raise Failure("no message box of %s appeared" % session.name)
        # Only the one in front takes the key (a box below a question waits
        # for it), and their order in the X server's list says nothing:
        # each in turn, until one of them goes (by its id: the next box may
        # already stand in its place).
        for attempt in range(3):
            for box in reversed(up):
                activate(box)
                key("Return")
                if poll(lambda: not set(up) <= set(boxes()), 2 + 2 * attempt):
                    break
            else:
                continue
            break
        else:
            raise Failure("a message box of %s stayed open" % session.name)


def lock_machine_id(session):
    """The machine id the library's lock in the session's folder names."""
    lines = (file_bytes(session.library + ".lock") or b"").split(b"\n")
    return lines[3].decode() if len(lines) > 3 else None


def scenario_same_host_name(s):
    """Two machines of one host name (Debian's default "debian", many a
    "localhost"), each with a machine id of its own, open one library
    folder (a shared folder both mount). The second runs in a pid namespace
    of its own, so that no look at a process number passes by accident. It
    runs beside the first's lock as beside another machine's: its unsaved
    work goes into a recovery file named for its own id, never into the
    first's; after kill -9 its next start there offers that work back, and
    its save holds it; the first machine never offers it as its own."""
    here = socket.gethostname()
    first, twin_snippet = ("first", "k", "c"), ("from twin", "kt", "code twin")
    s.write_settings(SPLASH_OFF)
    s.write_library([first])
    twin = Session(s.program, s.name + "-twin")
    twin.appdir, twin.program, twin.library = s.appdir, s.program, s.library  # the one folder
    twin.write_settings(SPLASH_OFF)
    twin.as_machine(here, own_pids=True)
    own = host_journal(s, twin)

    def twin_main_window(known):
        found = poll(lambda: [w for w in windows(MAIN_CAPTION) if w not in known])
        if not found:
            raise Failure("the twin's main window did not appear")
        return found[0]

    def answer_twin_boxes(count):
        for _ in range(count):
            up = poll(lambda: windows(SPLASH_CAPTION))
            if not up:
                raise Failure("no message box of the twin appeared")
            activate(up[0])
            key("Return")
            if not poll(lambda: up[0] not in windows(SPLASH_CAPTION)):
                raise Failure("a message box of the twin stayed open")

    def plain_holds_twin():
        return b"code twin" in (file_bytes(journal_path(s)) or b"")

    try:
        s.start()
        wid_a = s.main_window()
        a_id = lock_machine_id(s)
        check(s, "the first machine's lock names its machine id", a_id == machine_id_of(s), "lock names %s" % a_id)
        twin.start()
        wid_b = twin_main_window([wid_a])
        answer_twin_boxes(1)  # also open on another machine of the same name
        activate(wid_b)
        key("ctrl+n")
        editor = poll(lambda: windows(EDITOR_CAPTION))
        if not editor:
            raise Failure("the twin's editor did not open")
        activate(editor[0])
        store_in_editor(*twin_snippet)
        check(s, "the twin keeps its work in a recovery file named for its own id",
              poll(lambda: b"code twin" in (file_bytes(own) or b"")), own)
        check(s, "and never in the first machine's", not plain_holds_twin())
        check(s, "the lock is still the first machine's", lock_machine_id(s) == a_id)

        twin.process.send_signal(signal.SIGKILL)
        twin.process.wait()
        check(s, "the twin's window went with it", poll(lambda: wid_b not in windows(MAIN_CAPTION)))
        twin.start()  # a new pid namespace: its numbers say nothing of the one before
        wid_b = twin_main_window([wid_a])
        answer_twin_boxes(2)  # also open on another machine; its unsaved work (Yes)
        activate(wid_b)
        key("ctrl+s")
        check_bytes(s, "the twin's next start put its work back, and its save holds it",
                    library_bytes([first, twin_snippet]))
        check(s, "the save emptied the twin's recovery file", poll(lambda: not os.path.exists(own)))
        check(s, "the first machine never holds the twin's work as its own", not plain_holds_twin())
        close_window(wid_b)
        twin.wait_exit()
        check(s, "the first machine's lock stays its own", lock_machine_id(s) == a_id)
        close_window(wid_a)
        s.wait_exit()
        check(s, "closing the first leaves no lock", not os.path.exists(s.library + ".lock"))
    finally:
        twin.stop()
        shutil.rmtree(twin.root, ignore_errors=True)


def scenario_synced_stale_lock(s):
    """Machine b's program (another host, renewing its lock every second
    for the test) holds the lock with a snippet unsaved and is killed.
    Machine a's program, started then, says that the library is open on b,
    and takes the lock over once b's lock went unrenewed for five intervals;
    b's recovery file takes b's name, a keeps its own work in its own. b's
    next start, beside a's lock, offers b's work; both saves end up in
    one library."""
    import syncpair  # beside this file

    here = socket.gethostname()
    fast = {"SNIPWARD_LOCK_RENEWAL_MS": "1000"}
    shared, from_a, from_b = ("shared", "", "s"), ("from a", "ka", "code a"), ("from b", "kb", "code b")
    s.write_settings(SPLASH_OFF)
    s.write_library([shared])
    other = other_machine(s)
    other.as_machine(HOST_B)
    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            other.start(fast)
            activate(other.window(MAIN_CAPTION))
            store_snippet(other, *from_b)
            check(s, "b's snippet is in b's recovery file", poll(lambda: journal_holds(other, "code b")))
            check(s, "b's lock and recovery file arrive on machine a",
                  poll(lambda: lock_names(s, HOST_B) and journal_holds(s, "code b"), syncpair.WAIT))
            other.process.send_signal(signal.SIGKILL)
            other.process.wait()

            s.start(fast)
            wid_a = s.window(MAIN_CAPTION)
            answer_boxes(s, 1)  # the library is also open on b
            check(s, "a takes the lock over once b's is stale", poll(lambda: lock_names(s, here), syncpair.WAIT))
            answer_boxes(s, 1)  # a took it over
            check(s, "b's recovery file takes b's name on a, unchanged",
                  poll(lambda: not os.path.exists(journal_path(s))
                       and b"code b" in (file_bytes(host_journal(s, other)) or b"")))
            activate(wid_a)
            store_snippet(s, *from_a)
            check(s, "a keeps its work in its own machine's recovery file",
                  poll(lambda: b"code a" in (file_bytes(host_journal(s, s)) or b""))
                  and not os.path.exists(journal_path(s)))
            check(s, "a's lock reaches b, and b's recovery file under b's name",
                  poll(lambda: lock_names(other, here) and os.path.exists(host_journal(other, other)),
                       syncpair.WAIT))

            other.start()  # beside a's lock, renewed every second: it is a's
            wid_b = other.window(MAIN_CAPTION)
            answer_boxes(other, 2)  # also open on a; b's unsaved work, put back (Yes)
            activate(wid_b)
            key("ctrl+s")
            saved_b = library_bytes([shared, from_b])
            check_bytes(other, "b's next start put its work back, and b saves it", saved_b)
            check(s, "b's save reaches a", poll(lambda: s.library_content() == saved_b, syncpair.WAIT))
            activate(wid_a)
            key("ctrl+s")
            merged = library_bytes([shared, from_b, from_a])
            check_bytes(s, "a's save holds both machines' snippets, each once", merged)
            check(s, "a's lock is still a's", lock_names(s, here))
            pair.wait_in_sync()
            check(s, "both machines hold that library", other.library_content() == merged)
    finally:
        end_other_machine(s, other)


def scenario_synced_lock_taken_while_apart(s):
    """Machine b's program holds the lock with a snippet unsaved while the
    link goes down; machine a's program, started then, takes the lock over
    once b's is stale, and both work on apart. When the link comes back,
    Syncthing keeps one of the two locks: the program whose lock lost says
    so and goes on in its own machine's recovery file, neither loses
    anything, and the two saves hold every snippet, each once."""
    import syncpair  # beside this file

    here = socket.gethostname()
    fast = {"SNIPWARD_LOCK_RENEWAL_MS": "1000"}
    shared = ("shared", "", "s")
    from_a, from_b, apart_b = ("from a", "ka", "text a"), ("from b", "kb", "text b"), ("b apart", "kb", "text b2")
    s.write_settings(SPLASH_OFF)
    s.write_library([shared])
    other = other_machine(s)
    other.as_machine(HOST_B)

    def boxes(session):
        if not session.running():
            return []
        return run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(session.process.pid),
                   "--name", "^" + ere_escape(SPLASH_CAPTION) + "$").stdout.split()

    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            other.start(fast)
            wid_b = other.window(MAIN_CAPTION)
            activate(wid_b)
            store_snippet(other, *from_b)
            b_journal = poll(lambda: journal_holds(other, "text b") and file_bytes(journal_path(other)))
            check(s, "b's lock and recovery file arrive on machine a",
                  poll(lambda: lock_names(s, HOST_B) and file_bytes(journal_path(s)) == b_journal, syncpair.WAIT))
            pair.pause()

            s.start(fast)
            wid_a = s.window(MAIN_CAPTION)
            answer_boxes(s, 1)  # also open on b
            check(s, "apart from b, a takes b's lock over once it is stale",
                  poll(lambda: lock_names(s, here), syncpair.WAIT))
            answer_boxes(s, 1)  # taken over
            activate(wid_a)
            store_snippet(s, *from_a)
            check(s, "a keeps its work in its own machine's recovery file",
                  poll(lambda: b"text a" in (file_bytes(host_journal(s, s)) or b"")))
            activate(wid_b)
            store_snippet(other, *apart_b)
            check(s, "b, apart, goes on in its recovery file", poll(lambda: journal_holds(other, "text b2")))

            pair.resume()
            loser = poll(lambda: (boxes(s) and s) or (boxes(other) and other), syncpair.WAIT)
            check(s, "once the link is back, the program whose lock lost says so", loser)
            if not loser:
                raise Failure("neither program said that its lock was taken over")
            winner = other if loser is s else s
            answer_boxes(loser, 1)
            pair.wait_in_sync()
            winner_host = HOST_B if winner is other else here
            check(s, "one lock holds on both machines, the winner's",
                  lock_names(s, winner_host) and lock_names(other, winner_host))
            b_file = journal_path(other) if winner is other else host_journal(other, other)
            check(s, "b's unsaved work is whole in b's own recovery file, %s" %
                  ("the plain one" if winner is other else "named for b"),
                  poll(lambda: all(t in (file_bytes(b_file) or b"") for t in (b"text b", b"text b2"))))
            check(s, "a's unsaved work is whole in a's own recovery file",
                  b"text a" in (file_bytes(host_journal(s, s)) or b""))

            activate(wid_b)
            key("ctrl+s")
            saved_b = library_bytes([shared, from_b, apart_b])
            check_bytes(other, "b saves its work", saved_b)
            check(s, "b's save reaches a", poll(lambda: s.library_content() == saved_b, syncpair.WAIT))
            activate(wid_a)
            key("ctrl+s")
            merged = library_bytes([shared, from_b, apart_b, from_a])
            check_bytes(s, "a's save holds both machines' snippets, each once", merged)
            pair.wait_in_sync()
            check(s, "both machines hold that library", other.library_content() == merged)
    finally:
        end_other_machine(s, other)


def scenario_synced_lock_and_recovery_arrive(s):
    """Machine b's program (another host) holds the lock with a snippet
    unsaved in its recovery file, and both arrive on machine a. a's
    program says once that the library is also open on b, offers nothing,
    keeps its own work in its own recovery file, which survives kill -9 and
    is offered at a's next start; b's file is never offered there, and is
    left as b wrote it."""
    import syncpair  # beside this file

    here = socket.gethostname()
    shared, from_a, from_b = ("shared", "", "s"), ("from a", "ka", "code a"), ("from b", "kb", "code b")
    s.write_settings(SPLASH_OFF)
    s.write_library([shared])
    other = other_machine(s)
    other.as_machine(HOST_B)
    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            other.start()
            wid_b = other.window(MAIN_CAPTION)
            activate(wid_b)
            store_snippet(other, *from_b)
            check(s, "b's snippet is in b's recovery file", poll(lambda: journal_holds(other, "code b")))
            b_journal = file_bytes(journal_path(other))
            check(s, "b's lock and recovery file arrive on machine a",
                  poll(lambda: lock_names(s, HOST_B) and file_bytes(journal_path(s)) == b_journal, syncpair.WAIT))

            s.start()
            wid_a = s.window(MAIN_CAPTION)
            answer_boxes(s, 1)  # also open on b
            activate(wid_a)
            key("ctrl+n")  # answered by the editor, not by a question in front of the window
            editor = s.window(EDITOR_CAPTION)
            check(s, "a says it once and offers nothing", not windows(SPLASH_CAPTION))
            activate(editor)
            store_in_editor(from_a[0], from_a[1], from_a[2])
            own = host_journal(s, s)
            check(s, "a keeps its work in its own machine's recovery file",
                  poll(lambda: b"code a" in (file_bytes(own) or b"")))
            s.process.send_signal(signal.SIGKILL)
            s.process.wait()
            check(s, "b's recovery file on a is as b wrote it", file_bytes(journal_path(s)) == b_journal)

            s.start()
            wid_a = s.window(MAIN_CAPTION)
            answer_boxes(s, 2)  # also open on b; a's own work, put back (Yes)
            activate(wid_a)
            key("ctrl+s")
            saved_a = library_bytes([shared, from_a])
            check_bytes(s, "a's work survived kill -9 and is saved, b's unsaved work is not in it", saved_a)
            check(s, "b's recovery file on a is still as b wrote it", file_bytes(journal_path(s)) == b_journal)
            check(s, "a's save reaches b", poll(lambda: other.library_content() == saved_a, syncpair.WAIT))
            activate(wid_b)
            key("ctrl+s")
            merged = library_bytes([shared, from_a, from_b])
            check_bytes(other, "b's save holds both machines' snippets, each once", merged)
            pair.wait_in_sync()
            check(s, "both machines hold that library", s.library_content() == merged)
    finally:
        end_other_machine(s, other)


def parse_library(data):
    """The (title, keywords, code) records of a library file with a 16-bit
    index (as this program writes one), or None."""
    if data is None or len(data) < 12 or data[10:12] not in (b"\x00\x00", b"\x02\x00"):
        return None
    if data[10:12] == b"\x00\x00":
        count, at = 1, 12
    else:
        count, at = struct.unpack_from("<h", data, 12)[0] + 1, 14
    records = []
    for _ in range(count):
        texts = []
        for _ in range(3):
            if at + 2 > len(data):
                return None
            n = struct.unpack_from("<H", data, at)[0]
            at += 2
            if n == 0xFFFF:
                n = struct.unpack_from("<I", data, at)[0]
                at += 4
            texts.append(data[at:at + n].decode("cp1252"))
            at += n
        records.append(tuple(texts))
    return records


SOAK_SECONDS = 60
BUSY_SOAK_SECONDS = 40


def scenario_synced_soak(s):
    """A copy of the program on each of two machines (b another host),
    while both add, sometimes edit, and save in turn for a minute: each
    turn begins once the other machine's save has arrived, and the copy
    there may not have taken it in yet (it merges it into its unsaved work
    at once, or its save merges it); every question is answered with its
    default. Afterwards, in sync and with both programs' saves done, both
    files are equal, and every snippet either side stored, as last stored,
    is in it exactly once, beside the one both started with. (The texts
    typed hold none of the letters of the message boxes' buttons, so that
    no key typed while a box stood in front answers it otherwise than with
    its default.)"""
    soak(s, SOAK_SECONDS, busy=False)


def scenario_synced_busy_soak(s):
    """The soak above, for 40 s of turns, where the other machine is busy
    while each save is under way: right after Ctrl+S here, it edits one of
    its own snippets in Snippet Properties or sorts by title, so that the
    save arrives there on top of that unsaved work. Afterwards, as above:
    both files equal, every snippet as last stored exactly once, nothing
    that nobody deleted missing."""
    soak(s, BUSY_SOAK_SECONDS, busy=True)


def soak(s, seconds, busy):
    """Both machines store, edit and save in turn for this many seconds
    (busy: the other machine edits or sorts while each save is under way),
    then the checks of the soak."""
    import syncpair  # beside this file

    here = socket.gethostname()
    shared = ("shared", "", "s")
    settings = SPLASH_OFF + "Minimize=FALSE\n"
    s.write_settings(settings)
    s.write_library([shared])
    other = other_machine(s, settings)
    other.as_machine(HOST_B)
    stored = {}  # title: (title, keywords, code) as last stored
    own = {s: [], other: []}  # the titles each machine stored, in order
    sorts = [0]  # how many sorts the other machine made while a save was under way

    def boxes(session):
        return [w for w in session.pid_windows()
                if run("xdotool", "getwindowname", w).stdout.strip() not in (EDITOR_CAPTION, "Edit")]

    def dismiss(session):
        """Answers every question and message of this program with its
        default; returns how many there were."""
        answered = 0
        while True:
            up = boxes(session)
            if not up:
                return answered
            # The one in front takes the key; their order in the X
            # server's list says nothing: each in turn until one goes.
            for attempt in range(3):
                gone = False
                for box in reversed(up):
                    activate(box)
                    key("Return")
                    if poll(lambda: len([b for b in boxes(session) if b in up]) < len(up), 2 + 2 * attempt):
                        gone = True
                        break
                if gone:
                    break
            else:
                raise Failure("a message box of %s stayed open" % session.name)
            answered += 1

    def holds(session, record):
        return b"".join(text_bytes(t) for t in record) in (session.library_content() or b"")

    def own_journal(session):
        return journal_path(session) if session is s else host_journal(session, other)

    def save(session, record, meanwhile=None):
        """Ctrl+S, its questions answered with their defaults, until the
        file holds record; meanwhile() runs right after the key."""
        key("ctrl+s")
        if meanwhile is not None:
            meanwhile()
            activate(session.window(MAIN_CAPTION))
        for _ in range(5):
            if not poll(lambda: holds(session, record) or boxes(session), syncpair.WAIT):
                break
            if holds(session, record):
                return
            dismiss(session)
            if not holds(session, record):
                activate(session.window(MAIN_CAPTION))
                key("ctrl+s")
        raise Failure("%s's save of %r did not reach its file" % (session.name, record[0]))

    def edit_selected(session, turn):
        """Snippet Properties on the selected snippet, when it is one this
        machine stored: its code changed."""
        set_clipboard(b"")
        key("ctrl+c")
        code = poll(lambda: clipboard() or None, 5)
        title = next((t for t in own[session] if stored[t][2].encode() == code), None)
        if title is None:
            return
        key("alt+e")
        key("p")
        activate(session.window("Edit"))
        key("Return", "Return")
        new_code = "%s ed %d" % (stored[title][2], turn)
        type_text(new_code)
        key("alt+s")
        if not poll(lambda: not run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(session.process.pid),
                                    "--name", "^Edit$").stdout.split()):
            raise Failure("Snippet Properties of %s stayed open" % session.name)
        stored[title] = (title, stored[title][1], new_code)
        activate(session.window(MAIN_CAPTION))

    def busy_meanwhile(peer, turn):
        """On the other machine while a save is under way here: Snippet
        Properties on its selected snippet (one of its own), or Sort by
        Title, every other turn each."""
        dismiss(peer)
        activate(peer.window(MAIN_CAPTION))
        if turn % 2 == 0:
            key("alt+e")
            key("s")  # &Sort by Title
            sorts[0] += 1
        else:
            edit_selected(peer, turn)

    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            s.start()
            s.window(MAIN_CAPTION)
            check(s, "a's lock reaches b", poll(lambda: lock_names(other, here), syncpair.WAIT))
            other.start()
            other.window(MAIN_CAPTION)
            answer_boxes(other, 1)  # the library is also open on a
            check(s, "b runs beside a's lock", lock_names(other, here))
            started = time.monotonic()
            turn = 0
            while time.monotonic() - started < seconds:
                session, peer, letter = (s, other, "a") if turn % 2 == 0 else (other, s, "b")
                turn += 1
                dismiss(s)
                dismiss(other)
                activate(session.window(MAIN_CAPTION))
                if turn % 3 == 0 and own[session]:
                    edit_selected(session, turn)
                title = "%s-%02d" % (letter, turn)
                record = (title, "kw " + letter, "text " + title)
                store_snippet(session, *record)
                stored[title] = record
                own[session].append(title)
                save(session, record, (lambda: busy_meanwhile(peer, turn)) if busy else None)
                saved = session.library_content()
                if not poll(lambda: peer.library_content() == saved or session.library_content() != saved,
                            syncpair.WAIT):
                    raise Failure("%s's save did not reach %s" % (session.name, peer.name))
            check(s, "both machines stored snippets in turn for %d s" % seconds,
                  len(own[s]) >= 5 and len(own[other]) >= 5, "%d and %d" % (len(own[s]), len(own[other])))

            # The saves settle: both in sync, nothing left to ask or save.
            expected = sorted([shared] + list(stored.values()))
            settled = False
            for _ in range(8):
                pair.wait_in_sync()
                answered = dismiss(s) + dismiss(other)
                pending = [x for x in (s, other) if os.path.exists(own_journal(x))]
                copies = glob.glob(os.path.join(s.appdir, "snipward.sync-conflict-*.dat")) + \
                    glob.glob(os.path.join(other.appdir, "snipward.sync-conflict-*.dat"))
                if not answered and not pending and not copies and s.library_content() == other.library_content():
                    settled = True
                    break
                for x in pending:
                    activate(x.window(MAIN_CAPTION))
                    key("ctrl+s")
                    poll(lambda: not os.path.exists(own_journal(x)) or boxes(x), syncpair.WAIT)
                    dismiss(x)
            check(s, "the saves settle: in sync, nothing unsaved or unasked, no conflict copy left", settled)
            check(s, "both machines' files are equal byte for byte", s.library_content() == other.library_content())
            got = parse_library(s.library_content())
            check(s, "the file is a whole library", got is not None)
            got = sorted(got or [])
            missing = [r for r in expected if got.count(r) == 0]
            doubled = [r for r in expected if got.count(r) > 1]
            extra = [r for r in got if r not in expected]
            check(s, "every snippet either side stored is in it, as last stored", not missing,
                  "missing %s" % missing[:5])
            check(s, "each exactly once", not doubled, "more than once: %s" % doubled[:5])
            check(s, "nothing else (no earlier version beside a later one)", not extra, "also: %s" % extra[:5])
            print("  soak: %d turns, %d snippets stored, %d edited, %d sorts while the other saved"
                  % (turn, len(stored), sum(1 for r in stored.values() if " ed " in r[2]), sorts[0]), flush=True)
    finally:
        end_other_machine(s, other)


# --- A save raced by another program's rename -------------------------------

RACE_SNIPPETS = 20000
RACER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "racer.py")
SAVE_NEW_FILE = r"snipward\.dat\.[A-Za-z0-9]{6}"  # the save's new file beside the library
SYNCTHING_TEMP = r"\.syncthing\.snipward\.dat\.tmp"  # where Syncthing writes a version it brings in


def race_library(count):
    """A library of this many snippets, some 1.6 MB at 20,000, so that a
    save takes long enough to be raced."""
    return [("snippet %05d" % i, "kw %d" % (i % 97), "code of snippet %05d: a line to give the file its weight" % i)
            for i in range(count)]


class Racer:
    """tests/e2e/racer.py, watching folder: once a file named as pattern has
    appeared and been written `when` times more, it does `action` (rename SOURCE TARGET, or run COMMAND...)."""

    def __init__(self, folder, pattern, when, *action):
        self.process = subprocess.Popen([sys.executable, RACER, folder, pattern, str(when)] + list(action),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready = self.process.stdout.readline().strip()
        if ready != "ready":
            end_process(self.process)
            raise Failure("the racer did not start: %r" % ready)

    def fired(self, timeout=WAIT):
        """The name it acted on, or None when it did not act in time."""
        try:
            out, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_process(self.process)
            return None
        m = re.match(r"done (\S+)", out or "")
        return m.group(1) if m else None


def program_boxes(session):
    """The message boxes and questions this session's program shows (its
    windows other than the main window, New Snippet and Snippet Properties)."""
    return [w for w in session.pid_windows()
            if run("xdotool", "getwindowname", w).stdout.strip() not in (EDITOR_CAPTION, "Edit")]


def read_and_answer(session, said):
    """Answers every box of this program with its default, noting each in
    said; returns how many there were. (Their texts cannot be read here:
    a message box copies its text only on Windows, and the screen reader's
    bus is off in these runs. What a box may say is checked by the file it
    speaks of.)"""
    answered = 0
    while True:
        up = program_boxes(session)
        if not up:
            return answered
        for attempt in range(3):
            gone = False
            for box in reversed(up):  # the one in front takes the key
                activate(box)
                key("Return")
                if poll(lambda: len([b for b in program_boxes(session) if b in up]) < len(up), 2 + 2 * attempt):
                    said.append(box)
                    gone = True
                    break
            if gone:
                break
        else:
            raise Failure("a message box of %s stayed open" % session.name)
        answered += 1


def record_count(records, record):
    return sum(1 for r in records if r == record)


def scenario_save_raced_by_rename(s):
    """A library of 20,000 snippets, one snippet stored unsaved, Ctrl+S, and
    another version (the saved one and one snippet more) renamed over
    snipward.dat the moment the save's new file appears beside it, or after
    one or two writes into it, ten times over in one run of the program:
    after each, the saved library holds the library, the snippet stored
    here and the one that came in, each exactly once, nothing is left
    unsaved, and the program says one thing at most (that it merged the
    other version in), which the file shows to be so."""
    records = race_library(RACE_SNIPPETS)
    s.write_settings(SPLASH_OFF + "Minimize=FALSE\n")
    s.write_library(records)
    s.start()
    wid = s.main_window()
    staged = os.path.join(s.root, "other-version.dat")  # same file system: a rename
    fired = kept = again = 0
    said = []
    for trial in range(10):
        base = parse_library(s.library_content())
        mine = ("here %02d" % trial, "typed", "stored here %02d" % trial)
        theirs = ("there %02d" % trial, "renamed", "renamed in %02d" % trial)
        activate(wid)
        store_snippet(s, *mine)
        if not poll(lambda: journal_holds(s, mine[2])):
            raise Failure("trial %d: the stored snippet is not in the recovery file" % trial)
        with open(staged, "wb") as f:
            f.write(library_bytes(base + [theirs]))
        racer = Racer(s.appdir, SAVE_NEW_FILE, trial % 3, "rename", staged, s.library)
        activate(wid)
        key("ctrl+s")
        fired += racer.fired() is not None
        # The save's own questions and messages, and a save once more where
        # the other version came in after it (merged in, unsaved).
        now = []
        for _ in range(4):
            poll(lambda: not os.path.exists(journal_path(s)) or program_boxes(s), WAIT)
            if not read_and_answer(s, now) and not os.path.exists(journal_path(s)):
                break
            if os.path.exists(journal_path(s)):
                again += 1
                activate(wid)
                key("ctrl+s")
        # A save that merged the other version in says so once it is done,
        # after its recovery file has gone: its box is waited for, so that
        # the next trial's editor does not open behind it.
        if not now and poll(lambda: program_boxes(s), WAIT):
            read_and_answer(s, now)
        got = parse_library(s.library_content()) or []
        both = record_count(got, mine) == 1 and record_count(got, theirs) == 1
        kept += both
        check(s, "trial %d: the stored snippet and the renamed-in one are each saved exactly once" % trial, both,
              "here %d, there %d" % (record_count(got, mine), record_count(got, theirs)))
        check(s, "trial %d: and the rest of the library as it was" % trial,
              sorted(got) == sorted(base + [mine, theirs]), "%d snippets, expected %d" % (len(got), len(base) + 2))
        check(s, "trial %d: nothing is left unsaved" % trial, not os.path.exists(journal_path(s)))
        # The one thing to say: that the other version was merged in and
        # saved, which the file above shows to be so.
        check(s, "trial %d: one message at most, the save's report of the merge" % trial, len(now) <= 1,
              "%d boxes" % len(now))
        said += now
    check(s, "the rename came while a save's new file was there in every trial", fired == 10, "%d of 10" % fired)
    print("  raced by rename: %d of 10 trials kept both; %d messages, %d saves once more"
          % (kept, len(said), again), flush=True)
    close_window(wid)
    check(s, "the last save holds everything: closing asks nothing", s.wait_exit() == 0)


def scenario_synced_save_raced(s):
    """Two machines on one synced folder (b another host), a library of
    20,000 snippets, the program running on a with one snippet stored
    unsaved. Machine b saves one snippet more, and a's Ctrl+S is pressed as
    that version reaches a's folder (when Syncthing's temporary file for it
    appears there, or after its first write), four times over. After each:
    a's saved library holds a's snippet and b's, each exactly once, beside
    the rest as it was; once in sync, b's file is the same; no conflict
    copy or unsaved work is left; no message says what did not happen."""
    import syncpair  # beside this file

    records = race_library(RACE_SNIPPETS)
    s.write_settings(SPLASH_OFF + "Minimize=FALSE\n")
    s.write_library(records)
    other = other_machine(s)
    staged = os.path.join(other.root, "b-save.dat")  # b's file system: a rename, as a save makes
    trials, fired, kept, again = 4, 0, 0, 0
    said = []
    try:
        with syncpair.SyncPair(s.appdir, other.appdir) as pair:
            pair.wait_in_sync()
            s.start()
            wid = s.main_window()
            for trial in range(trials):
                pair.wait_in_sync()
                base = parse_library(other.library_content())
                mine = ("a %02d" % trial, "on a", "stored on a %02d" % trial)
                theirs = ("b %02d" % trial, "on b", "saved on b %02d" % trial)
                activate(wid)
                store_snippet(s, *mine)
                if not poll(lambda: journal_holds(s, mine[2])):
                    raise Failure("trial %d: a's snippet is not in its recovery file" % trial)
                with open(staged, "wb") as f:
                    f.write(library_bytes(base + [theirs]))
                racer = Racer(s.appdir, SYNCTHING_TEMP, trial % 2, "run", "xdotool", "key", "ctrl+s")
                activate(wid)
                os.replace(staged, other.library)
                aimed = racer.fired(syncpair.WAIT)
                fired += aimed is not None
                now = []
                steps = []  # what each look found, for the log
                settled = False
                for _ in range(6):
                    pair.wait_in_sync()
                    answered = read_and_answer(s, now)
                    pending = os.path.exists(journal_path(s))
                    copies = glob.glob(os.path.join(s.appdir, "snipward.sync-conflict-*.dat")) + \
                        glob.glob(os.path.join(other.appdir, "snipward.sync-conflict-*.dat"))
                    steps.append("+".join(w for w, on in (("asked", answered), ("unsaved", pending),
                                                          ("conflict copy", copies)) if on) or "settled")
                    if not answered and not pending and not copies and \
                            s.library_content() == other.library_content():
                        settled = True
                        break
                    if pending:
                        again += 1
                        activate(wid)
                        key("ctrl+s")
                        poll(lambda: not os.path.exists(journal_path(s)) or program_boxes(s), syncpair.WAIT)
                    elif copies and not answered:
                        # Syncthing's conflict copy: the program offers it
                        # once it has looked at the folder; wait for that.
                        poll(lambda: program_boxes(s) or not any(os.path.exists(c) for c in copies),
                             syncpair.WAIT)
                    elif not answered:
                        # A save's report of its merge comes after its
                        # recovery file has gone.
                        poll(lambda: program_boxes(s) or s.library_content() == other.library_content(),
                             syncpair.WAIT)
                print("  trial %d: Ctrl+S %s; then %s" % (trial, "as %s appeared" % aimed if trial % 2 == 0 else
                                                          "at %s's first write" % aimed, ", ".join(steps)),
                      flush=True)
                got = parse_library(s.library_content()) or []
                both = record_count(got, mine) == 1 and record_count(got, theirs) == 1
                kept += both
                check(s, "trial %d: a's snippet and b's are each in a's saved library exactly once" % trial, both,
                      "a's %d, b's %d" % (record_count(got, mine), record_count(got, theirs)))
                check(s, "trial %d: beside the rest as it was" % trial, sorted(got) == sorted(base + [mine, theirs]),
                      "%d snippets, expected %d" % (len(got), len(base) + 2))
                check(s, "trial %d: in sync, b holds the same file; no conflict copy or unsaved work left" % trial,
                      settled and other.library_content() == s.library_content())
                check(s, "trial %d: one message at most, the save's report of the merge or of the copy" % trial,
                      len(now) <= 1, "%d boxes" % len(now))
                said += now
            check(s, "Ctrl+S was pressed as b's version was arriving, in every trial", fired == trials,
                  "%d of %d" % (fired, trials))
            print("  synced save raced: %d of %d trials kept both; %d messages, %d saves once more"
                  % (kept, trials, len(said), again), flush=True)
            close_window(wid)
            check(s, "the last save holds everything: closing asks nothing", s.wait_exit() == 0)
    finally:
        end_other_machine(s, other)


def scenario_wayland_session(s):
    """A Wayland session and no platform chosen: the program runs on X11
    (XWayland), where it can keep its window on top, without trying Wayland
    first; a platform the user chose is respected."""
    s.write_settings(SPLASH_OFF)
    wayland = {"WAYLAND_DISPLAY": "wayland-snipward-e2e", "XDG_SESSION_TYPE": "wayland"}
    s.start(dict(wayland, QT_QPA_PLATFORM=None))
    wid = s.main_window()
    check(s, "in a Wayland session the main window comes up on X11, above the others",
          "_NET_WM_STATE_ABOVE" in net_wm_state(wid), net_wm_state(wid).strip())
    check(s, "the Wayland platform was not tried first", "libqwayland" not in mapped_files(s.process.pid))
    close_window(wid)
    s.wait_exit()

    # The user's own choice stands, even where it cannot work here.
    s.start(dict(wayland, QT_QPA_PLATFORM="wayland"))
    try:
        status = s.process.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        status = None
    check(s, "QT_QPA_PLATFORM=wayland is respected: no X11 window, the program ends for want of Wayland",
          status not in (None, 0) and not windows(MAIN_CAPTION), "status %s" % status)


def journal_path(s):
    return s.library + ".recovery"


def answer_recovery_question(s, wid, answer="Return"):
    """The start-up question about unsaved work stands in front of the main
    window, with the program's caption; answers it."""
    box = wait_window(SPLASH_CAPTION)
    activate(box)
    key(answer)
    wait_gone(SPLASH_CAPTION)


def open_new_snippet_editor(s, records):
    """Starts the program (splash off) on these records and opens New Snippet."""
    s.write_settings(SPLASH_OFF)
    s.write_library(records)
    s.start()
    s.main_window()
    key("ctrl+n")
    activate(wait_window(EDITOR_CAPTION))


def scenario_kill_unsaved(s):
    """A snippet stored but not saved survives kill -9: the next start asks,
    Yes (the default) lists it, and Ctrl+S writes it."""
    open_new_snippet_editor(s, [("One", "k", "c")])
    store_in_editor("Two", "kw2", "code2")
    check(s, "the stored snippet is in the recovery journal at once", poll(lambda: os.path.exists(journal_path(s))))
    s.process.send_signal(signal.SIGKILL)
    s.process.wait()
    check(s, "the library file is as it was", s.library_content() == library_bytes([("One", "k", "c")]))

    s.start()
    wid = wait_window(MAIN_CAPTION)  # the question takes the focus
    answer_recovery_question(s, wid)  # Yes, the default
    activate(wid)
    key("ctrl+s")
    check_bytes(s, "Yes puts the snippet back and Ctrl+S writes it",
                library_bytes([("One", "k", "c"), ("Two", "kw2", "code2")]))
    check(s, "the save empties the journal", poll(lambda: not os.path.exists(journal_path(s))))
    close_window(wid)
    check(s, "after the save closing asks nothing", s.wait_exit() == 0)

    s.start()
    wid = s.main_window()
    activate(wid)
    key("ctrl+n")  # answered by the editor, not by a question in front of the window
    editor = wait_window(EDITOR_CAPTION)
    check(s, "after a save and a normal close the next start asks nothing", not windows(SPLASH_CAPTION))
    close_window(editor)
    wait_gone(EDITOR_CAPTION)
    close_window(wid)
    s.wait_exit()


def scenario_kill_unsaved_other_version(s):
    """A snippet stored and one deleted, not saved, survive kill -9 while the
    library is replaced by another version (another machine's save) and the
    version they were made on is kept beside it as the .bak: the next start
    merges the work in (Yes, the default), the deletion too, and Ctrl+S
    writes both machines' work."""
    open_new_snippet_editor(s, [("One", "k", "c")])
    store_in_editor("Two", "kw2", "code2")
    check(s, "the stored snippet is in the recovery journal at once", poll(lambda: os.path.exists(journal_path(s))))
    stored = os.path.getsize(journal_path(s))
    activate(s.main_window())
    key("Home")  # "One"
    key("Delete")
    wait_window("Delete Code")
    key("Return")  # OK, the default
    wait_gone("Delete Code")
    check(s, "the deletion is in the recovery journal too", poll(lambda: os.path.getsize(journal_path(s)) > stored))
    s.process.send_signal(signal.SIGKILL)
    s.process.wait()
    shutil.copyfile(s.library, s.library + ".bak")
    write_replacing(s.library, library_bytes([("One", "k", "c"), ("Three", "kw3", "code3")]))

    s.start()
    wid = wait_window(MAIN_CAPTION)
    answer_recovery_question(s, wid)  # Yes, the default: merge it in
    activate(wid)
    key("ctrl+s")
    check_bytes(s, "the work made on the version before is merged into the new one and Ctrl+S writes both",
                library_bytes([("Three", "kw3", "code3"), ("Two", "kw2", "code2")]))
    check(s, "the recovery file is kept aside", os.path.exists(journal_path(s) + ".old"))
    check(s, "the save empties the journal", poll(lambda: not os.path.exists(journal_path(s))))
    close_window(wid)
    check(s, "after the save closing asks nothing", s.wait_exit() == 0)


def terminated(s, what):
    """Ends the program as a logout does (SIGTERM): it ends with status 0,
    its lock gone and the recovery journal left for the next start."""
    s.process.send_signal(signal.SIGTERM)
    try:
        status = s.process.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        status = None
    lock = os.path.exists(s.library + ".lock")
    journal = os.path.exists(journal_path(s))
    check(s, what, status == 0 and not lock and journal,
          "status %s, lock %s, journal %s" % (status, lock, journal))


def scenario_term_editor(s):
    """Text typed into the New Snippet editor survives SIGTERM: the program
    ends at once with status 0 and without its lock, and the next start
    brings the editor back with the text; SIGTERM while a question is open
    ends it the same way."""
    open_new_snippet_editor(s, [("One", "k", "c")])
    type_text("Typed title")
    terminated(s, "SIGTERM ends the program with status 0, without its lock; the journal holds the typed text")
    check(s, "the editor's placement is stored",
          all(k in s.settings() for k in ("EditPositionTop", "EditPositionWidth")), str(s.settings()))

    s.start()
    wid = wait_window(MAIN_CAPTION)  # the question takes the focus
    answer_recovery_question(s, wid)
    editor = wait_window(EDITOR_CAPTION)
    activate(editor)
    set_clipboard(b"")
    key("ctrl+a")
    key("ctrl+c")
    check(s, "the editor comes back with the typed title", poll(lambda: clipboard() == b"Typed title"),
          repr(clipboard()))

    # Closing the main window asks about the typed snippet; SIGTERM then
    # answers nothing and ends the program in order.
    close_window(wid)
    wait_window("Exit")
    terminated(s, "SIGTERM with a question open ends the program the same way; the journal stays for the next start")
    check(s, "nothing was written to the library", s.library_content() == library_bytes([("One", "k", "c")]))


def journal_holds(s, text):
    """Whether the recovery file holds these UTF-8 bytes (a typed text)."""
    try:
        with open(journal_path(s), "rb") as f:
            return text.encode() in f.read()
    except OSError:
        return False


def scenario_properties_kill(s):
    """Text typed into Snippet Properties survives kill -9: the next start
    offers it, and Yes brings the editor back on that snippet with it."""
    s.write_settings(SPLASH_OFF)
    s.write_library([("One", "k", "c"), ("Two", "k2", "c2")])
    s.start()
    wid = s.main_window()
    activate(wid)
    key("alt+e")
    key("p")  # Snippet &Properties, on the first snippet
    editor = wait_window("Edit")
    activate(editor)
    type_text("Typed")
    check(s, "the typed text is in the recovery file once typing pauses", poll(lambda: journal_holds(s, "Typed")))
    s.process.send_signal(signal.SIGKILL)
    s.process.wait()

    s.start()
    wid = wait_window(MAIN_CAPTION)
    answer_recovery_question(s, wid)  # Yes
    editor = wait_window("Edit")
    activate(editor)
    set_clipboard(b"")
    key("ctrl+a")
    key("ctrl+c")
    check(s, "Snippet Properties comes back on the snippet with the typed title",
          poll(lambda: clipboard() == b"Typed"), repr(clipboard()))  # typed over the selected title
    key("alt+s")  # Save: the snippet is changed, no new one
    wait_gone("Edit")
    activate(wid)
    key("ctrl+s")
    check(s, "storing it changes the snippet it was typed into",
          poll(lambda: s.library_content() == library_bytes([("Typed", "k", "c"), ("Two", "k2", "c2")])),
          repr(s.library_content()))
    close_window(wid)
    s.wait_exit()


def scenario_display_gone(s):
    """The X server going away (a logout that ends the display before any
    signal) ends the program as SIGTERM does: status 0, its lock gone, the
    typed text in the recovery file, the placements stored."""
    outer = os.environ["DISPLAY"]
    rfd, wfd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(rfd, 16)
        if not chunk:
            break
        number += chunk
    os.close(rfd)
    wm = None
    try:
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        poll(lambda: run("xdpyinfo").returncode == 0)
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        poll(lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout)
        # It announces itself a moment before it manages windows: wait until
        # it has framed a window of its own.
        check(s, "the window manager of the second X server manages windows",
              run("python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wait-for-wm.py"),
                  "15").returncode == 0)
        open_new_snippet_editor(s, [("One", "k", "c")])
        type_text("Typed title")
        check(s, "the typed text is in the recovery file once typing pauses",
              poll(lambda: journal_holds(s, "Typed title")))
        xvfb.terminate()
        xvfb.wait()
        try:
            status = s.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            status = None
        check(s, "the display's end ends the program with status 0, without its lock, the journal kept",
              status == 0 and not os.path.exists(s.library + ".lock") and journal_holds(s, "Typed title"),
              "status %s" % status)
        check(s, "the placements are stored",
              all(k in s.settings() for k in ("PositionTop", "EditPositionTop", "EditPositionWidth")),
              str(s.settings()))
    finally:
        os.environ["DISPLAY"] = outer
        if wm:
            wm.kill()
            wm.wait()
        if xvfb.poll() is None:
            xvfb.kill()
            xvfb.wait()

    s.start()
    wid = wait_window(MAIN_CAPTION)
    answer_recovery_question(s, wid)
    editor = wait_window(EDITOR_CAPTION)
    activate(editor)
    set_clipboard(b"")
    key("ctrl+a")
    key("ctrl+c")
    check(s, "the editor comes back with the typed title", poll(lambda: clipboard() == b"Typed title"),
          repr(clipboard()))
    close_window(editor)
    wait_gone(EDITOR_CAPTION)
    close_window(wid)
    s.wait_exit()


SCENARIOS = {
    "second-copy": scenario_second_copy,
    "first-start": scenario_first_start,
    "search-copy": scenario_search_and_copy,
    "delete-sort-save": scenario_delete_sort_save,
    "save-changes": scenario_save_changes,
    "splash": scenario_splash,
    "odd-settings": scenario_odd_settings,
    "off-screen-no-width": scenario_off_screen_no_width,
    "late-window-manager": scenario_late_window_manager,
    "no-size": scenario_no_size,
    "high-density": scenario_high_density,
    "stored-partly-off-scaled": scenario_stored_partly_off_scaled,
    "wayland-session": scenario_wayland_session,
    "kill-unsaved": scenario_kill_unsaved,
    "kill-unsaved-other-version": scenario_kill_unsaved_other_version,
    "term-editor": scenario_term_editor,
    "properties-kill": scenario_properties_kill,
    "display-gone": scenario_display_gone,
    "changed-while-stopped": scenario_changed_while_stopped,
    "same-host-name": scenario_same_host_name,
    "synced-folder": scenario_synced_folder,
    "synced-save-merges": scenario_synced_save_merges,
    "synced-reread": scenario_synced_reread,
    "synced-conflict-copy": scenario_synced_conflict_copy,
    "synced-conflict-while-running": scenario_synced_conflict_while_running,
    "synced-lock-and-recovery-arrive": scenario_synced_lock_and_recovery_arrive,
    "synced-stale-lock": scenario_synced_stale_lock,
    "synced-lock-taken-while-apart": scenario_synced_lock_taken_while_apart,
    "synced-soak": scenario_synced_soak,
    "synced-busy-soak": scenario_synced_busy_soak,
    "save-raced-by-rename": scenario_save_raced_by_rename,
    "synced-save-raced": scenario_synced_save_raced,
    "new-snippet": scenario_editor,  # last: the editor is the newest part
}


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(SCENARIOS)
    if not os.access(program, os.X_OK):
        print("FAIL: no program at %s" % program)
        return 1
    for tool in ("xdotool", "xclip", "xprop", "xwininfo", "xdpyinfo", "syncthing", "unshare"):
        if not shutil.which(tool):
            print("FAIL: %s is missing (scripts/deps.sh test installs it)" % tool)
            return 1
    # The first key xdotool sends to a new X server is lost (the server sets
    # its keyboard up on it): press one that nothing acts on, so that the
    # first scenario's keys arrive too.
    run("xdotool", "key", "shift")
    for name in names:
        started = time.monotonic()
        session = Session(program, name)
        try:
            SCENARIOS[name](session)
        except Exception as e:  # a scenario that cannot go on fails as a whole
            detail = e if isinstance(e, Failure) else traceback.format_exc()
            results.append((name, "scenario ran to its end", False, str(detail)))
            print("FAIL %s: scenario stopped: %s" % (name, detail), flush=True)
            print("  program output:\n" + session.log_tail(), flush=True)
        finally:
            session.stop()
            # A sanitizer build reports memory errors, undefined behaviour
            # and leaks in the program's output.
            reports = re.findall(r"ERROR: (?:Address|Leak)Sanitizer.*|runtime error:.*", session.log_tail(1000000))
            check(session, "the program's output holds no sanitizer report", not reports, "; ".join(reports[:3]))
            # The library is read on a thread of its own from the program's
            # first moment: Qt must still take the program's own first
            # thread for its main one.
            check(session, "Qt runs on the program's main thread",
                  "was not created in the main() thread" not in session.log_tail(1000000))
            if all(ok for n, _, ok, _ in results if n == name):
                shutil.rmtree(session.root, ignore_errors=True)
            else:
                print("  files kept in %s" % session.root, flush=True)
        print("---- %s: %.1f s" % (name, time.monotonic() - started), flush=True)

    failed = [r for r in results if not r[2]]
    print("e2e: %d checks, %d failed" % (len(results), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
