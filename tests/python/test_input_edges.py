"""Inputs at the edges: a damaged table definition and closing, zero
characters in statements and values, dates outside the Date/Time range,
arguments the interpreter refuses, texts of several statements, huge values,
description slicing, and the rollback file a commit leaves while it runs.
Every test that writes works on a copy in a temporary folder."""
import math
import os
import re
import subprocess
import sys
import time

import pytest

import ostrix
from conftest import copy_of

TEST_DB = "V2010/testV2010.accdb"


def connect(path, **keys):
    return ostrix.connect(Database=path, DisablePooling=True, **keys)


# ---------------------------------------------------------------------------
# A damaged table definition


def damaged_test2(tmp_path):
    """test2V2000.mdb with bytes 8-9 of page 19 (the second page of
    MSP_PROJECTS's definition) set to 0."""
    path = copy_of(tmp_path, "V2000/test2V2000.mdb")
    with open(path, "r+b") as f:
        f.seek(19 * 4096 + 8)
        f.write(b"\x00\x00")
    return path


def test_a_table_that_fails_to_open_names_the_engine_error_and_close_is_safe(tmp_path):
    path = damaged_test2(tmp_path)
    con = connect(path, ReadOnly=True)
    cur = con.cursor()
    with pytest.raises(ostrix.OperationalError) as raised:
        cur.execute("SELECT * FROM MSP_PROJECTS")
    message = str(raised.value)
    assert "vtable constructor failed" not in message
    assert message.strip() != ""
    # The connection goes on, and closing it frees the tables only after
    # SQLite has let go of them.
    cur.execute("SELECT Name FROM MSysObjects WHERE Name = 'MSP_PROJECTS'")
    assert cur.fetchall() == [("MSP_PROJECTS",)]
    con.close()


# ---------------------------------------------------------------------------
# A file cut short inside a table's data


@pytest.mark.parametrize("name", ["large/orders50k_v2000.mdb", "large/orders50k_v2010.accdb"])
def test_a_table_whose_pages_lie_past_the_end_of_a_file_cut_short_is_damaged(tmp_path, name):
    """A copy that keeps the first half of the file: the catalog and the
    table's definition stay, about half of its data pages are gone. Reads
    and writes of the table say that it is damaged, naming it and the page
    (no page number alone); a write changes nothing; the connection goes on."""
    path = copy_of(tmp_path, name)
    size = os.path.getsize(path)
    page_size = 4096
    kept = size // page_size // 2
    os.truncate(path, kept * page_size)
    con = connect(path)
    cur = con.cursor()
    damage = re.compile(r'^Table "Orders" is damaged: its page (\d+) lies past the end of the file, '
                        r'which holds (\d+) pages$')
    statements = [
        ("SELECT count(*) FROM Orders", ()),
        ("SELECT * FROM Orders", ()),
        ("SELECT max(Notes) FROM Orders", ()),
        ("INSERT INTO Orders (OrderID, Customer, Shipped) VALUES (?, ?, ?)", (900001, "cut", True)),
    ]
    for sql, params in statements:
        with pytest.raises(ostrix.OperationalError) as raised:
            cur.execute(sql, params)
            cur.fetchall()
        found = damage.search(str(raised.value))
        assert found, (sql, str(raised.value))
        assert int(found.group(1)) >= kept and int(found.group(2)) == kept
    con.rollback()
    # Rows on the pages the file kept are read; the insert left no trace.
    cur.execute("SELECT OrderID FROM Orders LIMIT 1")
    assert len(cur.fetchall()) == 1
    con.close()
    assert os.path.getsize(path) == kept * page_size


# ---------------------------------------------------------------------------
# Zero characters


def test_statement_text_with_a_zero_character_is_refused(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = connect(path)
    cur = con.cursor()
    for call in (lambda: cur.execute("DELETE FROM Table1\x00 WHERE A = 'no such value'"),
                 lambda: cur.executemany("DELETE FROM Table1\x00 WHERE A = ?", [("x",)]),
                 lambda: cur.callproc("proc\x00name")):
        with pytest.raises(ostrix.ProgrammingError, match="null character"):
            call()
    cur.execute("SELECT COUNT(*) FROM Table1")
    assert cur.fetchone()[0] == 2
    con.close()


@pytest.mark.parametrize("column", ["B", "A"])
def test_a_text_value_with_a_zero_character_is_kept_whole_or_refused(tmp_path, column):
    path = copy_of(tmp_path, TEST_DB)
    con = connect(path)
    cur = con.cursor()
    value = "x\x00y"
    try:
        cur.execute(f"UPDATE Table1 SET {column} = ? WHERE A = 'a'", (value,))
    except ostrix.Error as e:
        assert "null character" in str(e) or "zero" in str(e)
        return
    key = value if column == "A" else "a"
    cur.execute(f"SELECT {column} FROM Table1 WHERE A = ?", (key,))
    assert cur.fetchall() == [(value,)]
    con.close()
    con = connect(path, ReadOnly=True)
    cur = con.cursor()
    cur.execute(f"SELECT {column} FROM Table1")
    assert (value,) in cur.fetchall()
    con.close()


# ---------------------------------------------------------------------------
# Dates outside the Date/Time range


# (A NaN parameter is refused before it is bound: test_nan_infinity.py.)
@pytest.mark.parametrize("value", [math.inf, -math.inf, 1e300, -1e300, 2958466.5, -657435.0])
def test_a_date_outside_the_range_is_refused_and_the_row_stays_readable(tmp_path, value):
    path = copy_of(tmp_path, TEST_DB)
    con = connect(path)
    cur = con.cursor()
    with pytest.raises(ostrix.Error):
        cur.execute("UPDATE Table1 SET G = ? WHERE A = 'a'", (value,))
    cur.execute("SELECT G FROM Table1 WHERE A = 'a'")
    assert cur.fetchall()[0][0].year == 1981
    # The ends of the range are taken.
    for edge in (-657434.0, 2958465.5):
        cur.execute("UPDATE Table1 SET G = ? WHERE A = 'a'", (edge,))
        cur.execute("SELECT G FROM Table1 WHERE A = 'a'")
        assert cur.fetchone()[0].year in (100, 9999)
    con.close()


# ---------------------------------------------------------------------------
# Only the module's exception classes


def test_arguments_the_interpreter_refuses_raise_the_module_classes_with_the_cause(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = connect(path)
    cur = con.cursor()
    # A surrogate that is no half of a pair is a text's unit, in a statement
    # and in a parameter; a file name holding one is refused (below).
    cur.execute("SELECT '\udc80', ?", ("\ud800",))
    assert cur.fetchall() == [("\udc80", "\ud800")]
    cur.execute("SELECT A FROM Table1")
    with pytest.raises(ostrix.ProgrammingError) as raised:
        cur.fetchmany(2 ** 31)
    assert isinstance(raised.value.__cause__, OverflowError)
    assert len(cur.fetchmany(5)) == 2
    con.close()
    for keys in ({"Database": "a\x00b"}, {"Database": "\udc80.mdb"}):
        with pytest.raises(ostrix.ProgrammingError):
            ostrix.connect(DisablePooling=True, **keys)
    with pytest.raises(ostrix.ProgrammingError):
        ostrix.connect("Database=a\x00b")


# ---------------------------------------------------------------------------
# Texts of several statements


def test_description_and_rows_come_from_the_last_statement(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = connect(path)
    cur = con.cursor()
    cur.execute("SELECT A FROM Table1; SELECT 2 AS two")
    assert [d[0] for d in cur.description] == ["two"]
    assert cur.fetchall() == [(2,)]
    cur.execute("SELECT 2 AS two; SELECT A, C FROM Table1 ORDER BY A")
    assert [d[0] for d in cur.description] == ["A", "C"]
    assert cur.fetchall() == [("a", 0), ("abcdefg", 2)]
    # Every statement of a text runs.
    cur.execute("UPDATE Table1 SET C = 7 WHERE A = 'a'; SELECT C FROM Table1 WHERE A = 'a'")
    assert cur.fetchall() == [(7,)]
    con.close()


def table1_state(cur):
    return cur.execute("SELECT A, C, D FROM Table1 ORDER BY A").fetchall()


@pytest.mark.parametrize("sql, params, names, rows, rowcount, after", [
    # Rows then rows: the last statement's, typed by it.
    ("SELECT A, C FROM Table1; SELECT D FROM Table1 ORDER BY A", None, ["D"], [(0,), (222,)], 2,
     [("a", 0, 0), ("abcdefg", 2, 222)]),
    # Rows then statements without rows: the rows are read before the later
    # statements change the table, and the count is the last statement's.
    ("SELECT A, C FROM Table1 ORDER BY A; UPDATE Table1 SET C = C + 10; DELETE FROM Table1 WHERE A = 'a'", None,
     ["A", "C"], [("a", 0), ("abcdefg", 2)], 1, [("abcdefg", 12, 222)]),
    # A result of no rows still comes back with its description.
    ("SELECT A FROM Table1 WHERE C > 100; UPDATE Table1 SET C = 5", None, ["A"], [], 2,
     [("a", 5, 0), ("abcdefg", 5, 222)]),
    # Statements without rows, then rows.
    ("UPDATE Table1 SET C = 9 WHERE A = 'a'; SELECT A, C FROM Table1 WHERE C = 9", None, ["A", "C"], [("a", 9)], 1,
     [("a", 9, 0), ("abcdefg", 2, 222)]),
    # Only statements without rows: the count is the last one's.
    ("UPDATE Table1 SET C = 3; UPDATE Table1 SET D = 4 WHERE A = 'a'", None, None, None, 1,
     [("a", 3, 4), ("abcdefg", 3, 222)]),
    # Parameters across the statements, by name and by position.
    ("UPDATE Table1 SET C = :c WHERE A = :a; SELECT :a AS a, C FROM Table1 WHERE A = :a",
     {"a": "abcdefg", "c": 42}, ["a", "C"], [("abcdefg", 42)], 1, [("a", 0, 0), ("abcdefg", 42, 222)]),
    ("SELECT ? AS p, C FROM Table1 WHERE A = 'a'; UPDATE Table1 SET D = ? WHERE A = 'a'", (7, 8),
     ["p", "C"], [(7, 0)], 1, [("a", 0, 8), ("abcdefg", 2, 222)]),
])
def test_every_statement_runs_and_the_rows_are_the_last_row_returning_ones(tmp_path, sql, params, names, rows,
                                                                           rowcount, after):
    con = connect(copy_of(tmp_path, TEST_DB))
    cur = con.cursor()
    cur.execute(sql, params) if params is not None else cur.execute(sql)
    assert cur.rowcount == rowcount
    if names is None:
        assert cur.description is None
    else:
        assert [d[0] for d in cur.description] == names
        assert cur.fetchall() == rows
        assert cur.rowcount == rowcount
    assert table1_state(con.cursor()) == after
    con.close()


def test_a_text_of_several_statements_runs_whole_in_transactions_and_batches(tmp_path):
    con = connect(copy_of(tmp_path, TEST_DB), Autocommit=False)
    cur = con.cursor()
    before = table1_state(cur)
    # A later statement that writes belongs to the open transaction, also
    # after a first statement that returns rows.
    cur.execute("SELECT 1; UPDATE Table1 SET C = 100")
    assert cur.fetchall() == [(1,)]
    assert table1_state(cur) == [("a", 100, 0), ("abcdefg", 100, 222)]
    con.rollback()
    assert table1_state(cur) == before
    # The same text again on the same cursor runs every statement again.
    for expected in (0, 1, 2):
        cur.execute("SELECT D FROM Table1 WHERE A = 'a'; UPDATE Table1 SET D = D + 1 WHERE A = 'a'")
        assert cur.fetchall() == [(expected,)]
    for expected in (4, 5):
        cur.execute("UPDATE Table1 SET D = D + 1 WHERE A = 'a'; SELECT D FROM Table1 WHERE A = 'a'")
        assert cur.fetchall() == [(expected,)]
    con.rollback()
    # Every parameter set runs every statement of the text.
    cur.executemany("UPDATE Table1 SET C = ? WHERE A = 'a'; UPDATE Table1 SET D = D + 1 WHERE A = 'a'", [(7,), (8,)])
    con.commit()
    assert table1_state(cur)[0] == ("a", 8, 2)
    con.close()


# ---------------------------------------------------------------------------
# Huge values


def test_a_value_larger_than_a_long_value_fails_fast(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = connect(path)
    cur = con.cursor()
    started = time.monotonic()
    with pytest.raises(ostrix.Error, match="too big"):
        cur.execute("SELECT SPACE(2000000000)")
    with pytest.raises(ostrix.Error, match="too big"):
        cur.execute("SELECT zeroblob(1100000000)")
    assert time.monotonic() - started < 5
    con.close()


# ---------------------------------------------------------------------------
# Description items


def test_description_items_slice_as_tuples(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = connect(path, ReadOnly=True)
    cur = con.cursor()
    cur.execute("SELECT A, G FROM Table1")
    for item in cur.description:
        whole = tuple(item)
        assert item[:2] == whole[:2]
        assert item[::-1] == whole[::-1]
        assert item[-1] == whole[-1]
        assert item[5:100] == whole[5:100]
        assert item[:] == whole
        with pytest.raises(IndexError):
            item[7]
        with pytest.raises(IndexError):
            item[-8]
    con.close()


# ---------------------------------------------------------------------------
# The rollback file


def test_the_rollback_file_lives_beside_the_database_while_it_is_open(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    rollback = path + "-rollback"
    con = connect(path)
    cur = con.cursor()
    cur.execute("UPDATE Table1 SET C = 9 WHERE A = 'a'")
    assert os.path.exists(rollback)
    con.close()
    assert not os.path.exists(rollback)
    # A file of that name that is not ours stops commits, naming it.
    with open(rollback, "w") as f:
        f.write("not a rollback file\n")
    con = connect(path)
    cur = con.cursor()
    with pytest.raises(ostrix.Error, match="-rollback"):
        cur.execute("UPDATE Table1 SET C = 8 WHERE A = 'a'")
    cur.execute("SELECT C FROM Table1 WHERE A = 'a'")
    assert cur.fetchall() == [(9,)]
    con.close()
    with open(rollback) as f:
        assert f.read() == "not a rollback file\n"
    out = subprocess.run(["mdb-export", path, "Table1"], check=True, capture_output=True).stdout.decode()
    assert out.count("\n") == 3


# A commit on a disk that fails from some write on, in a process of its own
# with the tests' fault shim preloaded (tests/jet/shim): it makes every write,
# sync and delete in one folder fail from the n-th on.
FAULT_WRITER = r"""
import sys
import ostrix
path, value = sys.argv[1], int(sys.argv[2])
con = ostrix.connect(Database=path, DisablePooling=True)
cur = con.cursor()
try:
    cur.execute("UPDATE Table1 SET C = ? WHERE A = 'a'", (value,))
    print("ok")
except ostrix.OperationalError as e:
    print("error", e)
cur.execute("SELECT C FROM Table1 WHERE A = 'a'")
print(cur.fetchall()[0][0])
"""


def run_fault_writer(tmp_path, path, value, fail_from, log=None):
    shim = os.path.join(os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", "build")), "tests",
                        "libostrix_faultshim.so")
    env = dict(os.environ)
    env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + shim).strip()
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    env["PYTHONPATH"] = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", "build"))
    env["OSTRIX_FAULT_DIR"] = os.path.dirname(path)
    env["OSTRIX_FAULT_FROM"] = str(fail_from)
    env["OSTRIX_FAULT_ERRNO"] = "5"
    if log:
        env["OSTRIX_FAULT_LOG"] = log
    script = tmp_path / "writer.py"
    script.write_text(FAULT_WRITER)
    out = subprocess.run([sys.executable, str(script), path, str(value)], env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_a_commit_whose_last_sync_fails_says_it_was_made(tmp_path):
    # The calls of one commit, to find the write that invalidates the
    # rollback file (48 bytes at offset 16) and the sync after it.
    os.mkdir(tmp_path / "clean")
    log = str(tmp_path / "calls.log")
    assert run_fault_writer(tmp_path, copy_of(tmp_path / "clean", TEST_DB), 7, 0, log) == ["ok", "7"]
    with open(log) as f:
        calls = f.read().splitlines()
    invalidating = [i + 1 for i, call in enumerate(calls) if call.endswith("-rollback 48 16")][-1]
    # From that sync on every write fails: the commit was made, and both the
    # connection that made it and the next open see it.
    os.mkdir(tmp_path / "failing")
    path = copy_of(tmp_path / "failing", TEST_DB)
    said, seen = run_fault_writer(tmp_path, path, 7, invalidating + 1)
    assert said.startswith("error The commit was made, but its durability is unconfirmed ("), said
    assert "Input/output error" in said
    assert seen == "7"
    con = connect(path)
    cur = con.cursor()
    cur.execute("SELECT C FROM Table1 WHERE A = 'a'")
    assert cur.fetchall() == [(7,)]
    con.close()
