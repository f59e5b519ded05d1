"""UPDATEs that change a text an index holds, on the Orders fixture, against
sqlite3 running the same statements over the same rows: each changed row is
written anew (moved to another page when it grows) and its entry moves in
the Customer index. The same rows change again and again in one
transaction (grown, moved again, shrunk in place); a statement that fails
on a row midway leaves no trace. After the commit a new connection reads
the rows by a scan and through the index (which find the same rows), and
mdb-export reads them too."""
import csv
import io
import sqlite3
import subprocess

import pytest

import ostrix
from conftest import copy_of

ORDERS_DB = "large/orders50k_v2010.accdb"
STATEMENTS = [
    "UPDATE Orders SET Customer = Customer || 'x' WHERE Quantity < 50",
    "UPDATE Orders SET Customer = Customer || 'yy' WHERE OrderID <= 400",
    "UPDATE Orders SET Customer = Customer || 'x' WHERE Quantity < 50 AND OrderID <= 4000",
    "UPDATE Orders SET Customer = substr(Customer, 1, 4) WHERE OrderID <= 200",
    "UPDATE Orders SET Customer = 'Customer ' || OrderID WHERE OrderID BETWEEN 150 AND 250",
    "UPDATE Orders SET Customer = NULL WHERE OrderID BETWEEN 300 AND 320",
    "UPDATE Orders SET Customer = Customer || 'yy' WHERE OrderID <= 400",
]
# Fails on the row of OrderID 150 (the text is longer than the column takes),
# after rows before it were changed.
FAILING = ("UPDATE Orders SET Customer = Customer || CASE WHEN OrderID = 150 THEN printf('%060d', 1) ELSE 'z' END "
           "WHERE OrderID <= 300")


def customers(cursor):
    cursor.execute("SELECT OrderID, Customer FROM Orders ORDER BY OrderID")
    return cursor.fetchall()


def test_indexed_text_changes_as_in_sqlite3(tmp_path):
    path = copy_of(tmp_path, ORDERS_DB)
    con = ostrix.connect(Database=path, Autocommit=False)
    cur = con.cursor()
    native = sqlite3.connect(":memory:")
    native.execute("CREATE TABLE Orders (OrderID INTEGER, Customer TEXT, Quantity INTEGER)")
    cur.execute("SELECT OrderID, Customer, Quantity FROM Orders")
    native.executemany("INSERT INTO Orders VALUES (?, ?, ?)", cur.fetchall())
    for sql in STATEMENTS:
        cur.execute(sql)
        native.execute(sql)
        assert customers(cur) == customers(native.cursor()), sql
    before = customers(cur)
    with pytest.raises(ostrix.DataError):
        cur.execute(FAILING)
    assert customers(cur) == before
    con.commit()
    con.close()

    expected = customers(native.cursor())
    again = ostrix.connect(Database=path, ReadOnly=True)
    cur = again.cursor()
    assert customers(cur) == expected
    # Through the index and by the forced scan, for changed and unchanged
    # names alike.
    names = sorted({c for _, c in expected[:450:7] if c is not None} | {expected[-1][1]})
    for name in names:
        cur.execute("SELECT OrderID FROM Orders WHERE Customer = ? ORDER BY OrderID", (name,))
        indexed = cur.fetchall()
        cur.execute("SELECT OrderID FROM Orders WHERE +Customer = ? ORDER BY OrderID", (name,))
        assert indexed == cur.fetchall() == [(i,) for i, c in expected if c == name], name
    cur.execute("SELECT count(*) FROM Orders WHERE Customer IS NULL")
    assert cur.fetchone()[0] == sum(c is None for _, c in expected)
    again.close()

    out = subprocess.run(["mdb-export", path, "Orders"], check=True, capture_output=True).stdout.decode("utf-8")
    exported = list(csv.reader(io.StringIO(out, newline="")))
    at_id, at_customer = exported[0].index("OrderID"), exported[0].index("Customer")
    assert sorted((int(r[at_id]), r[at_customer] or None) for r in exported[1:]) == expected
