#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan and runs it. Any finding fails the
# run: undefined behaviour and memory errors stop the test at once, and leaks
# are reported when a test program ends.
#   scripts/test-sanitize.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
build=${1:-build-asan}
jobs=$(nproc)

echo "== sanitizer build ($build)"
start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSNIPWARD_SANITIZE=ON -DSNIPWARD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# Memory that Qt and the system libraries keep until exit (the sound cache of
# Qt Multimedia, libdbus) is listed in tests/lsan.supp; any other leak fails.
# Full allocation stacks (fast_unwind_on_malloc=0) let those entries name
# Qt's own functions instead of whole libraries.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
export LSAN_OPTIONS="suppressions=$src/tests/lsan.supp:print_suppressions=0"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The same program driven end to end, as a user would, under the sanitizers.
scripts/test-e2e.sh "$build"
echo "== sanitizer tests passed in $(( $(date +%s) - start )) s"
