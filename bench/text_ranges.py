"""Text ranges through the Customer index of the grown Orders table, build
against build: each build's module runs in processes of its own, the builds
taking turns within every round, so that a busy machine slows them alike.
Each statement is run many times in a row in each process and the median
of that run is its figure for the round; the figure printed is the median
of the rounds, beside the ratio to the first build given (the reference)
and the load average when it was taken.

  - count(*) of Customer >= 'Customer 1234' AND Customer < 'Customer 1235'
  - count(*) of Customer BETWEEN 'Customer 1234' AND 'Customer 1240'
  - count(*) of Customer < 'Customer 1'
  - count(*) of Customer = ? (a stored name)
  - count(*) of Customer IN (three stored names)
                                          target <= 1x the reference build

Usage: text_ranges.py FILE BUILD [BUILD ...] [--rounds N] [--repeat N]
FILE is an Access file holding the Orders table (orders_scale.py --keep
grows one); each BUILD a build folder holding the module. Every build's
answers are checked against the first's."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

QUERIES = [
    ("range >= <", "SELECT count(*) FROM Orders WHERE Customer >= 'Customer 1234' AND Customer < 'Customer 1235'", ()),
    ("BETWEEN", "SELECT count(*) FROM Orders WHERE Customer BETWEEN 'Customer 1234' AND 'Customer 1240'", ()),
    ("< 'Customer 1'", "SELECT count(*) FROM Orders WHERE Customer < 'Customer 1'", ()),
    ("= ?", "SELECT count(*) FROM Orders WHERE Customer = ?", ("Customer 1234",)),
    ("IN", "SELECT count(*) FROM Orders WHERE Customer IN ('Customer 1234', 'Customer 5678', 'Customer 42')", ()),
]


def child(build, path, repeat):
    """Prints {label: [median microseconds, answer]} for one build."""
    sys.path.insert(0, os.path.abspath(build))
    import ostrix
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    out = {}
    for label, sql, params in QUERIES:
        cur.execute(sql, params)
        answer = cur.fetchall()
        times = []
        for _ in range(repeat):
            start = time.perf_counter()
            cur.execute(sql, params)
            cur.fetchall()
            times.append(time.perf_counter() - start)
        out[label] = [statistics.median(times) * 1e6, repr(answer)]
    con.close()
    print(json.dumps(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--repeat", type=int, default=400)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.builds[0], args.file, args.repeat)
        return
    figures = {b: {label: [] for label, _, _ in QUERIES} for b in args.builds}
    answers = {}
    loads = []
    for r in range(args.rounds):
        order = args.builds[r % len(args.builds):] + args.builds[:r % len(args.builds)]
        for build in order:
            got = json.loads(subprocess.run([sys.executable, __file__, "--child", args.file, build,
                                             "--repeat", str(args.repeat)], capture_output=True, text=True,
                                            check=True).stdout)
            for label, (us, answer) in got.items():
                figures[build][label].append(us)
                if answers.setdefault(label, answer) != answer:
                    sys.exit(f"{build}: {label} answers {answer}, the reference {answers[label]}")
        loads.append(os.getloadavg()[0])
    reference = args.builds[0]
    print(f"load average {statistics.median(loads):.1f} (from {min(loads):.1f} to {max(loads):.1f})")
    print("statement".ljust(16) + "".join(os.path.basename(os.path.dirname(os.path.abspath(b))).rjust(22)
                                        for b in args.builds))
    for label, _, _ in QUERIES:
        base = statistics.median(figures[reference][label])
        cells = []
        for b in args.builds:
            m = statistics.median(figures[b][label])
            cells.append(f"{m:9.1f} us {m / base:5.2f}x".rjust(22))
        print(label.ljust(16) + "".join(cells))


if __name__ == "__main__":
    main()
