#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Waits until the window manager of $DISPLAY manages windows: maps a small
window and waits for the window manager to frame it (ReparentNotify), then
destroys it and waits until the window manager has let it go again (the
window is gone from the root's _NET_CLIENT_LIST). Exits with 1 when that
does not happen within the time given (seconds, default 20).

Through libX11 with ctypes, so that it needs nothing beyond Python."""

import ctypes
import ctypes.util
import select
import sys
import time

REPARENT_NOTIFY = 21
PROPERTY_NOTIFY = 28
STRUCTURE_NOTIFY_MASK = 1 << 17
PROPERTY_CHANGE_MASK = 1 << 22


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XPropertyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("atom", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


def main():
    limit = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    deadline = time.monotonic() + limit
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]

    display = x.XOpenDisplay(None)
    if not display:
        print("FAIL: cannot open the display", file=sys.stderr)
        return 1
    root = x.XDefaultRootWindow(display)
    client_list = x.XInternAtom(display, b"_NET_CLIENT_LIST", 0)

    def listed(window):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if x.XGetWindowProperty(display, root, client_list, 0, 65536, 0, 33, ctypes.byref(kind), ctypes.byref(fmt),
                                ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
            return False
        ids = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
        found = any(ids[i] == window for i in range(count.value))
        x.XFree(data)
        return found

    def next_event(event, until=None):
        until = deadline if until is None else min(until, deadline)
        while not x.XPending(display):
            left = until - time.monotonic()
            if left <= 0:
                return False
            select.select([x.XConnectionNumber(display)], [], [], left)
        x.XNextEvent(display, ctypes.byref(event))
        return True

    x.XSelectInput(display, root, PROPERTY_CHANGE_MASK)
    probe = x.XCreateSimpleWindow(display, root, 0, 0, 16, 16, 0, 0, 0)
    x.XSelectInput(display, probe, STRUCTURE_NOTIFY_MASK)
    x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XMapWindow(display, probe)
    x.XFlush(display)
    event = XEvent()
    # A window mapped while the window manager was still starting may be
    # passed over: one that stays unframed for a while is mapped again.
    again = time.monotonic() + 2.0
    while True:
        if not next_event(event, again):
            if time.monotonic() >= deadline:
                print("FAIL: the window manager framed no window", file=sys.stderr)
                return 1
            x.XUnmapWindow(display, probe)
            x.XMapWindow(display, probe)
            x.XFlush(display)
            again = time.monotonic() + 2.0
            continue
        if event.type == REPARENT_NOTIFY:
            break
    x.XDestroyWindow(display, probe)
    x.XFlush(display)
    while listed(probe):
        if not next_event(event):
            print("FAIL: the window manager kept a window that is gone", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
