"""Terms a table tests on the rows it reads answer as SQLite's own test of
them: each condition on a column (LIKE, =, <, >, <=, >=, BETWEEN with
literals) keeps the rows that the forced form "(condition) IS 1", which
SQLite always tests itself, keeps. Over every text and plain column of every
fixture, with patterns and bounds drawn from the column's own values, and
over a table of texts in many scripts, cases, widths and marks, with NULLs
and the empty text, in a column no index holds."""
import datetime
import decimal
import glob
import math
import os
import struct

import pytest

import ostrix
from conftest import copy_of, fixtures_dir
from test_number_texts import large_number_copy
from test_sql_answers import TEXTS, PATTERNS, like_calls, quoted


def rows(con, sql, params=()):
    cur = con.cursor()
    cur.execute(sql, params)
    return sorted(cur.fetchall(), key=repr)


def name(text):
    return '"' + text.replace('"', '""') + '"'


def same_as_forced(con, table, column, condition):
    """The rows the condition keeps, counted and read, equal those of the
    forced form; returns how many it keeps."""
    found = 0
    for select in ("count(*)", column):
        sql = f"SELECT {select} FROM {table} WHERE "
        got = rows(con, sql + condition)
        assert got == rows(con, sql + f"({condition}) IS 1"), (table, column, condition)
        found = got[0][0] if select == "count(*)" else found
    return found


def literal(value):
    """A value as an SQL literal of the kind SQLite sees the column's
    values in."""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, float) and abs(value) == float("inf"):
        return "1e999" if value > 0 else "-1e999"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, decimal.Decimal):
        return str(float(value))
    if isinstance(value, datetime.datetime):
        return quoted(value.strftime("%Y-%m-%d %H:%M:%S"))
    if isinstance(value, str):
        return quoted(value)
    return None


def like_patterns(values):
    """Patterns from texts: their starts in each case, with _ and %, their
    ends, the whole text, and a few of every text's own."""
    patterns = {"%", "_%", "", "%a%", "%e"}
    for text in values[:4]:
        for start in (text[:1], text[:3]):
            patterns |= {start + "%", start.upper() + "%", start.lower() + "%", "_" + start[1:] + "%"}
        patterns |= {"%" + text[-2:], text, text.swapcase(), text[:1] + "%" + text[-1:]}
    return sorted(p for p in patterns if "\ufffd" not in p)


def bounds(values):
    """A few values of a column and the conditions to test with each."""
    picked = sorted(set(values), key=repr)
    picked = [picked[0], picked[len(picked) // 2], picked[-1]] if picked else []
    for value in picked:
        text = literal(value)
        if text is None:
            continue
        for op in ("=", "<", ">", "<=", ">="):
            yield f"{{c}} {op} {text}"
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            yield f"{{c}} > {literal(value + 0.5)}"
            yield f"{{c}} BETWEEN {text} AND {literal(value + 1000)}"
        else:
            yield f"{{c}} BETWEEN {text} AND {literal(picked[-1])}"


def fixture_files():
    root = fixtures_dir()
    return sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "*", "*.*db"))
                  if os.path.basename(os.path.dirname(p)) not in ("large", "refused"))


@pytest.mark.parametrize("fixture", fixture_files())
def test_terms_answer_as_sqlites_own_test_in_every_fixture(fixture, tmp_path):
    path = os.path.join(fixtures_dir(), fixture)
    if "loneSurrogates" in fixture:
        # Rows keyed from units they do not store: the copy stores them.
        from test_unpaired_surrogates import holding_units
        path = holding_units(tmp_path, fixture)
    try:
        con = ostrix.connect(Database=path, ReadOnly=True)
    except ostrix.Error:
        pytest.skip("the file does not open")
    tables = [r[0] for r in rows(con, "SELECT Name FROM MSysObjects WHERE Type = 1 AND Name NOT LIKE 'MSys%'")]
    tested = 0
    for table in tables:
        cur = con.cursor()
        try:
            cur.execute(f"SELECT * FROM {name(table)}")
            described = cur.description
            data = cur.fetchall()
        except ostrix.Error:
            continue  # a linked table
        for at, item in enumerate(described):
            # Texts, numbers and dates; no binary values.
            values = [r[at] for r in data if literal(r[at]) is not None]
            column = name(item[0])
            if any(isinstance(v, str) for v in values):
                for pattern in like_patterns([v for v in values if isinstance(v, str)]):
                    same_as_forced(con, name(table), column, f"{column} LIKE {quoted(pattern)}")
            for condition in bounds(values):
                same_as_forced(con, name(table), column, condition.replace("{c}", column))
            tested += 1
    con.close()
    if tables and tested == 0:
        pytest.skip("no table reads")


# Columns no index holds: Table2.column2 of the test file, filled with texts
# of many scripts, the empty text and NULL, and Table1's plain columns of
# every kind (C to I), filled with numbers and dates, NULL among them.
NUMBERS = [0, 1, -1, 7, 255, 32767, -32768, 2 ** 31 - 1, -2 ** 31, 12345, None]


@pytest.fixture(scope="module", params=["V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2010/testV2010.accdb"])
def scan_db(request, tmp_path_factory):
    path = copy_of(tmp_path_factory.mktemp("scans"), request.param)
    texts = TEXTS + ["", "  ", "a ", "A", "x\u00ady", "e\u0301", "\U0001F600x"] + ["Customer %d" % n for n in range(30)]
    if "1997" in request.param:
        texts = [t for t in texts if t.encode("cp1252", "ignore").decode("cp1252") == t]
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("DELETE FROM Table1")
    cur.execute("DELETE FROM Table2")
    cur.executemany("INSERT INTO Table2 (column1, column2) VALUES (?, ?)",
                    [(str(n), text) for n, text in enumerate(texts + [None, None])])
    values = []
    for n in range(60):
        number = NUMBERS[n % len(NUMBERS)]
        values.append((str(n), None if number is None else number % 256,
                       None if number is None else number % 32768 - (n % 2) * 16384, number,
                       None if number is None else number / 7,
                       datetime.datetime(1990 + n % 40, 1 + n % 12, 1 + n % 28, n % 24, n % 60),
                       None if number is None else number / 4, n % 3 == 0))
    cur.executemany("INSERT INTO Table1 (A, C, D, E, F, G, H, I) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", values)
    cur.executemany("INSERT INTO Table1 (A, F, I) VALUES (?, ?, 0)", [("inf", float("inf")), ("-inf", float("-inf"))])
    con.commit()
    yield con, texts
    con.close()


def test_like_over_a_column_no_index_holds(scan_db):
    con, texts = scan_db
    patterns = set(PATTERNS) | set(like_patterns(texts)) | {"customer 1%", "CUSTOMER _%", "%1", "Customer 2_"}
    for pattern in sorted(patterns):
        same_as_forced(con, "Table2", "column2", "column2 LIKE %s" % quoted(pattern))
        same_as_forced(con, "Table2", "column2", "column2 LIKE %s AND column1 LIKE '1%%'" % quoted(pattern))
        same_as_forced(con, "Table2", "column2", "column2 NOT LIKE %s" % quoted(pattern))
    assert same_as_forced(con, "Table2", "column2", "column2 LIKE 'customer 1%'") == 11
    assert same_as_forced(con, "Table2", "column2", "column2 LIKE ''") == 1
    same_as_forced(con, "Table2", "column2", "column2 LIKE NULL")
    # The table tests a literal pattern itself; the ESCAPE form and a
    # parameter stay SQLite's test.
    for pattern in ("customer 1%", "%ich", "_a%"):
        assert like_calls(con, "SELECT count(*) FROM Table2 WHERE column2 LIKE %s" % quoted(pattern)) == 0
    assert like_calls(con, "SELECT count(*) FROM Table2 WHERE column2 LIKE ?", ("a%",)) == 1
    same_as_forced(con, "Table2", "column2", "column2 LIKE 'a!_b' ESCAPE '!'")
    assert rows(con, "SELECT count(*) FROM Table2 WHERE column2 LIKE 'customer 1%' AND column1 LIKE '%'") == [(11,)]


@pytest.mark.parametrize("table,column", [("Table2", "column2")] + [("Table1", c) for c in "CDEFGHI"])
def test_comparisons_over_columns_no_index_holds(scan_db, table, column):
    con, _ = scan_db
    values = [r[0] for r in rows(con, f"SELECT {column} FROM {table} WHERE {column} IS NOT NULL")]
    conditions = list(bounds(values))
    for value in sorted(set(values), key=repr)[::3]:
        text = literal(value)
        conditions += [f"{{c}} = {text}", f"{{c}} < {text}", f"{{c}} >= {text}"]
    conditions += ["{c} > 'a'", "{c} < 'Z'", "{c} = ''", "{c} > -1e300", "{c} < 1.5", "{c} BETWEEN -3.5 AND 300",
                   "{c} = 7.0", "{c} > 9223372036854775807", "{c} < -9223372036854775808", "{c} <= 1e18"]
    conditions += ["{c} > 1e999", "{c} < -1e999", "{c} >= 1e999", "{c} IN (1, 7, 255, 'a', 0.5)", "{c} = -0.0",
                   "{c} > 1 AND {c} < 1000", "{c} < 300 AND {c} <> 7", "{c} BETWEEN 1 AND 'z'"]
    for condition in conditions:
        same_as_forced(con, table, column, condition.replace("{c}", column))
    # With parameters SQLite tests the term.
    for value in values[::5] + [1, 0.5, "a", None]:
        for op in ("=", "<", ">="):
            sql = f"SELECT count(*) FROM {table} WHERE {column} {op} ?"
            forced = f"SELECT count(*) FROM {table} WHERE ({column} {op} ?) IS 1"
            assert rows(con, sql, (value,)) == rows(con, forced, (value,)), (sql, value)


def column_reads(con, sql):
    """How many times SQLite's program for the statement reads a column."""
    return sum(1 for r in rows(con, "EXPLAIN " + sql) if r[1] == "VColumn")


def test_the_table_tests_comparisons_with_numbers_itself(scan_db):
    # A comparison of a plain number column with a literal number: SQLite
    # reads no value for it; with a text, a Date/Time or Yes/No column, a
    # parameter or the forced form, it does.
    con, _ = scan_db
    for column in "CDEFH":
        for condition in ("{c} < 100", "{c} = 7", "{c} >= 1.5", "{c} BETWEEN -3 AND 7.5", "{c} > 1 AND {c} <= 9"):
            assert column_reads(con, "SELECT count(*) FROM Table1 WHERE " + condition.format(c=column)) == 0
        assert column_reads(con, f"SELECT count(*) FROM Table1 WHERE {column} < '100'") == 1
        assert column_reads(con, f"SELECT count(*) FROM Table1 WHERE ({column} < 100) IS 1") == 1
    assert column_reads(con, "SELECT count(*) FROM Table1 WHERE G < '2000-01-01'") == 1
    assert column_reads(con, "SELECT count(*) FROM Table1 WHERE I = 1") == 1


def nan_double_table(tmp_path):
    """Table1 of the test file with Doubles in F, one of them a NaN written
    by another program (SQLite is given NULL for it)."""
    path = copy_of(tmp_path, "V2010/testV2010.accdb")
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("DELETE FROM Table1")
    cur.executemany("INSERT INTO Table1 (A, F) VALUES (?, ?)",
                    [("1", 5.0), ("2", 1234.5), ("3", -2.0), ("4", 0.0), ("5", None)])
    con.commit()
    con.close()
    with open(path, "rb") as f:
        data = f.read()
    marker = struct.pack("<d", 1234.5)
    assert data.count(marker) == 1
    with open(path, "wb") as f:
        f.write(data.replace(marker, struct.pack("<d", math.nan)))
    return path, "Table1", "F"


def large_number_table(tmp_path):
    """A Large Number column holding integers past 2^53, which no double
    holds exactly."""
    path = large_number_copy(tmp_path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("SELECT ID FROM Table1 ORDER BY ID")
    ids = [r[0] for r in cur.fetchall()]
    values = [2 ** 53, 2 ** 53 + 1, 2 ** 53 + 2, 2 ** 53 + 3, 2 ** 62 + 1, -2 ** 53 - 1, 2 ** 63 - 1, -2 ** 63]
    assert len(ids) >= len(values)
    for key, value in zip(ids, values):
        cur.execute("UPDATE Table1 SET DateNormal = ? WHERE ID = ?", (value, key))
    con.commit()
    con.close()
    return path, "Table1", "DateNormal"


# Stored numbers the table compares with literals itself: each condition
# keeps the rows SQLite's own test keeps.
STORED_NUMBERS = [
    ("NaN in a Double", nan_double_table,
     ["{c} = 5", "{c} = 5.0", "{c} <= 5", "{c} >= 5", "{c} <= 1e999", "{c} >= -1e999", "{c} >= 0", "{c} < 1e999",
      "{c} > -1e999", "{c} <= 0.0", "{c} = 1234.5"]),
    ("Large Number past 2^53 against REAL literals", large_number_table,
     ["{c} = 9007199254740992.0", "{c} = 9007199254740993.0", "{c} > 9007199254740992.0",
      "{c} >= 9007199254740994.0", "{c} < 9007199254740994.0", "{c} <= 9.007199254740995e15",
      "{c} = 4.611686018427388e18", "{c} > 4.611686018427387904e18", "{c} < -9007199254740992.0",
      "{c} >= 9.223372036854775807e18", "{c} < 9.2233720368547758e18", "{c} <= -9.223372036854775808e18",
      "{c} > -9.3e18", "{c} = 9007199254740993"]),
]


@pytest.mark.parametrize("label,make,conditions", STORED_NUMBERS, ids=[c[0] for c in STORED_NUMBERS])
def test_comparisons_with_stored_numbers_sqlite_sees_otherwise(tmp_path, label, make, conditions):
    path, table, column = make(tmp_path)
    con = ostrix.connect(Database=path, ReadOnly=True)
    for condition in conditions:
        condition = condition.format(c=column)
        # The table tests the condition: SQLite reads no value for it.
        assert column_reads(con, f"SELECT count(*) FROM {table} WHERE {condition}") == 0, condition
        same_as_forced(con, table, column, condition)
    con.close()
