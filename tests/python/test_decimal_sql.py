"""Decimal columns in SQL. SQLite sees a Decimal value as a number (REAL, the
double Python reads), so SQL over a Decimal column answers as the same SQL
over a plain SQLite table holding the same values as REAL; a plain read, the
conditions the table takes itself and writes keep what they were."""
import sqlite3
import subprocess

import pytest

import ostrix
from conftest import copy_of

FILES = ["V2000/fixedNumericTestV2000.mdb", "V2010/fixedNumericTestV2010.accdb"]

# (col1, col2 Decimal(18, 0), col3 Decimal(10, 2)): ten tens, and values that
# sort differently as text and as numbers.
ROWS = ([(f"r{i:02}", 10, 10) for i in range(10)] +
        [("r10", 0, 0), ("r11", 3, 2.5), ("r12", 90, -7.25), ("r13", 300, 300), ("r14", -4, 0.01),
         ("r15", None, None), ("r16", 25, None)])


def patch_col3_to_decimal_10_2(path):
    """col3 of `test` becomes Decimal(10, 2), which the virtual table declares
    BCD (col2, Decimal(18, 0), stays FMTBCD): the precision and scale bytes
    (11 and 12) of the second of the six Decimal(18, 0) column descriptors
    (25 bytes each) in the table definition (a 4096-byte page)."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for start in range(0, len(data), 4096):
            block = data[start:start + 4096]
            if block[0] != 2 or "col7".encode("utf-16-le") not in block:
                continue
            found = [o for o in range(4096 - 25) if block[o] == 0x10 and block[o + 11] == 18 and block[o + 12] == 0]
            assert len(found) == 6 and found[1] - found[0] == 25, found
            data[start + found[1] + 11:start + found[1] + 13] = bytes([10, 2])
            f.seek(0)
            f.write(data)
            return
    raise AssertionError("no definition of test")


@pytest.fixture(params=FILES)
def decimals(request, tmp_path):
    """An Access copy and an SQLite table of the same rows as REAL."""
    path = copy_of(tmp_path, request.param)
    patch_col3_to_decimal_10_2(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("DELETE FROM test")
    for row in ROWS:
        cur.execute("INSERT INTO test (col1, col2, col3) VALUES (?, ?, ?)", row)
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE test (col1 TEXT, col2 REAL, col3 REAL)")
    lite.executemany("INSERT INTO test VALUES (?, ?, ?)", ROWS)
    lite.create_function("Nz", 2, lambda v, d: d if v is None else v)
    lite.create_function("IsNull_", 1, lambda v: v is None)  # ISNULL is an SQLite keyword
    lite.create_function("IIf", 3, lambda c, a, b: a if c else b)
    try:
        yield con, lite, path
    finally:
        lite.close()
        try:
            con.close()
        except ostrix.Error:
            pass  # closed by the test


# Each SQL runs over both; ORDER BY cases compare in order, the others as
# sorted lists.
CASES = [
    "SELECT count(*) FROM test WHERE col2 = 10",
    "SELECT count(*) FROM test WHERE +col2 = 10",
    "SELECT count(*) FROM test WHERE col2 + 0 = 10",
    "SELECT count(*) FROM test WHERE col3 = '2.5'",
    "SELECT count(*) FROM test WHERE col2 >= 100",
    "SELECT count(*) FROM test WHERE Nz(col2, 0) >= 100",
    "SELECT count(*) FROM test WHERE coalesce(col2, 0) >= 100",
    "SELECT count(*) FROM test WHERE IIf(IsNull(col2), 0, col2) >= 100",
    "SELECT count(*) FROM test WHERE col3 BETWEEN 0 AND 10",
    "SELECT count(*) FROM test WHERE +col3 BETWEEN 0 AND 10",
    "SELECT count(*) FROM test WHERE col2 IN (3, 90, 300)",
    "SELECT count(*) FROM test WHERE col2 < col3",
    "SELECT max(col2), min(col2), sum(col2), avg(col2), total(col3), count(DISTINCT col2) FROM test",
    "SELECT max(Nz(col2, 0)), max(col3), min(col3), max(coalesce(col3, col2)) FROM test",
    "SELECT col2 FROM test UNION SELECT 10 ORDER BY 1",
    "SELECT col3 FROM test UNION SELECT 2 UNION SELECT 2.5 ORDER BY 1",
    "SELECT col1, col2 / 4, col3 / 4, col2 + col3, col2 * 2 FROM test ORDER BY col1",
    "SELECT col1, typeof(col2), typeof(col3), col2 || '', col3 || '' FROM test ORDER BY col1",
    "SELECT col2, count(*) FROM test GROUP BY col2 ORDER BY col2",
    "SELECT col1 FROM test ORDER BY col3 DESC, col1",
    "SELECT col1, CASE WHEN col2 > col3 THEN 'more' ELSE 'not' END FROM test ORDER BY col1",
    "SELECT count(*) FROM test a JOIN test b ON a.col2 = b.col3",
    "SELECT count(*) FROM test a JOIN test b ON +a.col2 = b.col3 + 0",
    "SELECT a.col1, b.col1 FROM test a, test b WHERE a.col2 > 50 AND b.col3 = a.col2 ORDER BY 1, 2",
]


def number_key(row):
    return [(v is None, str(type(v)), v if v is not None else 0) for v in row]


@pytest.mark.parametrize("sql", CASES)
def test_sql_over_a_decimal_column_answers_as_over_real(decimals, sql):
    con, lite, _ = decimals
    cur = con.cursor()
    cur.execute(sql)
    got = [tuple(r) for r in cur.fetchall()]
    want = lite.execute(sql.replace("IsNull(", "IsNull_(")).fetchall()
    if "ORDER BY" not in sql:
        got, want = sorted(got, key=number_key), sorted(want, key=number_key)
    assert got == want
    # As numbers, not texts that equal them (a result column typed by a
    # Decimal column gives its integers as float).
    kinds = [[(v is None, isinstance(v, str)) for v in r] for r in got]
    assert kinds == [[(v is None, isinstance(v, str)) for v in r] for r in want]


def test_a_plain_read_gives_python_what_it_gave(decimals):
    con, _, _ = decimals
    cur = con.cursor()
    cur.execute("SELECT col2, col3 FROM test WHERE col1 = 'r12'")
    assert cur.fetchall() == [(90.0, -7.25)]
    assert [d[1] for d in cur.description] == [ostrix.NUMBER, ostrix.NUMBER]
    # The type codes of the virtual table's declared types: FMTBCD and BCD.
    assert [d[1] for d in cur.description] == [5021, 5020]
    cur.execute("SELECT col2, col3 FROM test WHERE col1 = 'r11'")
    row = cur.fetchone()
    assert row == (3.0, 2.5) and all(type(v) is float for v in row)


def mdb_value(path, column, key):
    out = subprocess.run(["mdb-export", path, "test"], check=True, capture_output=True, text=True).stdout
    lines = [line.split(",") for line in out.splitlines()]
    at = lines[0].index(column)
    return [line[at] for line in lines[1:] if line[0] == f'"{key}"']


def test_beyond_fifteen_digits_sql_sees_the_nearest_double(decimals):
    con, _, path = decimals
    big = 123456789012345678  # 18 digits: no double holds it
    near = float(big)  # 123456789012345680
    cur = con.cursor()
    cur.execute("UPDATE test SET col2 = ? WHERE col1 = 'r13'", (big,))
    cur.execute("SELECT col2 FROM test WHERE col1 = 'r13'")
    assert cur.fetchall() == [(near,)]
    for sql in [f"SELECT count(*) FROM test WHERE col2 = {near!r}", f"SELECT count(*) FROM test WHERE +col2 = {near!r}",
                "SELECT count(*) FROM test WHERE col2 > 1e17", "SELECT count(*) FROM test WHERE col2 = (SELECT max(col2) FROM test)"]:
        cur.execute(sql)
        assert cur.fetchall() == [(1,)], sql
    # A value copied by SQL is written from the double, which from 1e15 up
    # the column refuses; an UPDATE keeps every stored digit of the columns
    # it does not assign.
    with pytest.raises(ostrix.OperationalError, match="is not a valid decimal value"):
        cur.execute("UPDATE test SET col4 = col2 WHERE col1 = 'r13'")
    cur.execute("UPDATE test SET col4 = col2 + 1 WHERE col1 = 'r12'")
    cur.execute("UPDATE test SET col1 = 'r13x' WHERE col1 = 'r13'")
    con.commit()
    con.close()
    assert mdb_value(path, "col2", "r13x") == [str(big)]
    assert mdb_value(path, "col4", "r12") == ["91"]
