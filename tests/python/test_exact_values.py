"""Values that pass through SQL expressions, parameters and result typing
come back exactly: Date/Time milliseconds, '' against NULL, date and time
parameters, mixed-type result columns, row ids, calls of LEFT/RIGHT/ISNULL,
Access functions against SQLite's of the same name, the built-in functions'
Access values, division by zero in calculated columns, and a round trip of
every Access type. Writes work on copies of the fixtures."""
import datetime
import math
import os

import pytest

import ostrix
from conftest import copy_of, fixture_path as fixture

TEST_DB = "V2010/testV2010.accdb"


def rows(con, sql, params=()):
    cur = con.cursor()
    cur.execute(sql, params)
    return cur.fetchall()


@pytest.fixture
def test_copy(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    yield con
    con.close()


@pytest.fixture(scope="module")
def readonly():
    con = ostrix.connect(Database=fixture(TEST_DB), ReadOnly=True)
    yield con
    con.close()


# ---------------------------------------------------------------------------
# Date/Time milliseconds and date parameters

def test_milliseconds_of_date_time_values_survive_sql(test_copy):
    stamp = datetime.datetime(2024, 1, 15, 3, 4, 5, 678000)
    cur = test_copy.cursor()
    cur.execute("UPDATE Table1 SET G = ? WHERE A = 'a'", (stamp,))
    assert rows(test_copy, "SELECT G FROM Table1 WHERE A = 'a'") == [(stamp,)]
    # Compared as stored, with a parameter and with a literal.
    assert rows(test_copy, "SELECT A FROM Table1 WHERE G = ?", (stamp,)) == [("a",)]
    assert rows(test_copy, "SELECT A FROM Table1 WHERE G = '2024-01-15 03:04:05.678'") == [("a",)]
    # Updating another column of the row keeps the milliseconds.
    cur.execute("UPDATE Table1 SET E = E + 1 WHERE A = 'a'")
    assert rows(test_copy, "SELECT G FROM Table1 WHERE A = 'a'") == [(stamp,)]
    # Whole seconds cross without a fraction, so text comparisons still match.
    assert rows(test_copy, "SELECT A FROM Table1 WHERE G = '1974-09-21 00:00:00'") == [("abcdefg",)]


@pytest.mark.parametrize("micro,kept", [(123987, 123000), (999999, 999000), (1, 0)])
def test_microseconds_are_cut_to_the_millisecond_and_found_by_the_cut_value_or_a_range(test_copy, micro, kept):
    # A Date/Time column keeps milliseconds: the value written is cut (never
    # rounded into the next second), the very value finds no row, the cut
    # one and a range do.
    stamp = datetime.datetime(2024, 1, 15, 3, 4, 5, micro)
    cut = stamp.replace(microsecond=kept)
    test_copy.cursor().execute("UPDATE Table1 SET G = ? WHERE A = 'a'", (stamp,))
    assert rows(test_copy, "SELECT G FROM Table1 WHERE A = 'a'") == [(cut,)]
    ms = datetime.timedelta(milliseconds=1)
    for sql, params, found in [
        ("SELECT A FROM Table1 WHERE G = ?", (stamp,), []),
        ("SELECT A FROM Table1 WHERE G = ?", (cut,), [("a",)]),
        ("SELECT A FROM Table1 WHERE +G = ?", (cut,), [("a",)]),
        ("SELECT A FROM Table1 WHERE G > ? AND G <= ?", (stamp - ms, stamp), [("a",)]),
    ]:
        assert rows(test_copy, sql, params) == found, (sql, params)


@pytest.mark.parametrize("value,expected", [
    (datetime.date(1974, 9, 21), ["abcdefg"]),
    (datetime.datetime(1974, 9, 21), ["abcdefg"]),
    (datetime.date(1981, 12, 12), ["a"]),
])
def test_a_date_parameter_equals_midnight_of_its_day(readonly, value, expected):
    assert [r[0] for r in rows(readonly, "SELECT A FROM Table1 WHERE G = :d", {"d": value})] == expected


def test_between_dates_keeps_the_last_day(readonly):
    got = rows(readonly, "SELECT A FROM Table1 WHERE G BETWEEN ? AND ? ORDER BY G",
               (datetime.date(1974, 9, 21), datetime.date(1981, 12, 12)))
    assert got == [("abcdefg",), ("a",)]


def test_date_and_time_parameters_through_an_index(tmp_path):
    # OrderDate carries the index ByDate: the equality is answered by it.
    con = ostrix.connect(Database=fixture("large/orders50k_v2010.accdb"), ReadOnly=True)
    try:
        day = rows(con, "SELECT OrderDate FROM Orders WHERE OrderID = 1")[0][0]
        midnight = datetime.datetime(day.year, day.month, day.day)
        expected = rows(con, "SELECT COUNT(*) FROM Orders WHERE OrderDate = ?", (midnight,))[0][0]
        assert rows(con, "SELECT COUNT(*) FROM Orders WHERE OrderDate = ?", (midnight.date(),))[0][0] == expected
        assert rows(con, "SELECT COUNT(*) FROM Orders WHERE OrderDate = ?", (day,))[0][0] >= 1
    finally:
        con.close()


def test_a_time_parameter_equals_the_time_access_stores(test_copy):
    cur = test_copy.cursor()
    cur.execute("UPDATE Table1 SET G = ? WHERE A = 'a'", (datetime.time(10, 30, 5),))
    assert rows(test_copy, "SELECT A FROM Table1 WHERE G = ?", (datetime.time(10, 30, 5),)) == [("a",)]
    assert rows(test_copy, "SELECT G FROM Table1 WHERE A = 'a'") == [(datetime.datetime(1899, 12, 30, 10, 30, 5),)]


def test_extended_date_time_keeps_microseconds(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, "V2019/extDateTestV2019.accdb"))
    try:
        stamp = datetime.datetime(2024, 1, 15, 3, 4, 5, 123456)
        cur = con.cursor()
        cur.execute("UPDATE Table1 SET DateExt = ? WHERE ID = 1", (stamp,))
        cur.execute("UPDATE Table1 SET Field1 = 'changed' WHERE ID = 1")
        assert rows(con, "SELECT DateExt FROM Table1 WHERE ID = 1") == [(stamp,)]
    finally:
        con.close()


# ---------------------------------------------------------------------------
# '' and NULL, mixed types, row ids

def test_empty_texts_are_not_null(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, "V2010/delColTestV2010.accdb"))
    try:
        assert rows(con, "SELECT '' AS lit, NULL AS n") == [("", None)]
        cur = con.cursor()
        cur.execute("UPDATE Table1 SET data = '' WHERE id = 0")
        cur.execute("UPDATE Table1 SET data = NULL WHERE id = 3")
        assert rows(con, "SELECT id, data FROM Table1 ORDER BY id") == [(0, ""), (3, None)]
    finally:
        con.close()


def test_empty_memo_is_not_null(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, "V2010/fixedNumericTestV2010.accdb"))
    try:
        con.cursor().execute("UPDATE test SET col1 = ''")
        assert {r[0] for r in rows(con, "SELECT col1 FROM test")} == {""}
        con.cursor().execute("UPDATE test SET col1 = NULL")
        assert {r[0] for r in rows(con, "SELECT col1 FROM test")} == {None}
    finally:
        con.close()


def test_zero_length_memo_without_definition_reads_as_empty(tmp_path):
    # Access may store '' in a Long Text field with no long-value definition:
    # the field's end offset equals its start. The copy's only row gets that
    # by moving the end-of-data offset back over the stored "some data".
    path = copy_of(tmp_path, "V2010/fixedNumericTestV2010.accdb")
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        at = data.find(b"some data") + len(b"some data")
        assert data[at:at + 6] == bytes([0x7F, 0, 0x68, 0, 1, 0])  # end 0x7F, start 0x68, one column
        data[at] = 0x68
        f.seek(0)
        f.write(data)
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        assert rows(con, "SELECT col1, col2 FROM test") == [("", 1)]
    finally:
        con.close()


CJK = "漢字" * 50  # 100 characters, in a Text(100) and over a Text(50) column

MIXED = [
    ("SELECT 1 UNION ALL SELECT 2.5", (), [1, 2.5]),
    ("SELECT 1 UNION ALL SELECT 'abc'", (), [1, "abc"]),
    ("SELECT E FROM Table1 WHERE A = 'a' UNION ALL SELECT 2.5", (), [0, 2.5]),
    ("SELECT D FROM Table1 WHERE A = 'abcdefg' UNION ALL SELECT E FROM Table1 WHERE A = 'abcdefg'", (),
     [222, 333333333]),
    ("SELECT A FROM Table1 WHERE A = 'a' UNION ALL SELECT ?", (CJK,), ["a", CJK]),
    ("SELECT CASE WHEN E > 0 THEN 2.5 ELSE E END FROM Table1 ORDER BY A", (), [0, 2.5]),
    ("SELECT CASE WHEN E > 0 THEN E ELSE 2.5 END FROM Table1 ORDER BY A", (), [2.5, 333333333]),
]


@pytest.mark.parametrize("sql,params,values", MIXED, ids=[m[0][:40] for m in MIXED])
def test_mixed_type_columns_keep_every_value(readonly, sql, params, values):
    got = [r[0] for r in rows(readonly, sql, params)]
    # Equal values (a column holding 2.5 gives its 1 as 1.0); texts stay texts.
    assert got == values
    assert [isinstance(v, str) for v in got] == [isinstance(v, str) for v in values]


def test_row_ids_are_64_bit(readonly):
    ids = rows(readonly, "SELECT rowid, A FROM Table1 ORDER BY A")
    assert len(ids) == 2
    for rowid, a in ids:
        assert isinstance(rowid, int) and rowid > 2 ** 32
        assert rows(readonly, "SELECT A FROM Table1 WHERE rowid = ?", (rowid,)) == [(a,)]


def test_an_integer_under_a_date_time_column_stays_an_integer(readonly):
    got = rows(readonly, "SELECT G FROM Table1 WHERE A = 'a' UNION ALL SELECT 3")
    assert got == [(datetime.datetime(1981, 12, 12),), (3,)]
    assert type(got[1][0]) is int


# ---------------------------------------------------------------------------
# Functions

def test_left_right_and_isnull_can_be_called(readonly):
    cur = readonly.cursor()
    cur.execute("SELECT LEFT('abc', 2), Right ( 'abc', 1 ), IsNull(NULL), isnull(A), 'left(' "
                "FROM Table1 WHERE A = 'a'")
    assert cur.fetchall() == [("ab", "c", 1, 0, "left(")]
    assert [d[0] for d in cur.description][:3] == ["LEFT('abc', 2)", "Right ( 'abc', 1 )", "IsNull(NULL)"]
    # The keywords keep their meaning where no "(" follows.
    got = rows(readonly, "SELECT t.A FROM Table1 t LEFT JOIN Table1 u ON t.A = u.B WHERE u.B ISNULL ORDER BY t.A")
    assert got == [("a",), ("abcdefg",)]
    assert rows(readonly, "SELECT \"A\" FROM Table1 WHERE NOT(A = 'a') /* left( */") == [("abcdefg",)]


SAME_NAMED = [
    ("abs(-5)", 5),
    ("abs(-2.5)", 2.5),
    ("round(2.5)", 2),
    ("round(3.5)", 4),
    ("hex(255)", "FF"),
    ("hex(-1)", "FFFF"),
    ("hex(x'0102')", "0102"),
    ("log(100)", math.log(100)),
    ("exp(0)", 1.0),
    ("instr('abc', 'B')", 2),
    ("trim('  a  ')", "a"),
    ("trim('xxaxx', 'x')", "a"),
    ("replace('aaa', 'a', 'b')", "bbb"),
]


@pytest.mark.parametrize("call,value", SAME_NAMED, ids=[c[0] for c in SAME_NAMED])
def test_access_functions_replace_sqlites_of_the_same_name(readonly, call, value):
    got = rows(readonly, f"SELECT {call}")[0][0]
    assert got == pytest.approx(value) if isinstance(value, float) else got == value
    assert type(got) is type(value)


def test_date_and_time_keep_access_meaning(readonly):
    today, now = rows(readonly, "SELECT date(), time()")[0]
    assert today == datetime.date.today().strftime("%Y-%m-%d") + " 00:00:00"
    assert now.startswith("1899-12-30 ")
    # SQLite's forms with arguments stay SQLite's.
    assert rows(readonly, "SELECT date('2024-01-15 10:00:00')") == [("2024-01-15",)]


ACCESS_VALUES = [
    ("Val('12abc')", 12),
    ("Val(' 1615 198th Street N.E.')", 1615198),
    ("Val('&HFFFF')", -1),
    ("DateDiff('yyyy', '2023-12-31', '2024-01-01')", 1),
    ("DateDiff('d', '2024-03-01', '2024-01-01')", -60),
    ("DateDiff('q', '2024-03-31', '2024-04-01')", 1),
    ("DateDiff('ww', '2024-01-06', '2024-01-07')", 1),
    ("DateSerial(2024, 13, 1)", "2025-01-01 00:00:00"),
    ("DateSerial(2024, 3, 0)", "2024-02-29 00:00:00"),
    ("DatePart('ww', '2021-01-01')", 1),
    ("DatePart('q', '2024-05-15')", 2),
    ("InStr('abc', 'B')", 2),
    ("Hex(-1)", "FFFF"),
    ("Hex(-32769)", "FFFF7FFF"),
]


@pytest.mark.parametrize("call,value", ACCESS_VALUES, ids=[c[0] for c in ACCESS_VALUES])
def test_built_in_functions_compute_what_access_computes(readonly, call, value):
    assert rows(readonly, f"SELECT {call}") == [(value,)]


def test_division_by_zero_in_a_calculated_column_is_an_error(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, "V2010/calcFieldTestV2010.accdb"))
    try:
        cur = con.cursor()
        # FloatTest is [Salary]*0.13/[DecimalTest], DecimalTest is [Popularity].
        with pytest.raises(ostrix.Error) as raised:
            cur.execute("INSERT INTO Table1 (ID, FirstName, LastName, Salary, Popularity) "
                        "VALUES (5, 'a', 'b', 100, 0)")
        assert "Division by zero" in str(raised.value)
        assert "[Salary]*0.13/[DecimalTest]" in str(raised.value)
        # A Null divisor gives Null.
        cur.execute("UPDATE Table1 SET Popularity = NULL WHERE ID = 1")
        assert rows(con, "SELECT FloatTest FROM Table1 WHERE ID = 1") == [(None,)]
        with pytest.raises(ostrix.Error, match="Division by zero"):
            cur.execute("UPDATE Table1 SET Popularity = 0 WHERE ID = 1")
    finally:
        con.close()


# ---------------------------------------------------------------------------
# A round trip of every Access type: INSERT, SELECT, UPDATE of another
# column, SELECT again, all through Python.

# (fixture, table, key column, key value, column, value, other column, other value)
ROUND_TRIP = [
    (TEST_DB, "Table1", "A", "rt", "C", 255, "E", 1),
    (TEST_DB, "Table1", "A", "rt", "D", -32768, "E", 1),
    (TEST_DB, "Table1", "A", "rt", "E", 2147483647, "D", 1),
    (TEST_DB, "Table1", "A", "rt", "F", 0.1 + 0.2, "E", 1),
    (TEST_DB, "Table1", "A", "rt", "G", datetime.datetime(2024, 1, 15, 3, 4, 5, 678000), "E", 1),
    (TEST_DB, "Table1", "A", "rt", "G", datetime.datetime(1492, 1, 10, 23, 59, 59, 999000), "E", 1),
    (TEST_DB, "Table1", "A", "rt", "H", 1234.5678, "E", 1),
    (TEST_DB, "Table1", "A", "rt", "H", -92233720368.5477, "E", 1),
    (TEST_DB, "Table1", "A", "rt", "I", True, "E", 1),
    ("V2010/delColTestV2010.accdb", "Table1", "id", 9, "data", "", "data2", "x"),
    ("V2010/delColTestV2010.accdb", "Table1", "id", 9, "data", None, "data2", "x"),
    (TEST_DB, "Table1", "A", "rt", "B", "grüße 😀", "E", 1),
    ("V2010/fixedNumericTestV2010.accdb", "test", "col2", 7, "col1", "", "col3", 1),
    ("V2010/fixedNumericTestV2010.accdb", "test", "col2", 7, "col1", None, "col3", 1),
    ("V2010/fixedNumericTestV2010.accdb", "test", "col2", 7, "col3", 123456789012345.0, "col4", 1),
    # Single as stored: a value a 32-bit float holds exactly.
    ("V1997/testIndexCodesV1997.mdb", "Table5", "name", "rt", "data", 1.5, "name", "rt"),
    ("V1997/testIndexCodesV1997.mdb", "Table5", "name", "rt", "data", -3.4028234663852886e38, "name", "rt"),
    ("V2019/extDateTestV2019.accdb", "Table1", "ID", 99, "DateExt",
     datetime.datetime(2024, 1, 15, 3, 4, 5, 123456), "Field1", "x"),
    ("V2019/extDateTestV2019.accdb", "Table1", "ID", 99, "DateNormal",
     datetime.datetime(2024, 1, 15, 3, 4, 5, 7000), "Field1", "x"),

]


@pytest.mark.parametrize("name,table,key,keyvalue,column,value,other,othervalue", ROUND_TRIP,
                         ids=[f"{c[4]}={c[5]!r}"[:40] for c in ROUND_TRIP])
def test_every_type_round_trips(tmp_path, name, table, key, keyvalue, column, value, other, othervalue):
    con = ostrix.connect(Database=copy_of(tmp_path, name))
    try:
        cur = con.cursor()
        cur.execute(f"INSERT INTO [{table}] ([{key}], [{column}]) VALUES (?, ?)", (keyvalue, value))
        select = f"SELECT [{column}] FROM [{table}] WHERE [{key}] = ?"
        assert rows(con, select, (keyvalue,)) == [(value,)]
        if other != key:
            cur.execute(f"UPDATE [{table}] SET [{other}] = ? WHERE [{key}] = ?", (othervalue, keyvalue))
        assert rows(con, select, (keyvalue,)) == [(value,)]
        con.commit()
    finally:
        con.close()
    con = ostrix.connect(Database=os.path.join(tmp_path, os.path.basename(name)), ReadOnly=True)
    try:
        assert rows(con, f"SELECT [{column}] FROM [{table}] WHERE [{key}] = ?", (keyvalue,)) == [(value,)]
    finally:
        con.close()
