# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end scenarios of the command line beside the program's window:
`snipwarden add` saves while the window holds unsaved work, the window
takes the save in and keeps its own work, and its next save holds both."""

import os
import subprocess

from harness import (
    activate, check, check_bytes, clipboard, close_window, journal_holds, journal_path, key, library_bytes, poll,
    SPLASH_OFF, store_snippet, WAIT, windows)
from machines import file_bytes


def command(s, args, stdin=b""):
    """Runs the session's program with a command, as from a terminal without
    any display; returns (status, stdout, stderr)."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env.update({"XDG_CONFIG_HOME": s.config, "LC_ALL": "C.UTF-8"})
    r = subprocess.run([s.program] + args, input=stdin, capture_output=True, cwd=s.root, env=env, timeout=WAIT)
    return r.returncode, r.stdout, r.stderr


def scenario_command_add_beside_window(s):
    """The window runs with a new snippet unsaved (kept in its recovery
    file) while `snipwarden add` adds another and saves. The command takes
    nothing of the window's (its lock stays as it was) and saves only its
    own snippet; `snipwarden list` beside the window lists the file as it
    is. The window takes the save in at once: its recovery file starts again
    from the command's save, still holding the window's snippet, and the
    list shows both snippets while the file holds the command's only. Ctrl+S
    then saves both, and closing asks nothing."""
    shared = ("shared", "", "s")
    mine = ("from window", "kw", "window code")
    theirs = ("from command", "kc", "command code")
    s.write_settings(SPLASH_OFF + "Minimize=FALSE\n")
    s.write_library([shared])
    s.start()
    wid = s.main_window()
    store_snippet(s, *mine)
    activate(wid)
    check(s, "the window's new snippet is in its recovery file", poll(lambda: journal_holds(s, "window code")))
    journal_before = file_bytes(journal_path(s))
    lock_before = file_bytes(s.library + ".lock")
    check(s, "the window holds the library's lock", lock_before)

    status, out, err = command(s, ["add", "--title", theirs[0], "--keywords", theirs[1]], b"command code\n")
    check(s, "snipwarden add beside the window ends done, saying nothing", (status, out, err) == (0, b"", b""),
          "status %d, output %r, errors %r" % (status, out, err))
    saved = library_bytes([shared, theirs])
    check(s, "the command saved its snippet, and nothing of the window's unsaved work",
          s.library_content() == saved, "file holds %r" % s.library_content())
    check(s, "the command left the window's lock as it was", file_bytes(s.library + ".lock") == lock_before)
    check(s, "the old file is kept as the backup", file_bytes(s.library + ".bak") == library_bytes([shared]))
    status, out, err = command(s, ["list"])
    check(s, "snipwarden list beside the window lists the file as saved", (status, out, err) ==
          (0, b"shared\nfrom command\n", b""), "status %d, output %r, errors %r" % (status, out, err))

    def restarted():
        now = file_bytes(journal_path(s))
        return now is not None and now != journal_before and b"window code" in now
    check(s, "the window takes the save in at once: its recovery file starts again, holding its own snippet",
          poll(restarted))
    check(s, "the window's own work stays unsaved", s.library_content() == saved)

    # The list holds the file's snippets, then the window's own.
    def selected_code(keys, code):
        activate(wid)
        key(*keys)
        key("ctrl+c")
        return clipboard() == code
    check(s, "the window shows the command's snippet", poll(lambda: selected_code(("Home", "Down"), b"command code")),
          "clipboard holds %r" % clipboard())
    check(s, "and its own new snippet after it", poll(lambda: selected_code(("End",), b"window code")),
          "clipboard holds %r" % clipboard())
    check(s, "no message came up", windows("Save") == [] and not s.pid_windows())

    activate(wid)
    key("ctrl+s")
    check_bytes(s, "the window's next save holds both snippets", library_bytes([shared, theirs, mine]))
    check(s, "and its recovery file is gone", poll(lambda: not os.path.exists(journal_path(s))))
    close_window(wid)
    check(s, "after the save closing asks nothing", s.wait_exit() == 0 and not windows("Exit"))
