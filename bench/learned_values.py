"""The memory of what a connection learns of a text index, build against
build, on the grown Orders table (orders_scale.py --keep grows it): each
build's module runs in processes of its own, taking turns round after
round, and in each process

  - the first SELECT DISTINCT Customer of a fresh connection (execute, the
    rows iterated and not kept): its CPU time, and the peak resident memory
    of the process above what it held before the statement, as a user sees
    it (VmHWM, reset by writing 5 to /proc/self/clear_refs just before the
    statement: the C++ memory and the page cache's images count, which
    Python's own tracing does not see);
  - the memory the process holds once the cursor is closed, above what it
    held before the statement: the bytes malloc has handed out (mallinfo2),
    and the resident memory (which counts the page cache's images too);
  - then, on that connection, GROUP BY Customer and a join on Customer of
    2,000 outer rows: the median CPU time of a few runs each;
  - last, once that connection is closed, the same statement on a second
    fresh connection: its peak and the resident memory held once its
    cursor is closed, above what the process held before it.

The figures printed are the medians of the rounds. Every build's answers
are checked against the first's.

Usage: learned_values.py FILE [BUILD ...] [--rounds N] [--repeat N]
Each BUILD is a build folder holding the module (default: this
repository's build)."""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

STATEMENTS = [
    ("GROUP BY Customer", "SELECT Customer, count(*) FROM Orders GROUP BY Customer"),
    ("join on Customer", "SELECT count(*) FROM Orders a JOIN Orders b ON a.Customer = b.Customer "
                         "WHERE a.OrderID <= 2000"),
]


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def malloc_bytes():
    """The bytes malloc has handed out and not had back, or None where the C
    library does not tell."""
    try:
        libc = ctypes.CDLL(None)
        libc.mallinfo2.restype = MallInfo2
    except (OSError, AttributeError):
        return None
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def resident(field="VmRSS"):
    """VmRSS or VmHWM of this process in bytes."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def first_distinct(con):
    """Runs the DISTINCT as the first statement of CON, the rows iterated
    and not kept: its CPU time, the peak resident memory above what the
    process held before it, the resident memory held once the cursor is
    closed above the same, and the rows' count, lowest and highest."""
    rss = resident()
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    cur = con.cursor()
    start = time.process_time()
    cur.execute("SELECT DISTINCT Customer FROM Orders")
    count, low, high = 0, None, None
    for row in cur:
        count += 1
        low = row[0] if low is None or row[0] < low else low
        high = row[0] if high is None or row[0] > high else high
    elapsed = time.process_time() - start
    peak = resident("VmHWM") - rss
    cur.close()
    del cur
    return elapsed, peak / 2 ** 20, (resident() - rss) / 2 ** 20, [count, low, high]


def child(build, path, repeat):
    sys.path.insert(0, os.path.abspath(build))
    import ostrix
    con = ostrix.connect(Database=path, ReadOnly=True)
    heap = malloc_bytes()
    first, peak, held, answer = first_distinct(con)
    out = {"first ms": first * 1000,
           "peak MiB": peak,
           "held malloc MiB": None if heap is None else (malloc_bytes() - heap) / 2 ** 20,
           "held resident MiB": held,
           "answers": answer}
    cur = con.cursor()
    for label, sql in STATEMENTS:
        times = []
        for _ in range(repeat):
            start = time.process_time()
            cur.execute(sql)
            answer = cur.fetchall()
            times.append(time.process_time() - start)
        out[label + " ms"] = statistics.median(times) * 1000
        out["answers"].append([len(answer), repr(answer[:2])])
    con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    _, out["2nd peak MiB"], out["2nd held MiB"], answer = first_distinct(con)
    out["answers"].append(answer)
    con.close()
    print(json.dumps(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("builds", nargs="*")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    builds = args.builds or [os.path.join(HERE, "..", "build")]
    if args.child:
        child(builds[0], args.file, args.repeat)
        return
    figures = {b: [] for b in builds}
    answers = None
    for r in range(args.rounds):
        order = builds[r % len(builds):] + builds[:r % len(builds)]
        for build in order:
            got = json.loads(subprocess.run([sys.executable, __file__, "--child", args.file, build,
                                             "--repeat", str(args.repeat)], capture_output=True, text=True,
                                            check=True).stdout)
            if answers is None:
                answers = got["answers"]
            elif got["answers"] != answers:
                sys.exit(f"{build}: answers {got['answers']}, the first {answers}")
            figures[build].append(got)
    print(f"{os.path.basename(args.file)}: medians of {args.rounds} rounds, load average "
          f"{os.getloadavg()[0]:.1f}")
    labels = (["first ms", "peak MiB", "held malloc MiB", "held resident MiB"] + [s[0] + " ms" for s in STATEMENTS] +
              ["2nd peak MiB", "2nd held MiB"])
    print("build".ljust(30) + "".join(label.rjust(22) for label in labels))
    for build in builds:
        cells = []
        for label in labels:
            values = [f[label] for f in figures[build] if f[label] is not None]
            cells.append((f"{statistics.median(values):.1f}" if values else "-").rjust(22))
        name = os.path.basename(os.path.dirname(os.path.abspath(build))) + "/" + os.path.basename(
            os.path.abspath(build))
        print(name[-30:].ljust(30) + "".join(cells))


if __name__ == "__main__":
    main()
