#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command inside a private X server (Xvfb, on a display number it
# picks itself) with the openbox window manager, and cleans both up. The
# command finds the window manager's process id in SNIPWARD_WM_PID.
#   tests/run-in-x11.sh COMMAND [ARG...]
set -eu
work=$(mktemp -d /tmp/snipward-x11.XXXXXX)
xpid="" wpid=""
cleanup() {
  [ -n "$wpid" ] && kill "$wpid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  [ -n "$wpid" ] && wait "$wpid" 2>/dev/null || true
  [ -n "$xpid" ] && wait "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb and openbox run in sessions of their own (setsid). In the process
# group they would share with this script, ctest and whatever started it,
# the tests' stopping of openbox (SIGSTOP) leaves a stopped process in the
# group; when the group then loses its last parent outside it (any process
# started beside the tests ending, a build, a shell), the kernel hangs the
# group up (SIGHUP, then SIGCONT), and openbox ends on SIGHUP.
# Xvfb writes the number of the free display it took to the pipe, so
# parallel runs never collide.
exec 3>"$work/display"
setsid Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xpid=$!
exec 3>&-
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

# openbox with its stock configuration (Alt+F4 closes a window), without
# the animation of minimising and restoring: a window restored a moment
# before (a second start bringing the running copy forward) at times did not
# close on the Alt+F4 that came during the animation.
mkdir -p "$work/wm-config/openbox"
sed 's|<animateIconify>yes</animateIconify>|<animateIconify>no</animateIconify>|' /etc/xdg/openbox/rc.xml \
  >"$work/wm-config/openbox/rc.xml"
XDG_CONFIG_HOME="$work/wm-config" setsid openbox --sm-disable >"$work/openbox.log" 2>&1 &
wpid=$!
# The window manager announces itself (_NET_SUPPORTING_WM_CHECK) a moment
# before it manages windows: it is ready once it has framed a window.
python3 "$(dirname "$0")/wait-for-wm.py" 20 \
  || { echo "FAIL: openbox did not start:"; cat "$work/openbox.log"; exit 1; }
# Tests that make the window manager late (SIGSTOP, SIGCONT) find it here.
# (setsid runs it in this process, as a background job is no group leader.)
[ "$(cat "/proc/$wpid/comm" 2>/dev/null)" = openbox ] \
  || { echo "FAIL: openbox is not process $wpid"; exit 1; }
export SNIPWARD_WM_PID="$wpid"

rc=0
"$@" || rc=$?
# A window manager that ended under the command is told, with how it ended
# (a process that ended and is not yet waited for is still there, as Z).
wstate=$(sed 's/^.*) //' "/proc/$wpid/stat" 2>/dev/null | cut -d' ' -f1)
if [ -z "$wstate" ] || [ "$wstate" = Z ]; then
  wrc=0
  wait "$wpid" || wrc=$?
  wpid=""
  echo "NOTE: openbox ended during the run (exit status $wrc):"
  cat "$work/openbox.log"
fi
exit "$rc"
