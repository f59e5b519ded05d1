"""UPDATE and DELETE of 10 % of the rows of the Orders table (chosen by
OrderID % 10, no index serving it), each statement with its commit in a
process of its own on a fresh copy of the file (made durable before it
runs): its time and the memory it held (the peak resident memory while it
ran above the resident memory before it), for this build of the module,
for another one (--against, the build folder of an earlier version, say)
and for Python's sqlite3 on a native file holding the same rows with the
same indexes. The files are those of orders_scale.py (--keep reuses a
folder of them). The contenders take turns within every round, so that a
busy machine slows them alike; a figure is the median of the rounds,
printed with the machine's load when it was taken.

With --strace, one more run of each build under strace -c counts the calls
that map and unmap memory (mmap, munmap, brk, madvise) of the statement's
whole process.

Targets: ostrix at most 2.5 times sqlite3's time and at most the --against
build's; memory at most the --against build's.

Usage: row_changes.py [--sizes 200000,800000] [--rounds 3] [--keep DIR]
       [--against BUILD] [--busy N] [--strace] [--statements update,delete]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

STATEMENTS = {
    "update": "UPDATE Orders SET Price = Price + 1 WHERE OrderID % 10 = 0",
    "delete": "DELETE FROM Orders WHERE OrderID % 10 = 0",
}
SYSCALLS = ("mmap", "munmap", "brk", "madvise")


def child(contender, build, path, sql):
    """Run in a process of its own: runs SQL and the commit on PATH and prints,
    as JSON, the seconds, the rows changed and the MiB held."""
    if build:
        os.environ["OSTRIX_BUILD_DIR"] = build  # the module orders_scale imports
    sys.path.insert(0, HERE)
    from orders_scale import resident_mib
    if contender == "ostrix":
        import ostrix
        con = ostrix.connect(Database=path)
    else:
        import sqlite3
        con = sqlite3.connect(path)
    cur = con.cursor()
    before = resident_mib("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # the peak starts again from here
    start = time.perf_counter()
    cur.execute(sql)
    con.commit()
    elapsed = time.perf_counter() - start
    held = resident_mib("VmHWM") - before
    count = cur.rowcount
    con.close()
    print(json.dumps([elapsed, count, held]))


def run_child(contender, build, source, folder, sql, strace=None):
    suffix = os.path.splitext(source)[1]
    copy = os.path.join(folder, f"change{suffix}")
    # Made durable first: the commit's flush would otherwise write the whole
    # copy back within the timed change.
    sys.path.insert(0, HERE)
    from orders_scale import settled_copy
    settled_copy(source, copy)
    command = [sys.executable, os.path.abspath(__file__), "--child", contender, build, copy, sql]
    if strace:
        command = ["strace", "-f", "-c", "-o", strace, "-e", "trace=" + ",".join(SYSCALLS)] + command
    out = subprocess.run(command, stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout.decode().strip().splitlines()[-1])


def strace_counts(path):
    """The calls of each of SYSCALLS in an strace -c summary."""
    counts = dict.fromkeys(SYSCALLS, 0)
    with open(path) as summary:
        for line in summary:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[-1] in counts and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    return counts


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--child":
        child(*sys.argv[2:])
        return
    build = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
    sys.path.insert(0, HERE)
    import orders_scale
    parser = argparse.ArgumentParser()
    parser.add_argument("--against", help="the build folder of another version of the module")
    parser.add_argument("--strace", action="store_true", help="count the mapping calls of one run each")
    parser.add_argument("--statements", default="update,delete")
    with orders_scale.BenchRun(parser, "200000,800000", 3, "", "ostrix-row-changes-") as run:
        args = run.args
        builds = [("ostrix", build)] + ([("against", os.path.abspath(args.against))] if args.against else [])
        names = [name for name, _ in builds] + ["sqlite3"]
        for statement in args.statements.split(","):
            sql = STATEMENTS[statement]
            print(f"\n{sql} and its commit, median of {args.rounds} rounds, each in a process of its own"
                  f"{'; --against ' + builds[1][1] if args.against else ''}:", flush=True)
            for size in run.sizes:
                files = run.contenders(size)
                figures = {name: [] for name in names}
                loads = []
                for _ in range(args.rounds):
                    for name, folder in builds:
                        figures[name].append(run_child("ostrix", folder, files.access, run.folder, sql))
                    figures["sqlite3"].append(run_child("sqlite3", "", files.native, run.folder, sql))
                    loads.append(os.getloadavg()[0])
                counts = {count for name in names for _, count, _ in figures[name]}
                if len(counts) != 1:
                    raise RuntimeError(f"{statement} changed {sorted(counts)} rows")
                seconds = {name: statistics.median(t for t, _, _ in figures[name]) for name in names}
                held = {name: statistics.median(m for _, _, m in figures[name]) for name in names}
                line = "  ".join(f"{name} {seconds[name]:6.2f} s {held[name]:5.0f} MiB" for name in names)
                print(f"  {counts.pop():>6} of {size:>7}: {line}  load {statistics.median(loads):.1f}", flush=True)
                ratio = seconds["ostrix"] / seconds["sqlite3"]
                print(f"    time / sqlite3's {ratio:5.2f} (target <= 2.5: {'met' if ratio <= 2.5 else 'missed'})",
                      end="")
                if args.against:
                    ratio = seconds["ostrix"] / seconds["against"]
                    more = held["ostrix"] - held["against"]
                    print(f"  time / --against's {ratio:5.2f} (target <= 1: {'met' if ratio <= 1 else 'missed'})"
                          f"  memory beyond --against's {more:+5.0f} MiB (target <= 0: "
                          f"{'met' if more <= 0 else 'missed'})", end="")
                print(flush=True)
                if args.strace:
                    for name, folder in builds:
                        summary = os.path.join(run.folder, "strace.txt")
                        run_child("ostrix", folder, files.access, run.folder, sql, strace=summary)
                        counts = strace_counts(summary)
                        print(f"    {name} under strace -c: " + "  ".join(f"{k} {v}" for k, v in counts.items()),
                              flush=True)


if __name__ == "__main__":
    main()
