"""Bytes overwritten inside a page (by another program, a disk fault) are
reported as damage of the table they were found in, or of the part of the
file they belong to (the catalog, the usage map of the file's free pages,
an index of the table), in the words every damage report uses ('Table
"Orders" is damaged: ...'), as OperationalError; reading a damaged copy,
open for writing or not, and the writes it refuses leave it byte for byte
as it was."""
import hashlib
import os
import re
import struct

import pytest

import ostrix
from conftest import copy_of, fixture_path

DB = "large/orders50k_v2010.accdb"
PAGE = 4096
CATALOG_PAGE = 2
# A table definition: the pointer (row byte, 24-bit page) of its usage map
# of owned pages. A data page: owner, row count, row offsets. A leaf page of
# an index: its entry map and entries.
TDEF_OWNED_PAGES = 55
# The header of a table definition, its counts, and its column descriptors
# (type byte, sort order of a text column).
TDEF_COLUMN_COUNT, TDEF_INDEX_COUNT, TDEF_HEADER, TDEF_INDEX_SIZE = 45, 51, 63, 12
COLUMN_SIZE, COLUMN_TYPE, COLUMN_SORT_ORDER = 25, 0, 11
DATA_OWNER, DATA_ROW_COUNT, DATA_ROW_OFFSETS = 4, 12, 14
LEAF_MASK, LEAF_MASK_SIZE = 27, 453
LEAF_DATA = LEAF_MASK + LEAF_MASK_SIZE

TABLE = re.escape('Table "Orders" is damaged: ')
CATALOG = re.escape('The catalog (table "MSysObjects") is damaged: ')
FREE_PAGES = re.escape("The usage map of the file's free pages is damaged: ")
INDEX = r'Index page \d+ of index "\w+" of table "Orders" is damaged: '


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def page_number(data, at):
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16


def data_pages(data, owner):
    return [p for p in range(len(data) // PAGE) if data[p * PAGE] == 1 and u32(data, p * PAGE + DATA_OWNER) == owner]


def row_bounds(data, page, row):
    base = page * PAGE
    start = u16(data, base + DATA_ROW_OFFSETS + 2 * row) & 0x1FFF
    end = PAGE if row == 0 else u16(data, base + DATA_ROW_OFFSETS + 2 * (row - 1)) & 0x1FFF
    return base + start, base + end


def order_id(data, page, row):
    """OrderID, the first fixed column, of a row that was not moved."""
    start, _ = row_bounds(data, page, row)
    return u32(data, start + 2)


# ---------------------------------------------------------------------------
# The kinds of damage: each changes the file's bytes and tells the pattern
# the error starts with and the statements that meet it (None: opening the
# file meets it).


def statements(key):
    """What reads and writes meet damage of the row of OrderID Key."""
    reads = [("SELECT * FROM Orders", ()), ("SELECT sum(Quantity), max(Notes) FROM Orders", ()),
             ("SELECT Notes FROM Orders WHERE OrderID = ?", (key,))]
    writes = [("UPDATE Orders SET Notes = 'x', Quantity = 1 WHERE OrderID = ?", (key,)),
              ("DELETE FROM Orders WHERE OrderID = ?", (key,))]
    return reads + writes


def row_offset(data, orders):
    """The offset of the second row of a data page points into the page's
    header."""
    page = data_pages(data, orders)[0]
    key = order_id(data, page, 1)
    struct.pack_into("<H", data, page * PAGE + DATA_ROW_OFFSETS + 2, 2)
    return TABLE + "invalid row bounds 2 to ", statements(key)


def long_value(data, orders, change):
    """The pointer of a Notes value kept on a long-value page of its own
    (single-page form: bit 30 of its length word) is changed."""
    lval = {p for p in range(len(data) // PAGE) if data[p * PAGE] == 1 and data[p * PAGE + 4:p * PAGE + 8] == b"LVAL"}
    for page in data_pages(data, orders):
        for row in range(u16(data, page * PAGE + DATA_ROW_COUNT)):
            start, end = row_bounds(data, page, row)
            for at in range(start, end - 12):
                word = u32(data, at)
                target = page_number(data, at + 5)
                if (word >> 30 == 1 and (word & 0x3FFFFFFF) <= 4076 and u32(data, at + 8) == 0 and target in lval
                        and data[at + 4] < u16(data, target * PAGE + DATA_ROW_COUNT)):
                    key = order_id(data, page, row)
                    return change(data, at, target), statements(key)
    raise AssertionError("no Notes value on a long-value page")


def long_value_row(data, orders):
    def change(data, at, target):
        data[at + 4] = 0xF0
        return TABLE + re.escape(f"row 240 does not exist in page {target} of ")
    return long_value(data, orders, change)


def long_value_page(data, orders):
    def change(data, at, target):
        data[at + 5:at + 8] = b"\xff\xff\x7f"
        return TABLE + re.escape(f"its page {0x7FFFFF} lies past the end of the file")
    return long_value(data, orders, change)


def index_entry(data, orders):
    """The row byte of an entry in the middle of a leaf of the OrderID index
    names a row its data page lacks."""
    for page in range(len(data) // PAGE):
        base = page * PAGE
        if data[base] != 4 or u32(data, base + 4) != orders:
            continue
        ends = [i for i in range(LEAF_MASK_SIZE * 8) if data[base + LEAF_MASK + i // 8] >> (i % 8) & 1]
        sizes = {b - a for a, b in zip(ends, ends[1:])}
        if len(ends) > 10 and data[base + LEAF_DATA] == 0x7F and sizes <= {5, 6, 7, 8, 9}:
            # The entry ends with its row pointer: page (3 bytes), row.
            middle = ends[len(ends) // 2]
            data[base + LEAF_DATA + middle - 1] = 0xF0
            return INDEX, [("SELECT OrderID FROM Orders ORDER BY OrderID", ())]
    raise AssertionError("no leaf of the OrderID index")


def owned_pages_map(data, orders):
    """The type byte of the table's usage map of owned pages is no map type."""
    at = orders * PAGE + TDEF_OWNED_PAGES
    row, page = data[at], page_number(data, at + 1)
    start, _ = row_bounds(data, page, row)
    data[start] = 7
    return TABLE + "unrecognized map type 7", None


def free_pages_map(data, orders):
    """The same for the file's map of free pages (row 0 of page 1)."""
    start, _ = row_bounds(data, 1, 0)
    data[start] = 7
    return FREE_PAGES + "unrecognized map type 7", None


def catalog_row_offset(data, orders):
    """The offset of the second row of a data page of the catalog points
    into the page's header."""
    page = data_pages(data, CATALOG_PAGE)[0]
    struct.pack_into("<H", data, page * PAGE + DATA_ROW_OFFSETS + 2, 2)
    return CATALOG + "invalid row bounds 2 to ", None


def definition_columns(data, tdef):
    """The column descriptors of a table definition of one page: column
    name -> the descriptor's offset in the file."""
    base = tdef * PAGE
    assert u32(data, base + 4) == 0, "a definition of one page"
    count, indexes = u16(data, base + TDEF_COLUMN_COUNT), u32(data, base + TDEF_INDEX_COUNT)
    descriptors = base + TDEF_HEADER + indexes * TDEF_INDEX_SIZE
    at = descriptors + count * COLUMN_SIZE
    columns = {}
    for i in range(count):
        length = u16(data, at)
        columns[data[at + 2:at + 2 + length].decode("utf-16-le")] = descriptors + i * COLUMN_SIZE
        at += 2 + length
    return columns


def catalog_column_name(data, orders):
    """A letter of the catalog's column name Flags, which every reading of
    the catalog takes."""
    at = data.index("Flags".encode("utf-16-le"), CATALOG_PAGE * PAGE, (CATALOG_PAGE + 1) * PAGE)
    data[at] = ord("G")
    return CATALOG + re.escape('its definition has no column "Flags"'), None


def catalog_column_type(data, orders):
    """The type byte of the catalog's column Type (Integer)."""
    data[definition_columns(data, CATALOG_PAGE)["Type"] + COLUMN_TYPE] = 0xFF
    return CATALOG + re.escape('column "Type" has the type 255, not 3'), None


def catalog_sort_order(data, orders):
    """The sort order of the catalog's column Name: a language and a
    version no Access writes."""
    at = definition_columns(data, CATALOG_PAGE)["Name"] + COLUMN_SORT_ORDER
    struct.pack_into("<H", data, at, 1049)
    data[at + 3] = 5
    return CATALOG + re.escape('column "Name" has the unsupported sort order 1049 (version 5)'), None


def row_count(data, orders):
    """The high byte of the row count of a data page of Orders."""
    page = data_pages(data, orders)[0]
    count = u16(data, page * PAGE + DATA_ROW_COUNT)
    data[page * PAGE + DATA_ROW_COUNT + 1] = 1
    reads = [("SELECT * FROM Orders", ()), ("SELECT sum(Quantity), max(Notes) FROM Orders", ())]
    return TABLE + re.escape(f"invalid row count {256 + count % 256} in page {page}"), reads


def column_type(data, orders):
    """The type byte of Orders' column Quantity is no type: reads give its
    stored bytes, a value given to it is refused."""
    data[definition_columns(data, orders)["Quantity"] + COLUMN_TYPE] = 0xFF
    writes = [("INSERT INTO Orders (Quantity) VALUES (5)", ()),
              ("UPDATE Orders SET Quantity = 1 WHERE OrderID = (SELECT min(OrderID) FROM Orders)", ())]
    return TABLE + re.escape('column "Quantity" has the unknown type 255'), writes


DAMAGE = [row_offset, long_value_row, long_value_page, index_entry, owned_pages_map, free_pages_map,
          catalog_row_offset, catalog_column_name, catalog_column_type, catalog_sort_order, row_count, column_type]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@pytest.fixture(scope="module")
def orders():
    """The definition page of Orders (its catalog id)."""
    con = ostrix.connect(Database=fixture_path(DB), ReadOnly=True)
    try:
        return con.cursor().execute("SELECT Id FROM MSysObjects WHERE Name = 'Orders'").fetchone()[0]
    finally:
        con.close()


@pytest.mark.parametrize("damage", DAMAGE, ids=[d.__name__ for d in DAMAGE])
def test_damage_inside_a_page_names_its_table_or_part(tmp_path, orders, damage):
    path = copy_of(tmp_path, DB)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        pattern, met = damage(data, orders)
        f.seek(0)
        f.write(data)
    before = digest(path)
    expected = re.compile("^" + pattern)
    for read_only in (False, True):
        if met is None:
            with pytest.raises(ostrix.OperationalError) as raised:
                ostrix.connect(Database=path, ReadOnly=read_only, DisablePooling=True)
            assert expected.search(str(raised.value)), str(raised.value)
            continue
        con = ostrix.connect(Database=path, ReadOnly=read_only, DisablePooling=True)
        cur = con.cursor()
        for sql, params in met:
            if read_only and not sql.startswith("SELECT"):
                continue
            with pytest.raises(ostrix.OperationalError) as raised:
                cur.execute(sql, params)
                cur.fetchall()
            assert expected.search(str(raised.value)), (sql, str(raised.value))
            con.rollback()
        con.close()
    # Nothing was written, nor left beside the file.
    assert digest(path) == before
    assert os.listdir(tmp_path) == [os.path.basename(path)]


# indexTest: deleting a row of Table2 deletes the rows of Table1 that refer
# to it (relationship Table2Table1); updating an id of Table3 changes the
# rows of Table1 that refer to it (Table3Table1).
@pytest.mark.parametrize("sql", ["DELETE FROM Table2 WHERE id = 1", "UPDATE Table3 SET id = 99 WHERE id = 11"])
def test_damage_met_by_a_cascade_names_the_table_it_lies_in(tmp_path, sql):
    """Every row offset of Table1's data pages points into the page's
    header: the cascade from Table2 or Table3 meets them, and the damage is
    Table1's; nothing is written."""
    path = copy_of(tmp_path, "V2010/indexTestV2010.accdb")
    con = ostrix.connect(Database=path, ReadOnly=True)
    table1 = con.cursor().execute("SELECT Id FROM MSysObjects WHERE Name = 'Table1'").fetchone()[0]
    con.close()
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        pages = data_pages(data, table1)
        assert pages
        for page in pages:
            for row in range(u16(data, page * PAGE + DATA_ROW_COUNT)):
                struct.pack_into("<H", data, page * PAGE + DATA_ROW_OFFSETS + 2 * row, 2)
        f.seek(0)
        f.write(data)
    before = digest(path)
    con = ostrix.connect(Database=path)
    with pytest.raises(ostrix.OperationalError, match='^Table "Table1" is damaged: invalid row bounds 2 to '):
        con.cursor().execute(sql)
    con.rollback()
    con.close()
    assert digest(path) == before


# An index of Replication ID keys in a version 3 file (pages of 2048 bytes):
# a leaf page's links, its prefix length, entry map and entries, each entry
# its key (start flag, 8 bytes, 09, 8 bytes, their count 08), then the row.
INDEX_DB = "V1997/testIndexCodesV1997.mdb"
V3_PAGE = 2048
V3_LEAF_PREV, V3_LEAF_NEXT, V3_LEAF_PREFIX, V3_LEAF_MASK, V3_LEAF_MASK_SIZE = 8, 12, 20, 22, 226
V3_LEAF_DATA = V3_LEAF_MASK + V3_LEAF_MASK_SIZE
GUID_KEY = 19
GUID_INDEX = r'Index page \d+ of index "\w+" of table "Table13" is damaged: '


def guid_leaves(data, owner):
    """The leaf pages of Table13's index on its Replication ID column: page
    -> (its previous leaf, its prefix length, its entries' bytes, whole)."""
    leaves = {}
    for page in range(len(data) // V3_PAGE):
        base = page * V3_PAGE
        if data[base] != 4 or u32(data, base + 4) != owner:
            continue
        ends = [i for i in range(V3_LEAF_MASK_SIZE * 8) if data[base + V3_LEAF_MASK + i // 8] >> (i % 8) & 1]
        stored = [data[base + V3_LEAF_DATA + a:base + V3_LEAF_DATA + b] for a, b in zip([0] + ends, ends)]
        prefix = u16(data, base + V3_LEAF_PREFIX)
        entries = [stored[0]] + [stored[0][:prefix] + e for e in stored[1:]]
        first = entries[0]
        if len(first) == GUID_KEY + 4 and first[0] == 0x7F and first[9] == 0x09 and first[18] == 0x08:
            leaves[page] = (u32(data, base + V3_LEAF_PREV), prefix, entries)
    assert leaves, "no leaf of the index on Table13.data"
    return leaves


def table13(path):
    con = ostrix.connect(Database=path, ReadOnly=True, DisablePooling=True)
    try:
        return con.cursor().execute("SELECT Id FROM MSysObjects WHERE Name = 'Table13'").fetchone()[0]
    finally:
        con.close()


def answer_refused(path, pattern, statements):
    before = digest(path)
    con = ostrix.connect(Database=path, DisablePooling=True)
    cur = con.cursor()
    for sql in statements:
        with pytest.raises(ostrix.OperationalError, match="^" + GUID_INDEX + pattern):
            cur.execute(sql).fetchall()
    con.close()
    assert digest(path) == before


@pytest.mark.parametrize("at, value", [(9, 0x08), (18, 0x07)], ids=["chunk mark", "count of the last chunk"])
def test_a_key_that_holds_no_value_is_damage_of_its_index(tmp_path, at, value):
    """DISTINCT and GROUP BY of the GUID column answer from the index's keys
    alone: the second key of a leaf (a page's reading checks its first and
    last against their rows) whose chunk marks are overwritten, lower, so
    that the page keeps its order, holds no GUID, and the walk says so."""
    path = copy_of(tmp_path, INDEX_DB)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        page = min(guid_leaves(data, table13(path)))
        _, prefix, entries = guid_leaves(data, table13(path))[page]
        assert at >= prefix
        data[page * V3_PAGE + V3_LEAF_DATA + len(entries[0]) + at - prefix] = value
        f.seek(0)
        f.write(data)
    answer_refused(path, r"the key of its entry for row \{\d+:\d+\} holds no value of column \"data\"",
                   ["SELECT DISTINCT data FROM Table13"])


def test_keys_out_of_order_across_leaves_are_damage_of_their_index(tmp_path):
    """With enough rows for several leaves, the second and the third leaf
    trade their entries (each keeps its place in the tree and its links):
    each page is in order and its entries hold their rows' keys, and the
    walk that crosses from the second to the third sees the keys go back."""
    import uuid
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path, DisablePooling=True)
    con.cursor().executemany("INSERT INTO Table13 (name, data) VALUES (?, ?)",
                             [(f"n{i}", "{%s}" % uuid.UUID(int=(i * 0x9E3779B97F4A7C15) % 2**128 | 1 << 124))
                              for i in range(400)])
    con.commit()
    con.close()
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        leaves = guid_leaves(data, table13(path))
        chain = [next(p for p, (prev, _, _) in leaves.items() if prev == 0)]
        while len(chain) < 3:
            chain.append(next(p for p, (prev, _, _) in leaves.items() if prev == chain[-1]))
        second, third = chain[1:]
        # Free space, then prefix length, entry map and entries.
        for a, b in ((2, 4), (V3_LEAF_PREFIX, V3_PAGE)):
            x, y = slice(second * V3_PAGE + a, second * V3_PAGE + b), slice(third * V3_PAGE + a, third * V3_PAGE + b)
            data[x], data[y] = data[y], data[x]
        f.seek(0)
        f.write(data)
    answer_refused(path, "entries out of order across leaf pages",
                   ["SELECT DISTINCT data FROM Table13", "SELECT data FROM Table13 GROUP BY data"])
