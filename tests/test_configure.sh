#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Configuring a fresh build folder, as the README's install steps do, says
# nothing a user must wonder about: no CMake warning, no "Could NOT find".
#   test_configure.sh CMAKE SOURCE_DIR
set -eu
[ $# -eq 2 ] || { echo "usage: $0 CMAKE SOURCE_DIR" >&2; exit 2; }
cmake=$1 src=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/snipwarden-configure.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
"$cmake" -S "$src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$tmp/out.log" 2>&1 ||
    { cat "$tmp/out.log"; echo "FAIL: configuring failed"; exit 1; }
if grep -n -i -E 'warning|could not find|not found|deprecat' "$tmp/out.log"; then
    echo "FAIL: the configure output above worries a user (scripts/deps.sh build installs what it looks for)"
    exit 1
fi
echo "PASS: the configure output holds no warning"
