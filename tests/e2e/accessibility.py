#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader hears of the built program, read through AT-SPI as
a screen reader reads it.

    dbus-run-session -- /usr/bin/python3 tests/e2e/accessibility.py PROGRAM

Needs an X server with a window manager on DISPLAY (scripts/test-e2e.sh
starts one), a private D-Bus session (dbus-run-session starts the
accessibility bus on demand), xdotool and Debian's python3-pyatspi. The
program is copied into a folder of its own with a two-snippet library; the
program must be announced by its name, the main window and the New Snippet
editor must name every control a user reaches, the code and the keywords
must be texts the keyboard reaches, Shift+F10 must open the pop-up menu,
the editor's boxes must be labelled by their captions, and About and the game
must be dialogs named by their captions whose parts all have names, the
game's score among them."""

import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from libraryfile import library_bytes, poll as poll_for  # noqa: E402

WAIT = 20.0
results = []


def check(what, ok, detail=""):
    results.append(ok)
    print("%s accessibility: %s%s" % ("PASS" if ok else "FAIL", what, "" if ok else " (%s)" % detail), flush=True)


def poll(condition, timeout=WAIT):
    return poll_for(condition, timeout, 0.1)


library = library_bytes


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def window(app, role, name):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.getRoleName() == role and w.name == name:
            return w
    return None


def labelled_by(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def check_application_name(app):
    check("the program is announced by its name", app.name == "Tolvane Snipwarden", repr(app.name))


def check_shown_text(acc, what, expected):
    """A read-only text the keyboard reaches, whose text interface gives
    the text shown."""
    text = None
    states = None
    if acc is not None:
        try:
            t = acc.queryText()
            text = t.getText(0, t.characterCount)
        except NotImplementedError:
            pass
        states = acc.getState()
    check("%s: a read-only text that the keyboard reaches, read through its text interface" % what,
          text == expected and states is not None and states.contains(pyatspi.STATE_FOCUSABLE)
          and not states.contains(pyatspi.STATE_EDITABLE),
          acc and (repr(text), states and [pyatspi.stateToString(s) for s in states.getStates()]))


def check_keyboard_menu(app, wid):
    """Shift+F10 on the title list opens the window's pop-up menu (which
    AT-SPI tells of as it shows: pop-ups are no children of the program's
    accessible); Escape closes it again."""
    from gi.repository import GLib
    seen = []

    def heard(event):
        try:
            seen.append((event.type, event.source.getRoleName(), event.source.name,
                         [event.source.getChildAtIndex(i).name for i in range(event.source.childCount)]))
        except Exception:
            pass
    kinds = ["object:state-changed:showing", "object:state-changed:focused", "window:create", "window:activate",
             "object:children-changed"]
    pyatspi.Registry.registerEventListener(heard, *kinds)
    try:
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "shift+F10"], capture_output=True)
        context = GLib.MainContext.default()

        def menu_heard():
            while context.pending():
                context.iteration(False)
            return [s for s in seen if s[1] in ("popup menu", "menu") and "Sort" in s[3]]
        found = poll(menu_heard, 10)
        check("Shift+F10 opens the pop-up menu", bool(found), seen)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], capture_output=True)
    finally:
        pyatspi.Registry.deregisterEventListener(heard, *kinds)


def check_dialog_parts(app, wid, menu, key, what, caption, names, score=False):
    """Opens a window from the menu (Alt+menu, then its key): a dialog named
    by its caption, every part of which has a name, the given ones among
    them (and for the game, its score, read as a label); Escape closes it."""
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+" + menu], capture_output=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], capture_output=True)
    dialog = poll(lambda: window(app, "dialog", caption))
    check("%s is a dialog named by its caption" % what, dialog is not None,
          [(app.getChildAtIndex(i).getRoleName(), app.getChildAtIndex(i).name) for i in range(app.childCount)])
    if dialog is None:
        return
    parts = [(dialog.getChildAtIndex(i).getRoleName(), dialog.getChildAtIndex(i).name)
             for i in range(dialog.childCount)]
    check("every part of %s has a name" % what, parts and all(name for _, name in parts), parts)
    check("%s names %s" % (what, ", ".join(names)), all(n in [name for _, name in parts] for n in names), parts)
    if score:
        check("the game's score is read as a label", any(role == "label" and name.startswith("Score")
                                                         for role, name in parts), parts)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], capture_output=True)
    poll(lambda: window(app, "dialog", caption) is None)


def main():
    program = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="snipward-a11y.")
    process = None
    try:
        folder = os.path.join(root, "program")
        os.mkdir(folder)
        build = os.path.dirname(program)
        for name in os.listdir(build):
            if name == "snipwarden" or name.endswith(".so") or name in ("credits.txt", "score.wav"):
                shutil.copy2(os.path.join(build, name), folder)
        with open(os.path.join(folder, "snipward.dat"), "wb") as f:
            f.write(library([("Alpha", "sort list", "int main()\r\n{\r\n}"), ("Beta", "net", "x")]))
        config = os.path.join(root, "config")
        os.makedirs(os.path.join(config, "SnipWard"))
        with open(os.path.join(config, "SnipWard", "SnipWard.conf"), "w") as f:
            f.write("[Options]\nSplash=FALSE\n")
        env = dict(os.environ, XDG_CONFIG_HOME=config, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        process = subprocess.Popen([os.path.join(folder, "snipwarden")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        caption = "Tolvane Snipwarden   Version: 1.8.31"
        app = poll(lambda: application(process.pid))
        check("the program is on the accessibility bus", app is not None)
        if app is None:
            return 1
        main_window = poll(lambda: window(app, "frame", caption))
        check("the main window is a frame named by its caption", main_window is not None)
        if main_window is None:
            return 1
        controls = poll(lambda: [a for a in walk(main_window) if a.getRoleName() in ("list", "text", "label")])

        def one(role, name):
            found = [a for a in controls if a.getRoleName() == role and a.name == name]
            return found[0] if found else None
        check("the title list is named", one("list", "Snippet titles") is not None,
              [(a.getRoleName(), a.name) for a in controls])
        check("the search box is named", one("text", "Search text") is not None)
        check_application_name(app)
        check_shown_text(one("text", "Code"), "the code", "int main()\n{\n}")
        check_shown_text(one("text", "Keywords"), "the keywords", "sort list")
        unnamed = [a.getRoleName() for a in walk(main_window)
                   if a.getRoleName() in ("list", "text", "label", "push button") and not a.name]
        check("no control of the main window is unnamed", not unnamed, unnamed)

        wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tolvane Snipwarden   Version"],
                             capture_output=True, text=True).stdout.split()
        if wid:
            check_keyboard_menu(app, wid[0])
            subprocess.run(["xdotool", "windowactivate", "--sync", wid[0]], capture_output=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+n"], capture_output=True)
        editor = poll(lambda: window(app, "dialog", "New Code Snippet"))
        check("the New Snippet editor is a dialog named by its caption", editor is not None,
              [(app.getChildAtIndex(i).getRoleName(), app.getChildAtIndex(i).name) for i in range(app.childCount)])
        if editor is not None:
            boxes = [a for a in walk(editor) if a.getRoleName() == "text"]
            check("the editor's three boxes are named by their captions",
                  [b.name for b in boxes] == ["Title:", "Key Words:", "Code:"], [b.name for b in boxes])
            check("the editor's boxes are labelled by their captions",
                  [labelled_by(b) for b in boxes] == [["Title:"], ["Key Words:"], ["Code:"]],
                  [labelled_by(b) for b in boxes])
        if wid:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], capture_output=True)
            poll(lambda: window(app, "dialog", "New Code Snippet") is None)
            check_dialog_parts(app, wid[0], "h", "a", "About", "Tolvane Snipwarden", ["Credits", "Go There"])
            check_dialog_parts(app, wid[0], "h", "t", "the game", 'Tolvane "Take a Break"',
                               ["Playing field", "Ball"], score=True)
    finally:
        if process is not None:
            process.kill()
            process.wait()
        shutil.rmtree(root, ignore_errors=True)
    print("accessibility: %d checks, %d failed" % (len(results), results.count(False)))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
