#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Every user-visible text reaches lupdate with its context: lupdate run over
# every C++ source of the tree warns of nothing, no message it extracts has
# an empty context, and no translation call hides in a macro (lupdate does
# not expand macros, so the texts behind one would never be extracted).
#   test_translations.sh LUPDATE SOURCE_DIR
# Exits 77 (skipped) when lupdate is missing.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 LUPDATE SOURCE_DIR" >&2; exit 2; }
lupdate=$1
cd "$2"
if [ ! -x "$lupdate" ]; then
  echo "lupdate is not installed ($lupdate): scripts/deps.sh test installs qt6-l10n-tools"
  exit 77
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files --cached --others --exclude-standard; }
else
  list() { find . -path ./build -prune -o -type f -print | sed 's|^\./||'; }
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
list | grep -E '\.(cpp|h)$' | grep -v -E '^(fuzz/corpus|tests/data)/' | while read -r f; do
  [ -f "$f" ] && echo "$f"
done >"$tmp/sources"
[ -s "$tmp/sources" ] || { echo "FAIL: no source files found"; exit 1; }

failed=0
# Sources are named relative to this folder, and so are their includes.
if ! "$lupdate" -silent -locations absolute -I . "@$tmp/sources" -ts "$tmp/all.ts" >"$tmp/log" 2>&1; then
  cat "$tmp/log"
  echo "FAIL: lupdate did not run through"
  exit 1
fi
if [ -s "$tmp/log" ]; then
  cat "$tmp/log"
  echo "FAIL: lupdate warned"
  failed=1
fi
messages=$(grep -c '<message' "$tmp/all.ts" || true)
[ "$messages" -gt 0 ] || { echo "FAIL: lupdate extracted no texts"; exit 1; }
if grep -n -A3 '<name></name>' "$tmp/all.ts"; then
  echo "FAIL: texts without a context"
  failed=1
fi
if xargs grep -n -E '^[[:space:]]*#[[:space:]]*define.*\b(tr|translate|qtTrId|QT_TR(ANSLATE|ID)?(_N)?_NOOP[0-9_A-Z]*)[[:space:]]*\(' \
     <"$tmp/sources"; then
  echo "FAIL: a translation call in a macro: lupdate cannot see its texts"
  failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "PASS: $messages texts in $(grep -c '<context>' "$tmp/all.ts") contexts, from $(wc -l <"$tmp/sources") source files"
