"""Joins through an index and counts over the primary key at scale: the
Orders table of the benchmark database grown to 200,000 and 800,000 rows
(as orders_scale.py grows it, against Python's sqlite3 on a native file
holding the same rows with the same indexes). Each measurement runs both
contenders in turns within every round and prints the median of the rounds
beside the best (CPU time of the process), their ratio, the target and
the load average when it was taken. Every answer is checked against sqlite3's, and against the same
question asked through a scan ("+column", which no index serves) where
that takes a reasonable time.

  - a self-join on the primary key, 20,000 outer rows   target <= 3x sqlite3
  - a self-join on Customer (about ten rows a name), 2,000 outer rows
                                                       target <= 3x sqlite3
  - count(*) of the whole table, and of a range of OrderID
                                                       target <= 2x sqlite3
  - the two joins as the first statement of a fresh connection, against
    sqlite3's first statement of a fresh connection too ("fresh")
                                                       target <= 3x sqlite3

Usage: index_joins.py [--sizes 200000,800000] [--rounds N] [--fixtures DIR]
       [--keep DIR] [--names turn|random] [--busy N] [--parts joins,counts,fresh]
The module is imported from $OSTRIX_BUILD_DIR (default: build). --keep
builds the files in DIR and leaves them there; files already there are
used again as they are."""
import argparse
import os
import statistics

import time

from orders_scale import BenchRun, load, ostrix, query_rounds, verdict  # noqa: E402 (sets the module path)

# (label, SQL, the same through a scan or None, target)
JOINS = [
    ("join on OrderID, 20,000 rows",
     "SELECT count(*), sum(b.Quantity) FROM Orders a JOIN Orders b ON b.OrderID = a.OrderID "
     "WHERE a.OrderID <= 20000",
     "SELECT count(*), sum(b.Quantity) FROM Orders a JOIN Orders b ON +b.OrderID = a.OrderID "
     "WHERE a.OrderID <= 2000", 3),
    ("join on Customer, 2,000 rows",
     "SELECT count(*) FROM Orders a JOIN Orders b ON a.Customer = b.Customer WHERE a.OrderID <= 2000",
     None, 3),
]
COUNTS = [
    ("count(*)", "SELECT count(*) FROM Orders", "SELECT count(*) FROM Orders WHERE +OrderID IS NOT NULL", 2),
    ("count(*) OrderID BETWEEN", "SELECT count(*) FROM Orders WHERE OrderID BETWEEN 10000 AND 60000",
     "SELECT count(*) FROM Orders WHERE +OrderID BETWEEN 10000 AND 60000", 2),
]


def query(cursor, sql):
    def run():
        cursor.execute(sql)
        return cursor.fetchall()
    return run


def measure(label, ours, theirs, rounds, target):
    # CPU time of this process: on a machine shared with other work the
    # wall clock measures the others too.
    counts, times = query_rounds([ours, theirs], rounds, time.process_time)
    if [tuple(r) for r in counts[0]] != [tuple(r) for r in counts[1]]:
        raise RuntimeError(f"{label}: {counts[0]} against sqlite3's {counts[1]}")
    om, sm = statistics.median(times[0]), statistics.median(times[1])
    line = (f"  {label:30}: ostrix {om * 1000:8.3f} ms (best {min(times[0]) * 1000:8.3f})  "
            f"sqlite3 {sm * 1000:8.3f} ms (best {min(times[1]) * 1000:8.3f})  ")
    print(line + verdict(om / sm, target) + f"  {load()}", flush=True)


def fresh(connect, sql):
    """A run that opens a fresh connection and gives the rows and the CPU
    time of its first statement (the opening is left out)."""
    def run():
        connection = connect()
        try:
            cursor = connection.cursor()
            start = time.process_time()
            cursor.execute(sql)
            rows = cursor.fetchall()
            return [tuple(r) for r in rows], time.process_time() - start
        finally:
            connection.close()
    return run


def measure_fresh(label, ours, theirs, rounds, target):
    times = [[], []]
    for _ in range(rounds):
        answers = []
        for i, run in enumerate((ours, theirs)):
            rows, spent = run()
            answers.append(rows)
            times[i].append(spent)
        if answers[0] != answers[1]:
            raise RuntimeError(f"{label}: {answers[0]} against sqlite3's {answers[1]}")
    om, sm = statistics.median(times[0]), statistics.median(times[1])
    line = (f"  {label + ', fresh':30}: ostrix {om * 1000:8.3f} ms (best {min(times[0]) * 1000:8.3f})  "
            f"sqlite3 {sm * 1000:8.3f} ms (best {min(times[1]) * 1000:8.3f})  ")
    print(line + verdict(om / sm, target) + f"  {load()}", flush=True)


def main():
    with BenchRun(argparse.ArgumentParser(), "200000,800000", 7, "joins,counts,fresh", "ostrix-index-joins-") as run:
        args, parts = run.args, run.parts
        import sqlite3
        for size in run.sizes:
            t = run.contenders(size)
            a = ostrix.connect(Database=t.access, ReadOnly=True)
            b = sqlite3.connect(t.native)
            print(f"\n{size} rows ({run.names[0]} names):", flush=True)
            cases = (JOINS if "joins" in parts else []) + (COUNTS if "counts" in parts else [])
            for label, sql, scan, target in cases:
                if scan is not None:
                    # The scan answers a smaller question where the join would take long.
                    limited = sql.replace("<= 20000", "<= 2000")
                    if query(a.cursor(), limited)() != query(a.cursor(), scan)():
                        raise RuntimeError(f"{label}: the index answers otherwise than the scan")
                measure(label, query(a.cursor(), sql), query(b.cursor(), sql), args.rounds * 3, target)
            if "fresh" in parts:
                for label, sql, _, target in JOINS:
                    measure_fresh(label, fresh(lambda: ostrix.connect(Database=t.access, ReadOnly=True), sql),
                                  fresh(lambda: sqlite3.connect(t.native), sql), args.rounds * 2 + 1, target)
            a.close()
            b.close()
        print(f"\nload average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
