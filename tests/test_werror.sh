#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Which builds treat a warning in the program's own code as an error: a
# Debug build by default, any build with SNIPWARD_WERROR=ON, none with
# SNIPWARD_WERROR=OFF, and not a user's Release build left as it is.
#   test_werror.sh CMAKE SOURCE_DIR
set -eu
[ $# -eq 2 ] || { echo "usage: $0 CMAKE SOURCE_DIR" >&2; exit 2; }
cmake=$1 src=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/snipwarden-werror.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
failed=0

# expect: all (every compile command has -Werror) or none
configured() {
    name=$1 expect=$2
    shift 2
    "$cmake" -S "$src" -B "$tmp/$name" -G Ninja -DSNIPWARD_TESTS=OFF -DSNIPWARD_BENCH=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$tmp/$name.log" 2>&1 ||
        { cat "$tmp/$name.log"; echo "FAIL: $name: configuring failed"; failed=1; return; }
    commands=$(grep -c '"command":' "$tmp/$name/compile_commands.json" || true)
    strict=$(grep '"command":' "$tmp/$name/compile_commands.json" | grep -c -- ' -Werror' || true)
    case $expect in
        all) [ "$commands" -gt 0 ] && [ "$strict" -eq "$commands" ] ;;
        none) [ "$commands" -gt 0 ] && [ "$strict" -eq 0 ] ;;
    esac && echo "PASS: $name: -Werror in $strict of $commands compile commands" ||
        { echo "FAIL: $name: -Werror in $strict of $commands compile commands, expected $expect"; failed=1; }
}

configured debug all -DCMAKE_BUILD_TYPE=Debug
configured debug-off none -DCMAKE_BUILD_TYPE=Debug -DSNIPWARD_WERROR=OFF
configured release none -DCMAKE_BUILD_TYPE=Release
configured release-on all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSNIPWARD_WERROR=ON
exit "$failed"
