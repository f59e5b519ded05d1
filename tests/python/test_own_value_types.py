"""Values SQLite gives a column that no type of its own reads arrive as their
own SQLite type, as Python's sqlite3 gives them: the columns of table-valued
functions (declared without a type), and the values of a compound's later
parts that are not of the type its first part declares."""
import datetime
import itertools
import sqlite3

import pytest

import ostrix
from conftest import fixture_path as fixture

TEST_DB = "V2010/testV2010.accdb"


@pytest.fixture(scope="module")
def con():
    c = ostrix.connect(Database=fixture(TEST_DB), ReadOnly=True)
    yield c
    c.close()


@pytest.fixture(scope="module")
def lite():
    c = sqlite3.connect(":memory:")
    yield c
    c.close()


def answer(c, sql, params=()):
    cur = c.cursor()
    cur.execute(sql, params)
    return [tuple(r) for r in cur.fetchall()]


def same(got, want):
    """Equal values of the same Python type, row by row."""
    return len(got) == len(want) and all(
        len(g) == len(w) and all(type(a) is type(b) and a == b for a, b in zip(g, w)) for g, w in zip(got, want))


# ---------------------------------------------------------------------------
# Table-valued functions

TABLE_FUNCTIONS = [
    ("SELECT cid, typeof(cid), name, \"notnull\", pk FROM pragma_table_info('Table3')", ()),
    ("SELECT cid, name FROM pragma_table_info(?) WHERE cid", ("Table3",)),
    ("SELECT key, value, type, typeof(value), atom FROM json_each(?)", ('[1, 2.5, "x", null, true, [0]]',)),
    ("SELECT key, value, type, atom, id, parent, fullkey FROM json_tree(?)",
     ('{"a": [1, -2.5e3, "x", {"b": null}], "c": false}',)),
    ("SELECT value FROM json_each(?) UNION ALL SELECT value FROM json_each(?)", ("[0, 1]", '["a", 2.5]')),
    ("SELECT seq, name FROM pragma_database_list WHERE name = 'main'", ()),
    ("SELECT seq, typeof(seq) FROM pragma_database_list WHERE name = 'main'", ()),
]


@pytest.mark.parametrize("sql,params", TABLE_FUNCTIONS, ids=[t[0][:50] for t in TABLE_FUNCTIONS])
def test_a_table_functions_values_are_those_of_sqlite3(con, lite, sql, params):
    got = answer(con, sql, params)
    if "pragma_" in sql:
        # As ostrix declares a table to SQLite: columns and types, no key.
        lite.execute("CREATE TABLE IF NOT EXISTS Table3 (a INTEGER, b VARCHAR(50))")
    want = lite.execute(sql, params).fetchall()
    assert same(got, want), (got, want)


def test_a_table_functions_number_is_a_number_to_a_condition(con):
    # The first column's cid, 0, is false as Python tests it; pk is 0 for
    # every column (the tables are declared without a key).
    flags = answer(con, "SELECT name, cid, pk FROM pragma_table_info('Table1') ORDER BY cid")
    assert [name for name, cid, _ in flags if not cid] == ["A"]
    assert all(type(cid) is int and type(pk) is int and pk == 0 for _, cid, pk in flags)


def test_description_types_a_table_functions_column_as_an_expression(con):
    cur = con.cursor()
    cur.execute("SELECT cid, name, pk FROM pragma_table_info('Table1')")
    assert [d[1] for d in cur.description] == [ostrix.NUMBER, ostrix.STRING, ostrix.NUMBER]
    cur.execute("SELECT cid + 0, 'x' || name, pk * 1 FROM pragma_table_info('Table1')")
    expression_types = [d[1] for d in cur.description]
    cur.execute("SELECT cid, name, pk FROM pragma_table_info('Table1')")
    assert [d[1] for d in cur.description] == expression_types


def test_sqlite_master_rootpage_is_a_number(con):
    got = answer(con, "SELECT type, name, rootpage FROM sqlite_master WHERE name = 'Table1'")
    assert got == [("table", "Table1", 0)]
    assert type(got[0][2]) is int


# ---------------------------------------------------------------------------
# Compounds: each pair of column kinds

# A kind of column: the part of a compound that reads it, and how the values
# of the column's own type read (a date's text as a datetime, a Yes/No's 0
# and 1 as bools; the others as SQLite gives them).
KINDS = {
    "number": "SELECT E FROM Table1",
    "text": "SELECT A FROM Table1",
    "date": "SELECT G FROM Table1",
    "yesno": "SELECT I FROM Table1",
    "currency": "SELECT H FROM Table1 WHERE H <> 0",
    "double": "SELECT F FROM Table1",
    "guid": "SELECT data FROM Table4",
    "binary": "SELECT Owner FROM MSysObjects WHERE Id = (SELECT min(Id) FROM MSysObjects WHERE Owner IS NOT NULL)",
}
DATE_TYPE = 5024
YES_NO_TYPE = 5027


def as_column_reads(value, type_code):
    """A value as a column of the type reads it, when it is of that type;
    else the value as SQLite gives it."""
    if type_code == DATE_TYPE and isinstance(value, str):
        try:
            return datetime.datetime.strptime(value, "%Y-%m-%d %H:%M:%S")
        except ValueError:
            return value
    if type_code == YES_NO_TYPE and type(value) is int and value in (0, 1):
        return bool(value)
    return value


@pytest.fixture(scope="module")
def kinds_in_sqlite3(con, lite):
    """Every kind's rows as SQLite holds them, in a table of sqlite3 of the
    kind's name whose column is declared as ostrix declares it (so that
    SQLite gives a compound's column the same affinity)."""
    for kind, sql in KINDS.items():
        cur = con.cursor()
        cur.execute(sql)
        table, column = cur.description[0][0], sql.split()[1]
        table = sql.split(" FROM ")[1].split()[0]
        declared = {r[0]: r[1] for r in answer(con, "SELECT name, type FROM pragma_table_info(?)", (table,))}
        raw = answer(con, sql.replace("SELECT ", "SELECT +", 1))
        lite.execute(f'CREATE TABLE k_{kind} (v {declared[column]})')
        lite.executemany(f"INSERT INTO k_{kind} VALUES (?)", raw)
        # The same rows: the declared type changed no value on its way in.
        assert same(lite.execute(f"SELECT v FROM k_{kind}").fetchall(), raw)
    return lite


def lite_part(kind):
    return f"SELECT v FROM k_{kind}"


PAIRS = list(itertools.product(KINDS, repeat=2))


@pytest.mark.parametrize("inner", [False, True], ids=["direct", "subquery"])
@pytest.mark.parametrize("first,second", PAIRS, ids=[f"{a}-{b}" for a, b in PAIRS])
def test_a_compounds_values_keep_their_own_types(con, kinds_in_sqlite3, first, second, inner):
    sql = f"{KINDS[first]} UNION ALL {KINDS[second]}"
    lite_sql = f"{lite_part(first)} UNION ALL {lite_part(second)}"
    if inner:
        sql = f"SELECT * FROM ({sql})"
        lite_sql = f"SELECT * FROM ({lite_sql})"
    cur = con.cursor()
    cur.execute(sql)
    got = [tuple(r) for r in cur.fetchall()]
    type_code = cur.description[0][1]
    want = [tuple(as_column_reads(v, type_code) for v in r) for r in kinds_in_sqlite3.execute(lite_sql)]
    assert same(got, want), (type_code, got, want)


@pytest.mark.parametrize("sql,want", [
    # The table's own values read as the column's type; the others as SQLite gives them.
    ("SELECT G FROM Table1 WHERE A = 'a' UNION ALL SELECT E FROM Table1 WHERE A = 'abcdefg'",
     [datetime.datetime(1981, 12, 12), 333333333]),
    ("SELECT E FROM Table1 WHERE A = 'a' UNION ALL SELECT 'abc'", [0, "abc"]),
    ("SELECT I FROM Table1 UNION ALL SELECT -1 UNION ALL SELECT 2", [False, True, -1, 2]),
    ("SELECT A FROM Table1 WHERE A = 'a' UNION ALL SELECT x'00ff'", ["a", b"\x00\xff"]),
    ("SELECT G FROM Table1 WHERE A = 'a' UNION ALL SELECT 'no date' UNION ALL SELECT '12'",
     [datetime.datetime(1981, 12, 12), "no date", "12"]),
    ("SELECT H FROM Table1 WHERE A = 'abcdefg' UNION ALL SELECT 5", [3.5, 5]),
    ("SELECT G FROM Table1 WHERE A = 'a' INTERSECT SELECT G FROM Table1", [datetime.datetime(1981, 12, 12)]),
    ("SELECT E FROM Table1 EXCEPT SELECT 0", [333333333]),
])
def test_a_compounds_examples(con, sql, want):
    got = [r[0] for r in answer(con, sql)]
    assert [(type(v), v) for v in got] == [(type(v), v) for v in want]
