"""The first LIKE of a process: in a fresh process, after a statement
without LIKE that reads rows of the same table (so that opening the file
and the table and reading a first row are paid already), the time of the
first statement with a LIKE and of a second one like it (execute +
fetchall each), on a small sample file, on the 50k Orders fixture and, with
--orders FILE, on a grown Orders table (bench/orders_scale.py --keep DIR
builds one); and on the Orders tables the same rows read by a range
without LIKE (the control: what a process's first read of that many pages
costs, LIKE or not). The target: the first LIKE costs at most 3 ms more
than the second. With --base BUILD an earlier build is measured in the
same rounds (the contenders take turns), so that before and after are
taken on the same machine state. For each file and build: the medians of
the first, of the second and of their difference, with the machine's load.

Usage: first_like.py [--rounds N] [--base BUILD] [--orders FILE]
       [--busy N]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from busy_beside import BusyBeside, load

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
FIXTURES = os.environ.get("OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures"))
TARGET_MS = 3.0

# (label, file, statement without LIKE, first LIKE, second LIKE)
SMALL = ("sample", os.path.join(FIXTURES, "V2010", "testV2010.accdb"),
         "SELECT count(*), max(B) FROM Table1 WHERE A <> 'x'",
         "SELECT A, B FROM Table1 WHERE A LIKE 'abc%'",
         "SELECT A, B FROM Table1 WHERE B LIKE 'hij%'")
# The same with letters beyond ASCII: the first of these loads the Unicode
# library, which the match itself needs for such letters.
SMALL_BEYOND_ASCII = ("sample, beyond ASCII", SMALL[1], SMALL[2],
                      "SELECT A, B FROM Table1 WHERE A LIKE 'Z\u00fcr%'",
                      "SELECT A, B FROM Table1 WHERE B LIKE '\u00cele%'")
ORDERS = ("SELECT count(*), sum(Quantity) FROM Orders WHERE Customer = 'Customer 1'",
          "SELECT count(*) FROM Orders WHERE Customer LIKE 'Customer 12%'",
          "SELECT count(*) FROM Orders WHERE Customer LIKE 'Customer 13%'")
# The control: the same rows read by a range without LIKE, first and
# second; what a first read of that many pages costs a process, LIKE or not.
ORDERS_WITHOUT_LIKE = (ORDERS[0],
                       "SELECT count(*) FROM Orders WHERE Customer >= 'Customer 12' AND Customer < 'Customer 13' "
                       "AND Quantity >= 0",
                       "SELECT count(*) FROM Orders WHERE Customer >= 'Customer 13' AND Customer < 'Customer 14' "
                       "AND Quantity >= 0")


def child(build, path, plain, first, second):
    """Run in a process of its own: prints, as JSON, the seconds of the first
    and of the second LIKE statement."""
    sys.path.insert(0, build)
    import ostrix
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    cur.execute(plain)
    cur.fetchall()
    times = []
    for sql in (first, second):
        start = time.perf_counter()
        cur.execute(sql)
        cur.fetchall()
        times.append(time.perf_counter() - start)
    con.close()
    print(json.dumps(times))


def fresh(build, case):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", build, *case[1:]],
                         stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout.decode().strip().splitlines()[-1])


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--child":
        child(*sys.argv[2:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--base", help="an earlier build folder measured beside this one")
    parser.add_argument("--orders", help="a grown Orders file (orders_scale.py --keep)")
    parser.add_argument("--busy", type=int, default=0, help="processes spinning beside the measurement")
    args = parser.parse_args()
    cases = [SMALL, SMALL_BEYOND_ASCII, ("orders50k", os.path.join(FIXTURES, "large", "orders50k_v2010.accdb"), *ORDERS)]
    cases.append(("orders50k, no LIKE", cases[-1][1], *ORDERS_WITHOUT_LIKE))
    if args.orders:
        cases.append((os.path.basename(args.orders), args.orders, *ORDERS))
        cases.append((os.path.basename(args.orders) + ", no LIKE", args.orders, *ORDERS_WITHOUT_LIKE))
    builds = [("this", BUILD)] + ([("base", os.path.abspath(args.base))] if args.base else [])
    with BusyBeside(args.busy):
        for case in cases:
            times = {name: [] for name, _ in builds}
            for _ in range(args.rounds):
                for name, build in builds:
                    times[name].append(fresh(build, case))
            for name, _ in builds:
                first = statistics.median(t[0] for t in times[name]) * 1e3
                second = statistics.median(t[1] for t in times[name]) * 1e3
                extra = statistics.median((t[0] - t[1]) for t in times[name]) * 1e3
                verdict = "met" if extra <= TARGET_MS else "missed"
                print(f"{case[0]:>24} {name:>4}: first {first:8.2f} ms  second {second:8.2f} ms  "
                      f"first - second {extra:8.2f} ms  target <= {TARGET_MS}: {verdict}  "
                      f"{load()}", flush=True)


if __name__ == "__main__":
    main()
