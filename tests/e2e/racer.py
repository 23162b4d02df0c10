#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Does one thing the moment a file whose name matches a pattern appears in
a folder, for the end-to-end runs of a save raced by another program:

    racer.py FOLDER PATTERN WHEN rename SOURCE TARGET
    racer.py FOLDER PATTERN WHEN run COMMAND [ARG ...]

It watches FOLDER with inotify (through ctypes: no module to install) and
prints "ready" once the watch is in place, so that whoever started it
knows that nothing it does from then on is missed. When a file whose bare
name matches PATTERN (a Python regular expression, matched whole) has been
made or renamed into the folder (or, when one was left there, written
into: Syncthing takes up the temporary file of a download cut short), and
then written WHEN times more (0: at once; should it go from its name
before that, at that moment), it renames SOURCE over TARGET or runs COMMAND, prints "done
NAME" with the name it saw, and ends. It waits for an event, never for a
time: the one bound is a watchdog of 60 s, after which it prints "timeout"
and ends with status 1."""

import ctypes
import os
import re
import select
import struct
import subprocess
import sys

IN_MODIFY = 0x00000002
IN_MOVED_FROM = 0x00000040
IN_MOVED_TO = 0x00000080
IN_CREATE = 0x00000100
IN_DELETE = 0x00000200
IN_CLOEXEC = 0o2000000
WATCHDOG = 60.0
EVENT = struct.Struct("iIII")


def main():
    if len(sys.argv) < 6 or sys.argv[4] not in ("rename", "run"):
        print(__doc__, file=sys.stderr)
        return 2
    folder, pattern, action, args = sys.argv[1], re.compile(sys.argv[2]), sys.argv[4], sys.argv[5:]
    writes = int(sys.argv[3])
    if action == "rename" and len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(IN_CLOEXEC)
    events = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_MOVED_FROM | IN_DELETE
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(folder), events) < 0:
        print("inotify: %s" % os.strerror(ctypes.get_errno()), file=sys.stderr)
        return 1
    print("ready", flush=True)
    seen = None  # the matching name once it appeared (created, renamed in, or written into)
    left = writes
    while True:
        if not select.select([fd], [], [], WATCHDOG)[0]:
            print("timeout", flush=True)
            return 1
        data = os.read(fd, 65536)
        at = 0
        fire = False
        while at < len(data):
            _, mask, _, length = EVENT.unpack_from(data, at)
            name = data[at + EVENT.size:at + EVENT.size + length].rstrip(b"\0").decode(errors="replace")
            at += EVENT.size + length
            if seen is None and pattern.fullmatch(name):
                seen = name
                fire = left == 0
            elif seen is not None and name == seen and mask & IN_MODIFY:
                left -= 1
                fire = left <= 0
            elif seen is not None and name == seen and mask & (IN_MOVED_FROM | IN_DELETE):
                fire = True
            if fire:
                break
        if fire:
            if action == "rename":
                os.rename(args[0], args[1])
            else:
                subprocess.run(args, check=False)
            print("done " + seen, flush=True)
            return 0


if __name__ == "__main__":
    sys.exit(main())
