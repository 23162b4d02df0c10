# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end scenarios of the windows on the desktop: a second copy
started, the splash, settings edited by hand, placements off the screen,
of no size and on scaled screens, a window manager that frames late, and a
Wayland session."""

import os
import re
import signal
import subprocess
import time

from harness import (
    activate, as_designed, check, check_bytes, check_placement_written, clipboard, close_window, double_click,
    EDITOR_CAPTION, Failure, frame_extents, geometry, key, library_bytes, MAIN_CAPTION, mapped_files, net_wm_state,
    on_screen_wholly, placed, poll, run, screen_size, SPLASH_CAPTION, SPLASH_OFF, type_text, WAIT, wait_gone,
    wait_window, windows, wm_state)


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
