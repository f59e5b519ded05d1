"""Searches SQLite starts again and again on one cursor (the inner side of a
join, once for every outer row; the branches of an OR) answer as the rows
do, whatever values and value kinds each search brings, and whatever was
written between two runs of a statement or by the statement itself. Every
answer is checked against the rows read once in full and joined here."""
import pytest

import ostrix
from conftest import copy_of, fixture_path

ORDERS_DB = "large/orders50k_v2010.accdb"
COLUMNS = "OrderID, Customer, Region, Quantity, Price"


def rows(con, sql, params=()):
    cur = con.cursor()
    cur.execute(sql, params)
    return cur.fetchall()


def table(con):
    """Every row of Orders (OrderID, Customer, Region, Quantity, Price)."""
    return rows(con, f"SELECT {COLUMNS} FROM Orders")


def as_sql_number(value):
    """What SQLite compares an integer column with for a value of another
    kind: a text that reads as an integer is that integer (the column's
    affinity), a real stays a real."""
    if isinstance(value, str):
        try:
            return int(value)
        except ValueError:
            return None
    return value


def outer(data, low, high):
    return [o for o in data if o[0] is not None and low <= o[0] <= high]


def by(data, column):
    found = {}
    for r in data:
        found.setdefault(r[column], []).append(r)
    return found


def equal_key(data, p):
    ids = by(data, 0)
    return [(o[0], l[1]) for o in outer(data, *p) for l in ids.get(o[0], [])]


def key_from_another_column(data, p):
    ids = by(data, 0)
    return [(o[0], l[0]) for o in outer(data, *p) if o[3] is not None for l in ids.get(o[3], [])]


def value_kinds(data, p):
    ids = by(data, 0)
    return [(o[0], l[0]) for o in outer(data, *p)
            for l in ids.get(as_sql_number([o[0] + 1, str(o[0] + 2), o[0] + 0.5][o[0] % 3]), [])]


def range_from_the_outer_row(data, p):
    ids = by(data, 0)
    return [(o[0], l[0]) for o in outer(data, *p) for k in range(o[0] + 1, o[0] + 4) for l in ids.get(k, [])]


def text_key(data, p):
    customers = by(data, 1)
    return [(o[0], l[0]) for o in outer(data, p[1], p[2]) if o[1] is not None for l in customers.get(o[1], [])
            if l[0] is not None and l[0] < p[0]]


def folded(text):
    # How the file's collation compares the fixture's texts (ASCII): without
    # regard to case, trailing blanks dropped.
    return text.lower().rstrip(" ")


def text_key_of_every_kind(data, p):
    customers = {}
    for r in data:
        if r[1] is not None and r[0] is not None:
            customers.setdefault(folded(r[1]), []).append(r)
    found = []
    for o in outer(data, *p):
        value = [o[1], None if o[1] is None else o[1].upper(), None, o[0]][o[0] % 4]
        if value is not None:
            # A number is compared as its text (the column's TEXT affinity).
            found += [(o[0], l[0]) for l in customers.get(folded(str(value)), [])]
    return found


def keys_backwards(data, p):
    ids = by(data, 0)
    return [(o[0], l[0]) for o in outer(data, p[1], p[2]) for l in ids.get(p[0] - o[0], [])]


def keys_jumping(data, p):
    ids = by(data, 0)
    return [(o[0], l[0]) for o in outer(data, *p) for l in ids.get(o[0] * 7919 % 50000 + 1, [])]


# (SQL over Orders o joined to Orders l, parameters, the answer from the rows)
JOINS = {
    "equal key": ("SELECT o.OrderID, l.Customer FROM Orders o JOIN Orders l ON l.OrderID = o.OrderID "
                  "WHERE o.OrderID BETWEEN ? AND ?", (120, 260), equal_key),
    # The inner key is another column's value: many outer rows find none.
    "key from another column": ("SELECT o.OrderID, l.OrderID FROM Orders o JOIN Orders l ON l.OrderID = o.Quantity "
                                "WHERE o.OrderID BETWEEN ? AND ?", (500, 700), key_from_another_column),
    # Every search brings a value of another kind than the one before: an
    # integer, a text that reads as one, a real between two keys.
    "value kinds": ("SELECT o.OrderID, l.OrderID FROM Orders o JOIN Orders l ON l.OrderID = "
                    "CASE o.OrderID % 3 WHEN 0 THEN o.OrderID + 1 WHEN 1 THEN CAST(o.OrderID + 2 AS TEXT) "
                    "ELSE o.OrderID + 0.5 END WHERE o.OrderID BETWEEN ? AND ?", (900, 990), value_kinds),
    # A range whose bounds come from the outer row.
    "range from the outer row": ("SELECT o.OrderID, l.OrderID FROM Orders o JOIN Orders l "
                                 "ON l.OrderID > o.OrderID AND l.OrderID <= o.OrderID + 3 "
                                 "WHERE o.OrderID BETWEEN ? AND ?", (49990, 50010), range_from_the_outer_row),
    # A text key from the outer row, and a second term on the inner side.
    "text key": ("SELECT o.OrderID, l.OrderID FROM Orders o JOIN Orders l ON l.Customer = o.Customer "
                 "AND l.OrderID < ? WHERE o.OrderID BETWEEN ? AND ?", (5000, 40, 60), text_key),
    # A text key alone on the inner side, one search after another bringing
    # the text, the text in other letter case, NULL and a number.
    "text key of every kind": ("SELECT o.OrderID, l.OrderID FROM Orders o JOIN Orders l ON l.Customer = "
                               "CASE o.OrderID % 4 WHEN 0 THEN o.Customer WHEN 1 THEN upper(o.Customer) "
                               "WHEN 2 THEN NULL ELSE o.OrderID END WHERE o.OrderID BETWEEN ? AND ?", (300, 420),
                               text_key_of_every_kind),
    # Over many leaf pages of the index: keys that go down while the outer
    # ones go up, and keys that jump from leaf to leaf.
    "keys going backwards": ("SELECT o.OrderID, l.OrderID FROM Orders o JOIN Orders l ON l.OrderID = ? - o.OrderID "
                             "WHERE o.OrderID BETWEEN ? AND ?", (6001, 1, 6000), keys_backwards),
    "keys jumping between leaves": ("SELECT o.OrderID, l.OrderID FROM Orders o JOIN Orders l "
                                    "ON l.OrderID = o.OrderID * 7919 % 50000 + 1 WHERE o.OrderID BETWEEN ? AND ?",
                                    (1, 3000), keys_jumping),
    # The inner search walks its range against the key order (SQLite
    # hands it the ORDER BY).
    "range walked backwards": ("SELECT o.OrderID, l.OrderID FROM Orders o JOIN Orders l "
                               "ON l.OrderID > o.OrderID AND l.OrderID <= o.OrderID + 3 "
                               "WHERE o.OrderID BETWEEN ? AND ? ORDER BY l.OrderID DESC", (1, 2500),
                               range_from_the_outer_row),
}


@pytest.fixture(scope="module")
def orders():
    con = ostrix.connect(Database=fixture_path(ORDERS_DB), ReadOnly=True)
    yield con, table(con)
    con.close()


def check_join(con, data, name):
    sql, params, answer = JOINS[name]
    want = sorted(answer(data, params))
    assert want, name
    assert sorted(rows(con, sql, params)) == want, name


@pytest.mark.parametrize("name", list(JOINS))
def test_join_answers_as_the_rows(orders, name):
    con, data = orders
    check_join(con, data, name)


@pytest.mark.parametrize("where,params,keeps", [
    ("OrderID = ? OR Customer = ?", (77, "Customer 501"), lambda r: r[0] == 77 or r[1] == "Customer 501"),
    ("OrderID BETWEEN ? AND ? OR OrderID = ?", (10, 20, 30000), lambda r: 10 <= r[0] <= 20 or r[0] == 30000),
    ("OrderID IN (?, ?, ?) OR Region = ? AND OrderID < ?", (5, 50, 500, "West", 200),
     lambda r: r[0] in (5, 50, 500) or (r[2] == "West" and r[0] < 200)),
])
def test_branches_of_an_or_answer_as_the_rows(orders, where, params, keeps):
    con, data = orders
    assert sorted(rows(con, f"SELECT {COLUMNS} FROM Orders WHERE {where}", params)) == sorted(
        r for r in data if keeps(r))


def test_joins_answer_as_the_rows_after_writes(tmp_path):
    # The same statements, run again on one connection after rows were
    # added, changed and deleted, and a statement that writes the table its
    # own inner side searches.
    con = ostrix.connect(Database=copy_of(tmp_path, ORDERS_DB), Autocommit=False)
    cur = con.cursor()

    def check():
        data = table(con)
        for name in ("equal key", "range from the outer row", "text key", "text key of every kind",
                     "keys going backwards", "keys jumping between leaves", "range walked backwards"):
            check_join(con, data, name)

    check()
    cur.execute("DELETE FROM Orders WHERE OrderID IN (130, 150, 151, 49995, 50008)")
    cur.execute("UPDATE Orders SET Customer = 'Customer 501' WHERE OrderID BETWEEN 41 AND 44")
    cur.executemany("INSERT INTO Orders (OrderID, Customer, Region, Quantity, Price, Shipped) "
                    "VALUES (?, ?, 'West', 1, 1.5, 0)",
                    [(150, "Customer 501"), (50011, "Customer 7"), (50012, "Customer 7"), (151, "Customer 501")])
    check()
    # The inner side searches the table the statement writes.
    cur.execute("UPDATE Orders SET Quantity = -1 WHERE OrderID BETWEEN 120 AND 260 AND "
                "EXISTS (SELECT 1 FROM Orders l WHERE l.OrderID = Orders.OrderID + 1)")
    data = table(con)
    ids = {r[0] for r in data}
    assert sorted(r[0] for r in data if r[3] == -1) == sorted(
        i for i in ids if i is not None and 120 <= i <= 260 and i + 1 in ids)
    check()
    # Rows whose next key is searched while rows go from the leaves it
    # searches.
    before = {r[0] for r in table(con)}
    cur.execute("DELETE FROM Orders WHERE OrderID BETWEEN 3000 AND 4600 AND OrderID % 3 <> 0 AND "
                "EXISTS (SELECT 1 FROM Orders l WHERE l.OrderID = Orders.OrderID + 1)")
    assert {r[0] for r in table(con)} == {
        i for i in before if not (i is not None and 3000 <= i <= 4600 and i % 3 and i + 1 in before)}
    check()
    con.rollback()
    con.close()


# Texts whose keys differ from their letters in every way the file's sort
# order knows: case, marks, letters written as two, signs it passes over,
# blanks, digits, other widths, letters outside the first plane, and texts
# that differ only past the start of their keys.
KINDS_OF_TEXT = [
    "Müller", "MULLER", "Mueller", "Straße", "STRASSE", "strasse", "co-op", "coop", "Ærø", "aero", "", " ",
    "x ", "x", "05", "5", "5.0", "naïve", "NAIVE", "résumé", "Resume", "Ωmega", "ωMEGA", "ｆｕｌｌ", "full",
    "a" * 48 + "bc", "a" * 48 + "bd", "A" * 48 + "BC", "ĳ", "ij", "Å", "å", "A\u030a", "tab\there", "😀 smile",
    "O'Neil", "ONeil",
]


def test_inner_text_searches_answer_as_the_scan(tmp_path):
    # One inner search of the Customer index after another, the text each
    # time another kind (the search kept from the one before builds its
    # keys anew), against the same join through a scan of the column: CAST
    # keeps the TEXT affinity and the collation that "+" alone would keep
    # only the second of (a number given is compared as its text).
    con = ostrix.connect(Database=copy_of(tmp_path, ORDERS_DB))
    cur = con.cursor()
    cur.executemany("UPDATE Orders SET Customer = ? WHERE OrderID = ?",
                    [(text, i + 1) for i, text in enumerate(KINDS_OF_TEXT)])
    probes = KINDS_OF_TEXT + [t.upper() for t in KINDS_OF_TEXT] + [t.lower() + " " for t in KINDS_OF_TEXT]
    probes += [5, 5.0, None, b"x", "Customer 501", "customer 7"]
    values = ", ".join(f"({i}, ?)" for i in range(len(probes)))
    join = (f"WITH v(i, x) AS (VALUES {values}) SELECT v.i, l.OrderID FROM v JOIN Orders l "
            "ON {column} = v.x ORDER BY v.i, l.OrderID")
    plan = " ".join(str(r[-1]) for r in rows(con, "EXPLAIN QUERY PLAN " + join.format(column="l.Customer"), probes))
    assert "INDEX" in plan.upper(), plan
    found = rows(con, join.format(column="l.Customer"), probes)
    assert len({i for i, _ in found}) > len(KINDS_OF_TEXT)
    assert found == rows(con, join.format(column="CAST(+l.Customer AS TEXT)"), probes)
    con.close()
