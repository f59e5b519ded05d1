"""Speed of SQL over a Decimal column against the same SQL over a Double
column of the same table holding the same numbers. The table `test` of
fixedNumericTestV2010.accdb (six Decimal(18, 0) columns) is copied and its
definition patched: col2 becomes Decimal(18, 4), col3 Decimal(28, 10) and
col7 a Double; then it is grown to 200,000 rows by ostrix's own writer, col2
holding numbers of up to 14 digits with four decimals, col7 the same numbers
as doubles, col3 numbers of 28 digits (which no double holds: the long
division path).

  - sum, avg, min, max of the column, and count(*) WHERE column > a value
    that about half of the rows pass

Every query runs over col2, col7 and col3 in turns within each round; the
figures are the medians of the rounds (best beside them), with the load
average before and after. Target: Decimal within 1.3x of Double.

Usage: decimal_scan.py [--size N] [--rounds N] [--fixtures DIR] [--keep DIR]
The module is imported from $OSTRIX_BUILD_DIR (default: build)."""
import argparse
import decimal
import os
import random
import shutil
import statistics
import tempfile
import time

from orders_scale import ostrix, verdict  # noqa: E402 (sets the module path)

HERE = os.path.dirname(os.path.abspath(__file__))
DESCRIPTOR = 25  # bytes of a column descriptor in a version-4 table definition


def patch(path):
    """col2 Decimal(18, 4), col3 Decimal(28, 10), col7 Double (type 7, 8
    bytes: the last fixed column, so nothing follows it)."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for start in range(0, len(data), 4096):
            block = data[start:start + 4096]
            if block[0] != 2 or "col7".encode("utf-16-le") not in block:
                continue
            found = [o for o in range(4096 - DESCRIPTOR)
                     if block[o] == 0x10 and block[o + 11] == 18 and block[o + 12] == 0]
            assert len(found) == 6, found
            col2, col3, col7 = (start + found[i] for i in (0, 1, 5))
            data[col2 + 11:col2 + 13] = bytes([18, 4])
            data[col3 + 11:col3 + 13] = bytes([28, 10])
            data[col7] = 0x07
            data[col7 + 11:col7 + 13] = bytes([0, 0])
            assert data[col7 + 23:col7 + 25] == bytes([17, 0])
            data[col7 + 23:col7 + 25] = bytes([8, 0])
            f.seek(0)
            f.write(data)
            return
    raise AssertionError("no definition of test")


def rows(size):
    rnd = random.Random(53)
    for _ in range(size):
        small = decimal.Decimal(rnd.randrange(-10 ** 18 + 1, 10 ** 18)).scaleb(-4)
        large = decimal.Decimal(rnd.randrange(-10 ** 28 + 1, 10 ** 28)).scaleb(-10)
        yield (str(small), str(large), float(small))


def build(folder, fixtures, size):
    path = os.path.join(folder, f"decimals{size}.accdb")
    shutil.copyfile(os.path.join(fixtures, "V2010", "fixedNumericTestV2010.accdb"), path)
    patch(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("DELETE FROM test")
    cur.executemany("INSERT INTO test (col2, col3, col7) VALUES (?, ?, ?)", rows(size))
    con.commit()
    con.close()
    return path


def query(cursor, sql):
    def run():
        start = time.perf_counter()
        cursor.execute(sql)
        cursor.fetchall()
        return time.perf_counter() - start
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--fixtures", default=os.environ.get(
        "OSTRIX_FIXTURES", os.path.join(HERE, "..", "tests", "fixtures")))
    parser.add_argument("--keep", help="build the file in this folder and leave it there")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="ostrix-decimal-scan-")
    os.makedirs(folder, exist_ok=True)
    try:
        start = time.perf_counter()
        path = build(folder, args.fixtures, args.size)
        print(f"{args.size} rows: built in {time.perf_counter() - start:.1f} s", flush=True)
        print(f"load average before {' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
        con = ostrix.connect(Database=path, ReadOnly=True)
        cursors = [con.cursor() for _ in range(3)]
        shapes = ["SELECT sum({c}) FROM test", "SELECT avg({c}) FROM test", "SELECT min({c}) FROM test",
                  "SELECT max({c}) FROM test", "SELECT count(*) FROM test WHERE {c} > 1000.5"]
        ratios = []
        for shape in shapes:
            runs = [query(cur, shape.format(c=c)) for cur, c in zip(cursors, ("col2", "col7", "col3"))]
            for run in runs:
                run()  # warm-up: page cache
            times = [[] for _ in runs]
            for _ in range(args.rounds):
                for i, run in enumerate(runs):
                    times[i].append(run())
            (dm, db), (fm, fb), (lm, lb) = ((statistics.median(t), min(t)) for t in times)
            ratios.append(dm / fm)
            print(f"{shape.format(c='x'):42}: Decimal(18,4) {dm * 1000:7.1f} ms (best {db * 1000:7.1f})  "
                  f"Double {fm * 1000:7.1f} ms (best {fb * 1000:7.1f})  "
                  f"Decimal(28,10) {lm * 1000:7.1f} ms (best {lb * 1000:7.1f})  "
                  f"Decimal/Double {verdict(dm / fm, 1.3)}  28 digits/Double {lm / fm:5.2f}", flush=True)
        print(f"largest Decimal/Double ratio {max(ratios):.2f}")
        print(f"load average after {' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
        con.close()
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
