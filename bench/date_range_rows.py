"""The rows of a date range in date order: OrderID and OrderDate of the
orders from 2018 on (about a tenth of the rows), ORDER BY OrderDate, every
row fetched, beside Python's sqlite3 walking its index over the same rows
(which hands the dates over as the texts it holds). Each round runs both
contenders in turn; printed: the median and the best of the rounds in CPU
time of the process (both run in it, on one thread; a busy machine moves
wall times far more), the median wall time, the ratio of the CPU medians
against the target, and the machine's load.

Usage: date_range_rows.py [--sizes 200000,800000] [--rounds 9]
       [--fixtures DIR] [--keep DIR] [--names turn|random] [--busy N]
The files are grown as bench/orders_scale.py grows them (--keep DIR builds
them there and uses files of the size already there). The module is
imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import datetime
import os

import statistics
import time

from orders_scale import BenchRun, median_best, query, verdict, ostrix  # noqa: E402

SQL = "SELECT OrderID, OrderDate FROM Orders WHERE OrderDate >= '2018-01-01' ORDER BY OrderDate"
TARGET = 2.0


def same_rows(ours, theirs):
    """The rows of both contenders are the same orders with the same dates."""
    a = ours.cursor().execute(SQL).fetchall()
    b = theirs.cursor().execute(SQL).fetchall()
    assert len(a) == len(b) and a, (len(a), len(b))
    assert sorted(r[0] for r in a) == sorted(r[0] for r in b)
    assert [r[1] for r in a] == [datetime.datetime.fromisoformat(r[1]) for r in b]
    return len(a)


def main():
    import sqlite3
    parser = argparse.ArgumentParser()
    with BenchRun(parser, "200000,800000", 9, "dates", "ostrix-date-range-") as run:
        for size in run.sizes:
            files = run.contenders(size)
            ours = ostrix.connect(Database=files.access, ReadOnly=True)
            theirs = sqlite3.connect(files.native)
            rows = same_rows(ours, theirs)
            runs = [query(ours.cursor(), SQL), query(theirs.cursor(), SQL)]
            for r in runs:
                r()
            cpu, wall = [[], []], [[], []]
            for _ in range(run.args.rounds):
                for i, r in enumerate(runs):
                    c, w = time.process_time(), time.perf_counter()
                    r()
                    cpu[i].append(time.process_time() - c)
                    wall[i].append(time.perf_counter() - w)
            (o, ob), (s, sb) = (median_best(t) for t in cpu)
            ow, sw = (statistics.median(t) for t in wall)
            print(f"{size:>7} {rows:>6} rows, CPU: ostrix {o * 1e3:7.2f} ms (best {ob * 1e3:7.2f})  "
                  f"sqlite3 {s * 1e3:7.2f} ms (best {sb * 1e3:7.2f}); wall {ow * 1e3:7.2f} / {sw * 1e3:7.2f} ms  "
                  f"{verdict(o / s, TARGET)}  load {os.getloadavg()[0]:.1f}", flush=True)
            ours.close()
            theirs.close()


if __name__ == "__main__":
    main()
