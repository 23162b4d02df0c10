# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end scenarios of several machines: the program's folder kept on
two by Syncthing (tests/e2e/syncpair.py), saves that merge, conflict
copies, two machines of one host name, the lock gone stale, taken over
and kept twice, the soaks of both machines at work, and a save raced by
the other machine's version arriving."""

import glob
import hashlib
import hmac
import os
import re
import shutil
import signal
import socket
import time

from harness import (
    activate, answer_recovery_question, check, check_bytes, clipboard, close_window, EDITOR_CAPTION, ere_escape,
    Failure, journal_holds, journal_path, key, library_bytes, MAIN_CAPTION, parse_library, poll, program_boxes,
    race_library, RACE_SNIPPETS, Racer, read_and_answer, record_count, results, run, Session, set_clipboard,
    SPLASH_CAPTION, SPLASH_OFF, store_in_editor, store_snippet, text_bytes, type_text, wait_gone, wait_window, windows,
    write_replacing)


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
# machine's files (library/base/machineidentity.cpp).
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
SYNCTHING_TEMP = r"\.syncthing\.snipward\.dat\.tmp"  # where Syncthing writes a version it brings in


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
