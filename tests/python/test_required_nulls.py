"""A column made Required after it held NULLs (Access lets a user skip the
check) keeps them: SQL must find them as a scan does. The file's Required
flag is patched onto columns of a copy that hold NULLs, and each answer is
checked against the same computed in Python over the rows a plain SELECT
gives."""
import struct

import pytest

import ostrix
from conftest import copy_of

# Rows added to Table1 (A, B, E); the file has two more ("a", "abcdefg") with
# B and E set.
ROWS = [
    ("n1", None, None),
    ("n2", None, 7),
    ("n3", "b", None),
    ("n4", "x", 7),
]
REQUIRED = ("B", "E")


def property_blocks(data):
    """Each property block of the file as (names, {owner: [(offset, type,
    name index, value offset, value length)]}), read as far as its chunks
    are whole."""
    at = data.find(b"MR2\x00")
    while at >= 0:
        names, owners = [], {}
        pos = at + 4
        while pos + 6 <= len(data):
            length, kind = struct.unpack_from("<IH", data, pos)
            if length < 6 or pos + length > len(data) or kind not in (0, 1, 0x80):
                break
            end, p = pos + length, pos + 6
            if kind == 0x80:
                names = []
                while p + 2 <= end:
                    (n,) = struct.unpack_from("<H", data, p)
                    names.append(data[p + 2:p + 2 + n].decode("utf-16-le", "replace"))
                    p += 2 + n
            else:
                (head,) = struct.unpack_from("<I", data, p)
                (n,) = struct.unpack_from("<H", data, p + 4)
                owner = data[p + 6:p + 6 + n].decode("utf-16-le", "replace")
                records = owners.setdefault(owner, [])
                p += head
                while p + 8 <= end:
                    size, _, kind_, index, value_length = struct.unpack_from("<HBBHH", data, p)
                    if size < 8:
                        break
                    records.append((kind_, index, p + 8, value_length))
                    p += size
            pos = end
        yield names, owners
        at = data.find(b"MR2\x00", at + 4)


def make_required(path, table_columns, columns):
    """Sets the Required property of columns to Yes in every property block
    that describes all of table_columns."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    patched = 0
    for names, owners in property_blocks(data):
        if "Required" not in names or not all(c in owners for c in table_columns):
            continue
        required = names.index("Required")
        for column in columns:
            for kind, index, value_at, value_length in owners[column]:
                if kind == 1 and index == required and value_length == 1:
                    data[value_at] = 1
                    patched += 1
    assert patched >= len(columns)
    with open(path, "wb") as f:
        f.write(data)


@pytest.fixture(scope="module", params=["V2010/testV2010.accdb", "V2000/testV2000.mdb"])
def table(request, tmp_path_factory):
    path = copy_of(tmp_path_factory.mktemp("required"), request.param)
    con = ostrix.connect(Database=path)
    con.cursor().executemany("INSERT INTO Table1 (A, B, E) VALUES (?, ?, ?)", ROWS)
    con.commit()
    con.close()
    make_required(path, list("ABCDEFG"), REQUIRED)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("SELECT A, B, E FROM Table1")
    rows = cur.fetchall()
    assert len(rows) == len(ROWS) + 2
    yield con, cur, rows
    con.close()


def test_required_keeps_its_other_roles(table):
    con, cur, _ = table
    cur.execute("SELECT A, B, E FROM Table1 WHERE 0")
    assert [d.null_ok for d in cur.description] == [True, False, False]
    with pytest.raises(ostrix.Error, match="Missing value for required column"):
        cur.execute("INSERT INTO Table1 (A, B, E) VALUES ('n5', NULL, 1)")
    con.rollback()


def answers(cur, sql):
    cur.execute(sql)
    return sorted(cur.fetchall(), key=repr)


def test_nulls_of_required_columns_are_found(table):
    _, cur, rows = table
    by = {"B": 1, "E": 2}
    for col, i in by.items():
        nulls = sorted((a,) for a, *r in rows if (a, *r)[i] is None)
        values = sorted((a,) for a, *r in rows if (a, *r)[i] is not None)
        assert nulls, col
        assert answers(cur, f"SELECT A FROM Table1 WHERE {col} IS NULL") == nulls, col
        assert answers(cur, f"SELECT A FROM Table1 WHERE {col} IS NOT NULL") == values, col
        assert answers(cur, f"SELECT A FROM Table1 WHERE IsNull({col})") == nulls, col
        assert answers(cur, f"SELECT A FROM Table1 WHERE NOT IsNull({col})") == values, col
        assert answers(cur, f"SELECT count({col}), count(*) - count({col}) FROM Table1") == [
            (len(values), len(nulls))], col
        assert answers(cur, f"SELECT A, coalesce({col}, 'none') FROM Table1") == sorted(
            ((r[0], "none" if r[i] is None else r[i]) for r in rows), key=repr), col
        # A row joined to itself: the right side's NULL is the stored one.
        assert answers(cur, f"SELECT t.A FROM Table1 AS t LEFT JOIN Table1 AS u ON u.A = t.A "
                            f"WHERE u.{col} IS NULL") == nulls, col
        # x NOT IN a set holding NULL is never true; a NULL x is never in.
        assert answers(cur, f"SELECT A FROM Table1 WHERE 'zz' NOT IN (SELECT {col} FROM Table1)") == [], col
        present = sorted({r[i] for r in rows if r[i] is not None})
        listed = ", ".join(repr(v) for v in present[:1])
        assert answers(cur, f"SELECT A FROM Table1 WHERE {col} NOT IN ({listed})") == sorted(
            (r[0],) for r in rows if r[i] is not None and r[i] != present[0]), col
        assert answers(cur, f"SELECT A FROM Table1 WHERE {col} IN (SELECT {col} FROM Table1 WHERE {col} IS NULL)") == []


# ---------------------------------------------------------------------------
# A Yes/No column holds its value in the row's null mask: it is never
# missing, and None stores No there, required or not.


@pytest.mark.filterwarnings("ignore:pandas only supports SQLAlchemy:UserWarning")
@pytest.mark.parametrize("fixture", ["V2010/testV2010.accdb", "V2000/testV2000.mdb"])
def test_none_stores_no_in_a_required_yes_no_column_at_every_door(tmp_path, fixture):
    path = copy_of(tmp_path, fixture)
    make_required(path, list("ABCDEFGHI"), ["B", "I"])
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("SELECT B, I FROM Table1 WHERE 0")
    assert [d.null_ok for d in cur.description] == [False, False]
    # INSERT, every marker style, execute and executemany; I not named.
    cur.execute("INSERT INTO Table1 (A, B, I) VALUES ('n1', 'b', NULL)")
    cur.execute("INSERT INTO Table1 (A, B, I) VALUES (?, ?, ?)", ("n2", "b", None))
    cur.execute("INSERT INTO Table1 (A, B, I) VALUES (?1, ?2, ?3)", ("n3", "b", None))
    cur.execute("INSERT INTO Table1 (A, B, I) VALUES (:a, :b, :i)", {"a": "n4", "b": "b", "i": None})
    cur.executemany("INSERT INTO Table1 (A, B, I) VALUES (?, ?, ?)", [("n5", "b", None), ("n6", "b", True)])
    cur.execute("INSERT INTO Table1 (A, B) VALUES ('n7', 'b')")
    # UPDATE: of I alone (written over its bit), and with a longer text (the
    # row written anew).
    cur.execute("UPDATE Table1 SET I = ? WHERE A = ?", (None, "n6"))
    cur.execute("UPDATE Table1 SET I = NULL WHERE A = 'abcdefg'")
    cur.execute("INSERT INTO Table1 (A, B, I) VALUES ('n8', 'b', 1)")
    cur.execute("UPDATE Table1 SET B = :b, I = :i WHERE A = :a", {"b": "b" * 40, "i": None, "a": "n8"})
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"A": ["p1", "p2", "p3"], "B": ["b", "b", "b"],
                              "I": pandas.array([None, True, None], dtype="boolean")})
    frame.to_sql("Table1", con, if_exists="append", index=False)
    con.commit()
    # A required column of another type still refuses None.
    with pytest.raises(ostrix.IntegrityError, match='Missing value for required column "B"'):
        cur.execute("INSERT INTO Table1 (A, B, I) VALUES (?, ?, ?)", ("n9", None, None))
    con.rollback()
    expected = [("a", False), ("abcdefg", False), ("n1", False), ("n2", False), ("n3", False), ("n4", False),
                ("n5", False), ("n6", False), ("n7", False), ("n8", False), ("p1", False), ("p2", True),
                ("p3", False)]
    assert cur.execute("SELECT A, I FROM Table1 ORDER BY A").fetchall() == expected
    con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    assert con.cursor().execute("SELECT A, I FROM Table1 ORDER BY A").fetchall() == expected
    con.close()
