"""executemany(sql, sets) gives every parameter set the answer execute(sql,
set) gives it: the same value stored or compared, the same error (class and
message), and nothing stored by a call that fails. A parameter is typed by
its own set's value (or by setinputsizes), never by another set's, whatever
the marker (?, ?N, :name) and wherever it stands (a column's whole value, an
expression, a condition)."""
import datetime
import decimal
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

    def run(self, sql, sets, many):
        """(error class and message or None, the rows after the call, whose
        failure leaves them as they were)."""
        before = self.state()
        outcome = None
        try:
            if many:
                self.cur.executemany(sql, sets)
            else:
                for parameters in sets:
                    self.cur.execute(sql, parameters)
        except ostrix.Error as e:
            outcome = (type(e).__name__, str(e))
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


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("kind", list(COLUMNS))
def test_executemany_gives_every_set_the_answer_execute_gives_it(tmp_path, kind, place):
    one, many = sides(tmp_path, kind)
    differences = []
    tried = 0
    try:
        for marker in MARKERS:
            sql, bind = statement(place, marker, one.table, one.column, one.key)
            for first in FIRSTS:
                for value in VALUES:
                    if place == "insert":
                        sets = [bind(one.keys[2], first), bind(one.keys[3], value)]
                    else:
                        sets = [bind(one.keys[0], first), bind(one.keys[1], value)]
                    want = one.run(sql, sets, many=False)
                    got = many.run(sql, sets, many=True)
                    tried += 1
                    if got != want:
                        differences.append(f"{marker} first {show(first)} then {show(value)}: "
                                           f"execute {want}, executemany {got}")
    finally:
        one.close()
        many.close()
    assert tried == len(MARKERS) * len(FIRSTS) * len(VALUES)
    assert not differences, f"{len(differences)} of {tried} differ:\n" + "\n".join(differences[:20])
