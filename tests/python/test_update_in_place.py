"""UPDATEs of fixed-size columns no index holds (their bytes are written
over the stored ones) against sqlite3 running the same statements over the
same rows: numbers changed from themselves, set to NULL and back, a Yes/No
column flipped, a row that fails among rows that do not; in every
generation, read back by a new connection after the commit."""
import sqlite3

import pytest

import ostrix
from conftest import copy_of

FILES = ["V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2003/testV2003.mdb", "V2007/testV2007.accdb",
         "V2010/testV2010.accdb"]
COLUMNS = "A, C, D, E, F, H, I"
STATEMENTS = [
    "UPDATE Table1 SET E = E + 1",
    "UPDATE Table1 SET F = F * 2 + 0.25, H = H + 1 WHERE C < 100",
    "UPDATE Table1 SET C = NULL, D = NULL WHERE A = 'a'",
    "UPDATE Table1 SET C = 9, D = -7 WHERE C IS NULL",
    "UPDATE Table1 SET I = NOT I",
    "UPDATE Table1 SET E = NULL WHERE I",
    "UPDATE Table1 SET E = 5, F = -0.0 WHERE E IS NULL",
    "UPDATE Table1 SET E = E, F = F",
]


def rows_of(cursor):
    cursor.execute(f"SELECT {COLUMNS} FROM Table1 ORDER BY A")
    return [tuple(int(v) if isinstance(v, bool) else v for v in row) for row in cursor.fetchall()]


@pytest.mark.parametrize("name", FILES)
def test_fixed_columns_change_as_in_sqlite3(tmp_path, name):
    path = copy_of(tmp_path, name)
    con = ostrix.connect(Database=path, Autocommit=False)
    cur = con.cursor()
    native = sqlite3.connect(":memory:")
    native.execute("CREATE TABLE Table1 (A TEXT, C INTEGER, D INTEGER, E INTEGER, F REAL, H REAL, I INTEGER)")
    native.executemany("INSERT INTO Table1 VALUES (?, ?, ?, ?, ?, ?, ?)", rows_of(cur))
    for sql in STATEMENTS:
        cur.execute(sql)
        native.execute(sql)
        assert rows_of(cur) == rows_of(native.cursor()), sql
    # A row the column cannot take fails the statement and leaves every row
    # as it was.
    before = rows_of(cur)
    with pytest.raises(ostrix.Error):
        cur.execute("UPDATE Table1 SET E = E + 1, F = 'ten' WHERE A = 'a'")
    assert rows_of(cur) == before
    con.commit()
    con.close()
    again = ostrix.connect(Database=path, ReadOnly=True)
    assert rows_of(again.cursor()) == rows_of(native.cursor())
    again.close()
