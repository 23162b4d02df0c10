#!/usr/bin/env bash
# Runs one test program inside a private X server with a window manager.
set -eu
n=140
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n+1)); done
Xvfb :$n -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY=:$n
export QT_QPA_PLATFORM=xcb
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
wpid=$!
trap 'kill $wpid $xpid 2>/dev/null || true' EXIT
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done
"$@"
