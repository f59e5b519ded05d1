"""Long values at size: one Long Text value of 5, 10, 20 and 40 MB written
into the Notes column of a copy of the Orders file (INSERT and commit),
then read back (SELECT of that row), each in a process of its own so that
the peak resident memory is that write's. Sizes take turns within every
round, so that a busy machine slows them alike; each figure is the median
of the rounds, printed with the machine's load when it was taken.

Figures, per size: write seconds, read seconds, and "held": the peak
resident memory of the process during the write (commit included) less
the resident memory just before it, when the connection is open and the
value (a Python str of that many ASCII characters) is already built; the
peak is reset there (clear_refs). "read held" is the same for the read
(execute and fetch, the str read back included), measured from the
connection opened for it. The read checks that the value comes back
equal, on a connection of its own. Targets: the 40 MB write and read take at most 4.5 times the
10 MB ones (time linear in the size), and the write holds at most 3 times
the value. --check also reads the written value with mdb-export (the
independent reader) and compares it.

Usage: long_value.py [--sizes 5,10,20,40] [--rounds 3] [--fixtures DIR]
       [--check]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import csv
import io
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
from orders_scale import resident_mib  # noqa: E402

MB = 1 << 20
CUSTOMER = "Long value bench"
RATIO_TARGET = 4.5
MEMORY_TARGET = 3.0


def value_of(size_mb):
    """SIZE_MB megabytes of ASCII text that does not repeat within a page."""
    unit = "".join(f"line {i:06d} of a long note; " for i in range(2000))
    n = size_mb * MB
    return (unit * (n // len(unit) + 1))[:n]


def child(path, size_mb):
    """Run in a process of its own: writes the value, reads it back and
    prints the figures as JSON."""
    value = value_of(size_mb)
    con = ostrix.connect(Database=path)
    cursor = con.cursor()
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = resident_mib("VmRSS")
    start = time.perf_counter()
    cursor.execute("INSERT INTO Orders (Customer, Notes) VALUES (?, ?)", (CUSTOMER, value))
    con.commit()
    written = time.perf_counter() - start
    held = resident_mib("VmHWM") - before
    # The read on a connection of its own, so that it finds no page the
    # write left in the cache.
    con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    cursor = con.cursor()
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = resident_mib("VmRSS")
    start = time.perf_counter()
    cursor.execute("SELECT Notes FROM Orders WHERE Customer = ?", (CUSTOMER,))
    back = cursor.fetchone()[0]
    read = time.perf_counter() - start
    read_held = resident_mib("VmHWM") - before
    con.close()
    print(json.dumps({"write": written, "read": read, "held": held, "read_held": read_held,
                      "equal": back == value}))


def run_child(path, size_mb):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", path, str(size_mb)],
                         stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout.decode().strip().splitlines()[-1])


MDBTOOLS_TEXT_LIMIT = 199999


def check_with_mdbtools(path, size_mb):
    """The value as mdb-export reads it equals the one written (mdb-export
    gives the first 199,999 characters of a longer Long Text)."""
    out = subprocess.run(["mdb-export", "-D", "%Y-%m-%d", path, "Orders"], stdout=subprocess.PIPE, check=True)
    csv.field_size_limit(1 << 31)
    for row in csv.DictReader(io.StringIO(out.stdout.decode())):
        if row["Customer"] == CUSTOMER:
            return row["Notes"] == value_of(size_mb)[:MDBTOOLS_TEXT_LIMIT]
    return False


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="5,10,20,40")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--check", action="store_true", help="compare each written value with mdb-export's")
    args = parser.parse_args()
    source = os.path.join(args.fixtures, "large", "orders50k_v2010.accdb")
    if not os.path.isfile(source):
        sys.exit(f"fixture not found: {source} (set OSTRIX_FIXTURES to the folder of the Access test databases)")
    sizes = [int(s) for s in args.sizes.split(",")]
    folder = tempfile.mkdtemp(prefix="ostrix-long-value-")
    figures = {size: [] for size in sizes}
    try:
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
        for r in range(args.rounds):
            for size in sizes:
                path = os.path.join(folder, f"orders_{size}.accdb")
                shutil.copyfile(source, path)
                f = run_child(path, size)
                f["load"] = os.getloadavg()[0]
                if not f["equal"]:
                    sys.exit(f"{size} MB: the value read back differs from the one written")
                # mdb-export reads a chain of less than 16 MiB (it takes the
                # definition's top byte for flags); the text is stored in
                # UTF-16, two bytes a character.
                if args.check and r == 0 and 2 * size * MB >= 1 << 24:
                    print(f"{size:>4} MB: stored in {2 * size} MiB, more than mdb-export reads", flush=True)
                elif args.check and r == 0:
                    ok = check_with_mdbtools(path, size)
                    print(f"{size:>4} MB: mdb-export reads the value {'equal' if ok else 'DIFFERENT'}", flush=True)
                    if not ok:
                        sys.exit(1)
                figures[size].append(f)
                os.remove(path)
        medians = {}
        for size in sizes:
            fs = figures[size]
            m = {k: statistics.median(f[k] for f in fs) for k in ("write", "read", "held", "read_held", "load")}
            medians[size] = m
            print(f"{size:>4} MB: write {m['write']:7.2f} s  read {m['read']:6.2f} s  held {m['held']:6.0f} MiB "
                  f"({m['held'] / size:.2f} x the value; target <= {MEMORY_TARGET}: "
                  f"{'met' if m['held'] <= MEMORY_TARGET * size else 'missed'})  "
                  f"read held {m['read_held']:4.0f} MiB ({m['read_held'] / size:.2f} x)  load {m['load']:.1f}",
                  flush=True)
        if 10 in medians and 40 in medians:
            for k in ("write", "read"):
                ratio = medians[40][k] / medians[10][k]
                print(f"{k} 40 MB / 10 MB: {ratio:.2f}  target <= {RATIO_TARGET}: "
                      f"{'met' if ratio <= RATIO_TARGET else 'missed'}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
