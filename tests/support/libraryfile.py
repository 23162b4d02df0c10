# SPDX-License-Identifier: GPL-3.0-or-later
"""The library file as its format says, for the scripts that make libraries
(the end-to-end runs, the AT-SPI check, the start-up benchmark, the fuzz
corpus), waiting for a condition, and the end of a process they started."""

import struct
import subprocess
import time

STAMP = b"-04/25/99-"
LONG_TEXT = 0xFFFF  # a 32-bit length follows


def text_bytes(text):
    """One text as the file holds it: its length, then its Windows-1252
    bytes (a str is encoded, bytes are taken as they are)."""
    data = text.encode("cp1252") if isinstance(text, str) else bytes(text)
    if len(data) >= LONG_TEXT:
        return struct.pack("<HI", LONG_TEXT, len(data)) + data
    return struct.pack("<H", len(data)) + data


def library_bytes(records, empty_index=False, tag=2, last=None, stamp=STAMP):
    """The bytes of a library of these (title, keywords, code) records: with
    the index tag 2 and the index of the last record, as a save writes them;
    empty_index (tag 0) for a library that came from a missing file. Other
    tags (3: a 32-bit index; any other: an unknown tag), another last index
    or another stamp make files a save never writes."""
    if empty_index:
        tag = 0
    last = len(records) - 1 if last is None else last
    if tag == 0:
        head = struct.pack("<H", 0)
    elif tag == 2:
        head = struct.pack("<Hh", 2, last)
    elif tag == 3:
        head = struct.pack("<Hi", 3, last)
    else:
        head = struct.pack("<HH", tag, 0)
    return stamp + head + b"".join(text_bytes(field) for record in records for field in record)


def poll(condition, timeout=20.0, step=0.05):
    """Calls condition until it gives a true value or timeout seconds have
    passed; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def end_process(process, grace=5):
    """Ends a child process that still runs (SIGTERM, then SIGKILL after
    grace seconds) and reaps it."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def file_tail(path, lines):
    """The last lines of a text file (a process's log), or "" when there is
    none."""
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""
