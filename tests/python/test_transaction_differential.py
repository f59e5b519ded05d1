"""Transactions step by step against Python's sqlite3: random sequences of
statements and calls run on a copy of an Access file and, beside it, on an
SQLite file holding the same two tables with the same keys, through
sqlite3's legacy transaction control (autocommit on is isolation_level
None, off is ""). After every step both agree on the outcome (success, or
the class of the error, and for an error of SQL's transaction statements its
message), on the rows the connection sees, and on the durable rows: those a
new connection finds in the file as it is on disk (for the Access file a
connection to a copy of it, for the SQLite file a second connection). At the
end of every sequence mdb-export reads the Access file.

The steps: single-row and multi-row INSERT (duplicate keys fail), UPDATE,
DELETE, executemany from a list or a generator (a duplicate key fails it),
SQL's BEGIN, COMMIT, END, ROLLBACK, SAVEPOINT, RELEASE and ROLLBACK TO,
commit(), rollback(), switching autocommit, and close followed by a new
connection.

One difference is by design and is mirrored on sqlite3's side: executemany
is one all-or-nothing call here, where sqlite3 keeps the sets that ran
before a failing one; sqlite3 runs it inside a savepoint of its own (after
the BEGIN it opens itself before a statement that changes rows). Error
messages of constraint failures are the engine's own, so only their class
is compared."""
import csv
import hashlib
import io
import os
import random
import shutil
import sqlite3
import subprocess

import pytest

import ostrix
from conftest import copy_of

INDEX_DB = "V2010/indexTestV2010.accdb"
# The steps write Table2 and Table3; Table1 refers to both (its otherfk1 to
# Table2's id: a change of a key in use refused, a delete cascading; its
# otherfk2 to Table3's id: a change of the key cascading, a delete of one in
# use refused), so their writes reach it too.
TABLES = ("Table2", "Table3")
COLUMNS = {"Table2": ("id", "data"), "Table3": ("id", "data"), "Table1": ("id", "otherfk1", "otherfk2", "data")}
MIRROR_SCHEMA = [
    "CREATE TABLE Table2 (id INTEGER UNIQUE, data TEXT)",
    "CREATE TABLE Table3 (id INTEGER UNIQUE, data TEXT)",
    "CREATE TABLE Table1 (id INTEGER UNIQUE,"
    " otherfk1 INTEGER REFERENCES Table2 (id) ON UPDATE RESTRICT ON DELETE CASCADE,"
    " otherfk2 INTEGER REFERENCES Table3 (id) ON UPDATE CASCADE ON DELETE RESTRICT, data TEXT)",
]
SEQUENCES = 40
STEPS = 100
SAVEPOINTS = ("s1", "s2", "s3")


def mdb_rows(path, table):
    out = subprocess.run(["mdb-export", path, table], check=True, capture_output=True).stdout.decode("utf-8")
    lines = list(csv.reader(io.StringIO(out, newline="")))
    at = [lines[0].index(c) for c in COLUMNS[table]]
    return sorted(tuple(r[i] if c == "data" else int(r[i]) for i, c in zip(at, COLUMNS[table])) for r in lines[1:])


def rows(cur, table):
    return sorted(tuple(r) for r in cur.execute(f"SELECT {', '.join(COLUMNS[table])} FROM {table}").fetchall())


def all_rows(cur):
    return {table: rows(cur, table) for table in COLUMNS}


# ---------------------------------------------------------------------------
# The steps

def random_steps(rnd, count):
    """(kind, argument) pairs. Keys are drawn from a small range so that
    duplicates, and so failures, come often; RELEASE and ROLLBACK TO mostly
    name a savepoint set before."""
    def key():
        return rnd.choice((0, 1, 2, 10, 11, 12, 13)) if rnd.random() < 0.3 else rnd.randrange(100, 130)

    named = []  # the savepoints most likely open, innermost last

    def savepoint(release):
        name = rnd.choice(named) if named and rnd.random() < 0.9 else rnd.choice(SAVEPOINTS)
        if name in named:
            del named[named.index(name) + release:]
        return name

    steps = []
    for i in range(count):
        table = rnd.choice(TABLES)
        r = rnd.random()
        if r < 0.16:
            steps.append(("sql", f"INSERT INTO {table} VALUES ({key()}, 'i{i}')"))
        elif r < 0.22:
            steps.append(("sql", f"INSERT INTO {table} VALUES ({key()}, 'm{i}'), ({key()}, 'n{i}')"))
        elif r < 0.27:
            steps.append(("sql", f"UPDATE {table} SET data = 'u{i}' WHERE id = {key()}"))
        elif r < 0.30:
            steps.append(("sql", f"UPDATE {table} SET id = {key()} WHERE id = {key()}"))
        elif r < 0.34:
            low = key()
            steps.append(("sql", f"DELETE FROM {table} WHERE id BETWEEN {low} AND {low + rnd.randrange(3)}"))
        elif r < 0.42:
            sets = [(key(), f"e{i}.{n}") for n in range(rnd.randrange(0, 5))]
            steps.append((rnd.choice(("many", "iterated")), (f"INSERT INTO {table} VALUES (?, ?)", sets)))
        elif r < 0.48:
            steps.append(("sql", "BEGIN"))
        elif r < 0.52:
            named.clear()
            steps.append(("sql", rnd.choice(("COMMIT", "END"))))
        elif r < 0.55:
            named.clear()
            steps.append(("sql", "ROLLBACK"))
        elif r < 0.64:
            named.append(rnd.choice(SAVEPOINTS))
            steps.append(("sql", f"SAVEPOINT {named[-1]}"))
        elif r < 0.70:
            steps.append(("sql", f"RELEASE {savepoint(0)}"))
        elif r < 0.76:
            steps.append(("sql", f"ROLLBACK TO {savepoint(1)}"))
        elif r < 0.82:
            named.clear()
            steps.append(("commit", None))
        elif r < 0.87:
            named.clear()
            steps.append(("rollback", None))
        elif r < 0.95:
            steps.append(("autocommit", rnd.random() < 0.5))
        else:
            named.clear()
            steps.append(("reopen", rnd.random() < 0.5))
    return steps


def changes_rows(sql):
    return sql.split(None, 1)[0].upper() in ("INSERT", "UPDATE", "DELETE", "REPLACE")


class Side:
    """One side of the comparison: a connection, a cursor for the steps and
    one for reading."""

    def __init__(self, connect):
        self.connect = connect
        self.con = None

    def open(self, autocommit):
        self.con = self.connect(autocommit)
        self.cur = self.con.cursor()
        self.reader = self.con.cursor()

    def run(self, kind, argument):
        """The step's outcome: None, or (error class name, message)."""
        try:
            self.step(kind, argument)
        except (ostrix.Error, sqlite3.Error) as e:
            return type(e).__name__, str(e)
        return None

    def step(self, kind, argument):
        if kind == "sql":
            self.cur.execute(argument)
        elif kind in ("many", "iterated"):
            sql, sets = argument
            self.many(sql, iter(list(sets)) if kind == "iterated" else list(sets))
        elif kind in ("commit", "rollback"):
            getattr(self.con, kind)()
        elif kind == "autocommit":
            self.set_autocommit(argument)
        elif kind == "reopen":
            self.con.close()
            self.open(argument)

    def rows(self):
        return all_rows(self.reader)


class AccessSide(Side):
    def __init__(self, path, scratch):
        super().__init__(lambda autocommit: ostrix.connect(Database=path, Autocommit=autocommit))
        self.path, self.scratch = path, scratch
        self.digest, self.durable_rows = None, None

    def many(self, sql, sets):
        self.cur.executemany(sql, sets)

    def set_autocommit(self, value):
        self.con.autocommit = value

    def durable(self):
        """The rows a new connection finds in the file as it is on disk; read
        again only when the file changed."""
        with open(self.path, "rb") as f:
            digest = hashlib.sha1(f.read()).digest()
        if digest != self.digest:
            shutil.copyfile(self.path, self.scratch)
            other = ostrix.connect(Database=self.scratch, ReadOnly=True)
            try:
                self.durable_rows = all_rows(other.cursor())
            finally:
                other.close()
            self.digest = digest
        return self.durable_rows


class SQLiteSide(Side):
    def __init__(self, path):
        super().__init__(lambda autocommit: sqlite_connect(path, None if autocommit else ""))
        self.second = sqlite_connect(path, None)

    def many(self, sql, sets):
        # All or nothing, inside the transaction sqlite3 opens itself.
        con = self.con
        if con.isolation_level is not None and not con.in_transaction and changes_rows(sql):
            con.execute("BEGIN")
        con.execute("SAVEPOINT executemany")
        try:
            con.executemany(sql, sets)
        except sqlite3.Error:
            con.execute("ROLLBACK TO executemany")
            raise
        finally:
            con.execute("RELEASE executemany")

    def set_autocommit(self, value):
        self.con.isolation_level = None if value else ""

    def durable(self):
        return all_rows(self.second)


def sqlite_connect(path, isolation_level):
    con = sqlite3.connect(path, isolation_level=isolation_level)
    con.execute("PRAGMA foreign_keys = ON")
    return con


def sqlite_copy(access_path, path):
    lite = sqlite_connect(path, None)
    for sql in MIRROR_SCHEMA:
        lite.execute(sql)
    for table, columns in COLUMNS.items():
        marks = ", ".join("?" * len(columns))
        lite.executemany(f"INSERT INTO {table} ({', '.join(columns)}) VALUES ({marks})", mdb_rows(access_path, table))
    lite.close()


def same_outcome(ours, theirs):
    if ours is None or theirs is None:
        return ours is theirs
    if ours[0] != theirs[0]:
        return False
    # sqlite3's own messages (transaction statements, savepoints) are SQLite's
    # here too; a constraint failure is told in the engine's words.
    return ours[0] == "IntegrityError" or theirs[1] in ours[1]


@pytest.mark.parametrize("seed", range(SEQUENCES))
def test_transactions_agree_with_sqlite3(tmp_path, seed):
    rnd = random.Random(seed)
    access_path = copy_of(tmp_path, INDEX_DB)
    sqlite_path = str(tmp_path / "mirror.db")
    sqlite_copy(access_path, sqlite_path)
    ours = AccessSide(access_path, str(tmp_path / "durable.accdb"))
    theirs = SQLiteSide(sqlite_path)
    autocommit = seed % 2 == 0
    ours.open(autocommit)
    theirs.open(autocommit)
    done = []
    try:
        for kind, argument in random_steps(rnd, STEPS):
            done.append((kind, argument))
            a, b = ours.run(kind, argument), theirs.run(kind, argument)
            assert same_outcome(a, b), (done, a, b)
            assert ours.rows() == theirs.rows(), done
            assert ours.durable() == theirs.durable(), done
    finally:
        ours.con.close()
        theirs.con.close()
    # Closing commits nothing; the file reads the same in mdb-export.
    durable = theirs.durable()
    theirs.second.close()
    for table in COLUMNS:
        assert mdb_rows(access_path, table) == durable[table], (done, table)
    if os.path.exists(ours.scratch):
        os.remove(ours.scratch)
