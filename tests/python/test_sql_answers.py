"""What SQL on an Access connection answers where SQLite alone would answer
otherwise: LIKE folds case for every letter, a truth value is one number
everywhere, and an expression column's values keep their own types whatever
the first row holds. Every test works on a copy of a fixture."""
import fnmatch
import re
import sqlite3
import struct

import pytest

import ostrix
from conftest import copy_of

TEST_DB = "V2010/testV2010.accdb"


def rows(con, sql, params=()):
    cur = con.cursor()
    cur.execute(sql, params)
    return cur.fetchall()


# ---------------------------------------------------------------------------
# LIKE

TEXTS = [
    "Berlin", "BERLIN", "berlin", "Berlín",              # ASCII and an accent
    "München", "MÜNCHEN", "Munchen", "Spécialités", "SPÉCIALITÉS", "Specialites",  # Latin-1
    "Ωμέγα", "ΩΜΈΓΑ", "σίσυφος", "ΣΊΣΥΦΟΣ", "Σίσυφος",    # Greek, final sigma
    "Москва", "МОСКВА", "москва",                        # Cyrillic
    "straße", "STRASSE", "STRAẞE", "strasse",             # sharp s
    "ｆｕｌｌ", "ＦＵＬＬ", "full",                        # full-width
    "100%", "a_b", "a-b", "Ǆemal", "ǆemal",
]

PATTERNS = [
    "berlin", "BERL_N", "%Í%", "ber%", "MÜNCHEN", "mü%", "%Ü%", "%ÉS%", "%és", "SPECIALITES", "%ü%",
    "ΩΜΈΓΑ", "ωμέγα", "%ς", "%Σ", "σ%", "_ΊΣΥΦΟΣ", "МОСКВА", "мос%", "%К_А",
    "straße", "STRASSE", "%ẞ%", "%ß%", "stra_e", "ＦＵＬＬ", "ｆ%", "%ＬＬ", "FULL",
    "%", "_", "", "%\\%", "a\\_b", "%ǅ%",
]


def simple_fold(text):
    # One character for one: the full folding where it keeps one character
    # (ς to σ), else the lower case where that does (ẞ to ß), else itself.
    out = []
    for c in text:
        folded, lower = c.casefold(), c.lower()
        out.append(folded if len(folded) == 1 else lower if len(lower) == 1 else c)
    return "".join(out)


def like(pattern, text, escape=None):
    regex, i = "", 0
    while i < len(pattern):
        c = pattern[i]
        if escape is not None and c == escape:
            i += 1
            if i == len(pattern):
                return False
            regex += re.escape(simple_fold(pattern[i]))
        elif c == "%":
            regex += ".*"
        elif c == "_":
            regex += "."
        else:
            regex += re.escape(simple_fold(c))
        i += 1
    return re.fullmatch(regex, simple_fold(text), re.DOTALL) is not None


@pytest.fixture(scope="module")
def texts_db(tmp_path_factory):
    path = copy_of(tmp_path_factory.mktemp("like"), TEST_DB)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("DELETE FROM Table1")
    cur.executemany("INSERT INTO Table1 (A, B, I) VALUES (?, ?, ?)",
                    [(str(n), t, n % 2 == 0) for n, t in enumerate(TEXTS)])
    con.commit()
    yield con
    con.close()


@pytest.mark.parametrize("pattern", PATTERNS)
def test_like_folds_case_of_every_letter(texts_db, pattern):
    expected = {t for t in TEXTS if like(pattern, t)}
    got = {r[0] for r in rows(texts_db, "SELECT B FROM Table1 WHERE B LIKE ?", (pattern,))}
    assert got == expected
    # NOT LIKE takes the rest; the escape form agrees with the plain one.
    got = {r[0] for r in rows(texts_db, "SELECT B FROM Table1 WHERE B NOT LIKE ?", (pattern,))}
    assert got == set(TEXTS) - expected
    expected = {t for t in TEXTS if like(pattern, t, "\\")}
    got = {r[0] for r in rows(texts_db, "SELECT B FROM Table1 WHERE B LIKE ? ESCAPE '\\'", (pattern,))}
    assert got == expected


@pytest.mark.parametrize("sql,expected", [
    ("SELECT 'München' LIKE 'MÜNCHEN', 'Spécialités' LIKE '%ÉS%', 'e' LIKE 'é', 'ß' LIKE 'SS'", (1, 1, 0, 0)),
    ("SELECT like('mü%', 'MÜNCHEN'), like('a!%', 'a%', '!'), like('a!%', 'ab', '!')", (1, 1, 0)),
    ("SELECT NULL LIKE 'a', 'a' LIKE NULL, 'a' LIKE 'a' ESCAPE NULL", (None, None, None)),
    ("SELECT 12 LIKE '1_', 'x%y' LIKE 'x%%y' ESCAPE '%', 'xzy' LIKE 'x%%y' ESCAPE '%'", (1, 1, 0)),
])
def test_like_forms(texts_db, sql, expected):
    assert rows(texts_db, sql) == [expected]


def test_like_escape_of_two_characters_fails(texts_db):
    with pytest.raises(ostrix.Error, match="ESCAPE expression must be a single character"):
        rows(texts_db, "SELECT 'a' LIKE 'a' ESCAPE 'xy'")


@pytest.mark.parametrize("pattern", ["M*", "m*", "*Ü*", "[Ss]tra*", "ＦＵ??"])
def test_glob_keeps_its_case(texts_db, pattern):
    expected = {t for t in TEXTS if fnmatch.fnmatchcase(t, pattern)}
    got = {r[0] for r in rows(texts_db, "SELECT B FROM Table1 WHERE B GLOB ?", (pattern,))}
    assert got == expected


# ---------------------------------------------------------------------------
# Text ranges, LIKE and min() through an index: Table1.B has an index, and
# each answer equals that of the same question through a scan (+B), in
# files of each sort order (97, legacy General, General).

# Texts differing in case, accents, trailing marks and blanks, letters
# spelled by two codes, and punctuation that keys after the letters (every
# one in the 97 order's code page too).
RANGE_TEXTS = [
    "a", "A", "á", "Á", "à", "ä", "a ", "a  ", "a-", "a.", "-a", "a'b", "ab", "aB", "Ab", "a b", "a-b", "ab-",
    "æ", "ae", "AE", "Æ", "ß", "ss", "SS", "straße", "strasse", "Straße", "œuvre", "oeuvre", "Œuvre", "e", "é",
    "ë", "E", "É", "x", "xy", "x\u00ady", "zz", "Customer 12", "customer 123", "CUSTOMER 1234", "€5", "™",
]
# Width, kana, Greek, combining marks and a letter beyond the plane: files
# of version 4 on.
WIDE_TEXTS = ["ａ", "Ａ", "ａｂ", "σ", "Σ", "ς", "ア", "ｱ", "あ", "ǅ", "a\u0300", "a\u0308", "\U00010400", "\U00010428"]
RANGE_FILES = ["V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2010/testV2010.accdb"]


@pytest.fixture(scope="module", params=RANGE_FILES)
def ranges_db(request, tmp_path_factory):
    path = copy_of(tmp_path_factory.mktemp("ranges"), request.param)
    texts = RANGE_TEXTS + (WIDE_TEXTS if "1997" not in request.param else [])
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("DELETE FROM Table1")
    cur.executemany("INSERT INTO Table1 (A, B, I) VALUES (?, ?, ?)", [(str(n), t, False) for n, t in enumerate(texts)])
    cur.execute("INSERT INTO Table1 (A, B, I) VALUES ('null', NULL, 0)")
    con.commit()
    yield con, texts
    con.close()


def same_as_scan(con, condition, params):
    """The A of the rows the condition on B keeps, through the index and
    through a scan (which must agree)."""
    walked = sorted(r[0] for r in rows(con, f"SELECT A FROM Table1 WHERE {condition.format(b='B')}", params))
    scanned = sorted(r[0] for r in rows(con, f"SELECT A FROM Table1 WHERE {condition.format(b='+B')}", params))
    assert walked == scanned, (condition, params)
    return walked


def test_text_ranges_answer_as_a_scan(ranges_db):
    con, texts = ranges_db
    found = 0
    for bound in texts:
        for op in (">=", ">", "<", "<="):
            found += len(same_as_scan(con, "{b} %s ?" % op, (bound,)))
        same_as_scan(con, "{b} > ? COLLATE BINARY", (bound,))
    for low in texts[::3]:
        for high in texts[1::4]:
            same_as_scan(con, "{b} BETWEEN ? AND ?", (low, high))
    assert found > len(texts) ** 2


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


def same_count_as_scan(con, condition, params=()):
    """count(*) and the rows (A, B, I) the condition on B keeps, through the
    index and through a scan."""
    for select in ("count(*)", "A, B, I"):
        walked = sorted(rows(con, f"SELECT {select} FROM Table1 WHERE {condition.format(b='B')}", params))
        scanned = sorted(rows(con, f"SELECT {select} FROM Table1 WHERE {condition.format(b='+B')}", params))
        assert walked == scanned, (select, condition, params)


def test_text_ranges_with_literals_answer_as_a_scan(ranges_db):
    # A range with a literal is tested by the cursor itself (SQLite omits
    # it), from the index keys where they decide; with a parameter SQLite
    # tests it.
    con, texts = ranges_db
    for bound in texts:
        for op in (">=", ">", "<", "<="):
            same_count_as_scan(con, "{b} %s %s" % (op, quoted(bound)))
    for low in texts[::2]:
        for high in texts[1::3]:
            same_count_as_scan(con, "{b} BETWEEN %s AND %s" % (quoted(low), quoted(high)))
            same_count_as_scan(con, "{b} BETWEEN ? AND ?", (low, high))
    same_count_as_scan(con, "{b} > 'a' AND {b} <= ?", ("x",))
    same_count_as_scan(con, "{b} >= 'a' AND {b} < 'x' AND I = 0")


def test_text_ranges_answer_as_a_scan_after_writes_in_a_transaction(tmp_path):
    path = copy_of(tmp_path, "V2010/testV2010.accdb")
    con = ostrix.connect(Database=path, Autocommit=False)
    cur = con.cursor()
    cur.execute("DELETE FROM Table1")
    cur.executemany("INSERT INTO Table1 (A, B, I) VALUES (?, ?, ?)",
                    [(str(n), t, n % 2 == 0) for n, t in enumerate(RANGE_TEXTS * 3)])
    con.commit()
    cur.executemany("INSERT INTO Table1 (A, B, I) VALUES (?, ?, ?)",
                    [("new" + str(n), t.upper(), False) for n, t in enumerate(RANGE_TEXTS + WIDE_TEXTS)])
    cur.execute("UPDATE Table1 SET B = B || 'z' WHERE A LIKE '1%'")
    cur.execute("DELETE FROM Table1 WHERE A LIKE '2%'")
    for low, high in (("a", "b"), ("A", "AE"), ("Customer 12", "customer 1234"), ("e", "é"), ("", "zz"),
                      ("ss", "straße"), ("x", "xy")):
        same_count_as_scan(con, "{b} BETWEEN %s AND %s" % (quoted(low), quoted(high)))
        same_count_as_scan(con, "{b} > %s AND {b} < %s" % (quoted(low), quoted(high)))
    # A write through the range's own terms.
    cur.execute("UPDATE Table1 SET I = 1 WHERE B >= 'b' AND B < 'x'")
    assert cur.rowcount == rows(con, "SELECT count(*) FROM Table1 WHERE +B >= 'b' AND +B < 'x'")[0][0]
    assert rows(con, "SELECT count(*) FROM Table1 WHERE B >= 'b' AND B < 'x' AND I = 0") == [(0,)]
    cur.execute("DELETE FROM Table1 WHERE B > 'ae' AND B <= 'e'")
    assert rows(con, "SELECT count(*) FROM Table1 WHERE +B > 'ae' AND +B <= 'e'") == [(0,)]
    con.rollback()
    con.close()


def test_like_answers_as_a_scan(ranges_db):
    con, texts = ranges_db
    for text in texts:
        for n in range(1, len(text) + 1):
            start = text[:n]
            for pattern in {start + "%", start.upper() + "%", start.lower() + "%", start, start + "_%"}:
                assert len(same_as_scan(con, "{b} LIKE ?", (pattern,))) >= (1 if pattern == start + "%" else 0)
    same_as_scan(con, "{b} LIKE 'a%'", ())
    same_as_scan(con, "{b} LIKE '%b'", ())


# A LIKE with a literal pattern on an indexed Short Text column is tested by
# the cursor itself (SQLite omits it) while LIKE is the connection's own:
# each answer equals the scan's, in every file version, for an index in
# either order, inside a transaction after writes, and once PRAGMA
# case_sensitive_like has put SQLite's own LIKE back.
LIKE_TEXTS = [
    "Customer 42", "customer 42", "CUSTOMER 42", "Cus-tomer 42", "customér 42", "Customer 420", "customer 4 2",
    "customer 42's", "customer 4'2", "customer 4x2", "customer 402", "Customer 4", "cus\x00tomer 42",
    "cus\u00adtomer 42", "customer 42 ", "customer 42é", "Customer 4299", "xx", "abx", "x",
]
# Full width, a long s that folds to s, kana and a combining mark: files of
# version 4 on.
LIKE_WIDE_TEXTS = ["Ｃｕｓｔｏｍｅｒ 42", "ｃｕｓｔｏｍｅｒ ４２", "Cuſtomer 42", "customer 42\u0301", "customer 4ア2", "Ωx"]
LIKE_PATTERNS = [
    "customer 42%", "CUSTOMER 42%", "customer 42", "Customer 4", "customer 4_2%", "customer 4%2", "%x", "cus-tomer%",
    "customer 42's%", "customer 4'2", "customér%", "customer 4 2%", "customer 42 ", "_ustomer 42%", "%", "x",
    "customer 42é%", "ｃｕｓ%", "cuſ%", "customer 4ア%", "ω%",
]
# File, table, row id column, text column, how the copy is changed (index 0
# made to key the text column, ascending or descending).
LIKE_FILES = {
    "v3": ("V1997/testV1997.mdb", "Table1", "A", "B", None),
    "v4": ("V2000/testV2000.mdb", "Table1", "A", "B", None),
    "v12": ("V2007/testV2007.accdb", "Table1", "A", "B", None),
    "v14": ("V2010/testV2010.accdb", "Table1", "A", "B", None),
    "v14-descending": ("V2010/testV2010.accdb", "Table1", "A", "B", ("B", False)),
    "v17": ("V2019/extDateTestV2019.accdb", "Table1", "ID", "Field1", ("Field1", True)),
}
V2019_COLUMNS = ["ID", "Field1", "DateExt", "DateNormal", "DateExtStr", "DateNormalCalc"]


def repointed_copy(tmp_path, name, column, ascending):
    """An emptied copy whose physical index 0 keys column alone."""
    from test_index_keys import table_definition
    path = copy_of(tmp_path, name)
    columns = V2019_COLUMNS if "2019" in name else list("ABCDEFGHI")
    con = ostrix.connect(Database=path)
    con.cursor().execute("DELETE FROM Table1")
    con.commit()
    con.close()
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        at = table_definition(data, columns)["indexes"][0][0] + 4
        data[at:at + 3] = struct.pack("<HB", columns.index(column), 1 if ascending else 0)
        f.seek(0)
        f.write(data)
    return path


def fill_like_db(tmp_path, key):
    name, table, idc, col, change = LIKE_FILES[key]
    path = repointed_copy(tmp_path, name, *change) if change else copy_of(tmp_path, name)
    texts = LIKE_TEXTS + (LIKE_WIDE_TEXTS if "1997" not in name else [])
    con = ostrix.connect(Database=path, Autocommit=False)
    cur = con.cursor()
    cur.execute(f"DELETE FROM {table}")
    # ID is an auto number.
    values = [(str(n), t) for n, t in enumerate(texts * 3)] + [("null", None)]
    if idc == "ID":
        cur.executemany(f"INSERT INTO {table} ({col}) VALUES (?)", [(t,) for _, t in values])
    else:
        cur.executemany(f"INSERT INTO {table} ({idc}, {col}) VALUES (?, ?)", values)
    con.commit()
    return con, table, idc, col


@pytest.fixture(scope="module", params=list(LIKE_FILES))
def like_db(request, tmp_path_factory):
    con, table, idc, col = fill_like_db(tmp_path_factory.mktemp("like"), request.param)
    yield con, table, idc, col
    con.close()


def like_calls(con, sql, params=()):
    """How many calls of like() SQLite's program for the statement makes."""
    return sum(1 for r in rows(con, "EXPLAIN " + sql, params) if r[1] == "Function" and str(r[5]).startswith("like("))


def same_like_as_scan(con, table, idc, col, condition, params=()):
    for select in ("count(*)", f"{idc}, {col}"):
        walked = sorted(rows(con, f"SELECT {select} FROM {table} WHERE {condition.format(b=col)}", params), key=repr)
        scanned = sorted(rows(con, f"SELECT {select} FROM {table} WHERE {condition.format(b='+' + col)}", params),
                         key=repr)
        assert walked == scanned, (select, condition, params)
    return walked


def test_like_with_literals_answers_as_a_scan(like_db):
    con, table, idc, col = like_db
    for pattern in LIKE_PATTERNS:
        found = same_like_as_scan(con, table, idc, col, "{b} LIKE %s" % quoted(pattern))
        if pattern == "customer 42%":
            assert len(found) > 3 * 6
        same_like_as_scan(con, table, idc, col, "{b} LIKE ?", (pattern,))
        same_like_as_scan(con, table, idc, col, "({b} LIKE %s) IS 1" % quoted(pattern))
        same_like_as_scan(con, table, idc, col, "{b} LIKE %s AND {b} LIKE %s" % (quoted(pattern), quoted("%2%")))
        same_like_as_scan(con, table, idc, col, "{b} LIKE %s AND {b} >= 'customer 4'" % quoted(pattern))
        # The ESCAPE form stays SQLite's test.
        same_like_as_scan(con, table, idc, col, "{b} LIKE %s ESCAPE '!'" % quoted(pattern.replace("%", "!%", 1)))
        same_like_as_scan(con, table, idc, col, "{b} LIKE %s ESCAPE '!'" % quoted(pattern))
    same_like_as_scan(con, table, idc, col, "{b} LIKE NULL")
    # Ordered by the text column, and by the row id column.
    for order in (col, f"{col} DESC", idc):
        sql = f"SELECT {idc}, {col} FROM {table} WHERE {{b}} LIKE 'customer 4%' ORDER BY {order}, {idc}"
        assert rows(con, sql.format(b=col)) == rows(con, sql.format(b="+" + col))
    # The cursor tests a literal pattern, with a key start or without one
    # (on every row of a scan); SQLite tests a parameter and the ESCAPE form.
    assert like_calls(con, f"SELECT count(*) FROM {table} WHERE {col} LIKE 'customer 42%'") == 0
    assert like_calls(con, f"SELECT {idc}, {col} FROM {table} WHERE {col} LIKE 'customer 4_2%'") == 0
    assert like_calls(con, f"SELECT count(*) FROM {table} WHERE {col} LIKE '%x'") == 0
    assert like_calls(con, f"SELECT count(*) FROM {table} WHERE {col} LIKE ?", ("customer 42%",)) == 1
    for sql in (f"SELECT count(*) FROM {table} WHERE {col} LIKE 'customer 42!%' ESCAPE '!'",
                f"SELECT count(*) FROM {table} WHERE +{col} LIKE 'customer 42%'"):
        assert like_calls(con, sql) == 1, sql


@pytest.mark.parametrize("key", ["v4", "v14-descending", "v17"])
def test_like_answers_as_a_scan_after_writes_in_a_transaction(tmp_path, key):
    con, table, idc, col = fill_like_db(tmp_path, key)
    cur = con.cursor()
    if idc == "ID":
        cur.executemany(f"INSERT INTO {table} ({col}) VALUES (?)", [(t.upper(),) for t in LIKE_TEXTS])
    else:
        cur.executemany(f"INSERT INTO {table} ({idc}, {col}) VALUES (?, ?)",
                        [("new" + str(n), t.upper()) for n, t in enumerate(LIKE_TEXTS)])
    cur.execute(f"UPDATE {table} SET {col} = {col} || 'z' WHERE {col} LIKE 'customer 42%' AND {idc} LIKE '%1'")
    cur.execute(f"DELETE FROM {table} WHERE {col} LIKE 'CUSTOMER 4_2%'")
    assert rows(con, f"SELECT count(*) FROM {table} WHERE +{col} LIKE 'customer 4_2%'") == [(0,)]
    for pattern in LIKE_PATTERNS:
        same_like_as_scan(con, table, idc, col, "{b} LIKE %s" % quoted(pattern))
    # A write through the LIKE's own term.
    cur.execute(f"UPDATE {table} SET {col} = 'moved' WHERE {col} LIKE 'customer 42%'")
    assert rows(con, f"SELECT count(*) FROM {table} WHERE +{col} LIKE 'customer 42%'") == [(0,)]
    assert rows(con, f"SELECT count(*) FROM {table} WHERE {col} LIKE 'moved'") == [(cur.rowcount,)]
    con.rollback()
    con.close()


def test_like_follows_sqlites_own_once_the_pragma_registers_it(tmp_path):
    con, table, idc, col = fill_like_db(tmp_path, "v14")
    sql = f"SELECT count(*) FROM {table} WHERE {col} LIKE 'customer 42%'"
    cur = con.cursor()
    texts = LIKE_TEXTS + LIKE_WIDE_TEXTS
    cur.execute(sql)
    assert cur.fetchall() == [(sum(1 for t in texts if like("customer 42%", t)) * 3,)]
    assert like_calls(con, sql) == 0
    for setting, expected in (("ON", lambda t: t.startswith("customer 42")),
                              ("OFF", lambda t: t.lower().startswith("customer 42"))):
        cur.execute(f"PRAGMA case_sensitive_like = {setting}")
        # The cursor's statement of before runs again under SQLite's LIKE.
        cur.execute(sql)
        count = cur.fetchall()[0][0]
        assert like_calls(con, sql) == 1
        assert count == sum(1 for t in texts if expected(t)) * 3
        for pattern in LIKE_PATTERNS:
            same_like_as_scan(con, table, idc, col, "{b} LIKE %s" % quoted(pattern))
    con.close()


@pytest.mark.parametrize("column", ["A", "B"])
def test_min_of_an_indexed_column_answers_as_a_scan(ranges_db, column):
    con, _ = ranges_db
    cur = con.cursor()
    for sql, name in ((f"SELECT min({column}) FROM Table1", f"min({column})"),
                      (f"select MIN( {column} ) from Table1;", f"MIN( {column} )"),
                      (f"SELECT min({column}) AS least FROM Table1", "least")):
        cur.execute(sql)
        got, description = cur.fetchall(), cur.description
        cur.execute(f"SELECT min(+{column}) FROM Table1")
        assert got == cur.fetchall()
        assert description[0][0] == name
        assert description[0][1:] == cur.description[0][1:]


def test_min_with_nulls_and_without_rows(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, "V2010/testV2010.accdb"))
    cur = con.cursor()
    cur.executemany("INSERT INTO Table1 (A, B, G, I) VALUES (?, ?, ?, 0)",
                    [("n1", None, None), ("n2", None, None), ("c", "Aa", None)])
    for column in ("A", "B"):
        cur.execute(f"SELECT min({column}) FROM Table1")
        got = cur.fetchall()
        cur.execute(f"SELECT min(+{column}) FROM Table1")
        assert got == cur.fetchall()
    cur.execute("UPDATE Table1 SET B = NULL")
    cur.execute("SELECT min(B) FROM Table1")
    assert cur.fetchall() == [(None,)]
    cur.execute("DELETE FROM Table1")
    cur.execute("SELECT min(A), min(B) FROM Table1")
    assert cur.fetchall() == [(None, None)]
    cur.execute("SELECT min(A) FROM Table1")
    assert cur.fetchall() == [(None,)]
    con.rollback()
    con.close()


# ---------------------------------------------------------------------------
# One truth value

def test_every_truth_value_is_sqlites_true(texts_db):
    # Table1.I (Yes/No) is True in the rows with an even A.
    true_rows = {str(n) for n in range(len(TEXTS)) if n % 2 == 0}
    for criterion, params in [
        ("I", ()), ("I = TRUE", ()), ("I = 1", ()), ("I = ?", (True,)), ("I = CBool(1)", ()),
        ("I = CBool('True')", ()), ("I = IsNull(NULL)", ()), ("I = IsDate('2024-05-01')", ()),
        ("I = ('a' LIKE 'A')", ()), ("I <> 0", ()), ("I = NOT FALSE", ()),
    ]:
        got = {r[0] for r in rows(texts_db, f"SELECT A FROM Table1 WHERE {criterion}", params)}
        assert got == true_rows, criterion
    got = {r[0] for r in rows(texts_db, "SELECT A FROM Table1 WHERE I = ?", (False,))}
    assert got == {str(n) for n in range(len(TEXTS))} - true_rows
    assert rows(texts_db, "SELECT TRUE, IsNull(NULL), IsNull(1), CBool(5), CBool(0), IsDate('x'), IsDate(1)") == \
        [(1, 1, 0, 1, 0, 0, 1)]
    # A Yes/No column reads as Python's bool; a sum counts the True rows.
    assert rows(texts_db, "SELECT I FROM Table1 WHERE A = '0'") == [(True,)]
    assert rows(texts_db, "SELECT sum(I) FROM Table1") == [(len(true_rows),)]


# ---------------------------------------------------------------------------
# Expression columns typed by their values

@pytest.fixture(scope="module")
def readonly():
    from conftest import fixture_path
    con = ostrix.connect(Database=fixture_path(TEST_DB), ReadOnly=True)
    yield con
    con.close()


# Statements whose first row is NULL or of another class than later rows:
# Python's sqlite3 gives each value by its own storage class.
LITERAL_ROWS = [
    "SELECT NULL UNION ALL SELECT 1",
    "SELECT NULL UNION ALL SELECT 3.25 UNION ALL SELECT 2",
    "SELECT NULL UNION ALL SELECT x'0102'",
    "SELECT NULL UNION ALL SELECT 'abc' UNION ALL SELECT 7",
    "SELECT 1 UNION ALL SELECT 'abc'",
    "SELECT 1.5 UNION ALL SELECT 2 UNION ALL SELECT '3'",
    "SELECT 'abc' UNION ALL SELECT 2.5 UNION ALL SELECT x'00ff'",
    "SELECT x'01' UNION ALL SELECT 1 UNION ALL SELECT NULL",
    "SELECT 10 / 4, 10 / 4.0, '' || 5, CAST(2 AS REAL), length('ab')",
    "SELECT CASE WHEN n > 1 THEN n * 1.5 END FROM (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3)",
]


@pytest.mark.parametrize("sql", LITERAL_ROWS)
def test_expression_values_keep_their_classes(readonly, sql):
    expected = sqlite3.connect(":memory:").execute(sql).fetchall()
    got = rows(readonly, sql)
    assert got == expected
    assert [[type(v) for v in r] for r in got] == [[type(v) for v in r] for r in expected]


@pytest.mark.parametrize("sql,expected", [
    # Table1 rows: A 'a' (C 0, F 0) and 'abcdefg' (C 2, F 444.555).
    ("SELECT (SELECT sum(u.F) FROM Table1 u WHERE u.A = t.A AND t.C > 0) FROM Table1 t ORDER BY t.C",
     [(None,), (444.555,)]),
    ("SELECT IIf(C = 0, NULL, F * 2) FROM Table1 ORDER BY C", [(None,), (889.11,)]),
    ("SELECT sum(u.H) FROM Table1 t LEFT JOIN Table1 u ON u.A = t.A AND u.C > 0 GROUP BY t.A ORDER BY t.A",
     [(None,), (3.5,)]),
    ("SELECT CASE WHEN C = 0 THEN A ELSE E END FROM Table1 ORDER BY C", [("a",), (333333333,)]),
])
def test_expression_over_a_table_keeps_value_classes(readonly, sql, expected):
    got = rows(readonly, sql)
    assert got == expected
    assert [[type(v) for v in r] for r in got] == [[type(v) for v in r] for r in expected]


def test_the_description_still_follows_the_first_row(readonly):
    cur = readonly.cursor()
    cur.execute("SELECT 1 AS n, 'x' AS t UNION ALL SELECT 'abc', 2")
    first = [d[1] for d in cur.description]
    cur.execute("SELECT 5 AS n, 'y' AS t")
    assert [d[1] for d in cur.description] == first
    assert cur.fetchall() == [(5, "y")]
