# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end scenarios of unsaved work: kill -9, SIGTERM and the display
going away while snippets, the New Snippet editor or Snippet Properties
hold work, and the next start's offer of it, on the library as it was and
on another version of it."""

import os
import shutil
import signal
import subprocess

from harness import (
    activate, answer_recovery_question, check, check_bytes, clipboard, close_window, EDITOR_CAPTION, journal_holds,
    journal_path, key, library_bytes, MAIN_CAPTION, open_new_snippet_editor, poll, run, set_clipboard, SPLASH_CAPTION,
    SPLASH_OFF, store_in_editor, type_text, WAIT, wait_gone, wait_window, windows, write_replacing)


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
