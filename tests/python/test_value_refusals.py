"""A value a column refuses is a DataError whose message keeps the words of
the check that failed and names the column and the value, whichever way
the value came (INSERT or UPDATE, execute or executemany, `?` or `:name`
markers). A Python value of a type no parameter takes keeps its class and
names the parameter and its type; a broken uniqueness or relationship rule
stays an IntegrityError and names the index or relationship, the table and
the values. Texts holding a surrogate that is no half of a pair reach
messages quoted as Python's repr writes them, and column names holding one
reach Python as the str they are."""
import datetime
import decimal
import logging
import uuid
import warnings

import pytest

import ostrix
from conftest import copy_of

TEST = "V2010/testV2010.accdb"  # Table1: A Text(50), C Byte, D Integer, E Long, F Double, G Date/Time, H Currency
SINGLE = "V1997/testIndexCodesV1997.mdb"  # Table5: name Text(50), data Single
NUMERIC = "V2010/fixedNumericTestV2010.accdb"  # test: col1 Long Text, col2 Numeric(18, 0)
CALC = "V2010/calcFieldTestV2010.accdb"  # Table1: Popularity Numeric(18, 6)
EXTENDED = "V2019/extDateTestV2019.accdb"  # Table1: DateExt Date/Time Extended
PROJECTS = "V2000/test2V2000.mdb"  # MSP_PROJECTS: PROJ_PROP_AUTHOR Long Text, RESERVED_BINARY_DATA OLE Object
MEMO_MDB = "V2000/fixedNumericTestV2000.mdb"  # test: col1 Long Text
BINARY = "V2010/binIdxTestV2010.accdb"  # Test: ID Long Integer, BinAsc Binary
GUIDS = (SINGLE, "Table13")  # name Text(50), data Replication ID

# Per file (or (file, table) for another table of a file named already): the
# table, a condition that picks one row (None: the refusal is tried by INSERT
# only, the column being an AutoNumber), and the other values an inserted row
# needs (None: the refusal is tried by UPDATE only).
TABLES = {
    TEST: ("Table1", "B = 'b'", {"A": "new", "I": True}),
    SINGLE: ("Table5", "1 = 1", {"name": "new"}),
    NUMERIC: ("test", "1 = 1", {"col1": "new"}),
    CALC: ("Table1", "ID = 1", None),
    EXTENDED: ("Table1", "ID = 1", {"ID": 1000}),
    PROJECTS: ("MSP_PROJECTS", "1 = 1", {"PROJ_ID": 1000}),
    MEMO_MDB: ("test", "1 = 1", {"col1": "new"}),
    BINARY: ("Test", "ID = 1", {"ID": 1000}),
    GUIDS: ("Table13", None, {"name": "new"}),
}

LONG = "x" * 5000

# A text each column takes.
TAKEN_TEXT = {"A": "b", "C": "1", "D": "1", "E": "1", "F": "1.5", "G": "2020-01-01", "H": "1.5", "data": "1.5",
              "DateExt": "2020-01-01", "col2": "1", "Popularity": "1.5", "col1": "b", "PROJ_PROP_AUTHOR": "b",
              "I": "True"}
GUID = "{00000000-0000-0000-0000-0000000000A1}"  # in no row
# Columns that take only bytes.
BYTES_ONLY = {"RESERVED_BINARY_DATA", "BinAsc"}


def taken(column, value, table=None):
    """A value that the column takes, of the refused value's Python type where
    the column takes that type: the first set of an executemany, which the
    refusal of the second undoes."""
    if column in BYTES_ONLY:
        return b"\x01\x02"
    if table == "Table13":
        return GUID
    if isinstance(value, (datetime.date, datetime.time)) and column not in ("G", "DateExt"):
        return TAKEN_TEXT[column]
    if isinstance(value, (str, bytes)):
        return TAKEN_TEXT[column]
    if isinstance(value, datetime.date):
        return type(value)(2020, 1, 1)
    return type(value)(1)


# (file, column, its type's name, value, the value as the message names it,
# the words of the check that refused it)
CASES = [
    (TEST, "D", "Integer", 2**40, "1099511627776",
     "Overflow while converting variant of type (Int64) into type (Smallint)"),
    (TEST, "D", "Integer", 1e20, "1E20", "Overflow while converting variant of type (Double) into type (Smallint)"),
    (TEST, "C", "Byte", 300, "300", "Overflow while converting variant of type (Int64) into type (Byte)"),
    (TEST, "E", "Long Integer", 2**40, "1099511627776",
     "Overflow while converting variant of type (Int64) into type (Integer)"),
    (TEST, "E", "Long Integer", -1e20, "-1E20",
     "Overflow while converting variant of type (Double) into type (Integer)"),
    (SINGLE, "data", "Single", 1e300, "1E300", "Overflow while converting variant of type (Double) into type (Single)"),
    (TEST, "H", "Currency", 1e300, "1E300", "Overflow while converting variant of type (Double) into type (Currency)"),
    (TEST, "H", "Currency", float("inf"), "infinity", "it holds only finite numbers"),
    (TEST, "H", "Currency", "inf", "the text 'inf'", "it reads as infinity, which the column cannot hold"),
    (TEST, "G", "Date/Time", datetime.datetime(99, 12, 31), "the date and time 0099-12-31 00:00:00",
     "Overflow while converting variant of type (Date) into type (Date)"),
    (TEST, "G", "Date/Time", datetime.date(99, 12, 31), "the date and time 0099-12-31 00:00:00",
     "Overflow while converting variant of type (Date) into type (Date)"),
    (TEST, "A", "Short Text", "y" * 51, "the text '" + "y" * 40 + "'... (51 characters)",
     "Text is wrong length. Max 50, min 0, got 51."),
    (TEST, "A", "Short Text", LONG, "the text '" + "x" * 40 + "'... (5000 characters)",
     "Text is wrong length. Max 50, min 0, got 5000."),
    (TEST, "G", "Date/Time", "2024-02-30", "the text '2024-02-30'", "'2024-02-30' is not a valid date and time"),
    (TEST, "G", "Date/Time", "20210614", "the text '20210614'", "'20210614' is not a valid date and time"),
    (TEST, "G", "Date/Time", "2021-13-01", "the text '2021-13-01'", "'2021-13-01' is not a valid date and time"),
    (TEST, "G", "Date/Time", "2024-06-14\x00", "the text '2024-06-14\\x00'", "it holds a NUL character"),
    (EXTENDED, "DateExt", "Date/Time Extended", "2024-02-30", "the text '2024-02-30'",
     "'2024-02-30' is not a valid date and time"),
    (EXTENDED, "DateExt", "Date/Time Extended", "2024-06-14\x00", "the text '2024-06-14\\x00'",
     "it holds a NUL character"),
    (NUMERIC, "col2", "Decimal", "1.5", "the text '1.5'", "1.5 is not a valid decimal value"),
    (NUMERIC, "col2", "Decimal", 1.5, "1.5", "1.5 is not a valid decimal value"),
    (CALC, "Popularity", "Decimal", "1.23455677", "the text '1.23455677'", "1.23455677 is not a valid decimal value"),
    # A value of a kind no conversion reads as the column's.
    (NUMERIC, "col1", "Long Text", b"AB", "2 bytes", "the column takes text, not bytes"),
    (MEMO_MDB, "col1", "Long Text", b"AB", "2 bytes", "the column takes text, not bytes"),
    (PROJECTS, "PROJ_PROP_AUTHOR", "Long Text", b"AB", "2 bytes", "the column takes text, not bytes"),
    (TEST, "A", "Short Text", b"AB", "2 bytes", "the column takes text, not bytes"),
    (TEST, "I", "Yes/No", b"AB", "2 bytes", "the column takes a number or True or False, not bytes"),
    (TEST, "I", "Yes/No", b"-1", "2 bytes", "the column takes a number or True or False, not bytes"),
    *[(name, column, type_name, b"AB", "2 bytes", "the column takes a number, not bytes")
      for name, column, type_name in ((TEST, "C", "Byte"), (TEST, "D", "Integer"), (TEST, "E", "Long Integer"),
                                      (TEST, "F", "Double"), (TEST, "H", "Currency"), (SINGLE, "data", "Single"),
                                      (NUMERIC, "col2", "Decimal"))],
    (TEST, "E", "Long Integer", b"12", "2 bytes", "the column takes a number, not bytes"),
    (TEST, "G", "Date/Time", b"AB", "2 bytes", "the column takes a date and time, not bytes"),
    (EXTENDED, "DateExt", "Date/Time Extended", b"AB", "2 bytes", "the column takes a date and time, not bytes"),
    (GUIDS, "data", "Replication ID", b"AB", "2 bytes", "the column takes the text of a GUID, not bytes"),
    (GUIDS, "data", "Replication ID", uuid.UUID(int=1).bytes, "16 bytes", "the column takes the text of a GUID, not bytes"),
    (PROJECTS, "RESERVED_BINARY_DATA", "OLE Object", 7, "7", "the column takes only bytes"),
    (PROJECTS, "RESERVED_BINARY_DATA", "OLE Object", 2.5, "2.5", "the column takes only bytes"),
    (PROJECTS, "RESERVED_BINARY_DATA", "OLE Object", True, "1", "the column takes only bytes"),
    (PROJECTS, "RESERVED_BINARY_DATA", "OLE Object", "abc", "the text 'abc'", "the column takes only bytes"),
    (BINARY, "BinAsc", "Binary", 7, "7", "the column takes only bytes"),
    (BINARY, "BinAsc", "Binary", "abc", "the text 'abc'", "the column takes only bytes"),
    # A date or time reaches the column as the text it is bound as, and is
    # named as the date and time it is, refused as what it is; a text that
    # merely looks like one stays a text.
    *[(TEST, column, type_name, value, f"the date and time {bound}",
       f"the column takes {takes}, not a date and time")
      for column, type_name, takes in (("C", "Byte", "a number"), ("D", "Integer", "a number"),
                                       ("E", "Long Integer", "a number"), ("F", "Double", "a number"),
                                       ("H", "Currency", "a number"), ("I", "Yes/No", "a number or True or False"))
      for value, bound in ((datetime.datetime(2024, 5, 6, 7, 8, 9), "2024-05-06 07:08:09"),
                           (datetime.date(2024, 5, 6), "2024-05-06 00:00:00"),
                           (datetime.time(7, 8, 9), "1899-12-30 07:08:09"),
                           (datetime.datetime(2024, 5, 6, 7, 8, 9, 120000), "2024-05-06 07:08:09.12"))],
    (TEST, "E", "Long Integer", "2024-05-06 07:08:09", "the text '2024-05-06 07:08:09'",
     "it is neither a decimal number nor True or False"),
    (NUMERIC, "col2", "Decimal", datetime.datetime(2024, 5, 6, 7, 8, 9), "the date and time 2024-05-06 07:08:09",
     "the column takes a number, not a date and time"),
    (GUIDS, "data", "Replication ID", datetime.datetime(2024, 5, 6, 7, 8, 9), "the date and time 2024-05-06 07:08:09",
     "the column takes the text of a GUID, not a date and time"),
    (GUIDS, "data", "Replication ID", datetime.date(2024, 5, 6), "the date and time 2024-05-06 00:00:00",
     "the column takes the text of a GUID, not a date and time"),
    (GUIDS, "data", "Replication ID", "2024-05-06 07:08:09", "the text '2024-05-06 07:08:09'",
     "'2024-05-06 07:08:09' is not a valid GUID value"),
]


def statements(table, where, insert, column, value):
    """Each way the value reaches the column: (label, call on a cursor)."""
    first = taken(column, value, table)
    ways = [] if where is None else [
        ("UPDATE ?", lambda cur: cur.execute(f'UPDATE "{table}" SET "{column}" = ? WHERE {where}', (value,))),
        ("UPDATE :name", lambda cur: cur.execute(f'UPDATE "{table}" SET "{column}" = :v WHERE {where}', {"v": value})),
        ("UPDATE executemany", lambda cur: cur.executemany(f'UPDATE "{table}" SET "{column}" = ? WHERE {where}',
                                                           [(first,), (value,)])),
    ]
    if insert is not None:
        insert = {n: v for n, v in insert.items() if n != column}
        names = list(insert) + [column]
        listed = ", ".join(f'"{n}"' for n in names)
        values = list(insert.values())
        ways += [
            ("INSERT ?", lambda cur: cur.execute(f'INSERT INTO "{table}" ({listed}) VALUES ({", ".join("?" * len(names))})',
                                                 (*values, value))),
            ("INSERT executemany :name", lambda cur: cur.executemany(
                f'INSERT INTO "{table}" ({listed}) VALUES ({", ".join(":p%d" % i for i in range(len(names)))})',
                [{f"p{i}": v for i, v in enumerate((*values, first))}, {f"p{i}": v for i, v in enumerate((*values, value))}])),
        ]
    return ways


@pytest.mark.parametrize("name, column, type_name, value, shown, words", CASES,
                         ids=[f"{c[1]}-{c[3]!r:.20}" for c in CASES])
def test_a_value_the_column_refuses_is_a_data_error_naming_column_and_value(tmp_path, name, column, type_name,
                                                                           value, shown, words):
    path = copy_of(tmp_path, name if isinstance(name, str) else name[0])
    table, where, insert = TABLES[name]
    con = ostrix.connect(Database=path, Autocommit=False)
    cur = con.cursor()
    cur.execute(f'SELECT COUNT(*) FROM "{table}"')
    rows = cur.fetchone()[0]
    for label, run in statements(table, where, insert, column, value):
        with pytest.raises(ostrix.DataError) as raised:
            run(cur)
        message = str(raised.value)
        assert message.startswith(f'Column "{column}" ({type_name}) cannot store {shown}'), (label, message)
        assert message.endswith(words) or f": {words}" in message, (label, message)
        # executemany names the set, the second, whose value was refused.
        assert (f"cannot store {shown} of set 2: " in message) == ("executemany" in label), (label, message)
        # Nothing of a refused call stays.
        cur.execute(f'SELECT COUNT(*) FROM "{table}"')
        assert cur.fetchone()[0] == rows, label
    con.rollback()
    con.close()


# A number, truth value, date or time has no bytes of its own: a parameter
# typed as bytes never turns it into its memory image.
BYTES_COLUMNS = [(BINARY, "BinAsc", "Binary"), (PROJECTS, "RESERVED_BINARY_DATA", "OLE Object")]
NO_BYTES = [3, 2.5, True, datetime.date(2024, 5, 6), datetime.time(7, 8, 9), datetime.datetime(2024, 5, 6, 7, 8, 9)]
BYTES_SIZES = {"none": None, "bytes": bytes, "BINARY": ostrix.BINARY}


@pytest.mark.parametrize("sizes", list(BYTES_SIZES))
@pytest.mark.parametrize("name, column, type_name", BYTES_COLUMNS, ids=[c[2] for c in BYTES_COLUMNS])
def test_a_value_without_bytes_given_as_bytes_is_refused_never_stored_as_its_memory_image(tmp_path, name, column,
                                                                                       type_name, sizes):
    path = copy_of(tmp_path, name)
    table, where, insert = TABLES[name]
    con = ostrix.connect(Database=path, Autocommit=False)
    cur = con.cursor()

    def stored():
        cur.setinputsizes()
        cur.execute(f'SELECT COUNT(*), MAX("{column}") FROM "{table}"')
        return cur.fetchone()

    before = stored()
    size = BYTES_SIZES[sizes]
    for value in NO_BYTES:
        for label, run in statements(table, where, insert, column, value):
            if size is not None:
                others = len(insert) if label.startswith("INSERT") else 0
                cur.setinputsizes(*([None] * others + [size]))
            with pytest.raises(ostrix.DataError) as raised:
                run(cur)
            message = str(raised.value)
            assert message.startswith(f'Column "{column}" ({type_name}) cannot store '), (value, label, message)
            assert message.endswith(": the column takes only bytes"), (value, label, message)
            assert ("of set 2: " in message) == ("executemany" in label), (value, label, message)
            assert stored() == before, (value, label)
        if size is None:
            continue
        # Anywhere else (a condition, an expression) the parameter refuses it,
        # naming itself and the value's type.
        kind = type_words(value)
        cur.setinputsizes(size)
        with pytest.raises(ostrix.OperationalError) as raised:
            cur.execute(f'SELECT COUNT(*) FROM "{table}" WHERE "{column}" = ?', (value,))
        assert str(raised.value) == \
            f"invalid parameter value: parameter 1 is {kind}, which a parameter typed as bytes does not take"
        with pytest.raises(ostrix.OperationalError) as raised:
            cur.execute(f'UPDATE "{table}" SET "{column}" = NULL WHERE length(:v) > 0', {"v": value})
        assert str(raised.value) == \
            f"invalid parameter value: parameter `v` is {kind}, which a parameter typed as bytes does not take"
        assert stored() == before, value
    # Bytes reach the column as they are; a text is refused as without
    # sizes: the column takes only bytes.
    cur.setinputsizes(size)
    cur.execute(f'UPDATE "{table}" SET "{column}" = ? WHERE {where}', (b"\x00AB",))
    with pytest.raises(ostrix.DataError, match=f'^Column "{column}" \\({type_name}\\) cannot store the text '
                                               "'abc': the column takes only bytes$"):
        cur.execute(f'UPDATE "{table}" SET "{column}" = ? WHERE {where}', ("abc",))
    cur.setinputsizes()
    assert bytes(cur.execute(f'SELECT "{column}" FROM "{table}" WHERE {where}').fetchone()[0]) == b"\x00AB"
    con.rollback()
    con.close()


def type_words(value):
    """The value's type as Python names it (module and qualified name; a
    built-in type by its name), with its article."""
    kind = f"{type(value).__module__}.{type(value).__qualname__}".removeprefix("builtins.")
    return ("an " if kind[0] in "aeio" else "a ") + kind


class Local:
    """A type of this module's own, named with its module."""


def unknown_values():
    values = [decimal.Decimal("1.5"), bytearray(b"ab"), memoryview(b"ab"), uuid.UUID(int=1), Local(), object()]
    try:
        import numpy
        values += [numpy.int64(5), numpy.float32(1.5), numpy.bool_(True)]
    except ImportError:
        pass
    try:
        import pandas
        values += [pandas.NA]
    except ImportError:
        pass
    return values


@pytest.mark.parametrize("value", unknown_values(), ids=lambda v: type(v).__name__)
def test_a_value_of_a_type_no_parameter_takes_names_the_parameter_and_its_type(tmp_path, value):
    path = copy_of(tmp_path, TEST)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    kind = type_words(value)
    head = "cannot create value from the Unknown object: parameter "
    with pytest.raises(ostrix.OperationalError) as raised:
        cur.execute("UPDATE Table1 SET F = ? WHERE A = ?", ("a", value)[::-1])
    assert str(raised.value) == head + f"1 is {kind}"
    with pytest.raises(ostrix.OperationalError) as raised:
        cur.execute("UPDATE Table1 SET F = ?2 WHERE A = ?1", ("a", value))
    assert str(raised.value) == head + f"2 is {kind}"
    with pytest.raises(ostrix.OperationalError) as raised:
        cur.execute("UPDATE Table1 SET F = :f WHERE A = :a", {"a": "a", "f": value})
    assert str(raised.value) == head + f"`f` is {kind}"
    with pytest.raises(ostrix.OperationalError) as raised:
        cur.executemany("INSERT INTO Table1 (A, I, F) VALUES (?, ?, ?)", [("n", True, 1.0), ("m", True, value)])
    assert str(raised.value) == head + f"3 of set 2 is {kind}"
    cur.execute("SELECT COUNT(*) FROM Table1")
    assert cur.fetchone()[0] == 2
    con.close()


BEYOND_64_BITS = "cannot create value from the int object: parameter {} is an int outside the signed 64-bit range"
NOT_TAKEN = "invalid parameter value: parameter {{}} is {}, which a parameter typed as {} does not take"
NOT_HELD = "invalid parameter value: parameter {{}} is {} whose value a parameter typed as {} cannot hold"


def timestamps():
    """pandas Timestamps with and without a fraction of their second."""
    try:
        import pandas
    except ImportError:
        return []
    return [pandas.Timestamp("2024-05-06 07:08:09.123456"), pandas.Timestamp("2024-05-06 07:08:09")]


# A value a parameter refuses, and how the refusal names the parameter
# ({} stands for its number or name) and the value's type: (input size,
# value, message).
PARAMETER_REFUSALS = [
    (None, 2**64, BEYOND_64_BITS),
    (None, 2**63, BEYOND_64_BITS),
    (None, -2**63 - 1, BEYOND_64_BITS),
    (int, 2**70, BEYOND_64_BITS),
    (float, 2**64, BEYOND_64_BITS),
    (str, 2**64, BEYOND_64_BITS),
    *[(size, value, NOT_TAKEN.format(kind, size.__name__))
      for size in (int, float)
      for value, kind in ((datetime.date(2024, 5, 6), "a datetime.date"), (datetime.time(7, 8, 9), "a datetime.time"),
                          (datetime.datetime(2024, 5, 6, 7, 8, 9), "a datetime.datetime"))],
    (int, 2.5, NOT_HELD.format("a float", "int")),
    (int, float("inf"), NOT_HELD.format("a float", "int")),
    (int, "x", NOT_HELD.format("a str", "int")),
    (bool, "$10", NOT_HELD.format("a str", "bool")),
    (ostrix.NUMBER, "0x10", NOT_HELD.format("a str", "float")),
    (bytes, 7, NOT_TAKEN.format("an int", "bytes")),
    # A date and time with a time of day, with or without a fraction of its
    # second, typed as a date.
    *[(datetime.date, value, NOT_HELD.format(type_words(value), "datetime.date"))
      for value in (datetime.datetime(2024, 5, 6, 7, 8, 9), datetime.datetime(2024, 5, 6, 7, 8, 9, 1000),
                    datetime.datetime(2024, 5, 6, 7, 8, 9, 999999), datetime.datetime(2024, 5, 6, 0, 0, 0, 1),
                    datetime.datetime(2024, 5, 6, 0, 0, 0, 5000), *timestamps())],
]


@pytest.mark.parametrize("size, value, message", PARAMETER_REFUSALS,
                         ids=[f"{getattr(c[0], '__name__', c[0])}-{c[1]!r:.20}" for c in PARAMETER_REFUSALS])
def test_a_value_its_parameter_refuses_names_the_parameter_and_its_type(tmp_path, size, value, message):
    """In a condition a parameter typed by setinputsizes() converts its
    value; one that no conversion leads from, one that does not convert, and
    an int beyond 64 bits are refused naming the parameter by its number
    (or its name) and the value's Python type, whichever way it comes."""
    path = copy_of(tmp_path, TEST)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    ways = [
        ("SELECT A FROM Table1 WHERE E = ?", False, (value,), "1"),
        ("SELECT A FROM Table1 WHERE E = :v", False, {"v": value}, "`v`"),
        ("SELECT A FROM Table1 WHERE E = ?2 OR E = ?1", False, (None, value), "2"),
        ("DELETE FROM Table1 WHERE E = ? AND A = 'none'", True, [(None,), (value,)], "1 of set 2"),
        ("DELETE FROM Table1 WHERE E = :v AND A = 'none'", True, [{"v": None}, {"v": value}], "`v` of set 2"),
        ("DELETE FROM Table1 WHERE (E = ?2 OR E = ?1) AND A = 'none'", True,
         [(None, None), (None, None), (None, value)], "2 of set 3"),
        ("SELECT A FROM Table1 WHERE E = ?", True, [(None,), (value,)], "1 of set 2"),
    ]
    for sql, many, params, name in ways:
        sizes = (size, size) if "?2" in sql else (size,)
        if size is not None:
            cur.setinputsizes(*sizes)
        with pytest.raises(ostrix.OperationalError) as raised:
            (cur.executemany if many else cur.execute)(sql, params)
        assert str(raised.value) == message.format(name), sql
        cur.setinputsizes()
    # An int beyond 64 bits is refused as a column's value alike.
    if size is None:
        with pytest.raises(ostrix.OperationalError) as raised:
            cur.executemany("INSERT INTO Table1 (A, I, E) VALUES (?, ?, ?)", [("n", True, 1), ("m", True, value)])
        assert str(raised.value) == message.format("3 of set 2")
    assert cur.execute("SELECT COUNT(*) FROM Table1").fetchone()[0] == 2
    con.close()


# A text and a date and time bound as the same text, each given to a column
# that refuses its value: the refusal names the value that reached it.
SAME_TEXT = "2024-05-06 07:08:09"
SAME_DATE = datetime.datetime(2024, 5, 6, 7, 8, 9)
TEXT_REFUSED = f"Column \"E\" (Long Integer) cannot store the text '{SAME_TEXT}': "
DATE_REFUSED = f"Column \"E\" (Long Integer) cannot store the date and time {SAME_TEXT}: "
REACHING = [
    ("INSERT INTO Table1 (A, G, E) VALUES ('n', ?, ?)", (SAME_DATE, SAME_TEXT), TEXT_REFUSED),
    ("INSERT INTO Table1 (A, B, E) VALUES ('n', ?, ?)", (SAME_TEXT, SAME_DATE), DATE_REFUSED),
    ("INSERT INTO Table1 (A, G, E) VALUES ('n', :g, :e)", {"g": SAME_DATE, "e": SAME_TEXT}, TEXT_REFUSED),
    ("INSERT INTO [Table1] (A, \"G\", [E]) VALUES ('n', ?2, ?1)", (SAME_TEXT, SAME_DATE), TEXT_REFUSED),
    ("INSERT INTO Table1 VALUES ('n', NULL, NULL, NULL, ?, NULL, ?, NULL, 0)", (SAME_TEXT, SAME_DATE), TEXT_REFUSED),
    ("INSERT INTO Table1 VALUES ('n', ?, NULL, NULL, ?, NULL, NULL, NULL, 0)", (SAME_TEXT, SAME_DATE), DATE_REFUSED),
    ("UPDATE Table1 SET G = ?, E = ? WHERE A = 'a'", (SAME_DATE, SAME_TEXT), TEXT_REFUSED),
    ("UPDATE Table1 SET B = ?, E = ? WHERE A = 'a'", (SAME_TEXT, SAME_DATE), DATE_REFUSED),
    ("UPDATE Table1 AS t SET e = ?, g = ? WHERE A = 'a'", (SAME_TEXT, SAME_DATE), TEXT_REFUSED),
]


@pytest.mark.parametrize("sql, params, refused", REACHING, ids=[c[0][:40] for c in REACHING])
def test_a_refused_value_is_named_by_the_parameter_that_reached_the_column(tmp_path, sql, params, refused):
    path = copy_of(tmp_path, TEST)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    for many in (False, True):
        with pytest.raises(ostrix.DataError) as raised:
            if many:
                cur.executemany(sql, [params])
            else:
                cur.execute(sql, params)
        # executemany names the set, here its one.
        want = refused.replace(": ", " of set 1: ") if many else refused
        assert str(raised.value).startswith(want), str(raised.value)
    assert cur.execute("SELECT COUNT(*) FROM Table1").fetchone()[0] == 2
    con.close()


# indexTest Table1: id (primary key); otherfk1 refers to Table2.id by the
# relationship Table2Table1 (deletes cascade), otherfk2 to Table3.id by
# Table3Table1 (updates cascade). Table1 refers to Table2's ids 0 to 2 and
# to Table3's 10, 11 and 13.
CONSTRAINTS = [
    ("INSERT INTO Table1 (id, otherfk1, otherfk2, otherfk3) VALUES (?, ?, 10, 0)", (1, 1),
     'New row violates uniqueness constraint for index "PrimaryKey" of table "Table1" ("id" = 1)'),
    ("INSERT INTO Table1 (id, otherfk1, otherfk2, otherfk3) VALUES (?, ?, 10, 0)", (99, 12345),
     'Adding a row violates constraint "Table2Table1": the row of table "Table1" refers to no row of table "Table2" '
     '("otherfk1" = 12345)'),
    ("UPDATE Table1 SET otherfk1 = ? WHERE id = ?", (12345, 0),
     'Updating the row violates constraint "Table2Table1": the row of table "Table1" refers to no row of table '
     '"Table2" ("otherfk1" = 12345)'),
    ("DELETE FROM Table3 WHERE id = ?", (13,),
     'Deleting the row violates constraint "Table3Table1": the row of table "Table3" is referred to by rows of table '
     '"Table1" ("id" = 13)'),
    ("UPDATE Table2 SET id = ? WHERE id = ?", (50, 0),
     'Updating the row violates constraint "Table2Table1": the row of table "Table2" is referred to by rows of table '
     '"Table1" ("id" = 0)'),
]


@pytest.mark.parametrize("sql, params, message", CONSTRAINTS, ids=lambda c: str(c)[:30])
def test_constraint_refusals_name_the_index_or_relationship_the_table_and_values(tmp_path, sql, params, message):
    path = copy_of(tmp_path, "V2010/indexTestV2010.accdb")
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    with pytest.raises(ostrix.IntegrityError) as raised:
        cur.execute(sql, params)
    assert str(raised.value) == message
    with pytest.raises(ostrix.IntegrityError) as raised:
        cur.executemany(sql, [params])
    assert str(raised.value) == message
    con.close()


@pytest.mark.parametrize("column, value, quoted", [
    ("D", "abc\ud800", "'abc\\ud800'"),
    ("A", "\udfff" * 60, "'" + "\\udfff" * 40 + "'... (60 characters)"),
    ("G", "2024\udc80-01-01", "'2024\\udc80-01-01'"),
])
def test_a_refused_text_holding_a_lone_surrogate_is_quoted_as_repr_writes_it(tmp_path, column, value, quoted):
    path = copy_of(tmp_path, TEST)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    with pytest.raises(ostrix.DataError) as raised:
        cur.execute(f"UPDATE Table1 SET {column} = ? WHERE A = 'a'", (value,))
    message = str(raised.value)
    assert f"cannot store the text {quoted}" in message
    # Printed and logged to UTF-8 whole.
    message.encode("utf-8")
    log = tmp_path / "log.txt"
    handler = logging.FileHandler(log, encoding="utf-8")
    logger = logging.getLogger("ostrix-refusals")
    logger.addHandler(handler)
    try:
        logger.error("refused: %s", raised.value)
    finally:
        logger.removeHandler(handler)
        handler.close()
    assert quoted in log.read_text(encoding="utf-8")
    con.close()


def test_a_column_name_holding_a_lone_surrogate_reaches_python_as_its_str(tmp_path):
    path = copy_of(tmp_path, TEST)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    sql = 'SELECT 1 AS "a\ud800", 2 AS "\udc00b", A FROM Table1 ORDER BY A'
    cur.execute(sql)
    names = ["a\ud800", "\udc00b", "A"]
    assert [d[0] for d in cur.description] == names
    assert [d.name for d in cur.description] == names
    cur.rowtype = dict
    cur.execute(sql)
    assert cur.fetchone() == {"a\ud800": 1, "\udc00b": 2, "A": "a"}
    pandas = pytest.importorskip("pandas")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pandas asks for a SQLAlchemy connection
        frame = pandas.read_sql(sql, con)
    assert list(frame.columns) == names
    con.close()


NO_PARAMETERS = object()  # execute(sql) given no parameters at all
# A set of another number of values than the statement has parameters:
# (statement, parameters (a list of sets: executemany), what the message
# says after "incorrect number of parameter values: ").
WRONG_COUNTS = [
    ("SELECT ?, ?", (1,), "the statement has 2 parameters, 1 given"),
    ("SELECT ?", (1, 2), "the statement has 1 parameter, 2 given"),
    ("SELECT ?", (), "the statement has 1 parameter, none given"),
    ("SELECT ?", NO_PARAMETERS, "the statement has 1 parameter, none given"),
    ("SELECT ?2", (1,), "the statement has 2 parameters, 1 given"),
    ("SELECT ?1, ?3 FROM Table1", ("x", "z"), "the statement has 3 parameters, 2 given"),
    ("SELECT :a, :b", {"a": 1}, "the statement has 2 parameters, 1 given (none for `b`)"),
    ("SELECT :a, :b", {"B": 1}, "the statement has 2 parameters, 1 given (none for `a`)"),
    ("SELECT :a", {"a": 1, "b": 2}, "the statement has 1 parameter, 2 given"),
    ("SELECT ?, ?", [(1, 2), (1,)], "the statement has 2 parameters, set 2 gives 1"),
    ("INSERT INTO Table1 (A, E) VALUES (?, ?)", [("n", 1), ()], "the statement has 2 parameters, set 2 gives none"),
    ("INSERT INTO Table1 (A, E) VALUES (:a, :e)", [{"a": "n", "e": 1}, {"E": 2}],
     "the statement has 2 parameters, set 2 gives 1 (none for `a`)"),
    ("INSERT INTO Table1 (A, E) VALUES (?, ?)", [(f"n{i}", i) for i in range(5000)] + [("m", 1, 2)],
     "the statement has 2 parameters, set 5001 gives 3"),
]


@pytest.mark.parametrize("sql, params, words", WRONG_COUNTS, ids=[f"{c[0][:20]}-{str(c[1])[:20]}" for c in WRONG_COUNTS])
def test_a_wrong_number_of_values_names_both_counts(tmp_path, sql, params, words):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST))
    cur = con.cursor()
    with pytest.raises(ostrix.OperationalError) as raised:
        if params is NO_PARAMETERS:
            cur.execute(sql)
        elif isinstance(params, list):
            cur.executemany(sql, params)
        else:
            cur.execute(sql, params)
    assert str(raised.value) == "incorrect number of parameter values: " + words
    assert cur.execute("SELECT COUNT(*) FROM Table1").fetchone()[0] == 2
    con.close()


LATER_GROUP = [("n%d" % i, i) for i in range(5000)]  # more sets than executemany binds at a time
# A value refused while executemany runs names the set it came from, by
# its number from 1, at every door and in every group: (statement, sets,
# the DB-API class, the start of the message, its end).
SET_REFUSALS = [
    ("INSERT INTO Table1 (A, E) VALUES (?, ?)", [("n", 1), ("m", "x")], "DataError",
     "Column \"E\" (Long Integer) cannot store the text 'x' of set 2: ", "it is neither a decimal number nor True or False"),
    ("INSERT INTO Table1 (A, E) VALUES (?2, ?1)", [(1, "n"), (2, "m"), (b"AB", "o")], "DataError",
     'Column "E" (Long Integer) cannot store 2 bytes of set 3: ', "the column takes a number, not bytes"),
    ("INSERT INTO Table1 (A, E) VALUES (:a, :e)", [{"a": "n", "e": datetime.date(2024, 5, 6)}], "DataError",
     'Column "E" (Long Integer) cannot store the date and time 2024-05-06 00:00:00 of set 1: ',
     "the column takes a number, not a date and time"),
    ("UPDATE Table1 SET E = ? WHERE A = ?", [(1, "a"), (2, "a"), (2**40, "a")], "DataError",
     'Column "E" (Long Integer) cannot store 1099511627776 of set 3: ', "into type (Integer)"),
    ("INSERT INTO Table1 (A, E) VALUES (?, ?)", LATER_GROUP + [("m", "x")], "DataError",
     "Column \"E\" (Long Integer) cannot store the text 'x' of set 5001: ", "nor True or False"),
    ("INSERT INTO Table1 (A, E) VALUES (?, ?)", LATER_GROUP + [("m", 2**64)], "OperationalError",
     "cannot create value from the int object: parameter 2 of set 5001 is an int ", "outside the signed 64-bit range"),
    ("INSERT INTO Table1 (A, E) VALUES (?, ?)", [("n", 1), ("m", 2**64), ("o", 3)], "OperationalError",
     "cannot create value from the int object: parameter 2 of set 2 is an int ", "outside the signed 64-bit range"),
    ("INSERT INTO Table1 (A, E) VALUES (:a, :e)", [{"a": "n", "e": 1}, {"a": "m", "e": float("nan")}], "DataError",
     "parameter `e` of set 2 is NaN", "give None for no value"),
    ("INSERT INTO Table1 (A, E) VALUES (:a, :e)", [{"a": "n", "e": 1}, {"a": "m", "x": 1}], "OperationalError",
     "parameter `x` of set 2 not found", "not found"),
]


@pytest.mark.parametrize("source", [list, iter], ids=["list", "generator"])
@pytest.mark.parametrize("sql, sets, error, head, tail", SET_REFUSALS,
                         ids=[f"{c[0][:24]}-{len(c[1])}-{c[4][-12:]}" for c in SET_REFUSALS])
def test_a_refusal_inside_executemany_names_the_set(tmp_path, source, sql, sets, error, head, tail):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST))
    cur = con.cursor()
    with pytest.raises(getattr(ostrix, error)) as raised:
        cur.executemany(sql, source(sets))
    message = str(raised.value)
    assert message.startswith(head) and message.endswith(tail), message
    assert cur.execute("SELECT COUNT(*) FROM Table1").fetchone()[0] == 2
    con.close()
