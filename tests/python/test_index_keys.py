"""Index keys against the rows they stand for, on patched copies of the
fixtures: a Yes/No column given NULL is keyed as the No its row stores (and
entries once written with the null key still read, and a write repairs
them); -0.0 and +0.0 are one value in every range over a Double or Single
index, ascending and descending; a leaf page whose entry map contradicts its
bytes, or whose entry names no row of the table, is refused as damaged
while a scan still reads the table."""
import csv
import io
import itertools
import os
import re
import struct
import subprocess

import pytest

import ostrix
from conftest import copy_of

PAGE = 4096
MASK_OFFSET, MASK_SIZE = 27, 453
DATA_START = MASK_OFFSET + MASK_SIZE
PREFIX_OFFSET = 24

# testV2010 Table1: A, B text, C byte, D integer, E long, F double, G date,
# H currency, I yes/no; physical index 0 is over B, index 1 over A.
TEST_DB = "V2010/testV2010.accdb"
COLUMNS = {"C": 2, "E": 4, "F": 5, "I": 8}


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def table_definition(data, columns):
    """The definition page of the table with these column names: its column
    descriptors' offsets and its physical indexes (definition offset, root
    page)."""
    for page in range(len(data) // PAGE):
        base = page * PAGE
        if data[base] != 2 or data[base + 1] != 1:
            continue
        count, physical = u16(data, base + 45), u32(data, base + 51)
        if count != len(columns) or physical > 16:
            continue
        start = base + 63 + physical * 12
        at = start + count * 25
        names = []
        for _ in range(count):
            n = u16(data, at)
            names.append(data[at + 2:at + 2 + n].decode("utf-16-le", "replace"))
            at += 2 + n
        if names != columns:
            continue
        return {"page": page, "descriptors": [start + i * 25 for i in range(count)],
                "indexes": [(at + i * 52, u32(data, at + i * 52 + 38)) for i in range(physical)]}
    raise AssertionError(f"no definition of a table with columns {columns}")


def emptied_copy(tmp_path, name="copy", fixture=TEST_DB):
    folder = tmp_path / name
    folder.mkdir()
    path = copy_of(folder, fixture)
    con = ostrix.connect(Database=path)
    con.cursor().execute("DELETE FROM Table1")
    con.commit()
    con.close()
    return path


def patch(path, change):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        change(data, table_definition(data, list("ABCDEFGHI")))
        f.seek(0)
        f.write(data)


def point_index(data, layout, index, column, ascending):
    """Physical index Index of Table1 keys Column alone, in that order."""
    at = layout["indexes"][index][0] + 4
    data[at:at + 3] = struct.pack("<HB", COLUMNS[column], 1 if ascending else 0)


def leaf_entries(data, page):
    """The entries of a leaf page: (key, row pointer bytes) each."""
    base = page * PAGE
    assert data[base] == 4, "not a leaf page"
    prefix_length = u16(data, base + PREFIX_OFFSET)
    entries, start, prefix = [], 0, b""
    for i in range(MASK_SIZE * 8):
        if data[base + MASK_OFFSET + i // 8] >> (i % 8) & 1:
            stored = bytes(data[base + DATA_START + start:base + DATA_START + i])
            entry = stored if not entries else prefix + stored
            if not entries:
                prefix = stored[:prefix_length]
            entries.append((entry[:-4], entry[-4:]))
            start = i
    return entries


def write_leaf(data, page, entries):
    """Writes the entries into the leaf page in their order, without a
    common prefix, with their entry map and the page's free space."""
    base = page * PAGE
    data[base + DATA_START:base + PAGE] = bytes(PAGE - DATA_START)
    data[base + MASK_OFFSET:base + DATA_START] = bytes(MASK_SIZE)
    data[base + PREFIX_OFFSET:base + PREFIX_OFFSET + 2] = b"\0\0"
    end = 0
    for key, row in entries:
        data[base + DATA_START + end:base + DATA_START + end + len(key) + 4] = key + row
        end += len(key) + 4
        data[base + MASK_OFFSET + end // 8] |= 1 << (end % 8)
    data[base + 2:base + 4] = struct.pack("<H", PAGE - DATA_START - end)


def rows(con, sql, params=()):
    cur = con.cursor()
    cur.execute(sql, params)
    return cur.fetchall()


# ---------------------------------------------------------------------------
# A Yes/No column given NULL is keyed as No

NO_KEY = {True: b"\x7f\xff", False: b"\x80\x00"}
NULL_KEY = {True: b"\x00", False: b"\xff"}


@pytest.fixture(params=[True, False], ids=["ascending", "descending"])
def yes_no_db(request, tmp_path):
    """An empty Table1 whose index 0 keys the Yes/No column I."""
    path = emptied_copy(tmp_path)
    patch(path, lambda data, layout: point_index(data, layout, 0, "I", request.param))
    return path, request.param


def index_keys(path, index=0):
    with open(path, "rb") as f:
        data = f.read()
    root = table_definition(data, list("ABCDEFGHI"))["indexes"][index][1]
    return data, root, [key for key, _ in leaf_entries(data, root)]


def same_through_index_and_scan(con, columns=("I",)):
    """What = (on each leading part of the index's Columns), ORDER BY, min
    and max answer through the index equals what a scan (+col) answers."""
    for count in range(1, len(columns) + 1):
        for values in itertools.product((0, 1, False, True), repeat=count):
            sql = "SELECT A FROM Table1 WHERE " + " AND ".join(f"{{0}}{c} = ?" for c in columns[:count])
            walked = sorted(rows(con, sql.format(""), values))
            assert walked == sorted(rows(con, sql.format("+"), values)), values
    listed = ", ".join(columns)
    for direction in ("", " DESC"):
        sql = f"SELECT {listed} FROM Table1 ORDER BY " + ", ".join(f"{{0}}{c}{direction}" for c in columns)
        assert rows(con, sql.format("")) == rows(con, sql.format("+")), sql
    for column in columns:
        for aggregate in ("min", "max"):
            assert rows(con, f"SELECT {aggregate}({column}) FROM Table1") == \
                rows(con, f"SELECT {aggregate}(+{column}) FROM Table1")


def test_a_yes_no_column_given_null_is_keyed_as_no(yes_no_db):
    path, ascending = yes_no_db
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("INSERT INTO Table1 (A, I) VALUES ('explicit no', 0)")
    cur.execute("INSERT INTO Table1 (A, I) VALUES ('yes', 1)")
    cur.execute("INSERT INTO Table1 (A, I) VALUES ('given null', NULL)")
    cur.execute("INSERT INTO Table1 (A, I) VALUES ('given null param', ?)", (None,))
    cur.execute("INSERT INTO Table1 (A) VALUES ('left out')")
    cur.execute("INSERT INTO Table1 (A, I) VALUES ('set to null', 1)")
    cur.execute("UPDATE Table1 SET I = NULL WHERE A = 'set to null'")
    con.commit()
    assert sorted(rows(con, "SELECT A, I FROM Table1 WHERE +I = 0")) == [
        ("explicit no", False), ("given null", False), ("given null param", False), ("left out", False),
        ("set to null", False)]
    same_through_index_and_scan(con)
    con.close()
    _, _, keys = index_keys(path)
    assert keys.count(NO_KEY[ascending]) == 5 and len(keys) == 6 and NULL_KEY[ascending] not in keys


def key_as_null(path, ascending, old_rows, ignore_nulls):
    """The first Old Rows entries of index 0 with No's key get the null key
    an earlier version wrote for a row given NULL (an index that ignores
    nulls got no entry for a row whose key columns were all null)."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        root = table_definition(data, list("ABCDEFGHI"))["indexes"][0][1]
        entries = leaf_entries(data, root)
        no = NO_KEY[ascending]
        no_entries = [e for e in entries if e[0].startswith(no)]
        assert len(no_entries) > old_rows
        changed = [(NULL_KEY[ascending] + key[len(no):], row) if i < old_rows else (key, row)
                   for i, (key, row) in enumerate(no_entries) if i >= old_rows or not ignore_nulls]
        changed += [e for e in entries if not e[0].startswith(no)]
        write_leaf(data, root, sorted(changed))
        f.seek(0)
        f.write(data)


@pytest.mark.parametrize("ignore_nulls", [False, True], ids=["null key", "ignoring nulls, no entry"])
def test_entries_written_with_the_null_key_still_read_and_a_write_repairs_them(yes_no_db, ignore_nulls):
    """Rows an earlier version keyed by the NULL they were given: with the
    null key, or with no entry at all in an index that ignores nulls."""
    path, ascending = yes_no_db
    if ignore_nulls:
        # The flags byte of the physical index: 02 ignores nulls.
        patch(path, lambda data, layout: data.__setitem__(layout["indexes"][0][0] + 46,
                                                           data[layout["indexes"][0][0] + 46] | 0x02))
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.executemany("INSERT INTO Table1 (A, E, I) VALUES (?, ?, ?)",
                    [("yes", 1, 1), ("old 1", 2, 0), ("old 2", 3, 0), ("old 3", 4, 0), ("no", 5, 0)])
    con.commit()
    con.close()
    key_as_null(path, ascending, 3, ignore_nulls)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    # Read: no page is taken for damaged, and every row is there.
    assert sorted(r[0] for r in rows(con, "SELECT A FROM Table1 ORDER BY I")) == \
        sorted(["yes", "old 1", "old 2", "old 3", "no"])
    assert rows(con, "SELECT count(*) FROM Table1 WHERE +I = 0") == [(4,)]
    # Writes: a change of another column, a change of I and a delete each
    # meet an entry with the null key.
    cur.execute("UPDATE Table1 SET E = 20 WHERE E = 2")
    cur.execute("UPDATE Table1 SET I = 1 WHERE E = 3")
    cur.execute("DELETE FROM Table1 WHERE E = 4")
    con.commit()
    same_through_index_and_scan(con)
    assert sorted(rows(con, "SELECT A, E, I FROM Table1")) == [
        ("no", 5, False), ("old 1", 20, False), ("old 2", 3, True), ("yes", 1, True)]
    con.close()
    _, _, keys = index_keys(path)
    assert keys.count(NO_KEY[ascending]) == 2 and len(keys) == 4 and NULL_KEY[ascending] not in keys


@pytest.mark.parametrize("second, ignore_nulls", [(None, False), ("E", False), (None, True)],
                         ids=["null key", "two columns", "ignoring nulls, no entry"])
def test_no_is_found_under_the_null_key_an_earlier_version_wrote(yes_no_db, second, ignore_nulls):
    """Before any write repairs them, entries with the null key under rows
    that store No are found by every search for No, and every answer
    through the index equals the forced scan."""
    path, ascending = yes_no_db

    def change(data, layout):
        index = layout["indexes"][0][0]
        if second:
            data[index + 7:index + 10] = struct.pack("<HB", COLUMNS[second], 1)
        if ignore_nulls:
            data[index + 46] |= 0x02

    patch(path, change)
    con = ostrix.connect(Database=path)
    con.cursor().executemany("INSERT INTO Table1 (A, E, I) VALUES (?, ?, ?)",
                             [(f"r{i}", i % 4, i % 3 == 0) for i in range(12)])
    con.commit()
    con.close()
    key_as_null(path, ascending, 5, ignore_nulls)
    con = ostrix.connect(Database=path)
    assert rows(con, "SELECT count(*) FROM Table1 WHERE +I = 0") == [(8,)]
    terms = [("I = 0", ()), ("I = FALSE", ()), ("I IN (0)", ()), ("I = ?", (False,)), ("I = ?", (0,)),
             ("I = 1", ()), ("I = TRUE", ()), ("I = ?", (True,)), ("I IN (0, 1)", ()), ("I IN (?, ?)", (0, 1)),
             ("I = 0 AND E = 2", ()), ("I = 0 AND E >= 2", ()), ("I = ? AND E BETWEEN ? AND ?", (False, 1, 2)),
             ("I = 0 AND E IN (1, 3)", ()), ("I <> 1", ()), ("NOT I", ())]
    for term, params in terms:
        scan = f"({term}) IS 1"
        assert sorted(rows(con, f"SELECT A FROM Table1 WHERE {term}", params)) == \
            sorted(rows(con, f"SELECT A FROM Table1 WHERE {scan}", params)), term
        assert rows(con, f"SELECT count(*) FROM Table1 WHERE {term}", params) == \
            rows(con, f"SELECT count(*) FROM Table1 WHERE {scan}", params), term
    # Ranges, order, min, max, DISTINCT and groups.
    for direction in ("", " DESC"):
        for sql in ("SELECT I FROM Table1 ORDER BY {}" + direction,
                    "SELECT I, E FROM Table1 ORDER BY {}" + direction + ", E" + direction,
                    "SELECT I FROM Table1 WHERE {} <= 0 ORDER BY {}" + direction,
                    "SELECT DISTINCT I FROM Table1 ORDER BY {}" + direction,
                    "SELECT I, count(*) FROM Table1 GROUP BY {} ORDER BY 1" + direction):
            assert rows(con, sql.format("I", "I")) == rows(con, sql.format("+I", "+I")), sql
    for sql in ("SELECT min({}), max({}) FROM Table1", "SELECT count(DISTINCT {}) FROM Table1",
                "SELECT count(*) FROM Table1 WHERE {} BETWEEN 0 AND 1 AND {} < 1"):
        assert rows(con, sql.format("I", "I")) == rows(con, sql.format("+I", "+I")), sql
    con.close()


# ---------------------------------------------------------------------------
# Two Yes/No columns: entries keyed by any mix of No and the null key

YES_KEY = {True: b"\x7f\x00", False: b"\x80\xff"}
# The key an earlier version wrote for each column of (C, I): False for No,
# None for the null key of a column given NULL.
MIXES = [(None, False), (False, None), (None, None)]
# What is done to rows of each mix (which store No in C and I), and their
# C and I after it (None: deleted): nothing, a change of another column, of
# C, of I, C set to NULL (which stores the No it holds: the row does not
# change), and a delete.
MIX_CHANGES = [(None, (False, False)), ("UPDATE Table1 SET D = 7 WHERE E = ?", (False, False)),
               ("UPDATE Table1 SET C = 1 WHERE E = ?", (True, False)),
               ("UPDATE Table1 SET I = 1 WHERE E = ?", (False, True)),
               ("UPDATE Table1 SET C = NULL WHERE E = ?", (False, False)),
               ("DELETE FROM Table1 WHERE E = ?", None)]


@pytest.fixture(params=[((True, True), False), ((False, False), False), ((True, False), False),
                        ((True, True), True), ((False, False), True)],
                ids=["ascending", "descending", "ascending, descending", "ascending, ignoring nulls",
                     "descending, ignoring nulls"])
def two_yes_no_db(request, tmp_path):
    """An empty Table1 whose Byte column C is made a second Yes/No column
    (a Yes/No column keeps its value in the null mask, and its descriptor
    otherwise reads as C's: fixed, offset 0, length 1), with index 0 over C
    and I in the orders asked."""
    path = emptied_copy(tmp_path)
    (c_ascending, i_ascending), ignore_nulls = request.param

    def change(data, layout):
        descriptor = layout["descriptors"][COLUMNS["C"]]
        assert data[descriptor] == 2
        data[descriptor] = 1
        index = layout["indexes"][0][0]
        data[index + 4:index + 10] = struct.pack("<HBHB", COLUMNS["C"], 1 if c_ascending else 0,
                                                 COLUMNS["I"], 1 if i_ascending else 0)
        if ignore_nulls:
            data[index + 46] |= 0x02

    patch(path, change)
    return path, (c_ascending, i_ascending), ignore_nulls


def row_key(values, orders):
    """The key this engine writes for a row whose (C, I) hold Values; None
    in Values stands for the null key an earlier version wrote."""
    return b"".join(NULL_KEY[ascending] if value is None else (YES_KEY if value else NO_KEY)[ascending]
                    for value, ascending in zip(values, orders))


def row_pointer(rowid):
    return struct.pack(">I", (rowid >> 32) << 8 | (rowid & 0xFF))


def write_index_keys(path, keys):
    """Rewrites the leaf root of index 0 with Keys: row pointer -> key (a
    row without a key gets no entry)."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        root = table_definition(data, list("ABCDEFGHI"))["indexes"][0][1]
        write_leaf(data, root, sorted((key, row) for row, key in keys.items()))
        f.seek(0)
        f.write(data)


def check_index_of_rows(path, con, orders):
    """The index check: index 0 holds, in order, one entry for each row, with
    the key this engine writes for the row's C and I."""
    data, root, _ = index_keys(path)
    entries = leaf_entries(data, root)
    assert entries == sorted(entries)
    expected = {row_pointer(rowid): row_key((c, i), orders)
                for rowid, c, i in rows(con, "SELECT rowid, C, I FROM Table1")}
    assert {row: key for key, row in entries} == expected and len(entries) == len(expected)


def test_entries_keyed_by_any_mix_of_null_and_no_over_two_yes_no_columns(two_yes_no_db):
    """An earlier version keyed each Yes/No column given NULL by the null
    key: over two such columns a row storing No in both may have its entry
    under (null, No), (No, null) or (null, null) (none at all in an index
    that ignores nulls). Reads take those entries for their rows', and each
    write, whatever it changes, finds the entry and writes the row's key."""
    path, orders, ignore_nulls = two_yes_no_db
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    # E numbers the rows; those of each mix, one for each change, store No
    # in C and I (given NULL or False), beside rows keyed as this engine
    # keys them.
    plain = [(1, 0), (0, 1), (1, 1), (0, 0)]
    values = [(f"plain {c}{i}", e, c, i) for e, (c, i) in enumerate(plain, 1)]
    mixed = {}
    for m, mix in enumerate(MIXES):
        for n, change in enumerate(MIX_CHANGES):
            e = 10 * (m + 1) + n
            mixed[e] = mix
            values.append((f"mix {m} change {n}", e, None if mix[0] is None else 0, None if mix[1] is None else 0))
    cur.executemany("INSERT INTO Table1 (A, E, C, I) VALUES (?, ?, ?, ?)", values)
    con.commit()
    keys = {row_pointer(rowid): row_key(mixed.get(e, (c, i)), orders)
            for rowid, e, c, i in rows(con, "SELECT rowid, E, C, I FROM Table1")}
    by_e = {e: row_pointer(rowid) for rowid, e in rows(con, "SELECT rowid, E FROM Table1")}
    con.close()
    if ignore_nulls:
        for e, mix in mixed.items():
            if mix == (None, None):
                del keys[by_e[e]]
    write_index_keys(path, keys)

    con = ostrix.connect(Database=path)
    cur = con.cursor()
    # Reads: the leaf check takes the entries for their rows' (the first
    # entry of the leaf is one of them ascending, the last descending), and
    # every answer through the index is the scan's.
    assert rows(con, "SELECT count(*) FROM Table1 WHERE C = 0 AND I = 0") == [(1 + len(mixed),)]
    same_through_index_and_scan(con, ("C", "I"))
    # Writes: each change of each mix meets an entry keyed the earlier way.
    expected = {e: (a, e, bool(c), bool(i)) for a, e, c, i in values}
    for e in mixed:
        change, after = MIX_CHANGES[e % 10]
        if change:
            cur.execute(change, (e,))
        if after is None:
            del expected[e]
        else:
            expected[e] = expected[e][:2] + after
    con.commit()
    same_through_index_and_scan(con, ("C", "I"))
    expected = sorted(expected.values())
    assert sorted(rows(con, "SELECT A, E, C, I FROM Table1")) == expected
    assert rows(con, "SELECT D FROM Table1 WHERE E IN (11, 21, 31)") == [(7,)] * 3
    # Beside them, the rows that did not change still have their earlier
    # entries; one statement changes them all.
    kept = [(e,) for e in sorted(mixed) if MIX_CHANGES[e % 10][0] in (None, MIX_CHANGES[4][0])]
    cur.execute("UPDATE Table1 SET D = 8 WHERE E >= 10 AND E % 10 IN (0, 4)")
    con.commit()
    assert rows(con, "SELECT E FROM Table1 WHERE D = 8 AND C = 0 AND I = 0 ORDER BY E") == kept
    # The index now holds only the keys this engine writes.
    check_index_of_rows(path, con, orders)
    con.close()
    # mdbtools reads the file as this engine does.
    out = subprocess.run(["mdb-export", path, "Table1"], check=True, capture_output=True, text=True).stdout
    exported = sorted((r["A"], int(r["E"]), r["C"] == "1", r["I"] == "1") for r in csv.DictReader(io.StringIO(out)))
    assert exported == expected


# What is done to a unique index over C and I that holds, beside rows
# (Yes, No) and (No, Yes), row 10 storing No in both, whose entry an earlier
# version keyed by a mix of No and the null key; and what comes of it: refused
# as a duplicate of row 10, row 10 changed (its entry gets its key), or a row
# of other values added. C and I given NULL or left out store No.
DUPLICATE, REKEYED, ADDED = "duplicate", "rekeyed", "added"
UNIQUE_CHANGES = [("INSERT INTO Table1 (A, E, C, I) VALUES ('new', 9, 0, 0)", DUPLICATE),
                  ("INSERT INTO Table1 (A, E, C, I) VALUES ('new', 9, NULL, NULL)", DUPLICATE),
                  ("INSERT INTO Table1 (A, E, C, I) VALUES ('new', 9, 0, NULL)", DUPLICATE),
                  ("INSERT INTO Table1 (A, E) VALUES ('new', 9)", DUPLICATE),
                  ("UPDATE Table1 SET C = 0 WHERE E = 1", DUPLICATE),
                  ("UPDATE Table1 SET I = NULL WHERE E = 2", DUPLICATE),
                  ("UPDATE Table1 SET D = 7 WHERE E = 10", REKEYED),
                  ("UPDATE Table1 SET C = 0, I = NULL, D = 8 WHERE E = 10", REKEYED),
                  ("INSERT INTO Table1 (A, E, C, I) VALUES ('new', 9, 1, 1)", ADDED)]


@pytest.mark.parametrize("mix", MIXES, ids=["null, no", "no, null", "null, null"])
def test_a_unique_index_takes_a_row_keyed_the_earlier_way_for_a_duplicate(two_yes_no_db, mix):
    """A new key (No, No), by an insert or by an update, is refused while a
    row's entry holds the earlier key of (No, No), and the file is left as it
    was; the row itself may change, and other values may be added."""
    path, orders, ignore_nulls = two_yes_no_db
    if ignore_nulls and mix == (None, None):
        pytest.skip("an index that ignores nulls holds no entry for such a row")
    # The flags byte of the physical index: 01 unique.
    patch(path, lambda data, layout: data.__setitem__(layout["indexes"][0][0] + 46,
                                                       data[layout["indexes"][0][0] + 46] | 0x01))
    con = ostrix.connect(Database=path)
    con.cursor().executemany("INSERT INTO Table1 (A, E, C, I) VALUES (?, ?, ?, ?)",
                             [("yes no", 1, 1, 0), ("no yes", 2, 0, 1),
                              ("earlier", 10, None if mix[0] is None else 0, None if mix[1] is None else 0)])
    con.commit()
    con.close()
    for sql, outcome in UNIQUE_CHANGES:
        # Row 10 gets its earlier entry again (a write gives it the row's key).
        con = ostrix.connect(Database=path)
        write_index_keys(path, {row_pointer(rowid): row_key(mix if e == 10 else (c, i), orders)
                                for rowid, e, c, i in rows(con, "SELECT rowid, E, C, I FROM Table1")})
        con.close()
        with open(path, "rb") as f:
            before = f.read()
        con = ostrix.connect(Database=path)
        expected = sorted(rows(con, "SELECT A, E, C, I FROM Table1"))
        if outcome == DUPLICATE:
            with pytest.raises(ostrix.IntegrityError, match="uniqueness"):
                con.cursor().execute(sql)
            con.commit()
            assert sorted(rows(con, "SELECT A, E, C, I FROM Table1")) == expected, sql
            con.close()
            with open(path, "rb") as f:
                assert f.read() == before, sql
        else:
            con.cursor().execute(sql)
            con.commit()
            same_through_index_and_scan(con, ("C", "I"))
            if outcome == REKEYED:
                check_index_of_rows(path, con, orders)
            expected = sorted(rows(con, "SELECT A, E, C, I FROM Table1"))
            con.close()
        out = subprocess.run(["mdb-export", path, "Table1"], check=True, capture_output=True, text=True).stdout
        assert sorted((r["A"], int(r["E"]), r["C"] == "1", r["I"] == "1")
                      for r in csv.DictReader(io.StringIO(out))) == expected, sql
    assert [e for _, e, c, i in expected if not c and not i] == [10]
    assert len(expected) == 4


# ---------------------------------------------------------------------------
# -0.0 and +0.0 are one value in ranges

NUMBERS = [-1.0, -0.0, 0.0, 1.0, None]


@pytest.fixture(scope="module", params=[True, False], ids=["ascending", "descending"])
def zeros_db(request, tmp_path_factory):
    """Table1 with index 0 over F (Double) and index 1 over E made a Single
    column, both in the order asked, holding -1, -0, +0, 1 and NULL (2 in
    E)."""
    path = emptied_copy(tmp_path_factory.mktemp("zeros"))

    def change(data, layout):
        data[layout["descriptors"][COLUMNS["E"]]] = 6  # Long Integer -> Single, both 4 bytes
        point_index(data, layout, 0, "F", request.param)
        point_index(data, layout, 1, "E", request.param)

    patch(path, change)
    con = ostrix.connect(Database=path)
    # Index 1 is the primary key: its column takes no NULL.
    con.cursor().executemany("INSERT INTO Table1 (A, E, F) VALUES (?, ?, ?)",
                             [(f"r{i}", 2.0 if v is None else v, v) for i, v in enumerate(NUMBERS)])
    con.commit()
    signs = [(r[0], r[1] is not None and str(r[1]).startswith("-"))
             for r in rows(con, "SELECT A, F FROM Table1 ORDER BY A")]
    assert signs == [("r0", True), ("r1", True), ("r2", False), ("r3", False), ("r4", False)]
    yield con
    con.close()


@pytest.mark.parametrize("column", ["F", "E"])
def test_minus_zero_lies_inside_number_ranges(zeros_db, column):
    found = 0
    bounds = [0.0, -0.0, 0, 1.0, -1.0]
    for op in ("=", "<", "<=", ">", ">="):
        for bound in bounds:
            sql = f"SELECT A FROM Table1 WHERE {{}} {op} ?"
            walked = sorted(rows(zeros_db, sql.format(column), (bound,)))
            assert walked == sorted(rows(zeros_db, sql.format("+" + column), (bound,))), (op, bound)
            found += len(walked)
    for low in bounds:
        for high in bounds:
            sql = "SELECT A FROM Table1 WHERE {} BETWEEN ? AND ?"
            walked = sorted(rows(zeros_db, sql.format(column), (low, high)))
            assert walked == sorted(rows(zeros_db, sql.format("+" + column), (low, high))), (low, high)
    for sql in ("SELECT A FROM Table1 WHERE {} >= 0", "SELECT A FROM Table1 WHERE {} <= -0.0",
                "SELECT A FROM Table1 WHERE {} BETWEEN 0 AND 0", "SELECT A FROM Table1 WHERE {} > -0.0 AND {} < 1"):
        assert sorted(rows(zeros_db, sql.format(column, column))) == \
            sorted(rows(zeros_db, sql.format("+" + column, "+" + column))), sql
    assert sorted(r[0] for r in rows(zeros_db, f"SELECT A FROM Table1 WHERE {column} >= 0")) == \
        ["r1", "r2", "r3"] + (["r4"] if column == "E" else [])
    assert found > 0


# ---------------------------------------------------------------------------
# A text bound longer than a key

# testV2010 is in the General order, testV2003 in the legacy General order.
LONG_BOUND_DBS = ["V2010/testV2010.accdb", "V2003/testV2003.mdb"]
SEATTLE = "Seattle" + " " * 248
LETTERS = "b" * 200 + "q" * 55
# What follows 255 code units of a bound: blanks, a soft hyphen (ignored in
# the General order), and a control, a zero-width space and a letter.
LONG_BOUND_ENDS = [" ", "  ", "\u00ad", "\u0001", "\u200b", "a", " \u00ad "]
COLUMNS_ALL = list("ABCDEFGHI")
INDEX_SHAPES = [("B", True, None), ("B", False, None), ("B", True, "E"), ("B", False, "E")]


@pytest.fixture(scope="module", params=[(db, shape) for db in LONG_BOUND_DBS for shape in INDEX_SHAPES],
                ids=lambda p: "%s-%s%s" % (p[0].split("/")[0], "asc" if p[1][1] else "desc",
                                           "-two columns" if p[1][2] else ""))
def long_bound_db(request, tmp_path_factory):
    """Table1 of a copy whose B takes 255 characters, with the index over B
    made the shape asked (then E second), holding texts of 255 code units,
    texts equal to them under the collation and texts beside them."""
    fixture, (column, ascending, second) = request.param
    path = emptied_copy(tmp_path_factory.mktemp("long"), fixture=fixture)

    def change(data, layout):
        at = layout["descriptors"][COLUMNS_ALL.index("B")]
        data[at + 23:at + 25] = struct.pack("<H", 510)
        index = next(i for i, (d, _) in enumerate(layout["indexes"]) if u16(data, d + 4) == COLUMNS_ALL.index("B"))
        at = layout["indexes"][index][0] + 4
        data[at:at + 3] = struct.pack("<HB", COLUMNS_ALL.index(column), 1 if ascending else 0)
        if second:
            data[at + 3:at + 6] = struct.pack("<HB", COLUMNS_ALL.index(second), 1)

    patch(path, change)
    values = ["Seattle", "seattle", SEATTLE, "Seattl", "Seattle a", "Seattlf", "Seattld", "Seattle\u00ad",
              LETTERS, LETTERS.upper(), LETTERS[:254], LETTERS[:254] + "a", LETTERS[:254] + "z", LETTERS[:254] + "-",
              LETTERS[:254] + "\u00e1", LETTERS[:253] + "  ", "c", None]
    con = ostrix.connect(Database=path)
    con.cursor().executemany("INSERT INTO Table1 (A, B, E) VALUES (?, ?, ?)",
                             [(f"r{i:02}", v, i % 3) for i, v in enumerate(values)])
    con.commit()
    yield con
    con.close()


def test_a_bound_longer_than_a_key_answers_as_the_scan(long_bound_db):
    """A bound of 255 code units and more: where its later units compare as
    nothing (blanks, and units the order passes over) the rows of its first
    255 units are equal to it, which the key alone cannot tell; the
    answers through the index, rows and counts, equal the forced scan."""
    con = long_bound_db
    equal = 0
    for base in (SEATTLE, LETTERS):
        for end in LONG_BOUND_ENDS:
            bound = base + end
            literal = "'" + bound + "'"
            assert rows(con, f"SELECT count(*) FROM Table1 WHERE B = {literal}") == \
                rows(con, f"SELECT count(*) FROM Table1 WHERE (B = {literal}) IS 1")
            equal += rows(con, f"SELECT count(*) FROM Table1 WHERE B = {literal}")[0][0]
            for op in (">", ">=", "<", "<="):
                for term, params in ((f"B {op} {literal}", ()), (f"B {op} ?", (bound,))):
                    scan = f"({term}) IS 1"
                    assert sorted(rows(con, f"SELECT A FROM Table1 WHERE {term}", params)) == \
                        sorted(rows(con, f"SELECT A FROM Table1 WHERE {scan}", params)), (repr(bound[-3:]), op)
                    assert rows(con, f"SELECT count(*) FROM Table1 WHERE {term}", params) == \
                        rows(con, f"SELECT count(*) FROM Table1 WHERE {scan}", params), (repr(bound[-3:]), op)
                    assert rows(con, f"SELECT count(*) FROM Table1 WHERE {term} AND E >= 1", params) == \
                        rows(con, f"SELECT count(*) FROM Table1 WHERE {scan} AND +E >= 1", params)
    # Blanks make a bound equal to the rows of its first units in both orders.
    assert equal > 0
    # The shape seen on a real file: `City >= 'Seattle' || 249 blanks`.
    assert rows(con, "SELECT count(*) FROM Table1 WHERE B >= 'Seattle' || ?", (" " * 249,)) == \
        rows(con, "SELECT count(*) FROM Table1 WHERE +B >= 'Seattle' || ?", (" " * 249,))
    assert rows(con, "SELECT count(*) FROM Table1 WHERE B >= ?", ("Seattle" + " " * 249,)) == [(6,)]


# ---------------------------------------------------------------------------
# A leaf whose entry map contradicts its bytes is damaged

ORDERS_DB = "large/orders50k_v2010.accdb"
ORDERS_COLUMNS = ["OrderID", "Customer", "Region", "Quantity", "Price", "Amount", "OrderDate", "Shipped", "Notes"]


def order_id_leaf(data):
    """A leaf page of the OrderID index in the middle of its chain, and the
    OrderIDs of its entries."""
    layout = table_definition(data, ORDERS_COLUMNS)
    leaves = []
    for page in range(len(data) // PAGE):
        base = page * PAGE
        if data[base] != 4 or u32(data, base + 4) != layout["page"]:
            continue
        entries = leaf_entries(data, page)
        if len(entries) > 10 and all(len(key) == 5 and key[0] == 0x7F for key, _ in entries):
            leaves.append((page, [struct.unpack(">I", key[1:])[0] ^ 0x80000000 for key, _ in entries]))
    leaves.sort(key=lambda leaf: leaf[1][0])
    return leaves[len(leaves) // 2]


def zero_map(data, page):
    base = page * PAGE
    data[base + MASK_OFFSET:base + DATA_START] = bytes(MASK_SIZE)


def shift_map(data, page):
    """Every entry seems to end one byte later."""
    base = page * PAGE
    bits = int.from_bytes(data[base + MASK_OFFSET:base + DATA_START], "little") << 1
    data[base + MASK_OFFSET:base + DATA_START] = (bits & ((1 << (MASK_SIZE * 8)) - 1)).to_bytes(MASK_SIZE, "little")


def flip_row_pointer(data, page):
    """The row byte of the entry in the middle names a row its data page
    does not have."""
    base = page * PAGE
    ends = [i for i in range(MASK_SIZE * 8) if data[base + MASK_OFFSET + i // 8] >> (i % 8) & 1]
    data[base + DATA_START + ends[len(ends) // 2] - 1] = 0xF0


@pytest.mark.parametrize("damage", [zero_map, shift_map, flip_row_pointer])
def test_a_leaf_whose_entries_contradict_its_bytes_is_damaged(tmp_path, damage):
    path = copy_of(tmp_path, ORDERS_DB)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        page, ids = order_id_leaf(data)
        damage(data, page)
        f.seek(0)
        f.write(data)
    middle = ids[len(ids) // 2]
    # The first count of a connection, which an index may tell from its
    # leaves' entry maps, counts every row.
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        assert rows(con, "SELECT count(*) FROM Orders") == [(50000,)]
    finally:
        con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        damaged = r'Index page \d+ of index "\w+" of table "Orders" is damaged: '
        for sql, params in (("SELECT OrderID FROM Orders ORDER BY OrderID", ()),
                            ("SELECT * FROM Orders WHERE OrderID = ?", (middle,)),
                            ("SELECT Customer FROM Orders WHERE OrderID BETWEEN ? AND ?", (ids[0] - 5, ids[-1] + 5)),
                            # The inner side of a join looks up one key after
                            # another on the leaf (the outer side scans).
                            ("SELECT count(*), sum(b.Quantity) FROM Orders a JOIN Orders b ON b.OrderID = a.OrderID "
                             "WHERE +a.OrderID BETWEEN ? AND ?", (ids[0] - 5, ids[-1] + 5)),
                            ("SELECT OrderID FROM Orders ORDER BY OrderID DESC", ())):
            with pytest.raises(ostrix.Error, match=damaged):
                rows(con, sql, params)
        # A scan still reads every row.
        assert len(rows(con, "SELECT OrderID FROM Orders ORDER BY +OrderID")) == 50000
        assert len(rows(con, "SELECT * FROM Orders WHERE +OrderID = ?", (middle,))) == 1
    finally:
        con.close()


# ---------------------------------------------------------------------------
# An index that holds no entry for a row


@pytest.mark.parametrize("change", ["DELETE FROM Table1 WHERE A = ?", "UPDATE Table1 SET E = 99 WHERE A = ?"])
def test_a_write_whose_row_has_no_entry_names_the_index_and_table(tmp_path, change):
    """Index 0 (over E) lost the entry of one row: a delete or a change of
    its key is refused as damage of that index of Table1, and changes
    nothing; the other rows still change."""
    path = emptied_copy(tmp_path)
    patch(path, lambda data, layout: point_index(data, layout, 0, "E", True))
    con = ostrix.connect(Database=path)
    con.cursor().executemany("INSERT INTO Table1 (A, E, I) VALUES (?, ?, ?)", [(f"r{e}", e, False) for e in range(5)])
    con.commit()
    rowid = rows(con, "SELECT rowid FROM Table1 WHERE A = 'r2'")[0][0]
    con.close()
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        root = table_definition(data, list("ABCDEFGHI"))["indexes"][0][1]
        entries = leaf_entries(data, root)
        kept = [entry for entry in entries if entry[1] != row_pointer(rowid)]
        assert len(kept) == len(entries) - 1
        write_leaf(data, root, kept)
        f.seek(0)
        f.write(data)
    before = open(path, "rb").read()
    con = ostrix.connect(Database=path)
    with pytest.raises(ostrix.OperationalError) as raised:
        con.cursor().execute(change, ("r2",))
    assert re.search(r'Index "[^"]+" of table "Table1" is damaged: it holds no entry for row '
                     rf'\{{{rowid >> 32}:{rowid & 0xFF}\}}', str(raised.value)), str(raised.value)
    con.rollback()
    assert sorted(rows(con, "SELECT A, E FROM Table1 WHERE A = 'r2'")) == [("r2", 2)]
    con.cursor().execute(change, ("r3",))
    con.close()
    assert open(path, "rb").read() != before
