"""Start of the command-line tool on small files: `jetsql FILE 'SELECT 1'`
and `jetsql FILE 'SELECT count(*) FROM <its first table>'` (open, read the
catalog, run one statement, close) against `mdb-tables FILE` (mdbtools: open
and list the tables), on every small fixture file, the contenders in turns
within each round so that a busy machine slows them alike. For each file and
contender: the median wall time and the median CPU time (user + system, from
wait4) of the rounds; then, over all files, the median of the per-file
ratios jetsql / mdb-tables and the target (<= 2), with the machine's load
beside each line.

Usage: tool_start.py [--rounds N] [--jetsql PATH] [--base PATH] [--files GLOB]
       [--busy N]
--base names another jetsql (an earlier build, say) measured in the same
turns, so that before and after are taken on the same machine state.
--busy N runs N processes that spin on the CPU beside the measurement."""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", os.path.join(HERE, "..", "build")))
FIXTURES = os.environ.get("OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures"))
TARGET = 2.0


def load():
    return f"load {os.getloadavg()[0]:.1f}"


def timed(command):
    """Wall and CPU seconds of one run of COMMAND, its output discarded."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    errors = child.stderr.read().decode(errors="replace").strip()
    child.stderr.close()
    if status != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {errors}")
    return wall, usage.ru_utime + usage.ru_stime


def first_table(path):
    """The first user table mdb-tables lists, or None."""
    out = subprocess.run(["mdb-tables", "-1", path], capture_output=True, text=True)
    names = [line for line in out.stdout.splitlines() if line.strip()]
    return names[0] if names else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--jetsql", default=os.path.join(BUILD, "bin", "jetsql"))
    parser.add_argument("--base", help="another jetsql measured beside it")
    parser.add_argument("--files", default="V*/*.*db,empty/*.*db",
                        help="comma-separated globs under the fixture folder")
    parser.add_argument("--busy", type=int, default=0)
    args = parser.parse_args()
    files = sorted(f for g in args.files.split(",") for f in glob.glob(os.path.join(FIXTURES, g)))
    if not files:
        sys.exit("no fixture files")
    tools = [("jetsql", args.jetsql)] + ([("base", args.base)] if args.base else [])
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.busy)]
    try:
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}"
              f"{f', {len(busy)} busy processes beside' if busy else ''}; {args.rounds} rounds per file", flush=True)
        print("figures: median wall ms / median CPU ms; ratio = CPU against mdb-tables")
        ratios = {}
        for path in files:
            table = first_table(path)
            commands = {"mdb-tables": ["mdb-tables", path]}
            for name, binary in tools:
                commands[f"{name} SELECT 1"] = [binary, path, "SELECT 1"]
                if table:
                    quoted = '"' + table.replace('"', '""') + '"'
                    commands[f"{name} first"] = [binary, path, f"SELECT count(*) FROM {quoted}"]
            times = {key: [] for key in commands}
            for _ in range(args.rounds):
                for key, command in commands.items():
                    times[key].append(timed(command))
            medians = {key: (statistics.median(t[0] for t in v), statistics.median(t[1] for t in v))
                       for key, v in times.items()}
            mdb_cpu = medians["mdb-tables"][1]
            parts = []
            for key, (wall, cpu) in medians.items():
                ratio = cpu / mdb_cpu if mdb_cpu > 0 else float("nan")
                if key != "mdb-tables":
                    ratios.setdefault(key, []).append(ratio)
                    wall_ratio = wall / medians["mdb-tables"][0]
                    ratios.setdefault(key + " (wall)", []).append(wall_ratio)
                parts.append(f"{key} {wall * 1000:5.1f}/{cpu * 1000:5.1f}"
                             + ("" if key == "mdb-tables" else f" x{ratio:4.2f}"))
            print(f"  {os.path.relpath(path, FIXTURES):42s} " + "  ".join(parts) + f"  {load()}", flush=True)
        print("\nmedian over the files of jetsql / mdb-tables (CPU, and wall):")
        for key, values in ratios.items():
            median = statistics.median(values)
            verdict = f"target <= {TARGET}: {'met' if median <= TARGET else 'missed'}"
            print(f"  {key:26s} {median:5.2f}  (files {min(values):4.2f} .. {max(values):4.2f})  {verdict}  {load()}")
    finally:
        for child in busy:
            child.kill()
            child.wait()


if __name__ == "__main__":
    main()
