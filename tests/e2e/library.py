# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end scenarios of the library file: the first start, search and
copy, delete, sort, the New Snippet editor and Save, the question on
closing with unsaved changes, a file changed while the program was
stopped, and a save raced by another program's rename."""

import os
import re
import signal

from harness import (
    activate, as_designed, check, check_bytes, check_placement_written, clipboard, close_window, EDITOR_CAPTION,
    Failure, journal_holds, journal_path, key, library_bytes, MAIN_CAPTION, mapped_files, net_wm_state, parse_library,
    placed, poll, program_boxes, race_library, RACE_SNIPPETS, Racer, read_and_answer, record_count, set_clipboard,
    SPLASH_OFF, store_snippet, type_text, WAIT, wait_gone, wait_window, windows, wm_state)


SEARCH_LIBRARY = [
    ("Alpha", "first greek", "alpha code"),
    ("Beta", "second", "print('beta')\r\nreturn 2"),
    ("Gamma", "needle here", "gamma\r\n\tcode & more"),
    ("Delta", "", "delta"),
]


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
SAVE_NEW_FILE = r"snipward\.dat\.[A-Za-z0-9]{6}"  # the save's new file beside the library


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

        def saved_both():
            got = parse_library(s.library_content()) or []
            return record_count(got, mine) == 1 and record_count(got, theirs) == 1

        for _ in range(4):
            # Done: a box, or both snippets saved and nothing unsaved. A
            # rename that lands just after the save is merged in and left
            # unsaved (its recovery file goes for a moment, then comes
            # back): the wait runs out, and the next round saves it.
            poll(lambda: program_boxes(s) or (not os.path.exists(journal_path(s)) and saved_both()), WAIT)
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
