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
import datetime
import hashlib
import io
import os
import random
import shutil
import sqlite3
import subprocess

import pytest

import ostrix
from conftest import copy_of, fixture_path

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
        elif kind == "write":
            sql, params = argument
            self.cur.execute(sql, self.bound(params))
        elif kind == "read":
            # On a new cursor, which a kept statement of the text serves.
            sql, params, _ = argument
            self.answer = self.con.cursor().execute(sql, self.bound(params)).fetchall()
        elif kind in ("commit", "rollback"):
            getattr(self.con, kind)()
        elif kind == "autocommit":
            self.set_autocommit(argument)
        elif kind == "reopen":
            self.con.close()
            self.open(argument)

    def rows(self):
        return all_rows(self.reader)

    def bound(self, params):
        return params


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
            con.executemany(sql, (self.bound(s) for s in sets))
        except sqlite3.Error:
            con.execute("ROLLBACK TO executemany")
            raise
        finally:
            con.execute("RELEASE executemany")

    def set_autocommit(self, value):
        self.con.isolation_level = None if value else ""

    def bound(self, params):
        """A date-time as the text SQL holds it as."""
        def value(v):
            return v.isoformat(" ") if isinstance(v, datetime.datetime) else v
        if isinstance(params, dict):
            return {k: value(v) for k, v in params.items()}
        return tuple(value(v) for v in params)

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


# ---------------------------------------------------------------------------
# Statements over the Orders table

# Searches, writes, joins, DISTINCT and GROUP BY through the indexes of the
# 50,000-row Orders file (OrderID, its key; OrderDate; Customer; each index
# of many leaves) against sqlite3 over the same rows, inside transactions that
# commit or roll back. A statement text comes again and again, on new
# cursors (a kept statement serves it) and right after itself. Dates are
# texts 'yyyy-mm-dd hh:nn:ss' on sqlite3's side, as they are in SQL here. A
# statement whose answer hangs on comparing Customer's texts (which fold
# case here, unlike sqlite3's) is compared with the same statement searching
# by the forced scan (+Customer) instead; = and IN on Customer in a write are
# compared with sqlite3's NOCASE, which the ASCII texts written take alike.
ORDERS_DB = "large/orders50k_v2010.accdb"
ORDER_COLUMNS = "OrderID, Customer, Quantity, OrderDate, Shipped"
ORDERS_MIRROR = [
    "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT COLLATE NOCASE, Quantity INTEGER,"
    " OrderDate TEXT, Shipped INTEGER)",
    "CREATE INDEX ByCustomer ON Orders (Customer)",
    "CREATE INDEX ByDate ON Orders (OrderDate)",
]
ORDER_SEQUENCES = 8
ORDER_STEPS = 80
FIRST_DATE = datetime.datetime(2000, 1, 1)
HOT_DATE = datetime.datetime(2019, 12, 1)

# Reads whose answers sqlite3 gives alike: (text, parameters drawn, ordered).
# ID draws a key, SPAN a narrow range of keys (low, high), DAYS a window of
# dates (low, high), DATE a stored date.
ORDER_READS = [
    ("SELECT OrderID, Quantity FROM Orders WHERE OrderID = ?", "ID", False),
    ("SELECT OrderID, Customer FROM Orders WHERE OrderID BETWEEN ? AND ?", "SPAN", False),
    ("SELECT OrderID FROM Orders WHERE OrderID IN (?, ?, ?)", "IDS", False),
    ("SELECT OrderID FROM Orders WHERE OrderID IN (7, 49999, 50000, 50001, 50002) OR OrderID = ?", "ID", False),
    ("SELECT count(*), sum(Quantity) FROM Orders WHERE OrderID > ?", "ID", False),
    ("SELECT count(*), min(OrderID), max(OrderID) FROM Orders WHERE OrderID >= ? AND OrderID < ?", "SPAN", False),
    ("SELECT OrderID FROM Orders WHERE OrderID > ? ORDER BY OrderID LIMIT 12", "ID", True),
    ("SELECT OrderID, Quantity FROM Orders WHERE OrderID <= ? ORDER BY OrderID DESC LIMIT 12", "ID", True),
    ("SELECT OrderID, OrderDate FROM Orders WHERE OrderDate BETWEEN ? AND ? ORDER BY OrderDate, OrderID", "DAYS",
     True),
    ("SELECT OrderID FROM Orders WHERE OrderDate >= ? AND OrderDate < ?", "DAYS", False),
    ("SELECT OrderID, Shipped FROM Orders WHERE OrderDate = ?", "DATE", False),
    ("SELECT count(*) FROM Orders WHERE OrderDate > ?", "DATE", False),
    ("SELECT OrderID FROM Orders WHERE OrderDate IN (?, ?) ORDER BY OrderID", "DAYS", True),
    ("SELECT OrderDate, OrderID FROM Orders WHERE OrderDate < ? ORDER BY OrderDate DESC, OrderID LIMIT 9", "DATE",
     True),
    ("SELECT DISTINCT OrderDate FROM Orders WHERE OrderDate BETWEEN ? AND ?", "DAYS", False),
    ("SELECT DISTINCT Quantity FROM Orders WHERE OrderID BETWEEN ? AND ?", "SPAN", False),
    ("SELECT count(DISTINCT OrderDate), count(OrderDate) FROM Orders WHERE OrderID BETWEEN ? AND ?", "SPAN", False),
    ("SELECT OrderDate, count(*), sum(Quantity) FROM Orders WHERE OrderDate BETWEEN ? AND ? GROUP BY OrderDate",
     "DAYS", False),
    ("SELECT Shipped, count(*), sum(Quantity) FROM Orders WHERE OrderID BETWEEN ? AND ? GROUP BY Shipped", "SPAN",
     False),
    ("SELECT OrderID, count(*) FROM Orders WHERE OrderID BETWEEN ? AND ? GROUP BY OrderID", "SPAN", False),
    ("SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON b.OrderID = a.Quantity"
     " WHERE a.OrderID BETWEEN ? AND ?", "SPAN", False),
    ("SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON b.OrderDate = a.OrderDate"
     " WHERE a.OrderID BETWEEN ? AND ?", "SPAN", False),
    ("SELECT a.OrderID, b.Quantity FROM Orders a LEFT JOIN Orders b ON b.OrderID = a.OrderID + 1"
     " WHERE a.OrderID BETWEEN ? AND ?", "SPAN", False),
    ("SELECT a.OrderID, count(b.OrderID) FROM Orders a JOIN Orders b ON b.OrderID BETWEEN a.OrderID - 2"
     " AND a.OrderID + 2 WHERE a.OrderID BETWEEN ? AND ? GROUP BY a.OrderID", "SPAN", False),
    ("SELECT DISTINCT b.OrderDate FROM Orders a JOIN Orders b ON b.OrderDate > a.OrderDate"
     " AND b.OrderDate < ? WHERE a.OrderID = ?", "DATE_ID", False),
]
# Reads through Customer's index ({c}) against the forced scan (+): (text,
# parameters drawn, ordered). TEXT draws a customer's text, TEXTS two.
ORDER_TEXT_READS = [
    ("SELECT OrderID FROM Orders WHERE {c}Customer = ?", "TEXT", False),
    ("SELECT OrderID FROM Orders WHERE {c}Customer IN (?, ?)", "TEXTS", False),
    ("SELECT OrderID, Customer FROM Orders WHERE {c}Customer BETWEEN ? AND ?", "TEXTS", False),
    ("SELECT count(*) FROM Orders WHERE {c}Customer >= ? AND {c}Customer < ?", "TEXTS", False),
    ("SELECT lower(Customer), count(*) FROM Orders WHERE {c}Customer BETWEEN ? AND ? GROUP BY {c}Customer",
     "TEXTS", False),
    ("SELECT DISTINCT lower({c}Customer) FROM Orders WHERE {c}Customer > ? AND {c}Customer < ?", "TEXTS", False),
    ("SELECT Customer, OrderID FROM Orders WHERE {c}Customer >= ? ORDER BY {c}Customer, OrderID LIMIT 10", "TEXT",
     True),
    ("SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON {c}b.Customer = a.Customer"
     " WHERE a.OrderID BETWEEN ? AND ?", "SPAN", False),
]
ORDER_WRITES = [
    ("INSERT INTO Orders (OrderID, Customer, Quantity, OrderDate, Shipped) VALUES (?, ?, ?, ?, ?)", "ROW"),
    ("INSERT INTO Orders (OrderID, Customer, Quantity, OrderDate, Shipped) VALUES (:i, :c, :q, :d, :s)", "ROWS"),
    ("UPDATE Orders SET Quantity = Quantity + 1 WHERE OrderID BETWEEN ? AND ?", "SPAN"),
    ("UPDATE Orders SET Quantity = NULL WHERE OrderID = ?", "ID"),
    ("UPDATE Orders SET Customer = ? WHERE OrderID IN (?, ?, ?)", "TEXT_IDS"),
    ("UPDATE Orders SET OrderDate = ? WHERE OrderID BETWEEN ? AND ?", "DATE_SPAN"),
    ("UPDATE Orders SET Shipped = NOT Shipped, Quantity = Quantity + 2 WHERE OrderDate BETWEEN ? AND ?", "DAYS"),
    ("UPDATE Orders SET OrderDate = NULL WHERE Customer = ?", "TEXT"),
    ("DELETE FROM Orders WHERE OrderID BETWEEN ? AND ?", "SPAN"),
    ("DELETE FROM Orders WHERE OrderDate BETWEEN ? AND ?", "DAYS"),
    ("DELETE FROM Orders WHERE Customer IN (?, ?)", "TEXTS"),
]


def order_steps(rnd, count, stored_dates):
    """(kind, argument) pairs: "read" (sql, parameters, ordered), "scan"
    (through the index, by the forced scan, parameters, ordered), "write" and
    "many" (sql, parameters), and the transaction steps."""
    # Most keys and dates fall in a narrow window, where the rows written
    # are read again.
    def key():
        return rnd.randrange(49950, 50060) if rnd.random() < 0.6 else rnd.randrange(1, 50060)

    def day():
        if rnd.random() < 0.5:
            return FIRST_DATE + datetime.timedelta(minutes=rnd.randrange(20 * 365 * 1440))
        return HOT_DATE + datetime.timedelta(minutes=rnd.randrange(20 * 1440))

    def text():
        n = rnd.randrange(6000)
        return rnd.choice((f"Customer {n}", f"customer {n % 60}", f"CUSTOMER {n % 30}", f"Customer {n // 10}"))

    def drawn(kind):
        if kind == "ID":
            return (key(),)
        if kind == "IDS":
            return (key(), key(), key())
        if kind == "SPAN":
            low = key()
            return (low, low + rnd.randrange(25))
        if kind == "DAYS":
            low = day()
            return (low, low + datetime.timedelta(hours=rnd.randrange(1, 72)))
        if kind == "DATE":
            return (rnd.choice(stored_dates),)
        if kind == "DATE_ID":
            return (rnd.choice(stored_dates), key())
        if kind == "TEXT":
            return (text(),)
        if kind == "TEXTS":
            return tuple(sorted((text(), text()), key=str.lower))
        if kind == "TEXT_IDS":
            return (text(), key(), key(), key())
        if kind == "DATE_SPAN":
            return (day(),) + drawn("SPAN")
        row = (rnd.randrange(50001, 50060), rnd.choice((text(), None)), rnd.randrange(1000), rnd.choice((day(), None)),
               rnd.random() < 0.5)
        return row

    def made():
        r = rnd.random()
        if r < 0.45:
            sql, kind, ordered = rnd.choice(ORDER_READS)
            return lambda: ("read", (sql, drawn(kind), ordered))
        if r < 0.62:
            sql, kind, ordered = rnd.choice(ORDER_TEXT_READS)
            return lambda: ("scan", (sql.format(c=""), sql.format(c="+"), drawn(kind), ordered))
        sql, kind = rnd.choice(ORDER_WRITES)
        if kind == "ROWS":
            names = ("i", "c", "q", "d", "s")
            return lambda: ("many", (sql, [dict(zip(names, drawn("ROW"))) for _ in range(rnd.randrange(1, 5))]))
        return lambda: ("write", (sql, drawn(kind)))

    steps = []
    last = None
    for _ in range(count):
        r = rnd.random()
        if last is not None and r < 0.12:
            # The text of the step before again at once: with the same
            # parameters or new ones.
            step = steps[-1] if r < 0.06 else last()
        elif r < 0.84:
            last = made()
            step = last()
        elif r < 0.89:
            step = ("sql", "BEGIN")
        elif r < 0.93:
            step = ("commit", None)
        elif r < 0.98:
            step = ("rollback", None)
        else:
            step = ("sql", "ROLLBACK")
        steps.append(step)
    return steps


def plain(rows):
    """Rows as sqlite3 gives them: a date as its text, a truth value as 0
    or 1."""
    def value(v):
        if isinstance(v, datetime.datetime):
            return v.isoformat(" ")
        return int(v) if isinstance(v, bool) else v
    return [tuple(value(v) for v in row) for row in rows]


def order_rows(cur):
    return plain(cur.execute(f"SELECT {ORDER_COLUMNS} FROM Orders ORDER BY OrderID").fetchall())


@pytest.fixture(scope="module")
def orders_mirror(tmp_path_factory):
    """An sqlite3 file holding the rows of the Orders file, and a sample of
    its dates."""
    path = str(tmp_path_factory.mktemp("orders") / "orders.db")
    con = ostrix.connect(Database=fixture_path(ORDERS_DB), ReadOnly=True)
    stored = order_rows(con.cursor())
    con.close()
    lite = sqlite_connect(path, None)
    for sql in ORDERS_MIRROR:
        lite.execute(sql)
    lite.execute("BEGIN")
    lite.executemany("INSERT INTO Orders VALUES (?, ?, ?, ?, ?)", stored)
    lite.execute("COMMIT")
    lite.close()
    return path, [datetime.datetime.fromisoformat(r[3]) for r in stored[::499]]


@pytest.mark.parametrize("seed", range(ORDER_SEQUENCES))
def test_statements_over_orders_agree_with_sqlite3(tmp_path, orders_mirror, seed):
    rnd = random.Random(seed)
    mirror, stored_dates = orders_mirror
    access_path = copy_of(tmp_path, ORDERS_DB)
    sqlite_path = str(shutil.copyfile(mirror, tmp_path / "mirror.db"))
    ours = AccessSide(access_path, None)
    theirs = SQLiteSide(sqlite_path)
    autocommit = seed % 2 == 1
    ours.open(autocommit)
    theirs.open(autocommit)
    done = []
    try:
        for kind, argument in order_steps(rnd, ORDER_STEPS, stored_dates):
            done.append((kind, argument))
            if kind == "scan":
                through, scanned, params, ordered = argument
                a = plain(ours.con.cursor().execute(through, params).fetchall())
                b = plain(ours.con.cursor().execute(scanned, params).fetchall())
                assert (a if ordered else sorted(a, key=repr)) == (b if ordered else sorted(b, key=repr)), done
                continue
            a, b = ours.run(kind, argument), theirs.run(kind, argument)
            assert same_outcome(a, b), (done, a, b)
            if kind == "read" and a is None:
                x, y = plain(ours.answer), theirs.answer
                if not argument[2]:
                    x, y = sorted(x, key=repr), sorted(y, key=repr)
                assert x == y, done
            if kind in ("commit", "rollback") or rnd.random() < 0.05:
                assert order_rows(ours.reader) == order_rows(theirs.reader), done
        assert order_rows(ours.reader) == order_rows(theirs.reader), done
        ours.con.commit()
        theirs.con.commit()
    finally:
        ours.con.close()
        theirs.con.close()
    # What a new connection reads from the file.
    con = ostrix.connect(Database=access_path, ReadOnly=True)
    try:
        assert order_rows(con.cursor()) == order_rows(theirs.second.cursor()), done
    finally:
        con.close()
        theirs.second.close()
