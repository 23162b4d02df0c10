#!/usr/bin/env bash
# Runs one test program inside a private X server with a window manager.
set -eu
tmp=$(mktemp -d)
trap 'kill ${wpid:-} ${xpid:-} 2>/dev/null || true; rm -rf "$tmp"' EXIT
# The server picks a free display itself, so parallel tests never collide.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$tmp/display")"
export QT_QPA_PLATFORM=xcb
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
wpid=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done
sleep 0.5 # the window manager announces itself a moment before it manages windows
"$@"
