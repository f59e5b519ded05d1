"""Statements that compare the values of a Replication ID (GUID) column,
build against build: a copy of Table13 of the index-codes fixture grown to
ROWS rows, each build's module in processes of its own, taking turns within
every round. Each statement runs several times in a row in each process; the
median of the CPU time of that run is its figure for the round, the figure
printed the median of the rounds.

  - = an upper-case GUID (a scan: the column's index is not searched)
  - = a lower-case GUID
  - IN a list of three texts
  - GROUP BY the column, ORDER BY it, count(DISTINCT) of it, DISTINCT

Usage: guid_compare.py BUILD [BUILD ...] [--rows N] [--rounds N] [--repeat N] [--keep FILE]
       guid_compare.py BUILD [BUILD ...] --instructions [--rows N] [--keep FILE]
--keep FILE: the grown copy, made there when missing and used as it is
otherwise (the first build grows it).
Every build's answers are checked against the first's but where a text is
in lower case (which found no row before GUIDs compared by value).

--instructions counts instead the instructions of each statement that
orders, groups or makes the column distinct (valgrind --tool=callgrind):
one connection a process, the statement run once untimed and then once
counted; the count is that of the process that runs it twice less that of
one that runs it once (Python's hashing fixed, so that the rest is the same
in both)."""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "tests", "fixtures", "V1997", "testIndexCodesV1997.mdb")
sys.path.insert(0, HERE)
from busy_beside import load  # noqa: E402

# (label, SQL; ? is a GUID of the table, whether the answer is compared)
QUERIES = [
    ("= upper", "SELECT count(*) FROM Table13 WHERE data = ?", True),
    ("= lower", "SELECT count(*) FROM Table13 WHERE data = lower(?)", False),
    ("GROUP BY", "SELECT count(*) FROM (SELECT data FROM Table13 GROUP BY data)", True),
    ("ORDER BY", "SELECT data FROM Table13 ORDER BY data", True),
    ("DISTINCT", "SELECT count(DISTINCT data) FROM Table13", True),
    ("SELECT DISTINCT", "SELECT DISTINCT data FROM Table13", True),
    ("IN", "SELECT count(*) FROM Table13 WHERE data IN (?, lower(?), '{0}')", False),
]


def grow(path, build, rows):
    sys.path.insert(0, os.path.abspath(build))
    import ostrix
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    seed = uuid.UUID(int=0x5EED)
    values = []
    for i in range(rows):
        seed = uuid.uuid5(seed, str(i))
        values.append((f"g{i}", "{" + str(seed).upper() + "}"))
    cur.executemany("INSERT INTO Table13 (name, data) VALUES (?, ?)", values)
    con.commit()
    con.close()


def child(build, path, repeat):
    """Prints {label: [median CPU microseconds, answer digest]} for one build."""
    sys.path.insert(0, os.path.abspath(build))
    import ostrix
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    cur.execute("SELECT data FROM Table13 WHERE name = 'g100'")
    guid = cur.fetchone()[0]
    out = {}
    for label, sql, _ in QUERIES:
        params = (guid,) * sql.count("?")
        cur.execute(sql, params)
        answer = cur.fetchall()
        if "ORDER BY" not in sql:
            answer.sort()  # rows in no order of their own
        times = []
        for _ in range(repeat):
            start = time.process_time()
            cur.execute(sql, params)
            cur.fetchall()
            times.append(time.process_time() - start)
        out[label] = [statistics.median(times) * 1e6, repr([len(answer), answer[:2], answer[-2:]])]
    con.close()
    print(json.dumps(out))


# The statements --instructions counts.
COUNTED = ["GROUP BY", "ORDER BY", "DISTINCT", "SELECT DISTINCT"]


def run_times(build, path, sql, times):
    """Runs SQL Times times on one connection, every row fetched."""
    sys.path.insert(0, os.path.abspath(build))
    import ostrix
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    for _ in range(times):
        cur.execute(sql)
        cur.fetchall()
    con.close()


def instructions(build, path, sql, times):
    """The instructions of a process that runs SQL Times times."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        code = (f"import sys; sys.path.insert(0, {HERE!r}); import guid_compare; "
                f"guid_compare.run_times({build!r}, {path!r}, {sql!r}, {times})")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, "-c", code],
                       check=True, capture_output=True, env=dict(os.environ, PYTHONHASHSEED="0"))
        with open(out) as f:
            return int(re.search(r"^summary:\s*(\d+)", f.read(), re.M).group(1))


def header(builds):
    """The line naming each build's column (its folder and the one above)."""
    names = [os.path.basename(os.path.dirname(os.path.abspath(b))) + "/" + os.path.basename(os.path.abspath(b))
             for b in builds]
    return "statement".ljust(16) + "".join(n[-24:].rjust(26) for n in names)


def count_instructions(builds, path):
    print(header(builds) + "   (M instructions)")
    for label in COUNTED:
        sql = next(q[1] for q in QUERIES if q[0] == label)
        cells = []
        first = None
        for build in builds:
            m = (instructions(build, path, sql, 2) - instructions(build, path, sql, 1)) / 1e6
            first = first or m
            cells.append(f"{m:9.1f} {m / first:5.2f}x".rjust(26))
        print(label.ljust(16) + "".join(cells), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--keep", help="the grown file: made when missing, else used as it is")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.builds[0], args.child, args.repeat)
        return
    with tempfile.TemporaryDirectory() as folder:
        path = args.keep or os.path.join(folder, "guids.mdb")
        grown = f"Table13 of {args.rows + 20} rows"
        if os.path.exists(path):
            grown = f"Table13 of {path}"
        else:
            shutil.copyfile(FIXTURE, path)
            subprocess.run([sys.executable, "-c", f"import sys; sys.path.insert(0, {HERE!r}); import guid_compare; "
                            f"guid_compare.grow({path!r}, {args.builds[0]!r}, {args.rows})"], check=True)
        if args.instructions:
            print(grown)
            count_instructions(args.builds, path)
            return
        figures = {b: {label: [] for label, _, _ in QUERIES} for b in args.builds}
        answers = {}
        for r in range(args.rounds):
            order = args.builds[r % len(args.builds):] + args.builds[:r % len(args.builds)]
            for build in order:
                got = json.loads(subprocess.run([sys.executable, __file__, build, "--child", path,
                                                 "--repeat", str(args.repeat)], capture_output=True, text=True,
                                                check=True).stdout)
                for label, (us, answer) in got.items():
                    figures[build][label].append(us)
                    if next(q[2] for q in QUERIES if q[0] == label) and answers.setdefault(label, answer) != answer:
                        sys.exit(f"{build}: {label} answers {answer}, the first {answers[label]}")
    print(f"{grown}: CPU time, {load()}")
    print(header(args.builds))
    for label, _, _ in QUERIES:
        first = statistics.median(figures[args.builds[0]][label])
        cells = []
        for b in args.builds:
            m = statistics.median(figures[b][label])
            cells.append(f"{m / 1000:9.2f} ms {m / first:5.2f}x".rjust(26))
        print(label.ljust(16) + "".join(cells))


if __name__ == "__main__":
    main()
