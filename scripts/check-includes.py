#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that the library's includes point down its layers.

library/ is in five folders by job, each a layer that may use only the
ones below it: base < model < file < recovery < sync, all of them over
core/. Every target has the source root on its include path, so an include
of a layer above compiles; this check refuses it, and names the file and
the line. It refuses too, in core/ and library/:
  - an include of the program's other parts (ui/, platform/, settings/,
    app/, cli/, the tests): the library is for all of them;
  - a Qt header of a module other than Qt Core (QtGui, QtWidgets, ...);
  - a file lying in library/ outside the five folders.

Includes that point the wrong way while they are being moved are listed in
scripts/check-includes.allow ("FROM TO" a line); an entry no longer needed
is named, so that it can be taken off.

  check-includes.py [--root DIR] [--qt-headers DIR] [--allow FILE]

Exits 0 when every include points down, 1 when one does not, 2 when it
cannot check (no Qt headers, a line of the allow-list it cannot read), 77
(skipped) for a tree whose library/ is not in the layer folders yet."""

import argparse
import os
import re
import shutil
import subprocess
import sys

LAYERS = ["base", "model", "file", "recovery", "sync"]
# core/ is below every layer of the library.
RANK = {"core": 0, **{layer: i + 1 for i, layer in enumerate(LAYERS)}}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".h.in")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_CORE = "QtCore"


def parse_args(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks that the library's includes point down its layers.")
    parser.add_argument("--root", default=os.path.dirname(here), help="the source tree (default: this script's)")
    parser.add_argument("--qt-headers", help="Qt's include folder, the one that holds QtCore/ (default: asked of qtpaths6 or qmake6)")
    parser.add_argument("--allow", default=os.path.join(here, "check-includes.allow"), help="the allow-list")
    return parser.parse_args(argv)


def find_qt_headers():
    for tool, args in (("qtpaths6", ["--query", "QT_INSTALL_HEADERS"]),
                       ("qmake6", ["-query", "QT_INSTALL_HEADERS"])):
        path = shutil.which(tool)
        if not path:
            continue
        out = subprocess.run([path] + args, capture_output=True, text=True, check=False).stdout.strip()
        if out and os.path.isdir(os.path.join(out, QT_CORE)):
            return out
    return None


def read_allow_list(path):
    """The allowed (from, to) pairs with the line each stands on."""
    allowed = {}
    if not os.path.exists(path):
        return allowed
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            fields = text.split()
            if len(fields) != 2:
                raise ValueError(f"{path}:{number}: an entry is FROM TO, two paths from the source root")
            allowed[(fields[0], fields[1])] = number
    return allowed


def place_of(rel):
    """The layer (or core) a path from the source root lies in, "loose" for
    a file in library/ outside the layers, "other" for the rest of the tree,
    or a folder of library/ that is no layer."""
    parts = rel.split("/")
    if parts[0] == "core":
        return "core"
    if parts[0] != "library":
        return "other"
    if len(parts) == 2:
        return "loose"
    if parts[1] in RANK:
        return parts[1]
    return "library/" + parts[1] + "/"


def qt_modules(name, qt_headers):
    """The Qt modules a system header <name> belongs to (empty: not Qt's)."""
    first = name.split("/", 1)[0]
    if "/" in name:
        return [first] if first.startswith("Qt") and os.path.isdir(os.path.join(qt_headers, first)) else []
    if os.path.isdir(os.path.join(qt_headers, name)) and name.startswith("Qt"):
        return [name]  # a module's own header: <QtCore>, <QtGui>
    if not name[:1] in ("Q", "q"):
        return []
    return sorted(m for m in os.listdir(qt_headers)
                  if m.startswith("Qt") and os.path.isfile(os.path.join(qt_headers, m, name)))


def resolve(root, including, spelled, quoted):
    """The path from the root of the file an include names, or None where
    it is none of the tree's: a quoted include is looked for beside the
    file that includes it first, then from the root, as the compiler does."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(including), spelled))
    candidates.append(spelled)
    for candidate in candidates:
        norm = os.path.normpath(candidate)
        if not norm.startswith("..") and os.path.isfile(os.path.join(root, norm)):
            return norm.replace(os.sep, "/")
    return None


def sources(root):
    for top in ("core", "library"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def may_include(layer):
    return ", ".join(name for name, rank in RANK.items() if rank <= RANK[layer])


def check(root, qt_headers, allowed):
    """The faults found (texts), the allow-list entries used, the files read."""
    faults, used, checked = [], set(), 0
    for rel in sources(root):
        checked += 1
        own = place_of(rel)
        if own == "loose":
            faults.append(f"{rel}: lies in no layer: put it in library/base/, model/, file/, recovery/ or sync/")
            continue
        if own not in RANK:
            faults.append(f"{rel}: {own} is no layer (they are {', '.join(LAYERS)})")
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, spelled = match.group(1) == '"', match.group(2)
            where = f"{rel}:{number}: includes {spelled}"
            target = resolve(root, rel, spelled, quoted)
            if target is None:
                if not quoted:
                    modules = qt_modules(spelled, qt_headers)
                    if modules and QT_CORE not in modules:
                        faults.append(f"{where}, of {'/'.join(modules)}: {own_words(own)} uses Qt Core only")
                continue
            to = place_of(target)
            if to == "other":
                top = target.split("/", 1)[0]
                faults.append(f"{where}: {own_words(own)} includes nothing of {top}/ (only of "
                              f"{'core/' if own == 'core' else 'core/ and the layers up to its own'})")
            elif to not in RANK:
                faults.append(f"{where}, which lies in no layer")
            elif RANK[to] > RANK[own]:
                if (rel, target) in allowed:
                    used.add((rel, target))
                    continue
                shown = target if target == spelled else f"{spelled} ({target})"
                faults.append(f"{rel}:{number}: includes {shown}, a layer above: "
                              f"{own_words(own)} may include {may_include(own)}")
    return faults, used, checked


def own_words(place):
    return "core/" if place == "core" else f"library/{place}/"


def main(argv):
    args = parse_args(argv)
    root = os.path.abspath(args.root)
    qt_headers = args.qt_headers or find_qt_headers()
    if not qt_headers or not os.path.isdir(os.path.join(qt_headers, QT_CORE)):
        print(f"check-includes: Qt's headers (a folder holding {QT_CORE}/) not found: give --qt-headers", file=sys.stderr)
        return 2
    try:
        allowed = read_allow_list(args.allow)
    except ValueError as error:
        print(f"check-includes: {error}", file=sys.stderr)
        return 2
    if not any(os.path.isdir(os.path.join(root, "library", layer)) for layer in LAYERS):
        # A tree from before the folders: nothing of it is in a layer yet.
        print(f"SKIP: library/ is not in its layer folders ({', '.join(LAYERS)}) yet")
        return 77
    faults, used, checked = check(root, qt_headers, allowed)
    if checked == 0 or not os.path.isdir(os.path.join(root, "library")):
        print(f"FAIL: no source files in {root}/library")
        return 1
    for fault in faults:
        print(fault)
    for (source, target), number in sorted(allowed.items(), key=lambda item: item[1]):
        if (source, target) not in used:
            print(f"note: {args.allow}:{number}: {source} no longer includes {target}: take the line off")
    if faults:
        print(f"FAIL: {len(faults)} of the library's files or includes break its layers")
        return 1
    print(f"PASS: the includes of {checked} files in core/ and library/ point down the layers"
          + (f" ({len(used)} allowed while they are moved)" if used else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
