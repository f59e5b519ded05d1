"""Decimal columns in SQL. SQLite sees a Decimal value as a number (REAL, the
double Python reads), so SQL over a Decimal column answers as the same SQL
over a plain SQLite table holding the same values as REAL; a plain read, the
conditions the table takes itself and writes keep what they were."""
import random
import sqlite3
import subprocess
from decimal import Decimal

import pytest

import ostrix
from conftest import copy_of, tool_path

FILES = ["V2000/fixedNumericTestV2000.mdb", "V2010/fixedNumericTestV2010.accdb"]

# (col1, col2 Decimal(18, 0), col3 Decimal(10, 2)): ten tens, and values that
# sort differently as text and as numbers.
ROWS = ([(f"r{i:02}", 10, 10) for i in range(10)] +
        [("r10", 0, 0), ("r11", 3, 2.5), ("r12", 90, -7.25), ("r13", 300, 300), ("r14", -4, 0.01),
         ("r15", None, None), ("r16", 25, None)])


def patch_decimal_columns(path, types):
    """Gives columns of `test` other precisions and scales: Types maps a
    column (2 for col2 ... 7 for col7) to (precision, scale), written into
    bytes 11 and 12 of its Decimal(18, 0) column descriptor (25 bytes each,
    col2 to col7 in order) in the table definition (a 4096-byte page)."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for start in range(0, len(data), 4096):
            block = data[start:start + 4096]
            if block[0] != 2 or "col7".encode("utf-16-le") not in block:
                continue
            found = [o for o in range(4096 - 25) if block[o] == 0x10 and block[o + 11] == 18 and block[o + 12] == 0]
            assert len(found) == 6 and found[1] - found[0] == 25, found
            for column, (precision, scale) in types.items():
                at = start + found[column - 2]
                data[at + 11:at + 13] = bytes([precision, scale])
            f.seek(0)
            f.write(data)
            return
    raise AssertionError("no definition of test")


def patch_col3_to_decimal_10_2(path):
    """col3 of `test` becomes Decimal(10, 2), which the virtual table declares
    BCD (col2, Decimal(18, 0), stays FMTBCD)."""
    patch_decimal_columns(path, {3: (10, 2)})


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
    # A value copied by SQL is written from the double (its shortest text);
    # an UPDATE keeps every stored digit of the columns it does not assign,
    # and of a column given the double it holds.
    cur.execute("UPDATE test SET col4 = col2 WHERE col1 = 'r13'")
    cur.execute("UPDATE test SET col2 = col2 WHERE col1 = 'r13'")
    cur.execute("UPDATE test SET col4 = col2 + 1 WHERE col1 = 'r12'")
    cur.execute("UPDATE test SET col1 = 'r13x' WHERE col1 = 'r13'")
    con.commit()
    con.close()
    assert mdb_value(path, "col2", "r13x") == [str(big)]
    assert mdb_value(path, "col4", "r13x") == ["123456789012345680"]
    assert mdb_value(path, "col4", "r12") == ["91"]


# Values that SQL copies: (precision, scale) of the columns, and the stored
# values (their negatives too). Exact where the double's shortest text is
# the value; beyond, that text (within the column) is what a copy writes.
COPY_CASES = [
    ((18, 4), ["1", "0.1", "12.3456", "123456789012.3456", "12345678901234.5678", "99999999999999.9999",
               "0.0001", "5000000000000.5"]),
    ((28, 4), ["999999999999999", "1000000000000000", "9007199254740993", "12345678901234567",
               "1234567890123456", "123456789012345678901234.5678", "100000000000000000000000"]),
    ((28, 10), ["0.0000000001", "3.1415926535", "123456789012345678.0123456789", "0.0784734499",
                "999999999999999999.9999999999"]),
    ((28, 0), ["9223372036854775807", "9223372036854775808", "9223372036854774784", "18446744073709551616"]),
    ((18, 0), ["999999999999999999", "123456789012345678", "100000000000000000"]),
]


def mdb_rows(path):
    """col1 -> (col2, col3) as mdb-export prints them (every digit of the scale)."""
    out = subprocess.run(["mdb-export", path, "test"], check=True, capture_output=True, text=True).stdout
    lines = [line.split(",") for line in out.splitlines()]
    head = lines[0]
    return {line[0].strip('"'): (line[head.index("col2")], line[head.index("col3")]) for line in lines[1:]}


def in_scale(value, scale):
    return f"{value:.{scale}f}"


def fraction_digits(value):
    return max(0, -value.normalize().as_tuple().exponent)


def copied(text, precision, scale):
    """What a copy by SQL writes for the stored Text: the double's shortest
    text; where that has too many decimals, its 15-digit text; None where the
    column refuses the result."""
    d = float(Decimal(text))
    value = Decimal(repr(d))
    if fraction_digits(value) > scale:
        fifteen = "%.15g" % d
        if "e" in fifteen:
            return None
        value = Decimal(fifteen)
    whole = len(str(int(abs(value)))) if abs(value) >= 1 else 0
    if fraction_digits(value) > scale or whole + fraction_digits(value) > precision:
        return None
    return value


def jetsql_text(text, scale):
    """jetsql's text of a Decimal result: the double's shortest text, with
    zeros to the scale where it has at most 15 significant digits."""
    shortest = format(Decimal(repr(float(Decimal(text)))).normalize(), "f")
    digits = shortest.lstrip("-").replace(".", "").strip("0")
    if len(digits) > 15 or fraction_digits(Decimal(shortest)) >= scale:
        return shortest
    return shortest + ("" if "." in shortest else ".") + "0" * (scale - fraction_digits(Decimal(shortest)))


@pytest.mark.parametrize("types,values", COPY_CASES, ids=[f"{p}_{s}" for (p, s), _ in COPY_CASES])
def test_sql_copies_keep_the_digits_a_double_holds(tmp_path, types, values):
    precision, scale = types
    path = copy_of(tmp_path, "V2010/fixedNumericTestV2010.accdb")
    patch_decimal_columns(path, {2: types, 3: types})
    values = values + ["-" + v for v in values] + ["0"]
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("DELETE FROM test")
    for i, v in enumerate(values):
        cur.execute("INSERT INTO test (col1, col2) VALUES (?, ?)", (f"v{i}", v))
    con.commit()
    # SET a = a over the whole table: no row changes.
    cur.execute("UPDATE test SET col2 = col2")
    assert cur.rowcount == len(values)
    refused = set()
    for i, v in enumerate(values):
        try:
            cur.execute("UPDATE test SET col3 = col2 WHERE col1 = ?", (f"v{i}",))
            cur.execute("INSERT INTO test (col1, col2) SELECT 'c' || col1, col2 FROM test WHERE col1 = ?", (f"v{i}",))
        except ostrix.DataError as e:
            assert "is not a valid decimal value" in str(e)
            refused.add(i)
    con.commit()
    con.close()
    rows = mdb_rows(path)
    sql = subprocess.run([tool_path("jetsql"), path, "SELECT col1, col2 FROM test"], check=True, capture_output=True,
                         text=True).stdout.splitlines()[1:]
    printed = dict(line.split(",", 1) for line in sql)
    for i, v in enumerate(values):
        stored = in_scale(Decimal(v), scale)
        want = copied(v, precision, scale)
        assert (i in refused) == (want is None), v
        assert rows[f"v{i}"] == (stored, "" if want is None else in_scale(want, scale)), v
        if want is not None:
            assert rows[f"cv{i}"][0] == in_scale(want, scale), v
            # Up to 15 significant digits, and beyond wherever the double's
            # shortest text is the value, a copy is exact.
            if len(Decimal(v).normalize().as_tuple().digits) <= 15:
                assert want == Decimal(v), v
        assert printed[f"v{i}"] == jetsql_text(v, scale), v


def test_values_with_binary_noise_are_written_as_computed_to_15_digits(tmp_path):
    """Popularity is a Numeric(18, 6) column; a result whose shortest text has
    more decimals than that is written from its 15-digit text, as before;
    one whose 15-digit text has too many too is refused."""
    path = copy_of(tmp_path, "V2010/calcFieldTestV2010.accdb")
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cases = [(1, "0.1 + 0.2", "0.300000"), (2, "1.1 * 3", "3.300000"), (3, "Popularity * 3", "0.036900"),
             (4, "Popularity", "102030405060.654321")]
    for key, expression, _ in cases:
        cur.execute(f"UPDATE Table1 SET Popularity = {expression} WHERE ID = {key}")
    with pytest.raises(ostrix.DataError, match="Column \"Popularity\" \\(Decimal\\) cannot store 0.333333333333333: "
                                           "0.333333333333333 is not a valid decimal value"):
        cur.execute("UPDATE Table1 SET Popularity = 1.0 / 3 WHERE ID = 1")
    con.commit()
    con.close()
    out = subprocess.run(["mdb-export", path, "Table1"], check=True, capture_output=True, text=True).stdout
    lines = [line.split(",") for line in out.splitlines()]
    at = lines[0].index("Popularity")
    got = {int(line[0]): line[at] for line in lines[1:]}
    assert got == {key: text for key, _, text in cases}


def test_jetsql_prints_decimals_as_their_doubles_hold_them(tmp_path):
    """A stored Numeric(18, 6) prints with its zeros; a calculated
    Decimal of 28 digits prints as the double SQL has, no zeros added."""
    path = copy_of(tmp_path, "V2010/calcFieldTestV2010.accdb")
    out = subprocess.run([tool_path("jetsql"), path, "SELECT ID, Popularity, BigNumTest FROM Table1 ORDER BY ID"],
                         check=True, capture_output=True, text=True).stdout
    assert out.splitlines() == [
        "ID,Popularity,BigNumTest",
        "1,50.325000,56505085819.42479",
        "2,-36.222200,-0.0784734499180613",
        "3,0.012300,0",
        "4,102030405060.65433,0.0000002787019289824217",  # 18 digits: the double's
    ]


def test_where_an_integer_beyond_a_double_meets_a_decimal(tmp_path):
    """SQLite compares an INTEGER with the REAL a Decimal column gives
    exactly: a 17-digit integer no double holds finds nothing, its REAL form
    finds the row (as the README says)."""
    path = copy_of(tmp_path, "V2010/fixedNumericTestV2010.accdb")
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("INSERT INTO test (col1, col2) VALUES ('big', '12345678901234567')")
    cur.execute("INSERT INTO test (col1, col2) VALUES ('odd', '9007199254740993')")
    for where, count in [("col2 = 12345678901234567", 0), ("+col2 = 12345678901234567", 0),
                         ("col2 = 12345678901234567.0", 1), ("col2 = 9007199254740993", 0),
                         ("+col2 = 9007199254740993", 0), ("col2 = 9007199254740993.0", 1)]:
        cur.execute(f"SELECT count(*) FROM test WHERE {where}")
        assert cur.fetchone()[0] == count, where
    # An integer written to the column keeps its digits; one equal to the
    # double SQL read keeps the stored ones.
    cur.execute("UPDATE test SET col3 = 12345678901234567, col2 = 12345678901234568 WHERE col1 = 'big'")
    con.commit()
    con.close()
    assert mdb_rows(path)["big"] == ("12345678901234567", "12345678901234567")


def test_decimals_reach_sql_as_their_nearest_double(tmp_path):
    """Values of every size and scale a Decimal holds read through SQL as
    the correctly rounded double of their digits."""
    path = copy_of(tmp_path, "V2010/fixedNumericTestV2010.accdb")
    patch_decimal_columns(path, {2: (28, 0), 3: (28, 10), 4: (28, 28), 5: (18, 4), 6: (28, 4)})
    rnd = random.Random(49)
    columns = {"col2": 0, "col3": 10, "col4": 28, "col5": 4, "col6": 4}
    digits = {"col2": 28, "col3": 28, "col4": 28, "col5": 18, "col6": 28}
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("DELETE FROM test")
    rows = []
    for i in range(600):
        row = []
        for name, scale in columns.items():
            size = rnd.choice([1, 2, 5, 15, 16, 17, 18, digits[name]])
            size = min(size, digits[name])
            value = Decimal(rnd.randrange(-10 ** size + 1, 10 ** size)).scaleb(-scale)
            row.append(format(value, "f"))
        rows.append(row)
        cur.execute("INSERT INTO test (col1, col2, col3, col4, col5, col6) VALUES (?, ?, ?, ?, ?, ?)",
                    [f"r{i}"] + row)
    con.commit()
    cur.execute("SELECT col1, col2, col3, col4, col5, col6 FROM test")
    got = {r[0]: list(r[1:]) for r in cur.fetchall()}
    for i, row in enumerate(rows):
        assert got[f"r{i}"] == [float(Decimal(v)) for v in row], row
    # The same doubles where SQL computes with them.
    cur.execute("SELECT col1, col2 + 0, col3 * 1, min(col4), col5 - 0, col6 + 0 FROM test GROUP BY col1")
    for r in cur.fetchall():
        row = rows[int(r[0][1:])]
        assert list(r[1:]) == [float(Decimal(v)) for v in row]
    con.close()
