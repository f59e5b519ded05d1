"""A scan restarted under a join: SQLite visits the inner table once for
each row of the outer one, so the cost of starting a scan over (the
virtual table's Filter, entering the table's first pages again) counts once
per outer row. Each join below restarts a scan of a small table (81 and 513
rows) as many times as the outer side has rows; the "+ 0" on both sides
keeps every index out of the join.

Two builds of the module are compared in turns, each run in a process of
its own (both are named ostrix): the one of $OSTRIX_BUILD_DIR (default:
build) and the one in the folder --base names (a copy of an earlier build's
ostrix*.so). Without --base only the first is timed. Printed: the median
and best time per statement of each, their ratio and the machine's load.

Usage: scan_restarts.py [--base DIR] [--rounds N] [--seconds S]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
FIXTURES = os.environ.get("OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures"))

# (label, fixture, the join, the rows it counts)
JOINS = [
    ("81 restarts of an 81-row scan", "V2010/testEmoticonsV2010.accdb",
     "SELECT count(*) FROM data AS a JOIN data AS b ON b.[key] + 0 = a.[key] + 0", None),
    ("513 restarts of a 513-row scan", "V2010/compIndexTestV2010.accdb",
     "SELECT count(*) FROM Table1 AS a JOIN Table1 AS b ON b.CD_AGENTE + 0 = a.CD_AGENTE + 0", None),
]


def child(module_dir, index, seconds, folder):
    """Times the join JOINS[index] on a copy of its fixture with the module
    of module_dir: repeats it for about Seconds and prints the seconds per
    statement and the rows counted."""
    sys.path.insert(0, module_dir)
    import ostrix
    label, fixture, sql, _ = JOINS[index]
    path = os.path.join(folder, os.path.basename(fixture))
    if not os.path.exists(path):
        shutil.copyfile(os.path.join(FIXTURES, fixture), path)
    connection = ostrix.connect(f"Database={path};ReadOnly=True")
    cursor = connection.cursor()
    cursor.execute(sql)
    rows = cursor.fetchall()[0][0]
    runs = 0
    start = time.perf_counter()
    while True:
        cursor.execute(sql)
        cursor.fetchall()
        runs += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            break
    connection.close()
    print(f"{elapsed / runs} {rows}")


def run_child(module_dir, index, seconds, folder):
    out = subprocess.run([sys.executable, __file__, "--child", module_dir, str(index), str(seconds), folder],
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", help="a folder holding the ostrix module of an earlier build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=0.5, help="time of one round of one build")
    args = parser.parse_args()
    builds = [("this build", BUILD)] + ([("base", os.path.abspath(args.base))] if args.base else [])
    folder = tempfile.mkdtemp(prefix="ostrix-scan-restarts-")
    try:
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
        for index, (label, _, _, _) in enumerate(JOINS):
            times = [[] for _ in builds]
            counts = set()
            for _ in range(args.rounds):
                for i, (_, module_dir) in enumerate(builds):
                    t, rows = run_child(module_dir, index, args.seconds, folder)
                    times[i].append(t)
                    counts.add(rows)
            if len(counts) != 1:
                raise SystemExit(f"{label}: the builds count different rows: {sorted(counts)}")
            line = f"{label:32}"
            for (name, _), t in zip(builds, times):
                line += f"  {name}: median {statistics.median(t) * 1e3:8.3f} ms (best {min(t) * 1e3:8.3f})"
            if len(builds) == 2:
                line += f"  ratio {statistics.median(times[0]) / statistics.median(times[1]):5.2f}"
            print(f"{line}  load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
