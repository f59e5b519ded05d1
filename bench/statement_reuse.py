"""The fixed cost of a statement run again: a small statement (a count over a
short range of the Customer index) run on the same cursor, on a new cursor
every time, and taking turns with a primary-key lookup on one cursor, beside
Python's sqlite3 on the same rows in the same process (which keeps its
prepared statements per connection). Per run: the median over the rounds of
the mean time of a run, and the machine's load.

Usage: statement_reuse.py [--keep DIR] [--size 800000] [--rounds 7] [--runs 200]
DIR holds ordersSIZE.accdb and ordersSIZE.db as bench/orders_scale.py --keep
leaves them (they are only read). The module is imported from
$OSTRIX_BUILD_DIR (default: build)."""
import argparse
import os
import sqlite3
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
sys.path.insert(0, BUILD)

import ostrix  # noqa: E402

COUNT_SQL = "SELECT count(*) FROM Orders WHERE Customer BETWEEN 'Customer 1234' AND 'Customer 1240'"
LOOKUP_SQL = "SELECT * FROM Orders WHERE OrderID = ?"


def same_cursor(con):
    cur = con.cursor()

    def run():
        cur.execute(COUNT_SQL)
        cur.fetchall()
    return run


def new_cursor(con):
    def run():
        cur = con.cursor()
        cur.execute(COUNT_SQL)
        cur.fetchall()
        cur.close()
    return run


def two_texts(con):
    cur = con.cursor()

    def run():
        cur.execute(COUNT_SQL)
        cur.fetchall()
        cur.execute(LOOKUP_SQL, (12345,))
        cur.fetchall()
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", default="/work/benchfiles")
    parser.add_argument("--size", type=int, default=800000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    ours = ostrix.connect(Database=os.path.join(args.keep, f"orders{args.size}.accdb"), ReadOnly=True)
    theirs = sqlite3.connect(os.path.join(args.keep, f"orders{args.size}.db"))
    for label, make in (("same cursor", same_cursor), ("new cursor every time", new_cursor),
                        ("two texts taking turns", two_texts)):
        runs = [make(ours), make(theirs)]
        for run in runs:
            run()
        times = [[], []]
        for _ in range(args.rounds):
            for i, run in enumerate(runs):
                start = time.perf_counter()
                for _ in range(args.runs):
                    run()
                times[i].append((time.perf_counter() - start) / args.runs * 1e6)
        o, s = (statistics.median(t) for t in times)
        print(f"{args.size:>7} {label:24}: ostrix {o:8.1f} us  sqlite3 {s:8.1f} us  ratio {o / s:5.2f}  "
              f"load {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    main()
