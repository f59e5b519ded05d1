"""Every saved query of a database run on a fresh connection: its time
whatever state the process's heap is in. Each saved query (SELECT * FROM
the view, execute and fetchall) runs on a connection made for it alone
(pooling off), closed after it, for every saved query of the files given
(by default the fixtures' files that hold saved queries and the file of
many_views_fixture: 320 saved queries that sort, group, de-duplicate or
join runs of orders).

Three contenders, each in a process of its own for every group of saved
queries (--group of them, in the files' order), take turns on every saved
query of the group, so that a machine whose speed changes (on a virtual
machine it does, for seconds at a time) slows them alike:
  - this build;
  - this build with the C library's trim threshold raised
    (GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456), so that the
    heap it grows for one statement is not given back to the system and
    faulted in again by the next;
  - another build (--against, the build folder of an earlier version).
The three processes of a group run on the same processor (the next one
for each group), and the order they take their turns in changes from round
to round: on a virtual machine one processor may run a process 1.6 times
slower than another for as long as it lives. A saved query's ratio is the
median over the rounds of its ratio within each round (each figure the
process's median over its runs); the time printed beside is the median over
the rounds. The page faults the statements took (the sum over the saved
queries of their medians) are printed beside, a figure a busy machine does
not move.
Targets: each saved query at most 1.3 times its time with the trim
threshold raised, and at most the --against build's time. Saved queries
that cannot run here (parameters, linked tables) are left out; so are
those faster than 0.2 ms with the threshold raised, whose ratios are noise.

Usage: fresh_views.py [--rounds 5] [--runs 5] [--group 40] [--busy N]
       [--against BUILD] [--database FILE ...] [--fixtures DIR] [--tool PATH]
       [--keep DIR] [--verbose] [--every N] [--like PATTERN]
The module is imported from $OSTRIX_BUILD_DIR (default: build); the fixture
tool is taken from there too (bench/many_views_fixture) unless --tool names
it. --keep makes the many-views file in DIR, or uses the one there."""
import argparse
import glob
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TRIM = "glibc.malloc.trim_threshold=268435456"
TARGET = 1.3
FLOOR_MS = 0.2


def child(build, runs, keys):
    """Run in a process of its own. With RUNS 0 it prints the keys ("file|view")
    of every saved query of the files KEYS names whose SQL is LIKE the last
    item of KEYS. Otherwise it serves: it runs the first key once untimed,
    answers "ready", then for every key ("file|view") read from standard input
    runs that saved query RUNS times, each on a fresh connection, and answers
    the median time (ms) and the median of the page faults as JSON, or null
    for a saved query that cannot run here."""
    sys.path.insert(0, build)
    import ostrix
    if runs == 0:
        listed = []
        *paths, like = keys
        for path in paths:
            con = ostrix.connect(Database=path, ReadOnly=True, DisablePooling=True)
            cur = con.cursor()
            cur.execute("SELECT name FROM sqlite_master WHERE type = 'view' AND sql LIKE ? ORDER BY name", (like,))
            listed += [f"{path}|{name}" for (name,) in cur.fetchall()]
            con.close()
        print(json.dumps(listed))
        return

    def run(key, times):
        path, view = key.split("|", 1)
        sql = 'SELECT * FROM "' + view.replace('"', '""') + '"'
        spent = []
        faults = []
        for _ in range(times):
            con = ostrix.connect(Database=path, ReadOnly=True, DisablePooling=True)
            cur = con.cursor()
            faulted = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            start = time.perf_counter()
            cur.execute(sql)
            cur.fetchall()
            spent.append(time.perf_counter() - start)
            faults.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faulted)
            con.close()
        return [statistics.median(spent) * 1000, statistics.median(faults)]

    # The process's first statement pays for what every later one finds
    # ready (the SQLite library, the module's tables): run once untimed.
    try:
        run(keys[0], 1)
    except Exception:  # noqa: BLE001 - timed below, and left out there
        pass
    print("ready", flush=True)
    for line in sys.stdin:
        try:
            figure = run(json.loads(line), runs)
        except Exception:  # noqa: BLE001 - a saved query that cannot run here
            figure = None
        print(json.dumps(figure), flush=True)


def list_views(build, paths, like):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", build, "0"],
                         input=json.dumps(paths + [like]).encode(), stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout.decode().strip().splitlines()[-1])


def start_child(build, runs, first, tunables=None, cpu=None):
    env = dict(os.environ)
    env.pop("GLIBC_TUNABLES", None)
    if tunables:
        env["GLIBC_TUNABLES"] = tunables
    pin = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", build, str(runs)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, preexec_fn=pin, text=True)
    process.stdin.write(json.dumps([first]) + "\n")
    process.stdin.flush()
    return process


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--child":
        if sys.argv[3] == "0":
            child(sys.argv[2], 0, json.loads(sys.stdin.read()))
        else:
            child(sys.argv[2], int(sys.argv[3]), json.loads(sys.stdin.readline()))
        return
    build = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--group", type=int, default=40, help="saved queries a turn of the contenders runs")
    parser.add_argument("--busy", type=int, default=0, help="processes spinning beside the measurement")
    parser.add_argument("--against", help="the build folder of another version of the module")
    parser.add_argument("--database", nargs="*", help="the files whose saved queries are run (only read)")
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--tool", default=os.path.join(build, "bench", "many_views_fixture"))
    parser.add_argument("--keep", help="the folder of the many-views file (made there when missing)")
    parser.add_argument("--verbose", action="store_true", help="a line for every saved query")
    parser.add_argument("--every", type=int, default=1, help="only every n-th saved query of each file")
    parser.add_argument("--like", default="%", help="only the saved queries whose SQL is LIKE this pattern")
    args = parser.parse_args()
    files = args.database
    if not files:
        folder = args.keep or tempfile.mkdtemp(prefix="ostrix-fresh-views-")
        many = os.path.join(folder, "many_views.accdb")
        if not os.path.exists(many):
            source = os.path.join(args.fixtures, "large", "orders50k_v2010.accdb")
            subprocess.run([args.tool, source, many, "320"], check=True)
        files = sorted(f for f in glob.glob(os.path.join(args.fixtures, "*", "*"))
                       if os.path.basename(f).startswith(("queryTest", "odbcLinkerTest"))) + [many]
    files = [os.path.abspath(f) for f in files]
    every = []
    for path in files:
        every += list_views(build, [path], args.like)[::args.every]
    groups = [every[i:i + args.group] for i in range(0, len(every), args.group)]
    contenders = [("fresh", build, None), ("trim raised", build, TRIM)]
    if args.against:
        contenders.append(("against", os.path.abspath(args.against), None))
    cpus = sorted(os.sched_getaffinity(0))
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.busy)]
    turn = 0
    try:
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}"
              f"{f', {len(busy)} busy processes beside' if busy else ''}", flush=True)
        # rounds[r][name][key] = [ms, faults]
        rounds = []
        loads = []
        for r in range(args.rounds):
            figures = {name: {} for name, _, _ in contenders}
            order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
            for keys in groups:
                cpu = cpus[turn % len(cpus)]
                turn += 1
                children = [(name, start_child(folder, args.runs, keys[0], tunables, cpu))
                            for name, folder, tunables in order]
                try:
                    for _, process in children:
                        if process.stdout.readline().strip() != "ready":
                            raise RuntimeError("a measuring process did not start")
                    # The contenders take turns on each saved query, so that a
                    # change of the machine's speed while a group runs falls on
                    # all three of them alike.
                    for key in keys:
                        for name, process in children:
                            process.stdin.write(json.dumps(key) + "\n")
                            process.stdin.flush()
                            figure = json.loads(process.stdout.readline())
                            if figure is not None:
                                figures[name][key] = figure
                finally:
                    for _, process in children:
                        process.stdin.close()
                        process.wait()
            rounds.append(figures)
            loads.append(os.getloadavg()[0])
    finally:
        for process in busy:
            process.kill()
            process.wait()
    report(args, rounds, statistics.median(loads))


def report(args, rounds, load):
    names = list(rounds[0])
    keys = set.intersection(*(set(figures[name]) for figures in rounds for name in names))
    median = {name: {k: statistics.median(f[name][k][0] for f in rounds) for k in keys} for name in names}
    faults = {name: sum(statistics.median(f[name][k][1] for f in rounds) for k in keys) for name in names}
    measured = sorted(k for k in keys if median["trim raised"][k] >= FLOOR_MS)

    def ratios(other):
        return {k: statistics.median(f["fresh"][k][0] / f[other][k][0] for f in rounds) for k in measured}

    trim_ratios = ratios("trim raised")
    against_ratios = ratios("against") if "against" in names else {}
    label = {k: f"{os.path.basename(k.split('|', 1)[0])}|{k.split('|', 1)[1]}" for k in keys}
    if args.verbose:
        for k in measured:
            line = (f"  {label[k]:60} fresh {median['fresh'][k]:7.2f} ms  trim raised {median['trim raised'][k]:7.2f} ms"
                    f"  ratio {trim_ratios[k]:5.2f}")
            if against_ratios:
                line += f"  against {median['against'][k]:7.2f} ms  ratio {against_ratios[k]:5.2f}"
            print(line)
    total = {name: sum(median[name][k] for k in measured) for name in names}
    print(f"{len(measured)} saved queries ({len(keys) - len(measured)} under {FLOOR_MS} ms left out), "
          f"{args.rounds} rounds of {args.runs} runs, load {load:.1f}{f', {args.busy} busy' if args.busy else ''}:")
    print("  sum of the medians: " + "  ".join(f"{name} {ms:8.1f} ms" for name, ms in total.items()))
    print("  page faults of the statements, sum of the medians: " +
          "  ".join(f"{name} {count:8.0f}" for name, count in faults.items()))
    for text, found, limit in (("over the trim threshold raised", trim_ratios, TARGET),
                               ("over --against", against_ratios, 1.0)):
        if not found:
            continue
        worst = max(found, key=found.get)
        over = sum(1 for r in found.values() if r > limit)
        print(f"  {text}: median {statistics.median(found.values()):5.2f}, worst {found[worst]:5.2f} "
              f"({label[worst]}), {over} over {limit} (target: none over {limit}: {'met' if over == 0 else 'missed'})"
              f"  load {load:.1f}", flush=True)


if __name__ == "__main__":
    main()
