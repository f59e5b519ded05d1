"""DISTINCT and GROUP BY through the indexes of the grown Orders table,
build against build and against sqlite3: each build's module, and sqlite3
over the native twin of the file (the .db beside it, orders_scale.py
--keep grows both), runs in processes of its own, taking turns within every
round, so that a busy machine slows them alike. Each statement runs several
times in a row in each process; the median of the CPU time of that run is
its figure for the round, the figure printed the median of the rounds,
beside its ratio to sqlite3 and the load average.

  - count(*) of the DISTINCT OrderDate (a Date/Time index)  target <= 1.5x sqlite3
  - count(*) of the DISTINCT OrderID (the primary key)
  - Customer, count(*) GROUP BY Customer (a text index)      target <= 2x sqlite3
  - OrderDate, count(*) GROUP BY OrderDate
sqlite3 walks its own index for each (its Customer compared as stored).

Usage: distinct_group.py FILE BUILD [BUILD ...] [--rounds N] [--repeat N] [--busy N]
FILE is an Access file holding the Orders table; each BUILD a build folder
holding the module. Every build's answers are checked against the first's
and, where the values compare alike, against sqlite3's."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from busy_beside import BusyBeside  # noqa: E402

# (label, SQL, target against sqlite3 or None, whether sqlite3 answers alike)
QUERIES = [
    ("DISTINCT OrderDate", "SELECT count(*) FROM (SELECT DISTINCT OrderDate FROM Orders)", 1.5, True),
    ("DISTINCT OrderID", "SELECT count(*) FROM (SELECT DISTINCT OrderID FROM Orders)", None, True),
    ("GROUP BY Customer", "SELECT Customer, count(*) FROM Orders GROUP BY Customer", 2, True),
    ("GROUP BY OrderDate", "SELECT OrderDate, count(*) FROM Orders GROUP BY OrderDate", None, False),
]
SQLITE = "sqlite3"


def child(build, path, repeat):
    """Prints {label: [median CPU microseconds, answer digest]} for one build."""
    if build == SQLITE:
        import sqlite3
        con = sqlite3.connect(os.path.splitext(path)[0] + ".db")
    else:
        sys.path.insert(0, os.path.abspath(build))
        import ostrix
        con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    out = {}
    for label, sql, _, _ in QUERIES:
        cur.execute(sql)
        answer = cur.fetchall()
        times = []
        for _ in range(repeat):
            start = time.process_time()
            cur.execute(sql)
            cur.fetchall()
            times.append(time.process_time() - start)
        digest = [len(answer), repr(answer[:3]), repr(answer[-3:])] if label.startswith("GROUP") else repr(answer)
        out[label] = [statistics.median(times) * 1e6, digest]
    con.close()
    print(json.dumps(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--busy", type=int, default=0, help="processes spinning beside the measurement")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.builds[0], args.file, args.repeat)
        return
    runs = args.builds + [SQLITE]
    figures = {b: {label: [] for label, _, _, _ in QUERIES} for b in runs}
    answers = {}
    loads = []
    with BusyBeside(args.busy):
        for r in range(args.rounds):
            order = runs[r % len(runs):] + runs[:r % len(runs)]
            for build in order:
                got = json.loads(subprocess.run([sys.executable, __file__, "--child", args.file, build,
                                                 "--repeat", str(args.repeat)], capture_output=True, text=True,
                                                check=True).stdout)
                for label, (us, answer) in got.items():
                    figures[build][label].append(us)
                    alike = next(q[3] for q in QUERIES if q[0] == label)
                    if build == SQLITE and not alike:
                        continue
                    if answers.setdefault(label, answer) != answer:
                        sys.exit(f"{build}: {label} answers {answer}, the first {answers[label]}")
            loads.append(os.getloadavg()[0])
    print(f"{os.path.basename(args.file)}: CPU time, load average {statistics.median(loads):.1f} "
          f"(from {min(loads):.1f} to {max(loads):.1f})")
    names = [os.path.basename(os.path.dirname(os.path.abspath(b))) + "/" + os.path.basename(os.path.abspath(b))
             if b != SQLITE else SQLITE for b in runs]
    print("statement".ljust(20) + "".join(n[-24:].rjust(26) for n in names) + "   target")
    for label, _, target, _ in QUERIES:
        native = statistics.median(figures[SQLITE][label])
        cells = []
        for b in runs:
            m = statistics.median(figures[b][label])
            cells.append(f"{m / 1000:9.1f} ms {m / native:5.2f}x".rjust(26))
        verdict = ""
        if target is not None:
            ratio = statistics.median(figures[args.builds[-1]][label]) / native
            verdict = f"   <= {target}x: {'met' if ratio <= target else 'missed'}"
        print(label.ljust(20) + "".join(cells) + verdict)


if __name__ == "__main__":
    main()
