#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpus of the fuzz targets: small library files in
corpus/library/, records of versions in corpus/versions/ and settings texts
in corpus/settings/.

    python3 fuzz/make_corpus.py

The library files follow the file format: the 10-byte stamp, the type tag of
the last index (0 empty, 2 a 16-bit integer; 3, a 32-bit integer, is read
too), its value, then three length-prefixed texts per snippet (Windows-1252,
lengths little-endian; 0xFFFF announces a 32-bit length)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "support"))
from libraryfile import STAMP, library_bytes as library, text_bytes as text  # noqa: E402


LIBRARIES = {
    "empty-file": b"",
    "blank-tag0": library([(b"", b"", b"")], tag=0),
    "blank-tag2": library([(b"", b"", b"")]),
    "abc-x": library([(b"abc", b"", b"x")]),
    "three-snippets": library([
        (b"Alpha", b"greek first", b"int a = 1;\r\nint b = 2;\r\n"),
        (b"beta", b"", b"x"),
        (b"Gamma & co", b"amp", b"a && b\r\n\tindent"),
    ]),
    "high-bytes": library([(bytes(range(0x80, 0x100)), b"\x81\x8d\x8f\x90\x9d", b"\x80\x9f caf\xe9")]),
    "all-bytes": library([(bytes(range(0, 0x80)), b"", b"")]),
    "tag3-value": library([(b"one", b"k", b"c"), (b"two", b"", b"")], tag=3),
    "unknown-tag": library([(b"t", b"", b"")], tag=5),
    "negative-last": library([(b"t", b"", b"")], last=-1),
    "last-beyond-records": library([(b"only", b"", b"")], last=2),
    "cut-inside-text": library([(b"title", b"keywords", b"code")])[:-2],
    "trailing-bytes": library([(b"t", b"k", b"c")]) + b"\x00\x01junk",
    "other-stamp": library([(b"t", b"", b"")], stamp=b"ABCDEFGHIJ"),
    "long-length-marker": STAMP + struct.pack("<Hh", 2, 0) + b"\xff\xff" + struct.pack("<I", 5) + b"hello"
    + text(b"") + text(b"x"),
    "long-length-cut": STAMP + struct.pack("<Hh", 2, 0) + b"\xff\xff\x05\x00",
    "only-stamp": STAMP,
    "stamp-and-tag": STAMP + b"\x02\x00",
}

def version(n):
    """A made-up version name: a size, ':', 32 hex digits."""
    return b"%d:%032x" % (1000 + n, n * 0x9E3779B97F4A7C15 % (1 << 128))


def record(written, *came_from, when=b"2027-01-04T12:49:31Z"):
    return b" ".join([when, version(written)] + [version(f) for f in came_from]) + b"\n"


VERSIONS_HEADER = (b"# Snipwarden: the library versions saved on this machine (the time, the version written, "
                   b"the versions it came from)\n")
VERSIONS = {
    "empty": b"",
    "header-only": VERSIONS_HEADER,
    "chain": VERSIONS_HEADER + record(1, 0) + record(2, 1) + record(3, 2),
    "merge": VERSIONS_HEADER + record(1, 0) + record(2, 0) + record(3, 1, 2) + record(4, 1),
    "loop": VERSIONS_HEADER + record(1, 0) + record(0, 1) + record(2, 0),
    "last-cut": VERSIONS_HEADER + record(1, 0) + record(2, 1)[:-9],
    "not-records": VERSIONS_HEADER + b"something else\n" + record(1, 0, when=b"2027-01-04T12:49:31")
    + b"2027-01-04T12:49:31Z " + version(1) + b"\n" + record(2, 1).replace(b":", b";", 1),
    "long-line": b"x" * 5000 + b"\n" + record(1, 0),
}

SETTINGS = {
    "empty": "", "TRUE": "TRUE", "FALSE": "FALSE", "true-lower": "true", "TRUE-blank": " TRUE",
    "zero": "0", "one": "1", "two": "2", "three": "3", "half": "2.5", "three-half": "3.5",
    "minus-half": "-0.5", "digits-letters": "12ab", "huge-exp": "1e300", "eleven-nines": "99999999999",
    "list": "a, b", "twips": "3780", "negative": "-120", "exponent": "1.5e3", "blanks": " \t42",
    "plus": "+7", "point-five": ".5", "five-point": "5.", "e-alone": "1e", "e-sign": "1e+",
    "minus": "-", "tiny": "1e-400", "subnormal": "4.9e-324", "fraction-exp": "-12.5E-2x",
    "Top": "Top", "Current": "Current", "unicode": "\u00bd \u0663 \U0001F600",
}


def main():
    for name, folder in (("library", LIBRARIES), ("versions", VERSIONS), ("settings", SETTINGS)):
        path = os.path.join(HERE, "corpus", name)
        os.makedirs(path, exist_ok=True)
        for file, content in folder.items():
            data = content if isinstance(content, bytes) else content.encode("utf-8")
            with open(os.path.join(path, file), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
