"""Connecting as a program that connects per request does: connect and
close (pooling off), the time of each, for files with saved queries, against
another build (--against, the build folder of an earlier version) and
against Python's sqlite3 connecting to a file and closing it.

A saved query's view is made when a statement first names it, so three
figures per file:
  connect  connect and close;
  first    connect, run one saved query (SELECT * FROM it, fetchall), close;
  all      connect, list every view (which makes every one), close.
The earlier build makes every view at connect; its three figures show what
that costs.

Each contender runs in a process of its own; the processes take turns,
round after round, in an order that changes from round to round, so that a
machine whose speed changes slows them alike. A figure is the median over
the rounds of each process's median over its runs. --busy N runs N
processes that spin on the CPU beside the measurement.
Target: connect at most 5 ms on a file of Northwind's size; the 700-query
file's "all" no slower than the earlier build's connect.

Usage: connect_close.py [--rounds 5] [--runs 20] [--busy N]
       [--against BUILD] [--database FILE ...] [--views 700] [--tool PATH]
By default the files are queryTestV2010.accdb (9 saved queries, 2 views),
odbcLinkerTestV2007.accdb (56 saved queries of an Access application over
linked tables) and a copy of the large Orders file with --views saved
queries (made by bench/many_views_fixture). The fixtures are those of
$OSTRIX_FIXTURES (default: tests/fixtures of the repository); the large
file is looked for there and in shared/fixtures beside the repository.
The module is imported from $OSTRIX_BUILD_DIR (default: build); without
--against, only its figures and sqlite3's are measured."""
import argparse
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
sys.path.insert(0, HERE)
from busy_beside import BusyBeside, load  # noqa: E402

MODES = ("connect", "first", "all")


def child(build, path, mode, runs, view):
    """Runs in a process of its own: RUNS timed runs of MODE on PATH; prints
    the median in milliseconds."""
    if build == "sqlite3":
        def once():
            con = sqlite3.connect(path)
            if mode != "connect":
                con.execute("SELECT count(*) FROM sqlite_master").fetchall()
            con.close()
    else:
        sys.path.insert(0, build)
        import ostrix

        def once():
            con = ostrix.connect(Database=path, ReadOnly=True, DisablePooling=True)
            cur = con.cursor()
            if mode == "first" and view:
                cur.execute('SELECT * FROM "%s"' % view.replace('"', '""'))
                cur.fetchall()
            elif mode == "all":
                cur.execute("SELECT count(*) FROM sqlite_master WHERE type = 'view'")
                cur.fetchall()
            con.close()
    once()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        once()
        times.append(time.perf_counter() - start)
    print(json.dumps(statistics.median(times) * 1000))


def runnable_view(build, path):
    """The first saved query of PATH that runs, or None."""
    code = (
        "import sys, json; sys.path.insert(0, %r); import ostrix\n"
        "con = ostrix.connect(Database=%r, ReadOnly=True, DisablePooling=True); cur = con.cursor()\n"
        "cur.execute(\"SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name\")\n"
        "found = None\n"
        "for (name,) in cur.fetchall():\n"
        "    try:\n"
        "        c = con.cursor(); c.execute('SELECT * FROM \"%%s\"' %% name.replace('\"', '\"\"')); c.fetchall()\n"
        "        found = name; break\n"
        "    except ostrix.Error:\n"
        "        pass\n"
        "print(json.dumps(found))\n" % (build, path))
    return json.loads(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                                     text=True).stdout)


def measure(build, path, mode, runs, view):
    out = subprocess.run([sys.executable, __file__, "--child", build, path, mode, str(runs), view or ""],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--against", help="the build folder of an earlier version to compare with")
    parser.add_argument("--database", nargs="*")
    parser.add_argument("--views", type=int, default=700)
    parser.add_argument("--tool")
    parser.add_argument("--child", nargs=5)
    args = parser.parse_args()
    if args.child:
        build, path, mode, runs, view = args.child
        return child(build, path, mode, int(runs), view)

    build = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
    fixtures = os.environ.get("OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures"))
    scratch = tempfile.mkdtemp(prefix="ostrix-connect-")
    try:
        files = args.database
        if not files:
            files = [os.path.join(fixtures, "V2010", "queryTestV2010.accdb"),
                     os.path.join(fixtures, "V2007", "odbcLinkerTestV2007.accdb")]
            tool = args.tool or os.path.join(build, "bench", "many_views_fixture")
            # The large file lies among the repository's fixtures, or in the
            # shared folder beside the repository.
            large = os.path.join("large", "orders50k_v2010.accdb")
            for candidate in (os.path.join(fixtures, large), os.path.join(HERE, "..", "..", "shared", "fixtures", large)):
                if os.path.exists(candidate) and os.path.exists(tool):
                    many = os.path.join(scratch, "orders-%d-views.accdb" % args.views)
                    subprocess.run([tool, candidate, many, str(args.views)], check=True)
                    files.append(many)
                    break
        # sqlite3's side: a file with a table, as small as an empty Access file.
        lite = os.path.join(scratch, "lite.db")
        with sqlite3.connect(lite) as con:
            con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)")
        contenders = [("this", build)] + ([("against", os.path.abspath(args.against))] if args.against else [])
        with BusyBeside(args.busy):
            print(f"{'file':34} {'mode':8} {'this ms':>9} {'against ms':>11} {'ratio':>6}   sqlite3 ms: "
                  f"{statistics.median(measure('sqlite3', lite, 'connect', args.runs, None) for _ in range(3)):.3f}"
                  f"  ({load()})", flush=True)
            for path in files:
                view = runnable_view(build, path)
                for mode in MODES:
                    if mode == "first" and not view:
                        continue
                    figures = {name: [] for name, _ in contenders}
                    for _ in range(args.rounds):
                        order = contenders[:]
                        random.shuffle(order)
                        for name, folder in order:
                            figures[name].append(measure(folder, path, mode, args.runs, view))
                    this = statistics.median(figures["this"])
                    compared = f"{'':11} {'':6}"
                    if args.against:
                        against = statistics.median(figures["against"])
                        compared = f"{against:11.2f} {this / against:6.2f}"
                    print(f"{os.path.basename(path)[:34]:34} {mode:8} {this:9.2f} {compared}   ({load()})", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
