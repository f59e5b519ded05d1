"""Speed of texts compared as the file compares them: the Orders table of
the benchmark database grown to 200,000 rows (by ostrix's own writer, as
orders_scale.py grows it), its text columns ordered through the virtual
table under their declared collation (the file's sort order), under
COLLATE UniNoCase and under COLLATE BINARY; and equality lookups through
the Customer index under the declared collation and under BINARY. The runs
of one measurement take turns within every round.

  - ORDER BY Customer (plain letters and digits) and ORDER BY Region (five
    values, two of them with accented letters), each as a full fetch and
    as the sort alone (count of a sorted subquery)
  - 2,000 lookups WHERE Customer = ? (the index walk is the same)

Target: the declared collation within 1.5x of COLLATE UniNoCase.

Usage: text_order.py [--size N] [--rounds N] [--fixtures DIR] [--keep DIR]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import os
import random
import shutil
import tempfile
import time

from orders_scale import INSERT, order_row, ostrix, verdict  # noqa: E402 (sets the module path)
from cursor_fetch import best_times  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def grow(folder, source, size):
    path = os.path.join(folder, f"orders{size}.accdb")
    shutil.copyfile(source, path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("SELECT count(*) FROM Orders")
    have = cur.fetchone()[0]
    cur.executemany(INSERT, [order_row(i) for i in range(have, size)])
    con.commit()
    con.close()
    return path


def fetch(cursor, sql, count):
    def run():
        cursor.execute(sql)
        assert len(cursor.fetchall()) == count
    return run


def sort_only(cursor, sql, count):
    # A subquery with a LIMIT keeps its ORDER BY; the count reads one row.
    wrapped = f"SELECT count(*) FROM ({sql} LIMIT -1 OFFSET 1)"

    def run():
        cursor.execute(wrapped)
        assert cursor.fetchone()[0] == count - 1
    return run


def lookups(cursor, sql, names):
    def run():
        for name in names:
            cursor.execute(sql, (name,))
            cursor.fetchall()
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--keep", help="build the file in this folder and leave it there")
    args = parser.parse_args()
    source = os.path.join(args.fixtures, "large", "orders50k_v2010.accdb")
    folder = args.keep or tempfile.mkdtemp(prefix="ostrix-text-order-")
    os.makedirs(folder, exist_ok=True)
    try:
        start = time.perf_counter()
        path = grow(folder, source, args.size)
        print(f"{args.size} rows: grown in {time.perf_counter() - start:.1f} s", flush=True)
        con = ostrix.connect(Database=path, ReadOnly=True)
        cursors = [con.cursor() for _ in range(3)]

        for column in ("Customer", "Region"):
            base = f"SELECT OrderID, {column} FROM Orders ORDER BY {column}"
            variants = [base, base + " COLLATE UniNoCase", base + " COLLATE BINARY"]
            for label, make in (("fetch", fetch), ("sort only", sort_only)):
                declared, uninocase, binary = best_times(
                    [make(c, sql, args.size) for c, sql in zip(cursors, variants)], args.rounds)
                print(f"ORDER BY {column:8} {label:9}: declared {declared * 1000:8.1f} ms  "
                      f"UniNoCase {uninocase * 1000:8.1f} ms  BINARY {binary * 1000:8.1f} ms  "
                      f"vs BINARY {declared / binary:5.2f}  UniNoCase vs BINARY {uninocase / binary:5.2f}  "
                      f"vs UniNoCase {verdict(declared / uninocase, 1.5)}", flush=True)

        # The same rows each time: SQLite tests each row the index finds (40
        # a name) under the term's collation.
        names = [f"Customer {i}" for i in random.Random(7).choices(range(5000), k=2000)]
        other_case, same_case, binary = best_times(
            [lookups(cursors[0], "SELECT OrderID FROM Orders WHERE Customer = ?", [n.lower() for n in names]),
             lookups(cursors[1], "SELECT OrderID FROM Orders WHERE Customer = ?", names),
             lookups(cursors[2], "SELECT OrderID FROM Orders WHERE Customer = ? COLLATE BINARY", names)],
            args.rounds)
        print(f"2,000 lookups WHERE Customer = ?: declared, other case {other_case * 1000:7.1f} ms  "
              f"same case {same_case * 1000:7.1f} ms  BINARY {binary * 1000:7.1f} ms  "
              f"ratios {other_case / binary:5.2f} {same_case / binary:5.2f}", flush=True)
        con.close()
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
