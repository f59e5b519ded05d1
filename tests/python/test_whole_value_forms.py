"""A str, bytes or binary that is a column's whole value reaches the column as
itself whatever setinputsizes() gave, in every form of statement that gives
a column its whole value: an INSERT's VALUES and an UPDATE's assignment,
also after a WITH and as a row value's assignment. Everywhere else (an
expression, INSERT ... SELECT, a condition) a size converts the value, and
bytes typed as a text become the text they hold in UTF-8: bytes that are no
UTF-8 are refused as DataError naming the parameter, and nothing is
stored. Every door: ?, ?N, :name and executemany."""
import re

import pytest

import ostrix
from conftest import copy_of

TEST_DB = "V2010/testV2010.accdb"

# Table1: A the key (Short Text), B a Short Text column, E a Long Integer.
# The plain forms, and the forms that give the same column its whole value
# (with {k} the key's marker and {v} the value's).
PLAIN_INSERT = "INSERT INTO Table1 (A, B) VALUES ({k}, {v})"
PLAIN_UPDATE = "UPDATE Table1 SET B = {v} WHERE A = {k}"
FORMS = {
    "insert": PLAIN_INSERT,
    "WITH insert": "WITH c AS (SELECT 1) INSERT INTO Table1 (A, B) VALUES ({k}, {v})",
    "WITH insert or ignore": "WITH c(n) AS (SELECT 1) INSERT OR IGNORE INTO Table1 (A, B) VALUES ({k}, {v})",
    "update": PLAIN_UPDATE,
    "WITH update": "WITH c AS (SELECT 1) UPDATE Table1 SET B = {v} WHERE A = {k}",
    "row value update": "UPDATE Table1 SET (B) = ({v}) WHERE A = {k}",
    "row value pair": "UPDATE Table1 SET (E, B) = (E, {v}) WHERE A = {k}",
    "WITH row value": "WITH c AS (SELECT 1) UPDATE Table1 SET (B, E) = ({v}, E) WHERE A = {k}",
}
DOORS = ["?", "?N", ":name", "executemany"]
# Texts and bytes, and the size each is given.
VALUES = ["abc", "\u00e9\u20ac", b"\xff\xfe", b"\x80abc", b"AB", b"\xc3\xa9", ostrix.binary(b"\xc3\xa9"),
          ostrix.binary(b"\xff")]
SIZES = {"str": str, "STRING": ostrix.STRING, "length": 10, "memo length": 70000, "bytes": bytes,
         "BINARY": ostrix.BINARY}
NEW_KEY, OLD_KEY = "new", "a"


def statement(form, door):
    """The text of a form with the markers of a door, and how a set
    (key, value) is given to it: the value's marker is the first
    parameter."""
    if door == ":name":
        return form.format(k=":k", v=":v"), lambda k, v: {"v": v, "k": k}
    if door == "?N":
        return form.format(k="?2", v="?1"), lambda k, v: (v, k)
    # "?": the markers in the order they stand.
    sql = form.format(k="?", v="?")
    if form.index("{k}") < form.index("{v}"):
        return sql, lambda k, v: (k, v)
    return sql, lambda k, v: (v, k)


def sizes_for(form, door, size):
    """setinputsizes() arguments giving the value's parameter SIZE."""
    # ?N numbers the value first; ? and :name take their places in order.
    if door == "?N" or form.index("{v}") < form.index("{k}"):
        return (size, None)
    return (None, size)


class File:
    """A fixture copy whose writes are each rolled back."""

    def __init__(self, tmp_path):
        self.con = ostrix.connect(Database=copy_of(tmp_path, TEST_DB), Autocommit=False)
        self.cur = self.con.cursor()

    def rows(self):
        return self.cur.execute("SELECT A, B, E FROM Table1 ORDER BY A").fetchall()

    def run(self, form, door, value, size=None):
        """(error class and message or None, the rows after the call)."""
        key = NEW_KEY if "insert" in form.lower() or "replace" in form.lower() else OLD_KEY
        sql, bind = statement(form, door)
        before = self.rows()
        outcome = None
        try:
            if size is not None:
                self.cur.setinputsizes(*sizes_for(form, door, size))
            if door == "executemany":
                # A first set that runs, so a refusal of the second must
                # leave the first unstored too.
                self.cur.executemany(sql, [bind(key + "2" if key == NEW_KEY else "abcdefg", "x"), bind(key, value)])
            else:
                self.cur.execute(sql, bind(key, value))
        except ostrix.Error as e:
            outcome = (type(e).__name__, str(e))
        finally:
            self.cur.setinputsizes()
        after = self.rows()
        self.con.rollback()
        if outcome:
            assert after == before, f"{form} {door} {value!r}: a refused statement stored {after}"
        return outcome, after

    def close(self):
        self.con.close()


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("form", list(FORMS))
def test_every_form_of_a_columns_whole_value_takes_the_value_as_the_plain_form_does(tmp_path, form, door):
    """A WITH before an INSERT, REPLACE or UPDATE and a row value's
    assignment give the column what the plain form without sizes gives it:
    the text stored, the bytes refused by the text column (DataError naming
    the column), whatever size the parameter was given."""
    file = File(tmp_path)
    plain = FORMS["update" if "update" in form or "row value" in form else "insert"]
    try:
        differences = []
        for value in VALUES:
            want = file.run(plain, door, value)
            if not isinstance(value, str):
                assert want[0] is not None and want[0][0] == "DataError" and '"B"' in want[0][1], want
            for name, size in [("none", None)] + list(SIZES.items()):
                got = file.run(FORMS[form], door, value, size)
                if got != want:
                    differences.append(f"{value!r} typed {name}: {want}, but {got}")
        assert not differences, "\n".join(differences)
    finally:
        file.close()


# Places where a size converts the value: (statement, what shows the value
# it became, given the text: the rows of the statement, or the rows of
# Table1 after it).
EXPRESSIONS = {
    "SELECT": ("SELECT {v}, {k}", True),
    "INSERT SELECT": ("INSERT INTO Table1 (A, B) SELECT {k}, {v}", False),
    "WITH INSERT SELECT": ("WITH c(x) AS (SELECT {v}) INSERT INTO Table1 (A, B) SELECT {k}, x FROM c", False),
    "expression": ("UPDATE Table1 SET B = {v} || '' WHERE A = {k}", False),
    "row value expression": ("UPDATE Table1 SET (B) = (SELECT {v}) WHERE A = {k}", False),
    "condition": ("UPDATE Table1 SET E = 9 WHERE B = {v} OR A = {k}", False),
}
NOT_UTF8 = [b"\xff\xfe", b"\x80abc", b"ab\xc3", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80"]


def marker_name(form, door):
    """How a refusal names the value's parameter."""
    if door == ":name":
        return "`v`"
    return "1" if door == "?N" or form.index("{v}") < form.index("{k}") else "2"


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("place", list(EXPRESSIONS))
def test_bytes_a_size_makes_a_text_are_that_texts_utf8_or_refused(tmp_path, place, door):
    """Bytes typed as a text by setinputsizes() in an expression, an
    INSERT ... SELECT or a condition become the text their UTF-8 writes;
    bytes that are no UTF-8 (as bytes.decode() refuses them) are refused as
    DataError naming the parameter, never U+FFFD, and nothing is stored."""
    form, query = EXPRESSIONS[place]
    file = File(tmp_path)
    sql, bind = statement(form, door)
    key = NEW_KEY if "INSERT" in place else OLD_KEY
    try:
        for size in (str, ostrix.STRING, 10, 70000):
            for value in NOT_UTF8:
                outcome, _ = file.run(form, door, value, size)
                with pytest.raises(UnicodeDecodeError) as decoded:
                    value.decode()
                assert outcome is not None and outcome[0] == "DataError", (size, value, outcome)
                assert re.search(rf"parameter {re.escape(marker_name(form, door))}(?!\w).*\bbytes\b.*cannot hold",
                                 outcome[1]), outcome
                assert outcome[1].endswith(str(decoded.value)), outcome
            # UTF-8 bytes are the text they write, as the same str gives.
            for value in [b"\xc3\xa9\xe2\x82\xac", b"abc", b""]:
                if query:
                    file.cur.setinputsizes(*sizes_for(form, door, size))
                    got = file.cur.execute(sql, bind(key, value)).fetchall() if door != "executemany" else None
                    file.cur.setinputsizes()
                    if got is not None:
                        assert got == [(value.decode(), key)]
                    continue
                assert file.run(form, door, value, size) == file.run(form, door, value.decode()), (size, value)
    finally:
        file.close()
