"""Every saved query of a database run on a fresh connection: its time
whatever state the process's heap is in. Each saved query (SELECT * FROM
the view, execute and fetchall) runs on a connection made for it alone
(pooling off), closed after it, for every saved query of the files given
(by default the fixtures' files that hold saved queries and the file of
many_views_fixture: 320 saved queries that sort, group, de-duplicate or
join runs of orders).

Three contenders, each in a process of its own, take turns within every
round, so that a busy machine slows them alike:
  - this build;
  - this build with the C library's trim threshold raised
    (GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456), so that the
    heap it grows for one statement is not given back to the system and
    faulted in again by the next;
  - another build (--against, the build folder of an earlier version).
A figure is the median over the rounds of each process's median over its
runs of a saved query, printed with the machine's load when it was taken;
the page faults the statements took (the sum over the saved queries of
their medians) are printed beside, a figure a busy machine does not move.
Targets: each saved query at most 1.3 times its time with the trim
threshold raised, and at most the --against build's time. Saved queries
that cannot run here (parameters, linked tables) are left out; so are
those faster than 0.2 ms with the threshold raised, whose ratios are noise.

Usage: fresh_views.py [--rounds 5] [--runs 5] [--busy N] [--against BUILD]
       [--database FILE ...] [--fixtures DIR] [--tool PATH] [--keep DIR]
       [--verbose] [--every N]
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


def child(build, runs, every, files):
    """Run in a process of its own: times each saved query of FILES RUNS
    times, each on a fresh connection, and prints the medians (ms) as JSON,
    keyed "file|view"; saved queries that fail are left out."""
    sys.path.insert(0, build)
    import ostrix
    figures = {}
    for path in files:
        con = ostrix.connect(Database=path, ReadOnly=True, DisablePooling=True)
        cur = con.cursor()
        cur.execute("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name")
        views = [name for (name,) in cur.fetchall()][::every]
        con.close()
        for view in views:
            sql = 'SELECT * FROM "' + view.replace('"', '""') + '"'
            times = []
            faults = []
            try:
                for _ in range(runs):
                    con = ostrix.connect(Database=path, ReadOnly=True, DisablePooling=True)
                    cur = con.cursor()
                    faulted = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                    start = time.perf_counter()
                    cur.execute(sql)
                    cur.fetchall()
                    times.append(time.perf_counter() - start)
                    faults.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faulted)
                    con.close()
            except Exception:  # noqa: BLE001 - a saved query that cannot run here
                continue
            key = f"{os.path.basename(path)}|{view}"
            figures[key] = statistics.median(times) * 1000
            figures[key + " faults"] = statistics.median(faults)
    print(json.dumps(figures))


def run_child(build, runs, every, files, tunables):
    env = dict(os.environ)
    env.pop("GLIBC_TUNABLES", None)
    if tunables:
        env["GLIBC_TUNABLES"] = tunables
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", build, str(runs), str(every)] + files,
                         stdout=subprocess.PIPE, check=True, env=env)
    return json.loads(out.stdout.decode().strip().splitlines()[-1])


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:])
        return
    build = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--busy", type=int, default=0, help="processes spinning beside the measurement")
    parser.add_argument("--against", help="the build folder of another version of the module")
    parser.add_argument("--database", nargs="*", help="the files whose saved queries are run (only read)")
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--tool", default=os.path.join(build, "bench", "many_views_fixture"))
    parser.add_argument("--keep", help="the folder of the many-views file (made there when missing)")
    parser.add_argument("--verbose", action="store_true", help="a line for every saved query")
    parser.add_argument("--every", type=int, default=1, help="only every n-th saved query of each file")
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
    contenders = [("fresh", build, None), ("trim raised", build, TRIM)]
    if args.against:
        contenders.append(("against", os.path.abspath(args.against), None))
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.busy)]
    try:
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}"
              f"{f', {len(busy)} busy processes beside' if busy else ''}", flush=True)
        results = {name: [] for name, _, _ in contenders}
        loads = []
        for _ in range(args.rounds):
            for name, folder, tunables in contenders:
                results[name].append(run_child(folder, args.runs, args.every, files, tunables))
            loads.append(os.getloadavg()[0])
    finally:
        for process in busy:
            process.kill()
            process.wait()
    load = statistics.median(loads)
    keys = set.intersection(*(set(r) for rs in results.values() for r in rs))
    faults = {name: sum(statistics.median(r[k] for r in results[name]) for k in keys if k.endswith(" faults"))
              for name in results}
    keys = {k for k in keys if not k.endswith(" faults")}
    median = {name: {k: statistics.median(r[k] for r in results[name]) for k in keys} for name in results}
    measured = sorted(k for k in keys if median["trim raised"][k] >= FLOOR_MS)
    trim_ratios = {k: median["fresh"][k] / median["trim raised"][k] for k in measured}
    against_ratios = {k: median["fresh"][k] / median["against"][k] for k in measured} if args.against else {}
    if args.verbose:
        for k in measured:
            line = (f"  {k:60} fresh {median['fresh'][k]:7.2f} ms  trim raised {median['trim raised'][k]:7.2f} ms"
                    f"  ratio {trim_ratios[k]:5.2f}")
            if args.against:
                line += f"  against {median['against'][k]:7.2f} ms  ratio {against_ratios[k]:5.2f}"
            print(line)
    total = {name: sum(median[name][k] for k in measured) for name in median}
    print(f"{len(measured)} saved queries ({len(keys) - len(measured)} under {FLOOR_MS} ms left out), "
          f"{args.rounds} rounds of {args.runs} runs, load {load:.1f}:")
    print("  sum of the medians: " + "  ".join(f"{name} {ms:8.1f} ms" for name, ms in total.items()))
    print("  page faults of the statements, sum of the medians: " +
          "  ".join(f"{name} {count:8.0f}" for name, count in faults.items()))
    for label, ratios in (("over the trim threshold raised", trim_ratios), ("over --against", against_ratios)):
        if not ratios:
            continue
        limit = TARGET if ratios is trim_ratios else 1.0
        worst = max(ratios, key=ratios.get)
        over = sum(1 for r in ratios.values() if r > limit)
        print(f"  {label}: median {statistics.median(ratios.values()):5.2f}, worst {ratios[worst]:5.2f} ({worst}), "
              f"{over} over {limit} (target: none over {limit}: {'met' if over == 0 else 'missed'})  load {load:.1f}",
              flush=True)


if __name__ == "__main__":
    main()
