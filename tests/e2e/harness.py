# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end scenarios share (tests/e2e/e2e.py runs them): the X
helpers that find, place and drive windows with xdotool, xprop and xclip;
one run of the program in a folder of its own (Session), started, killed
and started again; the PASS and FAIL checks; and the steps that scenarios
of several themes take (storing a snippet, answering the recovery
question, the recovery file's name, a save raced by a rename)."""

import configparser
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# The library file as its format says (text_bytes, library_bytes), and poll.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from libraryfile import end_process, file_tail, library_bytes, poll as poll_for, text_bytes  # noqa: E402,F401

MAIN_CAPTION = "Tolvane Snipwarden   Version: 1.8.31"
SPLASH_CAPTION = "Tolvane Snipwarden"
EDITOR_CAPTION = "New Code Snippet"
STAMP = b"-04/25/99-"
WAIT = 20.0  # seconds: the longest wait for anything the program should do

results = []  # (scenario, check, ok, detail)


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


# --- Driving the program as a user does -------------------------------------

SPLASH_OFF = "[Options]\nSplash=FALSE\n"


def write_replacing(path, data):
    """Writes a file as a program that saves safely does (and as a sync tool
    brings one in): a new file beside it, renamed over it."""
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


def mapped_files(pid):
    try:
        with open("/proc/%d/maps" % pid) as f:
            return f.read()
    except OSError:
        return ""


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


def journal_path(s):
    return s.library + ".recovery"


def journal_holds(s, text):
    """Whether the recovery file holds these UTF-8 bytes (a typed text)."""
    try:
        with open(journal_path(s), "rb") as f:
            return text.encode() in f.read()
    except OSError:
        return False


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


# --- A save raced by another program's rename -------------------------------

RACE_SNIPPETS = 20000
RACER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "racer.py")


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
