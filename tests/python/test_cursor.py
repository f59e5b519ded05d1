"""The cursor: statements with named and positional parameters, batches,
fetching rows, descriptions, row counts, closing and implicit transactions.

The cursor runs on the framework connection of the test tier `ostrixtest`,
which runs SQL on a SQLite database; a database file named *.db is a SQLite
file, so that what a connection committed can be read by a second one."""
import datetime
import sqlite3
import sys
import tracemalloc

import pytest

import ostrixtest as m
from conftest import rss_bytes, under_sanitizer


@pytest.fixture
def conn():
    c = m.connect(Database=":memory:")
    yield c
    try:
        c.close()
    except m.InterfaceError:
        pass


@pytest.fixture
def cur(conn):
    cur = conn.cursor()
    cur.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(50), amount REAL, born DATE, "
                "seen DATETIME, data BLOB, flag BOOLEAN, note TEXT)")
    cur.execute("INSERT INTO t(id, name, amount) VALUES (1, 'one', 1.5)")
    cur.execute("INSERT INTO t(id, name, amount) VALUES (2, 'two', 2.5)")
    cur.execute("INSERT INTO t(id, name, amount) VALUES (3, 'three', NULL)")
    return cur


@pytest.fixture
def dbfile(tmp_path):
    path = str(tmp_path / "data.db")
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(50))")
    db.commit()
    db.close()
    return path


def names_in(path):
    db = sqlite3.connect(path)
    try:
        return [r[0] for r in db.execute("SELECT name FROM t ORDER BY id")]
    finally:
        db.close()


# ---------------------------------------------------------------------------
# Creating, states and closing

def test_a_new_cursor(conn):
    cur = conn.cursor()
    assert repr(cur).endswith("cursor state: NEW>")
    assert cur.connection is conn
    assert cur.arraysize == 1 and cur.description is None
    assert cur.rowcount == -1 and cur.lastrowid is None and cur.rownumber is None
    assert cur.rowtype is tuple
    cur.arraysize = -5
    assert cur.arraysize == -5


def test_fetching_before_executing_and_from_a_statement_without_rows(cur):
    fresh = cur.connection.cursor()
    with pytest.raises(m.ProgrammingError, match="^cannot fetch from a cursor which is not executed yet$"):
        fresh.fetchone()
    cur.execute("UPDATE t SET amount = 0 WHERE id = 1")
    for call in (cur.fetchone, cur.fetchall, cur.fetchmany, lambda: list(cur)):
        with pytest.raises(m.ProgrammingError, match="^the cursor does not return rows$"):
            call()
    assert cur.description is None and cur.rowcount == 1


def test_close_twice_and_the_attributes_of_a_closed_cursor(cur):
    cur.execute("SELECT * FROM t")
    cur.close()
    assert repr(cur).endswith("cursor state: CLOSED>")
    with pytest.raises(m.InterfaceError, match="^the cursor already closed$"):
        cur.close()
    for call in (lambda: cur.execute("SELECT 1"), cur.fetchone, lambda: cur.setinputsizes(1)):
        with pytest.raises(m.InterfaceError, match="^the cursor already closed$"):
            call()
    assert cur.rowcount == -1 and cur.lastrowid is None and cur.rownumber is None


def test_closing_the_connection_closes_its_cursors(conn):
    cur = conn.cursor()
    cur.execute("SELECT 1")
    conn.close()
    assert repr(cur).endswith("cursor state: CLOSED>")
    assert cur.rowcount == -1 and cur.lastrowid is None
    with pytest.raises(m.InterfaceError, match="^the cursor already closed$"):
        cur.fetchone()
    assert cur.connection is conn


@pytest.mark.parametrize("order", ["cursor first", "connection first"])
def test_freeing_cursor_and_connection_in_any_order(order):
    conn = m.connect(Database=":memory:")
    cur = conn.cursor()
    cur.execute("SELECT 1")
    if order == "cursor first":
        del cur
        del conn
    else:
        del conn
        assert cur.fetchall() == [(1,)]
        del cur


def test_a_cursor_keeps_its_connection_alive():
    conn = m.connect(Database=":memory:")
    cur = conn.cursor()
    before = sys.getrefcount(conn)
    del cur
    assert sys.getrefcount(conn) == before - 1


def test_initialising_with_a_closed_connection(conn):
    cur = conn.cursor()
    conn.close()
    with pytest.raises(m.InterfaceError, match="^connection is closed$"):
        type(cur)(conn)
    with pytest.raises(TypeError):
        type(cur)(5)


def test_a_named_cursor_executes_once(conn):
    cur = conn.cursor("named")
    cur.execute("SELECT 1")
    with pytest.raises(m.ProgrammingError, match="^named cursor can not be executed more than once$"):
        cur.execute("SELECT 1")


# ---------------------------------------------------------------------------
# Statements

@pytest.mark.parametrize("args, message", [
    ((), "no query specified"),
    (("   ",), "invalid query specified"),
    ((5,), "invalid query specified"),
])
def test_execute_refuses_missing_or_empty_statements(conn, args, message):
    with pytest.raises(m.ProgrammingError, match=f"^{message}$"):
        conn.cursor().execute(*args)


def test_execute_returns_the_cursor_and_fetches(cur):
    assert cur.execute("SELECT id, name, amount FROM t ORDER BY id") is cur
    assert cur.rowcount == 3
    assert cur.fetchone() == (1, "one", 1.5)
    assert cur.rownumber == 1
    assert cur.fetchmany() == [(2, "two", 2.5)]
    assert cur.fetchall() == [(3, "three", None)]
    assert cur.fetchone() is None and cur.fetchall() == [] and cur.fetchmany(5) == []
    assert repr(cur).endswith("cursor state: FETCHED>")
    assert cur.execute("SELECT name FROM t ORDER BY id").fetchall() == [("one",), ("two",), ("three",)]


def test_fetchmany_sizes(cur):
    cur.execute("SELECT id FROM t ORDER BY id")
    cur.arraysize = 0
    assert cur.fetchmany() == [(1,)]
    assert cur.arraysize == 1
    assert cur.fetchmany(5) == [(2,), (3,)]


def test_iteration_and_next(cur):
    cur.execute("SELECT id FROM t ORDER BY id")
    assert [r for r in cur] == [(1,), (2,), (3,)]
    cur.execute("SELECT id FROM t ORDER BY id")
    assert cur.next() == (1,)
    cur.fetchall()
    with pytest.raises(StopIteration):
        cur.next()


def test_row_types(cur):
    cur.rowtype = dict
    assert cur.execute("SELECT id, name FROM t WHERE id = 1").fetchone() == {"id": 1, "name": "one"}
    cur.rowtype = " LIST "
    assert cur.rowtype is list
    assert cur.execute("SELECT id, name FROM t WHERE id = 1").fetchall() == [[1, "one"]]
    for bad in ("object", 5, "set"):
        with pytest.raises(m.ProgrammingError, match="^invalid row type$"):
            cur.rowtype = bad
    assert cur.rowtype is list


def test_scrolling(cur):
    cur.execute("SELECT id FROM t ORDER BY id")
    with pytest.raises(IndexError, match="^invalid scroll value$"):
        cur.scroll(-1)
    assert cur.fetchall() == [(1,), (2,), (3,)]
    assert cur.scroll(0, "absolute") is cur
    assert cur.fetchone() == (1,)
    cur.scroll(2, "ABSOLUTE")
    assert cur.fetchone() == (3,)
    with pytest.raises(IndexError):
        cur.scroll(3, "absolute")
    cur.scroll(1, mode="absolute")
    cur.scroll(-1)
    assert cur.fetchone() == (1,)
    with pytest.raises(m.ProgrammingError, match="^invalid scroll mode$"):
        cur.scroll(0, "sideways")


def test_description(cur):
    cur.execute("SELECT id, name, amount FROM t")
    d = cur.description
    assert isinstance(d, tuple) and len(d) == 3
    name = d[1]
    assert name.name == "name" and name[0] == "name"
    # The provider's length of the text column (bytes of its widest form).
    assert name.display_size >= 50 and name.precision is None and name.scale is None
    assert d[0].display_size is None
    assert len(name) == 7 and name[-1] == name.null_ok is True
    assert tuple(name) == (name.name, name.type_code, name.display_size, name.internal_size, name.precision,
                           name.scale, name.null_ok)
    for index in (7, -8):
        with pytest.raises(IndexError, match="^index out of range$"):
            name[index]
    assert repr(name).startswith("<description object at ")
    assert f"type_code={name.type_code}" in repr(name)
    # The same statement again describes the same columns; an UPDATE has none.
    cur.execute("SELECT id, name, amount FROM t")
    assert [tuple(x) for x in cur.description] == [tuple(x) for x in d]
    cur.execute("UPDATE t SET amount = 1")
    assert cur.description is None


# ---------------------------------------------------------------------------
# Parameters

def test_positional_and_named_parameters(cur):
    assert cur.execute("SELECT name FROM t WHERE id = ?", (2,)).fetchall() == [("two",)]
    assert cur.execute("SELECT name FROM t WHERE id = ?", [3]).fetchall() == [("three",)]
    assert cur.execute("SELECT name FROM t WHERE id = ?", 1).fetchall() == [("one",)]
    assert cur.execute("SELECT name FROM t WHERE id = ? OR id = ? ORDER BY id", 1, 2).fetchall() == \
        [("one",), ("two",)]
    assert cur.execute("SELECT name FROM t WHERE id = :a OR name = :b ORDER BY id",
                       {"B": "three", "a": 1}).fetchall() == [("one",), ("three",)]


@pytest.mark.parametrize("params, message", [
    ({"x": 1}, "parameter `x` not found"),
    ({"a": 1, "b": 2}, "incorrect number of parameter values: the statement has 1 parameter, 2 given"),
    ((1, 2), "incorrect number of parameter values: the statement has 1 parameter, 2 given"),
    ((), "incorrect number of parameter values: the statement has 1 parameter, none given"),
])
def test_parameter_errors(cur, params, message):
    with pytest.raises(m.OperationalError, match=f"^{message}$"):
        cur.execute("SELECT name FROM t WHERE id = :a", params)


def test_a_statement_with_parameters_needs_values(cur):
    with pytest.raises(m.OperationalError,
                       match="^incorrect number of parameter values: the statement has 1 parameter, none given$"):
        cur.execute("INSERT INTO t(id) VALUES (?)")
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,)]


def test_an_iterator_of_values_lives_until_the_execution_ends(cur):
    def values():
        yield 10
        yield "ten" * 100
    cur.execute("INSERT INTO t(id, note) VALUES (?, ?)", values())
    assert cur.execute("SELECT note FROM t WHERE id = 10").fetchone() == ("ten" * 100,)


@pytest.mark.parametrize("column, value", [
    ("BIGINT", 0), ("BIGINT", -2**63), ("BIGINT", 2**63 - 1), ("REAL", 2.25), ("TEXT", ""), ("TEXT", "text"),
    ("TEXT", "é" * 70000), ("BLOB", b"\x00\x01\xff"), ("BLOB", b"\x00" * 70000),
    ("DATETIME", datetime.datetime(2024, 2, 29, 13, 45, 7)), ("DATE", datetime.date(1900, 1, 1)),
    ("BOOLEAN", True), ("BOOLEAN", False), ("TEXT", None),
])
def test_values_round_trip(conn, column, value):
    cur = conn.cursor()
    cur.execute(f"CREATE TABLE v(x {column})")
    cur.execute("INSERT INTO v VALUES (:x)", {"x": value})
    assert cur.execute("SELECT x FROM v").fetchone() == (value,)


@pytest.mark.parametrize("data", [b"\x00bin\xff", b"", b"\x01" * 70000], ids=["short", "empty", "long"])
def test_a_binary_value_binds_its_bytes(conn, data):
    cur = conn.cursor()
    cur.execute("CREATE TABLE v(x BLOB)")
    cur.execute("INSERT INTO v VALUES (?)", (m.Binary(data),))
    cur.executemany("INSERT INTO v VALUES (?)", [(m.Binary(data),), (data,)])
    assert [bytes(r[0]) if isinstance(r[0], bytes) else r[0] for r in cur.execute("SELECT x FROM v").fetchall()] \
        == [data] * 3


def test_typed_columns_read_back(cur):
    cur.execute("INSERT INTO t(id, born, seen, data, flag) VALUES (?, ?, ?, ?, ?)",
                (5, datetime.date(1999, 12, 31), datetime.datetime(2001, 2, 3, 4, 5, 6), b"\x01\x02", True))
    row = cur.execute("SELECT born, seen, data, flag FROM t WHERE id = 5").fetchone()
    assert row == (datetime.date(1999, 12, 31), datetime.datetime(2001, 2, 3, 4, 5, 6), b"\x01\x02", True)


def test_setinputsizes(cur):
    cur.setinputsizes(10, None)
    cur.execute("INSERT INTO t(id, name) VALUES (?, ?)", (20, 7))
    cur.setinputsizes(10)
    with pytest.raises(m.OperationalError, match="^incorrect number of inputsizes, expected 2$"):
        cur.execute("INSERT INTO t(id, name) VALUES (?, ?)", (21, 7))
    cur.setinputsizes([1, 2])
    with pytest.raises(m.OperationalError, match="^invalid inputsize, must be an `int` or Type Object$"):
        cur.execute("SELECT ?", (1,))
    cur.setinputsizes()
    assert cur.execute("SELECT name FROM t WHERE id = 20").fetchone() == ("7",)
    assert cur.setoutputsize(5) is None and cur.setoutputsize(5, 1) is None


# A value whose type differs from the parameter's (fixed by setinputsizes) is
# converted into the parameter's type: (input size, value, stored value and
# its SQLite storage class; the untyped column gives each value as its own
# storage class says, as Python's sqlite3 does).
CONVERTED_VALUES = [
    (10, 5, ("5", "text")),
    (10, 2.5, ("2.5", "text")),
    (str, datetime.datetime(2026, 1, 2, 3, 4, 5), ("2026-01-02 03:04:05", "text")),
    (str, datetime.date(2026, 1, 2), ("2026-01-02", "text")),
    (int, "12", (12, "integer")),
    (float, 3, (3.0, "real")),
    (bool, 1, (1, "integer")),
    (bytes, "abc", (b"abc", "blob")),
    (datetime.datetime, "2026-01-02 03:04:05", ("2026-01-02 03:04:05", "text")),
]


@pytest.mark.parametrize("size,value,stored", CONVERTED_VALUES,
                         ids=[f"{getattr(c[0], '__name__', c[0])}<-{type(c[1]).__name__}" for c in CONVERTED_VALUES])
def test_a_value_is_converted_to_the_parameters_type(conn, size, value, stored):
    cur = conn.cursor()
    cur.execute("CREATE TABLE u(x)")
    cur.setinputsizes(size)
    cur.execute("INSERT INTO u VALUES (?)", (value,))
    cur.setinputsizes()
    got = cur.execute("SELECT x, typeof(x) FROM u").fetchone()
    assert got == stored and type(got[0]) is type(stored[0])


@pytest.mark.parametrize("value,stored", [("abc", "616263"), ("äb", "C3A462")])
def test_a_value_converted_to_bytes_is_its_bytes_only(conn, value, stored):
    cur = conn.cursor()
    cur.execute("CREATE TABLE u(x)")
    cur.setinputsizes(bytes)
    cur.execute("INSERT INTO u VALUES (?)", (value,))
    cur.setinputsizes()
    assert cur.execute("SELECT hex(x) FROM u").fetchone() == (stored,)


# A number, truth value, date or time has no bytes of its own: converted it
# would give its memory image, which no one reads back as the value.
@pytest.mark.parametrize("value", [5, 2.5, True, datetime.date(2026, 1, 2), datetime.time(3, 4, 5),
                                   datetime.datetime(2026, 1, 2, 3, 4, 5)], ids=lambda v: type(v).__name__)
def test_a_value_without_bytes_is_refused_by_a_parameter_typed_as_bytes(conn, value):
    cur = conn.cursor()
    cur.execute("CREATE TABLE u(x)")
    cur.setinputsizes(bytes)
    with pytest.raises(m.OperationalError) as raised:
        cur.executemany("INSERT INTO u VALUES (?)", [(b"ok",), (value,)])
    kind = f"{type(value).__module__}.{type(value).__qualname__}".removeprefix("builtins.")
    article = "an" if kind[0] in "aeio" else "a"
    assert str(raised.value) == (f"invalid parameter value: parameter 1 of set 2 is {article} {kind}, "
                                 "which a parameter typed as bytes does not take")
    cur.setinputsizes()
    assert cur.execute("SELECT COUNT(*) FROM u").fetchone() == (0,)


@pytest.mark.parametrize("size,sets,kind", [
    (int, [(2.7,)], "float"),                  # the fraction would be lost
    (int, [(1,), (2.5,)], "float"),            # in a later set
    (int, [(1,), ("x",)], "str"),              # not a number
    (int, [(1,)] * 5000 + [(2.5,)], "float"),  # in a set of a later group
])
def test_a_value_that_does_not_convert_is_refused(conn, size, sets, kind):
    cur = conn.cursor()
    cur.execute("CREATE TABLE u(x)")
    if size:
        cur.setinputsizes(size)
    with pytest.raises(m.OperationalError, match=f"^invalid parameter value: parameter 1 of set {len(sets)} is a "
                                                 f"{kind} whose value a parameter typed as int cannot hold$"):
        cur.executemany("INSERT INTO u VALUES (?)", sets)
    cur.setinputsizes()
    assert cur.execute("SELECT COUNT(*) FROM u").fetchone() == (0,)


# ---------------------------------------------------------------------------
# Batches

def test_executemany_inserts_every_set(cur):
    cur.executemany("INSERT INTO t(id, name) VALUES (?, ?)", [(10, "a"), (11, "b"), (12, "c")])
    assert cur.rowcount == 3
    cur.executemany("INSERT INTO t(id, name) VALUES (:i, :n)", [{"i": 13, "n": None}, {"n": "e", "i": 14}])
    assert cur.execute("SELECT id, name FROM t WHERE id >= 10 ORDER BY id").fetchall() == \
        [(10, "a"), (11, "b"), (12, "c"), (13, None), (14, "e")]


def test_executemany_types_a_parameter_from_a_later_value(cur):
    cur.executemany("INSERT INTO t(id, amount) VALUES (?, ?)", [(30, None), (31, 5)])
    assert cur.execute("SELECT amount FROM t WHERE id >= 30 ORDER BY id").fetchall() == [(None,), (5.0,)]


def test_executemany_of_nothing_runs_nothing(cur):
    cur.executemany("INSERT INTO t(id) VALUES (?)", [])
    assert cur.rowcount == 0
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,)]


def test_executemany_with_a_raising_generator_runs_nothing(cur):
    def sets():
        yield (40,)
        raise ValueError("stop")
    with pytest.raises(ValueError, match="stop"):
        cur.executemany("INSERT INTO t(id) VALUES (?)", sets())
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,)]


GROUP = 4096  # the parameter sets executemany binds and runs at a time


class WatchedSet(list):
    """A parameter set that counts the sets alive."""
    alive = 0

    def __init__(self, values):
        super().__init__(values)
        WatchedSet.alive += 1

    def __del__(self):
        WatchedSet.alive -= 1


def test_executemany_takes_a_generator_a_group_at_a_time(cur):
    count = 3 * GROUP + 5
    most = 0

    def sets():
        nonlocal most
        for i in range(count):
            most = max(most, WatchedSet.alive)
            yield WatchedSet((1000 + i, f"n{i}"))
    cur.executemany("INSERT INTO t(id, name) VALUES (?, ?)", sets())
    assert cur.rowcount == count
    assert cur.execute("SELECT COUNT(*), MIN(id), MAX(id) FROM t WHERE id >= 1000").fetchone() == \
        (count, 1000, 1000 + count - 1)
    # The sets of one group are held while it runs, never all of them.
    assert GROUP - 1 <= most <= GROUP + 1


# A failure in a later group undoes the earlier groups too, with the error
# the set gives: (the failing set, the exception, its message).
LATE_FAILURES = [
    ((1,), "OperationalError", "incorrect number of parameter values"),
    ((1, "duplicate key"), "IntegrityError", "UNIQUE constraint failed"),
    ((2**70, "too big"), "OperationalError", "cannot create value from the int object"),
]


@pytest.mark.parametrize("source", [list, iter, tuple])
@pytest.mark.parametrize("bad,exception,error", LATE_FAILURES, ids=[e for _, _, e in LATE_FAILURES])
def test_executemany_fails_whole_in_a_later_group(conn, cur, source, bad, exception, error):
    sets = [(1000 + i, f"n{i}") for i in range(2 * GROUP + 7)] + [bad]
    with pytest.raises(getattr(m, exception), match=error):
        cur.executemany("INSERT INTO t(id, name) VALUES (?, ?)", source(sets))
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,)]
    # Inside the connection's transaction only the call is undone.
    conn.autocommit = False
    cur.execute("INSERT INTO t(id) VALUES (4)")
    with pytest.raises(getattr(m, exception), match=error):
        cur.executemany("INSERT INTO t(id, name) VALUES (?, ?)", source(sets))
    conn.commit()
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,), (4,)]


@pytest.mark.parametrize("at", [5, GROUP + 5])
def test_executemany_raises_the_error_of_the_first_set_that_fails(cur, at):
    """As one execute after another: a set that fails when it runs comes
    before later sets of its group that cannot be bound at all."""
    sets = [(1000 + i, "n") for i in range(2 * GROUP)]
    sets[at] = (1, "duplicate key")
    sets[at + 1] = (2**70, "too big")
    sets[at + 2] = (1,)
    with pytest.raises(m.IntegrityError, match="UNIQUE constraint failed"):
        cur.executemany("INSERT INTO t(id, name) VALUES (?, ?)", sets)
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,)]
    del sets[at]
    with pytest.raises(m.OperationalError, match="^cannot create value from the int object"):
        cur.executemany("INSERT INTO t(id, name) VALUES (?, ?)", sets)
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,)]


def test_executemany_of_a_generator_raising_in_a_later_group_runs_nothing(cur):
    def sets():
        for i in range(2 * GROUP):
            yield (1000 + i,)
        raise ValueError("stop")
    with pytest.raises(ValueError, match="stop"):
        cur.executemany("INSERT INTO t(id) VALUES (?)", sets())
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,)]


def test_executemany_refusals(cur):
    with pytest.raises(m.ProgrammingError, match="^cannot execute a cursor with an empty query$"):
        cur.executemany("  ", [])
    with pytest.raises(m.OperationalError, match="^incorrect number of parameter values: the statement has 2 "
                                                 "parameters, set 2 gives 1$"):
        cur.executemany("INSERT INTO t(id, name) VALUES (?, ?)", [(50, "x"), (51,)])
    assert cur.execute("SELECT id FROM t").fetchall() == [(1,), (2,), (3,)]


def test_executemany_of_a_select_runs_each_set(cur):
    cur.executemany("SELECT name FROM t WHERE id = ?", [(1,), (2,)])
    assert cur.fetchall() == [("two",)]


def test_a_repeated_query_keeps_its_statement_until_the_schema_changes(conn, cur):
    sql = "SELECT * FROM t WHERE id >= ?"
    cur.execute(sql, (1,))
    first = cur.description
    assert [r[0] for r in cur.fetchall()] == [1, 2, 3]
    # The same text again: not prepared nor described again.
    cur.execute(sql, (2,))
    assert cur.description is first
    assert [r[0] for r in cur.fetchall()] == [2, 3]
    cur.executemany(sql, [(1,), (3,)])
    assert cur.description is first
    assert [r[0] for r in cur.fetchall()] == [3]
    cur.execute(sql, (4,))
    assert cur.fetchall() == []
    # Another text between, then the first again.
    assert cur.execute("SELECT name FROM t WHERE id = ?", (1,)).fetchall() == [("one",)]
    assert [r[0] for r in cur.execute(sql, (3,)).fetchall()] == [3]
    # A change of the schema (by any cursor) prepares it again, with the
    # columns it has now.
    described = cur.description
    conn.cursor().execute("ALTER TABLE t ADD COLUMN extra INTEGER DEFAULT 7")
    cur.execute(sql, (3,))
    assert cur.description is not described
    assert cur.description[-1][0] == "extra"
    assert cur.fetchall()[0][-1] == 7


def test_a_statement_that_changes_rows_and_returns_them_runs_each_time(cur):
    sql = "INSERT INTO t(name) VALUES (?) RETURNING id, name"
    assert cur.execute(sql, ("four",)).fetchall() == [(4, "four")]
    assert cur.execute(sql, ("five",)).fetchall() == [(5, "five")]
    assert cur.execute("SELECT count(*) FROM t").fetchall() == [(5,)]


# ---------------------------------------------------------------------------
# Failures

def test_a_broken_constraint_is_an_integrity_error(cur):
    with pytest.raises(m.IntegrityError) as info:
        cur.execute("INSERT INTO t(id) VALUES (1)")
    assert issubclass(m.IntegrityError, m.DatabaseError)
    assert int(info.value.error_code) & 0xff == 19
    with pytest.raises(m.OperationalError):
        cur.execute("SELECT * FROM missing_table")


def test_a_multi_row_update_with_a_duplicate_changes_nothing(cur):
    with pytest.raises(m.IntegrityError):
        cur.execute("UPDATE t SET id = 2 WHERE id IN (1, 3)")
    assert cur.execute("SELECT id FROM t ORDER BY id").fetchall() == [(1,), (2,), (3,)]


# ---------------------------------------------------------------------------
# Transactions

def test_autocommit_on_writes_at_once(dbfile):
    conn = m.connect(Database=dbfile)
    conn.cursor().execute("INSERT INTO t(name) VALUES (?)", ("a",))
    assert names_in(dbfile) == ["a"]
    conn.close()


def test_autocommit_off_commit_and_rollback(dbfile):
    conn = m.connect(Database=dbfile, Autocommit=False)
    cur = conn.cursor()
    cur.execute("INSERT INTO t(name) VALUES (?)", ("a",))
    assert m._in_transaction(conn)
    conn.commit()
    assert names_in(dbfile) == ["a"]
    # The same statement again begins a transaction of its own.
    cur.execute("INSERT INTO t(name) VALUES (?)", ("b",))
    assert m._in_transaction(conn)
    conn.rollback()
    assert names_in(dbfile) == ["a"]
    cur.execute("INSERT INTO t(name) VALUES (?)", ("c",))
    conn.autocommit = True
    assert names_in(dbfile) == ["a", "c"]
    conn.close()


def test_closing_without_commit_leaves_the_file_unchanged(dbfile):
    conn = m.connect(Database=dbfile, Autocommit=False)
    cur = conn.cursor()
    cur.executemany("INSERT INTO t(name) VALUES (?)", [("a",), ("b",)])
    conn.close()
    assert names_in(dbfile) == []


def test_a_failed_statement_rolls_its_implicit_transaction_back(dbfile):
    conn = m.connect(Database=dbfile, Autocommit=False)
    cur = conn.cursor()
    with pytest.raises(m.OperationalError):
        cur.execute("INSERT INTO t(missing) VALUES (1)")
    assert not m._in_transaction(conn)
    conn.close()


# ---------------------------------------------------------------------------
# Row counts of a record set that fetches rows as they are read

def test_rowcount_without_fetch_all_comes_from_a_count_statement(cur):
    cur.executemany("INSERT INTO t(id, name) VALUES (?, ?)", [(i, f"n{i}") for i in range(10, 40)])
    m._fetch_in_blocks(cur)
    cur.execute("SELECT id, name FROM t WHERE id >= :lo AND name <> :skip ORDER BY id", {"lo": 12, "skip": "n13"})
    # Counted before any row is read, with the statement's own parameters.
    assert cur.rowcount == 27
    assert cur.fetchone() == (12, "n12")
    assert cur.rowcount == 27
    cur.scroll(3, "absolute")
    assert cur.fetchone() == (16, "n16")
    assert len(cur.fetchall()) == 23
    cur.execute("SELECT id FROM t WHERE id > ?", (100,))
    assert cur.rowcount == 0 and cur.fetchall() == []
    cur.execute("SELECT 1")
    assert cur.rowcount == 1
    cur.execute("UPDATE t SET name = 'x' WHERE id < 12")
    assert cur.rowcount == 5


# ---------------------------------------------------------------------------
# Type casts

@pytest.mark.parametrize("args, message", [
    ((), "incorrect number of arguments"),
    (("a", str, 1), "incorrect number of arguments"),
    ((5001,), "invalid python type"),
    (("amount", list), "invalid python type"),
    (({"amount": list},), "invalid python type"),
    ((1, str), "invalid database type"),
    ((1.5, str), "incorrect argument type"),
    ((None, str), "incorrect argument type"),
])
def test_addtypecast_refusals(cur, args, message):
    for owner in (cur, cur.connection):
        with pytest.raises(m.ProgrammingError, match=f"^{message}$"):
            owner.addtypecast(*args)


def test_cursor_casts_by_column_name(cur):
    cur.addtypecast("amount", str)
    cur.addtypecast({"id": 20})
    assert cur.execute("SELECT id, amount FROM t WHERE id = 1").fetchone() == ("1", "1.5")
    cur.cleartypecast()
    assert cur.execute("SELECT id, amount FROM t WHERE id = 1").fetchone() == (1, 1.5)


def test_connection_casts_and_cursor_rules_win(cur):
    conn = cur.connection
    conn.addtypecast(["amount", "id"], str)
    other = conn.cursor()
    assert other.execute("SELECT id, amount FROM t WHERE id = 2").fetchone() == ("2", "2.5")
    other.addtypecast("amount", int)
    assert other.execute("SELECT id, amount FROM t WHERE id = 2").fetchone() == ("2", 2)
    conn.cleartypecast()
    third = conn.cursor()
    assert third.execute("SELECT id, amount FROM t WHERE id = 2").fetchone() == (2, 2.5)


def test_a_long_text_cast_to_a_wide_string(cur):
    cur.execute("INSERT INTO t(id, note) VALUES (?, ?)", (9, "x" * 5000))
    cur.addtypecast("note", 5000)
    assert cur.execute("SELECT note FROM t WHERE id = 9").fetchone() == ("x" * 5000,)


def test_type_objects_in_addtypecast(cur):
    assert cur.addtypecast(m.STRING, str) is None
    assert cur.addtypecast(m.ROWID, str) is None


# ---------------------------------------------------------------------------
# References

def test_executing_keeps_no_references(cur):
    conn = cur.connection
    value, text, params = 12345678901, "some text value", {"a": 1}
    def run(n):
        for _ in range(n):
            cur.execute("SELECT id, name FROM t WHERE id = ? OR name = ?", (value, text)).fetchall()
            cur.execute("SELECT name FROM t WHERE id = :a", params).fetchone()
            with pytest.raises(m.OperationalError):
                cur.execute("SELECT name FROM t WHERE id = :a", {"b": value})
    run(100)
    before = [sys.getrefcount(o) for o in (value, text, params, conn, cur)]
    rss = rss_bytes()
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        run(10000)
        grown = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    rss_grown = rss_bytes() - rss
    assert [sys.getrefcount(o) for o in (value, text, params, conn, cur)] == before
    assert grown < 256 * 1024
    if not under_sanitizer():
        assert rss_grown < 8 * 1024 * 1024


# ---------------------------------------------------------------------------
# The Access tier's cursor

def test_lastrowid_finds_the_inserted_row(cur):
    cur.execute("INSERT INTO t(id, name) VALUES (?, ?)", (2**40, "big"))
    assert cur.lastrowid == 2**40
    assert cur.execute("SELECT name FROM t WHERE rowid = ?", (cur.lastrowid,)).fetchone() == ("big",)


def test_callproc_is_refused(cur):
    with pytest.raises(m.OperationalError, match="^SQLite does not support stored procedures$"):
        cur.callproc("proc", 1)
    with pytest.raises(m.ProgrammingError, match="^no procedure specified$"):
        cur.callproc()
    with pytest.raises(m.ProgrammingError, match="^invalid procedure specified$"):
        cur.callproc(" ")


def test_texts_run_again_after_changes_of_the_schema_answer_as_the_schema_is_now(conn):
    # The connection keeps the parse and the statement of a text run
    # before: a change of a table or a view is seen by the next run.
    setup = conn.cursor()
    setup.execute("CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT)")
    setup.executemany("INSERT INTO p(id, name) VALUES (?, ?)", [(1, "a"), (2, "b"), (3, "c")])
    setup.execute("CREATE VIEW v AS SELECT id, name FROM p")
    texts = [("SELECT * FROM p WHERE id >= :low ORDER BY id", {"low": 2}),
             ("SELECT * FROM v WHERE id = ?1 OR id = ?2 ORDER BY 1", (1, 3))]

    def answers():
        result = []
        for sql, params in texts:
            cur = conn.cursor()
            try:
                cur.execute(sql, params)
                result.append(([d[0] for d in cur.description], cur.fetchall()))
            except m.Error as e:
                result.append((type(e), str(e)))
            cur.close()
        return result

    assert answers() == answers() == [(["id", "name"], [(2, "b"), (3, "c")]),
                                      (["id", "name"], [(1, "a"), (3, "c")])]
    setup.execute("ALTER TABLE p ADD COLUMN extra INTEGER DEFAULT 7")
    setup.execute("DROP VIEW v")
    setup.execute("CREATE VIEW v AS SELECT name AS n, id FROM p")
    assert answers() == [(["id", "name", "extra"], [(2, "b", 7), (3, "c", 7)]), (["n", "id"], [("a", 1), ("c", 3)])]
    texts[1] = ("SELECT * FROM v WHERE n = ?1 OR n = ?2 ORDER BY 1", ("b", "c"))
    assert answers()[1] == (["n", "id"], [("b", 2), ("c", 3)])
    setup.execute("DROP VIEW v")
    assert answers()[1][0] is m.OperationalError and "no such table: v" in answers()[1][1]
