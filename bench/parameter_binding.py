"""What binding parameters costs: executemany of many rows and execute run
many times, on a copy of the 50,000-row benchmark database, each case in a
process of its own, without and with setinputsizes(). Per case: the CPU
time of the call (median over the rounds), and with --callgrind the
instructions the call executed (valgrind's callgrind, collecting inside the
cursor's execute and executemany only) and those of the binding itself (the
cursor's taking of the parameter sets and binding of their values).
--against BUILD measures the module of another build folder beside this
one (the build before a change, say).

Cases:
  insert        executemany INSERT of ROWS Orders rows (text, numbers, a
                date and time, a truth value, a memo or None)
  insert-sized  the same after setinputsizes() of every parameter's type
  update        executemany UPDATE Orders SET Customer = ? WHERE OrderID = ?
  lookup        execute of SELECT ... WHERE OrderID = ? run ROWS / 10 times

Usage: parameter_binding.py [--rows 20000] [--rounds 3] [--callgrind]
       [--against BUILD] [--cases insert,update]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "tests", "fixtures", "large", "orders50k_v2010.accdb")
COLUMNS = "Customer, Region, Quantity, Price, Amount, OrderDate, Shipped, Notes"
INSERT = f"INSERT INTO Orders ({COLUMNS}) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
SIZES = (str, str, int, float, float, datetime.datetime, bool, str)
UPDATE = "UPDATE Orders SET Customer = ? WHERE OrderID = ?"
LOOKUP = "SELECT Customer, Price FROM Orders WHERE OrderID = ?"
CASES = ("insert", "insert-sized", "update", "lookup")
# The functions whose instructions callgrind counts: the calls, and the
# binding inside them (never nested in one another).
CALLS = ("*CursorExecuteMany*", "*CursorExecute(*")
BINDING = ("*TPythonCursor::SetParamValues*", "*TPythonCursor::BindValues*")


def order_row(i):
    base = datetime.datetime(2000, 1, 1)
    return (f"Customer {i % 5000}", ("North", "South", "Zürich", "East")[i % 4], i % 1000, 1.5 + i % 997,
            round(12.25 * (i % 77), 2), base + datetime.timedelta(minutes=i * 7919 % 10000000, microseconds=i),
            i % 2 == 0, ("note " * 30) if i % 10 == 0 else None)


def child(build, path, case, rows):
    """Run in a process of its own: runs the case once on PATH and prints, as
    JSON, its CPU seconds."""
    sys.path.insert(0, os.path.abspath(build))
    import ostrix
    con = ostrix.connect(Database=path, Autocommit=False)
    cur = con.cursor()
    if case.startswith("insert"):
        sets = [order_row(i) for i in range(rows)]
        if case == "insert-sized":
            cur.setinputsizes(*SIZES)
        start = time.process_time()
        cur.executemany(INSERT, sets)
    elif case == "update":
        sets = [(f"Renamed {i}", 1 + i * 7 % 50000) for i in range(rows)]
        start = time.process_time()
        cur.executemany(UPDATE, sets)
    else:
        keys = [1 + i * 7 % 50000 for i in range(rows // 10)]
        start = time.process_time()
        for key in keys:
            cur.execute(LOOKUP, (key,))
    elapsed = time.process_time() - start
    con.rollback()
    con.close()
    print(json.dumps({"seconds": elapsed}))


def run_child(build, folder, case, rows, callgrind):
    path = os.path.join(folder, "orders.accdb")
    shutil.copyfile(FIXTURE, path)
    command = [sys.executable, __file__, "--child", build, path, case, str(rows)]
    if not callgrind:
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        return json.loads(out.splitlines()[-1])["seconds"]
    counts = []
    for functions in (CALLS, BINDING):
        outfile = os.path.join(folder, "callgrind.out")
        toggles = [f"--toggle-collect={f}" for f in functions]
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no", *toggles,
                        f"--callgrind-out-file={outfile}", *command], check=True, capture_output=True, text=True)
        counts.append(total_instructions(outfile))
        os.remove(outfile)
    return counts


def total_instructions(outfile):
    with open(outfile) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--against", help="the build folder of another module to measure beside this one")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        build, path, case, rows = args.child
        child(build, path, case, int(rows))
        return
    builds = [("this", os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))]
    if args.against:
        builds.append(("against", args.against))
    folder = tempfile.mkdtemp(prefix="ostrix-parameter-binding-")
    try:
        for case in args.cases.split(","):
            line = [f"{case:13}"]
            if args.callgrind:
                for label, build in builds:
                    calls, binding = run_child(build, folder, case, args.rows, True)
                    line.append(f"{label}: {calls / 1e6:9.2f} M instructions (binding {binding / 1e6:8.2f} M)")
            else:
                # The builds take turns within every round, so that a busy
                # machine slows them alike.
                times = {label: [] for label, _ in builds}
                for _ in range(args.rounds):
                    for label, build in builds:
                        times[label].append(run_child(build, folder, case, args.rows, False))
                for label, _ in builds:
                    line.append(f"{label}: {statistics.median(times[label]) * 1000:8.1f} ms CPU")
            print("  ".join(line), f"(load {os.getloadavg()[0]:.1f})", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
