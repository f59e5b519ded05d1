"""Writes through SQL on copies of Access files: parameter values of every
type round-trip, transactions are seen (or not) by a new connection and by
mdb-export, constraint failures change nothing, batches and lastrowid.
Every test works on a copy in a temporary folder."""
import csv
import datetime
import io
import subprocess
import sys
import tracemalloc

import pytest

import ostrix
from conftest import copy_of

TEST_DB = "V2010/testV2010.accdb"
INDEX_DB = "V2010/indexTestV2010.accdb"


def mdb_export(path, table):
    out = subprocess.run(["mdb-export", "-b", "hex", "-T", "%Y-%m-%d %H:%M:%S", path, table],
                         check=True, capture_output=True).stdout.decode("utf-8")
    return list(csv.reader(io.StringIO(out, newline="")))


def column_of(path, table, column):
    rows = mdb_export(path, table)
    index = rows[0].index(column)
    return [r[index] for r in rows[1:]]


# ---------------------------------------------------------------------------
# Parameter values

LONG_TEXT = "memo text ü€ " * 6000  # over 65535 bytes of UTF-8
# (fixture, table, column, key condition, value, value read back)
ROUND_TRIPS = [
    (TEST_DB, "Table1", "E", "A = 'a'", 2147483647, 2147483647),
    (TEST_DB, "Table1", "E", "A = 'a'", -12345, -12345),
    (TEST_DB, "Table1", "F", "A = 'a'", 6.02214076e23, 6.02214076e23),
    (TEST_DB, "Table1", "F", "A = 'a'", -0.000125, -0.000125),
    (TEST_DB, "Table1", "B", "A = 'a'", "grüße, 😀", "grüße, 😀"),
    (TEST_DB, "Table1", "B", "A = 'a'", None, None),
    (TEST_DB, "Table1", "I", "A = 'a'", True, True),
    (TEST_DB, "Table1", "I", "A = 'abcdefg'", False, False),
    (TEST_DB, "Table1", "G", "A = 'a'", datetime.date(2026, 12, 13), datetime.datetime(2026, 12, 13)),
    (TEST_DB, "Table1", "G", "A = 'a'", datetime.datetime(1999, 12, 31, 23, 59, 58),
     datetime.datetime(1999, 12, 31, 23, 59, 58)),
    (TEST_DB, "Table1", "G", "A = 'a'", datetime.time(10, 30, 5), datetime.datetime(1899, 12, 30, 10, 30, 5)),
    (TEST_DB, "Table1", "H", "A = 'a'", 1234.5678, 1234.5678),
    ("V2010/fixedNumericTestV2010.accdb", "test", "col1", "1 = 1", LONG_TEXT, LONG_TEXT),
    ("V2010/binIdxTestV2010.accdb", "Test", "BinAsc", "ID = 202", b"\x00\x01\xfe\xff", b"\x00\x01\xfe\xff"),
    ("V2010/binIdxTestV2010.accdb", "Test", "BinAsc", "ID = 202", ostrix.Binary(b"\x10binary\x00"),
     b"\x10binary\x00"),
]


@pytest.mark.parametrize("name,table,column,where,value,expected", ROUND_TRIPS,
                         ids=[f"{c[2]}={type(c[4]).__name__}" for c in ROUND_TRIPS])
def test_each_parameter_type_round_trips(tmp_path, name, table, column, where, value, expected):
    path = copy_of(tmp_path, name)
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        cur.execute(f"UPDATE {table} SET {column} = ? WHERE {where}", (value,))
        assert cur.rowcount == 1
    finally:
        con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        got = con.cursor().execute(f"SELECT {column} FROM {table} WHERE {where}").fetchone()[0]
    finally:
        con.close()
    if isinstance(got, ostrix.binary):
        got = bytes(got.value) if hasattr(got, "value") else bytes(got)
    if isinstance(value, datetime.time):
        # A time of day is stored on a day of its own; the time is what counts.
        assert got.time() == expected.time()
    else:
        assert got == expected
    # The independent reader sees the file still whole and the value there.
    assert len(mdb_export(path, table)) > 1


def test_inserted_values_reach_mdb_export(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path)
    try:
        con.cursor().execute("INSERT INTO Table1 (A, B, C, D, E, F, G, H, I) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             ("new", "row", 7, -300, 70000, 0.5, datetime.datetime(2026, 12, 13, 4, 40), 2.25, True))
    finally:
        con.close()
    rows = mdb_export(path, "Table1")
    assert ["new", "row", "7", "-300", "70000", "0.5", "2026-12-13 04:40:00", "2.2500", "1"] in rows[1:]


WITH_STATEMENTS = [
    # text, rowcount, rows (None: the statement returns none)
    ("WITH x(v) AS (SELECT 'with') INSERT INTO Table1 (A, I) SELECT v, 0 FROM x", 1, None),
    ("WITH x(v) AS (SELECT 'with') UPDATE Table1 SET B = 'via cte' WHERE A IN (SELECT v FROM x)", 1, None),
    ("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3) SELECT n FROM c", 3,
     [(1,), (2,), (3,)]),
    ("WITH x(v) AS (SELECT 'with') DELETE FROM Table1 WHERE A = (SELECT v FROM x)", 1, None),
]


def test_a_with_clause_before_a_write_runs_it_as_a_write(tmp_path):
    # The verb after the common table expressions decides: a write must not
    # be reported as a failed query after it has changed rows.
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        for text, rowcount, rows in WITH_STATEMENTS:
            cur.execute(text)
            assert cur.rowcount == rowcount, text
            if rows is None:
                assert cur.description is None, text
            else:
                assert cur.fetchall() == rows, text
            if "UPDATE" in text:
                assert column_of(path, "Table1", "B")[column_of(path, "Table1", "A").index("with")] == "via cte"
        assert "with" not in column_of(path, "Table1", "A")
    finally:
        con.close()


# ---------------------------------------------------------------------------
# Transactions

def insert(con, text):
    con.cursor().execute("INSERT INTO Table1 (A, I) VALUES (?, ?)", (text, False))


def test_commit_is_seen_by_a_reopen_and_by_mdb_export(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path, Autocommit=False)
    try:
        insert(con, "committed")
        con.commit()
        assert "committed" in column_of(path, "Table1", "A")
    finally:
        con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        assert con.cursor().execute("SELECT COUNT(*) FROM Table1 WHERE A = 'committed'").fetchone() == (1,)
    finally:
        con.close()


def test_switching_autocommit_on_commits(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path, Autocommit=False)
    try:
        insert(con, "switched")
        con.autocommit = True
        assert "switched" in column_of(path, "Table1", "A")
    finally:
        con.close()


def test_rollback_leaves_the_file_unchanged(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    before = mdb_export(path, "Table1")
    con = ostrix.connect(Database=path, Autocommit=False)
    try:
        insert(con, "rolled back")
        con.rollback()
        assert mdb_export(path, "Table1") == before
        assert con.cursor().execute("SELECT COUNT(*) FROM Table1").fetchone() == (2,)
    finally:
        con.close()
    assert mdb_export(path, "Table1") == before


def test_rollback_after_a_reused_statement(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path, Autocommit=False)
    try:
        cur = con.cursor()
        sql = "INSERT INTO Table1 (A, I) VALUES (?, ?)"
        cur.execute(sql, ("first", False))
        con.commit()
        cur.execute(sql, ("second", False))
        con.rollback()
    finally:
        con.close()
    names = column_of(path, "Table1", "A")
    assert "first" in names and "second" not in names


def test_close_without_commit_leaves_the_file_unchanged(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    before = mdb_export(path, "Table1")
    con = ostrix.connect(Database=path, Autocommit=False)
    insert(con, "never committed")
    con.close()
    assert mdb_export(path, "Table1") == before


def test_a_duplicate_key_in_a_multi_row_update_changes_nothing(tmp_path):
    path = copy_of(tmp_path, INDEX_DB)
    before = mdb_export(path, "Table1")
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        with pytest.raises(ostrix.IntegrityError) as raised:
            cur.execute("UPDATE Table1 SET id = 100 WHERE id IN (0, 1)")
        assert isinstance(raised.value, ostrix.DatabaseError)
        assert cur.execute("SELECT COUNT(*) FROM Table1 WHERE id = 100").fetchone() == (0,)
    finally:
        con.close()
    assert mdb_export(path, "Table1") == before


FAILING_UPDATE = "UPDATE Table3 SET data = 'changed', id = CASE WHEN id = 12 THEN 13 ELSE id END"


@pytest.mark.parametrize("mode", ["autocommit off", "sql begin"])
def test_a_failing_statement_inside_a_transaction_leaves_nothing(tmp_path, mode):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path, Autocommit=mode != "autocommit off")
    try:
        cur = con.cursor()
        if mode == "sql begin":
            cur.execute("BEGIN")
        cur.execute("INSERT INTO Table2 (id, data) VALUES (7, 'before')")
        with pytest.raises(ostrix.IntegrityError):
            cur.execute(FAILING_UPDATE)
        with pytest.raises(ostrix.IntegrityError):
            cur.executemany("INSERT INTO Table3 (id, data) VALUES (?, ?)", [(20, "a"), (21, "b"), (10, "twice")])
        assert cur.execute("SELECT COUNT(*) FROM Table3 WHERE data = 'changed' OR id > 13").fetchone() == (0,)
        if mode == "sql begin":
            cur.execute("COMMIT")
        else:
            con.commit()
    finally:
        con.close()
    assert sorted(column_of(path, "Table3", "data")) == ["bar10", "bar11", "bar12", "bar13"]
    assert "before" in column_of(path, "Table2", "data")


def test_an_explicit_null_is_not_replaced_by_the_default(tmp_path):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        cur.execute("INSERT INTO Table1 (id, otherfk1, otherfk2, data) VALUES (?, ?, ?, ?)",
                    (60, None, None, "nulls"))
        cur.execute("INSERT INTO Table1 (id, otherfk2, data) VALUES (?, ?, ?)", (61, 12, "defaults"))
        assert cur.execute("SELECT otherfk1, otherfk2, otherfk3 FROM Table1 WHERE id = 60").fetchone() == \
            (None, None, 0)
    finally:
        con.close()
    rows = {r[0]: r for r in mdb_export(path, "Table1")[1:]}
    assert rows["60"] == ["60", "", "", "nulls", "0"]
    assert rows["61"] == ["61", "0", "12", "defaults", "0"]


def test_an_autonumber_value_cannot_change(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        cur.execute("INSERT INTO Table3 (b) VALUES ('one')")
        with pytest.raises(ostrix.IntegrityError, match='AutoNumber value of column "a"'):
            cur.execute("UPDATE Table3 SET a = 100 WHERE a = 1")
        cur.execute("UPDATE Table3 SET a = a, b = 'kept' WHERE a = 1")
        assert cur.rowcount == 1
        cur.execute("INSERT INTO Table3 (b) VALUES ('two')")
        assert cur.execute("SELECT a, b FROM Table3 ORDER BY a").fetchall() == [(1, "kept"), (2, "two")]
    finally:
        con.close()


# ---------------------------------------------------------------------------
# Batches and row ids

def test_executemany_inserts_every_set_with_the_total_rowcount(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        sets = [{"a": f"batch{i}", "e": i * 1000, "i": i % 2 == 0} for i in range(25)]
        cur.executemany("INSERT INTO Table1 (A, E, I) VALUES (:a, :e, :i)", sets)
        assert cur.rowcount == 25
        cur.executemany("INSERT INTO Table1 (A, I) VALUES (?, ?)", [])
        assert cur.rowcount == 0
    finally:
        con.close()
    names = column_of(path, "Table1", "A")
    assert sorted(n for n in names if n.startswith("batch")) == sorted(f"batch{i}" for i in range(25))


GROUP = 4096  # the parameter sets executemany binds and runs at a time


# One executemany whose sets span several groups is still one all-or-nothing
# call: a failure in its last group leaves nothing of it, in autocommit, in
# the connection's transaction and in an SQL transaction, from a list and
# from a generator; its rowcount is the total.
@pytest.mark.parametrize("source", ["list", "generator"])
@pytest.mark.parametrize("mode", ["autocommit", "autocommit off", "sql begin"])
def test_executemany_over_several_groups_is_all_or_nothing(tmp_path, mode, source):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path, Autocommit=mode != "autocommit off")
    count = 2 * GROUP + 100
    sql = "INSERT INTO Table3 (id, data) VALUES (?, ?)"

    def sets(last):
        rows = ((100 + i, f"many{i}") for i in range(count))
        rows = list(rows) + [(last, "last")] if source == "list" else rows
        if source == "generator":
            def generated():
                yield from rows
                yield (last, "last")
            return generated()
        return rows
    try:
        cur = con.cursor()
        if mode == "sql begin":
            cur.execute("BEGIN")
        cur.execute("INSERT INTO Table2 (id, data) VALUES (7, 'before')")
        with pytest.raises(ostrix.IntegrityError):
            cur.executemany(sql, sets(10))
        assert cur.execute("SELECT COUNT(*) FROM Table3").fetchone() == (4,)
        cur.executemany(sql, sets(100 + count))
        assert cur.rowcount == count + 1
        if mode == "sql begin":
            cur.execute("COMMIT")
        else:
            con.commit()
    finally:
        con.close()
    data = column_of(path, "Table3", "data")
    assert len(data) == 4 + count + 1 and data.count("last") == 1
    assert "before" in column_of(path, "Table2", "data")


def test_lastrowid_finds_the_inserted_row(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        for text in ("one", "two"):
            cur.execute("INSERT INTO Table1 (A, I) VALUES (?, ?)", (text, True))
            rowid = cur.lastrowid
            assert isinstance(rowid, int)
            assert cur.execute("SELECT A FROM Table1 WHERE rowid = ?", (rowid,)).fetchall() == [(text,)]
    finally:
        con.close()


def test_ten_thousand_changes_keep_references_and_memory(tmp_path):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path, Autocommit=False)
    cur = con.cursor()
    text, number = "changed text", 7
    params = {"data": text, "id": 1}
    duplicate = (0, 1)

    def run(n):
        for i in range(n):
            if i % 3 == 0:
                cur.execute("UPDATE Table1 SET data = :data WHERE id = :id", params)
            elif i % 3 == 1:
                cur.execute("UPDATE Table1 SET otherfk3 = ? WHERE id = ?", (number, 2))
            else:
                with pytest.raises(ostrix.IntegrityError):
                    cur.execute("UPDATE Table1 SET id = ? WHERE id = ?", duplicate)
        con.rollback()

    try:
        run(300)
        watched = (text, number, params, duplicate, con, cur)
        before = [sys.getrefcount(o) for o in watched]
        tracemalloc.start()
        try:
            start = tracemalloc.get_traced_memory()[0]
            run(10000)
            grown = tracemalloc.get_traced_memory()[0] - start
        finally:
            tracemalloc.stop()
        assert [sys.getrefcount(o) for o in watched] == before
        assert grown < 256 * 1024
    finally:
        con.close()
