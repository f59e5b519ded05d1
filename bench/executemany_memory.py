"""Memory of large writes: what ostrix holds while one executemany of
750,000 rows runs into an empty Orders table (from a list, and from a
generator), and the peak of a 20,000-row write transaction on the
800,000-row table, against Python's sqlite3 doing the same on a native file
with the same indexes. Each load runs in a process of its own, so that
the peak resident memory is that load's.

Figures: "held" is the peak resident memory of the process during the
call (commit included) less the resident memory just before the call, when
the connection is open and a list of rows is already built (the rows are
the caller's, not the module's); the peak is reset then (clear_refs), so
that building the list does not count. The peak of the 20k transaction is
given the same way, and as the whole process's peak.

Usage: executemany_memory.py [--rows 750000] [--fixtures DIR] [--keep DIR]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
sys.path.insert(0, BUILD)
sys.path.insert(0, HERE)

import ostrix  # noqa: E402
from orders_scale import INDEXES, INSERT, SCHEMA, order_row, resident_mib  # noqa: E402

LOAD_TARGET = 150
TRANSACTION_TARGET = 120


def child(engine, path, first, last, source):
    """Run in a process of its own: adds rows FIRST to LAST - 1 in one
    executemany and its commit, and prints the figures as JSON."""
    rss = resident_mib("VmRSS")
    if source == "list":
        rows = [order_row(i) for i in range(first, last)]
    else:
        rows = (order_row(i) for i in range(first, last))
    listed = resident_mib("VmRSS") - rss
    if engine == "ostrix":
        con = ostrix.connect(Database=path)
    else:
        sqlite3.register_adapter(bool, int)
        con = sqlite3.connect(path)
    # The peak from here on.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = resident_mib("VmRSS")
    start = time.perf_counter()
    con.cursor().executemany(INSERT, rows)
    con.commit()
    elapsed = time.perf_counter() - start
    peak = resident_mib("VmHWM")
    con.close()
    print(json.dumps({"seconds": elapsed, "held": peak - before, "peak": peak, "rows": listed}))


def run_child(engine, path, first, last, source):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", engine, path, str(first), str(last),
                          source], stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout.decode().strip().splitlines()[-1])


def empty_copies(folder, source):
    """An Access file whose Orders table has no rows, and its native twin."""
    access = os.path.join(folder, "empty.accdb")
    shutil.copyfile(source, access)
    con = ostrix.connect(Database=access)
    con.cursor().execute("DELETE FROM Orders")
    con.commit()
    con.close()
    native = os.path.join(folder, "empty.db")
    con = sqlite3.connect(native)
    con.execute(SCHEMA)
    for sql in INDEXES:
        con.execute(sql)
    con.commit()
    con.close()
    return access, native


def verdict(value, target):
    return f"target < {target} MiB: {'met' if value < target else 'missed'}"


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=750000)
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--keep", help="build the files in this folder and leave them there")
    args = parser.parse_args()
    source = os.path.join(args.fixtures, "large", "orders50k_v2010.accdb")
    folder = args.keep or tempfile.mkdtemp(prefix="ostrix-executemany-memory-")
    os.makedirs(folder, exist_ok=True)
    try:
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        empty_access, empty_native = empty_copies(folder, source)
        print(f"\nOne executemany of {args.rows} rows into an empty table, and its commit:")
        grown = {}
        for kind in ("list", "generator"):
            figures = {}
            for engine, empty in (("ostrix", empty_access), ("sqlite3", empty_native)):
                path = os.path.join(folder, f"{kind}-{os.path.basename(empty)}")
                shutil.copyfile(empty, path)
                figures[engine] = run_child(engine, path, 0, args.rows, kind)
                grown[engine] = path
            o, s = figures["ostrix"], figures["sqlite3"]
            print(f"  {kind:>9}: ostrix {o['seconds']:6.1f} s, held {o['held']:6.1f} MiB beyond its input "
                  f"(peak {o['peak']:.0f} MiB, the list {o['rows']:.0f} MiB)  sqlite3 {s['seconds']:6.1f} s, "
                  f"held {s['held']:5.1f} MiB  time ratio {o['seconds'] / s['seconds']:.2f}  "
                  f"{verdict(o['held'], LOAD_TARGET)}", flush=True)

        # The table of the generator's load, grown to 800,000 rows, then one
        # transaction of 20,000 rows more.
        total = 800000
        if args.rows < total:
            for engine in ("ostrix", "sqlite3"):
                run_child(engine, grown[engine], args.rows, total, "generator")
        print(f"\nA write transaction of 20000 rows (executemany of a list) into {max(total, args.rows)} rows:")
        figures = {}
        for engine in ("ostrix", "sqlite3"):
            figures[engine] = run_child(engine, grown[engine], total, total + 20000, "list")
        o, s = figures["ostrix"], figures["sqlite3"]
        print(f"  ostrix {o['seconds']:6.2f} s, peak {o['held']:6.1f} MiB above the process before it "
              f"(process peak {o['peak']:.0f} MiB)  sqlite3 {s['seconds']:6.2f} s, {s['held']:5.1f} MiB "
              f"(process peak {s['peak']:.0f} MiB)  {verdict(o['held'], TRANSACTION_TARGET)}", flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
