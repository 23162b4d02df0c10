#!/usr/bin/env bash
# Runs the end-to-end scenarios (tests/e2e/e2e.py) against the built program
# inside a private X server (Xvfb, on a display number it picks itself) with
# the openbox window manager, and cleans both up afterwards.
#   scripts/test-e2e.sh [BUILD_DIR] [SCENARIO ...]     (BUILD_DIR: build)
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
program="$build/snipwarden"
[ -x "$program" ] || { echo "FAIL: $program is missing: build the program first" >&2; exit 1; }
for tool in Xvfb openbox xdotool xclip xprop xwininfo xdpyinfo python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh test)" >&2; exit 1; }
done

echo "== end-to-end runs of $program"
start=$(date +%s)
work=$(mktemp -d /tmp/snipward-e2e-session.XXXXXX)
xpid="" wpid=""
cleanup() {
  [ -n "$wpid" ] && kill "$wpid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  [ -n "$wpid" ] && wait "$wpid" 2>/dev/null || true
  [ -n "$xpid" ] && wait "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the number of the free display it took to the pipe.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xpid=$!
exec 3>&-
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

# openbox with its stock configuration (Alt+F4 closes a window).
mkdir -p "$work/wm-config"
XDG_CONFIG_HOME="$work/wm-config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wpid=$!
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
  || { echo "FAIL: openbox did not start:"; cat "$work/openbox.log"; exit 1; }

rc=0
timeout --kill-after=10 240 python3 "$src/tests/e2e/e2e.py" "$program" "$@" || rc=$?
echo "== end-to-end runs took $(( $(date +%s) - start )) s"
exit "$rc"
