"""Date arithmetic in a program's SQL: Access's DateAdd, DateDiff,
DateSerial and Date(), and SQLite's date(x, '+1 day') and julianday(x), on a
Date/Time column, each against the same computed in Python, and a filter
relative to today through DateAdd."""
import calendar
import datetime

import pytest

import ostrix
from conftest import copy_of

D = datetime.datetime

DATES = [
    D(1994, 8, 4),
    D(1994, 8, 4, 10, 30, 15),
    D(1996, 1, 31, 23, 59, 59),
    D(2000, 2, 29, 12, 0),
    D(2023, 12, 31, 6, 45),
    D(1900, 3, 1),
    D(1850, 6, 15, 18, 0),
]


def text_of(value):
    return value.strftime("%Y-%m-%d %H:%M:%S")


def add_months(value, months):
    """Access's DateAdd by months: the day is cut to the month's length."""
    index = value.year * 12 + value.month - 1 + months
    year, month = divmod(index, 12)
    day = min(value.day, calendar.monthrange(year, month + 1)[1])
    return value.replace(year=year, month=month + 1, day=day)


EPOCH = D(1899, 12, 30)


def boundaries(a, b, unit):
    """Access's DateDiff: the unit boundaries between a and b."""
    seconds = {"h": 3600, "n": 60, "s": 1}
    if unit == "d":
        return (b.date() - a.date()).days
    if unit == "m":
        return (b.year - a.year) * 12 + b.month - a.month
    if unit == "q":
        return (b.year - a.year) * 4 + (b.month - 1) // 3 - (a.month - 1) // 3
    if unit == "yyyy":
        return b.year - a.year
    step = seconds[unit]
    return int((b - EPOCH).total_seconds()) // step - int((a - EPOCH).total_seconds()) // step


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    con = ostrix.connect(Database=copy_of(tmp_path_factory.mktemp("arith"), "V2010/testV2010.accdb"))
    cur = con.cursor()
    cur.executemany("INSERT INTO Table1 (A, G) VALUES (?, ?)", [(f"d{i}", d) for i, d in enumerate(DATES)])
    con.commit()
    cur.execute("SELECT A, G FROM Table1")
    rows = dict(cur.fetchall())
    yield cur, rows
    con.close()


def column(cur, expression, where="1"):
    cur.execute(f"SELECT A, {expression} FROM Table1 WHERE {where}")
    return dict(cur.fetchall())


ADDITIONS = [
    ("DateAdd('d', 1, G)", lambda g: g + datetime.timedelta(days=1)),
    ("DateAdd('d', -40, G)", lambda g: g - datetime.timedelta(days=40)),
    ("DateAdd('h', 36, G)", lambda g: g + datetime.timedelta(hours=36)),
    ("DateAdd('n', -90, G)", lambda g: g - datetime.timedelta(minutes=90)),
    ("DateAdd('s', 45, G)", lambda g: g + datetime.timedelta(seconds=45)),
    ("DateAdd('ww', 2, G)", lambda g: g + datetime.timedelta(weeks=2)),
    ("DateAdd('m', 1, G)", lambda g: add_months(g, 1)),
    ("DateAdd('m', -13, G)", lambda g: add_months(g, -13)),
    ("DateAdd('yyyy', 1, G)", lambda g: add_months(g, 12)),
    ("DateSerial(Year(G), Month(G) + 1, 0)",
     lambda g: D(g.year, g.month, calendar.monthrange(g.year, g.month)[1])),
    ("DateSerial(Year(G), 1, 1)", lambda g: D(g.year, 1, 1)),
    ("date(G, '+1 day')", lambda g: (g.date() + datetime.timedelta(days=1)).isoformat()),
    ("datetime(G, '+1 day', '-2 hours')", lambda g: g + datetime.timedelta(hours=22)),
]


@pytest.mark.parametrize("expression,compute", ADDITIONS, ids=[a for a, _ in ADDITIONS])
def test_date_functions(table, expression, compute):
    cur, rows = table
    got = column(cur, expression)
    for a, g in rows.items():
        if g is None:
            continue
        want = compute(g)
        assert got[a] == (want if isinstance(want, str) else text_of(want)), (a, g)


@pytest.mark.parametrize("unit", ["d", "m", "q", "yyyy", "h", "n", "s"])
def test_date_differences(table, unit):
    cur, rows = table
    other = D(2000, 1, 1, 12, 0)
    # A count beyond a Long overflows, as in Access: seconds within 68 years.
    where = "G >= '1950-01-01'" if unit == "s" else "1"
    got = column(cur, f"DateDiff('{unit}', G, '2000-01-01 12:00')", where)
    back = column(cur, f"DateDiff('{unit}', '2000-01-01 12:00', G)", where)
    assert len(got) >= 4
    for a, g in rows.items():
        if a in got:
            assert got[a] == boundaries(g, other, unit), (a, g)
            assert back[a] == -boundaries(g, other, unit), (a, g)


def test_julian_days(table):
    cur, rows = table
    got = column(cur, "julianday(G)")
    span = column(cur, "julianday('2000-01-01') - julianday(G)")
    for a, g in rows.items():
        if g is not None:
            days = (g - EPOCH).total_seconds() / 86400
            assert got[a] == pytest.approx(2415018.5 + days, abs=1e-6), (a, g)
            assert span[a] == pytest.approx((D(2000, 1, 1) - g).total_seconds() / 86400, abs=1e-6), (a, g)


def test_today_and_filters_relative_to_it(table):
    cur, rows = table
    before = datetime.date.today()
    cur.execute("SELECT Date(), DateAdd('d', -30, Date())")
    today, month_ago = cur.fetchone()
    after = datetime.date.today()
    assert today in (f"{before} 00:00:00", f"{after} 00:00:00")
    start = D.fromisoformat(today) - datetime.timedelta(days=30)
    assert month_ago == text_of(start)
    # A row of yesterday and one of last year: DateAdd bounds a date column
    # as a date (the column's collation), from either side.
    yesterday = D.fromisoformat(today) - datetime.timedelta(days=1, hours=-6)
    cur.execute("INSERT INTO Table1 (A, G) VALUES ('recent', ?), ('old', ?)",
                (yesterday, yesterday - datetime.timedelta(days=365)))
    for sql in ("SELECT A FROM Table1 WHERE G > DateAdd('d', -30, Date())",
                "SELECT A FROM Table1 WHERE DateAdd('d', -30, Date()) < G",
                "SELECT A FROM Table1 WHERE G BETWEEN DateAdd('m', -1, Date()) AND Date()",
                "SELECT A FROM Table1 WHERE julianday(G) > julianday('now') - 30"):
        cur.execute(sql)
        assert cur.fetchall() == [("recent",)], sql
    cur.connection.rollback()
