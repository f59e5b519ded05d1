#!/usr/bin/env python3
"""Index against scan: every answer a search can take through an index
equals the answer of the forced scan.

For every Access file under a fixture folder (each on a copy in a temporary
folder, opened read-only) and every index of its tables (as mdb-schema
lists them), compares through the index and by a scan that no index serves
(`(cond) IS 1`, `+col`):

  =, <, <=, >, >=, BETWEEN, IN, IS NULL, IS NOT NULL on the leading column
  (a term with a literal and with a parameter), LIKE on a text column, = on
  the leading column with a range on the next one; the rows (their rowids)
  and count(*);
  ORDER BY the leading column, ascending and descending, with and without
  a bound (the order of the values, ties told apart as the collation tells
  them); DISTINCT; GROUP BY; count(col), count(DISTINCT col), min and max.

With --band the same runs on a copy opened for writing after a band of each
index's leading values was deleted inside an open transaction, which is then
rolled back (the copy is left as it was).

    PYTHONPATH=build python3 tools/index_sweep.py [--band] [--fixtures DIR] [--values N]

Prints a line per file and the totals of comparisons and mismatches; exit
status 1 when any answer differs.
"""
import argparse
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import ostrix

OPERATORS = ("=", "<", "<=", ">", ">=")
INDEX_LINE = re.compile(r'^CREATE (UNIQUE )?INDEX "[^"]*" ON "([^"]*)" \((.*)\);$')
KEY_LINE = re.compile(r'^ALTER TABLE "([^"]*)" ADD CONSTRAINT "[^"]*" PRIMARY KEY \((.*)\);$')
# Tables of more rows than this take fewer values.
LARGE_TABLE = 5000


def quoted_name(name):
    return '"' + name.replace('"', '""') + '"'


def index_columns(text):
    """[(column, descending)] from the column list mdb-schema prints."""
    columns = []
    for part in re.findall(r'"((?:[^"]|"")*)"( DESC)?', text):
        columns.append((part[0].replace('""', '"'), bool(part[1])))
    return columns


def schema_indexes(path):
    """[(table, [(column, descending)])] of every index and primary key, the
    names lowered as mdb-schema's SQL backend prints them."""
    try:
        out = subprocess.run(["mdb-schema", "--indexes", path, "postgres"], capture_output=True, text=True,
                             timeout=120).stdout
    except (OSError, subprocess.TimeoutExpired):
        return []
    found = []
    for line in out.splitlines():
        m = INDEX_LINE.match(line.strip())
        if m:
            found.append((m.group(2), index_columns(m.group(3))))
            continue
        m = KEY_LINE.match(line.strip())
        if m:
            found.append((m.group(1), index_columns(m.group(2))))
    return found


def literal(value):
    """The SQL literal of a value, or None where a parameter says it better."""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value) if value == value and abs(value) != float("inf") else None
    if isinstance(value, str):
        return "'" + value.replace("'", "''") + "'"
    return None


class Sweep:
    def __init__(self, values):
        self.values = values
        self.comparisons = 0
        self.mismatches = []
        self.errors = 0
        self.refused = 0  # bands whose delete was refused (a relationship, say)
        # Fewer values and forms on a large table, whose scans take longer.
        self.light = False

    def query(self, con, sql, params=()):
        cur = con.cursor()
        cur.execute(sql, params)
        return cur.fetchall()

    def same(self, con, where, indexed, scanned, params=(), key=None):
        """Runs the two statements; records a mismatch where their answers
        (sorted, unless key orders them) differ."""
        self.comparisons += 1
        try:
            a = self.query(con, indexed, params)
        except ostrix.Error as e:
            a = ("error", type(e).__name__, str(e).split("\n")[0])
        try:
            b = self.query(con, scanned, params)
        except ostrix.Error as e:
            b = ("error", type(e).__name__, str(e).split("\n")[0])
        if isinstance(a, tuple) or isinstance(b, tuple):
            if a != b:
                self.mismatches.append((where, indexed, params, a if isinstance(a, tuple) else "rows",
                                        b if isinstance(b, tuple) else "rows"))
            else:
                self.errors += 1
            return
        if key is None:
            a, b = sorted(a, key=repr), sorted(b, key=repr)
        else:
            a, b = key(a), key(b)
        if a != b:
            self.mismatches.append((where, indexed, params, summary(a), summary(b)))

    def terms(self, con, where, table, term, scan_term, params):
        t = quoted_name(table)
        self.same(con, where, f"SELECT rowid FROM {t} WHERE {term}", f"SELECT rowid FROM {t} WHERE {scan_term}", params)
        self.same(con, where, f"SELECT count(*) FROM {t} WHERE {term}",
                  f"SELECT count(*) FROM {t} WHERE {scan_term}", params)

    def condition(self, con, where, table, cond, params):
        """A condition through whatever index serves it, against the forced scan."""
        self.terms(con, where, table, cond, f"({cond}) IS 1", params)

    def bounds(self, con, table, column):
        """Values of a column to bound it by: stored ones spread over its
        order, and texts beside them."""
        c = quoted_name(column)
        t = quoted_name(table)
        stored = [r[0] for r in self.query(con, f"SELECT DISTINCT +{c} FROM {t} WHERE +{c} IS NOT NULL ORDER BY +{c}")]
        if not stored:
            return []
        step = max(1, len(stored) // self.values)
        picked = stored[::step][: self.values] + [stored[-1]]
        more = []
        for v in picked[: 1 if self.light else 4]:
            if isinstance(v, str):
                more += [v.upper(), v + " ", v[: max(1, len(v) // 2)], v + "zz", v + "\u00ad"]
            elif isinstance(v, (int, float)) and not isinstance(v, bool):
                more += [v - 1, v + 0.5]
        seen, out = set(), []
        for v in picked + more:
            k = (type(v).__name__, repr(v))
            if k not in seen:
                seen.add(k)
                out.append(v)
        return out

    def ranks(self, con, table, column):
        """Each stored value's place in the column's order (values the
        collation finds equal share it), for comparing orders."""
        c = quoted_name(column)
        t = quoted_name(table)
        rows = self.query(con, f"SELECT {c}, +{c}, dense_rank() OVER (ORDER BY +{c}) FROM {t}")
        # Both as the column gives them and as an expression of it does.
        ranks = {(type(v).__name__, repr(v)): r for v, _, r in rows}
        ranks.update({(type(v).__name__, repr(v)): r for _, v, r in rows})
        return ranks

    def index(self, con, where, table, columns):
        column, _ = columns[0]
        c, t = quoted_name(column), quoted_name(table)
        values = self.bounds(con, table, column)
        for v in values:
            forms = [("?", (v,))]
            if literal(v) is not None and (not self.light or isinstance(v, str)):
                forms.append((literal(v), ()))
            for text, params in forms:
                for op in OPERATORS:
                    self.condition(con, where, table, f"{c} {op} {text}", params)
        for i, low in enumerate(values):
            for high in values[i::3][: 1 if self.light else 3]:
                self.condition(con, where, table, f"{c} BETWEEN ? AND ?", (low, high))
        for i in range(0, min(len(values), 2 if self.light else 6), 2):
            if len(values[i:i + 2]) == 2:
                self.condition(con, where, table, f"{c} IN (?, ?)", tuple(values[i:i + 2]))
        # LIKE: a stored text's first half, the whole text, any first
        # character, the last character.
        for v in values[: 1 if self.light else 4]:
            if isinstance(v, str) and v:
                for pattern in (v[: max(1, len(v) // 2)] + "%", v, "_" + v[1:], "%" + v[-1:]):
                    self.condition(con, where, table, f"{c} LIKE ?", (pattern,))
        self.condition(con, where, table, f"{c} IS NULL", ())
        self.condition(con, where, table, f"{c} IS NOT NULL", ())
        # The next column within a value of the leading one.
        if len(columns) > 1:
            d = quoted_name(columns[1][0])
            for v in values[:4]:
                nexts = [r[0] for r in self.query(con, f"SELECT DISTINCT +{d} FROM {t} WHERE ({c} = ?) IS 1 "
                                                         f"AND +{d} IS NOT NULL LIMIT 3", (v,))]
                for w in nexts:
                    for op in OPERATORS:
                        self.condition(con, where, table, f"{c} = ? AND {d} {op} ?", (v, w))
                self.condition(con, where, table, f"{c} = ? AND {d} IS NULL", (v,))
        # Orders: the values' places, ties as the collation makes them.
        try:
            ranks = self.ranks(con, table, column)
        except ostrix.Error:
            ranks = None

        def placed(rows):
            if ranks is None:
                return [repr(r) for r in rows]
            return [ranks.get((type(r[0]).__name__, repr(r[0])), ("?", repr(r[0]))) for r in rows]

        for direction in ("", " DESC"):
            self.same(con, where, f"SELECT {c} FROM {t} ORDER BY {c}{direction}",
                      f"SELECT {c} FROM {t} ORDER BY +{c}{direction}", key=placed)
            for v in values[:3]:
                for op in (">=", "<"):
                    self.same(con, where, f"SELECT {c} FROM {t} WHERE {c} {op} ? ORDER BY {c}{direction}",
                              f"SELECT {c} FROM {t} WHERE ({c} {op} ?) IS 1 ORDER BY +{c}{direction}", (v,),
                              key=placed)
            self.same(con, where, f"SELECT {c} FROM {t} ORDER BY {c}{direction} LIMIT 3",
                      f"SELECT {c} FROM {t} ORDER BY +{c}{direction} LIMIT 3", key=placed)
        self.same(con, where, f"SELECT DISTINCT {c} FROM {t}", f"SELECT DISTINCT +{c} FROM {t}",
                  key=lambda rows: sorted(placed(rows), key=repr))
        self.same(con, where, f"SELECT count(*), {c} FROM {t} GROUP BY {c}",
                  f"SELECT count(*), +{c} FROM {t} GROUP BY +{c}",
                  key=lambda rows: sorted(zip([r[0] for r in rows], placed([r[1:] for r in rows])), key=repr))
        self.same(con, where, f"SELECT count({c}), count(DISTINCT {c}), min({c}), max({c}) FROM {t}",
                  f"SELECT count(+{c}), count(DISTINCT +{c}), min(+{c}), max(+{c}) FROM {t}")


def summary(rows):
    text = repr(rows)
    return text if len(text) < 300 else text[:300] + "..."


def real_names(con):
    """{lowered table name: (table name, {lowered column: column})}."""
    names = {}
    cur = con.cursor()
    cur.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'MSysObjects'")
    for (table,) in cur.fetchall():
        try:
            cur.execute(f"SELECT * FROM {quoted_name(table)} LIMIT 0")
        except ostrix.Error:
            continue
        names[table.lower()] = (table, {d[0].lower(): d[0] for d in cur.description})
    return names


def sweep_file(sweep, path, band):
    indexes = schema_indexes(path)
    if not indexes:
        return 0
    con = ostrix.connect(Database=path, **({"Autocommit": False} if band else {"ReadOnly": True}))
    done = 0
    try:
        names = real_names(con)
        for table_l, columns_l in indexes:
            if table_l not in names:
                continue
            table, columns = names[table_l]
            if not columns_l or any(c.lower() not in columns for c, _ in columns_l):
                continue
            cols = [(columns[c.lower()], desc) for c, desc in columns_l]
            where = f"{os.path.basename(path)} {table} ({', '.join(c + (' DESC' if d else '') for c, d in cols)})"
            try:
                count = sweep.query(con, f"SELECT count(*) FROM {quoted_name(table)}")[0][0]
            except ostrix.Error:
                continue
            saved = sweep.values
            sweep.light = count > LARGE_TABLE
            if sweep.light:
                sweep.values = max(2, saved // 4)
            try:
                if band:
                    sweep_band(sweep, con, where + " band", table, cols)
                else:
                    sweep.index(con, where, table, cols)
                done += 1
            finally:
                sweep.values = saved
    finally:
        con.close()
    return done


def sweep_band(sweep, con, where, table, cols):
    """Deletes the middle third of the leading column's values (and its
    nulls) in an open transaction, compares, and rolls back."""
    c, t = quoted_name(cols[0][0]), quoted_name(table)
    stored = [r[0] for r in sweep.query(con, f"SELECT DISTINCT +{c} FROM {t} WHERE +{c} IS NOT NULL ORDER BY +{c}")]
    before = sweep.query(con, f"SELECT count(*) FROM {t}")
    try:
        if len(stored) >= 3:
            low, high = stored[len(stored) // 3], stored[2 * len(stored) // 3]
            con.cursor().execute(f"DELETE FROM {t} WHERE ({c} BETWEEN ? AND ?) IS 1", (low, high))
        con.cursor().execute(f"DELETE FROM {t} WHERE {c} IS NULL")
    except ostrix.Error as e:
        con.rollback()
        sweep.refused += 1
        print(f"  {where}: delete refused: {str(e).splitlines()[0]}")
        return
    try:
        sweep.index(con, where, table, cols)
    finally:
        con.rollback()
    after = sweep.query(con, f"SELECT count(*) FROM {t}")
    sweep.comparisons += 1
    if before != after:
        sweep.mismatches.append((where, "rollback", (), before, after))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--fixtures", default=os.path.join(here, "..", "tests", "fixtures"))
    parser.add_argument("--values", type=int, default=8, help="stored values taken per column (default 8)")
    parser.add_argument("--band", action="store_true", help="delete a band of keys in a transaction first")
    parser.add_argument("--skip", default="refused", help="folders left out, comma separated (default refused)")
    args = parser.parse_args()
    skip = {s for s in args.skip.split(",") if s}
    files = []
    for root, dirs, names in os.walk(args.fixtures):
        dirs[:] = sorted(d for d in dirs if d not in skip)
        files += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith((".mdb", ".accdb"))]
    sweep = Sweep(args.values)
    start = time.time()
    with tempfile.TemporaryDirectory(prefix="index-sweep-") as folder:
        for n, source in enumerate(files):
            copy = os.path.join(folder, f"{n}-{os.path.basename(source)}")
            shutil.copyfile(source, copy)
            before = (sweep.comparisons, len(sweep.mismatches))
            t0 = time.time()
            try:
                indexes = sweep_file(sweep, copy, args.band)
            except ostrix.Error as e:
                print(f"{os.path.relpath(source, args.fixtures)}: not opened: {str(e).splitlines()[0]}")
                continue
            finally:
                for extra in os.listdir(folder):
                    if extra.startswith(f"{n}-"):
                        os.remove(os.path.join(folder, extra))
            for m in sweep.mismatches[before[1]:][:10]:
                print("  MISMATCH", *m, sep="\n    ")
            print(f"{os.path.relpath(source, args.fixtures)}: {indexes} indexes, "
                  f"{sweep.comparisons - before[0]} comparisons, {len(sweep.mismatches) - before[1]} mismatches "
                  f"({time.time() - t0:.1f} s)", flush=True)
    print(f"{len(files)} files, {sweep.comparisons} comparisons, {len(sweep.mismatches)} mismatches, "
          f"{sweep.errors} answered with the same error both ways, {time.time() - start:.0f} s"
          + (f" (bands deleted and rolled back; {sweep.refused} deletes refused)" if args.band else ""))
    return 1 if sweep.mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
