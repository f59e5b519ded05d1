"""Reports over text columns: the Orders table of the benchmark database
grown to 200,000 rows (by ostrix's own writer, as orders_scale.py grows
it) against Python's sqlite3 on a native file holding the same rows with
the same indexes. Each measurement runs both contenders in turns within
every round, so that a busy machine slows them alike, and prints the
median of the rounds beside the best, their ratio and the target.

Customer has an index (5,000 values), Region has none (five values, two
with accented letters). ostrix compares both under the file's sort order;
sqlite3 is given BINARY (what its index serves) or NOCASE, as named.

  - SELECT DISTINCT Customer                       target <= 3x sqlite3
  - SELECT max(Customer)                           target <= 1.5x sqlite3
  - SELECT min(Customer)                           (reported)
  - ORDER BY Customer, full fetch                  target <= 1.2x sqlite3 NOCASE
  - ORDER BY Region and GROUP BY Region            target <= 1.5x sqlite3 NOCASE
  - DISTINCT Region                                (reported)

Usage: text_reports.py [--size N] [--rounds N] [--fixtures DIR] [--keep DIR]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import os
import shutil
import sqlite3
import statistics
import tempfile

from orders_scale import Contenders, fixture_rows, ostrix, query, query_rounds, verdict  # noqa: E402 (sets the module path)

HERE = os.path.dirname(os.path.abspath(__file__))

# (label, ostrix's SQL, sqlite3's SQL, target or None)
QUERIES = [
    ("SELECT DISTINCT Customer", "SELECT DISTINCT Customer FROM Orders",
     "SELECT DISTINCT Customer FROM Orders", 3),
    ("max(Customer)", "SELECT max(Customer) FROM Orders", "SELECT max(Customer) FROM Orders", 1.5),
    ("min(Customer)", "SELECT min(Customer) FROM Orders", "SELECT min(Customer) FROM Orders", None),
    ("ORDER BY Customer, fetch", "SELECT OrderID, Customer FROM Orders ORDER BY Customer",
     "SELECT OrderID, Customer FROM Orders ORDER BY Customer COLLATE NOCASE", 1.2),
    ("ORDER BY Region, fetch", "SELECT OrderID, Region FROM Orders ORDER BY Region",
     "SELECT OrderID, Region FROM Orders ORDER BY Region COLLATE NOCASE", 1.5),
    ("GROUP BY Region", "SELECT Region, count(*) FROM Orders GROUP BY Region",
     "SELECT Region, count(*) FROM Orders GROUP BY Region COLLATE NOCASE", 1.5),
    ("DISTINCT Region", "SELECT DISTINCT Region FROM Orders",
     "SELECT DISTINCT Region COLLATE NOCASE FROM Orders", None),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--keep", help="build the files in this folder and leave them there")
    args = parser.parse_args()
    source = os.path.join(args.fixtures, "large", "orders50k_v2010.accdb")
    base_rows = fixture_rows(source)

    folder = args.keep or tempfile.mkdtemp(prefix="ostrix-text-reports-")
    os.makedirs(folder, exist_ok=True)
    try:
        t = Contenders(folder, source, args.size, base_rows)
        access = ostrix.connect(Database=t.access, ReadOnly=True)
        native = sqlite3.connect(t.native)
        print(f"{args.size} rows; load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
        for label, ours, theirs, target in QUERIES:
            counts, times = query_rounds([query(access.cursor(), ours), query(native.cursor(), theirs)], args.rounds)
            if counts[0] != counts[1]:
                raise RuntimeError(f"{label}: {counts[0]} rows against sqlite3's {counts[1]}")
            (om, sm) = (statistics.median(x) for x in times)
            line = (f"{label:26}: ostrix {om * 1000:8.2f} ms (best {min(times[0]) * 1000:8.2f})  "
                    f"sqlite3 {sm * 1000:8.2f} ms (best {min(times[1]) * 1000:8.2f})  ")
            line += verdict(om / sm, target) if target else f"ratio {om / sm:6.2f}"
            print(line, flush=True)
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        access.close()
        native.close()
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
