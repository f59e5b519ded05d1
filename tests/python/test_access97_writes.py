"""Writes to version-3 (Access 97) files on copies of the fixtures: a text
the file's code page cannot hold is refused (never stored as "?"), a
decomposed one is stored composed, and the row and its index entry hold the
same text; the auto-number flag counts only on the types that can be
numbered. mdb-export reads every result, and index lookups find what a scan
finds."""
import csv
import io
import re
import struct
import subprocess

import pytest

import ostrix
from conftest import copy_of, fixture_path as fixture

TEST_DB = "V1997/testV1997.mdb"
CODES_DB = "V1997/testIndexCodesV1997.mdb"
INDEX_DB = "V1997/indexTestV1997.mdb"


def mdb_export(path, table):
    out = subprocess.run(["mdb-export", "-T", "%Y-%m-%d %H:%M:%S", path, table],
                         check=True, capture_output=True).stdout.decode("utf-8", "replace")
    rows = list(csv.reader(io.StringIO(out, newline="")))
    return rows[0], rows[1:]


def exported(path, table, *columns):
    """The rows of mdb-export as tuples of the named columns, sorted."""
    header, rows = mdb_export(path, table)
    at = [header.index(c) for c in columns]
    return sorted(tuple(r[i] for i in at) for r in rows)


def rows(con, sql, params=()):
    return con.cursor().execute(sql, params).fetchall()


def lookup_equals_scan(con, table, column, value, key):
    """The rows an equality on an indexed column finds (`column = ?`, which
    the table answers from its index) are those a scan finds (`+column`,
    which SQLite tests row by row)."""
    by_index = sorted(rows(con, f"SELECT {key} FROM {table} WHERE {column} = ?", (value,)))
    by_scan = sorted(rows(con, f"SELECT {key} FROM {table} WHERE +{column} = ?", (value,)))
    assert by_index == by_scan, (column, value)
    return by_index


# ---------------------------------------------------------------------------
# Text outside the code page (the fixtures are in code page 1252)

KEPT = ["Zoë", "café", "€ 100", "Œuvre™", "naïve", "straße", "¿Qué?", "?", "æøå ÿ", "Ångström"]
# (given, stored): not held as given, held in normal form C.
NORMALISED = [("e\u0301", "é"), ("Cafe\u0301", "Café"), ("A\u030angstro\u0308m", "Ångström"),
              ("\u212b", "Å"), ("n\u0303o", "ño"), ("a\u0300 e\u0301", "à é")]
# (given, the character the error names)
REFUSED = [("Жук", "U+0416"), ("Жаба", "U+0416"), ("ı", "U+0131"), ("İ", "U+0130"), ("ő", "U+0151"),
           ("Łódź", "U+0141"), ("ẞ", "U+1E9E"), ("ﬁle", "U+FB01"), ("Ａ", "U+FF21"), ("a\u200bb", "U+200B"),
           ("smile 😀", "U+1F600"), ("日本", "U+65E5"), ("αβγ", "U+03B1"), ("q\u0307", "U+0307"),
           ("é and Ж", "U+0416")]

TEXT_CASES = [(t, t) for t in KEPT] + NORMALISED


@pytest.fixture
def codes_copy(tmp_path):
    return copy_of(tmp_path, CODES_DB)


def test_kept_and_normalised_texts_are_stored_exactly_and_found_by_their_index(codes_copy):
    # Table11 (id, data) has an index on data.
    con = ostrix.connect(Database=codes_copy)
    try:
        cur = con.cursor()
        for n, (given, _) in enumerate(TEXT_CASES):
            cur.execute("INSERT INTO Table11 (id, data) VALUES (?, ?)", (1000 + n, given))
        for n, (_, stored) in enumerate(TEXT_CASES):
            assert rows(con, "SELECT data FROM Table11 WHERE id = ?", (1000 + n,)) == [(stored,)]
            assert (1000 + n,) in lookup_equals_scan(con, "Table11", "data", stored, "id")
    finally:
        con.close()
    expected = {(str(1000 + n), stored) for n, (_, stored) in enumerate(TEXT_CASES)}
    assert expected <= set(exported(codes_copy, "Table11", "id", "data"))
    # The next connection updates and deletes the rows through their index
    # entries: no entry is missing or damaged.
    con = ostrix.connect(Database=codes_copy)
    try:
        cur = con.cursor()
        for n, (_, stored) in enumerate(TEXT_CASES):
            assert lookup_equals_scan(con, "Table11", "data", stored, "id").count((1000 + n,)) == 1
            cur.execute("UPDATE Table11 SET data = ? WHERE id = ?", (stored + "!", 1000 + n))
            assert cur.rowcount == 1
            assert (1000 + n,) in lookup_equals_scan(con, "Table11", "data", stored + "!", "id")
        cur.execute("DELETE FROM Table11 WHERE id >= 1000")
        assert cur.rowcount == len(TEXT_CASES)
    finally:
        con.close()
    assert all(int(i) < 1000 for (i,) in exported(codes_copy, "Table11", "id"))


@pytest.mark.parametrize("given,character", REFUSED, ids=[c for _, c in REFUSED])
def test_a_text_the_code_page_cannot_hold_is_refused_and_nothing_is_written(tmp_path, given, character):
    path = copy_of(tmp_path, TEST_DB)
    before = open(path, "rb").read()
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        message = re.escape(f'The character {character} in column "B" cannot be stored: code page 1252 has no form for it')
        with pytest.raises(ostrix.Error, match=message):
            cur.execute("INSERT INTO Table1 (A, B) VALUES ('Q1', ?)", (given,))
        with pytest.raises(ostrix.Error, match=message):
            cur.execute("UPDATE Table1 SET B = ? WHERE A = 'a'", (given,))
        # One statement, two rows: the first is not written either.
        with pytest.raises(ostrix.Error, match=message):
            cur.execute("INSERT INTO Table1 (A, B) VALUES ('Q2', 'fine'), ('Q3', ?)", (given,))
        assert rows(con, "SELECT A, B FROM Table1 ORDER BY A") == [("a", "b"), ("abcdefg", "hijklmnop")]
    finally:
        con.close()
    assert exported(path, "Table1", "A", "B") == [("a", "b"), ("abcdefg", "hijklmnop")]
    assert open(path, "rb").read()[2048:] == before[2048:]


def test_two_words_that_would_collide_as_question_marks_are_both_refused(codes_copy):
    con = ostrix.connect(Database=codes_copy)
    try:
        cur = con.cursor()
        for word in ("Жук", "Жаба"):
            with pytest.raises(ostrix.Error, match="U\\+0416"):
                cur.execute("INSERT INTO Table11 (id, data) VALUES (2000, ?)", (word,))
        assert rows(con, "SELECT COUNT(*) FROM Table11 WHERE data = '???'") == [(0,)]
        assert rows(con, "SELECT COUNT(*) FROM Table11 WHERE id = 2000") == [(0,)]
    finally:
        con.close()


def test_a_memo_of_a_version_3_file_is_refused_or_normalised_alike(tmp_path):
    path = copy_of(tmp_path, "V1997/test2V1997.mdb")
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        key = rows(con, "SELECT PROJ_ID FROM MSP_PROJECTS ORDER BY PROJ_ID LIMIT 1")[0][0]
        with pytest.raises(ostrix.Error, match=r"U\+0416 in column \"PROJ_PROP_AUTHOR\""):
            cur.execute("UPDATE MSP_PROJECTS SET PROJ_PROP_AUTHOR = ? WHERE PROJ_ID = ?", ("x" * 300 + "Ж", key))
        cur.execute("UPDATE MSP_PROJECTS SET PROJ_PROP_AUTHOR = ? WHERE PROJ_ID = ?", ("x" * 300 + "e\u0301", key))
        assert rows(con, "SELECT PROJ_PROP_AUTHOR FROM MSP_PROJECTS WHERE PROJ_ID = ?", (key,)) == [("x" * 300 + "é",)]
    finally:
        con.close()
    header, data = mdb_export(path, "MSP_PROJECTS")
    at, idx = header.index("PROJ_PROP_AUTHOR"), header.index("PROJ_ID")
    assert [r[at] for r in data if r[idx] == str(key)] == ["x" * 300 + "é"]


def test_version_4_files_store_every_text_exactly(tmp_path):
    path = copy_of(tmp_path, "V2000/testV2000.mdb")
    text = "Жук e\u0301 ő ﬁ \u200b 日本"
    con = ostrix.connect(Database=path)
    try:
        con.cursor().execute("INSERT INTO Table1 (A, B) VALUES ('Q1', ?)", (text,))
        assert rows(con, "SELECT B FROM Table1 WHERE A = 'Q1'") == [(text,)]
        con.cursor().execute("UPDATE Table1 SET B = ? WHERE A = 'Q1'", (text + " 😀",))
        assert rows(con, "SELECT B FROM Table1 WHERE A = 'Q1'") == [(text + " 😀",)]
        con.cursor().execute("UPDATE Table1 SET B = ? WHERE A = 'Q1'", (text,))
    finally:
        con.close()
    assert ("Q1", text) in exported(path, "Table1", "A", "B")


@pytest.mark.parametrize("charset", ["acNoSuch", "garbage", ""])
def test_an_unknown_charset_name_reads_and_writes_in_the_database_code_page(tmp_path, charset):
    path = copy_of(tmp_path, CODES_DB)
    con = ostrix.connect(Database=path, Charset=charset)
    try:
        assert rows(con, "SELECT data FROM Table11 WHERE id = 48") == [("a\u00e4a",)]
        with pytest.raises(ostrix.Error, match="code page 1252"):
            con.cursor().execute("UPDATE Table11 SET data = 'Жук' WHERE id = 48")
        con.cursor().execute("UPDATE Table11 SET data = 'o\u0308' WHERE id = 48")
    finally:
        con.close()
    assert ("48", "ö") in exported(path, "Table11", "id", "data")


# ---------------------------------------------------------------------------
# The auto-number flag on columns that cannot be auto-numbers

def _u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def _u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def column_flag_offsets(path, table):
    """{column name: (file offset of its flags byte, type code, flags)} of a
    table, read from its first table-definition page (found through the
    catalog's Id)."""
    data = open(path, "rb").read()
    v3 = data[0x14] == 0
    page_size, col_count, idx_count, desc, idx_size, col_size, flags_at, name_len = (
        (2048, 25, 31, 43, 8, 18, 13, 1) if v3 else (4096, 45, 51, 63, 12, 25, 15, 2))
    header, catalog = mdb_export(path, "MSysObjects")
    ids = [int(r[header.index("Id")]) & 0xFFFFFF for r in catalog
           if r[header.index("Name")] == table and r[header.index("Type")] == "1"]
    assert len(ids) == 1, table
    base = ids[0] * page_size
    assert data[base] == 2, "not a table definition page"
    ncols, nidx = _u16(data, base + col_count), _u32(data, base + idx_count)
    start = base + desc + nidx * idx_size
    at = start + ncols * col_size
    result = {}
    for i in range(ncols):
        n = data[at] if name_len == 1 else _u16(data, at)
        raw = data[at + name_len:at + name_len + n]
        name = raw.decode("cp1252") if v3 else raw.decode("utf-16-le")
        at += name_len + n
        d = start + i * col_size
        assert d + col_size <= base + page_size
        result[name] = (d + flags_at, data[d], data[d + flags_at])
    return result


def set_auto_number_flag(path, table, columns):
    offsets = column_flag_offsets(path, table)
    with open(path, "r+b") as f:
        for c in columns:
            at, _, flags = offsets[c]
            f.seek(at)
            f.write(bytes([flags | 0x04]))
    return offsets


@pytest.mark.parametrize("name", [TEST_DB, "V2000/testV2000.mdb"])
def test_the_auto_number_flag_on_text_date_and_currency_columns_has_no_effect(tmp_path, name):
    path = copy_of(tmp_path, name)
    before = set_auto_number_flag(path, "Table1", ["B", "G", "H", "E"])
    assert [before[c][1] for c in ("B", "G", "H", "E")] == [10, 8, 5, 4]
    assert all(before[c][2] & 0x04 == 0 for c in ("B", "G", "H", "E"))
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        cur.execute("INSERT INTO Table1 (A, I) VALUES ('none', 0)")
        cur.execute("INSERT INTO Table1 (A, B, G, H, I) VALUES ('given', 'text', '2024-05-01 10:30:00', 12.5, 1)")
        cur.execute("INSERT INTO Table1 (A, B, G, H, I) VALUES ('nulls', NULL, NULL, NULL, 0)")
        cur.execute("UPDATE Table1 SET B = 'changed', G = '2025-01-02 00:00:00', H = H + 1 WHERE A = 'given'")
        assert cur.rowcount == 1
        cur.execute("UPDATE Table1 SET B = 'set', H = 7 WHERE A = 'none'")
        # E, the Long Integer column, became a true auto-number: it numbers
        # new rows and refuses a change.
        numbers = rows(con, "SELECT A, E FROM Table1 WHERE A IN ('none', 'given', 'nulls') ORDER BY E")
        assert [a for a, _ in numbers] == ["none", "given", "nulls"]
        assert [e for _, e in numbers] == list(range(numbers[0][1], numbers[0][1] + 3))
        with pytest.raises(ostrix.IntegrityError, match='Cannot change the AutoNumber value of column "E"'):
            cur.execute("UPDATE Table1 SET E = 99 WHERE A = 'given'")
    finally:
        con.close()
    got = {r[0]: r[1:] for r in exported(path, "Table1", "A", "B", "G", "H")}
    assert got["none"] == ("set", "", "7.0000")
    assert got["given"] == ("changed", "2025-01-02 00:00:00", "13.5000")
    assert got["nulls"] == ("", "", "")
    # The flag stays as it was written.
    after = column_flag_offsets(path, "Table1")
    assert all(after[c][2] & 0x04 for c in ("B", "G", "H", "E"))


def check_tables(con, path, tables):
    """Every table reads in ostrix as mdb-export reads it, and each value of
    its indexed columns is found by its index as by a scan."""
    for table, columns, indexed in tables:
        ours = sorted(tuple("" if v is None else str(v) for v in r)
                      for r in rows(con, f"SELECT {', '.join(columns)} FROM {table}"))
        assert ours == exported(path, table, *columns), table
        for column in indexed:
            for (value,) in rows(con, f"SELECT DISTINCT {column} FROM {table} WHERE {column} IS NOT NULL"):
                found = lookup_equals_scan(con, table, column, value, columns[0])
                assert found, (table, column, value)


def test_version_3_write_paths_on_a_file_whose_text_columns_carry_the_flag(tmp_path):
    path = copy_of(tmp_path, INDEX_DB)
    for table in ("Table1", "Table2", "Table3"):
        set_auto_number_flag(path, table, ["data"])
    tables = [("Table1", ["id", "otherfk1", "otherfk2", "data", "otherfk3"], ["id", "otherfk1", "otherfk2", "data"]),
              ("Table2", ["id", "data"], ["id", "data"]),
              ("Table3", ["id", "data"], ["id", "data"])]
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        # Multi-row INSERT ... SELECT.
        cur.execute("INSERT INTO Table3 (id, data) SELECT id + 100, data || '-copy' FROM Table3")
        assert cur.rowcount == 4
        # executemany.
        cur.executemany("INSERT INTO Table1 (id, otherfk1, otherfk2, data, otherfk3) VALUES (?, ?, ?, ?, ?)",
                        [(10 + n, n % 3, 110 + n % 4, f"many {n} é", n) for n in range(8)])
        # UPDATE of indexed text columns.
        cur.execute("UPDATE Table2 SET data = data || ' Ünïcode'")
        assert cur.rowcount == 3
        cur.execute("UPDATE Table1 SET data = 'Cafe\u0301 ' || id WHERE id < 12")
        # DELETE with relationships: Table2 row 1 takes the Table1 rows that
        # refer to it with it.
        cur.execute("DELETE FROM Table2 WHERE id = 1")
        assert rows(con, "SELECT COUNT(*) FROM Table1 WHERE otherfk1 = 1") == [(0,)]
        check_tables(con, path, tables)
        committed = [exported(path, t, *c) for t, c, _ in tables]
        # A rollback of all of these leaves the committed state.
        con.autocommit = False
        cur.execute("INSERT INTO Table3 (id, data) SELECT id + 1000, data FROM Table3")
        cur.executemany("INSERT INTO Table1 (id, otherfk1, otherfk2, data, otherfk3) VALUES (?, 0, 10, ?, 0)",
                        [(100, "r1"), (101, "r2")])
        cur.execute("UPDATE Table2 SET data = 'rolled back'")
        cur.execute("DELETE FROM Table2 WHERE id = 2")
        con.rollback()
        assert [exported(path, t, *c) for t, c, _ in tables] == committed
        check_tables(con, path, tables)
    finally:
        con.close()
    data = dict(exported(path, "Table1", "id", "data"))
    assert (data["0"], data["3"], data["10"], data["12"]) == ("Café 0", "Café 3", "Café 10", "many 2 é")
    assert "11" not in data
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        check_tables(con, path, tables)
    finally:
        con.close()
