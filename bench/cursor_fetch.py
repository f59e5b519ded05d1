"""Times `execute` + `fetchall()` of SELECT * FROM Orders through ostrix on the
50,000-row benchmark database against Python's sqlite3 on a native file
built from the same rows, and prints both times and their ratio.

sqlite3 runs twice: with declared types and detect_types=PARSE_DECLTYPES
(both sides then return datetime objects; the ratio the target is set for)
and with its default settings (dates come back as text).

Usage: cursor_fetch.py [--rounds N] [--fixtures DIR]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import datetime
import os
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build"))))

import ostrix  # noqa: E402

SQL = "SELECT * FROM Orders"
TARGET = 1.2

SCHEMA = ("CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT, Region TEXT, Quantity INTEGER, "
          "Price REAL, Amount REAL, OrderDate TIMESTAMP, Shipped BOOLEAN, Notes TEXT)")


def best_times(runs, rounds):
    """Best time of each run over the rounds after one warm-up call each
    (page caches, first-use allocations). The runs take turns within every
    round, so that a busy machine slows all of them alike."""
    for run in runs:
        run()
    best = [float("inf")] * len(runs)
    for _ in range(rounds):
        for i, run in enumerate(runs):
            start = time.perf_counter()
            run()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def fetch_all(cursor):
    def run():
        cursor.execute(SQL)
        rows = cursor.fetchall()
        assert len(rows) == 50000
    return run


def build_sqlite(path, rows):
    sqlite3.register_adapter(bool, int)
    con = sqlite3.connect(path)
    con.execute(SCHEMA)
    con.executemany("INSERT INTO Orders VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    con.commit()
    con.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    args = parser.parse_args()
    if not os.path.isdir(args.fixtures):
        sys.exit(f"fixture folder not found: {args.fixtures} "
                 "(set OSTRIX_FIXTURES to the folder of the Access test databases)")
    source = os.path.join(args.fixtures, "large", "orders50k_v2010.accdb")

    con = ostrix.connect(Database=source, ReadOnly=True)
    cur = con.cursor()
    cur.execute(SQL)
    rows = cur.fetchall()
    assert isinstance(rows[0][6], datetime.datetime)

    with tempfile.TemporaryDirectory() as folder:
        native = os.path.join(folder, "orders.db")
        build_sqlite(native, rows)
        typed = sqlite3.connect(native, detect_types=sqlite3.PARSE_DECLTYPES)
        typed_cur = typed.cursor()
        typed_cur.execute(SQL)
        assert isinstance(typed_cur.fetchone()[6], datetime.datetime)
        plain = sqlite3.connect(native)
        ostrix_time, typed_time, plain_time = best_times(
            [fetch_all(cur), fetch_all(typed_cur), fetch_all(plain.cursor())], args.rounds)
        typed.close()
        plain.close()
    con.close()

    ratio = ostrix_time / typed_time
    print(f"execute + fetchall() of {SQL} (50,000 rows), best of {args.rounds} after warm-up:")
    print(f"  ostrix (orders50k_v2010.accdb)            {ostrix_time * 1000:8.1f} ms")
    print(f"  sqlite3, PARSE_DECLTYPES                  {typed_time * 1000:8.1f} ms   ratio {ratio:.2f} "
          f"(target {TARGET} or less: {'met' if ratio <= TARGET else 'missed'})")
    print(f"  sqlite3, default settings (text dates)    {plain_time * 1000:8.1f} ms   ratio {ostrix_time / plain_time:.2f}")


if __name__ == "__main__":
    main()
