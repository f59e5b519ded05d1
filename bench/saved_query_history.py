"""The same speed whatever ran before: saved queries of a database with many
of them (a copy of the Orders file with 320 saved select queries that sort,
group, de-duplicate or join runs of orders, made by many_views_fixture), each
measured on a fresh connection of a fresh process, and in a process that has
first run 300 of the other saved queries once each.

Each side runs in a process of its own; the two take turns within every
round, so that a busy machine slows them alike. A figure is the median over
the rounds of each process's median over its runs of the statement
(execute and fetchall), printed with the machine's load when it was taken;
the process's CPU time for the statement is given beside it.
On a virtual machine whose host is busy, a processor's speed can change by
1.5-1.8 times from one process to the next, and within a process, whatever
the process runs: a fixed statement of Python's sqlite3 slows alike, and so
does CPU time. So every run of the statement is taken right after a run of
such a statement (a sort of 5,000 texts in an in-memory database, the
yardstick) in the same process, and the figure "against sqlite3" is the
statement's time over the yardstick's, run by run; the yardstick's own
ratio, after over fresh, shows how far the machine moved between the two
sides.
Target: after the others at most 1.3 times the fresh figure.

Usage: saved_query_history.py [--rounds 5] [--runs 30] [--fixtures DIR]
       [--tool PATH] [--database FILE]
The module is imported from $OSTRIX_BUILD_DIR (default: build); the fixture
tool is taken from there too (bench/many_views_fixture) unless --tool names
it."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
sys.path.insert(0, BUILD)

import ostrix  # noqa: E402
import sqlite3  # noqa: E402

VIEWS = 320
OTHERS = 300
MEASURED = ["View000", "View001", "View002", "View003"]  # sorted, grouped, distinct, joined
TARGET = 1.3
YARDSTICK_ROWS = 5000
YARDSTICK_SQL = "SELECT count(*), max(b) FROM (SELECT b FROM t ORDER BY b LIMIT -1)"


def yardstick():
    """A fixed piece of work for the processor the process runs on: an
    in-memory sqlite3 database of YARDSTICK_ROWS texts, and a function that
    times one sort of them (seconds)."""
    theirs = sqlite3.connect(":memory:")
    theirs.execute("CREATE TABLE t(a INTEGER, b TEXT)")
    theirs.executemany("INSERT INTO t VALUES (?, ?)",
                       ((i, f"Customer {i * 7919 % 5003:05d}") for i in range(YARDSTICK_ROWS)))

    def run():
        start = time.perf_counter()
        theirs.execute(YARDSTICK_SQL).fetchall()
        return time.perf_counter() - start
    return run


def child(path, history, runs):
    """Run in a process of its own: with HISTORY "after", runs OTHERS saved
    queries other than the measured ones first; then times each measured
    one RUNS times, each run right after a run of the yardstick, and prints
    the medians (ms, and the statement over the yardstick) as JSON."""
    measure = yardstick()
    con = ostrix.connect(Database=path, ReadOnly=True)
    cursor = con.cursor()
    cursor.execute("SELECT 1")
    if history == "after":
        for i in range(len(MEASURED), len(MEASURED) + OTHERS):
            cursor.execute(f"SELECT * FROM View{i:03d}")
            cursor.fetchall()
    figures = {}
    for name in MEASURED:
        times = []
        cpu = []
        yards = []
        against = []
        for _ in range(runs):
            yards.append(measure())
            start = time.perf_counter()
            used = time.process_time()
            cursor.execute(f"SELECT * FROM {name}")
            cursor.fetchall()
            times.append(time.perf_counter() - start)
            cpu.append(time.process_time() - used)
            against.append(times[-1] / yards[-1])
        figures[name] = statistics.median(times) * 1000
        figures[name + " cpu"] = statistics.median(cpu) * 1000
        figures[name + " yardstick"] = statistics.median(yards) * 1000
        figures[name + " against sqlite3"] = statistics.median(against)
    con.close()
    print(json.dumps(figures))


def run_child(path, history, runs):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", path, history, str(runs)],
                         stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout.decode().strip().splitlines()[-1])


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--tool", default=os.path.join(BUILD, "bench", "many_views_fixture"))
    parser.add_argument("--database", help="a file many_views_fixture made already (it is only read)")
    args = parser.parse_args()
    source = os.path.join(args.fixtures, "large", "orders50k_v2010.accdb")
    if not os.path.isfile(source):
        sys.exit(f"fixture not found: {source} (set OSTRIX_FIXTURES to the folder of the Access test databases)")
    folder = tempfile.mkdtemp(prefix="ostrix-saved-queries-")
    try:
        path = args.database or os.path.join(folder, "many_views.accdb")
        if not args.database:
            subprocess.run([args.tool, source, path, str(VIEWS)], check=True)
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
        results = {"fresh": [], "after": []}
        loads = []
        for _ in range(args.rounds):
            for history in ("fresh", "after"):
                results[history].append(run_child(path, history, args.runs))
            loads.append(os.getloadavg()[0])
        load = statistics.median(loads)

        def ratio_of(key):
            fresh = statistics.median(r[key] for r in results["fresh"])
            after = statistics.median(r[key] for r in results["after"])
            return fresh, after, after / fresh

        for name in MEASURED:
            for what, key in (("time", name), ("cpu", name + " cpu")):
                fresh, after, ratio = ratio_of(key)
                print(f"{name} {what:>4}: fresh {fresh:6.2f} ms  after {OTHERS} others {after:6.2f} ms  "
                      f"ratio {ratio:5.2f}  target <= {TARGET}: {'met' if ratio <= TARGET else 'missed'}  "
                      f"load {load:.1f}", flush=True)
            fresh, after, ratio = ratio_of(name + " against sqlite3")
            _, _, machine = ratio_of(name + " yardstick")
            print(f"{name} against sqlite3: fresh {fresh:6.3f}  after {OTHERS} others {after:6.3f}  "
                  f"ratio {ratio:5.2f}  target <= {TARGET}: {'met' if ratio <= TARGET else 'missed'}  "
                  f"(the yardstick itself after / fresh: {machine:4.2f})  load {load:.1f}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
