"""SQL savepoints (SAVEPOINT, ROLLBACK TO, RELEASE) over Access tables, each
case run side by side with the same statements on an sqlite3 table of the
same rows and keys: after every statement both show the same rows, and the
file after the commit (read by mdb-export) holds what sqlite3 holds.

An Access table hears of SQLite's savepoints only from the moment it first
takes part in the transaction, so the cases write tables first at different
depths, below, inside and above savepoints set before, and let statements
fail inside savepoints."""
import csv
import io
import sqlite3
import subprocess

import pytest

import ostrix
from conftest import copy_of

INDEX_DB = "V2010/indexTestV2010.accdb"
TABLES = ("Table2", "Table3")


def mdb_rows(path, table):
    out = subprocess.run(["mdb-export", path, table], check=True, capture_output=True).stdout.decode("utf-8")
    return sorted((int(r[0]), r[1]) for r in list(csv.reader(io.StringIO(out, newline="")))[1:])


def rows(cur, table):
    return sorted(tuple(r) for r in cur.execute(f"SELECT id, data FROM {table}").fetchall())


def mirror_of(path):
    """An sqlite3 database in memory holding the two tables with their keys
    and rows, in autocommit mode (transactions only as the SQL opens them)."""
    mirror = sqlite3.connect(":memory:", isolation_level=None)
    for table in TABLES:
        mirror.execute(f"CREATE TABLE {table} (id INTEGER UNIQUE, data TEXT)")
        mirror.executemany(f"INSERT INTO {table} VALUES (?, ?)", mdb_rows(path, table))
    return mirror


# A step is an SQL text, or ("many", SQL, parameter sets) for executemany. A
# step that starts with "!" must fail on both sides. A failing executemany
# leaves none of its rows (sqlite3 runs it inside a savepoint of its own).
CASES = {
    # Autocommit off: the connection's transaction is not an SQL BEGIN, so a
    # savepoint undoes only what came after it.
    "off: write, savepoint, write, rollback to": (False, [
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "ROLLBACK TO a",
        "RELEASE a"]),
    "off: first writes of two tables at two depths": (False, [
        "SAVEPOINT a",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT b",
        "UPDATE Table3 SET data = 'changed' WHERE id = 11",
        "RELEASE b",
        "ROLLBACK TO a",
        "INSERT INTO Table3 VALUES (31, 'after')",
        "RELEASE a"]),
    "off: a failing statement inside a savepoint": (False, [
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "!INSERT INTO Table3 VALUES (30, 'p'), (10, 'twice')",
        "INSERT INTO Table3 VALUES (31, 'q')",
        "SAVEPOINT b",
        "!UPDATE Table2 SET id = 1 WHERE id = 101",
        "DELETE FROM Table3 WHERE id = 12",
        "ROLLBACK TO b",
        "INSERT INTO Table3 VALUES (32, 'r')",
        "RELEASE a"]),
    "off: executemany inside a savepoint": (False, [
        "SAVEPOINT a",
        ("many", "INSERT INTO Table2 VALUES (?, ?)", [(101, "m1"), (102, "m2")]),
        "ROLLBACK TO a",
        ("many", "INSERT INTO Table2 VALUES (?, ?)", [(103, "m3")]),
        "RELEASE a"]),
    # Autocommit on: a SAVEPOINT outside BEGIN opens the transaction and its
    # RELEASE commits.
    "on: savepoint opens, write, rollback to": (True, [
        "SAVEPOINT a",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "ROLLBACK TO a",
        "RELEASE a"]),
    "on: savepoint opens, release commits": (True, [
        "SAVEPOINT a",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT b",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "ROLLBACK TO b",
        "RELEASE a"]),
    "on: begin, savepoint, delete, rollback to": (True, [
        "BEGIN",
        "SAVEPOINT a",
        "DELETE FROM Table3 WHERE id = 12",
        "ROLLBACK TO a",
        "COMMIT"]),
    "on: first write two levels deep, released, outer rolled back": (True, [
        "BEGIN",
        "SAVEPOINT a",
        "SAVEPOINT b",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "RELEASE b",
        "ROLLBACK TO a",
        "COMMIT"]),
    "on: write before the savepoint, update after": (True, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "UPDATE Table2 SET data = 'y1' WHERE id = 101",
        "ROLLBACK TO a",
        "COMMIT"]),
    "on: a second table joins after the first wrote": (True, [
        "BEGIN",
        "SAVEPOINT a",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "ROLLBACK TO a",
        "INSERT INTO Table3 VALUES (31, 'q')",
        "COMMIT"]),
    "on: a table joins at a level below the one the first joined at": (True, [
        "BEGIN",
        "SAVEPOINT a",
        "SAVEPOINT b",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "RELEASE b",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "DELETE FROM Table2 WHERE id = 1",
        "ROLLBACK TO a",
        "INSERT INTO Table3 VALUES (31, 'q')",
        "COMMIT"]),
    "on: four levels, tables joining at different ones": (True, [
        "BEGIN",
        "SAVEPOINT a",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT b",
        "SAVEPOINT c",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "SAVEPOINT d",
        "UPDATE Table2 SET data = 'y1' WHERE id = 101",
        "DELETE FROM Table3 WHERE id = 12",
        "ROLLBACK TO c",
        "INSERT INTO Table3 VALUES (31, 'q')",
        "RELEASE c",
        "SAVEPOINT e",
        "UPDATE Table3 SET data = 'z' WHERE id = 31",
        "ROLLBACK TO e",
        "RELEASE e",
        "ROLLBACK TO b",
        "INSERT INTO Table3 VALUES (32, 'r')",
        "RELEASE b",
        "SAVEPOINT f",
        "DELETE FROM Table2 WHERE id = 101",
        "RELEASE f",
        "COMMIT"]),
    "on: rollback to the outermost undoes every level": (True, [
        "SAVEPOINT a",
        "SAVEPOINT b",
        "DELETE FROM Table3 WHERE id = 12",
        "ROLLBACK TO b",
        "UPDATE Table3 SET data = 'changed' WHERE id = 13",
        "SAVEPOINT c",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "RELEASE c",
        "RELEASE b",
        "ROLLBACK TO a",
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "RELEASE a"]),
    "on: a failing first write inside a savepoint": (True, [
        "BEGIN",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "SAVEPOINT a",
        "!INSERT INTO Table2 VALUES (101, 'x1'), (0, 'twice')",
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "SAVEPOINT b",
        "!UPDATE Table3 SET id = 10 WHERE id = 30",
        "UPDATE Table3 SET data = 'q' WHERE id = 30",
        "RELEASE b",
        "ROLLBACK TO a",
        "INSERT INTO Table2 VALUES (103, 'x3')",
        "COMMIT"]),
    "on: a failing statement, then rollback to the savepoint": (True, [
        "SAVEPOINT a",
        "!INSERT INTO Table2 VALUES (101, 'x1'), (0, 'twice')",
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "ROLLBACK TO a",
        "INSERT INTO Table2 VALUES (103, 'x3')",
        "RELEASE a"]),
    "on: rollback of the whole transaction": (True, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "ROLLBACK"]),
    "off: a failing executemany inside a savepoint": (False, [
        "SAVEPOINT a",
        ("!many", "INSERT INTO Table3 VALUES (?, ?)", [(30, "m1"), (10, "twice")]),
        "INSERT INTO Table3 VALUES (31, 'q')",
        "SAVEPOINT b",
        ("many", "INSERT INTO Table2 VALUES (?, ?)", [(101, "m2"), (102, "m3")]),
        ("!many", "UPDATE Table3 SET id = ? WHERE id = ?", [(40, 31), (10, 11)]),
        "ROLLBACK TO b",
        ("many", "DELETE FROM Table3 WHERE id = ?", [(12,)]),
        "RELEASE a"]),
    "on: a failing executemany as the first write inside a savepoint": (True, [
        "BEGIN",
        "SAVEPOINT a",
        ("!many", "INSERT INTO Table2 VALUES (?, ?)", [(101, "m1"), (0, "twice")]),
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "ROLLBACK TO a",
        "INSERT INTO Table2 VALUES (103, 'x3')",
        "COMMIT"]),
    "on: executemany as the first write of a transaction rolled back": (True, [
        "BEGIN",
        ("many", "INSERT INTO Table2 VALUES (?, ?)", [(101, "m1"), (102, "m2")]),
        "UPDATE Table3 SET data = 'changed' WHERE id = 10",
        "ROLLBACK"]),
    "on: executemany inside a savepoint": (True, [
        "BEGIN",
        "SAVEPOINT a",
        ("many", "INSERT INTO Table2 VALUES (?, ?)", [(101, "m1"), (102, "m2")]),
        "ROLLBACK TO a",
        ("many", "INSERT INTO Table3 VALUES (?, ?)", [(30, "m3")]),
        "COMMIT"]),
}


def run_step(cur, step):
    """Runs a step; whether it failed."""
    return step_error(cur, step) is not None


def step_error(cur, step):
    """Runs a step; its error's text, or None."""
    try:
        if not isinstance(step, tuple):
            cur.execute(step.lstrip("!"))
        elif isinstance(cur, sqlite3.Connection):
            cur.execute("SAVEPOINT batch")
            try:
                cur.executemany(step[1], step[2])
            except sqlite3.Error:
                cur.execute("ROLLBACK TO batch")
                raise
            finally:
                cur.execute("RELEASE batch")
        else:
            cur.executemany(step[1], step[2])
    except (ostrix.Error, sqlite3.Error) as e:
        return str(e)
    return None


def must_fail(step):
    return (step[0] if isinstance(step, tuple) else step).startswith("!")


@pytest.mark.parametrize("name", list(CASES))
def test_savepoints_agree_with_sqlite(tmp_path, name):
    autocommit, steps = CASES[name]
    path = copy_of(tmp_path, INDEX_DB)
    mirror = mirror_of(path)
    if not autocommit:
        mirror.execute("BEGIN")
    con = ostrix.connect(Database=path, Autocommit=autocommit)
    try:
        cur = con.cursor()
        for step in steps:
            failed = run_step(cur, step), run_step(mirror, step)
            expected = must_fail(step)
            assert failed == (expected, expected), step
            for table in TABLES:
                assert rows(cur, table) == rows(mirror, table), (step, table)
        if not autocommit:
            con.commit()
            mirror.execute("COMMIT")
    finally:
        con.close()
    for table in TABLES:
        assert mdb_rows(path, table) == rows(mirror, table), table


# The connection's transaction and SQL's are one: commit() and rollback()
# end the SQL transaction and its savepoints, switching autocommit on
# commits as commit() does, and with autocommit off SQL's transaction
# statements act on the connection's transaction. Each case runs beside Python's sqlite3 (autocommit
# off is its isolation_level "", on is None; switching to None commits). A
# step is an SQL text (with "!" when both sides must refuse it), "commit()",
# "rollback()" or "autocommit=True|False". The file after close holds what
# sqlite3 holds after its close (which, like ours, commits nothing).
ENDINGS = {
    "off: commit() ends BEGIN": (False, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "commit()",
        "!ROLLBACK"]),
    "off: commit() ends the savepoint that opened the transaction": (False, [
        "SAVEPOINT a",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "commit()",
        "!ROLLBACK TO a",
        "!RELEASE a",
        "commit()"]),
    "off: autocommit on commits BEGIN": (False, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "autocommit=True",
        "!ROLLBACK"]),
    "on: COMMIT after autocommit off": (True, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "autocommit=False",
        "COMMIT",
        "rollback()",
        "!ROLLBACK"]),
    "off: rollback() ends BEGIN": (False, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "UPDATE Table3 SET data = 'changed' WHERE id = 10",
        "rollback()",
        "!ROLLBACK",
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "commit()"]),
    "on: commit() ends BEGIN and its savepoints": (True, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "SAVEPOINT b",
        "DELETE FROM Table3 WHERE id = 12",
        "commit()",
        "!ROLLBACK TO b",
        "!ROLLBACK TO a",
        "!COMMIT"]),
    "on: rollback() ends BEGIN and its savepoints": (True, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "rollback()",
        "!RELEASE a",
        "INSERT INTO Table2 VALUES (102, 'x2')"]),
    "off: commit() ends a savepoint inside the connection's transaction": (False, [
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "commit()",
        "!ROLLBACK TO a",
        "DELETE FROM Table3 WHERE id = 30",
        "rollback()"]),
    "off: rollback() ends a savepoint inside the connection's transaction": (False, [
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "SAVEPOINT b",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "RELEASE b",
        "rollback()",
        "!RELEASE a",
        "INSERT INTO Table3 VALUES (31, 'q')",
        "commit()"]),
    "off: autocommit on ends a savepoint inside the connection's transaction": (False, [
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "SAVEPOINT a",
        "UPDATE Table2 SET data = 'y1' WHERE id = 101",
        "autocommit=True",
        "!ROLLBACK TO a",
        "autocommit=False",
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "rollback()"]),
    "off: BEGIN and COMMIT run outside the implicit transaction": (False, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "COMMIT",
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "rollback()",
        "BEGIN",
        "INSERT INTO Table3 VALUES (30, 'p')",
        "ROLLBACK",
        "SAVEPOINT a",
        "INSERT INTO Table3 VALUES (31, 'q')",
        "RELEASE a"]),
    "on: RELEASE after autocommit off commits the savepoint's transaction": (True, [
        "SAVEPOINT a",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "autocommit=False",
        "RELEASE a",
        "rollback()"]),
    "off: BEGIN left open when the connection closes": (False, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')"]),
    "off: autocommit switched on and off again": (False, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'x1')",
        "autocommit=True",
        "autocommit=False",
        "INSERT INTO Table2 VALUES (102, 'x2')",
        "rollback()"]),
    "off: executemany inside BEGIN, then commit()": (False, [
        "BEGIN",
        ("many", "INSERT INTO Table2 VALUES (?, ?)", [(101, "m1"), (102, "m2")]),
        "commit()",
        "!ROLLBACK"]),
    # With autocommit off the connection's transaction is SQL's: BEGIN inside
    # it is refused, COMMIT and END commit it, ROLLBACK undoes it, SAVEPOINT
    # nests in it. Each is read after close without commit().
    "off: BEGIN inside the connection's transaction is refused, COMMIT keeps both": (False, [
        "INSERT INTO Table2 VALUES (101, 'a')",
        "!BEGIN",
        "INSERT INTO Table2 VALUES (102, 'b')",
        "COMMIT"]),
    "off: COMMIT ends the transaction a savepoint nests in": (False, [
        "INSERT INTO Table2 VALUES (101, 'a')",
        "SAVEPOINT s",
        "INSERT INTO Table2 VALUES (102, 'b')",
        "COMMIT"]),
    "off: COMMIT right after a savepoint keeps the write before it": (False, [
        "INSERT INTO Table2 VALUES (101, 'a')",
        "SAVEPOINT s",
        "COMMIT"]),
    "off: a second BEGIN inside the statement's transaction is refused": (False, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'a')",
        "COMMIT",
        "INSERT INTO Table2 VALUES (102, 'b')",
        "!BEGIN",
        "INSERT INTO Table2 VALUES (103, 'c')",
        "END"]),
    "off: COMMIT commits the connection's transaction": (False, [
        "INSERT INTO Table2 VALUES (101, 'a')",
        "COMMIT"]),
    "off: ROLLBACK undoes the connection's transaction": (False, [
        "INSERT INTO Table2 VALUES (101, 'a')",
        "ROLLBACK",
        "commit()"]),
    "off: ROLLBACK undoes what a savepoint nests in": (False, [
        "INSERT INTO Table2 VALUES (101, 'a')",
        "SAVEPOINT s",
        "INSERT INTO Table2 VALUES (102, 'b')",
        "ROLLBACK",
        "commit()"]),
    "on: switching autocommit on while it is on commits BEGIN": (True, [
        "BEGIN",
        "INSERT INTO Table2 VALUES (101, 'a')",
        "autocommit=True"]),
    "off: a failing first statement leaves its transaction open": (False, [
        "!INSERT INTO Table2 VALUES (101, 'a'), (0, 'twice')",
        "!BEGIN",
        "INSERT INTO Table2 VALUES (102, 'b')",
        "COMMIT"]),
}


def run_ending(con, cur, step):
    """Runs a step of ENDINGS on ostrix (con, cur) or sqlite3 (con is cur);
    its error's text, or None."""
    if step in ("commit()", "rollback()"):
        try:
            getattr(con, step[:-2])()
        except (ostrix.Error, sqlite3.Error) as e:
            return str(e)
        return None
    if isinstance(step, str) and step.startswith("autocommit="):
        on = step == "autocommit=True"
        if isinstance(con, sqlite3.Connection):
            con.isolation_level = None if on else ""
        else:
            con.autocommit = on
        return None
    return step_error(cur, step)


@pytest.mark.parametrize("name", list(ENDINGS))
def test_commit_and_rollback_end_the_sql_transaction(tmp_path, name):
    autocommit, steps = ENDINGS[name]
    path = copy_of(tmp_path, INDEX_DB)
    mirror = mirror_of(path)
    mirror.isolation_level = None if autocommit else ""
    con = ostrix.connect(Database=path, Autocommit=autocommit)
    try:
        cur = con.cursor()
        for step in steps:
            error = run_ending(con, cur, step)
            expected = run_ending(mirror, mirror, step)
            assert (error is None, expected is None) == ((not must_fail(step),) * 2), (step, error, expected)
            # sqlite3's messages, but for a broken constraint (told in the
            # engine's words).
            if error is not None and "constraint failed" not in expected:
                assert expected in error, step
            for table in TABLES:
                assert rows(cur, table) == rows(mirror, table), (step, table)
    finally:
        con.close()
    # sqlite3's close keeps only what was committed.
    mirror.rollback()
    for table in TABLES:
        assert mdb_rows(path, table) == rows(mirror, table), table
