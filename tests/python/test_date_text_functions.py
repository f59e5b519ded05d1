"""The date texts a program gives are read one way everywhere: what a write
stores, what "=" against a Date/Time column compares, and what the Access
functions (CDate, DateValue, TimeValue, Year ... Second, DateAdd, DateDiff,
DatePart, Format, IsDate) make of them agree, for a text passed as a
parameter and written in the statement. A text of digits alone is a number
of days to the functions, as in Access (and no date to IsDate)."""
import datetime

import pytest

import ostrix
from conftest import copy_of

D = datetime.datetime
TEST_DB = "V2010/testV2010.accdb"
YEAR = datetime.date.today().year


def two_digit(yy):
    """A year of two digits: within the hundred years from 50 before the
    current one."""
    year = (YEAR - 50) // 100 * 100 + yy
    return year if year >= YEAR - 50 else year + 100


# Texts and the date-time each names.
TEXTS = {
    # two-digit years
    "96-07-04": D(two_digit(96), 7, 4),
    "30-01-02 10:30": D(two_digit(30), 1, 2, 10, 30),
    # datetime.isoformat() and other T forms
    "1996-07-04T10:30:00": D(1996, 7, 4, 10, 30),
    "1996-07-04T10:30:15.250000": D(1996, 7, 4, 10, 30, 15, 250000),
    "1996-07-04T23:59": D(1996, 7, 4, 23, 59),
    # times alone: on 1899-12-30
    "10:30": D(1899, 12, 30, 10, 30),
    "10:30:45": D(1899, 12, 30, 10, 30, 45),
    "10 PM": D(1899, 12, 30, 22, 0),
    # fractions of the second
    "1996-07-04 10:30:00.5": D(1996, 7, 4, 10, 30, 0, 500000),
    "1996-07-04 10:30:59.999": D(1996, 7, 4, 10, 30, 59, 999000),
    # AM/PM
    "1996-07-04 10:30 PM": D(1996, 7, 4, 22, 30),
    "1996-07-04 12:15 AM": D(1996, 7, 4, 0, 15),
    "1996-07-04 PM 1:05": D(1996, 7, 4, 13, 5),
    # blanks, single digits, a date before 1899-12-30
    " 1997-7-4 ": D(1997, 7, 4),
    "1850-01-01 06:00": D(1850, 1, 1, 6, 0),
}


def sql_text(value):
    return value.strftime("%Y-%m-%d %H:%M:%S")


def expectations(when):
    """(expression with X for the text, what it gives)."""
    time_of_day = D(1899, 12, 30, when.hour, when.minute, when.second)
    return [
        ("CDate(X)", sql_text(when)),
        ("DateValue(X)", sql_text(D(when.year, when.month, when.day))),
        ("TimeValue(X)", sql_text(time_of_day)),
        ("Year(X)", when.year),
        ("Month(X)", when.month),
        ("Day(X)", when.day),
        ("Hour(X)", when.hour),
        ("Minute(X)", when.minute),
        ("Second(X)", when.second),
        ("DateAdd('d', 1, X)", sql_text(when + datetime.timedelta(days=1))),
        ("DateAdd('h', -1, X)", sql_text(when - datetime.timedelta(hours=1))),
        ("DatePart('yyyy', X)", when.year),
        ("DatePart('m', X)", when.month),
        ("DatePart('d', X)", when.day),
        ("DatePart('h', X)", when.hour),
        ("DatePart('n', X)", when.minute),
        ("DatePart('s', X)", when.second),
        ("Format(X, 'yyyy')", f"{when.year:04d}"),
        ("Format(X, 'mm')", f"{when.month:02d}"),
        ("IsDate(X)", 1),
    ]


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    path = copy_of(tmp_path_factory.mktemp("datefunctions"), TEST_DB)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.executemany("INSERT INTO Table1 (A, G, I) VALUES (?, ?, 0)",
                    [(f"t{i}", text) for i, text in enumerate(TEXTS)])
    con.commit()
    yield cur
    con.close()


@pytest.mark.parametrize("how", ["parameter", "literal"])
@pytest.mark.parametrize("i,text", list(enumerate(TEXTS)), ids=[t.strip() for t in TEXTS])
def test_a_date_text_reads_alike_everywhere(table, i, text, how):
    cur, when = table, TEXTS[text]
    param = (text,) if how == "parameter" else ()
    x = "?" if how == "parameter" else f"'{text}'"
    # The write stored it (to the millisecond), and "=" finds it.
    cur.execute("SELECT G FROM Table1 WHERE A = ?", (f"t{i}",))
    assert cur.fetchall() == [(when.replace(microsecond=when.microsecond // 1000 * 1000),)]
    cur.execute(f"SELECT A FROM Table1 WHERE G = {x}", param)
    assert cur.fetchall() == [(f"t{i}",)]
    # The functions agree, also with the stored value.
    for expression, want in expectations(when):
        cur.execute("SELECT " + expression.replace("X", x), param)
        assert cur.fetchall() == [(want,)], (text, expression)
    cur.execute(f"SELECT DateDiff('s', {x}, G) FROM Table1 WHERE A = ?", param + (f"t{i}",))
    assert cur.fetchall() == [(0,)]


def test_digits_texts_and_non_dates(table):
    cur = table
    # Digits alone: a number of days to the functions, no date to IsDate;
    # a write refuses them.
    cur.execute("SELECT CDate('1996'), Year(?), DateAdd('d', 1, '1996'), IsDate('1996')", ("1996",))
    assert cur.fetchall() == [("1905-06-18 00:00:00", 1905, "1905-06-19 00:00:00", 0)]
    with pytest.raises(ostrix.DataError, match="Column \"G\" \\(Date/Time\\) cannot store the text '1996'"):
        cur.execute("INSERT INTO Table1 (A, G, I) VALUES ('digits', '1996', 0)")
    # A text that is no date: IsDate says so, the others fail.
    cur.execute("SELECT IsDate('abc'), IsDate('1996-02-30')")
    assert cur.fetchall() == [(0, 0)]
    for expression in ("CDate('abc')", "Year('abc')", "DateValue('abc')", "DateAdd('d', 1, 'abc')",
                       "DatePart('yyyy', '1996-02-30')"):
        with pytest.raises(ostrix.OperationalError):
            cur.execute("SELECT " + expression)
