#!/usr/bin/env python3
"""Runs of two or more builds side by side, interleaved: each row is run by
each binary in turn, RUNS rounds (after two to warm the cache), so that a
drift of the machine's speed hits all of them alike. Prints the medians of
the wall and the processor time (user + system, ms) of each, and the median
of each round's ratio to the first binary, which a drift between rounds
does not move.

    bench/paired.py RUNS ROW... -- BINARY...

A ROW is the arguments of one run, as one word, e.g.
"in.xml --toformat utf-8 --eol keep --output -" (standard output goes to
/dev/null)."""
import os
import resource
import statistics
import subprocess
import sys
import time


def main():
    runs = int(sys.argv[1])
    split = sys.argv.index("--")
    rows, binaries = sys.argv[2:split], sys.argv[split + 1:]
    with open(os.devnull, "wb") as devnull:
        for row in rows:
            wall = {b: [] for b in binaries}
            cpu = {b: [] for b in binaries}
            for round_ in range(runs + 2):
                for b in binaries:
                    before = resource.getrusage(resource.RUSAGE_CHILDREN)
                    start = time.perf_counter()
                    subprocess.run([b] + row.split(), stdout=devnull,
                                   stderr=devnull, check=False)
                    elapsed = time.perf_counter() - start
                    after = resource.getrusage(resource.RUSAGE_CHILDREN)
                    used = (after.ru_utime - before.ru_utime +
                            after.ru_stime - before.ru_stime)
                    if round_ >= 2:
                        wall[b].append(elapsed * 1000)
                        cpu[b].append(used * 1000)
            first = binaries[0]
            cells = []
            for b in binaries:
                ratio_wall = statistics.median(
                    x / y for x, y in zip(wall[b], wall[first]))
                ratio_cpu = statistics.median(
                    x / y for x, y in zip(cpu[b], cpu[first]))
                cells.append(f"{os.path.basename(b)} "
                             f"{statistics.median(wall[b]):.1f}/"
                             f"{statistics.median(cpu[b]):.1f} ms "
                             f"({ratio_wall:.3f}/{ratio_cpu:.3f})")
            print(f"{row}: " + "  ".join(cells), flush=True)


if __name__ == "__main__":
    main()
