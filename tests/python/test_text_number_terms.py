"""A text column compared with numbers answers as SQLite compares: an IN of
a number column's values (or = a number column, or a join on one) gives
the comparison NUMERIC affinity, so that the texts ' 5', '05' and '5.0'
equal 5 and the full-width '５' does not; an IN list or = of literal
numbers gives it TEXT affinity. The answers are those of Python's sqlite3
on the same rows and declared types, for the indexed Customer column and
the unindexed Region and Notes (Long Text) columns of the Orders fixture, with the values an IN
takes mixing texts and numbers."""
import sqlite3
import unicodedata

import pytest

import ostrix
from conftest import copy_of

ORDERS_DB = "large/orders50k_v2010.accdb"

# OrderID: (Customer and Region, Quantity, Price)
ROWS = {
    1: (" 5", 5, 5.0),
    2: ("05", 7, 2.5),
    3: ("5.0", 5, 7.0),
    4: ("\uff15", 9, 9.5),  # full-width 5
    5: ("5", 1, 1.0),
    6: ("ABC", 2, 2.0),
    7: ("abc", 3, 3.0),
    8: ("7", 4, 4.0),
    9: ("2.5", 6, 6.0),
    10: (None, 8, 8.0),
    11: ("7 ", 8, 0.5),
}
FEW = "OrderID <= 12"


def folded(text):
    return unicodedata.normalize("NFKC", text).casefold().rstrip(" ")


def access_general(a, b):
    # The file's collation for the texts of these rows: case, width and
    # trailing blanks do not count.
    a, b = folded(a), folded(b)
    return (a > b) - (a < b)


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    path = copy_of(tmp_path_factory.mktemp("textnum"), ORDERS_DB)
    ours = ostrix.connect(Database=str(path))
    cursor = ours.cursor()
    for order, (text, quantity, price) in ROWS.items():
        cursor.execute("UPDATE Orders SET Customer = ?, Region = ?, Notes = ?, Quantity = ?, Price = ? "
                       "WHERE OrderID = ?", (text, text, text, quantity, price, order))
    ours.commit()
    theirs = sqlite3.connect(":memory:")
    theirs.create_collation("AccessGeneral", access_general)
    theirs.execute("CREATE TABLE Orders (OrderID INTEGER, Customer VARCHAR(50) COLLATE AccessGeneral, "
                   "Region VARCHAR(20) COLLATE AccessGeneral, Notes TEXT COLLATE AccessGeneral, Quantity SMALLINT, "
                   "Price DOUBLE, OrderDate DATETIME)")
    # A Date/Time column's values reach SQLite as texts, under the NUMERIC
    # affinity of its declared type.
    cursor.execute("SELECT OrderID, Customer, Region, Notes, Quantity, Price, CAST(OrderDate AS TEXT) FROM Orders")
    theirs.executemany("INSERT INTO Orders VALUES (?, ?, ?, ?, ?, ?, ?)", cursor.fetchall())
    theirs.execute("CREATE INDEX Customer ON Orders (Customer)")
    yield ours, theirs
    ours.close()
    theirs.close()


FORMS = [
    # NUMERIC affinity: the values come from a number column.
    "SELECT OrderID FROM Orders WHERE {c} IN (SELECT Quantity FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE {c} IN (SELECT Price FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE {c} = (SELECT Quantity FROM Orders WHERE OrderID = 1)",
    "SELECT OrderID FROM Orders WHERE {c} = (SELECT Price FROM Orders WHERE OrderID = 2)",
    "SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON a.{c} = b.Quantity WHERE b." + FEW,
    "SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON b.Quantity = a.{c} WHERE b." + FEW,
    "SELECT a.OrderID, b.OrderID FROM Orders b JOIN Orders a ON a.{c} = b.Price WHERE b." + FEW,
    "SELECT OrderID FROM Orders WHERE {c} IN (SELECT Quantity FROM Orders WHERE " + FEW + ") AND OrderID < 9",
    "SELECT OrderID FROM Orders WHERE {c} NOT IN (SELECT Quantity FROM Orders WHERE " + FEW + ") AND " + FEW,
    # TEXT affinity: literal numbers, parameters, texts.
    "SELECT OrderID FROM Orders WHERE {c} IN (5, 7)",
    "SELECT OrderID FROM Orders WHERE {c} IN (5, 'abc', 2.5)",
    "SELECT OrderID FROM Orders WHERE {c} IN ('05', 'ABC', 7)",
    "SELECT OrderID FROM Orders WHERE {c} IN ('05', 'ABC', '\uff15')",
    "SELECT OrderID FROM Orders WHERE {c} = 5",
    "SELECT OrderID FROM Orders WHERE {c} = 2.5",
    "SELECT OrderID FROM Orders WHERE {c} IN (SELECT Customer FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE {c} IN (SELECT Quantity || '' FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE {c} IN (SELECT NULL UNION SELECT 'abc')",
    "SELECT OrderID FROM Orders WHERE {c} IN (SELECT NULL)",
    "SELECT OrderID FROM Orders WHERE {c} IN ('abc', 'ABC', 'abc') ORDER BY {c}, OrderID",
    "SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON a.{c} = b.Customer WHERE b." + FEW,
    "SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON a.{c} = b.Quantity || '' WHERE b." + FEW,
]


def answers_unlike_sqlite3(pair, forms, column):
    """(statement, ours, sqlite3's) for each form whose rows differ."""
    ours, theirs = pair
    cursor = ours.cursor()
    wrong = []
    for form in forms:
        sql = form.format(c=column)
        got = sorted((tuple(r) for r in cursor.execute(sql).fetchall()), key=repr)
        want = sorted(theirs.execute(sql).fetchall(), key=repr)
        if got != want:
            wrong.append((sql, got, want))
    return wrong


@pytest.mark.parametrize("column", ["Customer", "Region", "Notes"])
def test_text_column_against_numbers_answers_as_sqlite3(pair, column):
    assert answers_unlike_sqlite3(pair, FORMS, column) == []


@pytest.mark.parametrize("column", ["Customer", "Region"])
@pytest.mark.parametrize("values", [(5,), (5, 7), ("05", 7), (2.5, "abc"), ("ABC", None), (None,)])
def test_parameters_of_an_in_or_equal_answer_as_sqlite3(pair, column, values):
    ours, theirs = pair
    marks = ", ".join("?" * len(values))
    sql = f"SELECT OrderID FROM Orders WHERE {column} IN ({marks}) ORDER BY OrderID"
    assert [tuple(r) for r in ours.cursor().execute(sql, values).fetchall()] == \
        theirs.execute(sql, values).fetchall()
    sql = f"SELECT OrderID FROM Orders WHERE {column} = ? ORDER BY OrderID"
    assert [tuple(r) for r in ours.cursor().execute(sql, values[:1]).fetchall()] == \
        theirs.execute(sql, values[:1]).fetchall()


def test_an_in_of_texts_walks_the_index_and_finds_every_row_once(pair):
    ours, theirs = pair
    cursor = ours.cursor()
    cursor.execute("SELECT Customer FROM Orders WHERE OrderID = 20000")
    (name,) = cursor.fetchone()
    values = [name, name.upper(), "abc", "05", name]
    marks = ", ".join("?" * len(values))
    for sql in [f"SELECT OrderID FROM Orders WHERE Customer IN ({marks}) ORDER BY OrderID",
                f"SELECT OrderID FROM Orders WHERE +Customer IN ({marks}) ORDER BY OrderID"]:
        got = [tuple(r) for r in cursor.execute(sql, values).fetchall()]
        assert got == theirs.execute(sql, values).fetchall()
        assert len(got) == len(set(got)) > 3


# A range whose value SQLite hands over only while it runs: from a Date/Time
# column its text comes with numeric affinity, under which a stored text
# that reads as a number (' 5', '05', '5.0', '7 ', '2.5') is that number,
# below every text; from a parameter or a text column it does not. SQLite's
# own answer is the same test written where no index serves it.
RANGE_VALUES = [
    "a.OrderDate",
    "(SELECT OrderDate FROM Orders WHERE OrderID = a.OrderID)",
    "(SELECT max(OrderDate) FROM Orders WHERE " + FEW + ")",
    "a.Customer",
    "a.Customer || ''",
    "CAST(a.OrderDate AS TEXT)",
]


@pytest.mark.parametrize("test", ["< {v}", "<= {v}", "BETWEEN '' AND {v}", "> {v}", ">= {v}", "= {v}"])
def test_an_indexed_text_range_against_a_value_of_any_affinity_answers_as_sqlite(pair, test):
    ours, _ = pair
    cursor = ours.cursor()
    wrong = []
    for value in RANGE_VALUES:
        term = "b.Customer " + test.format(v=value)
        sql = ("SELECT a.OrderID, count(b.OrderID), sum(b.OrderID) FROM Orders a JOIN Orders b ON {} "
               "WHERE a.OrderID IN (1, 3, 6, 11, 12) GROUP BY a.OrderID")
        got = cursor.execute(sql.format(term)).fetchall()
        want = cursor.execute(sql.format(f"CASE WHEN {term} THEN 1 ELSE 0 END = 1")).fetchall()
        if got != want:
            wrong.append((term, got, want))
    assert wrong == []


@pytest.mark.parametrize("test", ["< ?", "<= ?", "BETWEEN ? AND ?"])
def test_an_indexed_text_range_against_parameters_answers_as_sqlite3(pair, test):
    ours, theirs = pair
    for value in ["2005-06-07 00:00:00", "5", "05", "A", "2.5", " "]:
        params = (value,) * test.count("?")
        sql = f"SELECT count(*), sum(OrderID) FROM Orders WHERE Customer {test}"
        assert [tuple(r) for r in ours.cursor().execute(sql, params).fetchall()] == \
            theirs.execute(sql, params).fetchall(), (sql, value)


# A row value compared with IN: SQLite hands each column of the row value
# to the table as an = of its own, and compares the whole row value with the
# affinity each pair of columns gives it (a text column facing a number
# column: NUMERIC). The answers are sqlite3's on the same rows and declared
# types, the text column first or second, facing a number column, a text
# column or an expression, indexed (Customer) or not (Region, Notes).
ROW_VALUE_FORMS = [
    "SELECT OrderID FROM Orders WHERE (OrderID, {c}) IN (SELECT OrderID, Quantity FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE ({c}, OrderID) IN (SELECT Quantity, OrderID FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE (OrderID, {c}) IN (SELECT OrderID, Price FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE ({c}, Quantity) IN (SELECT Price, Quantity FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE ({c}, {c}) IN (SELECT Quantity, Price FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE ((OrderID, {c})) IN (SELECT OrderID, Quantity FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE (OrderID, {c}) IN (SELECT OrderID, Quantity FROM Orders WHERE " + FEW + ") "
    "AND OrderID > 1",
    "SELECT OrderID FROM Orders WHERE (OrderID, {c}) IN (SELECT OrderID, Quantity || '' FROM Orders WHERE " + FEW
    + ")",
    "SELECT OrderID FROM Orders WHERE (OrderID, {c}) IN (SELECT OrderID, {c} FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE (OrderID, Quantity) IN (SELECT OrderID, {c} FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE (Price, OrderID) IN (SELECT {c}, OrderID FROM Orders WHERE " + FEW + ")",
    "SELECT OrderID FROM Orders WHERE (OrderID, {c}) NOT IN (SELECT OrderID, Quantity FROM Orders WHERE " + FEW
    + ") AND " + FEW,
    "SELECT OrderID FROM Orders WHERE ({c}, OrderID) NOT IN (SELECT Price, OrderID FROM Orders WHERE " + FEW
    + ") AND " + FEW,
    "SELECT OrderID FROM Orders WHERE (OrderID, {c}) = (SELECT OrderID, Quantity FROM Orders WHERE OrderID = 2)",
    "SELECT OrderID FROM Orders WHERE ({c}, OrderID) = (SELECT Price, OrderID FROM Orders WHERE OrderID = 1)",
    "WITH s(i, q) AS (SELECT OrderID, Quantity FROM Orders WHERE " + FEW + ") "
    "SELECT OrderID FROM Orders WHERE (OrderID, {c}) IN (SELECT i, q FROM s)",
    "WITH s(i, q) AS MATERIALIZED (SELECT OrderID, Quantity FROM Orders WHERE " + FEW + ") "
    "SELECT OrderID FROM Orders WHERE ({c}, OrderID) IN s",
    "SELECT OrderID FROM (SELECT OrderID, {c} AS t FROM Orders) WHERE (OrderID, t) IN "
    "(SELECT OrderID, Quantity FROM Orders WHERE " + FEW + ")",
    "SELECT o.OrderID FROM Orders o WHERE o.OrderID <= 40 AND EXISTS (SELECT 1 FROM Orders p WHERE "
    "(p.OrderID, p.{c}) IN (SELECT OrderID, Quantity FROM Orders WHERE " + FEW + ") AND p.OrderID = o.OrderID)",
    "SELECT a.OrderID, b.OrderID FROM Orders a JOIN Orders b ON (a.OrderID, a.{c}) = (b.OrderID, b.Quantity) "
    "WHERE b." + FEW,
    "SELECT a.OrderID, b.OrderID FROM Orders b JOIN Orders a ON (a.{c}, a.OrderID) IN "
    "(SELECT b.Price, b.OrderID) WHERE b." + FEW,
]


@pytest.mark.parametrize("column", ["Customer", "Region", "Notes"])
def test_a_row_value_against_numbers_answers_as_sqlite3(pair, column):
    assert answers_unlike_sqlite3(pair, ROW_VALUE_FORMS, column) == []


def test_a_row_value_statement_leaves_other_statements_their_index(pair):
    # Only a statement that may compare a row value with IN gives up the
    # index search of a text column's = with a value known late; the same
    # connection plans every other statement as before.
    ours, _ = pair
    cursor = ours.cursor()
    plan = "EXPLAIN QUERY PLAN SELECT a.OrderID FROM Orders a JOIN Orders b ON b.Customer = a.Region WHERE a." + FEW
    before = cursor.execute(plan).fetchall()
    cursor.execute("SELECT OrderID FROM Orders WHERE (OrderID, Customer) IN (SELECT OrderID, Quantity FROM Orders "
                   "WHERE " + FEW + ")").fetchall()
    assert cursor.execute(plan).fetchall() == before
    assert any("INDEX" in str(row[-1]) for row in before), before
