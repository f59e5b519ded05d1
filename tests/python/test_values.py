"""Values fetched from real Access files: the stored values the fixtures'
README gives where mdbtools cannot show them, and every other value of the
fixtures against mdb-export, the independent reader."""
import csv
import datetime
import io
import math
import os
import subprocess
from decimal import Decimal

import pytest

import ostrix
from conftest import fixtures_dir

FIXTURES = fixtures_dir()
GENERATIONS = ["V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2003/testV2003.mdb",
               "V2007/testV2007.accdb", "V2010/testV2010.accdb"]


def fixture(name):
    path = os.path.join(FIXTURES, name)
    assert os.path.exists(path), f"missing test database {path}"
    return path


def fetch(name, sql, params=()):
    con = ostrix.connect(Database=fixture(name), ReadOnly=True)
    try:
        cur = con.cursor()
        cur.execute(sql, params)
        names = [d[0] for d in cur.description]
        return names, cur.fetchall()
    finally:
        con.close()


@pytest.mark.parametrize("name", GENERATIONS)
def test_table1_of_every_generation(name):
    names, rows = fetch(name, "SELECT A, B, C, D, E, F, G, H, I FROM Table1")
    assert sorted(rows) == [
        ("a", "b", 0, 0, 0, 0.0, datetime.datetime(1981, 12, 12), 0.0, False),
        ("abcdefg", "hijklmnop", 2, 222, 333333333, 444.555, datetime.datetime(1974, 9, 21), 3.5, True),
    ]
    # Each value has the Python type of its column.
    for row in rows:
        assert [type(v) for v in row] == [str, str, int, int, int, float, datetime.datetime, float, bool]


# Stored values the README gives where mdbtools is wrong or silent:
# (file, statement, expected rows).
README_VALUES = [
    ("V2007/oldDatesV2007.accdb", "SELECT ID, DateField FROM Table1 WHERE ID <= 4 ORDER BY ID",
     [(1, datetime.datetime(1582, 10, 15)), (2, datetime.datetime(1582, 10, 14)),
      (3, datetime.datetime(1492, 1, 10)), (4, datetime.datetime(1392, 1, 10))]),
    ("V2010/testEmoticonsV2010.accdb", "SELECT data FROM data WHERE key = 128512", [("a\U0001F600a",)]),
    ("V2010/testEmoticonsV2010.accdb", "SELECT COUNT(*) FROM data", [(80,)]),
    ("V2010/calcFieldTestV2010.accdb",
     "SELECT ID, LastFirst, LastFirstLen, Salary, MonthlySalary, IsRich, AllNames FROM Table1 ORDER BY ID",
     [(1, "Wayne, Bruce", 12, 1000000.0, 83333.3333, True, "Wayne, Bruce=Wayne, Bruce"),
      (2, "Simpson, Bart", 13, -1.0, -0.0833, False, "Simpson, Bart=Simpson, Bart"),
      (3, "Doe, John", 9, 0.0, 0.0, False, "Doe, John=Doe, John"),
      (4, "User, Test", 10, 100.0, 8.3333, False, "User, Test=User, Test")]),
    ("V2010/calcFieldTestV2010.accdb",
     "SELECT SalaryTest, BoolTest, DecimalTest FROM Table1 WHERE ID = 1", [(1000000.0, True, 50.325)]),
]


@pytest.mark.parametrize("name,sql,expected", README_VALUES, ids=[f"{v[0]}:{v[1][:40]}" for v in README_VALUES])
def test_values_the_readme_gives(name, sql, expected):
    assert fetch(name, sql)[1] == expected


# Calculated numbers, by ID: WeeklySalary (double), Popularity (decimal
# 18,6), FloatTest (single), BigNumTest (a decimal of 28 digits, read as the
# nearest double).
CALCULATED_NUMBERS = {
    1: (19230.7692307692, 50.325, 2583.2092, 56505085819.424791296572280180),
    2: (-0.0192307692307692, -36.2222, 0.0035889593, -0.0784734499180612994241100748),
    3: (0.0, 0.0123, 0.0, 0.0),
    4: (1.92307692307692, 102030405060.654321, 1.27413e-10, 2.787019289824216980830e-7),
}


def test_calculated_numbers_keep_every_digit():
    _, rows = fetch("V2010/calcFieldTestV2010.accdb",
                    "SELECT ID, WeeklySalary, Popularity, FloatTest, BigNumTest FROM Table1 ORDER BY ID")
    assert [r[0] for r in rows] == [1, 2, 3, 4]
    for row in rows:
        weekly, popularity, single, big = CALCULATED_NUMBERS[row[0]]
        assert math.isclose(row[1], weekly, rel_tol=1e-13), row
        assert math.isclose(row[2], popularity, rel_tol=1e-15), row
        assert math.isclose(row[3], single, rel_tol=1e-6), row
        assert math.isclose(row[4], big, rel_tol=1e-15), row


def ext_date_from_text(text):
    """The extended date/time a DateExtStr text names, e.g.
    "6/14/2021 10:45:12.3456789 PM", to whole microseconds."""
    parts = text.split(" ")
    month, day, year = (int(p) for p in parts[0].split("/"))
    if len(parts) == 1:
        return datetime.datetime(year, month, day)
    clock, half = parts[1], parts[2]
    hms, fraction = clock.split(".")
    hour, minute, second = (int(p) for p in hms.split(":"))
    hour = hour % 12 + (12 if half == "PM" else 0)
    return datetime.datetime(year, month, day, hour, minute, second, int(fraction[:6]))


def test_extended_dates_equal_their_text():
    _, rows = fetch("V2019/extDateTestV2019.accdb", "SELECT ID, DateExt, DateExtStr FROM Table1 ORDER BY ID")
    assert len(rows) == 9
    for ident, value, text in rows:
        if text is None:
            assert value is None
        else:
            assert value == ext_date_from_text(text), ident
    assert rows[7][1] == datetime.datetime(100, 6, 14, 12, 45, 0, 123456)


# ---------------------------------------------------------------------------
# Against mdb-export

NULL = "\x02NULL\x02"


def mdb_export(path, table):
    out = subprocess.run(["mdb-export", "-0", NULL, "-b", "strip", "-T", "%Y-%m-%d %H:%M:%S", path, table],
                         check=True, capture_output=True).stdout.decode("utf-8")
    rows = list(csv.reader(io.StringIO(out, newline="")))
    return rows[0], rows[1:]


FIXED_NUMERIC = ["V2000/fixedNumericTestV2000.mdb", "V2003/fixedNumericTestV2003.mdb",
                 "V2007/fixedNumericTestV2007.accdb", "V2010/fixedNumericTestV2010.accdb"]


@pytest.mark.parametrize("name", FIXED_NUMERIC)
def test_fixed_numeric_decimals_equal_mdb_export(name):
    header, expected = mdb_export(fixture(name), "test")
    names, rows = fetch(name, "SELECT * FROM test")
    assert names == header and len(rows) == len(expected) == 1
    decimals = [(v, t) for v, t in zip(rows[0], expected[0]) if not isinstance(v, str)]
    assert len(decimals) == 6
    for value, text in decimals:
        assert Decimal(repr(value)) == Decimal(text)


def same_value(value, text):
    """Whether a fetched value is what mdb-export printed for it."""
    if text == NULL:
        # mdb-export prints an empty binary value as null.
        return value is None or value == b""
    if value is None:
        return False
    if isinstance(value, bool):
        return text == ("1" if value else "0")
    if isinstance(value, int):
        return int(text) == value
    if isinstance(value, float):
        # mdb-export prints singles and doubles with fewer digits.
        return math.isclose(float(text), value, rel_tol=1e-6, abs_tol=1e-9)
    if isinstance(value, datetime.datetime):
        # mdbtools prints dates before 1900 wrongly.
        return value.year < 1900 or value.strftime("%Y-%m-%d %H:%M:%S") == text
    if isinstance(value, str):
        return value == text
    # Binary columns are stripped from mdb-export's output.
    return isinstance(value, (bytes, ostrix.binary))


# Columns mdbtools cannot show correctly (README): table -> columns, "*" for
# the whole table.
MDBTOOLS_WRONG = {
    "V2010/calcFieldTestV2010.accdb": {"Table1": {"LastFirst", "LastFirstLen", "MonthlySalary", "IsRich", "AllNames",
                                                  "WeeklySalary", "SalaryTest", "BoolTest", "DecimalTest", "FloatTest",
                                                  "BigNumTest"}},
    "V2019/extDateTestV2019.accdb": {"Table1": {"DateExt", "DateNormalCalc"}},
    "V2010/testEmoticonsV2010.accdb": {"data": {"data"}},
    # Code-page bytes without a character (0x81, 0x8D, ...) and GUIDs.
    "V1997/testIndexCodesV1997.mdb": {"*": {"data"}},
    "V2007/unsupportedFieldsTestV2007.accdb": {"Test": {"UnknownVar"}},
}

ALL_FIXTURES = sorted(os.path.relpath(os.path.join(d, f), FIXTURES)
                      for d, _, files in os.walk(FIXTURES)
                      for f in files
                      if os.path.basename(d).startswith("V") and f.endswith((".mdb", ".accdb")))


def mdb_tables(path):
    return subprocess.run(["mdb-tables", "-1", path], check=True, capture_output=True, text=True).stdout.split()


@pytest.mark.parametrize("name", ALL_FIXTURES)
def test_every_value_matches_mdb_export(name):
    path = fixture(name)
    wrong = MDBTOOLS_WRONG.get(name, {})
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        cur = con.cursor()
        for table in mdb_tables(path):
            header, expected = mdb_export(path, table)
            quoted = table.replace('"', '""')
            cur.execute(f'SELECT * FROM "{quoted}"')
            names = [d[0] for d in cur.description]
            got = cur.fetchall()
            assert sorted(names) == sorted(header), table
            skip = wrong.get(table, set()) | wrong.get("*", set())
            keep = [i for i, n in enumerate(names) if n not in skip]
            order = [header.index(names[i]) for i in keep]
            # Rows come in the storage order of each reader, which may differ:
            # rows not at the same place are matched among the rest.
            mine = [tuple(row[i] for i in keep) for row in got]
            theirs = [tuple(r[j] for j in order) for r in expected]
            assert len(mine) == len(theirs), table
            matches = lambda row, text: all(same_value(v, x) for v, x in zip(row, text))
            left = [t for m, t in zip(mine, theirs) if not matches(m, t)]
            for row in (m for m, t in zip(mine, theirs) if not matches(m, t)):
                match = next((t for t in left if matches(row, t)), None)
                assert match is not None, (table, row)
                left.remove(match)
    finally:
        con.close()
