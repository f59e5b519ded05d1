"""A join through a materialized side (an AS MATERIALIZED CTE, a subquery
with LIMIT/OFFSET, a view SQLite materializes) keeps every pair of rows the
comparison's collation calls equal, also where their texts differ in
length: trailing blanks under the text collations and RTRIM, a date-time
written short under the date collation. SQLite's answer without the
shortcut of its join (the pairs counted through CASE, which no plan
narrows) is the reference, on every connection the module opens."""
import pytest

import ostrix
from conftest import copy_of, fixture_path

ORDERS_DB = "large/orders50k_v2010.accdb"

NUMBERS = "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
# (collation, the left side's value, the right side's value) of i: the two
# texts the collation calls equal, the right one longer.
SIDES = [
    ("Access", "'k' || (i % 28)", "'K' || (i % 28) || ' '"),
    ("AccessGeneral", "'k' || (i % 28)", "'k' || (i % 28) || '   '"),
    ("RTRIM", "'k' || (i % 28)", "'k' || (i % 28) || ' '"),
    ("AccessDate", "date('1996-07-04', '+' || (i % 28) || ' days')",
     "date('1996-07-04', '+' || (i % 28) || ' days') || ' 00:00:00'"),
]


def counted(cursor, sql):
    return cursor.execute(sql).fetchone()[0]


def check_forms(cursor, collation, left, right):
    ctes = (f"WITH RECURSIVE {NUMBERS}, a(x) AS MATERIALIZED (SELECT {left} COLLATE {collation} FROM n), "
            f"b(y) AS MATERIALIZED (SELECT {right} FROM n) ")
    pairs = counted(cursor, ctes + "SELECT sum(CASE WHEN a.x = b.y THEN 1 ELSE 0 END) FROM a, b")
    assert pairs == 364
    assert counted(cursor, ctes + "SELECT count(*) FROM a, b WHERE a.x = b.y") == pairs
    assert counted(cursor, ctes + "SELECT count(*) FROM a JOIN b ON a.x = b.y") == pairs
    lonely = counted(cursor, ctes + "SELECT sum(CASE WHEN EXISTS (SELECT 1 FROM b WHERE "
                                    "CASE WHEN a.x = b.y THEN 1 ELSE 0 END = 1) THEN 0 ELSE 1 END) FROM a")
    assert lonely == 0
    assert counted(cursor, ctes + "SELECT count(*) FROM a LEFT JOIN b ON a.x = b.y WHERE b.y IS NULL") == lonely
    assert counted(cursor, ctes + "SELECT count(*) FROM a WHERE NOT EXISTS (SELECT 1 FROM b WHERE a.x = b.y)") == lonely


@pytest.mark.parametrize("collation,left,right", SIDES, ids=[s[0] for s in SIDES])
def test_materialized_sides_meet_by_their_collation(collation, left, right):
    con = ostrix.connect(Database=fixture_path("V2010/testV2010.accdb"), ReadOnly=True)
    try:
        check_forms(con.cursor(), collation, left, right)
    finally:
        con.close()


def test_a_pooled_connection_keeps_the_setting():
    ostrix.connection_pool.enabled = True
    try:
        for _ in range(3):  # a new pooled connection, then the pool's again
            con = ostrix.connect(Database=fixture_path("V2010/testV2010.accdb"), ReadOnly=True)
            check_forms(con.cursor(), *SIDES[0])
            con.close()
    finally:
        ostrix.connection_pool.enabled = False


# Columns of a table joined through subqueries SQLite materializes: a date
# written to the minute against the column's own text, a text with blanks
# added against the column.
TABLE_JOINS = [
    ("a.OrderDate", "substr(OrderDate, 1, 16)"),
    ("a.OrderDate", "substr(OrderDate, 1, 10) || ' ' || substr(OrderDate, 12, 5)"),
    ("a.Customer", "Customer || '  '"),
    ("a.Customer", "upper(Customer) || ' '"),
]


@pytest.mark.parametrize("column,value", TABLE_JOINS)
def test_a_table_joined_through_materialized_subqueries_keeps_every_pair(tmp_path, column, value):
    con = ostrix.connect(Database=copy_of(tmp_path, ORDERS_DB), ReadOnly=True)
    cursor = con.cursor()
    field = column.split(".")[1]
    sides = (f"(SELECT OrderID, {field} FROM Orders WHERE OrderID <= 400 LIMIT -1 OFFSET 0) a, "
             f"(SELECT OrderID, {value} AS v FROM Orders WHERE OrderID <= 400 LIMIT -1 OFFSET 0) b")
    pairs = counted(cursor, f"SELECT sum(CASE WHEN {column} = b.v THEN 1 ELSE 0 END) FROM {sides}")
    assert pairs >= 400
    assert counted(cursor, f"SELECT count(*) FROM {sides} WHERE {column} = b.v") == pairs
    lonely = counted(cursor, f"SELECT count(*) FROM (SELECT OrderID, {field} FROM Orders WHERE OrderID <= 400 "
                             f"LIMIT -1 OFFSET 0) a WHERE NOT EXISTS (SELECT 1 FROM (SELECT {value} AS v FROM Orders "
                             f"WHERE OrderID <= 400 LIMIT -1 OFFSET 0) b WHERE {column} = b.v)")
    assert lonely == 0
    con.close()
