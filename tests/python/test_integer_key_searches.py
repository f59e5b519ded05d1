"""Searches that fix or bound an integer key column through its index (the
inner side of a join on it, once for every outer row; a count of a range)
answer as sqlite3 answers over the same rows, whatever kind of value each
search brings: an integer, a negative one, one past the column's range, a
real, a text that reads as a number (with blanks around it, an exponent)
or as none, a blob, NULL. The table is the 50,000-row Orders fixture (its
key index spans many leaf pages), with rows added whose Quantity is NULL
or negative, so that the outer side brings such values too."""
import sqlite3

import pytest

import ostrix
from conftest import copy_of

ORDERS_DB = "large/orders50k_v2010.accdb"


@pytest.fixture(scope="module")
def contenders(tmp_path_factory):
    """The Access file and an sqlite3 database holding the same OrderID,
    Customer and Quantity of every row."""
    path = copy_of(tmp_path_factory.mktemp("keys"), ORDERS_DB)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.executemany("INSERT INTO Orders (Customer, Quantity) VALUES (?, ?)",
                    [("Null quantity", None), ("Negative", -3), ("Zero", 0), ("Big", 32767),
                     ("Small", -32768)])
    con.commit()
    cur.execute("SELECT OrderID, Customer, Quantity FROM Orders")
    data = cur.fetchall()
    con.close()
    native = sqlite3.connect(":memory:")
    native.execute("CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT, Quantity INTEGER)")
    native.executemany("INSERT INTO Orders VALUES (?, ?, ?)", [tuple(r) for r in data])
    ours = ostrix.connect(Database=path, ReadOnly=True)
    yield ours, native
    ours.close()
    native.close()


def both(contenders, sql, params=()):
    ours, native = contenders
    cur = ours.cursor()
    cur.execute(sql, params)
    mine = sorted((tuple(r) for r in cur.fetchall()), key=repr)
    theirs = sorted((tuple(r) for r in native.execute(sql, params).fetchall()), key=repr)
    return mine, theirs


# The value the inner side is searched with, as an expression of the outer row.
JOIN_VALUES = {
    "integer": "a.Quantity",
    "negative and zero": "a.Quantity - 500",
    "past the range": "a.Quantity * 4294967296 + a.OrderID",
    "real": "a.Quantity + 0.5 * (a.OrderID % 2)",
    "whole real": "a.Quantity * 1.0",
    "text": "CAST(a.Quantity AS TEXT)",
    "text with blanks": "' ' || a.Quantity || ' '",
    "text with exponent": "a.Quantity || 'e0'",
    "text no number": "a.Quantity || 'x'",
    "blob": "CAST(a.Quantity AS BLOB)",
    "null": "CASE WHEN a.OrderID % 3 = 0 THEN NULL ELSE a.Quantity END",
    "kinds by turn": "CASE a.OrderID % 4 WHEN 0 THEN a.Quantity WHEN 1 THEN CAST(a.Quantity AS TEXT) "
                     "WHEN 2 THEN a.Quantity + 0.5 ELSE NULL END",
}


@pytest.mark.parametrize("value", JOIN_VALUES.values(), ids=list(JOIN_VALUES))
def test_join_on_the_key_answers_as_sqlite3(contenders, value):
    # The outer rows: those added and a band of the fixture's.
    where = "WHERE a.OrderID BETWEEN 100 AND 400 OR a.Customer IN ('Null quantity', 'Negative', 'Zero', 'Big', 'Small')"
    for sql in (f"SELECT a.OrderID, b.OrderID, b.Customer FROM Orders a JOIN Orders b ON b.OrderID = {value} {where}",
                f"SELECT count(*), sum(b.Quantity) FROM Orders a JOIN Orders b ON b.OrderID = {value} {where}",
                f"SELECT a.OrderID, b.OrderID FROM Orders a LEFT JOIN Orders b ON b.OrderID = {value} {where}"):
        mine, theirs = both(contenders, sql)
        assert mine == theirs, sql


# Outer values in turn: the first two inside the key's range, so that the
# inner side's lookup is kept (from its second search on) and started over
# for the later ones, which lie beyond it (above, below, past 2^63 as a
# real) and must find nothing, though their low 32 bits are keys that hold
# rows.
OUTER_SEQUENCES = {
    "above": [11, 12, 2 ** 32 + 11, 2 ** 32 + 12],
    "below": [11, 12, -(2 ** 32) + 11, 13],
    "just past the ends": [11, 12, 2 ** 31 + 11, 13, -(2 ** 31) - 1, 14],
    "past 2^63 as a real": [11, 12, 2.0 ** 63, 13, -(2.0 ** 64), 2.0 ** 64 + 11],
    "beyond then inside": [11, 12, 2 ** 40 + 11, 11, -(2 ** 40) + 20, 20, 2.0 ** 63 + 4096, 20],
}


@pytest.mark.parametrize("values", OUTER_SEQUENCES.values(), ids=list(OUTER_SEQUENCES))
@pytest.mark.parametrize("key", ["OrderID", "Quantity"])
def test_join_on_the_key_beyond_its_range_answers_as_sqlite3(contenders, values, key):
    # OrderID: the primary key; Quantity: an index whose keys repeat.
    rows = ", ".join(f"({i}, {v!r})" for i, v in enumerate(values))
    outer = f"WITH v(n, x) AS (VALUES {rows}) "
    for sql in (outer + f"SELECT v.x, count(t.OrderID) FROM v LEFT JOIN Orders t ON t.{key} = v.x GROUP BY v.x",
                outer + f"SELECT v.n, t.OrderID, t.Customer FROM v JOIN Orders t ON t.{key} = v.x",
                outer + f"SELECT v.n, t.OrderID FROM v LEFT JOIN Orders t ON t.{key} = v.x"):
        mine, theirs = both(contenders, sql)
        assert mine == theirs, sql


@pytest.mark.parametrize("value", [5, -5, 0, 49999, 50000, 2 ** 31, -(2 ** 31) - 1, 12.0, 12.5, "12", " 12 ",
                                   "1.2e1", "12x", b"12", None])
def test_key_equal_to_a_parameter_answers_as_sqlite3(contenders, value):
    for sql in ("SELECT OrderID, Customer FROM Orders WHERE OrderID = ?",
                "SELECT count(*) FROM Orders WHERE OrderID = ?",
                "SELECT OrderID FROM Orders WHERE OrderID IN (?, 7, '9')"):
        mine, theirs = both(contenders, sql, (value,))
        assert mine == theirs, (sql, value)


# Two = on the key: the search walks the key of one of them, the other is
# still tested (values that agree, that differ, that agree as numbers only).
@pytest.mark.parametrize("first,second", [(12, 12), (12, 13), (12, "12"), (12, 12.0), (12, 12.5), ("12", " 12 "),
                                          (12, None), (2 ** 31, 12)])
def test_two_equals_on_the_key_answer_as_sqlite3(contenders, first, second):
    for sql in ("SELECT OrderID, Customer FROM Orders WHERE OrderID = ? AND OrderID = ?",
                "SELECT count(*) FROM Orders WHERE OrderID = ? AND OrderID = ?",
                "SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON b.OrderID = a.OrderID AND b.OrderID = ? "
                "WHERE a.OrderID BETWEEN 5 AND 20 OR a.OrderID = ?"):
        mine, theirs = both(contenders, sql, (first, second))
        assert mine == theirs, (sql, first, second)


@pytest.mark.parametrize("low,high", [(10000, 60000), (1, 1), (0, 1), (-10, 3), (49990, 60000), (50003, 50005),
                                      (20000, 10000), (2.5, 7.5), ("100", "200"), (-(2 ** 40), 2 ** 40),
                                      (12345, 23456), (30000.5, 40000.5)])
def test_count_of_a_key_range_answers_as_sqlite3(contenders, low, high):
    for sql in ("SELECT count(*) FROM Orders WHERE OrderID BETWEEN ? AND ?",
                "SELECT count(*) FROM Orders WHERE OrderID > ? AND OrderID < ?",
                "SELECT count(*), min(OrderID), max(OrderID) FROM Orders WHERE OrderID >= ? AND OrderID <= ?",
                # Rows read, walked both ways: the keys of whole leaves
                # between the bounds pass, those of the leaves the bounds
                # fall in pass or fail one by one.
                "SELECT count(*), sum(Quantity) FROM Orders WHERE OrderID > ? AND OrderID <= ?",
                "SELECT OrderID, Quantity FROM Orders WHERE OrderID >= ? AND OrderID < ? ORDER BY OrderID DESC"):
        mine, theirs = both(contenders, sql, (low, high))
        assert mine == theirs, (sql, low, high)
    # The same with literals, which SQLite hands to the search before it starts.
    literal = "SELECT count(*) FROM Orders WHERE OrderID BETWEEN {} AND {}".format(
        *(repr(v) if isinstance(v, str) else v for v in (low, high)))
    mine, theirs = both(contenders, literal)
    assert mine == theirs, literal
    # And with the scan ("+OrderID" has no affinity: a text stays a text).
    if not isinstance(low, str):
        scan, _ = both(contenders, literal.replace("WHERE OrderID", "WHERE +OrderID"))
        assert mine == scan, literal
