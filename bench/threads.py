"""What threads and processes get: the same scanning statement run a number
of times in all, by one thread, by several threads on connections of their
own (read-only, one file), by several threads sharing one connection (a
cursor each), and by several processes reading the file read-only; beside
Python's sqlite3 on a SQLite file holding the same rows, by one thread,
several threads and several processes. Every worker connects first and then
runs the statement once (its connection's caches warm) and waits for the
others, so connecting and that first run are left out; the time is from the first
worker's start to the last one's end. Every answer is checked against
sqlite3's.

It prints each way's throughput (statements a second) and its ratio to one
thread of the same module, per round, and the median ratio of the rounds.
The ratios are what to compare: on a machine that other work shares, the
workers get fewer cores than they ask for. What the machine gives
processes at the moment is measured beside them in every round: a
pure-Python loop run by one process and by as many processes as workers.

Usage: threads.py [--workers 4] [--statements 200] [--rounds 3] [--file orders50k_v2010.accdb]
The module is imported from $OSTRIX_BUILD_DIR (default: build); the file
is by default the fixture tests/fixtures/large/orders50k_v2010.accdb (50,000
rows), opened read-only."""
import argparse
import multiprocessing
import os
import sqlite3
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
sys.path.insert(0, BUILD)

SCAN_SQL = "SELECT count(*), sum(Price) FROM Orders WHERE Quantity < 500"
# The steps of a pure-Python loop each process of the machine's own figure runs.
SPIN_STEPS = 5_000_000


def connect(module, path):
    if module == "sqlite3":
        return sqlite3.connect(path, check_same_thread=False)
    import ostrix
    return ostrix.connect(Database=path, ReadOnly=True)


def work(cur, count, answers):
    """Runs the statement COUNT times on CUR; appends each answer."""
    for _ in range(count):
        cur.execute(SCAN_SQL)
        answers.append(tuple(cur.fetchall()[0]))


def run_threads(module, path, workers, statements, shared):
    """The seconds WORKERS threads take for STATEMENTS runs in all, and the answers."""
    connections = [connect(module, path)] if shared else [connect(module, path) for _ in range(workers)]
    cursors = [connections[0 if shared else i].cursor() for i in range(workers)]
    answers = []
    barrier = threading.Barrier(workers + 1)
    share = statements // workers

    def thread(cur):
        work(cur, 1, [])  # the connection's caches warm, as in the other ways
        barrier.wait()
        work(cur, share, answers)

    threads = [threading.Thread(target=thread, args=(cur,)) for cur in cursors]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    seconds = time.perf_counter() - start
    for cur in cursors:
        cur.close()
    for con in connections:
        con.close()
    return seconds, answers


def process_worker(module, path, count, barrier, results):
    con = connect(module, path)
    cur = con.cursor()
    answers = []
    work(cur, 1, [])
    barrier.wait()
    start = time.time()
    work(cur, count, answers)
    results.put((start, time.time(), answers))
    cur.close()
    con.close()


def run_processes(module, path, workers, statements):
    """The seconds WORKERS processes (started fresh, not forked) take for
    STATEMENTS runs in all, from the first one's start to the last one's end."""
    return spawned(workers, process_worker, (module, path, statements // workers))


def spawned(workers, target, args):
    """Runs TARGET(*ARGS, barrier, results) in WORKERS fresh processes; the
    seconds from the first one's start to the last one's end and the
    answers of all, as each puts them into results."""
    context = multiprocessing.get_context("spawn")
    barrier = context.Barrier(workers)
    results = context.Queue()
    processes = [context.Process(target=target, args=args + (barrier, results)) for _ in range(workers)]
    for p in processes:
        p.start()
    got = [results.get() for _ in processes]
    for p in processes:
        p.join()
        if p.exitcode != 0:
            raise RuntimeError(f"a worker process ended with {p.exitcode}")
    seconds = max(g[1] for g in got) - min(g[0] for g in got)
    return seconds, [a for g in got for a in g[2]]


def spin_worker(count, barrier, results):
    """A pure-Python loop of COUNT steps, timed as process_worker times its statements."""
    barrier.wait()
    start = time.time()
    total = 0
    for i in range(count):
        total += i * i
    results.put((start, time.time(), [total]))


def run_spin(workers, steps):
    """The seconds WORKERS processes take for STEPS loop steps in all: what
    the machine gives processes at the moment, beside the statements."""
    return spawned(workers, spin_worker, (steps // workers,))


def native_copy(source, folder):
    """A SQLite file holding the Orders rows of SOURCE."""
    import ostrix
    con = ostrix.connect(Database=source, ReadOnly=True)
    cur = con.cursor()
    cur.execute("SELECT OrderID, Customer, Region, Quantity, Price, Amount, OrderDate, Shipped, Notes FROM Orders")
    rows = [tuple(r) for r in cur.fetchall()]
    con.close()
    path = os.path.join(folder, "orders.db")
    sqlite3.register_adapter(bool, int)
    native = sqlite3.connect(path)
    native.execute("CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT, Region TEXT, Quantity INTEGER, "
                   "Price REAL, Amount REAL, OrderDate TIMESTAMP, Shipped BOOLEAN, Notes TEXT)")
    native.executemany("INSERT INTO Orders VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    native.commit()
    native.close()
    return path, len(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--statements", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--file", default=os.path.join(HERE, "..", "tests", "fixtures", "large",
                                                       "orders50k_v2010.accdb"))
    args = parser.parse_args()
    n = args.workers
    with tempfile.TemporaryDirectory(prefix="ostrix-threads-") as folder:
        native, rows = native_copy(args.file, folder)
        expected = sqlite3.connect(native).execute(SCAN_SQL).fetchone()
        ways = [
            ("ostrix", "ostrix, 1 thread", 1, lambda: run_threads("ostrix", args.file, 1, args.statements, False)),
            ("ostrix", f"ostrix, {n} threads, own connections", n,
             lambda: run_threads("ostrix", args.file, n, args.statements, False)),
            ("ostrix", f"ostrix, {n} threads, one connection", n,
             lambda: run_threads("ostrix", args.file, n, args.statements, True)),
            ("ostrix", f"ostrix, {n} processes", n, lambda: run_processes("ostrix", args.file, n, args.statements)),
            ("sqlite3", "sqlite3, 1 thread", 1, lambda: run_threads("sqlite3", native, 1, args.statements, False)),
            ("sqlite3", f"sqlite3, {n} threads, own connections", n,
             lambda: run_threads("sqlite3", native, n, args.statements, False)),
            ("sqlite3", f"sqlite3, {n} processes", n, lambda: run_processes("sqlite3", native, n, args.statements)),
            ("loop", "Python loop, 1 process", 1, lambda: run_spin(1, SPIN_STEPS)),
            ("loop", f"Python loop, {n} processes", n, lambda: run_spin(n, SPIN_STEPS * n)),
        ]
        print(f"{SCAN_SQL}: {args.statements} runs in all over {rows} rows; load {os.getloadavg()[0]:.1f}")
        ratios = {label: [] for _, label, _, _ in ways}
        for round_number in range(1, args.rounds + 1):
            single = {}
            for module, label, workers, run in ways:
                seconds, answers = run()
                if module == "loop":
                    throughput = workers / seconds
                else:
                    wrong = [a for a in answers
                             if a[0] != expected[0] or abs(a[1] - expected[1]) > 1e-9 * abs(expected[1])]
                    if len(answers) != args.statements // workers * workers or wrong:
                        raise RuntimeError(f"{label}: {len(answers)} answers, {len(wrong)} wrong")
                    throughput = len(answers) / seconds
                single.setdefault(module, throughput)
                ratios[label].append(throughput / single[module])
                print(f"  round {round_number}  {label:<35} {throughput:8.1f} {'loops' if module == 'loop' else 'statements'}/s  "
                      f"x{throughput / single[module]:.2f}  load {os.getloadavg()[0]:.1f}", flush=True)
        print("median ratio to one thread of the same module, over the rounds:")
        for _, label, _, _ in ways:
            print(f"  {label:<35} x{statistics.median(ratios[label]):.2f}")


if __name__ == "__main__":
    main()
