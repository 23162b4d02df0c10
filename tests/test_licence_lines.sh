#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file names its licence in one of its first three lines
# (SPDX-License-Identifier: GPL-3.0-or-later), as LICENSE gives it.
#   test_licence_lines.sh SOURCE_DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files; }
else
  list() { find . -path ./build -prune -o -type f -print | sed 's|^\./||'; }
fi
missing=0 checked=0
for f in $(list | grep -E '(\.cpp|\.h|\.h\.in|\.sh|\.py|\.cmake|CMakeLists\.txt)$|^\.ci/run$' |
           grep -v -E '^(fuzz/corpus|tests/data)/'); do
  [ -f "$f" ] || continue
  checked=$((checked + 1))
  head -n 3 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || {
    echo "FAIL: $f names no licence in its first lines"
    missing=$((missing + 1))
  }
done
[ "$checked" -gt 0 ] || { echo "FAIL: no source files found"; exit 1; }
[ "$missing" -eq 0 ] || exit 1
echo "PASS: $checked source files name their licence"
