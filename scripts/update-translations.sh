#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Brings translations/snipwarden_en.ts up to date with the sources: the
# English forms of the texts that hold a count (%n), one and many. Texts
# without a count need no English translation. New texts come in marked
# unfinished: give them their forms by hand, then build.
#   scripts/update-translations.sh [LUPDATE] [TS_FILE]
set -eu
cd "$(dirname "$0")/.."
lupdate=${1:-/usr/lib/qt6/bin/lupdate}
ts=${2:-translations/snipwarden_en.ts}
list=$(mktemp)
trap 'rm -f "$list"' EXIT
git ls-files --cached --others --exclude-standard 2>/dev/null | grep -E '\.(cpp|h)$' \
  | grep -v -E '^(fuzz/corpus|tests/data|tests)/' >"$list" || true
[ -s "$list" ] || find app core library platform settings ui -name '*.cpp' -o -name '*.h' >"$list"
"$lupdate" -silent -pluralonly -no-obsolete -locations none -source-language en -target-language en \
  -I . "@$list" -ts "$ts"
