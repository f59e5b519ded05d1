"""A date written as text compares with a Date/Time column as the date-time it
names (a date alone is midnight), in every comparison SQL makes: =, <>, <,
<=, >, >=, BETWEEN, IN, ORDER BY and joins, whichever side it stands on,
written in the statement or passed as a str parameter. A text that is no
date-time sorts after every date. Each case is checked against the same
comparison made with Python's datetime over the rows the table holds."""
import datetime

import pytest

import ostrix
from conftest import copy_of

D = datetime.datetime

# Rows added to Table1 (A, G); the file has two more ("a" and "abcdefg").
ROWS = [
    ("d1", D(1994, 8, 4)),
    ("d2", D(1994, 8, 4, 10, 30)),
    ("d3", D(1994, 8, 3, 23, 59, 59)),
    ("d4", D(1994, 8, 5)),
    ("d5", D(1994, 8, 4, 10, 30, 0, 500000)),
    ("d6", D(1850, 1, 1, 6, 0)),
    ("d7", D(1850, 1, 1, 18, 0)),
    ("d8", D(2024, 5, 1, 10, 0)),
    ("d9", None),
]

# Texts that name a date-time, and what they name; None: no date-time.
TEXTS = {
    "1994-08-04": D(1994, 8, 4),
    "1994-08-04 00:00:00": D(1994, 8, 4),
    "1994-08-04 10:30": D(1994, 8, 4, 10, 30),
    "1994-08-04T10:30:00": D(1994, 8, 4, 10, 30),
    "1994-08-04 10:30:00.5": D(1994, 8, 4, 10, 30, 0, 500000),
    "1994-8-4": D(1994, 8, 4),
    "1850-01-01 12:00": D(1850, 1, 1, 12),
    "2024-05-01T10:00": D(2024, 5, 1, 10),
    "1981-12-12": D(1981, 12, 12),
    "abc": None,
    "": None,
    "1994-08-04x": None,
}

OPERATORS = {
    "=": lambda a, b: a == b,
    "<>": lambda a, b: a != b,
    "<": lambda a, b: a < b,
    "<=": lambda a, b: a <= b,
    ">": lambda a, b: a > b,
    ">=": lambda a, b: a >= b,
}


def key(value):
    """A date-time, or a text sorting after every one."""
    if isinstance(value, str):
        named = TEXTS[value]
        return (1, value) if named is None else (0, named)
    return (0, value)


@pytest.fixture(scope="module", params=["V2010/testV2010.accdb", "V2000/testV2000.mdb"])
def table(request, tmp_path_factory):
    path = copy_of(tmp_path_factory.mktemp("dates"), request.param)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.executemany("INSERT INTO Table1 (A, G) VALUES (?, ?)", ROWS)
    con.commit()
    cur.execute("SELECT A, G FROM Table1")
    rows = {a: g for a, g in cur.fetchall()}
    assert all(rows[a] == g for a, g in ROWS)
    yield cur, rows
    con.close()


def ids(cur, sql, params=()):
    cur.execute(sql, params)
    return sorted(r[0] for r in cur.fetchall())


def expected(rows, test):
    return sorted(a for a, g in rows.items() if g is not None and test(key(g)))


@pytest.mark.parametrize("op", OPERATORS)
def test_comparisons_with_date_texts(table, op):
    cur, rows = table
    compare = OPERATORS[op]
    swapped = {"<": ">", ">": "<", "<=": ">=", ">=": "<="}.get(op, op)
    for text in TEXTS:
        want = expected(rows, lambda g: compare(g, key(text)))
        literal = "'" + text + "'"
        assert ids(cur, f"SELECT A FROM Table1 WHERE G {op} {literal}") == want, (op, text)
        assert ids(cur, f"SELECT A FROM Table1 WHERE {literal} {swapped} G") == want, (op, text)
        assert ids(cur, f"SELECT A FROM Table1 WHERE G {op} ?", (text,)) == want, (op, text)


def test_between_in_order_and_joins(table):
    cur, rows = table
    texts = list(TEXTS)
    for low in texts:
        for high in texts:
            want = expected(rows, lambda g: key(low) <= g <= key(high))
            assert ids(cur, "SELECT A FROM Table1 WHERE G BETWEEN ? AND ?", (low, high)) == want, (low, high)
            want = expected(rows, lambda g: g in (key(low), key(high)))
            assert ids(cur, f"SELECT A FROM Table1 WHERE G IN ('{low}', '{high}')") == want, (low, high)
    # The rows in date-time order, also before 1899-12-30 within a day.
    cur.execute("SELECT A FROM Table1 WHERE G IS NOT NULL ORDER BY G, A")
    assert [r[0] for r in cur.fetchall()] == sorted((a for a, g in rows.items() if g), key=lambda a: (rows[a], a))
    # A join with date texts of another table: each row finds the texts that
    # name its date-time.
    values = ", ".join(f"('{t}')" for t in texts)
    cur.execute(f"WITH T(x) AS (VALUES {values}) SELECT A, x FROM Table1 JOIN T ON G = x")
    want = sorted((a, t) for a, g in rows.items() for t in texts if g is not None and key(g) == key(t))
    assert sorted(cur.fetchall()) == want
    # SQLite's own comparison stays at hand.
    assert ids(cur, "SELECT A FROM Table1 WHERE G = '1994-08-04' COLLATE BINARY") == []
    assert ids(cur, "SELECT A FROM Table1 WHERE G = '1994-08-04 00:00:00' COLLATE BINARY") == ["d1"]
