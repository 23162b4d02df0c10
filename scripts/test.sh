#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
[ -x scripts/test-sanitize.sh ] && scripts/test-sanitize.sh
# Coverage-guided fuzzing of file and settings reading, for a bounded time.
[ -x scripts/test-fuzz.sh ] && scripts/test-fuzz.sh
# The built program driven as a user would, under a private X server.
[ -x scripts/test-e2e.sh ] && scripts/test-e2e.sh
echo "== all tests passed"
