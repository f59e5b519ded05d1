"""A text given to a column of numbers or a Yes/No column gets one answer
whichever way it comes: written in the statement, as a plain parameter, as
a parameter typed by setinputsizes, or in an executemany whose first set
typed the parameter by a float or a bool. The column reads it by its own
rule; a refusal is DataError naming the column and the text, and leaves the
file as it was. Large Number texts are read exactly from their digits; a
text holding a NUL character is refused whole."""
import pytest

import ostrix
from conftest import copy_of, fixture_path
from test_number_texts import LARGE_DB, large_number_copy

TEST_DB = "V2010/testV2010.accdb"

# kind: (fixture, table, column, key column, key, a key no row has)
KINDS = {
    "Double": (TEST_DB, "Table1", "F", "A", "a", "none"),
    "Long Integer": (TEST_DB, "Table1", "E", "A", "a", "none"),
    "Currency": (TEST_DB, "Table1", "H", "A", "a", "none"),
    "Yes/No": (TEST_DB, "Table1", "I", "A", "a", "none"),
    "Large Number": (LARGE_DB, "Table1", "DateNormal", "ID", 1, -1),
}

TEXTS = ["nan", " NaN ", "1e400", "\t12\n", "$10", "", " 12 ", "1e3", "-1.5", "True"]

NAN = "reads as NaN (not a number), which SQL cannot hold"
BEYOND = "reads as a number beyond the range of the column"
NOT_A_NUMBER = "is neither a decimal number nor True or False"
# What a plain parameter gives: the number stored, or the reason of the
# refusal.
PLAIN = {
    "nan": NAN, " NaN ": NAN, "1e400": BEYOND, "\t12\n": NOT_A_NUMBER, "$10": NOT_A_NUMBER, "": NOT_A_NUMBER,
    " 12 ": 12, "1e3": 1000, "-1.5": -1.5, "True": -1,
}


def stored_form(kind, number):
    if kind == "Yes/No":
        return number != 0
    if kind in ("Long Integer", "Large Number"):
        return round(number)  # ties to even, as the columns round
    return float(number)


DOORS = ["literal", "plain", "setinputsizes(float)", "setinputsizes(int)", "executemany after a float",
         "executemany after a bool"]


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def of_set(door):
    """The words that name the refused value's set: executemany names the
    second, execute none."""
    return " of set 2" if door.startswith("executemany") else ""


def write(cur, door, table, column, key_column, key, other_key, text):
    sql = f"UPDATE {table} SET {column} = ? WHERE {key_column} = ?"
    if door == "literal":
        cur.execute(f"UPDATE {table} SET {column} = '{text}' WHERE {key_column} = ?", (key,))
    elif door == "plain":
        cur.execute(sql, (text, key))
    elif door.startswith("setinputsizes"):
        cur.setinputsizes(float if "float" in door else int, None)
        cur.execute(sql, (text, key))
        cur.setinputsizes()
    else:
        first = 2.5 if "float" in door else True
        cur.executemany(sql, [(first, other_key), (text, key)])


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("text", TEXTS, ids=[repr(t) for t in TEXTS])
@pytest.mark.parametrize("kind", list(KINDS))
def test_a_text_gets_the_plain_parameters_answer_through_every_door(tmp_path, kind, text, door):
    fixture, table, column, key_column, key, other_key = KINDS[kind]
    path = large_number_copy(tmp_path) if kind == "Large Number" else copy_of(tmp_path, fixture)
    original = file_bytes(path)
    want = PLAIN[text]
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    if isinstance(want, str):
        with pytest.raises(ostrix.DataError) as raised:
            write(cur, door, table, column, key_column, key, other_key, text)
        assert f'Column "{column}" ({kind}) cannot store the text {text!r}{of_set(door)}: it {want}' in \
            str(raised.value)
        con.commit()
        con.close()
        assert file_bytes(path) == original
        return
    write(cur, door, table, column, key_column, key, other_key, text)
    assert cur.rowcount == 1
    con.commit()
    cur.execute(f"SELECT {column} FROM {table} WHERE {key_column} = ?", (key,))
    [(stored,)] = cur.fetchall()
    con.close()
    expected = stored_form(kind, want)
    assert type(stored) is type(expected) and stored == expected


def test_the_infinity_words_are_yes_for_a_yes_no_column_and_refused_by_exact_ones(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    for text in ("inf", " -Infinity "):
        for column, kind in (("E", "Long Integer"), ("H", "Currency"), ("C", "Byte")):
            with pytest.raises(ostrix.DataError, match=f'"{column}" \\({kind}\\) cannot store the text '
                                                       f"'{text}': it reads as infinity"):
                cur.execute(f"UPDATE Table1 SET {column} = ? WHERE A = 'a'", (text,))
    # A Byte takes no number beyond 0 .. 255 once rounded, True (-1) none.
    for text in ("256", "255.5", "-1", "True", "1e3"):
        with pytest.raises(ostrix.DataError, match=f"cannot store the text '{text}': it {BEYOND}"):
            cur.execute("UPDATE Table1 SET C = ? WHERE A = 'a'", (text,))
    con.commit()
    assert file_bytes(path) == original
    for text in ("inf", "-inf", " Infinity "):
        cur.execute("UPDATE Table1 SET I = ? WHERE A = 'a'", (text,))
        assert cur.execute("SELECT I FROM Table1 WHERE A = 'a'").fetchall() == [(True,)]
        cur.execute("UPDATE Table1 SET I = False WHERE A = 'a'")
    cur.execute("UPDATE Table1 SET C = '254.5' WHERE A = 'a'")  # to the even 254
    assert cur.execute("SELECT C FROM Table1 WHERE A = 'a'").fetchall() == [(254,)]
    con.close()


@pytest.mark.parametrize("size", [float, int, bool])
def test_a_typed_parameter_in_an_expression_converts_its_text_and_never_binds_nan(size):
    """Where the parameter is no column's value, the type converts the text,
    as before; a NaN it makes is refused as a NaN float is."""
    con = ostrix.connect(Database=fixture_path(TEST_DB), ReadOnly=True)
    cur = con.cursor()
    cur.setinputsizes(size)
    if size is float:
        assert cur.execute("SELECT ? + 1", (" 12 ",)).fetchone() == (13.0,)
        with pytest.raises(ostrix.DataError, match="^parameter 1 is NaN"):
            cur.execute("SELECT ? + 1", ("nan",))
        with pytest.raises(ostrix.DataError, match="^parameter 1 is NaN"):
            cur.execute("SELECT A FROM Table1 WHERE F = ?", (" NaN ",))
    elif size is int:
        assert cur.execute("SELECT A FROM Table1 WHERE E = ?", ("333333333",)).fetchall() == [("abcdefg",)]
    else:
        assert cur.execute("SELECT ? + 0", ("True",)).fetchone() == (1,)
    cur.setinputsizes()
    # Plain, the text stays a text.
    assert cur.execute("SELECT ? + 0", ("True",)).fetchone() == (0,)
    con.close()


@pytest.mark.filterwarnings("ignore:pandas only supports SQLAlchemy:UserWarning")
def test_executemany_typed_by_a_float_keeps_a_nan_text_out_of_an_insert(tmp_path):
    """The way most such texts come: a CSV column of numbers with a stray
    'nan' read as objects, written by pandas' to_sql through executemany."""
    pandas = pytest.importorskip("pandas")
    path = copy_of(tmp_path, TEST_DB)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    frame = pandas.DataFrame({"A": ["m1", "m2"], "F": [2.5, "nan"], "I": [False, False]})
    with pytest.raises(Exception) as raised:
        frame.to_sql("Table1", con, if_exists="append", index=False)
    error = raised.value if isinstance(raised.value, ostrix.DataError) else raised.value.__cause__
    assert isinstance(error, ostrix.DataError)
    assert "Column \"F\" (Double) cannot store the text 'nan' of set 2: it reads as NaN" in str(error)
    con.rollback()
    con.close()
    assert file_bytes(path) == original
    con = ostrix.connect(Database=path)
    frame = pandas.DataFrame({"A": ["m1", "m2"], "F": [2.5, " 12 "], "I": [False, "True"]})
    assert frame.to_sql("Table1", con, if_exists="append", index=False) == 2
    cur = con.cursor()
    cur.execute("SELECT A, F, I FROM Table1 WHERE A IN ('m1', 'm2') ORDER BY A")
    assert cur.fetchall() == [("m1", 2.5, False), ("m2", 12.0, True)]
    con.close()


# Large Number texts: (text, the integer stored, or None: refused as beyond
# the range).
LARGE = [
    (" 9007199254740993 ", 9007199254740993),
    ("9007199254740993.0", 9007199254740993),
    ("-9007199254740993.4", -9007199254740993),
    ("1234567890123456789.0", 1234567890123456789),
    ("12345678901234567e2", 1234567890123456700),
    ("9223372036854775807", 2**63 - 1),
    ("-9223372036854775808", -2**63),
    ("-0", 0),
    ("1e18", 10**18),
    ("2.5", 2),
    ("3.5", 4),
    ("-9223372036854775808.5", -2**63),
    ("9223372036854775808", None),
    ("9.2233720368547758075e18", None),  # 2^63 - 0.5, a tie, rounds to 2^63
    ("-9223372036854775809", None),
    ("1e19", None),
]


@pytest.mark.parametrize("how", ["parameter", "literal", "setinputsizes(float)"])
@pytest.mark.parametrize("text,number", LARGE, ids=[t for t, _ in LARGE])
def test_a_large_number_text_is_stored_as_the_integer_it_writes(tmp_path, text, number, how):
    path = large_number_copy(tmp_path)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    if how == "literal":
        statement, values = f"UPDATE Table1 SET DateNormal = '{text}' WHERE ID = 1", ()
    else:
        statement, values = "UPDATE Table1 SET DateNormal = ? WHERE ID = 1", (text,)
        if how != "parameter":
            cur.setinputsizes(float)
    if number is None:
        with pytest.raises(ostrix.DataError, match=f"\"DateNormal\" \\(Large Number\\) cannot store the text "
                                                   f"'{text}': it {BEYOND}"):
            cur.execute(statement, values)
        con.commit()
        con.close()
        assert file_bytes(path) == original
        return
    cur.execute(statement, values)
    con.commit()
    con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    stored = con.cursor().execute("SELECT DateNormal FROM Table1 WHERE ID = 1").fetchall()
    con.close()
    assert stored == [(number,)]


# A text holding NUL: (column, its kind, the text).
NUL_TEXTS = [
    ("E", "Long Integer", "12\x00abc"),
    ("F", "Double", "1\x002"),
    ("H", "Currency", "5\x00$10"),
    ("I", "Yes/No", "0\x00x"),
    ("E", "Long Integer", "\x0012"),
    ("G", "Date/Time", "1996-07-04\x00junk"),
]


@pytest.mark.parametrize("door", ["plain", "setinputsizes(float)", "setinputsizes(int)", "executemany after a float"])
@pytest.mark.parametrize("column,kind,text", NUL_TEXTS, ids=[repr(t) for _, _, t in NUL_TEXTS])
def test_a_text_holding_nul_is_refused_and_its_message_shows_it_whole(tmp_path, column, kind, text, door):
    path = copy_of(tmp_path, TEST_DB)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    with pytest.raises(ostrix.DataError) as raised:
        write(cur, door, "Table1", column, "A", "a", "none", text)
    assert str(raised.value).startswith(
        f'Column "{column}" ({kind}) cannot store the text {text!r}{of_set(door)}: it holds a NUL character')
    con.commit()
    con.close()
    assert file_bytes(path) == original


def test_a_text_column_keeps_a_nul_and_date_messages_show_control_characters(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("UPDATE Table1 SET B = ? WHERE A = 'a'", ("x\x00y",))
    assert cur.execute("SELECT B FROM Table1 WHERE A = 'a'").fetchall() == [("x\x00y",)]
    with pytest.raises(ostrix.Error) as raised:
        cur.execute("UPDATE Table1 SET G = ? WHERE A = 'a'", ("1996-07-04\tjunk\n",))
    assert "'1996-07-04\\tjunk\\n' is not a valid date and time" in str(raised.value)
    con.close()
