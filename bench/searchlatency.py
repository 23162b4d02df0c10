#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A search that finds nothing in the real program, Enter to message, largest vs one snippet.

Starts build/snipwarden (splash off) with a one-snippet library and with the
largest library (32,767 snippets of about 1 KiB of code each), in turn,
under a private Xvfb with openbox. In each start build/bench/searchwatch
presses Enter in the search box (which holds "SearchText", found nowhere)
--presses times and times each press from the key to the first drawing of
the "Search string not found!" message. Prints the medians and the 90th
percentiles, and the goal: the message drawn within one frame (16 ms) of the
key with either library, in the median. Exits 1 when the goal is missed.

    bench/searchlatency.py [--build DIR] [--runs N] [--presses N]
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
sys.path.insert(0, HERE)
from startup import in_private_x, prepare, splash_off_env  # noqa: E402

FRAME_MS = 16.0


def presses(build, program, count, env):
    out = subprocess.run([os.path.join(build, "bench", "searchwatch"), str(count), program],
                         env=env, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        sys.exit("searchwatch failed for %s: %s" % (program, out.stderr.strip()))
    return [float(line.split("=")[1]) for line in out.stdout.split()]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=5, help="starts of the program with each library")
    parser.add_argument("--presses", type=int, default=10, help="searches in each start")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    in_private_x("SNIPWARD_SEARCH_IN_X")

    work = tempfile.mkdtemp(prefix="snipward-search.")
    try:
        env = splash_off_env(work)

        cases = [("1 snippet", prepare(work, build, 1)[0]), ("32767 snippets", prepare(work, build, 32767)[0])]
        first = {name: [] for name, _ in cases}
        later = {name: [] for name, _ in cases}
        for run in range(args.runs + 1):
            for name, program in cases:
                ms = presses(build, program, args.presses, env)
                if run > 0:  # the first round warms the caches
                    first[name].append(ms[0])
                    later[name].extend(ms[1:])

        load = open("/proc/loadavg").read().split()[:3]
        print("Enter in the search box to the first drawing of \"not found\", %d starts x %d presses "
              "(%d cores, load %s)" % (args.runs, args.presses, os.cpu_count(), " ".join(load)))
        print("%-16s %12s %12s %12s %12s" % ("", "median ms", "90% ms", "max ms", "1st press ms"))
        med = {}
        p90 = {}
        for name, _ in cases:
            every = first[name] + later[name]
            med[name] = statistics.median(every)
            p90[name] = percentile(every, 90)
            print("%-16s %12.1f %12.1f %12.1f %12.1f" % (name, med[name], p90[name], max(every),
                                                         statistics.median(first[name])))
        if os.environ.get("SNIPWARD_SEARCH_ALL"):
            for name, _ in cases:
                print(name, "first", " ".join("%.0f" % t for t in first[name]))
                print(name, "later", " ".join("%.0f" % t for t in later[name]))

        extra = med["32767 snippets"] - med["1 snippet"]
        print()
        print("%-46s %8s %8s" % ("Measure", "ms", "goal"))
        ok = True
        for name, _ in cases:
            met = med[name] <= FRAME_MS
            ok = ok and met
            print("%-46s %8.1f %8s %s" % ("search, no match, key to drawing, %s" % name, med[name],
                                          "<= %g" % FRAME_MS, "met" if met else "MISSED"))
        print("%-46s %8.1f %8s" % ("largest above one snippet", extra, "-"))
        print("%-46s %8.1f %8s" % ("the same at the 90th percentile", p90["32767 snippets"] - p90["1 snippet"], "-"))
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
