#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

# Every stage is required: a stage script that is missing or has lost its
# run bit fails the run instead of being skipped.
stage() {
  local script=$1
  shift
  [ -f "$script" ] || { echo "FAIL: $script is missing" >&2; exit 1; }
  bash "$script" "$@"
}

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSNIPWARD_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The library's file tests on the file systems of USB sticks (exFAT, FAT32,
# NTFS), each on an image on a loop device, and the program killed,
# recovered and saved on exFAT. Needs root, loop devices and FUSE: without
# them it fails.
stage scripts/test-filesystems.sh build

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
stage scripts/test-sanitize.sh
# The tests of the start-up built with ThreadSanitizer (the read ahead's thread).
stage scripts/test-tsan.sh
# Coverage-guided fuzzing of file and settings reading, for a bounded time.
stage scripts/test-fuzz.sh
# The built program driven as a user would, under a private X server.
stage scripts/test-e2e.sh
echo "== all tests passed"
