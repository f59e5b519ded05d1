"""The fixed cost of a statement run again: a small statement (a count over a
short range of the Customer index) run on the same cursor, on a new cursor
every time, and taking turns with a primary-key lookup on one cursor, beside
Python's sqlite3 on the same rows in the same process (which keeps its
prepared statements per connection). Per run: the median over the rounds of
the mean time of a run, in wall time and in CPU time of the process (both
contenders run in it, on one thread), and the machine's load.

Usage: statement_reuse.py [--size 800000] [--rounds 7] [--runs 200]
       [--fixtures DIR] [--keep DIR] [--busy N]
The files (ordersSIZE.accdb and ordersSIZE.db, grown from the fixture as
bench/orders_scale.py grows them) are built in a temporary folder, removed
at the end; --keep builds them in DIR and leaves them there, and files of the
size already there (as orders_scale.py --keep leaves them) are used again as
they are (they are only read). --busy N runs N processes that spin on the
CPU beside the measurement (a busy machine). The module is imported from
$OSTRIX_BUILD_DIR (default: build)."""
import argparse
import os
import shutil
import sqlite3
import statistics
import tempfile
import time

from orders_scale import HERE, Contenders, fixture_rows, ostrix  # noqa: E402 (sets the module path)
from busy_beside import BusyBeside  # noqa: E402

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
    parser.add_argument("--keep", help="build the files in this folder and leave them there")
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--size", type=int, default=800000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--busy", type=int, default=0, help="processes spinning beside the measurement")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="ostrix-statement-reuse-")
    os.makedirs(folder, exist_ok=True)
    try:
        source = os.path.join(args.fixtures, "large", "orders50k_v2010.accdb")
        files = Contenders(folder, source, args.size, fixture_rows(source), reuse=bool(args.keep))
        with BusyBeside(args.busy):
            measure(args, files)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


def measure(args, files):
    ours = ostrix.connect(Database=files.access, ReadOnly=True)
    theirs = sqlite3.connect(files.native)
    for label, make in (("same cursor", same_cursor), ("new cursor every time", new_cursor),
                        ("two texts taking turns", two_texts)):
        runs = [make(ours), make(theirs)]
        for run in runs:
            run()
        times, cpu = [[], []], [[], []]
        for _ in range(args.rounds):
            for i, run in enumerate(runs):
                start, used = time.perf_counter(), time.process_time()
                for _ in range(args.runs):
                    run()
                times[i].append((time.perf_counter() - start) / args.runs * 1e6)
                cpu[i].append((time.process_time() - used) / args.runs * 1e6)
        o, s = (statistics.median(t) for t in times)
        oc, sc = (statistics.median(t) for t in cpu)
        print(f"{args.size:>7} {label:24}: ostrix {o:8.1f} us  sqlite3 {s:8.1f} us  ratio {o / s:5.2f}; "
              f"CPU {oc:8.1f} / {sc:8.1f} us  ratio {oc / sc:5.2f}  load {os.getloadavg()[0]:.1f}", flush=True)
    ours.close()
    theirs.close()


if __name__ == "__main__":
    main()
