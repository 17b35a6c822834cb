#!/usr/bin/env python3
"""Runs a table of commands in rounds: each round runs every row once, in
the table's order (after two rounds that warm the caches), so that a row and
the row it is measured against run seconds apart, not minutes, and a drift
of the machine's speed between them (a virtual machine's slow and fast
phases) moves both. Prints, for each row, the median of its wall time and
of its processor time (user + system, ms), and, for a row measured against
another, the median of the ratio of the two in each round.

    bench/rounds.py RUNS ROWS_FILE > TIMES

ROWS_FILE holds a row a line: NAME|COMMAND|AGAINST|WHAT, WHAT being "cpu"
or "wall" (AGAINST and WHAT empty for a row measured alone). COMMAND is
split as a shell would split it and run without one; out.xml is removed
before each run. TIMES holds a line a row: NAME, wall ms, CPU ms and the
ratio (or "-"), separated by tabs."""
import os
import resource
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv):
    """Runs `argv` with its output to /dev/null; gives its wall and
    processor time in ms."""
    if os.path.exists("out.xml"):
        os.remove("out.xml")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "wb") as devnull:
        subprocess.run(argv, stdout=devnull, stderr=devnull, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime -
           before.ru_stime)
    return wall * 1000, cpu * 1000


def main():
    runs = int(sys.argv[1])
    rows = []
    with open(sys.argv[2], encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if line:
                name, command, against, what = line.split("|")
                rows.append((name, shlex.split(command), against, what))
    times = {name: [] for name, _, _, _ in rows}
    for round_ in range(runs + 2):
        for name, argv, _, _ in rows:
            measured = run_once(argv)
            if round_ >= 2:
                times[name].append(measured)
    for name, _, against, what in rows:
        wall = statistics.median(t[0] for t in times[name])
        cpu = statistics.median(t[1] for t in times[name])
        ratio = "-"
        if against:
            k = 0 if what == "wall" else 1
            ratio = "%.3f" % statistics.median(
                a[k] / b[k] for a, b in zip(times[name], times[against]))
        print("%s\t%.1f\t%.1f\t%s" % (name, wall, cpu, ratio))


if __name__ == "__main__":
    main()
