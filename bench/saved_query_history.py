"""The same speed whatever ran before: saved queries of a database with many
of them (a copy of the Orders file with 320 saved select queries that sort,
group, de-duplicate or join runs of orders, made by many_views_fixture), each
measured on a fresh connection of a fresh process, and in a process that has
first run 300 of the other saved queries once each.

Each side runs in a process of its own; the two take turns within every
round, so that a busy machine slows them alike. A figure is the median over
the rounds of each process's median over its runs of the statement
(execute and fetchall), printed with the machine's load when it was taken;
the process's CPU time for the statement is given beside it, which a busy
machine changes less.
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

VIEWS = 320
OTHERS = 300
MEASURED = ["View000", "View001", "View002", "View003"]  # sorted, grouped, distinct, joined
TARGET = 1.3


def child(path, history, runs):
    """Run in a process of its own: with HISTORY "after", runs OTHERS saved
    queries other than the measured ones first; then times each measured
    one RUNS times and prints the medians (ms) as JSON."""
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
        for _ in range(runs):
            start = time.perf_counter()
            used = time.process_time()
            cursor.execute(f"SELECT * FROM {name}")
            cursor.fetchall()
            times.append(time.perf_counter() - start)
            cpu.append(time.process_time() - used)
        figures[name] = statistics.median(times) * 1000
        figures[name + " cpu"] = statistics.median(cpu) * 1000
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
        for name in MEASURED:
            for what, key in (("time", name), ("cpu", name + " cpu")):
                fresh = statistics.median(r[key] for r in results["fresh"])
                after = statistics.median(r[key] for r in results["after"])
                ratio = after / fresh
                print(f"{name} {what:>4}: fresh {fresh:6.2f} ms  after {OTHERS} others {after:6.2f} ms  "
                      f"ratio {ratio:5.2f}  target <= {TARGET}: {'met' if ratio <= TARGET else 'missed'}  "
                      f"load {load:.1f}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
