#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up time and peak memory of the real program, beside a bare Qt window.

Starts build/snipwarden (splash off) with a one-snippet, a 1,000-snippet and
the largest library (32,767 snippets of about 1 KiB of code each), and
build/bench/barewindow (a QMainWindow with a menu bar, a list and a label),
several times each, interleaved, under a private Xvfb with openbox. Each run
is timed by build/bench/startwatch from the start of the process to the
first drawing into its main window; the peak resident memory (VmHWM) is read
just after that. Prints the medians and the table of goals; exits 1 when a
goal is missed.

    bench/startup.py [--build DIR] [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from libraryfile import library_bytes as encode_library  # noqa: E402

LINE = b"for (int i = 0; i < count; ++i) total += values[i] * weight;\r\n"


def library_bytes(count):
    """The file of a library of count snippets, and its number of text bytes."""
    code = LINE * (1024 // len(LINE))
    records = [(b"Snippet %d" % (i % 2000), b"keyword list %d" % i, code) for i in range(count)]
    return encode_library(records), sum(len(text) for record in records for text in record)


def prepare(work, build, count):
    """A folder holding the program and its library, as an installed copy."""
    folder = os.path.join(work, "lib%d" % count)
    os.makedirs(folder)
    shutil.copy2(os.path.join(build, "snipwarden"), folder)
    data, text_bytes = library_bytes(count)
    with open(os.path.join(folder, "snipward.dat"), "wb") as f:
        f.write(data)
    return os.path.join(folder, "snipwarden"), text_bytes


def in_private_x(marker):
    """Runs this script once more, with the same arguments, inside a private
    X server with a window manager (tests/run-in-x11.sh), and ends with its
    status; returns at once when that run is this one."""
    if marker in os.environ:
        return
    env = dict(os.environ, **{marker: "1"})
    sys.exit(subprocess.call([os.path.join(SOURCE, "tests", "run-in-x11.sh"), sys.executable,
                              os.path.abspath(sys.argv[0])] + sys.argv[1:], env=env))


def splash_off_env(work):
    """The environment of a program run whose settings switch the splash off."""
    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "SnipWard"))
    with open(os.path.join(config, "SnipWard", "SnipWard.conf"), "w") as f:
        f.write("[Options]\nSplash=FALSE\n")
    return dict(os.environ, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="xcb")


def watch(build, title, command, env):
    out = subprocess.run([os.path.join(build, "bench", "startwatch"), title] + command,
                         env=env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        sys.exit("startwatch failed for %s: %s" % (command[0], out.stderr.strip()))
    fields = dict(kv.split("=") for kv in out.stdout.split())
    return float(fields["ms"]), int(fields["hwm_kib"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    in_private_x("SNIPWARD_STARTUP_IN_X")

    work = tempfile.mkdtemp(prefix="snipward-startup.")
    try:
        env = splash_off_env(work)

        cases = [("bare Qt window", "Bare window", [os.path.join(build, "bench", "barewindow")], 0)]
        for count in (1, 1000, 32767):
            program, text_bytes = prepare(work, build, count)
            cases.append(("%d snippets" % count, "Tolvane Snipwarden", [program], text_bytes))

        times = {name: [] for name, *_ in cases}
        peaks = {name: [] for name, *_ in cases}
        for run in range(args.runs + 1):
            for name, title, command, _ in cases:
                ms, hwm = watch(build, title, command, env)
                if run > 0:  # the first round warms the caches
                    times[name].append(ms)
                    peaks[name].append(hwm)

        nproc = os.cpu_count()
        load = open("/proc/loadavg").read().split()[:3]
        print("Start-up to the first drawing of the main window, %d runs each (%d cores, load %s)"
              % (args.runs, nproc, " ".join(load)))
        print("%-16s %10s %10s %10s %12s" % ("", "median ms", "min ms", "max ms", "VmHWM MiB"))
        if os.environ.get("SNIPWARD_STARTUP_ALL"):
            for name, *_ in cases:
                print(name, " ".join("%.0f" % t for t in times[name]))
        med = {}
        hwm = {}
        for name, *_ in cases:
            med[name] = statistics.median(times[name])
            hwm[name] = statistics.median(peaks[name])
            print("%-16s %10.1f %10.1f %10.1f %12.1f" % (name, med[name], min(times[name]), max(times[name]),
                                                         hwm[name] / 1024))

        text_bytes = cases[-1][3] - cases[1][3]
        rows = [
            ("start-up, largest vs one snippet", med["32767 snippets"] / med["1 snippets"], 1.2),
            ("peak memory above one snippet per text byte",
             (hwm["32767 snippets"] - hwm["1 snippets"]) * 1024 / text_bytes, 2.2),
            ("start-up, 1,000 vs one snippet", med["1000 snippets"] / med["1 snippets"], 1.15),
            ("start-up, one snippet vs bare Qt window", med["1 snippets"] / med["bare Qt window"], 1.15),
        ]
        print()
        print("%-46s %7s %6s" % ("Measure", "ratio", "goal"))
        met = True
        for what, ratio, goal in rows:
            ok = ratio <= goal
            met = met and ok
            print("%-46s %6.2fx %5.2gx %s" % (what, ratio, goal, "met" if ok else "MISSED"))
        return 0 if met else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
