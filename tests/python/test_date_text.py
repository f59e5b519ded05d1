"""A text compares with a Date/Time column by one key: a text that names a
date-time as that date-time's text "yyyy-mm-dd hh:nn:ss.fffffff", any other
text as itself, byte by byte. So date texts compare as the date-times they
name, and a prefix such as '1995-01' stands where it stands among texts
(beside the column itself SQLite takes a text of digits for a number, as it
always did). The same texts are what a write stores as a date: a text
a comparison reads as a date-time is stored as it, any other is refused.

Every comparison SQL makes (=, <>, <, <=, >, >=, BETWEEN, IN, ORDER BY,
joins), with the text on either side, written in the statement or passed as
a str parameter, on a column with an index (ascending and descending) and
without one ("+column" is searched without the index), is checked against
the same comparison of the keys made in Python over the rows the table
holds."""
import datetime
import struct

import pytest

import ostrix
from conftest import copy_of, fixture_path
from datekeys import OPERATORS, SWAPPED, key_of

D = datetime.datetime

# Dates added to each table; a datetime's microseconds are stored to the
# millisecond.
DATES = [
    D(1994, 8, 4),
    D(1994, 8, 4, 10, 30),
    D(1994, 8, 3, 23, 59, 59),
    D(1994, 8, 5),
    D(1994, 8, 4, 10, 30, 0, 500000),
    D(1994, 8, 4, 10, 30, 0, 123456),
    D(1850, 1, 1, 6, 0),
    D(1850, 1, 1, 18, 0),
    D(1899, 12, 30, 10, 30),
    D(1899, 12, 30, 22, 0),
    D(1995, 1, 1),
    D(1995, 1, 31, 12, 0),
    D(1995, 12, 1),
    D(1995, 12, 31, 23, 0),
    D(2024, 5, 1, 10, 0),
    D(100, 1, 1, 12, 0),
    D(9999, 12, 31),
    D(9999, 12, 31, 23, 59, 57),
    D(9999, 12, 31, 23, 59, 58),
    D(9999, 12, 31, 23, 59, 59),
]

# Texts, and the key of the date-time each names; None: no date-time (the
# text is its own key).
TEXTS = {
    # complete dates
    "1994-08-04": "1994-08-04 00:00:00.0000000",
    "1994-08-04 00:00:00": "1994-08-04 00:00:00.0000000",
    "1994-8-4": "1994-08-04 00:00:00.0000000",
    " 1994-08-04 ": "1994-08-04 00:00:00.0000000",
    "1994-08-04 10:30": "1994-08-04 10:30:00.0000000",
    "1994-08-04 10:30:00": "1994-08-04 10:30:00.0000000",
    "1994-08-04 10:30 PM": "1994-08-04 22:30:00.0000000",
    "1850-01-01 12:00": "1850-01-01 12:00:00.0000000",
    "0100-01-01 12:00:00": "0100-01-01 12:00:00.0000000",
    "1981-12-12": "1981-12-12 00:00:00.0000000",
    "9999-12-31": "9999-12-31 00:00:00.0000000",
    "9999-12-31 23:59:57": "9999-12-31 23:59:57.0000000",
    "9999-12-31 23:59:58": "9999-12-31 23:59:58.0000000",
    "9999-12-31 23:59:59": "9999-12-31 23:59:59.0000000",
    "9999-12-31 23:59:59.999": "9999-12-31 23:59:59.9990000",
    # about a value whose text rounds up to the next second (NEXT_SECOND)
    "2013-01-01": "2013-01-01 00:00:00.0000000",
    "2012-12-31 23:59:59.9995": "2012-12-31 23:59:59.9995000",
    "2012-12-31 23:59:59.999": "2012-12-31 23:59:59.9990000",
    # times alone: on 1899-12-30
    "10:30": "1899-12-30 10:30:00.0000000",
    "10:30:00": "1899-12-30 10:30:00.0000000",
    "22:00:00.000": "1899-12-30 22:00:00.0000000",
    "10 PM": "1899-12-30 22:00:00.0000000",
    # a two-digit year (within the 50 years before the current one)
    "94-08-04": "1994-08-04 00:00:00.0000000",
    "94-08-04 10:30": "1994-08-04 10:30:00.0000000",
    # T forms (datetime.isoformat())
    "1994-08-04T10:30:00": "1994-08-04 10:30:00.0000000",
    "1994-08-04T10:30:00.500000": "1994-08-04 10:30:00.5000000",
    "2024-05-01T10:00": "2024-05-01 10:00:00.0000000",
    # fractions, to 100 nanoseconds
    "1994-08-04 10:30:00.5": "1994-08-04 10:30:00.5000000",
    "1994-08-04 10:30:00.123": "1994-08-04 10:30:00.1230000",
    "1994-08-04 10:30:00.123456": "1994-08-04 10:30:00.1234560",
    "1994-08-04 10:30:00.12345678": "1994-08-04 10:30:00.1234567",
    # year-month and year prefixes, digits, the empty text, non-dates
    "1994-08": None,
    "1995-01": None,
    "1995-12": None,
    "1995": None,
    "9999": None,
    "34550": None,
    "45": None,
    "": None,
    "abc": None,
    "1994-08-04x": None,
    "1994-02-30": None,
    "1994/08/04": None,
    "08-04": None,
}

def key(text, affinity=True):
    """The key of a text compared with a date column: beside the column
    itself (numeric affinity) SQLite takes a text of digits for a number,
    which sorts below every text; beside "+column" it stays a text."""
    if affinity and text.strip().isdigit():
        return (0, int(text))
    named = TEXTS[text]
    return (1, text if named is None else named)


def stored_key(value):
    return (1, key_of(value))


def users_row(name, date):
    i = int(name[1:])
    return (1000 + i, name, "p", name, name, 0, 0, 0, "N", date)


# (file, table, key column, date column, INSERT, its parameters for a name
# and a date, whether the column takes NULL)
TABLES = {
    "no index (2010)": ("V2010/testV2010.accdb", "Table1", "A", "G", "INSERT INTO Table1 (A, G) VALUES (?, ?)",
                        lambda n, d: (n, d), True),
    "no index (2000)": ("V2000/testV2000.mdb", "Table1", "A", "G", "INSERT INTO Table1 (A, G) VALUES (?, ?)",
                        lambda n, d: (n, d), True),
    "ascending index": ("V2010/fixedTextTestV2010.accdb", "users", "c_user_login", "d_stamp_",
                        "INSERT INTO users VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", users_row, False),
    "descending index": ("V1997/testIndexCodesV1997.mdb", "table6_desc", "name", "data",
                         "INSERT INTO table6_desc (name, data) VALUES (?, ?)", lambda n, d: (n, d), True),
}


def stored(value):
    return None if value is None else value.replace(microsecond=value.microsecond // 1000 * 1000)


# A value written by another program: 0.4 ms before 2013-01-01, whose text
# (to the millisecond) is "2013-01-01 00:00:00". It is written as the
# marker, whose number differs from it in its last two bytes only, and the
# marker's bytes in the row and in the index keys (ascending: the sign bit
# set; descending: every bit inverted) are patched.
NEXT_SECOND_MARKER = D(2012, 12, 31, 23, 59, 59, 999000)
NEXT_SECOND = 41275.0 - 0.0004 / 86400


def patch_next_second(path, marker):
    with open(path, "rb") as f:
        data = f.read()
    row_old, row_new = struct.pack("<d", marker), struct.pack("<d", NEXT_SECOND)
    assert data.count(row_old) == 1
    data = data.replace(row_old, row_new)
    key_old, key_new = (bytearray(struct.pack(">d", v)) for v in (marker, NEXT_SECOND))
    key_old[0] |= 0x80
    key_new[0] |= 0x80
    keys = 0
    for old, new in ((key_old, key_new), (bytes(~b & 0xFF for b in key_old), bytes(~b & 0xFF for b in key_new))):
        keys += data.count(bytes(old[-4:]))
        data = data.replace(bytes(old[-4:]), bytes(new[-4:]))
    with open(path, "wb") as f:
        f.write(data)
    return keys


class Table:
    def __init__(self, cur, name, id_column, column, rows):
        self.cur, self.name, self.id, self.column, self.rows = cur, name, id_column, column, rows

    def ids(self, condition, params=()):
        self.cur.execute(f"SELECT {self.id} FROM {self.name} WHERE {condition}", params)
        return sorted(r[0] for r in self.cur.fetchall())

    def expected(self, test):
        return sorted(k for k, v in self.rows.items() if v is not None and test(stored_key(v)))


@pytest.fixture(scope="module", params=list(TABLES))
def table(request, tmp_path_factory):
    path, name, id_column, column, insert, row, nullable = TABLES[request.param]
    path = copy_of(tmp_path_factory.mktemp("dates"), path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    dates = {f"d{i}": d for i, d in enumerate(DATES + ([None] if nullable else []))}
    cur.executemany(insert, [row(n, d) for n, d in dates.items()])
    cur.execute(insert, row("d99", NEXT_SECOND_MARKER))
    con.commit()
    cur.execute(f"SELECT CDbl({column}) FROM {name} WHERE {id_column} = 'd99'")
    marker = cur.fetchone()[0]
    con.close()
    assert patch_next_second(path, marker) == (0 if request.param.startswith("no index") else 1)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute(f"SELECT {id_column}, {column} FROM {name}")
    rows = dict(cur.fetchall())
    assert all(rows[n] == stored(d) for n, d in dates.items())
    assert rows["d99"] == D(2013, 1, 1)
    yield Table(cur, name, id_column, column, rows)
    con.close()


@pytest.mark.parametrize("op", OPERATORS)
def test_comparisons_with_date_texts(table, op):
    compare = OPERATORS[op]
    for column in (table.column, "+" + table.column):
        for text in TEXTS:
            want = table.expected(lambda k: compare(k, key(text, column == table.column)))
            literal = "'" + text + "'"
            assert table.ids(f"{column} {op} {literal}") == want, (column, op, text)
            assert table.ids(f"{literal} {SWAPPED.get(op, op)} {column}") == want, (column, op, text)
            assert table.ids(f"{column} {op} ?", (text,)) == want, (column, op, text)
    # A number sorts below every date's text, a blob above it.
    for value, its_key in ((5, (0, 5)), (2.5, (0, 2.5)), (-1e300, (0, -1e300)), (b"\x00", (2, b"\x00"))):
        want = table.expected(lambda k: compare(k, its_key))
        for column in (table.column, "+" + table.column):
            assert table.ids(f"{column} {op} ?", (value,)) == want, (column, op, value)
        if not isinstance(value, bytes):
            assert table.ids(f"{table.column} {op} {value!r}") == want, (op, value)


def test_between_and_in(table):
    texts = ["", "1850-01-01 12:00", "10:30", "1994-08", "1994-08-04", "1994-08-04 10:30:00.123", "94-08-04 10:30",
             "1995-01", "1995-12", "1995", "34550", "9999-12-31", "9999-12-31 23:59:58", "9999-12-31 23:59:59", "abc"]
    for column in (table.column, "+" + table.column):
        affinity = column == table.column
        for low in texts:
            for high in texts:
                want = table.expected(lambda k: key(low, affinity) <= k <= key(high, affinity))
                assert table.ids(f"{column} BETWEEN ? AND ?", (low, high)) == want, (column, low, high)
                assert table.ids(f"{column} BETWEEN '{low}' AND '{high}'") == want, (column, low, high)
                want = table.expected(lambda k: k in (key(low, affinity), key(high, affinity)))
                assert table.ids(f"{column} IN ('{low}', '{high}')") == want, (column, low, high)


def test_order_and_joins(table):
    cur, rows = table.cur, table.rows
    # The rows in date-time order, also before 1899-12-30 within a day.
    for direction in ("", " DESC"):
        cur.execute(f"SELECT {table.id} FROM {table.name} WHERE {table.column} IS NOT NULL "
                    f"ORDER BY {table.column}{direction}, {table.id}{direction}")
        want = sorted((k for k, v in rows.items() if v is not None), key=lambda k: (stored_key(rows[k]), k),
                      reverse=bool(direction))
        assert [r[0] for r in cur.fetchall()] == want
    # A join with the texts of another table: each row finds the texts that
    # name its date-time.
    values = ", ".join(f"('{t}')" for t in TEXTS)
    cur.execute(f"WITH T(x) AS (VALUES {values}) SELECT {table.id}, x FROM {table.name} JOIN T ON {table.column} = x")
    want = sorted((k, t) for k, v in rows.items() for t in TEXTS if v is not None and stored_key(v) == key(t))
    assert sorted(cur.fetchall()) == want
    # SQLite's own comparison stays at hand.
    assert table.ids(f"{table.column} = '1994-08-04' COLLATE BINARY") == []
    assert table.ids(f"{table.column} = '1994-08-04 00:00:00' COLLATE BINARY") == table.expected(
        lambda k: k == (1, "1994-08-04 00:00:00.0000000"))


def test_writes_read_the_texts_comparisons_read(tmp_path):
    """A text a comparison reads as a date-time is stored as that date-time
    (to the millisecond), and then found by =; any other is refused."""
    con = ostrix.connect(Database=copy_of(tmp_path, "V2010/testV2010.accdb"))
    cur = con.cursor()
    for i, (text, named) in enumerate(TEXTS.items()):
        name = f"w{i}"
        if named is None:
            with pytest.raises(ostrix.Error, match="is not a valid date and time"):
                cur.execute("INSERT INTO Table1 (A, G) VALUES (?, ?)", (name, text))
            continue
        cur.execute("INSERT INTO Table1 (A, G) VALUES (?, ?)", (name, text))
        cur.execute("SELECT G FROM Table1 WHERE A = ?", (name,))
        value = cur.fetchone()[0]
        assert key_of(value) == named[:23] + "0000", text
        cur.execute("UPDATE Table1 SET G = ? WHERE A = ?", (text, name))
        cur.execute("SELECT A FROM Table1 WHERE G = ? AND A = ?", (value, name))
        assert cur.fetchall() == [(name,)], text
        if named.endswith("0000"):
            cur.execute("SELECT A FROM Table1 WHERE G = ? AND A = ?", (text, name))
            assert cur.fetchall() == [(name,)], text
    con.rollback()
    con.close()


# Dates enough to fill many leaves of the index: one every 7 hours 13
# minutes through 1994 and 1995, and about some midnights values on either
# side of them, nearer than the milliseconds a text leaves out and farther.
# The ranges asked for begin and end anywhere on a leaf, or hold a leaf whole
# or not even one.
NEAR = [datetime.timedelta(milliseconds=ms) for ms in (1, 500, 999, 1000, 1001, 1500, 2000, 2001, 2500, 60000)]
EDGE_DAYS = [D(1994, 3, 1), D(1994, 7, 15), D(1995, 1, 1), D(1995, 6, 30)]
MANY_DATES = sorted({D(1994, 1, 1) + i * datetime.timedelta(hours=7, minutes=13) for i in range(2400)} |
                    {day + sign * near for day in EDGE_DAYS for near in NEAR for sign in (1, -1)} | set(EDGE_DAYS) |
                    set(DATES))
# Bounds: the edge days and the values about them, stored dates, dates
# between them and outside the rows.
MANY_BOUNDS = sorted({day + sign * near for day in EDGE_DAYS for near in NEAR[::3] for sign in (1, -1)} |
                     set(EDGE_DAYS) | set(MANY_DATES[::397]) | {D(1993, 1, 1), D(1994, 5, 17, 3, 4, 5), D(1999, 1, 1),
                                                                D(1899, 12, 29, 12), D(1899, 12, 30), D(2013, 1, 1)})


def bound_text(value):
    """The text of a date-time, to the millisecond when it has a fraction."""
    text = key_of(value)[:23]
    return text if value.microsecond else text[:19]


@pytest.fixture(scope="module", params=["ascending index", "descending index"])
def many(request, tmp_path_factory):
    path, name, id_column, column, insert, row, nullable = TABLES[request.param]
    path = copy_of(tmp_path_factory.mktemp("many_dates"), path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    dates = {f"d{i}": d for i, d in enumerate(MANY_DATES + ([None] * 40 if nullable else []))}
    cur.executemany(insert, [row(n, d) for n, d in dates.items()])
    # The marker's bytes are patched wherever they end a key: none of the
    # dates ends as it does (dates of 1989 to 2079 at 23:59:59.999 would).
    cur.execute(insert, row("d9999", NEXT_SECOND_MARKER - datetime.timedelta(milliseconds=1)))
    con.commit()
    cur.execute(f"SELECT CDbl({column}) FROM {name} WHERE {id_column} = 'd9999'")
    marker = cur.fetchone()[0]
    con.close()
    assert patch_next_second(path, marker) == 1
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    cur.execute(f"SELECT {id_column}, {column} FROM {name}")
    rows = dict(cur.fetchall())
    assert rows["d9999"] == D(2013, 1, 1)
    yield Table(cur, name, id_column, column, rows)
    con.close()


def test_date_ranges_over_many_leaves(many):
    """Through the index, counted from its keys and with the rows read, a
    range answers as the same range of the scan and as the keys tell."""
    def check(condition, params, want):
        scan = condition.replace(many.column, "+" + many.column)
        ids = many.ids(condition, params)
        assert ids == many.ids(scan, params) == want, (condition, params)
        many.cur.execute(f"SELECT count(*) FROM {many.name} WHERE {condition}", params)
        assert many.cur.fetchone()[0] == len(want), (condition, params)

    for bound in MANY_BOUNDS:
        its_key = stored_key(bound)
        for op, compare in OPERATORS.items():
            if op == "<>":
                continue
            want = many.expected(lambda k: compare(k, its_key))
            check(f"{many.column} {op} '{bound_text(bound)}'", (), want)
            check(f"{many.column} {op} ?", (bound,), want)
    for low in MANY_BOUNDS[::2]:
        for high in MANY_BOUNDS[1::3]:
            keys = [stored_key(low), stored_key(high)]
            check(f"{many.column} >= '{bound_text(low)}' AND {many.column} < '{bound_text(high)}'", (),
                  many.expected(lambda k: keys[0] <= k < keys[1]))
            check(f"{many.column} > ? AND {many.column} <= ?", (low, high),
                  many.expected(lambda k: keys[0] < k <= keys[1]))
            check(f"{many.column} BETWEEN '{bound_text(low)}' AND '{bound_text(high)}'", (),
                  many.expected(lambda k: keys[0] <= k <= keys[1]))


def test_date_ranges_walked_both_ways_over_many_leaves():
    """A range of the Orders' dates (an index of some hundred leaves), walked
    in key order and against it (ORDER BY ... DESC), counted and read,
    answers as the scan; the rows come in the order asked for."""
    con = ostrix.connect(Database=fixture_path("large/orders50k_v2010.accdb"), ReadOnly=True)
    cur = con.cursor()
    bounds = [D(2000, 1, 1), D(2003, 7, 15, 12, 1), D(2012, 1, 1), D(2012, 1, 1, 0, 3), D(2019, 12, 26, 21, 57),
              D(2020, 1, 1)]
    for low in bounds:
        for high in bounds:
            for condition, params in (("OrderDate >= ? AND OrderDate < ?", (low, high)),
                                      (f"OrderDate > '{bound_text(low)}' AND OrderDate <= '{bound_text(high)}'", ()),
                                      ("OrderDate BETWEEN ? AND ?", (low, high))):
                scan = condition.replace("OrderDate", "+OrderDate")
                cur.execute(f"SELECT OrderID, OrderDate FROM Orders WHERE {scan}", params)
                want = sorted(cur.fetchall())
                cur.execute(f"SELECT count(*) FROM Orders WHERE {condition}", params)
                assert cur.fetchone()[0] == len(want), (condition, low, high)
                for direction in ("", " DESC"):
                    cur.execute(f"SELECT OrderID, OrderDate FROM Orders WHERE {condition} ORDER BY OrderDate{direction}",
                                params)
                    got = cur.fetchall()
                    assert sorted(got) == want, (condition, low, high, direction)
                    dates = [r[1] for r in got]
                    assert dates == sorted(dates, reverse=bool(direction)), (condition, low, high, direction)
    con.close()


@pytest.mark.parametrize("table", ["ascending index", "descending index"])
def test_dates_before_1899_over_many_leaves(tmp_path, table):
    """Dates before 1899-12-30 lie in key order by their number, not by their
    time of day: on leaves full of them, the entries that pass a range do
    not lie in one run, and each is told alone."""
    path, name, id_column, column, insert, row, nullable = TABLES[table]
    path = copy_of(tmp_path, path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    start = D(1899, 12, 25)
    dates = [start + datetime.timedelta(minutes=(i * 7919) % (12 * 24 * 60)) for i in range(3000)]
    cur.executemany(insert, [row(f"p{i}", d) for i, d in enumerate(dates)])
    con.commit()
    bounds = [start + datetime.timedelta(hours=h) for h in range(0, 12 * 24, 17)] + [D(1899, 12, 31)]
    for low in bounds:
        for high in bounds[::3]:
            for condition in (f"{column} >= ? AND {column} < ?", f"{column} >= ?"):
                params = (low, high)[:condition.count("?")]
                cur.execute(f"SELECT count(*) FROM {name} WHERE {condition}", params)
                got = cur.fetchone()[0]
                cur.execute(f"SELECT count(*) FROM {name} WHERE {condition.replace(column, '+' + column)}", params)
                assert got == cur.fetchone()[0], (condition, params)
    con.close()


def access_text(value):
    """A date-time as a Date/Time column gives it to SQLite: the date, the
    time, and the milliseconds without their trailing zeros."""
    text = f"{value.year:04d}-{value.month:02d}-{value.day:02d} {value:%H:%M:%S}"
    milliseconds = value.microsecond // 1000
    return text + (f".{milliseconds:03d}".rstrip("0") if milliseconds else "")


def test_the_text_sqlite_reads_is_the_value_fetched(table):
    # Rows of one day follow each other and days change in both directions,
    # in the column's order, against it, and in the table's own.
    for order in ("", f" ORDER BY {table.column}, {table.id}", f" ORDER BY {table.column} DESC, {table.id}",
                  f" ORDER BY +{table.column} DESC, {table.id}"):
        table.cur.execute(f"SELECT {table.id}, {table.column}, {table.column} || '' FROM {table.name}{order}")
        rows = table.cur.fetchall()
        assert len(rows) == len(table.rows)
        for ident, value, text in rows:
            assert value == table.rows[ident]
            assert text == (None if value is None else access_text(value)), ident
