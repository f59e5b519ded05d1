"""executemany(sql, sets) gives every parameter set the answer execute(sql,
set) gives it: the same value stored or compared, the same error (class and
message), and nothing stored by a call that fails. A parameter is typed by
its own set's value (or by setinputsizes), never by another set's, whatever
the marker (?, ?N, :name) and wherever it stands (a column's whole value, an
expression, a condition)."""
import collections
import datetime
import decimal
import re
import sqlite3
import uuid

import pytest

import ostrix
from conftest import copy_of
from test_number_texts import LARGE_DB, SINGLE_DB, TEST_DB, large_number_copy

CALC_DB = "V2010/calcFieldTestV2010.accdb"
BINARY_DB = "V2010/binIdxTestV2010.accdb"
PROJECT_DB = "V2010/test2V2010.accdb"

# column kind: (fixture, table, column, key column, the keys of the rows the
# test writes: two to update, two to insert, and one per seed row)
TEXT_KEYS = ["u1", "u2", "n1", "n2"] + [f"s{i}" for i in range(40)]
INT_KEYS = [9001, 9002, 9003, 9004] + list(range(9100, 9140))
COLUMNS = {
    "Text": (TEST_DB, "Table1", "B", "A", TEXT_KEYS),
    "Byte": (TEST_DB, "Table1", "C", "A", TEXT_KEYS),
    "Integer": (TEST_DB, "Table1", "D", "A", TEXT_KEYS),
    "Long Integer": (TEST_DB, "Table1", "E", "A", TEXT_KEYS),
    "Double": (TEST_DB, "Table1", "F", "A", TEXT_KEYS),
    "Date/Time": (TEST_DB, "Table1", "G", "A", TEXT_KEYS),
    "Currency": (TEST_DB, "Table1", "H", "A", TEXT_KEYS),
    "Yes/No": (TEST_DB, "Table1", "I", "A", TEXT_KEYS),
    "Single": (SINGLE_DB, "Table5", "data", "name", TEXT_KEYS),
    "Decimal(18,6)": (CALC_DB, "Table1", "Popularity", "ID", INT_KEYS),
    "Large Number": (LARGE_DB, "Table1", "DateNormal", "ID", INT_KEYS),
    "Date/Time Extended": (LARGE_DB, "Table1", "DateExt", "ID", INT_KEYS),
    "Binary": (BINARY_DB, "Test", "BinAsc", "ID", INT_KEYS),
    "Memo": (PROJECT_DB, "MSP_PROJECTS", "PROJ_PROP_AUTHOR", "PROJ_ID", INT_KEYS),
    "OLE Object": (PROJECT_DB, "MSP_PROJECTS", "RESERVED_BINARY_DATA", "PROJ_ID", INT_KEYS),
}

# The values of the set under test: every Python type the module takes, and
# some it refuses.
VALUES = [
    True, False, 0, 25, -3, 2**40, 9007199254740993, 2**63 - 1, 2**70,
    0.15, 18.5, 1e300, float("inf"),
    " 12 ", "abc", "2024-06-14 10:30:05", "1e400", "-0.5",
    b"\x03", b"",
    datetime.datetime(2021, 6, 14, 10, 30, 5, 250000), datetime.date(2021, 6, 14), datetime.time(10, 30, 5, 250000),
    decimal.Decimal("1.5"), None,
]
# The values of the set before it (None: no value types the parameter).
FIRSTS = [None, True, 25, 1.5, "7", b"\x01", datetime.datetime(2020, 1, 2, 3, 4, 5)]
MARKERS = ["?", "?N", ":name"]
PLACES = ["insert", "set", "expression", "where"]


def statement(place, marker, table, column, key):
    """The statement of a place with the markers of a style, and how a set
    (key, value) is given to it."""
    if place == "insert":
        text = f'INSERT INTO "{table}" ("{key}", "{column}") VALUES ({{k}}, {{v}})'
    elif place == "set":
        text = f'UPDATE "{table}" SET "{column}" = {{v}} WHERE "{key}" = {{k}}'
    elif place == "expression":
        text = f'UPDATE "{table}" SET "{column}" = coalesce({{v}}, "{column}") WHERE "{key}" = {{k}}'
    else:
        text = f'DELETE FROM "{table}" WHERE "{column}" = {{v}} AND "{key}" <> {{k}}'
    # The value's marker comes first in an INSERT, the key's elsewhere.
    first, second = ("k", "v") if place == "insert" else ("v", "k")
    if marker == "?":
        sql = text.format(**{first: "?", second: "?"})
        return sql, lambda k, v: (k, v) if place == "insert" else (v, k)
    if marker == "?N":
        # Numbered the other way round: ?2 is given first.
        sql = text.format(**{first: "?2", second: "?1"})
        return sql, lambda k, v: (v, k) if place == "insert" else (k, v)
    sql = text.format(k=":k", v=":v")
    return sql, lambda k, v: {"v": v, "k": k}


class Side:
    """One copy of a fixture, written by execute or by executemany, each
    try rolled back."""

    def __init__(self, path, table, column, key, keys):
        self.con = ostrix.connect(Database=path, Autocommit=False)
        self.cur = self.con.cursor()
        self.table, self.column, self.key = table, column, key
        self.keys = keys
        # The rows the tries write or match: two to update, and seed rows
        # holding each value the column takes, for the conditions to find.
        ins = f'INSERT INTO "{table}" ("{key}") VALUES (?)'
        self.cur.executemany(ins, [(keys[0],), (keys[1],)])
        seeds = keys[4:]
        for seed_key, value in zip(seeds, [v for v in VALUES + FIRSTS if v is not None]):
            try:
                self.cur.execute(f'INSERT INTO "{table}" ("{key}", "{column}") VALUES (?, ?)', (seed_key, value))
            except ostrix.Error:
                pass
        self.con.commit()

    def state(self):
        keys = ", ".join("?" * len(self.keys))
        self.cur.execute(f'SELECT "{self.key}", "{self.column}" FROM "{self.table}" WHERE "{self.key}" IN ({keys}) '
                         f'ORDER BY "{self.key}"', self.keys)
        return self.cur.fetchall()

    def run(self, sql, sets, many, sizes=None):
        """(error class and message or None, the rows after the call, whose
        failure leaves them as they were). Sizes: the setinputsizes() of the
        call."""
        before = self.state()
        outcome = None
        try:
            if sizes:
                self.cur.setinputsizes(*sizes)
            if many:
                self.cur.executemany(sql, sets)
            else:
                for parameters in sets:
                    self.cur.execute(sql, parameters)
        except ostrix.Error as e:
            # executemany names the set a refusal comes from, which execute,
            # given one set, does not (test_value_refusals checks the number).
            outcome = (type(e).__name__, re.sub(r" of set [12]\b", "", str(e)) if many else str(e))
        finally:
            self.cur.setinputsizes()
        after = before if outcome else self.state()
        if many and outcome:
            # Nothing of a failing executemany is stored.
            assert self.state() == before
        self.con.rollback()
        return outcome, after

    def close(self):
        self.con.close()


def sides(tmp_path, kind):
    fixture, table, column, key, keys = COLUMNS[kind]
    result = []
    for name in ("execute", "executemany"):
        folder = tmp_path / name
        folder.mkdir()
        path = large_number_copy(folder) if fixture == LARGE_DB else copy_of(folder, fixture)
        result.append(Side(path, table, column, key, keys))
    return result


def show(value):
    return repr(value) if not isinstance(value, bytes) else value.hex()


def statements(side, places):
    """For each place and marker style: (label, statement, binder, the keys
    of the two sets: rows to insert, or rows to update)."""
    for place in places:
        keys = side.keys[2:4] if place == "insert" else side.keys[0:2]
        for marker in MARKERS:
            sql, bind = statement(place, marker, side.table, side.column, side.key)
            yield f"{place} {marker}", sql, bind, keys


def assert_alike(pairs):
    """Pairs: (label, the outcome wanted, the outcome got) of every case
    tried; the number of cases tried."""
    differences = []
    tried = 0
    for label, want, got in pairs:
        tried += 1
        if got != want:
            differences.append(f"{label}: {want}, but {got}")
    assert not differences, f"{len(differences)} of {tried} differ:\n" + "\n".join(differences[:20])
    return tried


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("kind", list(COLUMNS))
def test_executemany_gives_every_set_the_answer_execute_gives_it(tmp_path, kind, place):
    one, many = sides(tmp_path, kind)

    def pairs():
        for label, sql, bind, keys in statements(one, [place]):
            for first in FIRSTS:
                for value in VALUES:
                    sets = [bind(keys[0], first), bind(keys[1], value)]
                    yield (f"{label} first {show(first)} then {show(value)} (execute, executemany)",
                           one.run(sql, sets, many=False), many.run(sql, sets, many=True))
    try:
        assert assert_alike(pairs()) == len(MARKERS) * len(FIRSTS) * len(VALUES)
    finally:
        one.close()
        many.close()


# Every kind of size setinputsizes() takes: the Python types, the module's
# type objects and a length.
SIZES = {
    "str": str, "STRING": ostrix.STRING, "length": 10, "bytes": bytes, "BINARY": ostrix.BINARY,
    "binary": ostrix.binary, "int": int, "float": float, "bool": bool, "NUMBER": ostrix.NUMBER,
    "ROWID": ostrix.ROWID, "datetime": datetime.datetime, "DATETIME": ostrix.DATETIME, "date": datetime.date,
    "time": datetime.time,
}


def sized(label, size):
    """The setinputsizes() arguments of a statement() (by its label) that
    give the value's parameter SIZE and the key's none."""
    place, marker = label.split()
    value_first = (place == "insert") == (marker == "?N")
    return (size, None) if value_first else (None, size)


# Texts and bytes, each given as a column's whole value.
COLUMN_TEXTS = ["abc", "12", " 12 ", "\u00e9\u20ac", "2024-05-06 07:08:09", "True", "", b"\xff\xfe", b"\x80abc",
                b"AB", b"12", b""]


@pytest.mark.parametrize("kind", list(COLUMNS))
def test_a_text_or_bytes_given_as_a_columns_value_reaches_it_as_without_sizes(tmp_path, kind):
    """Whatever type setinputsizes() gave its parameter, a str or bytes that
    is a column's whole value reaches the column as it is: stored, or
    refused as DataError naming the column, exactly as without sizes, by
    INSERT and UPDATE, execute and executemany, with every marker."""
    plain, typed = sides(tmp_path, kind)

    def pairs():
        for label, sql, bind, keys in statements(plain, ["insert", "set"]):
            for value in COLUMN_TEXTS:
                for many in (False, True):
                    # executemany after a set whose None types nothing
                    sets = [bind(keys[0], None), bind(keys[1], value)] if many else [bind(keys[1], value)]
                    want = plain.run(sql, sets, many=False)
                    for name, size in SIZES.items():
                        yield (f"{label} {'executemany' if many else 'execute'} {show(value)} typed {name} "
                               "(without sizes, with)", want, typed.run(sql, sets, many, sized(label, size)))
    try:
        assert_alike(pairs())
    finally:
        plain.close()
        typed.close()


# One value of each Python type a parameter takes, and of some it refuses.
TYPED_VALUES = [True, 25, 2**70, 18.5, float("inf"), " 12 ", "abc", "2024-06-14 10:30:05", b"\x03",
                datetime.datetime(2021, 6, 14, 10, 30, 5, 250000), datetime.date(2021, 6, 14),
                datetime.time(10, 30, 5, 250000), decimal.Decimal("1.5"), None]


@pytest.mark.parametrize("size", list(SIZES))
@pytest.mark.parametrize("kind", ["Text", "Long Integer", "Double", "Date/Time", "Yes/No", "Binary"])
def test_executemany_after_setinputsizes_gives_every_set_the_answer_execute_gives_it(tmp_path, kind, size):
    """With setinputsizes() of every kind before it, executemany gives every
    set what execute gives it alone: every Python type after a first set of
    each other type, every marker, in a column's value and in a condition."""
    one, many = sides(tmp_path, kind)

    def pairs():
        for label, sql, bind, keys in statements(one, ["insert", "where"]):
            sizes = sized(label, SIZES[size])
            for first in FIRSTS:
                for value in TYPED_VALUES:
                    sets = [bind(keys[0], first), bind(keys[1], value)]
                    yield (f"{label} first {show(first)} then {show(value)} (execute, executemany)",
                           one.run(sql, sets, False, sizes), many.run(sql, sets, True, sizes))
    try:
        assert_alike(pairs())
    finally:
        one.close()
        many.close()


def test_a_condition_matches_the_rows_of_each_sets_own_value(tmp_path):
    """A bool first set once made the 5 of the next set a 1: product 1
    was updated twice and product 5 never."""
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    cur = con.cursor()
    cur.executemany("INSERT INTO Table1 (A, D, E) VALUES (?, ?, 0)", [("w1", 1), ("w5", 5)])
    cur.executemany("UPDATE Table1 SET E = E + 1 WHERE D = ?", [(True,), (5,)])
    assert cur.rowcount == 2
    assert cur.execute("SELECT A, E FROM Table1 WHERE A IN ('w1', 'w5') ORDER BY A").fetchall() == \
        [("w1", 1), ("w5", 1)]
    # A later group of sets is typed by its own values too.
    cur.executemany("UPDATE Table1 SET E = E + 1 WHERE D = :d", [{"d": True}] * 5000 + [{"d": 5.0}])
    assert cur.execute("SELECT A, E FROM Table1 WHERE A IN ('w1', 'w5') ORDER BY A").fetchall() == \
        [("w1", 5001), ("w5", 2)]
    con.close()


@pytest.mark.filterwarnings("ignore:pandas only supports SQLAlchemy:UserWarning")
def test_a_pandas_frame_of_mixed_objects_stores_each_value_as_given(tmp_path):
    pandas = pytest.importorskip("pandas")
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    frame = pandas.DataFrame({"Customer": ["a", "b", "c"], "Quantity": [True, 25, 7], "Price": [False, 18.5, 2]})
    con = ostrix.connect(Database=path)
    assert frame.to_sql("Orders", con, if_exists="append", index=False) == 3
    cur = con.cursor()
    stored = cur.execute("SELECT Customer, Quantity, Price FROM Orders WHERE OrderID > 50000 ORDER BY OrderID")
    assert stored.fetchall() == [("a", 1, 0.0), ("b", 25, 18.5), ("c", 7, 2.0)]
    # The same rows written one execute at a time read the same.
    for row in frame.itertuples(index=False):
        cur.execute("INSERT INTO Orders (Customer, Quantity, Price) VALUES (?, ?, ?)", tuple(row))
    assert cur.execute("SELECT Customer, Quantity, Price FROM Orders WHERE OrderID > 50003 ORDER BY OrderID"
                       ).fetchall() == [("a", 1, 0.0), ("b", 25, 18.5), ("c", 7, 2.0)]
    con.close()


# The statement writing Table1.F (a Double) and the key A in each marker
# style, and the set it takes for (value, key).
TEXT_MARKERS = {
    "?": ("UPDATE Table1 SET F = ? WHERE A = ?", lambda v, k: (v, k)),
    "?N": ("UPDATE Table1 SET F = ?1 WHERE A = ?2", lambda v, k: (v, k)),
    ":name": ("UPDATE Table1 SET F = :f WHERE A = :a", lambda v, k: {"f": v, "a": k}),
    ":name twice": ("UPDATE Table1 SET F = :f, H = :f WHERE A = :a", lambda v, k: {"f": v, "a": k}),
    "?N twice": ("UPDATE Table1 SET F = ?1, H = ?1 WHERE A = ?2", lambda v, k: (v, k)),
    # The key's marker stands first, in no column's whole value.
    "?N out of order": ("UPDATE Table1 SET H = H + 0 * length(?2), F = ?1 WHERE A = ?2", lambda v, k: (v, k)),
}
# text: what F holds after it, or the error class.
TEXTS = {" 12 ": 12.0, "1e3": 1000.0, "-1.5": -1.5, "1e400": "DataError", "nan": "DataError", "$10": "DataError",
         b"2.5": None}


def write_text(cur, con, sql, sets, sizes, many):
    """F of row 'a' after the call, or the error's class and message."""
    if sizes:
        cur.setinputsizes(sizes, None)
    try:
        if many:
            cur.executemany(sql, sets)
        else:
            cur.execute(sql, sets[-1])
        return cur.execute("SELECT F FROM Table1 WHERE A = 'a'").fetchone()[0]
    except ostrix.Error as e:
        # executemany names the set refused, the last.
        return type(e).__name__, str(e).replace(f" of set {len(sets)}", "") if many else str(e)
    finally:
        cur.setinputsizes()
        con.rollback()


@pytest.mark.parametrize("how", ["execute", "executemany after a bool", "executemany after a float"])
@pytest.mark.parametrize("sizes", [None, float, int, bool])
@pytest.mark.parametrize("marker", list(TEXT_MARKERS))
def test_a_text_that_is_a_columns_value_keeps_the_columns_rule_with_every_marker(tmp_path, marker, sizes, how):
    """setinputsizes converts values of other types, but a text given as a
    column's whole value reaches the column as it is, whichever marker
    stands for it: the column reads it by its own rule, as a plain
    parameter without sizes gives it."""
    sql, bind = TEXT_MARKERS[marker]
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB), Autocommit=False)
    cur = con.cursor()
    for text, number in TEXTS.items():
        plain = write_text(cur, con, "UPDATE Table1 SET F = ? WHERE A = ?", [(text, "a")], None, False)
        if number is not None:
            assert (plain if isinstance(plain, float) else plain[0]) == number, (text, plain)
        sets = [bind(text, "a")]
        if how != "execute":
            sets.insert(0, bind(True if "bool" in how else 2.0, "abcdefg"))
        assert write_text(cur, con, sql, sets, sizes, how != "execute") == plain, text
    con.close()


def test_setinputsizes_stays_until_called_again_and_no_arguments_clear_it(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB), Autocommit=False)
    cur = con.cursor()
    cur.setinputsizes(str, None)
    # Every later statement of two parameters, execute or executemany, is
    # typed by it: the numbers reach the text column as str() gives them.
    cur.execute("UPDATE Table1 SET B = ? WHERE A = ?", (2.5, "a"))
    cur.executemany("UPDATE Table1 SET B = ? WHERE A = ?", [(True, "a"), (7, "abcdefg")])
    # One with another number of parameters is refused while the sizes
    # stay, also one given no parameters.
    for sql, params in [("SELECT B FROM Table1 WHERE A = ?", ("a",)), ("SELECT B FROM Table1", ())]:
        with pytest.raises(ostrix.OperationalError, match="^incorrect number of inputsizes, expected [01]$"):
            cur.execute(sql, params)
    cur.setinputsizes()
    assert cur.execute("SELECT A, B FROM Table1 WHERE A IN (?, ?) ORDER BY A", ("a", "abcdefg")).fetchall() == \
        [("a", "True"), ("abcdefg", "7")]
    # Cleared, each value is typed by itself again.
    cur.executemany("UPDATE Table1 SET F = ? WHERE A = ?", [(2.5, "a"), (True, "abcdefg")])
    assert cur.execute("SELECT A, F FROM Table1 ORDER BY A").fetchall() == [("a", 2.5), ("abcdefg", 1.0)]
    con.close()


# A date and time typed as a text by setinputsizes(): (value, the text it
# becomes, what a Date/Time column given that text stores).
TIMES_AS_TEXT = [
    (datetime.datetime(2024, 5, 6, 7, 8, 9, 123456), "2024-05-06 07:08:09.123456",
     datetime.datetime(2024, 5, 6, 7, 8, 9, 123000)),
    (datetime.datetime(2024, 5, 6, 7, 8, 9, 120000), "2024-05-06 07:08:09.12",
     datetime.datetime(2024, 5, 6, 7, 8, 9, 120000)),
    (datetime.datetime(2024, 5, 6, 7, 8, 9), "2024-05-06 07:08:09", datetime.datetime(2024, 5, 6, 7, 8, 9)),
    (datetime.time(7, 8, 9, 123456), "07:08:09.123456", datetime.datetime(1899, 12, 30, 7, 8, 9, 123000)),
    (datetime.date(2024, 5, 6), "2024-05-06", datetime.datetime(2024, 5, 6)),
]


@pytest.mark.parametrize("size", [str, ostrix.STRING, 30], ids=["str", "STRING", "length"])
@pytest.mark.parametrize("value,text,stored", TIMES_AS_TEXT, ids=[str(c[0]) for c in TIMES_AS_TEXT])
def test_a_date_and_time_typed_as_a_text_keeps_the_fraction_of_its_second(tmp_path, value, text, stored, size):
    """The text a datetime or time becomes keeps the fraction of its second
    (none for whole seconds), as the text it is bound as without sizes
    does; a Date/Time column given it keeps its milliseconds."""
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB), Autocommit=False)
    cur = con.cursor()
    cur.setinputsizes(size, size, None)
    cur.execute("UPDATE Table1 SET B = ?, G = ? WHERE A = ?", (value, value, "a"))
    cur.executemany("UPDATE Table1 SET B = :b, G = :g WHERE A = :a",
                    [{"b": 1, "g": "2020-01-01", "a": "abcdefg"}, {"b": value, "g": value, "a": "abcdefg"}])
    cur.setinputsizes(size)
    # In a condition as well.
    assert cur.execute("SELECT A FROM Table1 WHERE B = ? ORDER BY A", (value,)).fetchall() == [("a",), ("abcdefg",)]
    assert cur.execute("SELECT ?", (value,)).fetchone() == (text,)
    cur.setinputsizes()
    assert cur.execute("SELECT A, B, G FROM Table1 ORDER BY A").fetchall() == \
        [("a", text, stored), ("abcdefg", text, stored)]
    con.close()


@pytest.mark.filterwarnings("ignore:pandas only supports SQLAlchemy:UserWarning")
def test_pandas_blanks_in_a_yes_no_column_store_no(tmp_path):
    pandas = pytest.importorskip("pandas")
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    frame = pandas.DataFrame({"A": ["y1", "y2", "y3", "y4", "y5"],
                              "I": [None, float("nan"), pandas.NA, pandas.NaT, True]})
    frame.to_sql("Table1", con, if_exists="append", index=False)
    assert con.cursor().execute("SELECT A, I FROM Table1 WHERE A LIKE 'y%' ORDER BY A").fetchall() == \
        [("y1", False), ("y2", False), ("y3", False), ("y4", False), ("y5", True)]
    con.close()


@pytest.mark.filterwarnings("ignore:pandas only supports SQLAlchemy:UserWarning")
@pytest.mark.parametrize("autocommit,kept", [(True, 750), (False, 0)])
def test_a_failing_chunk_of_to_sql_leaves_the_chunks_before_it_only_with_autocommit(tmp_path, autocommit, kept):
    pandas = pytest.importorskip("pandas")
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB), Autocommit=autocommit)
    numbers = list(range(1000))
    numbers[900] = "$5"
    frame = pandas.DataFrame({"A": [f"c{i}" for i in range(1000)], "E": numbers})
    with pytest.raises(Exception) as raised:
        frame.to_sql("Table1", con, if_exists="append", index=False, chunksize=250)
    error = raised.value if isinstance(raised.value, ostrix.Error) else raised.value.__cause__
    assert isinstance(error, ostrix.DataError)
    assert con.cursor().execute("SELECT count(*) FROM Table1 WHERE A LIKE 'c%'").fetchone() == (kept,)
    con.close()


# Numbered markers against Python's sqlite3 over the same rows: (statement,
# sets). A statement that returns rows is compared by its rows, one that
# changes rows by the rows of the table after it.
NUMBERED = [
    ("SELECT A, ?2, ?1 FROM Table1 WHERE A = ?1", [("qa", "x")]),
    ("SELECT A FROM Table1 WHERE D = ?1 OR E = ?1 ORDER BY A", [(2,)]),
    ("SELECT ?1, ?3 FROM Table1 WHERE A = 'qa'", [("x", "unused", "z")]),
    ("SELECT ?2, ?, ?1 FROM Table1 WHERE A = 'qa'", [("x", "y", "z")]),
    ("SELECT ?, ?1, ? FROM Table1 WHERE A = 'qa'", [("x", "y")]),
    ("SELECT :a, ?1, ? FROM Table1 WHERE A = 'qa'", [("x", "y")]),
    ("SELECT ?1, ?3 FROM Table1 WHERE A = 'qa'", [("x", "z")]),
    ("SELECT ?2, ?1 FROM Table1 WHERE A = 'qa'", [("x", "y", "z")]),
    ("INSERT INTO Table1 (A, D, E) VALUES (?2, ?1, ?1)", [(5, "qc"), (6, "qd")]),
    ("INSERT INTO Table1 (A, B) VALUES (?2, ?1)", [("b", "qc")]),
    ("INSERT INTO Table1 (A, D) VALUES (?3, ?1)", [(7, None, "qc"), (8, 0, "qd")]),
    ("UPDATE Table1 SET D = ?2, E = ?2 + 1 WHERE A = ?1", [("qa", 3), ("qb", 4)]),
    ("UPDATE Table1 SET B = ?1 WHERE A = ?2 OR B = ?1", [("qb", "qa")]),
    ("DELETE FROM Table1 WHERE A = ?2 AND D = ?1", [(1, "qa"), (2, "qb")]),
]
TABLE = "SELECT A, B, D, E FROM Table1 WHERE A LIKE 'q%' ORDER BY A"


def numbered_outcome(con, cur, sql, sets, many, errors):
    """The rows (or the table's rows after the call), or the error."""
    try:
        if many:
            cur.executemany(sql, sets)
        else:
            for values in sets:
                cur.execute(sql, values)
        rows = cur.fetchall() if sql.startswith("SELECT") else cur.execute(TABLE).fetchall()
        return [tuple(row) for row in rows]
    except errors as e:
        return "error"
    finally:
        con.rollback()


@pytest.mark.parametrize("sql,sets", NUMBERED)
def test_numbered_markers_bind_as_sqlite3_binds_them(tmp_path, sql, sets):
    """?N is parameter N: one number used twice is one parameter, values
    are taken by number (the count is the largest number, a number no
    marker names takes a value bound nowhere), and a ? takes the number
    after the largest so far, as in Python's sqlite3."""
    import sqlite3

    lite = sqlite3.connect(":memory:")
    # D and E are given 0 by default in the file.
    lite.execute("CREATE TABLE Table1 (A TEXT, B TEXT, D INTEGER DEFAULT 0, E INTEGER DEFAULT 0)")
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB), Autocommit=False)
    cur = con.cursor()
    for side in (lite, cur):
        side.executemany("INSERT INTO Table1 (A, B, D, E) VALUES (?, ?, ?, ?)",
                         [("qa", "b1", 1, 10), ("qb", "b2", 2, 20)])
    con.commit()
    lite.commit()
    returns_rows = sql.startswith("SELECT")
    want = numbered_outcome(lite, lite.cursor(), sql, sets, False, sqlite3.Error)
    # Twice on one connection: the second time the parse is the kept one.
    for _ in range(2):
        assert numbered_outcome(con, cur, sql, sets, False, ostrix.Error) == want
        if not returns_rows:
            assert numbered_outcome(con, cur, sql, sets, True, ostrix.Error) == want
    lite.close()
    con.close()


def test_numbered_marker_errors_name_the_marker_or_the_count(tmp_path):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    cur = con.cursor()
    with pytest.raises(ostrix.Error, match="incorrect number of parameter values"):
        cur.execute("SELECT ?1, ?3 FROM Table1", ("x", "z"))
    for marker in ("?0", "?32767", "?99999999999999999999"):
        with pytest.raises(ostrix.Error, match=r"\%s is out of range" % marker):
            cur.execute(f"SELECT {marker} FROM Table1", (1,))
    with pytest.raises(ostrix.Error, match="cannot mix"):
        cur.execute("UPDATE Table1 SET D = ?1 WHERE A = 'qa'; UPDATE Table1 SET D = ? WHERE A = 'qb'", (1, 2))
    # Numbered markers alone number the whole text.
    cur.execute("INSERT INTO Table1 (A, D) VALUES (?2, ?1); INSERT INTO Table1 (A, D) VALUES (?3, ?1)",
                (4, "qx", "qy"))
    assert cur.execute("SELECT A, D FROM Table1 WHERE A IN ('qx', 'qy') ORDER BY A").fetchall() == \
        [("qx", 4), ("qy", 4)]
    con.close()


@pytest.mark.parametrize("sql,values,want", [
    ("SELECT :a, ?", {"a": 1, "p1": 2}, (1, 2)),
    ("SELECT :a, ?", (1, 2), (1, 2)),
    ("SELECT ?, :a, ?", {"p1": 1, "a": 2, "p2": 3}, (1, 2, 3)),
    ("SELECT ?, :a, ?", {"P2": 3, "A": 2, "p1": 1}, (1, 2, 3)),
    ("SELECT ?, :a, ?", (1, 2, 3), (1, 2, 3)),
    ("SELECT :a, :b, ?, :a, ?", {"a": 1, "b": 2, "p1": 3, "p2": 4}, (1, 2, 3, 1, 4)),
    # With a numbered marker before it, a ? is named by its number.
    ("SELECT ?2, ?", {"p1": 1, "p2": 2, "p3": 3}, (2, 3)),
])
def test_a_question_mark_beside_names_is_named_by_its_place_among_question_marks(tmp_path, sql, values, want):
    """A plain ? is p1, p2 ... in the order of the ? markers, whatever named
    markers stand before it; values in a sequence still bind by SQLite's
    numbers."""
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    cur = con.cursor()
    for _ in range(2):  # the second time the parse is the kept one
        assert cur.execute(sql, values).fetchall() == [want]
    con.close()


class SequenceOfSets:
    """Sets given by the sequence protocol alone (__len__ and __getitem__)."""

    def __init__(self, sets):
        self.sets = list(sets)

    def __len__(self):
        return len(self.sets)

    def __getitem__(self, index):
        return self.sets[index]


# Every kind of iterable of parameter sets, made from a list of sets.
ITERABLES = {
    "list": list,
    "tuple": tuple,
    "deque": collections.deque,
    "dict values": lambda sets: {i: s for i, s in enumerate(sets)}.values(),
    "set": set,
    "frozenset": frozenset,
    "sequence protocol": SequenceOfSets,
    "generator": lambda sets: (s for s in sets),
    "map": lambda sets: map(lambda s: s, sets),
    "iterator": iter,
}
GROUP = 4096  # the parameter sets executemany binds and runs at a time


@pytest.mark.parametrize("named", [False, True], ids=["?", ":name"])
@pytest.mark.parametrize("kind", list(ITERABLES))
def test_executemany_runs_every_set_of_any_iterable_as_sqlite3_does(tmp_path, kind, named):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    cur = con.cursor()
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE Table1 (A, E)")
    rows = [("n1", 1), ("n2", 2), ("n3", 3)]
    sql = "INSERT INTO Table1 (A, E) VALUES (:a, :e)" if named else "INSERT INTO Table1 (A, E) VALUES (?, ?)"
    sets = [{"a": a, "e": e} for a, e in rows] if named else rows
    if kind in ("set", "frozenset") and named:
        sets = [tuple(s.values()) for s in sets]  # dictionaries cannot be members of a set
        sql = "INSERT INTO Table1 (A, E) VALUES (?, ?)"
    lite.executemany(sql, ITERABLES[kind](sets))
    cur.executemany(sql, ITERABLES[kind](sets))
    assert cur.rowcount == 3
    query = "SELECT A, E FROM Table1 WHERE A LIKE 'n%' ORDER BY A"
    assert cur.execute(query).fetchall() == lite.execute(query).fetchall() == rows
    con.close()


@pytest.mark.parametrize("kind", ["deque", "sequence protocol", "map", "dict values"])
def test_executemany_of_any_iterable_stores_nothing_when_a_set_of_a_later_group_fails(tmp_path, kind):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    cur = con.cursor()
    sets = [(f"g{i}", i) for i in range(2 * GROUP + 3)] + [("bad", "x")]
    with pytest.raises(ostrix.DataError, match=f"of set {2 * GROUP + 4}: "):
        cur.executemany("INSERT INTO Table1 (A, E) VALUES (?, ?)", ITERABLES[kind](sets))
    assert cur.execute("SELECT COUNT(*) FROM Table1").fetchone() == (2,)
    cur.executemany("INSERT INTO Table1 (A, E) VALUES (?, ?)", ITERABLES[kind](sets[:-1]))
    assert cur.rowcount == 2 * GROUP + 3
    assert cur.execute("SELECT COUNT(*) FROM Table1").fetchone() == (2 * GROUP + 5,)
    con.close()


# What executemany refuses in place of its parameter sets, and the words that
# name it. Python's sqlite3 refuses the same but a str and a dictionary,
# which it iterates (a str's characters, a dictionary's keys, each taken as
# a set).
NO_SETS = [(5, "an int"), ("ab", "a str"), (b"ab", "a bytes"), (bytearray(b"ab"), "a bytearray"),
           ({"a": 1}, "a dict"), (None, "None"), (1.5, "a float"), (decimal.Decimal(1), "a decimal.Decimal")]


@pytest.mark.parametrize("autocommit", [True, False])
@pytest.mark.parametrize("sets, words", NO_SETS, ids=[w for _, w in NO_SETS])
def test_executemany_refuses_what_is_no_iterable_of_parameter_sets_and_runs_nothing(tmp_path, sets, words,
                                                                                    autocommit):
    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB), Autocommit=autocommit)
    cur = con.cursor()
    for sql in ("INSERT INTO Table1 (A) VALUES (?)", "INSERT INTO Table1 (A) VALUES (:a)",
                "INSERT INTO Table1 (A) VALUES ('n')", "SELECT ?"):
        with pytest.raises(ostrix.ProgrammingError) as raised:
            cur.executemany(sql, sets)
        assert str(raised.value) == ("executemany takes an iterable of parameter sets (such as a list of tuples or "
                                     f"of dictionaries), not {words}")
    # Nothing ran: no row, and no transaction begun to roll back.
    con.rollback()
    assert cur.execute("SELECT COUNT(*) FROM Table1").fetchone() == (2,)
    con.close()


def test_executemany_passes_on_the_error_an_iterable_raises(tmp_path):
    class Broken:
        def __iter__(self):
            raise KeyError("no sets")

    con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB))
    cur = con.cursor()
    with pytest.raises(KeyError, match="no sets"):
        cur.executemany("INSERT INTO Table1 (A) VALUES (?)", Broken())
    with pytest.raises(ZeroDivisionError):
        cur.executemany("INSERT INTO Table1 (A) VALUES (?)", map(lambda i: (1 / i,), [1, 0]))
    assert cur.execute("SELECT COUNT(*) FROM Table1").fetchone() == (2,)
    con.close()
