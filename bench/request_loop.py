"""A program that serves each request on a connection of its own: connect,
run one query, fetch its rows, close, over and over in one process. The
blocks a record set fetches into and the mapped blocks of a connection's
page cache are kept for the process between connections; this measures
what that buys such a loop. Each round runs, for every build, a fresh
process that serves --requests requests (the first ones, which fill the
process's reserves, left out of the figure) and prints the median time of
a request; the builds take turns within each round, so that a busy machine
slows them alike. Queries: 1,000 rows by key range of the 50k Orders
fixture (every column), and count(*) of a small fixture's table.

Usage: request_loop.py [--rounds N] [--requests N] [--base BUILD] [--busy N]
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
WARM = 5

CASES = [
    ("orders50k, 1,000 rows", os.path.join(FIXTURES, "large", "orders50k_v2010.accdb"),
     "SELECT * FROM Orders WHERE OrderID BETWEEN 20001 AND 21000", 1000),
    ("small file, count(*)", os.path.join(FIXTURES, "V2010", "testV2010.accdb"),
     "SELECT count(*) FROM Table1", 1),
]


def child(build, path, sql, rows, requests):
    """Run in a process of its own: serves REQUESTS requests and prints, as
    JSON, the median seconds of one after the first WARM."""
    sys.path.insert(0, build)
    import ostrix
    times = []
    for _ in range(int(requests)):
        start = time.perf_counter()
        con = ostrix.connect(Database=path, ReadOnly=True)
        cur = con.cursor()
        cur.execute(sql)
        got = cur.fetchall()
        con.close()
        times.append(time.perf_counter() - start)
        assert len(got) == int(rows)
    print(json.dumps(statistics.median(times[WARM:])))


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--child":
        child(*sys.argv[2:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--requests", type=int, default=105)
    parser.add_argument("--base", help="an earlier build folder measured beside this one")
    parser.add_argument("--busy", type=int, default=0, help="processes spinning beside the measurement")
    args = parser.parse_args()
    builds = [("this", BUILD)] + ([("base", os.path.abspath(args.base))] if args.base else [])
    with BusyBeside(args.busy):
        for label, path, sql, rows in CASES:
            medians = {name: [] for name, _ in builds}
            for _ in range(args.rounds):
                for name, build in builds:
                    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", build, path, sql,
                                          str(rows), str(args.requests)], stdout=subprocess.PIPE, check=True)
                    medians[name].append(json.loads(out.stdout.decode().strip().splitlines()[-1]))
            line = "  ".join(f"{name} {statistics.median(medians[name]) * 1e3:8.3f} ms" for name, _ in builds)
            ratio = ""
            if args.base:
                ratio = f"  this / base {statistics.median(medians['this']) / statistics.median(medians['base']):5.2f}"
            print(f"{label:>24}: a request {line}{ratio}  load {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    main()
