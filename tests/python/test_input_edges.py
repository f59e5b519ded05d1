"""Inputs at the edges: a damaged table definition and closing, zero
characters in statements and values, dates outside the Date/Time range,
arguments the interpreter refuses, texts of several statements, huge values,
description slicing, and the rollback file a commit leaves while it runs.
Every test that writes works on a copy in a temporary folder."""
import math
import os
import subprocess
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


# (NaN reaches the engine as null: SQLite binds it so.)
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
    with pytest.raises(ostrix.ProgrammingError) as raised:
        cur.execute("SELECT '\udc80'")
    assert isinstance(raised.value.__cause__, UnicodeEncodeError)
    with pytest.raises(ostrix.DataError) as raised:
        cur.execute("SELECT ?", ("\ud800",))
    assert isinstance(raised.value.__cause__, UnicodeEncodeError)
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
