#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the end-to-end scenarios (tests/e2e/e2e.py, which runs those of the
# theme modules beside it) against the built program inside a private X
# server with the openbox window manager (tests/run-in-x11.sh).
#   scripts/test-e2e.sh [BUILD_DIR] [SCENARIO ...]     (BUILD_DIR: build)
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
program="$build/snipwarden"
[ -x "$program" ] || { echo "FAIL: $program is missing: build the program first" >&2; exit 1; }
for tool in Xvfb openbox xdotool xclip xprop xwininfo xdpyinfo python3 dbus-run-session syncthing; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh test)" >&2; exit 1; }
done

echo "== end-to-end runs of $program"
start=$(date +%s)
rc=0
"$src/tests/run-in-x11.sh" timeout --kill-after=10 540 python3 "$src/tests/e2e/e2e.py" "$program" "$@" || rc=$?
# What a screen reader hears, through AT-SPI on a private session bus
# (Debian's own Python, which has python3-pyatspi).
if [ $# -eq 0 ]; then
  "$src/tests/run-in-x11.sh" timeout --kill-after=10 120 \
    dbus-run-session -- /usr/bin/python3 "$src/tests/e2e/accessibility.py" "$program" || rc=$?
fi
echo "== end-to-end runs took $(( $(date +%s) - start )) s"
exit "$rc"
