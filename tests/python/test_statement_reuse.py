"""A connection keeps the prepared statements of texts it ran, and hands one
to the next cursor that runs the same text. Nothing a caller sees may
change: every answer here is compared with the answer of the same statement
prepared afresh (a text that differs only in a trailing blank, which is
never taken for a kept one) or with a forced scan (+column)."""
import pytest

import ostrix
from conftest import copy_of

INDEX_DB = "V2010/indexTestV2010.accdb"


def fresh(sql):
    """The same statement as a text no kept statement answers for (trailing
    blanks, more on every call)."""
    fresh.count += 1
    return sql + " " * fresh.count


fresh.count = 0


def run(con, sql, params=()):
    """Rows, description and rowcount of sql on a new cursor (closed after)."""
    cur = con.cursor()
    try:
        cur.execute(sql, params)
        rows = cur.fetchall() if cur.description else None
        return rows, described(cur), cur.rowcount
    finally:
        cur.close()


def described(cur):
    return cur.description and tuple(tuple(d) for d in cur.description)


def outcome(con, sql, params=()):
    try:
        return run(con, sql, params)
    except ostrix.Error as e:
        return type(e), str(e)


@pytest.fixture
def con(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, INDEX_DB))
    cur = con.cursor()
    cur.execute("DELETE FROM Table1")
    cur.execute("DELETE FROM Table2")
    cur.executemany("INSERT INTO Table2 (id, data) VALUES (?, ?)",
                    [(i, f"Row {i % 7} {'x' * (i % 5)}") for i in range(1, 201)])
    con.commit()
    yield con
    con.close()


QUERIES = [
    ("SELECT id, data FROM Table2 WHERE id BETWEEN ? AND ? ORDER BY id", (20, 40)),
    ("SELECT count(*), min(data), max(id) FROM Table2 WHERE data LIKE 'row 3%'", ()),
    ("SELECT data, count(*) AS n FROM Table2 GROUP BY data ORDER BY data", ()),
    ("SELECT * FROM Table2 WHERE id = ?", (77,)),
    ("SELECT id + 0.5 AS half, upper(data) FROM Table2 WHERE id < ? ORDER BY id", (5,)),
]


def test_texts_run_again_on_new_cursors_answer_as_when_first_prepared(con):
    expected = {sql: run(con, fresh(sql), params) for sql, params in QUERIES}
    # The texts taking turns on new cursors, and on one cursor (which
    # prepares again for every other text), several times each.
    shared = con.cursor()
    for _ in range(4):
        for sql, params in QUERIES:
            assert run(con, sql, params) == expected[sql]
            shared.execute(sql, params)
            assert (shared.fetchall(), described(shared), shared.rowcount) == expected[sql]
    # The answers are a scan's.
    assert run(con, QUERIES[0][0], (20, 40))[0] == run(
        con, "SELECT id, data FROM Table2 WHERE +id BETWEEN 20 AND 40 ORDER BY id")[0]


def test_parameters_of_an_earlier_run_never_stay_with_the_statement(con):
    sql = "SELECT ?, length(?), ? IS NULL"
    long_text = "é" * 70000  # bound in place
    assert run(con, sql, (long_text, long_text, None))[0] == [(long_text, 70000, 1)]
    assert run(con, sql, ("short", "ab", 5))[0] == [("short", 2, 0)]
    assert run(con, sql, (None, None, None))[0] == [(None, None, 1)]
    # Too few parameters fail as on a statement prepared afresh.
    assert outcome(con, sql, ("a",)) == outcome(con, fresh(sql), ("a",))


def test_two_cursors_running_the_same_text_at_once_each_have_their_own(con):
    sql = "SELECT id, data FROM Table2 WHERE id > ? ORDER BY id"
    whole = run(con, fresh(sql), (0,))[0]
    a, b = con.cursor(), con.cursor()
    a.execute(sql, (0,))
    first = a.fetchmany(3)
    b.execute(sql, (150,))
    assert b.fetchall() == [r for r in whole if r[0] > 150]
    b.execute(sql, (100,))
    half = b.fetchmany(2)
    c = con.cursor()
    c.execute(sql, (0,))
    assert c.fetchall() == whole
    assert first + a.fetchall() == whole
    assert half + b.fetchall() == [r for r in whole if r[0] > 100]


def test_writes_errors_and_rowcounts_as_on_statements_prepared_afresh(con):
    update = "UPDATE Table2 SET data = data || '+' WHERE id <= ?"
    insert = "INSERT INTO Table2 (id, data) VALUES (?, ?)"
    for limit in (3, 10, 0):
        assert run(con, update, (limit,))[2] == limit
    assert run(con, insert, (500, "new"))[2] == 1
    # A duplicate key fails the kept statement as it failed the first run,
    # and the statement runs again afterwards.
    failed = outcome(con, insert, (500, "again"))
    assert failed[0] is ostrix.IntegrityError
    assert outcome(con, fresh(insert), (500, "again")) == failed
    assert run(con, insert, (501, "next"))[2] == 1
    # A text SQLite refuses gives the same error each time.
    bad = "SELECT nosuch FROM Table2"
    errors = [outcome(con, bad) for _ in range(3)]
    assert errors[0][0] is not None and errors.count(errors[0]) == 3
    con.commit()
    assert run(con, "SELECT id, data FROM Table2 WHERE id <= 10 OR id >= 500 ORDER BY id")[0] == run(
        con, "SELECT id, data FROM Table2 WHERE +id <= 10 OR +id >= 500 ORDER BY id")[0]


def test_kept_statements_see_the_rows_of_the_transaction_they_run_in(con):
    count = "SELECT count(*) FROM Table2 WHERE id > ?"
    con.autocommit = False
    assert run(con, count, (0,))[0] == [(200,)]
    run(con, "INSERT INTO Table2 (id, data) VALUES (?, ?)", (1000, "t"))
    assert run(con, count, (0,))[0] == [(201,)]
    con.rollback()
    assert run(con, count, (0,))[0] == [(200,)]
    cur = con.cursor()
    cur.execute("SAVEPOINT s1")
    run(con, "DELETE FROM Table2 WHERE id <= ?", (50,))
    assert run(con, count, (0,))[0] == [(150,)]
    cur.execute("ROLLBACK TO s1")
    assert run(con, count, (0,))[0] == [(200,)]
    con.commit()


def test_the_like_pragma_reaches_texts_kept_from_before(con):
    sql = "SELECT count(*) FROM Table2 WHERE data LIKE 'row 3%'"
    scan = "SELECT count(*) FROM Table2 WHERE +data LIKE 'row 3%'"
    run(con, "UPDATE Table2 SET data = 'ROW 3 upper' WHERE id > 190")
    con.autocommit = False
    before = run(con, sql)[0]
    assert before == run(con, scan)[0]
    for setting in ("ON", "OFF", "ON"):
        run(con, f"PRAGMA case_sensitive_like = {setting}")
        got = run(con, sql)[0]
        assert got == run(con, scan)[0] == run(con, fresh(sql))[0]
        assert (got == before) == (setting == "OFF")
    con.rollback()


def test_closing_the_connection_with_kept_statements(tmp_path):
    path = copy_of(tmp_path, INDEX_DB)
    for _ in range(2):
        con = ostrix.connect(Database=path)
        for i in range(60):  # more texts than are kept
            assert run(con, f"SELECT {i}, count(*) FROM Table2")[0][0][0] == i
        held = con.cursor()
        held.execute("SELECT id FROM Table2 ORDER BY id")
        held.fetchone()
        con.close()
        with pytest.raises(ostrix.Error):
            held.execute("SELECT 1")


# A connection keeps the parse of a text too (its parameters and markers,
# its kind, the function words it quoted, its statements' words): every
# answer of a text run again is the answer of the text parsed afresh.
MARKED = [
    ("SELECT id, data FROM Table2 WHERE id IN (?, ?, ?) ORDER BY id", [(3, 1, 2), (9, 8, 200)]),
    ("SELECT id, data FROM Table2 WHERE id BETWEEN ?1 AND ?2 ORDER BY id", [(20, 25), (190, 195)]),
    ("SELECT id, ?2 AS b, ?1 AS a FROM Table2 WHERE id = ?1", [(5, "x"), (6, "y")]),
    ("SELECT id, data FROM Table2 WHERE id = :a OR id = :b OR id = :a + 1 ORDER BY id",
     [{"a": 7, "b": 40}, {"b": 9, "a": 70}]),
    ('SELECT id FROM Table2 WHERE id > :"low id" AND id < :high ORDER BY id', [{"low id": 3, "high": 7}]),
    ("SELECT left(data, 3), right(data, 1) AS r, id FROM Table2 WHERE id <= ? ORDER BY id", [(3,), (5,)]),
    ("SELECT min(id) FROM Table2", [()]),
]


def test_every_marker_style_binds_as_parsed_afresh_on_every_cursor(con):
    shared = con.cursor()
    for _ in range(3):
        for sql, sets in MARKED:
            for params in sets:
                expected = outcome(con, fresh(sql), params)
                assert outcome(con, sql, params) == expected, (sql, params)
                try:
                    shared.execute(sql, params)
                    got = (shared.fetchall(), described(shared), shared.rowcount)
                except ostrix.Error as e:
                    got = (type(e), str(e))
                assert got == expected, (sql, params)
    # The answers are the ones meant, not only alike.
    assert run(con, MARKED[3][0], {"a": 7, "b": 40})[0] == [(7, "Row 0 xx"), (8, "Row 1 xxx"),
                                                         (40, "Row 5 ")]
    assert [d[0] for d in run(con, MARKED[5][0], (3,))[1]] == ["left(data, 3)", "r", "id"]
    assert run(con, MARKED[6][0])[0] == run(con, "SELECT min(+id) FROM Table2")[0] == [(1,)]
    # A wrong number or name of values fails each time as the first time.
    for sql, params in ((MARKED[0][0], (1, 2)), (MARKED[3][0], {"a": 1, "c": 2}), (MARKED[1][0], (1, 2, 3))):
        failed = outcome(con, fresh(sql), params)
        assert isinstance(failed[0], type) and issubclass(failed[0], ostrix.Error), (sql, params)
        assert [outcome(con, sql, params) for _ in range(3)] == [failed] * 3


def test_writes_with_every_marker_style_store_as_parsed_afresh(con):
    texts = [
        ("INSERT INTO Table2 (id, data) VALUES (?, ?)", lambda i, d: (i, d)),
        ("INSERT INTO Table2 (id, data) VALUES (?1, ?2)", lambda i, d: (i, d)),
        ("INSERT INTO Table2 (data, id) VALUES (:data, :id)", lambda i, d: {"id": i, "data": d}),
    ]
    next_id = 1000
    for _ in range(3):
        for sql, make in texts:
            for text in (sql, fresh(sql)):
                next_id += 1
                assert run(con, text, make(next_id, f"v{next_id}"))[2] == 1
    update = "UPDATE Table2 SET data = :d || :d WHERE id = :i"
    for i in (1001, 1002, 1003):
        run(con, update, {"d": "u", "i": i})
    stored = run(con, "SELECT id, data FROM Table2 WHERE id > 1000 ORDER BY id")[0]
    assert stored == [(i, "uu" if i <= 1003 else f"v{i}") for i in range(1001, next_id + 1)]


def test_texts_refused_before_are_refused_again(con):
    for sql in ("CREATE VIEW v AS SELECT id FROM Table2", "  drop table Table2",
                "SELECT 1; ALTER TABLE Table2 ADD COLUMN x INTEGER",
                "UPDATE Table2 SET data = 'x' WHERE id = 1 RETURNING id"):
        first = outcome(con, sql)
        assert isinstance(first[0], type) and issubclass(first[0], ostrix.Error), sql
        assert [outcome(con, sql) for _ in range(3)] == [first] * 3
    assert run(con, "SELECT count(*) FROM Table2")[0] == [(200,)]


def test_the_same_text_on_two_connections_answers_for_each_file(tmp_path, con):
    (tmp_path / "other").mkdir()
    other = ostrix.connect(Database=copy_of(tmp_path / "other", INDEX_DB))
    try:
        cur = other.cursor()
        cur.execute("DELETE FROM Table2")
        cur.executemany("INSERT INTO Table2 (id, data) VALUES (?, ?)", [(i, f"Row {i % 3}") for i in range(1, 51)])
        other.commit()
        for sql, params in (("SELECT count(*), max(id) FROM Table2 WHERE id > ?", (10,)),
                            ("SELECT min(id), max(id) FROM Table2 WHERE data LIKE :p", {"p": "row 3%"}),
                            ("SELECT min(id) FROM Table2", ())):
            for _ in range(2):
                assert run(con, sql, params) == run(con, fresh(sql), params)
                assert run(other, sql, params) == run(other, fresh(sql), params)
        assert run(con, "SELECT count(*) FROM Table2 WHERE id > ?", (10,))[0] == [(190,)]
        assert run(other, "SELECT count(*) FROM Table2 WHERE id > ?", (10,))[0] == [(40,)]
    finally:
        other.close()
    assert run(con, "SELECT count(*), max(id) FROM Table2 WHERE id > ?", (10,))[0] == [(190, 200)]
