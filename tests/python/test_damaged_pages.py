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


DAMAGE = [row_offset, long_value_row, long_value_page, index_entry, owned_pages_map, free_pages_map,
          catalog_row_offset]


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
