"""Texts given to columns of numbers and to Yes/No columns, as a parameter
or in the statement: a decimal number (blanks around it, a sign, digits, a
decimal point, an exponent) is stored as the number it reads as, True and
False as -1 and 0; any other text is refused with DataError naming the
column and the text, and nothing is written. The run-time's integer forms
of other bases ("$10", "0x10", "%101", "&17") are never read as numbers,
and never taken as True. A Decimal column takes digits, a "-" and a decimal
point only."""
import struct

import pytest

import ostrix
from conftest import copy_of

TEST_DB = "V2010/testV2010.accdb"
DECIMAL_DB = "V2010/fixedNumericTestV2010.accdb"
SINGLE_DB = "V1997/testIndexCodesV1997.mdb"
LARGE_DB = "V2019/extDateTestV2019.accdb"

# kind: (fixture, table, column, key column, key)
KINDS = {
    "Byte": (TEST_DB, "Table1", "C", "A", "a"),
    "Integer": (TEST_DB, "Table1", "D", "A", "a"),
    "Long Integer": (TEST_DB, "Table1", "E", "A", "a"),
    "Large Number": (LARGE_DB, "Table1", "DateNormal", "ID", 1),
    "Single": (SINGLE_DB, "Table5", "data", "name", "row1"),
    "Double": (TEST_DB, "Table1", "F", "A", "a"),
    "Currency": (TEST_DB, "Table1", "H", "A", "a"),
    "Decimal": (DECIMAL_DB, "test", "col2", "col1", "some data"),
    "Yes/No": (TEST_DB, "Table1", "I", "A", "a"),
}

REFUSED = "refused"
OVERFLOW = "overflow"
INTEGERS = ("Byte", "Integer", "Long Integer", "Large Number")


def expected(text, kind):
    """What the column holds after the text is written, REFUSED (DataError)
    or OVERFLOW (DataError: the number does not fit)."""
    numbers = {" 10 ": 10, "1e3": 1000, "-0": -0.0, "True": -1, "false": 0}
    if text not in numbers:
        return REFUSED
    number = numbers[text]
    if kind == "Yes/No":
        return number != 0
    if kind == "Decimal":
        return float(number) if text == "-0" else REFUSED
    if kind == "Byte" and not 0 <= number <= 255:
        return OVERFLOW
    if kind in INTEGERS:
        return int(number)
    return float(number)


TEXTS = ["$10", "0x10", "X1F", "%101", "&17", "&H10", "$5.00", " 10 ", "1e3", "-0", "True", "false"]


def large_number_copy(tmp_path):
    """A copy of the version-17 fixture whose Date/Time column DateNormal
    (eight bytes, like a Large Number) is declared a Large Number; the
    calculated column that copied it computes [ID]+0 instead (the same
    length of text), so that it does not read the column as a date."""
    path = copy_of(tmp_path, LARGE_DB)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    page_size = 4096
    name = "DateNormal".encode("utf-16-le")
    patched = 0
    for start in range(0, len(data), page_size):
        page = data[start:start + page_size]
        if page[0] != 2 or name not in page:
            continue
        columns = struct.unpack_from("<H", page, 45)[0]
        real_indexes = struct.unpack_from("<I", page, 51)[0]
        descriptors = 63 + 12 * real_indexes
        at = descriptors + 25 * columns
        for i in range(columns):
            length = struct.unpack_from("<H", page, at)[0]
            if page[at + 2:at + 2 + length] == name:
                assert page[descriptors + 25 * i] == 8  # Date/Time
                data[start + descriptors + 25 * i] = 0x13  # Large Number
                patched += 1
            at += 2 + length
    assert patched == 1
    old, new = "[DateNormal]".encode("utf-16-le"), "[ID]+0000000".encode("utf-16-le")
    assert old in data
    data = data.replace(old, new)
    with open(path, "wb") as f:
        f.write(data)
    return path


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("how", ["parameter", "literal"])
@pytest.mark.parametrize("text", TEXTS, ids=[t.strip() for t in TEXTS])
@pytest.mark.parametrize("kind", list(KINDS))
def test_a_text_into_a_number_column_is_its_decimal_number_or_refused(tmp_path, kind, text, how):
    fixture, table, column, key_column, key = KINDS[kind]
    path = large_number_copy(tmp_path) if kind == "Large Number" else copy_of(tmp_path, fixture)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    if how == "parameter":
        statement, values = f"UPDATE {table} SET {column} = ? WHERE {key_column} = ?", (text, key)
    else:
        statement, values = f"UPDATE {table} SET {column} = '{text}' WHERE {key_column} = ?", (key,)
    want = expected(text, kind)
    if want == REFUSED:
        with pytest.raises(ostrix.DataError) as raised:
            cur.execute(statement, values)
        assert f'Column "{column}" ({kind}) cannot store the text \'{text}\': it is ' in str(raised.value)
    elif want == OVERFLOW:
        with pytest.raises(ostrix.DataError) as raised:
            cur.execute(statement, values)
        assert f'Column "{column}" ({kind}) cannot store the text \'{text}\': it reads as a number beyond the ' \
               f'range of the column' in str(raised.value)
    else:
        cur.execute(statement, values)
        assert cur.rowcount == 1
    con.commit()
    con.close()
    if want in (REFUSED, OVERFLOW):
        assert file_bytes(path) == original
        return
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    cur.execute(f"SELECT {column} FROM {table} WHERE {key_column} = ?", (key,))
    [(stored,)] = cur.fetchall()
    con.close()
    assert type(stored) is type(want) and stored == want


def test_inserts_and_batches_refuse_such_texts_before_writing(tmp_path):
    """An INSERT, an executemany whose second row carries the text, and an
    UPDATE of several columns: nothing of the statement is written."""
    path = copy_of(tmp_path, TEST_DB)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    with pytest.raises(ostrix.DataError, match="Column \"E\" \\(Long Integer\\) cannot store the text '\\$10'"):
        cur.execute("INSERT INTO Table1 (A, E) VALUES ('new', '$10')")
    with pytest.raises(ostrix.DataError, match="Column \"H\" \\(Currency\\) cannot store the text '\\$5'"):
        cur.executemany("INSERT INTO Table1 (A, H) VALUES (?, ?)", [("x", "5"), ("y", "$5")])
    with pytest.raises(ostrix.DataError, match="Column \"F\" \\(Double\\) cannot store the text '0x10'"):
        cur.execute("UPDATE Table1 SET E = ?, F = ? WHERE A = 'a'", ("7", "0x10"))
    con.commit()
    con.close()
    assert file_bytes(path) == original


@pytest.mark.parametrize("size", [int, bool])
@pytest.mark.parametrize("text", TEXTS + [b"$10", b"12"], ids=[str(t).strip() for t in TEXTS + [b"$10", b"12"]])
def test_a_text_bound_as_a_whole_number_or_truth_is_read_by_the_column(tmp_path, size, text):
    """With setinputsizes(int) or (bool) a text given as a column's value
    still reaches the column as the text it is: the column reads it by its
    own rule, as it reads a plain parameter (bytes are refused as a plain
    parameter's are), and nothing is written when it refuses it."""
    path = copy_of(tmp_path, TEST_DB)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.setinputsizes(size, None)
    want = expected(text, "Long Integer") if isinstance(text, str) else None
    if want is None:
        with pytest.raises(ostrix.DataError, match="Column \"E\" \\(Long Integer\\) cannot store .* bytes: the column takes a number, not bytes$"):
            cur.execute("UPDATE Table1 SET E = ? WHERE A = ?", (text, "a"))
    elif want == REFUSED:
        with pytest.raises(ostrix.DataError, match="Column \"E\" \\(Long Integer\\) cannot store the text"):
            cur.execute("UPDATE Table1 SET E = ? WHERE A = ?", (text, "a"))
    if want is None or want == REFUSED:
        con.commit()
        con.close()
        assert file_bytes(path) == original
        return
    cur.execute("UPDATE Table1 SET E = ? WHERE A = ?", (text, "a"))
    assert cur.rowcount == 1
    cur.setinputsizes()
    assert cur.execute("SELECT E FROM Table1 WHERE A = 'a'").fetchall() == [(want,)]
    con.close()
