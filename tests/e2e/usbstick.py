#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of the built program with its folder on a USB stick.

    DISPLAY=:N python3 tests/e2e/usbstick.py PROGRAM [SCENARIO ...]

As tests/e2e/e2e.py, with each scenario's folder (the program, its library,
its recovery files) made under TMPDIR, which scripts/test-filesystems.sh
points at a mounted exFAT image; the runtime folder (XDG_RUNTIME_DIR, which
must be 0700) stays where the caller put it, off the stick. Such a file
system has no hard links, no renameat2 flags, no O_TMPFILE, no birth times
and no modes: the program's file steps take their ways without them."""

import os
import shutil
import signal
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import (EDITOR_CAPTION, MAIN_CAPTION, Failure, Session, activate, answer_recovery_question,  # noqa: E402
                 check, check_bytes, close_window, journal_path, key, library_bytes, open_new_snippet_editor,
                 poll, run, store_in_editor, wait_gone, wait_window)


def file_holding(folder, data):
    """The files in folder that hold these bytes."""
    found = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as f:
                if data in f.read():
                    found.append(name)
        except OSError:
            pass
    return found


def kill(s):
    s.process.send_signal(signal.SIGKILL)
    s.process.wait()


def scenario_kill_answer_no_save(s):
    """A snippet stored, not saved, and kill -9. The next start asks; No
    keeps the recovery file aside whole (a copy, where the file system has
    no hard links) and shows the library as it is on disk. A snippet then
    deleted reaches a recovery file of its own: after another kill -9 the
    start offers it, Yes puts the deletion back and Ctrl+S writes it. The
    work answered No is in its kept-aside file all along, and the save
    removes nothing that holds it."""
    first = [("One", "k1", "c1"), ("Two", "k2", "c2")]
    open_new_snippet_editor(s, first)
    store_in_editor("Answered No", "kw", "kept aside")
    check(s, "the stored snippet is in the recovery file at once", poll(lambda: os.path.exists(journal_path(s))))
    kill(s)
    check(s, "the library file is as it was", s.library_content() == library_bytes(first))

    s.start()
    wid = wait_window(MAIN_CAPTION)  # the question takes the focus
    answer_recovery_question(s, wid, "n")  # &No
    aside = journal_path(s) + ".old"
    check(s, "No keeps the recovery file aside", poll(lambda: b"kept aside" in (e2e.file_bytes(aside) or b"")),
          "files: %s" % sorted(os.listdir(s.appdir)))
    check(s, "No leaves no recovery file under its own name", not os.path.exists(journal_path(s)))

    activate(wid)
    key("Home")  # "One"
    key("Delete")
    wait_window("Delete Code")
    key("Return")  # OK, the default
    wait_gone("Delete Code")
    check(s, "the deletion after No reaches a recovery file", poll(lambda: os.path.exists(journal_path(s))),
          "files: %s" % sorted(os.listdir(s.appdir)))
    kill(s)

    s.start()
    wid = wait_window(MAIN_CAPTION)
    answer_recovery_question(s, wid)  # Yes, the default
    activate(wid)
    key("ctrl+s")
    check_bytes(s, "Yes puts the deletion back and Ctrl+S writes it", library_bytes([("Two", "k2", "c2")]))
    check(s, "the save empties the recovery file", poll(lambda: not os.path.exists(journal_path(s))))
    close_window(wid)
    check(s, "after the save closing asks nothing", s.wait_exit() == 0)
    check(s, "the work answered No is still kept aside", b"kept aside" in (e2e.file_bytes(aside) or b""),
          "files holding it: %s" % file_holding(s.appdir, b"kept aside"))


SCENARIOS = {
    "kill-answer-no-save": scenario_kill_answer_no_save,
}


class StickSession(Session):
    """A session whose runtime folder is the caller's (off the stick)."""

    def launch(self, extra_env=None):
        env = {"XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR") or os.path.join(self.root, "runtime")}
        env.update(extra_env or {})
        return super().launch(env)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(SCENARIOS)
    if not os.access(program, os.X_OK):
        print("FAIL: no program at %s" % program)
        return 1
    for tool in ("xdotool", "xclip", "xprop", "xwininfo", "xdpyinfo"):
        if not shutil.which(tool):
            print("FAIL: %s is missing (scripts/deps.sh test installs it)" % tool)
            return 1
    run("xdotool", "key", "shift")  # the first key a new X server gets is lost
    for name in names:
        started = time.monotonic()
        session = StickSession(program, name)
        print("---- %s in %s" % (name, session.root), flush=True)
        try:
            SCENARIOS[name](session)
        except Exception as e:  # a scenario that cannot go on fails as a whole
            detail = e if isinstance(e, Failure) else traceback.format_exc()
            e2e.results.append((name, "scenario ran to its end", False, str(detail)))
            print("FAIL %s: scenario stopped: %s" % (name, detail), flush=True)
            print("  program output:\n" + session.log_tail(), flush=True)
        finally:
            session.stop()
            if all(ok for n, _, ok, _ in e2e.results if n == name):
                shutil.rmtree(session.root, ignore_errors=True)
            else:
                print("  files kept in %s" % session.root, flush=True)
        print("---- %s: %.1f s" % (name, time.monotonic() - started), flush=True)
    failed = [r for r in e2e.results if not r[2]]
    print("e2e on the stick: %d checks, %d failed" % (len(e2e.results), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
