"""Date/Time Extended columns compare as date-times to their 100
nanoseconds: with date texts, datetime parameters and Date/Time columns,
from either side, through their indexes and beside them ("+DateExt"), and
ORDER BY sorts them in time. The truth is the file's own text of each value
(DateExtStr, written by Access: "6/14/2021 10:45:12.3456789 PM"), compared
in Python."""
import datetime
import re

import pytest

import ostrix
from conftest import copy_of, fixture_path
from datekeys import OPERATORS, SWAPPED, key_of

FILE = "V2019/extDateTestV2019.accdb"


def access_text_key(text):
    """The key of Access's text of a value: "M/D/YYYY" and, when there is a
    time, " h:mm:ss.fffffff AM|PM"."""
    m = re.fullmatch(r"(\d+)/(\d+)/(\d+)(?: (\d+):(\d+):(\d+)\.(\d{7}) (AM|PM))?", text)
    month, day, year = int(m[1]), int(m[2]), int(m[3])
    hour = minute = second = 0
    fraction = "0000000"
    if m[4]:
        hour, minute, second, fraction = int(m[4]) % 12 + (12 if m[8] == "PM" else 0), int(m[5]), int(m[6]), m[7]
    return f"{year:04d}-{month:02d}-{day:02d} {hour:02d}:{minute:02d}:{second:02d}.{fraction}"


TEXTS = {
    "2020-06-17": "2020-06-17 00:00:00.0000000",
    "2021-06-14": "2021-06-14 00:00:00.0000000",
    "2021-06-14 12:45": "2021-06-14 12:45:00.0000000",
    "2021-06-14 12:45 PM": "2021-06-14 12:45:00.0000000",
    "2021-06-14T22:45:12.3456789": "2021-06-14 22:45:12.3456789",
    "2021-06-14 22:45:12.345678": "2021-06-14 22:45:12.3456780",
    "2021-06-14 22:45:12.3456790": "2021-06-14 22:45:12.3456790",
    "0100-06-14 12:45:00.1234567": "0100-06-14 12:45:00.1234567",
    "100-06-14 12:45:00.123": "0100-06-14 12:45:00.1230000",
    "1765-06-14 12:45": "1765-06-14 12:45:00.0000000",
    "1265-06-14 12:45:00.0000001": "1265-06-14 12:45:00.0000001",
    "2021-06": None,
    "": None,
    "abc": None,
}


def key(text):
    named = TEXTS[text]
    return text if named is None else named


@pytest.fixture(scope="module")
def table():
    con = ostrix.connect(Database=fixture_path(FILE), ReadOnly=True)
    cur = con.cursor()
    cur.execute("SELECT ID, DateExt, DateNormal, DateExtStr FROM Table1")
    rows = {i: (ext, normal, None if text is None else access_text_key(text)) for i, ext, normal, text in cur.fetchall()}
    assert len(rows) == 9 and sum(r[2] is not None for r in rows.values()) == 8
    # A datetime holds the first six fraction digits.
    assert all(r[0] is None or key_of(r[0])[:26] == r[2][:26] for r in rows.values())
    yield cur, rows
    con.close()


def ids(cur, sql, params=()):
    cur.execute(sql, params)
    return sorted(r[0] for r in cur.fetchall())


def expected(rows, test):
    return sorted(i for i, r in rows.items() if r[2] is not None and test(r[2]))


@pytest.mark.parametrize("column", ["DateExt", "+DateExt"])
@pytest.mark.parametrize("op", OPERATORS)
def test_texts_and_datetime_parameters(table, column, op):
    cur, rows = table
    compare = OPERATORS[op]
    for text in TEXTS:
        want = expected(rows, lambda k: compare(k, key(text)))
        assert ids(cur, f"SELECT ID FROM Table1 WHERE {column} {op} '{text}'") == want, text
        assert ids(cur, f"SELECT ID FROM Table1 WHERE '{text}' {SWAPPED.get(op, op)} {column}") == want, text
        assert ids(cur, f"SELECT ID FROM Table1 WHERE {column} {op} ?", (text,)) == want, text
    # The datetime just read from each row, and others.
    values = [r[0] for r in rows.values() if r[0] is not None]
    values += [datetime.datetime(2021, 6, 14, 22, 45, 12, 345678), datetime.datetime(2021, 6, 14, 22, 45, 12, 345679)]
    for value in values:
        want = expected(rows, lambda k: compare(k, key_of(value)))
        assert ids(cur, f"SELECT ID FROM Table1 WHERE {column} {op} ?", (value,)) == want, value
        assert ids(cur, f"SELECT ID FROM Table1 WHERE ? {SWAPPED.get(op, op)} {column}", (value,)) == want, value


@pytest.mark.parametrize("op", OPERATORS)
def test_beside_date_time_columns(table, op):
    cur, rows = table
    compare = OPERATORS[op]
    want = sorted(i for i, (_, normal, ext) in rows.items() if ext is not None and normal is not None
                  and compare(ext, key_of(normal)))
    assert ids(cur, f"SELECT ID FROM Table1 WHERE DateExt {op} DateNormal") == want
    assert ids(cur, f"SELECT ID FROM Table1 WHERE DateNormal {SWAPPED.get(op, op)} DateExt") == want
    assert ids(cur, f"SELECT ID FROM Table1 WHERE +DateExt {op} +DateNormal") == want
    cur.execute(f"SELECT a.ID, b.ID FROM Table1 AS a JOIN Table1 AS b ON a.DateExt {op} b.DateNormal")
    assert sorted(cur.fetchall()) == sorted(
        (i, j) for i, a in rows.items() for j, b in rows.items()
        if a[2] is not None and b[1] is not None and compare(a[2], key_of(b[1])))


def test_order_by(table):
    cur, rows = table
    for direction in ("", " DESC"):
        cur.execute(f"SELECT ID FROM Table1 WHERE DateExt IS NOT NULL ORDER BY DateExt{direction}")
        want = sorted((i for i, r in rows.items() if r[2] is not None), key=lambda i: rows[i][2],
                      reverse=bool(direction))
        assert [r[0] for r in cur.fetchall()] == want
    # An expression gives the text SQLite sees.
    cur.execute("SELECT min(DateExt), max(DateExt) FROM Table1")
    keys = sorted(r[2] for r in rows.values() if r[2] is not None)
    assert cur.fetchone() == (keys[0], keys[-1])


def test_writes_keep_100_nanoseconds(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, FILE))
    cur = con.cursor()
    written = {
        20: "2021-06-14 22:45:12.3456789",
        21: "2021-06-14T22:45:12.1",
        22: "21-06-14 10:45:12.3456789 PM",
        23: datetime.datetime(2021, 6, 14, 22, 45, 12, 345678),
    }
    for row in written.items():
        cur.execute("INSERT INTO Table1 (ID, DateExt) VALUES (?, ?)", row)
    cur.execute("SELECT ID, DateExt || '' FROM Table1 WHERE ID >= 20 ORDER BY ID")
    assert cur.fetchall() == [(20, "2021-06-14 22:45:12.3456789"), (21, "2021-06-14 22:45:12.1000000"),
                              (22, "2021-06-14 22:45:12.3456789"), (23, "2021-06-14 22:45:12.3456780")]
    assert ids(cur, "SELECT ID FROM Table1 WHERE DateExt = '2021-06-14 22:45:12.3456789'") == [6, 20, 22]
    for text in ("2021-06", "1995", "abc"):
        with pytest.raises(ostrix.Error, match="is not a valid date and time"):
            cur.execute("INSERT INTO Table1 (ID, DateExt) VALUES (30, ?)", (text,))
    con.rollback()
    con.close()
