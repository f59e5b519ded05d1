"""UPDATEs that change a fixed-size column, or a text column an index
holds, on the 200k-row Orders table (Customer drawn at random among
rows / 10 names, rows in no key order), each with its commit, against
Python's sqlite3 on a native file of the same rows and against another
build of the module (the build before a change, say):

  - UPDATE Orders SET Quantity = Quantity + 1 WHERE OrderID > size - 20000
    (the last 20,000 rows by a range of the primary key, at every size;
    target: 3 times sqlite3)
  - UPDATE Orders SET Customer = Customer || 'x' WHERE Quantity < 100
    (an indexed text; target: 1.5 times sqlite3)
  - UPDATE Orders SET Price = Price + 1 WHERE Quantity >= 900
    (a Double no index holds, found by a scan; target: 1.5 times sqlite3)

Each round runs every contender once on a fresh copy of its file, in a
process of its own (so that two builds of the module can be compared), in
turns, so that a busy machine slows them alike; the copying is left out of
the time. Prints the median and the best of the rounds, wall and CPU time
(the process's, so the fsyncs of the commit count in the wall time alone),
the ratios and the load average.

Usage: update_in_place.py [--size 200000] [--rounds N] [--keep DIR]
       [--other BUILD_DIR] [--busy N] [--only 1,2,3]
The module is imported from $OSTRIX_BUILD_DIR (default: build); --other
names the build compared with (none by default). --keep builds the grown
files in DIR (as orders_scale.py --names random does) and uses them again."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))

STATEMENTS = [
    ("UPDATE Orders SET Quantity = Quantity + 1 WHERE OrderID > {last}", 3),
    ("UPDATE Orders SET Customer = Customer || 'x' WHERE Quantity < 100", 1.5),
    ("UPDATE Orders SET Price = Price + 1 WHERE Quantity >= 900", 1.5),
]

CHILD = r"""
import json, os, shutil, sys, time
kind, build, source, copy, sql = sys.argv[1:6]
shutil.copyfile(source, copy)
fd = os.open(copy, os.O_RDONLY)
os.fsync(fd)
os.close(fd)
if kind == "sqlite3":
    import sqlite3
    con = sqlite3.connect(copy)
    start, cpu = time.perf_counter(), time.process_time()
    count = con.execute(sql).rowcount
    con.commit()
else:
    sys.path.insert(0, build)
    import ostrix
    con = ostrix.connect(Database=copy)
    cur = con.cursor()
    start, cpu = time.perf_counter(), time.process_time()
    cur.execute(sql)
    con.commit()
    count = cur.rowcount
elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu
con.close()
os.remove(copy)
print(json.dumps({"seconds": elapsed, "cpu": cpu, "count": count}))
"""


def run_child(kind, build, source, folder, sql):
    copy = os.path.join(folder, "change" + os.path.splitext(source)[1])
    out = subprocess.run([sys.executable, "-c", CHILD, kind, build, source, copy, sql],
                         stdout=subprocess.PIPE, check=True)
    figures = json.loads(out.stdout.decode().strip().splitlines()[-1])
    return figures["seconds"], figures["cpu"], figures["count"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--keep")
    parser.add_argument("--other", help="another build directory of the module to compare with")
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--only", default="1,2,3", help="the statements measured, by number")
    args = parser.parse_args()

    # The grown files come from orders_scale.py's own writer.
    sys.path.insert(0, BUILD)
    sys.path.insert(0, HERE)
    import orders_scale  # noqa: E402
    from busy_beside import BusyBeside  # noqa: E402

    folder = args.keep or tempfile.mkdtemp(prefix="ostrix-update-in-place-")
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(HERE, "..", "tests", "fixtures", "large", "orders50k_v2010.accdb")
    files = orders_scale.Contenders(folder, source, args.size, orders_scale.fixture_rows(source),
                                    reuse=bool(args.keep), names="random")
    contenders = [("ostrix", "ostrix", BUILD, files.access)]
    if args.other:
        contenders.append(("other", "ostrix", os.path.abspath(args.other), files.access))
    contenders.append(("sqlite3", "sqlite3", "", files.native))
    chosen = [int(n) for n in args.only.split(",")]
    with BusyBeside(args.busy):
        print(f"{args.size} rows, {args.rounds} rounds, {args.busy} busy processes beside; "
              f"ostrix: {BUILD}; other: {args.other or '-'}")
        for number, (sql, target) in enumerate(STATEMENTS, 1):
            if number not in chosen:
                continue
            sql = sql.format(last=args.size - 20000)
            times = {name: [] for name, *_ in contenders}
            cpus = {name: [] for name, *_ in contenders}
            counts = set()
            for _ in range(args.rounds):
                for name, kind, build, path in contenders:
                    seconds, cpu, count = run_child(kind, build, path, folder, sql)
                    times[name].append(seconds)
                    cpus[name].append(cpu)
                    counts.add(count)
            if len(counts) != 1:
                raise RuntimeError(f"{sql} changed {sorted(counts)} rows")
            changed = counts.pop()
            median = {name: statistics.median(t) for name, t in times.items()}
            cpu = {name: statistics.median(t) for name, t in cpus.items()}
            print(f"\n{sql}  ({changed} rows, with the commit)")
            for name, t in times.items():
                print(f"  {name:>8}: median {median[name] * 1000:8.1f} ms  best {min(t) * 1000:8.1f} ms  "
                      f"{median[name] / changed * 1e6:6.2f} us/row  "
                      f"cpu median {cpu[name] * 1000:8.1f} ms  best {min(cpus[name]) * 1000:8.1f} ms")
            ratio = median["ostrix"] / median["sqlite3"]
            print(f"  ostrix / sqlite3 {ratio:5.2f}  target <= {target}: {'met' if ratio <= target else 'missed'}"
                  + (f"  ostrix / other {median['ostrix'] / median['other']:5.2f}" if args.other else "")
                  + f"  {orders_scale.load()}")
            ratio = cpu["ostrix"] / cpu["sqlite3"]
            print(f"  cpu: ostrix / sqlite3 {ratio:5.2f}"
                  + (f"  ostrix / other {cpu['ostrix'] / cpu['other']:5.2f}" if args.other else ""), flush=True)


if __name__ == "__main__":
    main()
