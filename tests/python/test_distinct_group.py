"""DISTINCT and GROUP BY of an indexed column answer as sqlite3 over the same
rows and as the forced scan (+col), over indexes of many leaves: a number or
Date/Time column whose keys hold its values whole (one entry a key, the
value read from the key), and a text column whose keys fold case (its rows
answered from what a look at every key found)."""
import datetime
import math
import sqlite3

import pytest

import ostrix
from conftest import copy_of, fixture_path

D = datetime.datetime
INDEX_DB = "V1997/testIndexCodesV1997.mdb"


def dates(i, early=True):
    """Dates before 1899-12-30 with times (which SQLite orders otherwise
    than their keys) where Early, equal dates with other times, the same
    value again and again, and NULLs."""
    if i % 11 == 0:
        return None
    if i % 5 == 0:
        return D(1899 if early else 1999, 12, 20 + i % 9, (i * 7) % 24, i % 60)
    if i % 3 == 0:
        return D(2001, 5, 1 + i % 4, (i * 5) % 24)
    return D(1990, 1, 1) + datetime.timedelta(minutes=(i * 7919) % 500000)


def numbers(kind):
    def value(i):
        if i % 13 == 0:
            return None
        v = (i * 7919) % 1201 - 600  # negatives, zero, repeats
        if kind == "Byte":
            return abs(v) % 256
        if kind == "Integer":
            return v * 37
        if kind == "Long Integer":
            return v * 1000003
        if kind == "Currency":
            return v * 1.25
        return v / 8 if i % 2 else v * 1e-3  # Double, Single: fractions both sides of zero
    return value


# (table, the value of row i)
COLUMNS = [("Table6", dates), ("Table6_desc", dates)] + [
    (table + suffix, numbers(kind))
    for table, kind in (("Table2", "Long Integer"), ("Table3", "Integer"), ("Table4", "Double"),
                        ("Table5", "Single"), ("Table8", "Currency"), ("Table9", "Byte"))
    for suffix in ("", "_desc")]
ROWS = 3000


@pytest.fixture(scope="module", params=[True, False], ids=["early dates", "dates from 1899-12-30"])
def filled(tmp_path_factory, request):
    path = copy_of(tmp_path_factory.mktemp("distinct"), INDEX_DB)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    for table, value in COLUMNS:
        cur.executemany(f"INSERT INTO {table} (name, data) VALUES (?, ?)",
                        [(f"zq{i}", value(i, request.param) if value is dates else value(i)) for i in range(ROWS)])
    con.commit()
    con.close()
    return path


def texts(cur, sql):
    """The rows of SQL, each value as the text SQLite is given for it."""
    cur.execute(sql)
    return [tuple(None if v is None else v if isinstance(v, int) else str(v) for v in row) for row in cur.fetchall()]


@pytest.mark.parametrize("table", [c[0] for c in COLUMNS])
def test_distinct_and_group_by_through_the_index(filled, table):
    con = ostrix.connect(Database=filled, ReadOnly=True)
    cur = con.cursor()
    # The values as SQLite is given them, read by a scan, into sqlite3.
    cur.execute(f"SELECT data || '' FROM {table} WHERE +name LIKE 'zq%'")
    given = [r[0] for r in cur.fetchall()]
    assert len(given) == ROWS
    native = sqlite3.connect(":memory:")
    native.execute("CREATE TABLE t (d)")
    native.executemany("INSERT INTO t VALUES (?)", [(g,) for g in given])
    numeric = not table.startswith("Table6")
    cast = "CAST(d AS REAL)" if numeric else "d"
    want_count = native.execute(f"SELECT count(*) FROM (SELECT DISTINCT {cast} FROM t)").fetchone()[0]
    want_groups = sorted(native.execute(f"SELECT {cast}, count(*) FROM t GROUP BY {cast}").fetchall(),
                         key=repr)
    # Twice: the second walk may answer from what the first learnt.
    for _ in range(2):
        for column in ("data", "+data"):
            cur.execute(f"SELECT count(*) FROM (SELECT DISTINCT {column} FROM {table})")
            extra = cur.fetchone()[0] - want_count
            # The fixture's own rows, beside those added.
            cur.execute(f"SELECT count(*) FROM (SELECT DISTINCT {column} FROM {table} WHERE NOT +name LIKE 'zq%')")
            assert extra <= cur.fetchone()[0], (table, column)
            cur.execute(f"SELECT DISTINCT {column} FROM {table}")
            got = cur.fetchall()
            assert len(got) == len(set(got)), (table, column)
        distinct = sorted(texts(cur, f"SELECT DISTINCT data FROM {table}"), key=repr)
        assert distinct == sorted(texts(cur, f"SELECT DISTINCT +data FROM {table}"), key=repr), table
        # Ordered by the column itself, the one form of DISTINCT SQLite
        # leaves wholly to the walk (no temporary b-tree, no sort): the same
        # values, in the order of its own sort.
        ordered = texts(cur, f"SELECT DISTINCT data FROM {table} ORDER BY data")
        assert sorted(ordered, key=repr) == distinct, table
        assert ordered == texts(cur, f"SELECT DISTINCT +data FROM {table} ORDER BY +data"), table
        cur.execute(f"EXPLAIN QUERY PLAN SELECT DISTINCT data FROM {table} ORDER BY data")
        assert not any("TEMP B-TREE" in row[-1] for row in cur.fetchall()), table
        grouped = texts(cur, f"SELECT data, count(*) FROM {table} GROUP BY data")
        assert sorted(grouped, key=repr) == sorted(texts(cur, f"SELECT +data, count(*) FROM {table} GROUP BY +data"),
                                                   key=repr), table
        # Over the rows added alone, as sqlite3 answers.
        cur.execute(f"SELECT data, count(*) FROM {table} WHERE +name LIKE 'zq%' GROUP BY data")
        got = cur.fetchall()
        assert sum(n for _, n in got) == ROWS
        if numeric:
            def rounded(groups):  # a Single's text holds 15 digits of its double
                return sorted(("" if v is None else f"{float(v):.9g}", n) for v, n in groups)
            assert rounded(got) == rounded(want_groups), table
            assert not any(v is not None and math.isnan(v) for v, _ in got)
        else:
            assert len(got) == len(want_groups), table
    con.close()


def test_distinct_dates_answer_as_sqlite3_over_the_orders():
    """The Orders' dates (an index of some hundred leaves): the DISTINCT
    counts and lists what sqlite3 counts over the same texts."""
    con = ostrix.connect(Database=fixture_path("large/orders50k_v2010.accdb"), ReadOnly=True)
    cur = con.cursor()
    cur.execute("SELECT OrderDate || '' FROM Orders")
    native = sqlite3.connect(":memory:")
    native.execute("CREATE TABLE t (d)")
    native.executemany("INSERT INTO t VALUES (?)", cur.fetchall())
    want = native.execute("SELECT count(*) FROM (SELECT DISTINCT d FROM t)").fetchone()[0]
    for _ in range(2):
        cur.execute("SELECT count(*) FROM (SELECT DISTINCT OrderDate FROM Orders)")
        assert cur.fetchone()[0] == want
        cur.execute("SELECT DISTINCT OrderDate FROM Orders")
        assert sorted(str(r[0]) for r in cur.fetchall()) == sorted(
            str(D.fromisoformat(r[0])) for r in native.execute("SELECT DISTINCT d FROM t"))
        cur.execute("SELECT count(*) FROM (SELECT DISTINCT OrderID FROM Orders)")
        assert cur.fetchone()[0] == native.execute("SELECT count(*) FROM t").fetchone()[0]
    con.close()


@pytest.mark.parametrize("variants", [False, True], ids=["one value a key", "case variants"])
def test_group_by_text_answers_as_before_and_as_the_scan(tmp_path, variants):
    """GROUP BY Customer through its index (whose keys fold case): the
    groups, their counts and the value each gives are those of the walk that
    reads every row (a term keeps it from learning the keys, the first time),
    before and after a look at every key, and the counts those of the scan.
    With case variants and NULLs among the rows, a key holds several values."""
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    rows = [(None,)] * 7
    if variants:
        rows += [("CUSTOMER 12",), ("customer 12",), ("Customer 4999 ",), ("customer 7",)] * 3
    cur.executemany("INSERT INTO Orders (Customer) VALUES (?)", rows)
    con.commit()
    con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    termed = "SELECT Customer, count(*) FROM Orders WHERE Customer >= '' GROUP BY Customer"
    whole = "SELECT Customer, count(*) FROM Orders GROUP BY Customer"
    cur.execute(termed)
    before = cur.fetchall()
    assert len(before) > 1000
    for _ in range(2):
        cur.execute(whole)
        got = cur.fetchall()
        assert got[0] == (None, 7)
        assert got[1:] == before
        cur.execute(termed)
        assert cur.fetchall() == before
        cur.execute("SELECT DISTINCT Customer FROM Orders")
        assert sorted(r[0] or "" for r in cur.fetchall()) == sorted([""] + [r[0] for r in before]) or variants
    # The scan groups as the index does, whichever value it gives a group.
    cur.execute("SELECT +Customer, count(*) FROM Orders GROUP BY +Customer")
    scan = cur.fetchall()
    assert sorted(n for _, n in scan) == sorted(n for _, n in got)
    assert sorted((v or "").casefold().rstrip() for v, _ in scan) == sorted((v or "").casefold().rstrip()
                                                                           for v, _ in got)
    con.close()


def test_group_by_text_after_a_write_between(tmp_path):
    """A write after a walk learnt that each key holds one value: the next
    GROUP BY (and DISTINCT) counts the new case variant in its group, as
    the scan does."""
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    whole = "SELECT Customer, count(*) FROM Orders GROUP BY Customer"
    cur.execute(whole)
    before = dict(cur.fetchall())
    cur.execute("SELECT Customer FROM Orders WHERE OrderID = 1")
    name = cur.fetchone()[0]
    cur.execute("INSERT INTO Orders (Customer) VALUES (?)", (name.upper(),))
    con.commit()
    for _ in range(2):
        cur.execute(whole)
        after = cur.fetchall()
        groups = {v.casefold(): (v, n) for v, n in after}
        value, count = groups[name.casefold()]
        assert count == before[name] + 1 and value in (name, name.upper())
        assert len(after) == len(before)
        cur.execute("SELECT +Customer, count(*) FROM Orders GROUP BY +Customer")
        assert sorted(n for _, n in cur.fetchall()) == sorted(n for _, n in after)
        cur.execute("SELECT count(*) FROM (SELECT DISTINCT Customer FROM Orders)")
        distinct = cur.fetchone()[0]
        cur.execute("SELECT count(*) FROM (SELECT DISTINCT +Customer FROM Orders)")
        assert distinct == cur.fetchone()[0] == len(before)  # the column's collation folds case
    con.close()
