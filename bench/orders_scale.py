"""Speed at scale: the Orders table of the benchmark database grown to
50,000, 200,000 and 800,000 rows by ostrix's own writer, against Python's
sqlite3 on a native file holding the same rows with the same indexes
(OrderID key, Customer, OrderDate). Each measurement runs both contenders
in turns within one run, so that a busy machine slows them alike, and
prints both figures (the median of the rounds beside the best), their
ratio and the target.

  - growing the 50k table to each size in one executemany, in a process
    of its own: time, and the memory the module held for it: the peak
    resident memory above that of the process before the list of rows was
    built, less the size of that list, measured in a process of its own
  - ORDER BY Customer (every row fetched), GROUP BY Customer, DISTINCT
    Customer, the count of the DISTINCT OrderDate and count(*) at every size, against sqlite3 comparing Customer under NOCASE; and
    count(*) again on a connection open for writing, and as the first
    statement of a fresh connection (read-only and for writing), and
    DISTINCT Customer as the first statement of a fresh connection
  - executemany of 100,000 rows in one transaction into the 200k table
  - executemany of 20,000 rows in one transaction at every size, and its
    per-row cost at each size against that at 50k, 200k and 800k, beside
    sqlite3's own growth (--sizes 800000,3200000 measures the growth to
    3.2M rows; --keep keeps the files, which take long to grow); and the
    memory the module held for it at the largest size (measured as for the
    growing)
  - UPDATE and DELETE of 10 % of the rows, chosen by a column no index
    holds, at every size, and their per-row cost against that at 200k
Every timed figure is the median of the rounds (each round runs both
contenders in turn), printed with the load average of the machine when it
was taken.
  - 10,000 primary-key lookups from Python at every size
  - SELECT * ... ORDER BY OrderDate DESC LIMIT 10 at every size
  - count(*) of a range and of a LIKE prefix over Customer, and the same
    selecting OrderID, Customer and Region, at every size, against
    sqlite3's walk of its index over the same range ("ranges")
  - count(*) of a LIKE over Region and of a comparison of Quantity and of
    Price (no index holds them), and the same selecting three columns, at
    every size, against sqlite3 scanning the same rows ("filters")
  - the first full scan of a fresh process (SELECT count(*),
    sum(Quantity) FROM Orders, execute + fetchall), at every size, and the
    second one of that process beside it ("first")
  - 2,000 primary-key lookups on a fresh connection of a fresh process,
    at every size ("cold")
  - jetsql FILE 'SELECT * FROM Orders' against sqlite3 -csv: time and peak
    memory of the process, at every size; and jetdump FILE Orders (the same
    bytes, straight from the storage engine) against jetsql

Usage: orders_scale.py [--sizes 50000,200000,800000] [--rounds N]
       [--fixtures DIR] [--jetsql PATH] [--jetdump PATH] [--keep DIR]
       [--parts insert,update,delete,reads,ranges,filters,lookup,limit,first,cold,tools]
       [--names turn,random] [--busy N]
The module is imported from $OSTRIX_BUILD_DIR (default: build); jetsql and
jetdump are taken from there too (bin/) unless --jetsql or --jetdump names
them. --keep builds the files in DIR and leaves them there; files of a size
already there are used again as they are. --parts runs only the measurements
named ("insert": the executemany inserts; "update", "delete": the UPDATE and
DELETE statements; "reads": ORDER BY, GROUP BY and count(*); "ranges": the
range and LIKE counts; "filters": the scans testing a column no index holds). --names picks the files: "turn" (the default), the
5,000 names "Customer 0" .. "Customer 4999" in turn, so that rows lie in
the order of their names' keys in runs; "random", a name drawn at random
among size / 10 for every row (80,000 at 800k, about ten rows each), the
rows in no key order, as real files hold them; "turn,random" measures the
reads and ranges on both. --busy N runs N processes that spin on the CPU
beside the measurement (a busy machine), stopped at the end."""
import argparse
import datetime
import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
sys.path.insert(0, BUILD)

import ostrix  # noqa: E402
from busy_beside import BusyBeside  # noqa: E402
from cursor_fetch import best_times as interleaved  # noqa: E402

COLUMNS = "Customer, Region, Quantity, Price, Amount, OrderDate, Shipped, Notes"
INSERT = f"INSERT INTO Orders ({COLUMNS}) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
SCHEMA = ("CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY AUTOINCREMENT, Customer TEXT, Region TEXT, "
          "Quantity INTEGER, Price REAL, Amount REAL, OrderDate TIMESTAMP, Shipped BOOLEAN, Notes TEXT)")
INDEXES = ["CREATE INDEX ByCustomer ON Orders (Customer)", "CREATE INDEX ByDate ON Orders (OrderDate)"]
LIMIT_SQL = "SELECT * FROM Orders ORDER BY OrderDate DESC LIMIT 10"
LOOKUP_SQL = "SELECT * FROM Orders WHERE OrderID = ?"
REGIONS = ["North", "South", "Zürich", "Île-de-France", "East"]
BASE = datetime.datetime(2000, 1, 1)


def scattered(i, names):
    """A name number for row I drawn at random among NAMES (a fixed hash of
    I, so that every process draws the same)."""
    h = (i * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF
    h = ((h ^ (h >> 16)) * 0x45D9F3B) & 0xFFFFFFFF
    h = ((h ^ (h >> 16)) * 0x45D9F3B) & 0xFFFFFFFF
    return (h ^ (h >> 16)) % names


def customer(i, names=0):
    """The Customer of generated row I: the 5,000 names in turn, or one drawn
    at random among NAMES."""
    return f"Customer {scattered(i, names) if names else i % 5000}"


def order_row(i, names=0):
    """The values of generated row I; a memo in every tenth row."""
    return (customer(i, names), REGIONS[i % 5], i % 1000, 1.5 + i % 997,
            round(12.25 * (i % 77), 2), BASE + datetime.timedelta(minutes=(i * 7919) % (20 * 365 * 1440)),
            i % 2 == 0, ("note " * (20 + i % 90)) if i % 10 == 0 else None)


UPDATE_SQL = "UPDATE Orders SET Price = Price + 1 WHERE Quantity < 100"
DELETE_SQL = "DELETE FROM Orders WHERE Quantity < 100"


def verdict(ratio, target):
    return f"ratio {ratio:6.2f}  target <= {target}: {'met' if ratio <= target else 'missed'}"


def load():
    """The machine's load average over the last minute, as printed beside a figure."""
    return f"load {os.getloadavg()[0]:.1f}"


def resident_mib(field):
    """VmRSS or VmHWM of this process in MiB."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def grow_child(path, first, last, names=0):
    """Run in a process of its own: adds rows FIRST to LAST - 1 to the file in
    one executemany and prints, as JSON, the seconds it took (commit
    included) and the peak resident memory above that of the process before
    the list of rows was built (the peak is reset there). The module binds
    the rows a group at a time as it writes them; the journal of the open
    transaction is in the figure, and so is the list: input_child measures
    it on its own."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = resident_mib("VmRSS")
    rows = [order_row(i, names) for i in range(first, last)]
    con = ostrix.connect(Database=path)
    start = time.perf_counter()
    con.cursor().executemany(INSERT, rows)
    con.commit()
    elapsed = time.perf_counter() - start
    peak = resident_mib("VmHWM")
    con.close()
    print(json.dumps({"seconds": elapsed, "peak": peak - before}))


def input_child(first, last):
    """Run in a process of its own: prints, as JSON, what building the list
    of rows FIRST to LAST - 1 grows the resident memory by."""
    before = resident_mib("VmRSS")
    rows = [order_row(i) for i in range(first, last)]
    print(json.dumps({"rows": resident_mib("VmRSS") - before, "count": len(rows)}))


def child_figures(*args):
    """The JSON a run of this script with ARGS prints last."""
    child = subprocess.run([sys.executable, os.path.abspath(__file__)] + [str(a) for a in args],
                           stdout=subprocess.PIPE, check=True)
    return json.loads(child.stdout.decode().strip().splitlines()[-1])


def grow(path, first, last, names=0):
    """Adds rows FIRST to LAST - 1 to the file in a process of its own:
    the seconds it took, the peak above the process before the input was
    built, and the size of the input."""
    grown = child_figures("--grow", path, first, last, names)
    listed = child_figures("--input", first, last)
    return grown["seconds"], grown["peak"], listed["rows"]


def fixture_rows(source):
    """The Orders rows of the fixture, OrderID first."""
    con = ostrix.connect(Database=source, ReadOnly=True)
    cur = con.cursor()
    cur.execute(f"SELECT OrderID, {COLUMNS} FROM Orders ORDER BY OrderID")
    rows = [tuple(r) for r in cur.fetchall()]
    con.close()
    return rows


class Contenders:
    """The grown Access file and its native counterpart of one size."""

    def __init__(self, folder, source, size, base_rows, reuse=False, names="turn"):
        self.size = size
        self.names = names
        suffix = "" if names == "turn" else "_random"
        self.access = os.path.join(folder, f"orders{size}{suffix}.accdb")
        self.native = os.path.join(folder, f"orders{size}{suffix}.db")
        self.grow_time, self.grow_peak, self.grow_rows = 0.0, 0.0, 0.0
        self.reused = reuse and os.path.exists(self.access) and os.path.exists(self.native)
        if self.reused:
            return
        shutil.copyfile(source, self.access)
        if os.path.exists(self.native):
            os.remove(self.native)
        drawn = size // 10 if names == "random" else 0
        if drawn:
            # The fixture's rows get names drawn as the grown ones do.
            base_rows = [(r[0], customer(i, drawn)) + tuple(r[2:]) for i, r in enumerate(base_rows)]
            con = ostrix.connect(Database=self.access)
            con.cursor().executemany("UPDATE Orders SET Customer = ? WHERE OrderID = ?",
                                     [(r[1], r[0]) for r in base_rows])
            con.commit()
            con.close()
        extra = [order_row(i, drawn) for i in range(len(base_rows), size)]
        if extra:
            self.grow_time, self.grow_peak, self.grow_rows = grow(self.access, len(base_rows), size, drawn)
        sqlite3.register_adapter(bool, int)
        con = sqlite3.connect(self.native)
        con.execute(SCHEMA)
        for sql in INDEXES:
            con.execute(sql)
        con.executemany(f"INSERT INTO Orders (OrderID, {COLUMNS}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", base_rows)
        con.executemany(INSERT, extra)
        con.commit()
        con.close()


def settled_copy(source, copy):
    """Copies SOURCE to COPY and makes the copy durable, so that writing the
    copy back to the disk is not left to run within the timed change (whose
    commit would wait for it)."""
    shutil.copyfile(source, copy)
    fd = os.open(copy, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def insert_runs(contenders, folder, count, offset):
    """Two runs inserting COUNT rows in one transaction, each into a fresh copy."""
    rows = [order_row(offset + i) for i in range(count)]

    def access():
        copy = os.path.join(folder, "insert.accdb")
        settled_copy(contenders.access, copy)
        con = ostrix.connect(Database=copy)
        start = time.perf_counter()
        con.cursor().executemany(INSERT, rows)
        con.commit()
        elapsed = time.perf_counter() - start
        con.close()
        return elapsed

    def native():
        copy = os.path.join(folder, "insert.db")
        settled_copy(contenders.native, copy)
        con = sqlite3.connect(copy)
        start = time.perf_counter()
        con.executemany(INSERT, rows)
        con.commit()
        elapsed = time.perf_counter() - start
        con.close()
        return elapsed

    return access, native


def statement_runs(contenders, folder, sql):
    """Two runs of one changing statement and its commit, each on a fresh
    copy; each returns its seconds and the rows it changed."""

    def access():
        copy = os.path.join(folder, "change.accdb")
        settled_copy(contenders.access, copy)
        con = ostrix.connect(Database=copy)
        cur = con.cursor()
        start = time.perf_counter()
        cur.execute(sql)
        con.commit()
        elapsed = time.perf_counter() - start
        count = cur.rowcount
        con.close()
        return elapsed, count

    def native():
        copy = os.path.join(folder, "change.db")
        settled_copy(contenders.native, copy)
        con = sqlite3.connect(copy)
        start = time.perf_counter()
        count = con.execute(sql).rowcount
        con.commit()
        elapsed = time.perf_counter() - start
        con.close()
        return elapsed, count

    return access, native


DISTINCT_SQL = "SELECT DISTINCT Customer FROM Orders"
READS = [
    ("ORDER BY Customer, fetch", "SELECT OrderID, Customer FROM Orders ORDER BY Customer",
     "SELECT OrderID, Customer FROM Orders ORDER BY Customer COLLATE NOCASE", 1.1),
    ("GROUP BY Customer", "SELECT Customer, count(*) FROM Orders GROUP BY Customer",
     "SELECT Customer, count(*) FROM Orders GROUP BY Customer COLLATE NOCASE", 1.3),
    ("count(*)", "SELECT count(*) FROM Orders", "SELECT count(*) FROM Orders", 2),
    ("DISTINCT Customer", DISTINCT_SQL, DISTINCT_SQL, 2),
    ("DISTINCT OrderDate", "SELECT count(*) FROM (SELECT DISTINCT OrderDate FROM Orders)",
     "SELECT count(*) FROM (SELECT DISTINCT OrderDate FROM Orders)", 1.5),
]
COUNT_SQL = "SELECT count(*) FROM Orders"

# (label, ostrix's SQL, sqlite3's SQL over the same range of its index, target)
BETWEEN = "Customer BETWEEN 'Customer 1234' AND 'Customer 1240'"
RANGE_READS = [
    ("count(*) BETWEEN", f"SELECT count(*) FROM Orders WHERE {BETWEEN}",
     f"SELECT count(*) FROM Orders WHERE {BETWEEN}", 2),
    ("count(*) LIKE 'customer 42%'", "SELECT count(*) FROM Orders WHERE Customer LIKE 'customer 42%'",
     "SELECT count(*) FROM Orders WHERE Customer >= 'Customer 42' AND Customer < 'Customer 43'", 2),
    ("BETWEEN, 3 columns", f"SELECT OrderID, Customer, Region FROM Orders WHERE {BETWEEN}",
     f"SELECT OrderID, Customer, Region FROM Orders WHERE {BETWEEN}", 1.5),
    ("LIKE, 3 columns", "SELECT OrderID, Customer, Region FROM Orders WHERE Customer LIKE 'customer 42%'",
     "SELECT OrderID, Customer, Region FROM Orders WHERE Customer >= 'Customer 42' AND Customer < 'Customer 43'",
     1.5),
]

# (label, the condition, target): scans testing a column no index holds,
# the same SQL for both contenders ("filters").
FILTERS = [
    ("count(*) Region LIKE 'nor%'", "SELECT count(*) FROM Orders WHERE Region LIKE 'nor%'", 1.3),
    ("count(*) Region LIKE '%ich'", "SELECT count(*) FROM Orders WHERE Region LIKE '%ich'", 1.3),
    ("count(*) Quantity < 100", "SELECT count(*) FROM Orders WHERE Quantity < 100", 1.3),
    ("count(*) Price BETWEEN", "SELECT count(*) FROM Orders WHERE Price BETWEEN 100 AND 200", 1.3),
    ("Region LIKE, 3 columns", "SELECT OrderID, Customer, Quantity FROM Orders WHERE Region LIKE 'nor%'", 1.3),
    ("Quantity <, 3 columns", "SELECT OrderID, Customer, Region FROM Orders WHERE Quantity < 100", 1.3),
]


def forced(sql):
    """SQL whose condition SQLite tests itself on every row: (cond) IS 1."""
    head, cond = sql.split(" WHERE ", 1)
    return f"{head} WHERE ({cond}) IS 1"


def sorted_rows(connection, sql):
    cursor = connection.cursor()
    cursor.execute(sql)
    return sorted(tuple(r) for r in cursor.fetchall())


def query(cursor, sql):
    """A run of SQL fetching every row; returns the number of rows."""
    def run():
        cursor.execute(sql)
        return len(cursor.fetchall())
    return run


def query_rounds(runs, rounds, clock=time.perf_counter):
    """The rows each run returns and its times of every round (by CLOCK),
    after one warm-up call each; the runs take turns within every round."""
    counts = [run() for run in runs]
    times = [[] for _ in runs]
    for _ in range(rounds):
        for i, run in enumerate(runs):
            start = clock()
            run()
            times[i].append(clock() - start)
    return counts, times


def first_count(connect, sql=COUNT_SQL):
    """A run that opens a fresh connection and times its first count(*)
    (or SQL) alone (the opening is left out)."""
    def run():
        connection = connect()
        try:
            cursor = connection.cursor()
            start = time.perf_counter()
            cursor.execute(sql)
            cursor.fetchall()
            return time.perf_counter() - start
        finally:
            connection.close()
    return run


def timed_rounds(runs, rounds):
    """As interleaved, for runs that time themselves (the copying is left
    out): the times of every round, per run."""
    times = [[] for _ in runs]
    for _ in range(rounds):
        for i, run in enumerate(runs):
            times[i].append(run())
    return times


def median_best(times):
    return statistics.median(times), min(times)


def lookups(cursor, ids):
    def run():
        for i in ids:
            cursor.execute(LOOKUP_SQL, (i,))
            assert len(cursor.fetchall()) == 1
    return run


def limit_query(cursor):
    def run():
        cursor.execute(LIMIT_SQL)
        assert len(cursor.fetchall()) == 10
    return run


def process(command):
    """Wall time and peak resident memory (MiB) of one process, measured by
    /usr/bin/time (a child of this large process would count the memory it
    was forked with); its output goes to /dev/null."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        child = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=sink, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    errors = child.stderr.decode(errors="replace").strip().splitlines()
    if child.returncode != 0 or not errors:
        raise RuntimeError(f"{command[0]} failed: {' '.join(errors)}")
    return elapsed, int(errors[-1]) / 1024


class BenchRun:
    """What every benchmark of the grown Orders table starts from: the
    options --sizes, --rounds, --fixtures, --keep and --parts beside those
    the parser has already, the sizes and parts asked for, the fixture and
    its rows, and the folder of the files (removed at the end unless --keep
    names it). Used as "with BenchRun(parser, ...) as run:"; the machine's
    load is printed first."""

    def __init__(self, parser, sizes, rounds, parts, prefix):
        parser.add_argument("--sizes", default=sizes)
        parser.add_argument("--rounds", type=int, default=rounds)
        parser.add_argument("--fixtures", default=os.environ.get(
            "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
        parser.add_argument("--keep", help="build the files in this folder and leave them there")
        parser.add_argument("--parts", default=parts)
        parser.add_argument("--names", default="turn", help="turn, random or turn,random: the files measured")
        parser.add_argument("--busy", type=int, default=0, help="processes spinning beside the measurement")
        self.args = parser.parse_args()
        self.names = self.args.names.split(",")
        if not self.names or any(n not in ("turn", "random") for n in self.names):
            parser.error("--names takes turn, random or both")
        self.busy = BusyBeside(self.args.busy)
        self.parts = set(self.args.parts.split(","))
        self.sizes = [int(s) for s in self.args.sizes.split(",")]
        self.source = os.path.join(self.args.fixtures, "large", "orders50k_v2010.accdb")
        self.base_rows = fixture_rows(self.source)
        self.folder = self.args.keep or tempfile.mkdtemp(prefix=prefix)
        os.makedirs(self.folder, exist_ok=True)

    def contenders(self, size, names=None):
        return Contenders(self.folder, self.source, size, self.base_rows, reuse=bool(self.args.keep),
                          names=names or self.names[0])

    def __enter__(self):
        self.busy.__enter__()
        return self

    def __exit__(self, *exc):
        self.busy.__exit__(*exc)
        if not self.args.keep:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False


# A full scan that reads a column of every row and returns one row.
SCAN_SQL = "SELECT count(*), sum(Quantity) FROM Orders"
COLD_LOOKUPS = 2000


def fresh_child(kind, contender, path, size):
    """Run in a process of its own: prints, as JSON, the seconds of the
    first and of the second full scan, SCAN_SQL (KIND "first"), or of
    COLD_LOOKUPS primary-key lookups on the connection just made (KIND
    "cold"); CONTENDER is "ostrix" or "sqlite3". Connecting is left out."""
    con = ostrix.connect(Database=path, ReadOnly=True) if contender == "ostrix" else sqlite3.connect(path)
    cur = con.cursor()
    times = []
    if kind == "first":
        for _ in range(2):
            start = time.perf_counter()
            cur.execute(SCAN_SQL)
            rows = cur.fetchall()
            times.append(time.perf_counter() - start)
            assert rows[0][0] == size
    else:
        ids = random.Random(size + 1).choices(range(1, size + 1), k=COLD_LOOKUPS)
        start = time.perf_counter()
        for i in ids:
            cur.execute(LOOKUP_SQL, (i,))
            assert len(cur.fetchall()) == 1
        times.append(time.perf_counter() - start)
    con.close()
    print(json.dumps(times))


def fresh_rounds(kind, contenders, rounds):
    """The times fresh_child prints, per contender (ostrix, sqlite3), each
    a list of one list per round; the contenders take turns."""
    times = {"ostrix": [], "sqlite3": []}
    for _ in range(rounds):
        for name, path in (("ostrix", contenders.access), ("sqlite3", contenders.native)):
            times[name].append(child_figures("--fresh", kind, name, path, contenders.size))
    return times["ostrix"], times["sqlite3"]


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--fresh":
        fresh_child(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
        return
    if len(sys.argv) == 6 and sys.argv[1] == "--grow":
        grow_child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        return
    if len(sys.argv) == 4 and sys.argv[1] == "--input":
        input_child(int(sys.argv[2]), int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--jetsql", default=os.path.join(BUILD, "bin", "jetsql"))
    parser.add_argument("--jetdump", default=os.path.join(BUILD, "bin", "jetdump"))
    with BenchRun(parser, "50000,200000,800000", 3, "insert,update,delete,reads,ranges,filters,lookup,limit,first,cold,tools",
                  "ostrix-orders-scale-") as run:
        args, parts, sizes, folder = run.args, run.parts, run.sizes, run.folder
        tables = {}
        for size in sizes:
            tables[size] = run.contenders(size)
            t = tables[size]
            if t.reused:
                print(f"{size:>7} rows: the files already in {folder}", flush=True)
            elif t.grow_time:
                held = t.grow_peak - t.grow_rows
                print(f"{size:>7} rows: grown by {size - len(run.base_rows)} rows in one executemany in {t.grow_time:.1f} s; "
                      f"the module held {held:.0f} MiB beyond the rows given "
                      f"(peak {t.grow_peak:.0f} MiB above the process before the rows were built, "
                      f"the rows {t.grow_rows:.0f} MiB); target < 300 MiB: {'met' if held < 300 else 'missed'}  "
                      f"{load()}", flush=True)
            else:
                print(f"{size:>7} rows: the fixture as it is", flush=True)

        rounds = max(1, args.rounds - 1)
        if "insert" in parts:
            print("\nInserts, one transaction, median and best of the rounds (copying the file left out):")
            if 200000 in sizes:
                times = timed_rounds(insert_runs(tables[200000], folder, 100000, 200000), rounds)
                (om, ob), (sm, sb) = median_best(times[0]), median_best(times[1])
                print(f"  100000 rows into  200000: ostrix {om:7.2f} s (best {ob:6.2f})  sqlite3 {sm:6.2f} s "
                      f"(best {sb:6.2f})  {verdict(om / sm, 1.5)}  {load()}", flush=True)
            per_row, native_per_row = {}, {}
            count = 20000
            for size in sizes:
                times = timed_rounds(insert_runs(tables[size], folder, count, size), rounds)
                (om, ob), (sm, sb) = median_best(times[0]), median_best(times[1])
                per_row[size] = om / count * 1e6
                native_per_row[size] = sm / count * 1e6
                print(f"  {count:>6} rows into {size:>7}: ostrix {om:6.2f} s (best {ob:5.2f})  sqlite3 {sm:5.2f} s "
                      f"(best {sb:5.2f})  {per_row[size]:6.1f} vs {sm / count * 1e6:5.1f} us/row  "
                      f"{verdict(om / sm, 1.5 if size < 800000 else 1.7 if size < 3200000 else 2)}  {load()}",
                      flush=True)
            # Growth from 800k (to 3.2M, say) may be sqlite3's x 1.3.
            for small, allowed in ((50000, 1.2), (200000, 1.2), (800000, 1.3)):
                for size in sizes:
                    if small in per_row and size > small:
                        ratio = per_row[size] / per_row[small]
                        native = native_per_row[size] / native_per_row[small]
                        print(f"  per-row cost at {size} / at {small}: {ratio:.2f}, sqlite3's {native:.2f}  "
                              f"(target <= sqlite3's x {allowed} = {native * allowed:.2f}: "
                              f"{'met' if ratio <= native * allowed else 'missed'})")
            largest = max(sizes)
            copy = os.path.join(folder, "memory.accdb")
            settled_copy(tables[largest].access, copy)
            seconds, peak, listed = grow(copy, largest, largest + count)
            print(f"  {count:>6} rows into {largest:>7} in a process of its own: {seconds:.2f} s, the module held "
                  f"{peak - listed:.0f} MiB beyond the rows given (peak {peak:.0f} MiB above the process before "
                  f"the rows were built, the rows {listed:.0f} MiB); target <= 128 MiB: "
                  f"{'met' if peak - listed <= 128 else 'missed'}  {load()}", flush=True)

        for name, sql in (("UPDATE", UPDATE_SQL), ("DELETE", DELETE_SQL)):
            if name.lower() in parts:
                print(f"\n{sql} and its commit, median and best of the rounds (copying the file left out):")
                per_row = {}
                for size in sizes:
                    times = timed_rounds(statement_runs(tables[size], folder, sql), rounds)
                    counts = {count for _, count in times[0] + times[1]}
                    if len(counts) != 1:
                        raise RuntimeError(f"{name} changed {sorted(counts)} rows")
                    changed = counts.pop()
                    (om, ob), (sm, sb) = median_best([t for t, _ in times[0]]), median_best([t for t, _ in times[1]])
                    per_row[size] = om / changed * 1e6
                    print(f"  {changed:>6} of {size:>7}: ostrix {om:6.2f} s (best {ob:5.2f})  sqlite3 {sm:5.2f} s "
                          f"(best {sb:5.2f})  {per_row[size]:6.1f} vs {sm / changed * 1e6:5.1f} us/row  "
                          f"{verdict(om / sm, 3)}  {load()}", flush=True)
                if 200000 in per_row:
                    for size in sizes:
                        if size > 200000:
                            ratio = per_row[size] / per_row[200000]
                            print(f"  per-row cost at {size} / at 200000: {ratio:.2f}  "
                                  f"(target <= 1.5: {'met' if ratio <= 1.5 else 'missed'})")

        # The reads and ranges over each kind of file asked for (--names).
        files = [(names, size) for names in run.names for size in sizes]

        def file_of(names, size):
            if names == run.names[0]:
                return tables[size]
            if (names, size) not in tables:
                tables[names, size] = run.contenders(size, names)
            return tables[names, size]

        if "reads" in parts:
            print("\nReports over Customer (indexed) and count(*) (execute + fetchall), median of the rounds; "
                  "sqlite3 compares Customer under NOCASE:")
        for names, size in (files if "reads" in parts else []):
            t = file_of(names, size)
            if names != "turn":
                print(f"  names drawn at random among {size // 10}:")
            a = ostrix.connect(Database=t.access, ReadOnly=True)
            b = sqlite3.connect(t.native)
            for label, ours, theirs, target in READS:
                counts, times = query_rounds([query(a.cursor(), ours), query(b.cursor(), theirs)], args.rounds)
                om, sm = (statistics.median(t) for t in times)
                if counts[0] != counts[1]:
                    raise RuntimeError(f"{label}: {counts[0]} rows against sqlite3's {counts[1]}")
                print(f"  {size:>7} {label:25}: ostrix {om * 1000:8.1f} ms  sqlite3 {sm * 1000:8.1f} ms  "
                      f"{verdict(om / sm, target)}  {load()}", flush=True)
            a.close()
            # count(*) on a connection open for writing, and the first
            # count(*) of a fresh connection.
            w = ostrix.connect(Database=t.access)
            counts, times = query_rounds([query(w.cursor(), COUNT_SQL), query(b.cursor(), COUNT_SQL)], args.rounds)
            om, sm = (statistics.median(t) for t in times)
            print(f"  {size:>7} {'count(*), for writing':25}: ostrix {om * 1000:8.1f} ms  sqlite3 {sm * 1000:8.1f} ms  "
                  f"{verdict(om / sm, 2)}  {load()}", flush=True)
            w.close()
            for label, read_only, sql in (("first count(*), read-only", True, COUNT_SQL),
                                          ("first count(*), writing", False, COUNT_SQL),
                                          ("first DISTINCT Customer", True, DISTINCT_SQL)):
                times = timed_rounds([first_count(lambda: ostrix.connect(Database=t.access, ReadOnly=read_only), sql),
                                      first_count(lambda: sqlite3.connect(t.native), sql)], args.rounds)
                om, sm = (statistics.median(t) for t in times)
                print(f"  {size:>7} {label:25}: ostrix {om * 1000:8.1f} ms  sqlite3 {sm * 1000:8.1f} ms  "
                      f"{verdict(om / sm, 2)}  {load()}", flush=True)
            b.close()


        if "ranges" in parts:
            print("\nA range and a LIKE prefix over Customer (indexed), execute + fetchall, median of the rounds; "
                  "sqlite3 walks its index over the same range; every answer checked against a scan (+Customer):")
        for names, size in (files if "ranges" in parts else []):
            t = file_of(names, size)
            a = ostrix.connect(Database=t.access, ReadOnly=True)
            b = sqlite3.connect(t.native)
            for label, ours, theirs, target in RANGE_READS:
                scan = a.cursor()
                scan.execute(ours.replace("WHERE Customer", "WHERE +Customer"))
                expected = sorted(tuple(r) for r in scan.fetchall())
                check = a.cursor()
                check.execute(ours)
                if sorted(tuple(r) for r in check.fetchall()) != expected:
                    raise RuntimeError(f"{label}: the index answers otherwise than the scan")
                counts, times = query_rounds([query(a.cursor(), ours), query(b.cursor(), theirs)], args.rounds * 3)
                native = b.execute(theirs).fetchall()
                if sorted(tuple(r) for r in native) != expected:
                    raise RuntimeError(f"{label}: sqlite3 answers otherwise")
                om, sm = (statistics.median(x) for x in times)
                print(f"  {size:>7} {names:6} {label:28}: ostrix {om * 1000:8.2f} ms  sqlite3 {sm * 1000:8.2f} ms  "
                      f"{verdict(om / sm, target)}  {load()}", flush=True)
            a.close()
            b.close()

        if "filters" in parts:
            print("\nScans testing a column no index holds (Region, Quantity, Price), execute + fetchall, median of "
                  "the rounds, the same SQL for sqlite3; every answer checked against the forced (cond) IS 1 form "
                  "and sqlite3's:")
        for names, size in (files if "filters" in parts else []):
            t = file_of(names, size)
            a = ostrix.connect(Database=t.access, ReadOnly=True)
            b = sqlite3.connect(t.native)
            for label, sql, target in FILTERS:
                expected = sorted_rows(a, forced(sql))
                if sorted_rows(a, sql) != expected:
                    raise RuntimeError(f"{label}: the scan answers otherwise than SQLite's own test")
                if sorted_rows(b, sql) != expected:
                    raise RuntimeError(f"{label}: sqlite3 answers otherwise")
                counts, times = query_rounds([query(a.cursor(), sql), query(b.cursor(), sql)], args.rounds * 3)
                om, sm = (statistics.median(x) for x in times)
                print(f"  {size:>7} {names:6} {label:28}: ostrix {om * 1000:8.2f} ms  sqlite3 {sm * 1000:8.2f} ms  "
                      f"{verdict(om / sm, target)}  {load()}", flush=True)
            a.close()
            b.close()

        if "lookup" in parts:
            print("\n10,000 primary-key lookups (execute + fetchall), best of the rounds:")
        for size in (sizes if "lookup" in parts else []):
            ids = random.Random(size).choices(range(1, size + 1), k=10000)
            a = ostrix.connect(Database=tables[size].access, ReadOnly=True)
            b = sqlite3.connect(tables[size].native)
            ostrix_t, sqlite_t = interleaved([lookups(a.cursor(), ids), lookups(b.cursor(), ids)], args.rounds)
            print(f"  {size:>7}: ostrix {ostrix_t * 100:6.1f} us  sqlite3 {sqlite_t * 100:6.1f} us each  "
                  f"{verdict(ostrix_t / sqlite_t, 1.2)}", flush=True)
            a.close()
            b.close()

        if "limit" in parts:
            print(f"\n{LIMIT_SQL} (execute + fetchall), best of the rounds:")
        for size in (sizes if "limit" in parts else []):
            a = ostrix.connect(Database=tables[size].access, ReadOnly=True)
            b = sqlite3.connect(tables[size].native)
            ostrix_t, sqlite_t = interleaved([limit_query(a.cursor()), limit_query(b.cursor())], args.rounds * 10)
            print(f"  {size:>7}: ostrix {ostrix_t * 1000:8.3f} ms  sqlite3 {sqlite_t * 1000:8.3f} ms  "
                  f"{verdict(ostrix_t / sqlite_t, 10)}", flush=True)
            a.close()
            b.close()

        for kind, title in (("first", f"The first {SCAN_SQL} (execute + fetchall) of a fresh process, connecting "
                                      "left out, median of the rounds; the second of the same process beside it:"),
                            ("cold", f"{COLD_LOOKUPS} primary-key lookups (execute + fetchall) on a fresh "
                                     "connection of a fresh process, connecting left out, median of the rounds:")):
            if kind in parts:
                print(f"\n{title}")
            for size in (sizes if kind in parts else []):
                ours, theirs = fresh_rounds(kind, tables[size], max(args.rounds, 5))
                for at, label in enumerate(["first ", "second"] if kind == "first" else [""]):
                    om, sm = statistics.median(t[at] for t in ours), statistics.median(t[at] for t in theirs)
                    print(f"  {size:>7} {label}: ostrix {om * 1000:8.1f} ms  sqlite3 {sm * 1000:8.1f} ms  "
                          f"{verdict(om / sm, 2) if at == 0 else f'ratio {om / sm:6.2f}'}  {load()}", flush=True)

        if "tools" in parts:
            print("\njetsql FILE 'SELECT * FROM Orders' against sqlite3 -csv, and jetdump FILE Orders against "
                  "jetsql (output to /dev/null), best of the rounds:")
        for size in (sizes if "tools" in parts else []):
            best = {"jetsql": (float("inf"), 0.0), "jetdump": (float("inf"), 0.0), "sqlite3": (float("inf"), 0.0)}
            for _ in range(args.rounds):
                for name, command in (("jetsql", [args.jetsql, tables[size].access, "SELECT * FROM Orders"]),
                                      ("jetdump", [args.jetdump, tables[size].access, "Orders"]),
                                      ("sqlite3", ["sqlite3", "-csv", "-header", tables[size].native,
                                                   "SELECT * FROM Orders"])):
                    t, peak = process(command)
                    best[name] = (min(best[name][0], t), max(best[name][1], peak))
            (jt, jm), (dt, dm), (st, sm) = best["jetsql"], best["jetdump"], best["sqlite3"]
            print(f"  {size:>7}: jetsql {jt:6.2f} s {jm:6.1f} MiB  sqlite3 -csv {st:6.2f} s {sm:6.1f} MiB  "
                  f"{verdict(jt / st, 2)}; peak memory target < 64 MiB: {'met' if jm < 64 else 'missed'}",
                  flush=True)
            print(f"  {size:>7}: jetdump {dt:6.2f} s {dm:6.1f} MiB  against jetsql  {verdict(dt / jt, 1)}; "
                  f"peak memory target < 20 MiB: {'met' if dm < 20 else 'missed'}", flush=True)


if __name__ == "__main__":
    main()
