"""NaN and infinity as parameters: a NaN is refused before it is bound
(SQLite would bind it as NULL); an infinity is stored into Double and
Single columns and refused, naming the column, by columns of exact numbers
(integers, Currency, Decimal); a refusal writes nothing. A NaN already in a
file reads as None."""
import datetime
import math
import struct
import subprocess

import pytest

import ostrix
from conftest import copy_of

TEST_DB = "V2010/testV2010.accdb"
DECIMAL_DB = "V2010/fixedNumericTestV2010.accdb"
SINGLE_DB = "V1997/testIndexCodesV1997.mdb"

# (fixture, table, column, key column, key, stores an infinity)
COLUMNS = [
    (TEST_DB, "Table1", "C", "A", "a", False),  # Byte
    (TEST_DB, "Table1", "D", "A", "a", False),  # Integer
    (TEST_DB, "Table1", "E", "A", "a", False),  # Long Integer
    (TEST_DB, "Table1", "H", "A", "a", False),  # Currency
    (DECIMAL_DB, "test", "col2", "col1", "some data", False),  # Decimal(18, 0)
    (TEST_DB, "Table1", "F", "A", "a", True),  # Double
    (SINGLE_DB, "Table5", "data", "name", "row1", True),  # Single
]
VALUES = [("nan", math.nan), ("+inf", math.inf), ("-inf", -math.inf)]


def mdb_export_column(path, table, column, key_column, key):
    out = subprocess.run(["mdb-export", path, table], check=True, capture_output=True, text=True).stdout
    lines = [line.split(",") for line in out.splitlines()]
    at, key_at = lines[0].index(column), lines[0].index(key_column)
    return [line[at] for line in lines[1:] if line[key_at].strip('"') == key]


def assert_infinity_stored(path, table, column, key_column, key, value):
    """The row reads the infinity back, and mdb-export prints it."""
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    cur.execute(f"SELECT {column} FROM {table} WHERE {key_column} = ?", (key,))
    assert cur.fetchall() == [(value,)]
    con.close()
    assert mdb_export_column(path, table, column, key_column, key) == ["inf" if value > 0 else "-inf"]


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("name,value", VALUES, ids=[v[0] for v in VALUES])
@pytest.mark.parametrize("fixture,table,column,key_column,key,stores", COLUMNS,
                         ids=[f"{c[1]}.{c[2]}" for c in COLUMNS])
def test_nan_and_infinity_by_column_type(tmp_path, fixture, table, column, key_column, key, stores, name, value):
    path = copy_of(tmp_path, fixture)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    statement = f"UPDATE {table} SET {column} = ? WHERE {key_column} = ?"
    if math.isnan(value):
        with pytest.raises(ostrix.DataError, match=r"parameter 1 is NaN \(not a number\), which SQL cannot hold"):
            cur.execute(statement, (value, key))
    elif not stores:
        with pytest.raises(ostrix.DataError) as raised:
            cur.execute(statement, (value, key))
        sign = "-" if value < 0 else ""
        assert f'Column "{column}" (' in str(raised.value)
        assert f"cannot store {sign}infinity: it holds only finite numbers" in str(raised.value)
    else:
        cur.execute(statement, (value, key))
        assert cur.rowcount == 1
    con.commit()
    con.close()
    if math.isnan(value) or not stores:
        assert file_bytes(path) == original
        return
    assert_infinity_stored(path, table, column, key_column, key, value)


def test_nan_is_refused_in_every_way_a_parameter_comes(tmp_path):
    path = copy_of(tmp_path, TEST_DB)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    with pytest.raises(ostrix.DataError, match="parameter `f` is NaN"):
        cur.execute("UPDATE Table1 SET F = :f WHERE A = 'a'", {"f": float("nan")})
    with pytest.raises(ostrix.DataError, match="parameter 2 of set 2 is NaN"):
        cur.executemany("INSERT INTO Table1 (A, F) VALUES (?, ?)", [("x", 1.0), ("y", float("nan"))])
    with pytest.raises(ostrix.DataError, match="parameter 1 is NaN"):
        cur.execute("SELECT ?", (ostrix.NaN,))
    # A float subclass is a float.
    with pytest.raises(ostrix.DataError, match="parameter 1 is NaN"):
        cur.execute("SELECT ?", (type("Real", (float,), {})("nan"),))
    con.commit()
    con.close()
    assert file_bytes(path) == original


@pytest.mark.parametrize("fixture,table,column,key_column,key,pack", [
    (TEST_DB, "Table1", "F", "A", "abcdefg", lambda v: struct.pack("<d", v)),
    (SINGLE_DB, "Table5", "data", "name", "row1", lambda v: struct.pack("<f", v)),
])
def test_a_nan_stored_in_a_file_reads_as_none(tmp_path, fixture, table, column, key_column, key, pack):
    """A NaN written by another program: SQL cannot hold it, so it reads as
    None (mdb-export prints nan)."""
    path = copy_of(tmp_path, fixture)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    marker = 1234.5
    cur.execute(f"UPDATE {table} SET {column} = ? WHERE {key_column} = ?", (marker, key))
    con.commit()
    con.close()
    data = file_bytes(path)
    assert data.count(pack(marker)) == 1
    with open(path, "wb") as f:
        f.write(data.replace(pack(marker), pack(math.nan)))
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    cur.execute(f"SELECT {column}, {column} IS NULL FROM {table} WHERE {key_column} = ?", (key,))
    assert cur.fetchall() == [(None, 1)]
    con.close()
    assert mdb_export_column(path, table, column, key_column, key) == ["nan"]


@pytest.mark.parametrize("stored, shown", [(math.nan, "NAN"), (-math.inf, "-INF"), (math.inf, "INF"),
                                           (3e6, "3000000")])
def test_a_stored_date_that_is_no_date_is_damage_naming_table_and_column(tmp_path, stored, shown):
    """A Date/Time holding NaN, an infinity or a day past 9999-12-31 (another
    writer's) is the file's fault, not a text the caller gave."""
    path = copy_of(tmp_path, TEST_DB)
    con = ostrix.connect(Database=path)
    marker = datetime.datetime(1957, 3, 4, 5, 6, 7)
    con.cursor().execute("UPDATE Table1 SET G = ? WHERE A = 'a'", (marker,))
    con.commit()
    con.close()
    data = file_bytes(path)
    days = (marker - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
    assert data.count(struct.pack("<d", days)) == 1
    with open(path, "wb") as f:
        f.write(data.replace(struct.pack("<d", days), struct.pack("<d", stored)))
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    for sql in ["SELECT G FROM Table1", "SELECT A FROM Table1 WHERE G > '2000-01-01'", "SELECT year(G) FROM Table1"]:
        with pytest.raises(ostrix.OperationalError) as raised:
            cur.execute(sql).fetchall()
        assert str(raised.value) == f'Table "Table1" is damaged: column "G" holds {shown}, which is no date and time', sql
    # The other row and the other columns read as they are.
    assert cur.execute("SELECT A, G FROM Table1 WHERE A <> 'a'").fetchall() == \
        [("abcdefg", datetime.datetime(1974, 9, 21))]
    con.close()


# Texts given to columns of numbers, as a parameter or in the statement,
# and what each is: NaN (refused like a float NaN), an infinity (converted
# as the float infinity) or a value beyond the double range (an overflow).
NUMBER_TEXTS = [
    ("nan", "nan"), ("NaN", "nan"), ("-nan", "nan"), (" nan ", "nan"), ("+NAN", "nan"),
    ("inf", math.inf), ("+inf", math.inf), ("-inf", -math.inf), ("infinity", math.inf),
    ("-Infinity", -math.inf), ("INF", math.inf), (" +Infinity ", math.inf),
    ("1e400", "overflow"), ("-1e400", "overflow"),
]


@pytest.mark.parametrize("how", ["parameter", "literal"])
@pytest.mark.parametrize("text,meaning", NUMBER_TEXTS, ids=[t[0].strip() or t[0] for t in NUMBER_TEXTS])
@pytest.mark.parametrize("fixture,table,column,key_column,key,stores", COLUMNS,
                         ids=[f"{c[1]}.{c[2]}" for c in COLUMNS])
def test_number_texts_by_column_type(tmp_path, fixture, table, column, key_column, key, stores, text, meaning,
                                     how):
    path = copy_of(tmp_path, fixture)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()

    def update():
        if how == "parameter":
            cur.execute(f"UPDATE {table} SET {column} = ? WHERE {key_column} = ?", (text, key))
        else:
            cur.execute(f"UPDATE {table} SET {column} = '{text}' WHERE {key_column} = ?", (key,))

    if meaning == "nan":
        with pytest.raises(ostrix.DataError) as raised:
            update()
        assert f'Column "{column}" (' in str(raised.value)
        assert f"cannot store the text '{text}': it reads as NaN (not a number), which SQL cannot hold" \
            in str(raised.value)
    elif meaning == "overflow" and table == "test":
        # Decimal takes no exponent in a text.
        with pytest.raises(ostrix.DataError, match=f"cannot store the text '{text}': it is not a decimal number"):
            update()
    elif meaning == "overflow":
        with pytest.raises(ostrix.DataError) as raised:
            update()
        assert f'Column "{column}" (' in str(raised.value)
        assert f"cannot store the text '{text}': it reads as a number beyond the range of the column" \
            in str(raised.value)
    elif not stores:
        with pytest.raises(ostrix.DataError) as raised:
            update()
        assert f'Column "{column}" (' in str(raised.value)
        assert f"cannot store the text '{text}': it reads as infinity, which the column cannot hold" \
            in str(raised.value)
    else:
        update()
        assert cur.rowcount == 1
    con.commit()
    con.close()
    if meaning in ("nan", "overflow") or not stores:
        assert file_bytes(path) == original
        return
    assert_infinity_stored(path, table, column, key_column, key, meaning)


def test_a_nan_text_is_refused_by_inserts_and_in_every_numeric_column(tmp_path):
    """A NaN text in an INSERT, and beside other values: nothing is written,
    and a Required column (Northwind's Discount) is never left without a
    value. A text column takes 'nan' as the text it is; a number text that
    overflows Single is refused as beyond the column's range."""
    path = copy_of(tmp_path, TEST_DB)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    for column in "CDEFH":
        with pytest.raises(ostrix.DataError, match="reads as NaN"):
            cur.execute(f"INSERT INTO Table1 (A, {column}) VALUES ('new', 'nan')")
    with pytest.raises(ostrix.DataError, match="reads as NaN"):
        cur.executemany("INSERT INTO Table1 (A, F) VALUES (?, ?)", [("x", "1.5"), ("y", "NaN")])
    con.commit()
    con.close()
    assert file_bytes(path) == original
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("UPDATE Table1 SET B = 'nan', F = '1e300' WHERE A = 'a'")
    assert cur.rowcount == 1
    cur.execute("SELECT B, F FROM Table1 WHERE A = 'a'")
    assert cur.fetchall() == [("nan", 1e300)]
    con.rollback()
    con.close()
    path = copy_of(tmp_path, SINGLE_DB)
    original = file_bytes(path)
    con = ostrix.connect(Database=path)
    with pytest.raises(ostrix.DataError, match="cannot store the text '1e39': it reads as a number beyond the range"):
        con.cursor().execute("UPDATE Table5 SET data = '1e39' WHERE name = 'row1'")
    con.close()
    assert file_bytes(path) == original
