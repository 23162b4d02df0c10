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
line; the exit status is 1 when any check failed.

The scenarios lie beside this file by theme: library.py (the library
file), recovery.py (unsaved work), machines.py (several machines),
desktop.py (the windows on the desktop) and commandline.py (the command
line beside the window), sharing harness.py (the X
helpers, one run of the program, the checks). This file runs them, in the
order of SCENARIOS; the harness's names and the scenarios' can be imported
from here too, as a scenario file of its own does."""

import os
import re
import shutil
import sys
import time
import traceback

# Every name of the harness and of the scenarios, for the scenario files
# that import them from here.
from harness import *  # noqa: F401,F403
from commandline import *  # noqa: F401,F403
from desktop import *  # noqa: F401,F403
from library import *  # noqa: F401,F403
from machines import *  # noqa: F401,F403
from recovery import *  # noqa: F401,F403

from harness import Failure, Session, check, results, run
from commandline import scenario_command_add_beside_window
from desktop import (scenario_high_density, scenario_late_window_manager, scenario_no_size, scenario_odd_settings,
                     scenario_off_screen_no_width, scenario_second_copy, scenario_splash,
                     scenario_stored_partly_off_scaled, scenario_wayland_session)
from library import (scenario_changed_while_stopped, scenario_delete_sort_save, scenario_editor,
                     scenario_first_start, scenario_save_changes, scenario_save_raced_by_rename,
                     scenario_search_and_copy)
from machines import (scenario_same_host_name, scenario_synced_busy_soak, scenario_synced_conflict_copy,
                      scenario_synced_conflict_while_running, scenario_synced_folder,
                      scenario_synced_lock_and_recovery_arrive, scenario_synced_lock_taken_while_apart,
                      scenario_synced_reread, scenario_synced_save_merges, scenario_synced_save_raced,
                      scenario_synced_soak, scenario_synced_stale_lock)
from recovery import (scenario_display_gone, scenario_kill_unsaved, scenario_kill_unsaved_other_version,
                      scenario_properties_kill, scenario_term_editor)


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
    "command-add-beside-window": scenario_command_add_beside_window,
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
