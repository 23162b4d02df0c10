#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/check-includes.py over small trees of its own: what it must
refuse it refuses, naming the file and the line, and a tree whose includes
point down passes. Each tree has a stand-in for Qt's include folder, so
that which module a header is of does not depend on the machine."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "check-includes.py")

# A tree that passes: each layer includes the one below it.
BASE_TREE = {
    "core/outcome.h": "#pragma once\n",
    "library/base/posix.h": '#pragma once\n#include "core/outcome.h"\n#include <QString>\n',
    "library/model/lib.h": '#pragma once\n#include "library/base/posix.h"\n',
    "library/file/format.h": '#pragma once\n#include "library/model/lib.h"\n',
    "library/recovery/journal.h": '#pragma once\n#include "library/file/format.h"\n',
    "library/sync/merge.h": '#pragma once\n#include "library/recovery/journal.h"\n',
    "ui/main/window.h": '#pragma once\n#include "library/sync/merge.h"\n#include <QWidget>\n',
    "settings/store.h": "#pragma once\n",
    "platform/desktop.h": "#pragma once\n",
    "qt/QtCore/QString": "",
    "qt/QtCore/qstring.h": "",
    "qt/QtCore/QtCore": "",
    "qt/QtGui/QColor": "",
    "qt/QtGui/QtGui": "",
    "qt/QtWidgets/QWidget": "",
    "qt/QtWidgets/QtWidgets": "",
}


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(root, allow=None):
    allow_path = os.path.join(root, "allow")
    with open(allow_path, "w", encoding="utf-8") as f:
        f.write(allow or "")
    done = subprocess.run([sys.executable, CHECK, "--root", root, "--qt-headers", os.path.join(root, "qt"),
                           "--allow", allow_path], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout + done.stderr


class CheckIncludes(unittest.TestCase):
    def check_with(self, extra, allow=None):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**BASE_TREE, **extra})
            return run_check(root, allow)

    def test_includes_down_the_layers_pass(self):
        rc, out = self.check_with({
            "library/sync/lock.cpp": ('#include "library/sync/merge.h"\n#include "merge.h"\n'
                                      '#include "library/base/posix.h"\n#include "../model/lib.h"\n'
                                      '#include <QtCore/QString>\n#include <QtCore>\n#include <qstring.h>\n'
                                      '#include <vector>\n#include <xxhash.h>\n'),
        })
        self.assertEqual(rc, 0, out)
        self.assertIn("PASS", out)

    # Each row adds one file to the passing tree; the check must refuse it
    # with a line that starts with the file and line given and holds the
    # words given.
    CASES = [
        ("up by its path", "library/model/order.cpp",
         '#include "library/model/lib.h"\n\n#include "library/sync/merge.h"\n',
         "library/model/order.cpp:3: includes library/sync/merge.h", "a layer above"),
        ("up from a header", "library/file/read.h",
         '#pragma once\n#include "library/recovery/journal.h"\n',
         "library/file/read.h:2: includes library/recovery/journal.h", "a layer above"),
        ("up by a path beside it", "library/base/ops.cpp",
         '#include "../file/format.h"\n',
         "library/base/ops.cpp:1: includes ../file/format.h (library/file/format.h)", "a layer above"),
        ("up in angle brackets", "library/recovery/keeper.cpp",
         '#include <library/sync/merge.h>\n',
         "library/recovery/keeper.cpp:1: includes library/sync/merge.h", "a layer above"),
        ("up with spaces in the directive", "library/model/titles.cpp",
         '  #  include "library/file/format.h"\n',
         "library/model/titles.cpp:1: includes library/file/format.h", "a layer above"),
        ("core up into the library", "core/result.h",
         '#pragma once\n#include "library/base/posix.h"\n',
         "core/result.h:2: includes library/base/posix.h", "core/ may include core"),
        ("the windows", "library/sync/words.cpp",
         '#include "ui/main/window.h"\n',
         "library/sync/words.cpp:1: includes ui/main/window.h", "nothing of ui/"),
        ("the settings", "library/base/id.cpp",
         '#include "settings/store.h"\n',
         "library/base/id.cpp:1: includes settings/store.h", "nothing of settings/"),
        ("the desktop layer", "library/file/watch.cpp",
         '#include "platform/desktop.h"\n',
         "library/file/watch.cpp:1: includes platform/desktop.h", "nothing of platform/"),
        ("a Qt Gui class", "library/model/colour.cpp",
         '#include <QString>\n#include <QColor>\n',
         "library/model/colour.cpp:2: includes QColor, of QtGui", "Qt Core only"),
        ("a Qt Gui header by its module", "library/model/colour2.cpp",
         '#include <QtGui/QColor>\n',
         "library/model/colour2.cpp:1: includes QtGui/QColor, of QtGui", "Qt Core only"),
        ("a Qt Widgets module", "library/sync/all.cpp",
         '#include <QtWidgets>\n',
         "library/sync/all.cpp:1: includes QtWidgets, of QtWidgets", "Qt Core only"),
        ("a file outside the layers", "library/helpers.h",
         '#pragma once\n',
         "library/helpers.h: lies in no layer", "library/base/"),
        ("a folder that is no layer", "library/util/strings.h",
         '#pragma once\n',
         "library/util/strings.h: library/util/ is no layer", "base, model, file, recovery, sync"),
    ]

    def test_refused(self):
        for name, path, text, starts, words in self.CASES:
            with self.subTest(name):
                rc, out = self.check_with({path: text})
                self.assertEqual(rc, 1, out)
                line = next((l for l in out.splitlines() if l.startswith(starts)), None)
                self.assertIsNotNone(line, f"no line starting {starts!r} in:\n{out}")
                self.assertIn(words, line)
                # The passing tree's own files are not blamed.
                self.assertEqual(sum(1 for l in out.splitlines() if l.startswith(("library/", "core/"))), 1, out)

    def test_allow_list(self):
        upward = {"library/recovery/keeper.cpp": '#include "library/sync/merge.h"\n'}
        entry = "library/recovery/keeper.cpp library/sync/merge.h\n"
        with self.subTest("an allowed include passes"):
            rc, out = self.check_with(upward, "# being moved\n" + entry)
            self.assertEqual(rc, 0, out)
            self.assertIn("1 allowed", out)
        with self.subTest("an entry allows only its own pair"):
            rc, out = self.check_with({**upward, "library/recovery/other.cpp": '#include "library/sync/merge.h"\n'},
                                      entry)
            self.assertEqual(rc, 1, out)
            self.assertIn("library/recovery/other.cpp:1:", out)
            self.assertNotIn("library/recovery/keeper.cpp:1:", out)
        with self.subTest("an entry no longer needed is named, and passes"):
            rc, out = self.check_with({}, entry)
            self.assertEqual(rc, 0, out)
            self.assertIn("allow:1: library/recovery/keeper.cpp no longer includes library/sync/merge.h", out)
        with self.subTest("a line it cannot read stops it"):
            rc, out = self.check_with(upward, "library/recovery/keeper.cpp\n")
            self.assertEqual(rc, 2, out)
            self.assertIn("allow:1:", out)

    def test_library_before_its_folders_is_skipped(self):
        flat = {path: text for path, text in BASE_TREE.items() if not path.startswith("library/")}
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**flat, "library/lib.h": '#pragma once\n#include "ui/main/window.h"\n'})
            rc, out = run_check(root)
            self.assertEqual(rc, 77, out)
            self.assertIn("SKIP", out)

    def test_without_qt_headers_it_cannot_pass(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, BASE_TREE)
            done = subprocess.run([sys.executable, CHECK, "--root", root, "--qt-headers", os.path.join(root, "none"),
                                   "--allow", os.devnull], capture_output=True, text=True, check=False)
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
