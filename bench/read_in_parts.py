"""The memory of reading a big table whole and in parts, on the grown Orders
table of orders_scale.py (--keep DIR grows orders200000.accdb and
orders800000.accdb there, beside the SQLite files holding the same rows).
Each way of reading runs in a process of its own, on a fresh read-only
connection:

  - whole: SELECT * FROM Orders, its rows iterated and not kept;
  - key range: SELECT * FROM Orders WHERE OrderID > ? ORDER BY OrderID
    LIMIT PART, giving the last key read, until a part comes back short;
  - offset: SELECT * FROM Orders ORDER BY OrderID LIMIT PART OFFSET ?;
  - offset scan: the same without ORDER BY (the parts of a scan, in the
    order the scan gives);
  - sqlite3: SELECT * FROM Orders on the SQLite file, stepped as fetched.

For each it prints the peak resident memory of the process above what it
held before the first statement (VmHWM, reset by writing 5 to
/proc/self/clear_refs just before: the rows a result holds, the page cache's
images and parsed index pages and everything else the C++ side holds), the
resident memory still held above that once the last cursor is closed and the
connection is still open (what the connection's caches keep), and once the
connection is closed too (both after malloc_trim, so that memory freed but
kept by malloc does not count); the bytes malloc has handed out and not had
back once the last cursor is closed, above those before the first
statement (the page cache's images are mapped apart from malloc and are
not among them); and the CPU seconds of the reading (a figure
of a busy machine: compare them with each other only).

Usage: read_in_parts.py DIR [--sizes 200000,800000] [--part 10000]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import ctypes
import json
import os
import sqlite3
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
sys.path.insert(0, BUILD)

from learned_values import malloc_bytes, resident  # noqa: E402

WAYS = ["whole", "key range", "offset", "offset scan", "sqlite3"]


def resident_mib(field):
    """VmRSS or VmHWM of this process in MiB."""
    return resident(field) / 1048576


def malloc_mib():
    """The MiB malloc has handed out and not had back (0 where the C
    library does not tell)."""
    return (malloc_bytes() or 0) / 1048576


def settled_mib():
    """VmRSS once malloc has given the memory it holds free back to the
    system (malloc_trim), so that what stays is what something holds."""
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass
    return resident_mib("VmRSS")


def read_whole(cur, part):
    cur.execute("SELECT * FROM Orders")
    return sum(1 for _ in cur)


def read_by_key(cur, part):
    count, last = 0, -1
    while True:
        cur.execute("SELECT * FROM Orders WHERE OrderID > ? ORDER BY OrderID LIMIT ?", (last, part))
        got = 0
        for row in cur:
            last = row[0]
            got += 1
        count += got
        if got < part:
            return count


def read_by_offset(cur, part, order=" ORDER BY OrderID"):
    count = 0
    while True:
        cur.execute(f"SELECT * FROM Orders{order} LIMIT ? OFFSET ?", (part, count))
        got = sum(1 for _ in cur)
        count += got
        if got < part:
            return count


READERS = {"whole": read_whole, "key range": read_by_key, "offset": read_by_offset,
           "offset scan": lambda cur, part: read_by_offset(cur, part, ""), "sqlite3": read_whole}


def child(way, path, part):
    """Run in a process of its own: prints the figures of one way of reading, as JSON."""
    import ostrix
    if way == "sqlite3":
        con = sqlite3.connect(path)
    else:
        con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = resident_mib("VmRSS")
    allocated = malloc_mib()
    start = time.process_time()
    rows = READERS[way](cur, part)
    seconds = time.process_time() - start
    peak = resident_mib("VmHWM") - before
    cur.close()
    kept = settled_mib() - before
    held = malloc_mib() - allocated
    con.close()
    closed = settled_mib() - before
    print(json.dumps({"rows": rows, "peak": peak, "kept": kept, "closed": closed, "held": held, "seconds": seconds}))


def measure(way, path, part):
    run = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", way, path, str(part)],
                         stdout=subprocess.PIPE, check=True)
    return json.loads(run.stdout.decode().strip().splitlines()[-1])


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--sizes", default="200000,800000")
    parser.add_argument("--part", type=int, default=10000)
    args = parser.parse_args()
    print(f"parts of {args.part} rows; memory in MiB above the process before the first statement")
    print(f"{'rows':>7}  {'way':<11} {'peak':>7} {'kept':>7} {'closed':>7} {'malloc':>7} {'CPU s':>7}")
    for size in (int(s) for s in args.sizes.split(",")):
        access = os.path.join(args.folder, f"orders{size}.accdb")
        native = os.path.join(args.folder, f"orders{size}.db")
        for way in WAYS:
            f = measure(way, native if way == "sqlite3" else access, args.part)
            if f["rows"] != size:
                raise RuntimeError(f"{way} read {f['rows']} rows of {size}")
            print(f"{size:>7}  {way:<11} {f['peak']:7.1f} {f['kept']:7.1f} {f['closed']:7.1f} {f['held']:7.1f} {f['seconds']:7.2f}",
                  flush=True)


if __name__ == "__main__":
    main()
