"""Searches through the indexes at scale: the Orders table of the benchmark
database grown to 200,000 and 800,000 rows (as orders_scale.py grows it,
against Python's sqlite3 on a native file holding the same rows with the
same indexes), and a copy of each in which a quarter of the rows have no
Customer and no OrderDate (NULL). Each measurement runs both contenders in
turns within every round and prints the median of the rounds beside the
best, their ratio, the target and the load average when it was taken.
Every answer is checked against the same question asked through a scan
("+column", which no index serves) and against sqlite3.

  - min() of an indexed column: Customer (text), OrderDate (date), OrderID
    (the primary key), and Customer and OrderDate of the copy with NULL
    rows                                           target <= 2x sqlite3
  - LIKE over Region (no index), "Region LIKE 'nor%'": against SQLite's
    own LIKE on the same table (PRAGMA case_sensitive_like = OFF puts it
    back), and against sqlite3 (reported); and LIKE alone, over 1,000,000
    texts a recursive WITH makes, against sqlite3 target <= 1.3x
  - LIKE with a literal start over Customer (indexed), against sqlite3's
    walk of its index over the range that holds it  target <= 3x sqlite3
  - text ranges over Customer: BETWEEN, >= and <, against sqlite3's index
                                                   target <= 3x sqlite3
  - a year of OrderDate: count(*) with date texts and with datetime
    parameters, against sqlite3's index on OrderDate (its dates are texts
    "yyyy-mm-dd hh:mm:ss")                         target <= 3x sqlite3;
    and the rows of that year (OrderID, OrderDate), reported
  - IN over Customer: count(*) of the rows whose name is among those of
    the first 100 orders (a subquery), among 20 names and among 3, against
    sqlite3 (reported); SQLite tests the IN again on every row the index
    gives, comparing texts under the column's collation. With
    --instructions the instructions each statement takes are counted too
    (callgrind, one connection a process: the statement once untimed, then
    once counted), for this build and for every build folder named there
    ("--instructions build,../base/build"), each beside the first.

Usage: orders_search.py [--sizes 200000,800000] [--rounds N]
       [--fixtures DIR] [--keep DIR] [--parts min,like,prefix,range,dates,in]
       [--names turn|random] [--instructions BUILD[,BUILD...]]
The module is imported from $OSTRIX_BUILD_DIR (default: build). --keep
builds the files in DIR and leaves them there; files already there are
used again as they are. --names random gives each name about ten rows
(the files the IN figures are quoted for)."""
import argparse
import datetime
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile

from orders_scale import BenchRun, load, ostrix, query_rounds, verdict  # noqa: E402 (sets the module path)

HERE = os.path.dirname(os.path.abspath(__file__))

NULLS_SQL = "UPDATE Orders SET Customer = NULL, OrderDate = NULL WHERE OrderID % 4 = 1"

# (label, ostrix's SQL, the scan that must answer the same, sqlite3's SQL, target)
MIN_QUERIES = [
    ("min(Customer)", "SELECT min(Customer) FROM Orders", "SELECT min(+Customer) FROM Orders",
     "SELECT min(Customer) FROM Orders", 2),
    ("min(OrderDate)", "SELECT min(OrderDate) FROM Orders", "SELECT min(+OrderDate) FROM Orders",
     "SELECT min(OrderDate) FROM Orders", 2),
    ("min(OrderID)", "SELECT min(OrderID) FROM Orders", "SELECT min(+OrderID) FROM Orders",
     "SELECT min(OrderID) FROM Orders", 2),
]
NULL_MIN_QUERIES = MIN_QUERIES[:2]

LIKE_SQL = "SELECT count(*) FROM Orders WHERE Region LIKE 'nor%'"
LIKE_SCAN_SQL = "SELECT count(*) FROM Orders WHERE +Region LIKE 'nor%'"
# LIKE alone: a million texts of a recursive WITH, a fifth of them matching.
LIKE_ONLY_SQL = ("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
                 "SELECT count(*) FROM n WHERE (CASE i % 5 WHEN 0 THEN 'North' WHEN 1 THEN 'South' "
                 "WHEN 2 THEN 'Zürich' WHEN 3 THEN 'Île-de-France' ELSE 'East' END) LIKE 'nor%'")

# (label, ostrix's SQL, the scan, sqlite3's SQL through its index, target)
PREFIX_QUERIES = [
    ("LIKE 'Customer 1234%'", "SELECT OrderID, Customer FROM Orders WHERE Customer LIKE 'Customer 1234%'",
     "SELECT OrderID, Customer FROM Orders WHERE +Customer LIKE 'Customer 1234%'",
     "SELECT OrderID, Customer FROM Orders WHERE Customer >= 'Customer 1234' AND Customer < 'Customer 1235'", 3),
    ("LIKE 'customer 42%'", "SELECT OrderID, Customer FROM Orders WHERE Customer LIKE 'customer 42%'",
     "SELECT OrderID, Customer FROM Orders WHERE +Customer LIKE 'customer 42%'",
     "SELECT OrderID, Customer FROM Orders WHERE Customer >= 'Customer 42' AND Customer < 'Customer 43'", 3),
]
RANGE_QUERIES = [
    ("BETWEEN 1234 AND 1240", "SELECT OrderID, Customer FROM Orders WHERE Customer BETWEEN 'Customer 1234' AND "
     "'Customer 1240'", None, None, 3),
    (">= 'Customer 999'", "SELECT OrderID, Customer FROM Orders WHERE Customer >= 'Customer 999'", None, None, 3),
    ("< 'Customer 1'", "SELECT OrderID, Customer FROM Orders WHERE Customer < 'Customer 1'", None, None, 3),
    ("< 'Customer 11'", "SELECT OrderID, Customer FROM Orders WHERE Customer < 'Customer 11'", None, None, 3),
]

# (label, ostrix's SQL, its parameters, target): the same SQL for sqlite3,
# checked against the scan (+OrderDate).
YEAR = (datetime.datetime(2012, 1, 1), datetime.datetime(2013, 1, 1))
YEAR_TEXTS = "OrderDate >= '2012-01-01' AND OrderDate < '2013-01-01'"
DATE_QUERIES = [
    ("count(*) of a year, texts", f"SELECT count(*) FROM Orders WHERE {YEAR_TEXTS}", (), 3),
    ("count(*) of a year, datetime", "SELECT count(*) FROM Orders WHERE OrderDate >= ? AND OrderDate < ?", YEAR, 3),
    ("rows of a year, texts", f"SELECT OrderID, OrderDate FROM Orders WHERE {YEAR_TEXTS}", (), None),
    ("rows of a year, datetime", "SELECT OrderID, OrderDate FROM Orders WHERE OrderDate >= ? AND OrderDate < ?",
     YEAR, None),
]


# (label, ostrix's SQL, target): the same SQL for sqlite3, checked against
# the scan (+Customer).
IN_NAMES = ", ".join(f"'Customer {i}'" for i in range(1, 21))
IN_QUERIES = [
    ("IN (names of 100 orders)",
     "SELECT count(*) FROM Orders WHERE Customer IN (SELECT Customer FROM Orders WHERE OrderID <= 100)", None),
    ("IN (20 names)", f"SELECT count(*) FROM Orders WHERE Customer IN ({IN_NAMES})", None),
    ("IN (3 names)", "SELECT count(*) FROM Orders WHERE Customer IN ('Customer 1', 'Customer 2', 'Customer 3')", None),
]


def count_child(path, sql):
    """Run in a process of its own under callgrind (counted_instructions):
    one connection runs SQL once, then again: the second run is counted."""
    cursor = ostrix.connect(Database=path, ReadOnly=True).cursor()
    for _ in range(2):
        cursor.execute(sql)
        cursor.fetchall()


def counted_instructions(build, path, sql):
    """The instructions the second run of SQL takes on a fresh connection of
    the module in BUILD: callgrind collects within execute() and fetchall()
    alone and dumps its counts as each fetchall() returns, so that the
    second dump holds the second run."""
    with tempfile.TemporaryDirectory(prefix="ostrix-count-") as folder:
        out = os.path.join(folder, "callgrind.out")
        env = dict(os.environ, OSTRIX_BUILD_DIR=os.path.abspath(build), PYTHONHASHSEED="0")
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                        "--toggle-collect=*CursorExecute(*", "--toggle-collect=*CursorFetchAll(*",
                        "--dump-after=*CursorFetchAll(*", f"--callgrind-out-file={out}",
                        sys.executable, os.path.abspath(__file__), "--count", path, sql],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(f"{out}.2") as second:
            for line in second:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    raise RuntimeError(f"no count of {sql}")


def plus_column(sql):
    """The same question through a scan: the compared column behind a "+"."""
    return sql.replace("WHERE Customer", "WHERE +Customer")


def query(cursor, sql, params=()):
    def run():
        cursor.execute(sql, params)
        return sorted(cursor.fetchall(), key=repr)
    return run


def answer(cursor, sql, params=()):
    cursor.execute(sql, params)
    return sorted(cursor.fetchall(), key=repr)


def with_nulls(folder, t):
    """Copies of the two files of T with NULL in Customer and OrderDate of a
    quarter of the rows (made once; kept with --keep)."""
    access = os.path.join(folder, f"orders{t.size}_nulls.accdb")
    native = os.path.join(folder, f"orders{t.size}_nulls.db")
    if not (os.path.exists(access) and os.path.exists(native)):
        shutil.copyfile(t.access, access)
        shutil.copyfile(t.native, native)
        con = ostrix.connect(Database=access)
        con.cursor().execute(NULLS_SQL)
        con.commit()
        con.close()
        con = sqlite3.connect(native)
        con.execute(NULLS_SQL)
        con.commit()
        con.close()
    return access, native


def measure(label, ours, theirs, rounds, target, same=None):
    """Interleaved rounds of two runs; both must answer alike (and as SAME,
    when given). Prints the line and returns the ratio of the medians."""
    counts, times = query_rounds([ours, theirs], rounds)
    first, second = ours(), theirs()
    if same is not None and first != same:
        raise RuntimeError(f"{label}: {first[:3]} against the scan's {same[:3]}")
    if len(first) != len(second):
        raise RuntimeError(f"{label}: {len(first)} rows against sqlite3's {len(second)}")
    om, sm = statistics.median(times[0]), statistics.median(times[1])
    line = (f"  {label:28}: ostrix {om * 1000:8.3f} ms (best {min(times[0]) * 1000:8.3f})  "
            f"sqlite3 {sm * 1000:8.3f} ms (best {min(times[1]) * 1000:8.3f})  ")
    line += (verdict(om / sm, target) if target else f"ratio {om / sm:6.2f}") + f"  {load()}"
    print(line, flush=True)
    return om / sm


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--count":
        count_child(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--instructions", help="count the IN statements' instructions in these build folders")
    with BenchRun(parser, "200000,800000", 7, "min,like,prefix,range,dates,in",
                  "ostrix-orders-search-") as run:
        args, parts, sizes, folder = run.args, run.parts, run.sizes, run.folder
        for size in sizes:
            t = run.contenders(size)
            a = ostrix.connect(Database=t.access, ReadOnly=True)
            b = sqlite3.connect(t.native)
            print(f"\n{size} rows:", flush=True)
            if "min" in parts:
                for label, ours, scan, theirs, target in MIN_QUERIES:
                    measure(label, query(a.cursor(), ours), query(b.cursor(), theirs), args.rounds * 3, target,
                            answer(a.cursor(), scan))
                access, native = with_nulls(folder, t)
                an = ostrix.connect(Database=access, ReadOnly=True)
                bn = sqlite3.connect(native)
                for label, ours, scan, theirs, target in NULL_MIN_QUERIES:
                    measure(label + ", NULL rows", query(an.cursor(), ours), query(bn.cursor(), theirs),
                            args.rounds * 3, target, answer(an.cursor(), scan))
                an.close()
                bn.close()
            if "like" in parts:
                # SQLite's own LIKE on a connection of its own to the same file.
                own = ostrix.connect(Database=t.access, ReadOnly=True)
                own.cursor().execute("PRAGMA case_sensitive_like = OFF")
                measure("LIKE 'nor%', SQLite's LIKE", query(a.cursor(), LIKE_SQL), query(own.cursor(), LIKE_SQL),
                        args.rounds, 1.3, answer(a.cursor(), LIKE_SCAN_SQL))
                measure("LIKE 'nor%', sqlite3", query(a.cursor(), LIKE_SQL), query(b.cursor(), LIKE_SQL),
                        args.rounds, None)
                if size == sizes[0]:
                    measure("LIKE alone, 1,000,000 texts", query(a.cursor(), LIKE_ONLY_SQL),
                            query(b.cursor(), LIKE_ONLY_SQL), args.rounds, 1.3)
                own.close()
            if "prefix" in parts:
                for label, ours, scan, theirs, target in PREFIX_QUERIES:
                    measure(label, query(a.cursor(), ours), query(b.cursor(), theirs), args.rounds * 3, target,
                            answer(a.cursor(), scan))
            if "range" in parts:
                for label, ours, _, _, target in RANGE_QUERIES:
                    measure(label, query(a.cursor(), ours), query(b.cursor(), ours), args.rounds * 3, target,
                            answer(a.cursor(), plus_column(ours)))
            if "dates" in parts:
                for label, sql, params, target in DATE_QUERIES:
                    # sqlite3 gives its dates as the texts it holds.
                    ours, theirs = query(a.cursor(), sql, params), query(b.cursor(), sql, params)
                    scan = answer(a.cursor(), sql.replace("WHERE OrderDate", "WHERE +OrderDate")
                                  .replace("AND OrderDate", "AND +OrderDate"), params)
                    if ours() != scan:
                        raise RuntimeError(f"{label}: the index answers otherwise than the scan")
                    if sql.startswith("SELECT count") and theirs() != scan:
                        raise RuntimeError(f"{label}: sqlite3 answers otherwise")
                    measure(label, ours, theirs, args.rounds * 3, target)
            if "in" in parts:
                for label, sql, target in IN_QUERIES:
                    measure(label, query(a.cursor(), sql), query(b.cursor(), sql), args.rounds * 3, target,
                            answer(a.cursor(), plus_column(sql)))
                    if args.instructions:
                        counts = [counted_instructions(build, t.access, sql) for build in args.instructions.split(",")]
                        print(f"  {label:28}: instructions " +
                              "  ".join(f"{c / 1e6:9.3f} M" + ("" if i == 0 else f" ({counts[0] / c:5.2f})")
                                        for i, c in enumerate(counts)), flush=True)
            a.close()
            b.close()
        print(f"\nload average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
