"""The Python surface used as a new user would, and misused: failed connects,
objects whose initialiser never ran, scrolling from the end of a result,
type casts, input sizes by type object, type codes against the type
objects, display sizes and the smaller DB-API points (procedure calls,
parameters given as None or as a mapping, lastrowid). Every case runs on a
copy of a fixture, through the Access tier."""
import datetime
import glob
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import ostrix as m
from conftest import copy_of, fixtures_dir


def connected_copy(tmp_path, name):
    """A connection to a copy of the fixture, closed afterwards unless the
    test closed it."""
    conn = m.connect(Database=copy_of(tmp_path, name))
    yield conn
    try:
        conn.close()
    except m.InterfaceError:
        pass


@pytest.fixture
def test2(tmp_path):
    yield from connected_copy(tmp_path, "V2010/test2V2010.accdb")


@pytest.fixture
def table1(tmp_path):
    yield from connected_copy(tmp_path, "V2010/testV2010.accdb")


@pytest.fixture
def pooling():
    m.connection_pool.enabled = True
    yield
    m.connection_pool.enabled = False


# ---------------------------------------------------------------------------
# A failed connect

def test_a_failed_connect_leaves_a_closed_connection(tmp_path):
    missing = str(tmp_path / "missing.accdb")
    conn_type = type(m.connect(Database=copy_of(tmp_path, "V2010/testV2010.accdb")))
    conn = conn_type.__new__(conn_type)
    with pytest.raises(m.OperationalError, match="does not exist"):
        conn.__init__(Database=missing)
    assert "connected=False" in repr(conn)
    for call in (conn.cursor, conn.commit, conn.rollback, lambda: conn.addtypecast(5001, str)):
        with pytest.raises(m.InterfaceError, match="^connection is closed$"):
            call()
    assert conn.id is None and conn.pooled is None
    conn.close()


def test_a_failed_connect_puts_nothing_in_the_pool(tmp_path, pooling):
    path = str(tmp_path / "later.accdb")
    for _ in range(2):
        with pytest.raises(m.OperationalError, match="does not exist"):
            m.connect(Database=path)
    # The file appears: the next connect with the same text opens it, and
    # is no connection left over from the failed ones.
    shutil.copy(os.path.join(fixtures_dir(), "V2010/testV2010.accdb"), path)
    conn = m.connect(Database=path)
    assert conn.pooled is False
    assert conn.cursor().execute("SELECT COUNT(*) FROM Table1").fetchone() == (2,)
    conn.close()
    again = m.connect(Database=path)
    assert again.pooled is True
    assert again.cursor().execute("SELECT COUNT(*) FROM Table1").fetchone() == (2,)
    again.close()


def test_a_file_refused_at_open_leaves_nothing_open(tmp_path):
    path = copy_of(tmp_path, "V2010/testV2010.accdb")
    holder = m.connect(Database=path, ExclusiveLock=True)
    with pytest.raises(m.OperationalError):
        m.connect(Database=path)
    holder.close()
    # Nothing of the failed attempt holds the file.
    conn = m.connect(Database=path, ExclusiveLock=True)
    conn.close()


# ---------------------------------------------------------------------------
# Objects whose initialiser never ran: each case in a process of its own,
# since the fault was a crash.

PRELUDE = """
import os, shutil, sys, tempfile
sys.path[:0] = {paths!r}
import ostrix as m
folder = tempfile.mkdtemp()
path = os.path.join(folder, "t.accdb")
shutil.copy({fixture!r}, path)
conn = m.connect(Database=path)
Cursor = type(conn.cursor())
Connection = type(conn)

def refused(call, cls, text):
    try:
        call()
    except cls as e:
        assert str(e) == text, (str(e), text)
    else:
        raise AssertionError("no exception")
"""

UNINITIALISED = {
    "cursor subclass without super().__init__": """
class Lazy(Cursor):
    def __init__(self, conn):
        pass
cur = Lazy(conn)
for call in (lambda: cur.execute("SELECT 1"), lambda: cur.executemany("SELECT ?", [(1,)]),
             lambda: cur.callproc("lower", ("FOO",)), cur.fetchone, cur.fetchall,
             lambda: cur.scroll(0), lambda: cur.setinputsizes(1), lambda: cur.addtypecast(5001, str),
             cur.cleartypecast, lambda: cur.setoutputsize(1), lambda: iter(cur)):
    refused(call, m.InterfaceError, "the cursor is not initialized")
assert cur.rowcount == -1 and cur.lastrowid is None and cur.rownumber is None and cur.description is None
assert cur.connection is None and cur.rowtype is tuple and "NEW" in repr(cur)
cur.rowtype = list
cur.close()
refused(lambda: cur.execute("SELECT 1"), m.InterfaceError, "the cursor already closed")
""",
    "cursor made by __new__ alone": """
cur = Cursor.__new__(Cursor)
for call in (lambda: cur.execute("SELECT 1"), lambda: cur.executemany("SELECT ?", [(1,)]),
             lambda: cur.callproc("lower", ("FOO",))):
    refused(call, m.InterfaceError, "the cursor is not initialized")
cur.__init__(conn)
assert cur.execute("SELECT 1").fetchone() == (1,)
""",
    "connection made by __new__ alone": """
c = Connection.__new__(Connection)
for call in (c.cursor, c.commit, c.rollback, c.cleartypecast, lambda: c.addtypecast(5001, str),
             lambda: setattr(c, "autocommit", True)):
    refused(call, m.InterfaceError, "connection is closed")
assert c.id is None and c.pooled is None and c.pool_id is None and c.autocommit is None
assert "connected=False" in repr(c) and c.connectstring is None
refused(lambda: Cursor(c), m.InterfaceError, "connection is closed")
c.close()
refused(c.close, m.InterfaceError, "connection is closed")
""",
    "binary made by __new__ alone": """
b = m.binary.__new__(m.binary)
assert b.value is None and bytes(b) == b"" and b == b"" and b != b"a" and str(b) == "b''"
assert repr(b).endswith("value=b''>") and len(memoryview(b)) == 0
b.value = b"abc"
assert b == b"abc"
""",
}


@pytest.mark.parametrize("case", UNINITIALISED)
def test_objects_whose_initialiser_never_ran_raise_and_never_crash(case):
    paths = [p for p in sys.path if p]
    fixture = os.path.join(fixtures_dir(), "V2010/testV2010.accdb")
    script = textwrap.dedent(PRELUDE.format(paths=paths, fixture=fixture)) + UNINITIALISED[case] + "\nprint('ok')\n"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.strip().endswith("ok")


# ---------------------------------------------------------------------------
# Scrolling from the end of a result

TEN = "SELECT column1 FROM (VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9))"


@pytest.mark.parametrize("how", ["fetchall", "fetchmany", "iteration"])
@pytest.mark.parametrize("value, mode, target", [
    (-2, "relative", 8), (-1, "relative", 9), (-5, "relative", 5), (-9, "relative", 1), (-10, "relative", 0),
    (1, "absolute", 1), (2, "absolute", 2), (5, "absolute", 5), (8, "absolute", 8), (9, "absolute", 9),
    (0, "absolute", 0),
])
def test_scroll_from_the_end_reaches_the_target_row(table1, how, value, mode, target):
    cur = table1.cursor().execute(TEN)
    if how == "fetchall":
        assert len(cur.fetchall()) == 10
    elif how == "fetchmany":
        assert len(cur.fetchmany(10)) == 10  # the last row read, the end not yet seen
    else:
        assert len(list(cur)) == 10
    cur.scroll(value, mode)
    assert cur.fetchone() == (target,)
    assert cur.fetchone() == ((target + 1,) if target < 9 else None)


def test_scroll_inside_the_result_and_past_its_ends(table1):
    cur = table1.cursor().execute(TEN)
    cur.fetchmany(4)
    cur.scroll(2)
    assert cur.fetchone() == (6,)
    cur.scroll(-3)
    assert cur.fetchone() == (4,)
    cur.fetchall()
    with pytest.raises(IndexError, match="^invalid scroll value$"):
        cur.scroll(1)
    with pytest.raises(IndexError, match="^invalid scroll value$"):
        cur.scroll(-11)
    cur.scroll(-3)
    assert cur.fetchall() == [(7,), (8,), (9,)]


# ---------------------------------------------------------------------------
# Type casts

def test_a_cast_to_bytes_returns_the_whole_value(test2):
    cur = test2.cursor()
    plain = cur.execute("SELECT RESERVED_BINARY_DATA FROM MSP_PROJECTS").fetchone()[0]
    assert len(bytes(plain)) == 22970
    cur.addtypecast("RESERVED_BINARY_DATA", bytes)
    value = cur.execute("SELECT RESERVED_BINARY_DATA FROM MSP_PROJECTS").fetchone()[0]
    assert type(value) is bytes and value == bytes(plain)
    # A value longer than 16 bits of length, and a long text.
    big = bytes(range(256)) * 300
    cur.execute("UPDATE MSP_PROJECTS SET RESERVED_BINARY_DATA = ?, PROJ_PROP_AUTHOR = ?", (m.Binary(big), "é" * 40000))
    cur.addtypecast("PROJ_PROP_AUTHOR", bytes)
    assert cur.execute("SELECT RESERVED_BINARY_DATA, PROJ_PROP_AUTHOR FROM MSP_PROJECTS").fetchone() == (
        big, ("é" * 40000).encode())


@pytest.mark.parametrize("length", [8193, 65537, 100000])
def test_a_cast_to_str_of_a_long_text_returns_the_whole_value(test2, length):
    # Text of one to four UTF-8 bytes per character, longer than any string
    # buffer of the fetch.
    value = ("aé€😀" * length)[:length]
    cur = test2.cursor()
    cur.execute("UPDATE MSP_PROJECTS SET PROJ_PROP_AUTHOR = ?", (value,))
    plain = cur.execute("SELECT PROJ_PROP_AUTHOR FROM MSP_PROJECTS").fetchone()[0]
    assert len(plain) == length and plain == value
    cur.addtypecast("PROJ_PROP_AUTHOR", str)
    cast = cur.execute("SELECT PROJ_PROP_AUTHOR FROM MSP_PROJECTS").fetchone()[0]
    assert type(cast) is str and len(cast) == length and cast == value
    # By the column's type code, on the connection, and the same for an
    # expression of the column.
    other = test2.cursor()
    test2.addtypecast(m.STRING, str)
    assert other.execute("SELECT PROJ_PROP_AUTHOR FROM MSP_PROJECTS").fetchone()[0] == value
    assert other.execute("SELECT PROJ_PROP_AUTHOR || 'x' FROM MSP_PROJECTS").fetchone()[0] == value + "x"


def test_a_cast_to_bytes_of_fixed_columns_gives_their_width(test2):
    cur = test2.cursor()
    cur.addtypecast({"PROJ_OPT_CURRENCY_DIGITS": bytes, "PROJ_ID": bytes, "PROJ_OPT_DEF_STD_RATE": bytes})
    digits, proj_id, rate = cur.execute(
        "SELECT PROJ_OPT_CURRENCY_DIGITS, PROJ_ID, PROJ_OPT_DEF_STD_RATE FROM MSP_PROJECTS").fetchone()
    assert (len(digits), len(proj_id), len(rate)) == (2, 4, 8)
    assert int.from_bytes(digits, "little") == 2 and int.from_bytes(proj_id, "little") == 1


@pytest.mark.parametrize("target, message", [
    (int, "Project1 is an invalid integer value"),
    (float, "Project1 is an invalid numeric value"),
    (datetime.date, "Project1 is an invalid date or time value"),
])
def test_a_failing_cast_raises_data_error_naming_column_and_value(test2, target, message):
    cur = test2.cursor()
    cur.addtypecast("PROJ_NAME", target)
    cur.execute("SELECT PROJ_NAME FROM MSP_PROJECTS")
    with pytest.raises(m.DataError) as caught:
        cur.fetchone()
    assert "PROJ_NAME" in str(caught.value) and message in str(caught.value)
    # The same rule on the connection.
    other = test2.cursor()
    test2.addtypecast("PROJ_NAME", target)
    with pytest.raises(m.DataError, match="PROJ_NAME"):
        other.execute("SELECT PROJ_NAME FROM MSP_PROJECTS").fetchall()


def test_casts_that_convert_keep_working(test2):
    cur = test2.cursor()
    cur.addtypecast({"PROJ_NAME": bytes, "PROJ_OPT_DEF_STD_RATE": int, "PROJ_CREATION_DATE": datetime.date,
                     "PROJ_ID": str, "PROJ_OPT_CURRENCY_SYMBOL": 1})  # one character, two bytes
    name, rate, created, proj_id, symbol = cur.execute(
        "SELECT PROJ_NAME, PROJ_OPT_DEF_STD_RATE, PROJ_CREATION_DATE, PROJ_ID, PROJ_OPT_CURRENCY_SYMBOL "
        "FROM MSP_PROJECTS").fetchone()
    plain = test2.cursor().execute(
        "SELECT PROJ_NAME, PROJ_OPT_DEF_STD_RATE, PROJ_CREATION_DATE, PROJ_OPT_CURRENCY_SYMBOL "
        "FROM MSP_PROJECTS").fetchone()
    assert name == plain[0].encode() and rate == int(plain[1]) and created == plain[2].date()
    assert proj_id == "1" and symbol == plain[3]


def test_a_text_longer_than_the_length_a_cast_gives_is_refused(test2):
    cur = test2.cursor()
    cur.addtypecast("PROJ_NAME", 3)
    with pytest.raises(m.DataError, match="PROJ_NAME"):
        cur.execute("SELECT PROJ_NAME FROM MSP_PROJECTS").fetchone()
    cur.cleartypecast()
    cur.addtypecast("PROJ_NAME", 8)
    assert cur.execute("SELECT PROJ_NAME FROM MSP_PROJECTS").fetchone() == ("Project1",)


@pytest.mark.parametrize("column, target", [
    ("PROJ_CREATION_DATE", int), ("PROJ_CREATION_DATE", float), ("PROJ_NAME", m.binary)])
def test_a_cast_that_cannot_apply_raises_programming_error_when_first_used(test2, column, target):
    cur = test2.cursor()
    cur.addtypecast(column, target)
    with pytest.raises(m.ProgrammingError, match=f"`{column}`.*cannot apply"):
        cur.execute(f"SELECT {column} FROM MSP_PROJECTS")
    cur.cleartypecast()
    assert cur.execute(f"SELECT {column} FROM MSP_PROJECTS").fetchone()[0] is not None


# ---------------------------------------------------------------------------
# setinputsizes with the module's type objects

def test_setinputsizes_with_number_holds_for_two_executes(table1):
    cur = table1.cursor()
    cur.setinputsizes(m.NUMBER)
    assert cur.execute("SELECT ? + 1", (2,)).fetchone() == (3,)
    assert cur.execute("SELECT ? + 1", (2.5,)).fetchone() == (3.5,)
    # A value that is no number takes the number type; big integers stay whole.
    assert cur.execute("SELECT ?", ("1.5",)).fetchone() == (1.5,)
    assert cur.execute("SELECT ?", (2 ** 62 + 1,)).fetchone() == (2 ** 62 + 1,)
    assert cur.execute("SELECT typeof(?)", (None,)).fetchone() == ("null",)


@pytest.mark.parametrize("sizes, value, expected", [
    ((m.STRING,), 12, "12"),
    (m.STRING, 1.5, "1.5"),
    (m.BINARY, "abc", b"abc"),
    (m.DATETIME, datetime.date(2020, 1, 2), "2020-01-02 00:00:00"),  # a date bound as a date-time
    (m.ROWID, 7, 7),
])
def test_setinputsizes_with_type_objects(table1, sizes, value, expected):
    cur = table1.cursor()
    cur.setinputsizes(sizes)
    for _ in range(2):
        got = cur.execute("SELECT ?", (value,)).fetchone()[0]
        assert (bytes(got) if isinstance(got, m.binary) else got) == expected


def test_setinputsizes_sizes_persist_until_the_next_call(table1):
    cur = table1.cursor()
    cur.setinputsizes(m.STRING, None)
    assert cur.execute("SELECT ?, ?", (1, 2)).fetchone() == ("1", 2)
    assert cur.execute("SELECT ?, ?", (3, 4)).fetchone() == ("3", 4)
    cur.setinputsizes()
    assert cur.execute("SELECT ?, ?", (1, 2)).fetchone() == (1, 2)
    cur.setinputsizes([m.STRING, m.NUMBER])  # a list is one size item
    with pytest.raises(m.OperationalError, match="incorrect number of inputsizes"):
        cur.execute("SELECT ?, ?", (1, 2))
    with pytest.raises(m.OperationalError, match="invalid inputsize"):
        cur.execute("SELECT ?", (1,))


# ---------------------------------------------------------------------------
# Type codes against the type objects

GROUPS = ("STRING", "NUMBER", "DATETIME", "BINARY")


def test_every_column_type_of_the_fixtures_equals_one_type_object():
    codes = {}
    for path in sorted(glob.glob(os.path.join(fixtures_dir(), "V2010", "*.accdb")) +
                       glob.glob(os.path.join(fixtures_dir(), "V2019", "*.accdb")) +
                       glob.glob(os.path.join(fixtures_dir(), "V1997", "*.mdb"))):
        try:
            conn = m.connect(Database=path, ReadOnly=True)
        except m.OperationalError:
            continue  # linked and refused files
        cur = conn.cursor()
        tables = [r[0] for r in cur.execute(
            "SELECT Name FROM MSysObjects WHERE Type = 1 AND Name NOT LIKE 'MSys%'").fetchall()]
        for table in tables:
            try:
                cur.execute('SELECT * FROM "%s"' % table.replace('"', '""'))
            except m.OperationalError:
                continue
            for item in cur.description:
                codes.setdefault(item[1], (os.path.basename(path), table, item[0]))
        conn.close()
    conn = m.connect(Database=os.path.join(fixtures_dir(), "V2010", "testV2010.accdb"), ReadOnly=True)
    cur = conn.cursor().execute("SELECT NULL, 1, 'a', 1.5, x'00', A, C, D, E, F, G, H, I FROM Table1")
    for item in cur.description:
        codes.setdefault(item[1], ("expression", item[0]))
    conn.close()
    # Every kind of column of the fixtures is there.
    assert {5001, 5008, 5009, 5010, 5012, 5013, 5015, 5016, 5018, 5021, 5024, 5025, 5027, 5029, 5031, 5032,
            5037, 5040} <= set(codes)
    for code, where in codes.items():
        equal = [name for name in GROUPS if code == getattr(m, name)]
        assert len(equal) == 1, (code, where, equal)
        assert code in getattr(m, equal[0])
    assert codes[5027] and 5027 == m.NUMBER and 5012 == m.NUMBER and 5021 == m.NUMBER
    assert 5029 == m.BINARY and 5037 == m.STRING and 5040 == m.STRING


def test_description_type_codes_compare_with_the_type_objects(table1):
    cur = table1.cursor().execute("SELECT A, C, G, I FROM Table1")
    a, c, g, i = cur.description
    assert a[1] == m.STRING and c[1] == m.NUMBER and g[1] == m.DATETIME and i[1] == m.NUMBER
    assert a[1] != m.NUMBER and g[1] != m.STRING


# ---------------------------------------------------------------------------
# display_size

def test_display_size_is_the_declared_length_in_characters(table1):
    cur = table1.cursor().execute("SELECT A, B, C FROM Table1")
    a, b, c = cur.description
    assert (a.display_size, b.display_size, c.display_size) == (50, 100, None)
    # Text of the full declared length in characters that need more than
    # one byte each reads back whole.
    cur.execute("UPDATE Table1 SET A = ? WHERE A = 'a'", ("€" * 50,))
    assert cur.execute("SELECT A FROM Table1 WHERE C = 0").fetchall() == [("€" * 50,)]


# ---------------------------------------------------------------------------
# Smaller DB-API points

def test_callproc_is_not_supported(table1):
    cur = table1.cursor()
    with pytest.raises(m.NotSupportedError, match="^SQLite does not support stored procedures$") as caught:
        cur.callproc("lower", ("FOO",))
    assert isinstance(caught.value, m.OperationalError)
    with pytest.raises(m.OperationalError, match="stored procedures"):
        cur.callproc("lower")


def test_execute_with_none_as_parameters(table1):
    cur = table1.cursor()
    assert cur.execute("SELECT COUNT(*) FROM Table1", None).fetchone() == (2,)
    # For a statement with one parameter None is one null value.
    assert cur.execute("SELECT ? IS NULL", None).fetchone() == (1,)
    with pytest.raises(m.OperationalError, match="incorrect number of parameter values"):
        cur.execute("SELECT ?, ?", None)


def test_mapping_keys_differing_only_in_case_are_refused(table1):
    cur = table1.cursor()
    with pytest.raises(m.ProgrammingError, match="differ only in letter case"):
        cur.execute("SELECT :a, :b", {"a": 1, "A": 2})
    assert cur.execute("SELECT :a, :b", {"A": 1, "b": 2}).fetchone() == (1, 2)


def test_lastrowid_belongs_to_the_cursor_that_inserted(table1):
    first, second = table1.cursor(), table1.cursor()
    sql = "INSERT INTO Table1 (A, I) VALUES (?, ?)"
    first.execute(sql, ("one", True))
    one = first.lastrowid
    second.execute(sql, ("two", False))
    two = second.lastrowid
    assert isinstance(one, int) and isinstance(two, int) and one != two
    assert first.lastrowid == one
    first.execute("SELECT A FROM Table1")
    assert first.lastrowid is None
    second.execute("UPDATE Table1 SET B = 'x' WHERE A = 'one'")
    assert second.lastrowid is None
    second.execute("INSERT INTO Table1 (A, I) SELECT A, I FROM Table1 WHERE 1 = 0")
    assert second.rowcount == 0 and second.lastrowid is None
    second.executemany(sql, [("three", True), ("four", True)])
    assert isinstance(second.lastrowid, int) and second.lastrowid not in (one, two)
