#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the tests of the program's start with ThreadSanitizer in build-tsan
# and runs them: the read ahead hands the library's bytes from a thread of
# its own to the start-up. The library file's tests (the read ahead among
# them), the start-up's and the main window's, on Qt's offscreen platform;
# and the search's, whose search of a large library is shared among threads;
# the recovery journal's and the editor's, whose typed text is written on
# the journal's own thread.
# Any data race fails the run.
#   scripts/test-tsan.sh [BUILD_DIR]
#
# The real program under X11 is not run here: Qt, not built with
# ThreadSanitizer, starts a D-Bus thread there whose handing over of Qt's
# own data (shared strings, posted events) ThreadSanitizer cannot see.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
jobs=$(nproc)
tests="test_libraryfile test_startup test_mainwindow test_search test_recoveryjournal test_editor"

echo "== ThreadSanitizer build ($build)"
start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSNIPWARD_TSAN=ON -DSNIPWARD_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target snipwarden-devices $tests

# Tests start helper programs (QProcess) from threaded processes: allowed.
# Races wholly inside Qt's own locking, which it cannot see, are listed in
# tests/tsan.supp.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "^($(echo $tests | tr ' ' '|'))\$"
echo "== ThreadSanitizer tests passed in $(( $(date +%s) - start )) s"
