"""rowcount counts what the statement itself did, as Python's sqlite3 counts
it: the rows a row change (INSERT, UPDATE, DELETE, REPLACE, also after WITH)
changed, the rows a query returned, and -1 for any other statement, whatever
an earlier statement of the connection changed."""
import sqlite3

import pytest

import ostrix
from conftest import copy_of

TEST_DB = "V2010/testV2010.accdb"

# (statement, rowcount); None: as Python's sqlite3 reports it.
STATEMENTS = [
    ("UPDATE Table3 SET b = b", None),
    ("SAVEPOINT a", None),
    ("RELEASE a", None),
    ("BEGIN", None),
    ("UPDATE Table3 SET b = b WHERE a > 1", None),
    ("COMMIT", None),
    ("PRAGMA user_version = 0", None),
    ("PRAGMA user_version", 1),
    ("UPDATE Table3 SET b = b WHERE 0", None),
    ("DELETE FROM Table3 WHERE a > 100", None),
    ("INSERT INTO Table3 (a, b) VALUES (10, 'x')", None),
    ("INSERT INTO Table3 (a, b) SELECT 11, 'y'", None),
    ("SELECT a FROM Table3", 5),
    ("SELECT 1;;", 1),
    ("SELECT 1; -- note", 1),
    ("SELECT 1 ; /* note */ ;", 1),
    ("-- nothing but a note", None),
    # Python's sqlite3 counts no row change that starts with WITH (-1).
    ("WITH c AS (SELECT 1) UPDATE Table3 SET b = b WHERE a IN (SELECT * FROM c)", 1),
    ("WITH c(x) AS (SELECT 10 UNION ALL SELECT 11) DELETE FROM Table3 WHERE a IN c", 2),
]


@pytest.fixture
def pair(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    lite = sqlite3.connect(":memory:", isolation_level=None)
    lite.execute("CREATE TABLE Table3 (a INTEGER PRIMARY KEY, b VARCHAR(50))")
    cur = con.cursor()
    cur.execute("DELETE FROM Table3")
    rows = [(1, "one"), (2, "two"), (3, "three")]
    for row in rows:
        cur.execute("INSERT INTO Table3 (a, b) VALUES (?, ?)", row)
    lite.executemany("INSERT INTO Table3 VALUES (?, ?)", rows)
    yield con, lite
    con.close()
    lite.close()


def test_every_statement_counts_what_it_did(pair):
    con, lite = pair
    got, want = [], []
    for sql, count in STATEMENTS:
        cur = con.cursor()  # a new cursor each: the connection's count is not the statement's
        cur.execute(sql)
        got.append((sql, cur.rowcount))
        if count is None:
            count = lite.execute(sql).rowcount
        elif sql.startswith("WITH"):
            lite.execute(sql)  # the same rows on both sides
        want.append((sql, count))
    assert got == want


@pytest.mark.parametrize("after", ["SAVEPOINT a", "RELEASE a", "COMMIT", "PRAGMA user_version = 0", "BEGIN",
                                   "PRAGMA foreign_keys"])
def test_a_statement_that_changes_no_rows_has_no_count(pair, after):
    con, _ = pair
    con.cursor().execute("SAVEPOINT a")
    update = con.cursor()
    update.execute("UPDATE Table3 SET b = b")
    assert update.rowcount == 3
    cur = con.cursor()
    if after == "COMMIT":
        cur.execute("RELEASE a")
        cur.execute("BEGIN")
        update.execute("UPDATE Table3 SET b = b")
    elif after == "BEGIN":
        cur.execute("RELEASE a")
    cur.execute(after)
    assert cur.rowcount == (-1 if not after == "PRAGMA foreign_keys" else 1)
    assert update.rowcount == 3


def test_a_batch_of_a_statement_without_count_has_none(pair):
    con, _ = pair
    cur = con.cursor()
    cur.executemany("UPDATE Table3 SET b = ? WHERE a = ?", [("x", 1), ("y", 2), ("z", 9)])
    assert cur.rowcount == 2
    cur.executemany("PRAGMA user_version = 0", [(), ()])
    assert cur.rowcount == -1
