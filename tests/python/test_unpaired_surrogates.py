"""Texts whose UTF-16 units hold a surrogate that is no half of a pair, in
files another writer made (misc/loneSurrogates*: one table T, id, u with a
non-unique index, w with a unique one, each unit keyed as that writer keys
it). Such a text is read, compared, found, changed and keyed as its units:
Python receives the unpaired surrogate in its str, the index and the forced
scan give one answer, a value read finds its row, and a str holding one is
stored unit for unit.

That writer keyed each text from its units but stored U+FFFD in the row in
place of each unpaired surrogate; the copies the tests open store the units
their keys were made from (holding_units), as a writer that stores what it
keys leaves them."""
import os
import random
import shutil
import subprocess
import sys

import pytest

import ostrix
from conftest import copy_of, fixture_path, tool_path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import index_sweep  # noqa: E402

FILES = ["misc/loneSurrogatesV2000.mdb", "misc/loneSurrogatesV2010.accdb"]

# The stored rows, by id: (u, w).
ROWS = {
    0: ("ab\ud800", "w00\ud800"),
    1: ("ab\udc00c", "w01\udc00c"),
    2: ("abc", "w02"),
    3: ("ab\ufffd", "w03\ufffd"),
    4: ("ab", "w04"),
    5: ("abd", "w05"),
    6: ("\ud83dz", "\ud83dw06"),
    7: ("\U0001F600", "w07\U0001F600"),
    8: ("z\udfff", "w08\udfff"),
    9: ("ab\ud800\ud800", "w09\ud800\ud800"),
    10: ("AB\ud800", "W10\ud800"),
    11: ("ab\udbff", "w11\udbff"),
    12: ("ab\U0001F600", "w12\U0001F600"),
    13: ("q\U0001F600\ud83d", "w13\U0001F600\ud83d"),
}


def lone(ch):
    return 0xD800 <= ord(ch) <= 0xDFFF


def stored_units(text, replaced):
    """The UTF-16LE bytes of a text; with Replaced, each unpaired surrogate
    as U+FFFD."""
    return b"".join(b"\xfd\xff" if replaced and lone(ch) else ch.encode("utf-16-le", "surrogatepass") for ch in text)


def holding_units(tmp_path, name):
    """A copy of a fixture whose rows store each text's own units: the bytes
    of each row's u and w (stored one after the other) with U+FFFD for an
    unpaired surrogate are replaced by the units."""
    path = copy_of(tmp_path, name)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for u, w in ROWS.values():
            if not any(lone(ch) for ch in u + w):
                continue
            old = stored_units(u, True) + stored_units(w, True)
            assert data.count(old) == 1, (u, w)
            at = data.index(old)
            data[at:at + len(old)] = stored_units(u, False) + stored_units(w, False)
        f.seek(0)
        f.write(data)
    return path


def rows(con, sql, params=()):
    cur = con.cursor()
    cur.execute(sql, params)
    return cur.fetchall()


def ids(con, where, params=()):
    return sorted(r[0] for r in rows(con, f"SELECT id FROM T WHERE {where}", params))


@pytest.fixture(params=FILES, ids=["V2000", "V2010"])
def read_only(request, tmp_path):
    con = ostrix.connect(Database=holding_units(tmp_path, request.param), ReadOnly=True)
    yield con
    con.close()


@pytest.fixture(params=FILES, ids=["V2000", "V2010"])
def writable(request, tmp_path):
    path = holding_units(tmp_path, request.param)
    con = ostrix.connect(Database=path)
    yield path, con
    try:
        con.close()
    except ostrix.InterfaceError:
        pass  # the test closed it


def test_values_read_as_stored_units(read_only):
    assert {r[0]: (r[1], r[2]) for r in rows(read_only, "SELECT id, u, w FROM T")} == ROWS
    # Through either index too, whose entries the reads check against the rows.
    assert sorted(rows(read_only, "SELECT id, u FROM T ORDER BY u")) == sorted((i, u) for i, (u, _) in ROWS.items())
    assert [r[0] for r in rows(read_only, "SELECT w FROM T ORDER BY w")] == \
        [r[0] for r in rows(read_only, "SELECT w FROM T ORDER BY +w")]


# Statements on a column (as {c}) whose answer through the index must be the
# forced scan's (+{c}); each with its parameters.
FORMS = [
    ("SELECT id FROM T WHERE {c} = ?", [("abc",), ("z",), ("ab\ufffd",), ("ab",), ("ab\ud800",), ("w01\udc00c",)]),
    ("SELECT id FROM T WHERE {c} IN (?, ?)", [("abc", "ab\ud800"), ("w00\ud800", "w02"), ("z\udfff", "ab")]),
    ("SELECT id FROM T WHERE {c} < ?", [("abc",), ("ab\ud800",), ("w05",), ("\ud83d",)]),
    ("SELECT id FROM T WHERE {c} <= ?", [("abc",), ("ab\udc00c",), ("w09\ud800",)]),
    ("SELECT id FROM T WHERE {c} > ?", [("ab",), ("ab\udbff",), ("w1",)]),
    ("SELECT id FROM T WHERE {c} >= ?", [("w0",), ("ab\ud800",), ("q",)]),
    ("SELECT id FROM T WHERE {c} >= ? AND {c} < ?", [("w0", "w1"), ("ab", "abc"), ("ab\ud800", "ab\udc00")]),
    ("SELECT id FROM T WHERE {c} BETWEEN ? AND ?", [("ab", "abd"), ("w00\ud800", "w09"), ("a", "\ud83d")]),
    ("SELECT id FROM T WHERE {c} LIKE ?", [("ab%",), ("ab_",), ("%\ud800",), ("AB\ud800",), ("w0%",),
                                           ("\ud83d%",), ("_\udc00%",), ("%\U0001F600%",)]),
    ("SELECT count(*), min(id) FROM T GROUP BY {c}", [()]),
    ("SELECT count(*) FROM (SELECT DISTINCT {c} FROM T)", [()]),
    ("SELECT min({c}), max({c}) FROM T", [()]),
    ("SELECT id FROM T ORDER BY {c}, id", [()]),
]


@pytest.mark.parametrize("column", ["u", "w"])
@pytest.mark.parametrize("form,cases", FORMS, ids=[f[0] for f in FORMS])
def test_index_and_scan_agree(read_only, column, form, cases):
    for params in cases:
        through = rows(read_only, form.format(c=column), params)
        scanned = rows(read_only, form.format(c="+" + column), params)
        ordered = "ORDER BY" in form or "min(" in form
        assert (through if ordered else sorted(through)) == (scanned if ordered else sorted(scanned)), params


def test_order_of_units(read_only):
    # Each unit weighs as its index code: a lone unit is neither dropped (as
    # U+FFFD is) nor U+FFFD, so 'ab\udc00c' is not 'abc', and case still
    # counts for nothing.
    assert ids(read_only, "u = 'abc'") == [2]
    assert ids(read_only, "+u = 'abc'") == [2]
    assert ids(read_only, "u = 'z'") == []
    assert ids(read_only, "u = ?", ("AB\ud800",)) == [0, 10]
    assert ids(read_only, "u = ?", ("ab\ufffd",)) == [3, 4]
    assert len(rows(read_only, "SELECT u FROM T GROUP BY u")) == len(rows(read_only, "SELECT u FROM T GROUP BY +u"))


def test_each_value_as_fetched_finds_its_row(read_only):
    for i, w in rows(read_only, "SELECT id, w FROM T"):
        assert ids(read_only, "w = ?", (w,)) == [i], w
        assert ids(read_only, "+w = ?", (w,)) == [i], w
    for i, u in rows(read_only, "SELECT id, u FROM T"):
        assert i in ids(read_only, "u = ?", (u,)), u


@pytest.mark.parametrize("row", sorted(ROWS))
def test_every_row_deletes_and_updates(writable, row):
    path, con = writable
    cur = con.cursor()
    cur.execute("DELETE FROM T WHERE id = ?", (row,))
    assert cur.rowcount == 1
    assert rows(con, "SELECT id, u, w FROM T ORDER BY id") == [(i, u, w) for i, (u, w) in ROWS.items() if i != row]
    cur.execute("UPDATE T SET u = 'new', w = 'new w' WHERE id = ?", ((row + 1) % len(ROWS),))
    assert cur.rowcount == 1
    # Through both indexes every entry still stands for its row.
    assert sorted(rows(con, "SELECT id FROM T ORDER BY u")) == sorted(rows(con, "SELECT id FROM T ORDER BY w"))
    assert ids(con, "w = 'new w'") == [(row + 1) % len(ROWS)]
    con.close()
    # mdbtools reads the changed file whole.
    out = subprocess.run(["mdb-export", path, "T"], capture_output=True, check=True).stdout
    assert len(out.splitlines()) == len(ROWS)


def test_str_with_unpaired_surrogate_is_stored_as_its_units(writable):
    path, con = writable
    cur = con.cursor()
    texts = ["x\ud800", "\udfffy", "x\ud83d\ude00", "pair \U0001F600 and \ud83d"]
    for n, text in enumerate(texts):
        cur.execute("INSERT INTO T (id, u, w) VALUES (?, ?, ?)", (100 + n, text, "n" + text))
    # Two surrogates that pair up in a str are the character they make.
    texts[2] = "x\U0001F600"
    for n, text in enumerate(texts):
        assert rows(con, "SELECT u, w FROM T WHERE id = ?", (100 + n,)) == [(text, "n" + text)]
        assert ids(con, "w = ?", ("n" + text,)) == [100 + n]
        assert 100 + n in ids(con, "u = ?", (text,))
    cur.execute("DELETE FROM T WHERE w = ?", ("nx\ud800",))
    assert cur.rowcount == 1
    assert ids(con, "id >= 100") == [101, 102, 103]
    con.commit()
    con.close()
    con = ostrix.connect(Database=path)
    assert rows(con, "SELECT w FROM T WHERE id = 101") == [("n\udfffy",)]


def units(text):
    return text.encode("utf-16-le", "surrogatepass")


@pytest.mark.parametrize("as_written", [False, True], ids=["units", "as-written"])
@pytest.mark.parametrize("name", FILES, ids=["V2000", "V2010"])
def test_every_value_fetched_goes_back_as_a_parameter_unit_for_unit(tmp_path, name, as_written):
    """Every text fetched (and every column name) given back as a parameter,
    by ? and by :name, through execute and executemany, into INSERT and
    UPDATE and as WHERE's = term, is stored and found unit for unit; on the
    files as that writer left them too (their rows holding U+FFFD)."""
    path = copy_of(tmp_path, name) if as_written else holding_units(tmp_path, name)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("SELECT id, u, w FROM T")
    texts = [v for row in cur.fetchall() for v in row[1:]] + [d[0] for d in cur.description]
    # (INSERT of id, u, w; UPDATE of u to a new text, by id and the old text;
    # the names of both, or None for ?)
    styles = [
        ("INSERT INTO T (id, u, w) VALUES (?, ?, ?)", "UPDATE T SET u = ? WHERE id = ? AND u = ?", None),
        ("INSERT INTO T (id, u, w) VALUES (:i, :u, :w)", "UPDATE T SET u = :u WHERE id = :i AND u = :o",
         (("i", "u", "w"), ("u", "i", "o"))),
    ]
    for n, (insert, update, names) in enumerate(styles):
        def bound(values, which):
            return values if names is None else dict(zip(names[which], values))
        first = 1000 * (n + 1)
        added = [(first + i, text, f"p{first + i}") for i, text in enumerate(texts)]
        # The first half one statement each, the rest in one executemany.
        half = len(added) // 2
        for row in added[:half]:
            cur.execute(insert, bound(row, 0))
        cur.executemany(insert, [bound(row, 0) for row in added[half:]])
        # Each text takes a unit more and gives it back, found by its own.
        for i, text, _ in added[:half]:
            cur.execute(update, bound((text + "\udc00", i, text), 1))
            assert cur.rowcount == 1, text
        cur.executemany(update, [bound((text + "\udc00", i, text), 1) for i, text, _ in added[half:]])
        assert cur.rowcount == len(added) - half
        cur.executemany(update, [bound((text, i, text + "\udc00"), 1) for i, text, _ in added])
        assert cur.rowcount == len(added)
        for i, text, _ in added:
            found = rows(con, "SELECT id, u FROM T WHERE id = ?", (i,))
            assert [(f[0], units(f[1])) for f in found] == [(i, units(text))], text
            assert i in ids(con, "u = ?", (text,)), text
    con.commit()
    con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    stored = {r[0]: r[1] for r in rows(con, "SELECT id, u FROM T WHERE id >= 1000")}
    assert {i: units(t) for i, t in stored.items()} == \
        {1000 * (n + 1) + i: units(text) for n in range(2) for i, text in enumerate(texts)}
    con.close()


@pytest.mark.parametrize("kind", [int, bool])
def test_typed_parameter_holding_unpaired_surrogate_is_a_text(read_only, kind):
    # Typed as a number or a truth value outside a column's value, a str is
    # judged as the text it is: one holding an unpaired surrogate is refused
    # as any other text that is no number, not by Python's encoder.
    con = read_only
    outcomes = []
    for text in ["x\ud800", "xy"]:
        cur = con.cursor()
        cur.setinputsizes(kind)
        with pytest.raises(ostrix.Error) as caught:
            cur.execute("SELECT id FROM T WHERE id = ? + 0", (text,))
        outcomes.append(type(caught.value))
    assert outcomes[0] is outcomes[1]


# Functions over a text holding an unpaired surrogate keep the unit.
FUNCTIONS = [
    ("UCase(u)", 0, "AB\ud800"),
    ("LCase(u)", 10, "ab\ud800"),
    ("Trim(' ' || u || ' ')", 8, "z\udfff"),
    ("Mid(u, 2)", 1, "b\udc00c"),
    ("Left(w, 4)", 0, "w00\ud800"),
    ("Len(u)", 9, 4),
    ("InStr(u, ?)", 1, 3),
    ("Replace(u, 'ab', 'x')", 11, "x\udbff"),
    ("u LIKE 'ab_'", 11, 1),
    ("u LIKE ?", 0, 1),
    ("u LIKE 'ab\ufffd'", 0, 0),
]


@pytest.mark.parametrize("expression,row,expected", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_functions_keep_the_unit(read_only, expression, row, expected):
    params = (("\udc00",) if "InStr" in expression else ("%\ud800",) if "?" in expression else ())
    assert rows(read_only, f"SELECT {expression} FROM T WHERE id = ?", params + (row,)) == [(expected,)]


def test_update_through_a_function_keeps_the_units(writable):
    path, con = writable
    con.cursor().execute("UPDATE T SET u = Trim(u)")
    assert {r[0]: r[1] for r in rows(con, "SELECT id, u FROM T")} == {i: u for i, (u, _) in ROWS.items()}
    con.cursor().execute("UPDATE T SET w = UCase(w) WHERE id = 0")
    assert rows(con, "SELECT w FROM T WHERE id = 0") == [("W00\ud800",)]
    assert ids(con, "w = ?", ("w00\ud800",)) == [0]


def test_index_sweep(tmp_path):
    sweep = index_sweep.Sweep(16)
    for name in FILES:
        for band in (False, True):
            assert index_sweep.sweep_file(sweep, holding_units(tmp_path, name), band) == 3
    assert sweep.mismatches == []
    assert sweep.comparisons > 500


@pytest.mark.parametrize("tool", ["jetdump", "jetsql"])
def test_tools_print_unpaired_units_as_replacement(tmp_path, tool):
    path = holding_units(tmp_path, FILES[1])
    args = [path, "T"] if tool == "jetdump" else [path, "SELECT id, u FROM T ORDER BY id"]
    out = subprocess.run([tool_path(tool)] + args, capture_output=True, check=True).stdout
    text = out.decode("utf-8")  # well-formed
    assert "ab\ufffd\ufffd" in text and "q\U0001F600\ufffd" in text


def replaced(text):
    return "".join("\ufffd" if lone(ch) else ch for ch in text)


@pytest.mark.parametrize("name", FILES, ids=["V2000", "V2010"])
def test_files_as_written_read_and_change(tmp_path, name):
    """The files as that writer left them: a row storing U+FFFD where its
    entry holds the code of the unit it replaced is found through the entry
    (the codes before U+FFFD lead to it), so every read through either
    index goes on and every row deletes and updates."""
    as_read = {i: (replaced(u), replaced(w)) for i, (u, w) in ROWS.items()}
    for row in sorted(ROWS):
        path = str(shutil.copyfile(fixture_path(name), tmp_path / f"{row}-{os.path.basename(name)}"))
        con = ostrix.connect(Database=path)
        for order in ("u", "w", "+u", "+w"):
            assert sorted(rows(con, f"SELECT id, u, w FROM T ORDER BY {order}")) == \
                sorted((i, u, w) for i, (u, w) in as_read.items())
        cur = con.cursor()
        cur.execute("DELETE FROM T WHERE id = ?", (row,))
        assert cur.rowcount == 1
        other = (row + 1) % len(ROWS)
        cur.execute("UPDATE T SET u = 'new', w = 'new w' WHERE id = ?", (other,))
        assert cur.rowcount == 1
        expected = {i: v for i, v in as_read.items() if i != row}
        expected[other] = ("new", "new w")
        con.commit()
        con.close()
        con = ostrix.connect(Database=path, ReadOnly=True)
        assert {r[0]: (r[1], r[2]) for r in rows(con, "SELECT id, u, w FROM T ORDER BY w")} == expected
        assert ids(con, "w = 'new w'") == [other]
        con.close()
        out = subprocess.run(["mdb-export", path, "T"], capture_output=True, check=True).stdout
        assert len(out.splitlines()) == len(ROWS)


# Units drawn for the rows added below.
UNITS = ["\ud800", "\udc00", "\ud83d", "\ude00", "\udbff"]


def added_rows(count):
    """Rows (id, u, w) whose texts end in unpaired units, as a program adds
    them in bulk."""
    draw = random.Random(1)
    added = []
    for i in range(count):
        unit_u = draw.choice(UNITS)
        unit_w = draw.choice(UNITS)
        added.append((100000 + i, ("ab" if i % 2 else "q") + unit_u + str(i % 7), "w%05d" % i + unit_w))
    return added


@pytest.mark.parametrize("name", FILES, ids=["V2000", "V2010"])
def test_files_as_written_change_in_indexes_of_many_pages(tmp_path, name):
    """The files as that writer left them, grown by 3,000 rows of this
    engine: both indexes have many pages, and a row storing U+FFFD is found
    among the entries that start like its key on a leaf reached along the
    leaf chain. Each of the 14 rows deletes, and takes a new u and a new w,
    whatever leaf its entry lies on; the indexes and mdbtools read the file
    afterwards."""
    grown = str(tmp_path / ("grown-" + os.path.basename(name)))
    shutil.copyfile(fixture_path(name), grown)
    added = added_rows(3000)
    con = ostrix.connect(Database=grown)
    con.cursor().executemany("INSERT INTO T (id, u, w) VALUES (?, ?, ?)", added)
    con.commit()
    con.close()
    as_read = {i: (replaced(u), replaced(w)) for i, (u, w) in ROWS.items()}
    as_read.update({i: (u, w) for i, u, w in added})
    changes = [
        ("DELETE FROM T WHERE id = ?", None),
        ("UPDATE T SET u = 'new' WHERE id = ?", 0),
        ("UPDATE T SET w = 'new w' WHERE id = ?", 1),
    ]
    for row in sorted(ROWS):
        for sql, column in changes:
            path = str(tmp_path / f"{row}-{column}-{os.path.basename(name)}")
            shutil.copyfile(grown, path)
            con = ostrix.connect(Database=path)
            cur = con.cursor()
            cur.execute(sql, (row,))
            assert cur.rowcount == 1, (row, sql)
            con.commit()
            con.close()
            expected = dict(as_read)
            if column is None:
                del expected[row]
            else:
                changed = list(expected[row])
                changed[column] = ("new", "new w")[column]
                expected[row] = tuple(changed)
            con = ostrix.connect(Database=path, ReadOnly=True)
            # Every entry of either index leads to its row, once.
            for order in ("u", "w"):
                walked = rows(con, f"SELECT id, u, w FROM T ORDER BY {order}")
                assert len(walked) == len(expected)
                assert {r[0]: (r[1], r[2]) for r in walked} == expected, (row, sql, order)
            if column is not None:
                where = ("u = 'new'", "w = 'new w'")[column]
                assert ids(con, where) == [row]
            con.close()
            out = subprocess.run(["mdb-export", path, "T"], capture_output=True, check=True).stdout
            assert len(out.splitlines()) == len(expected) + 1
    # The index check on a copy where each of the rows was deleted or took
    # new texts: every entry left is keyed from what its row stores.
    path = str(tmp_path / ("all-" + os.path.basename(name)))
    shutil.copyfile(grown, path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    for row in sorted(ROWS):
        if row % 2 == 0:
            cur.execute("DELETE FROM T WHERE id = ?", (row,))
        else:
            cur.execute("UPDATE T SET u = ?, w = ? WHERE id = ?", (f"new {row}", f"new w{row}", row))
        assert cur.rowcount == 1
    con.commit()
    con.close()
    sweep = index_sweep.Sweep(16)
    for band in (False, True):
        assert index_sweep.sweep_file(sweep, path, band) == 3
    assert sweep.mismatches == []


@pytest.mark.parametrize("name", FILES, ids=["V2000", "V2010"])
def test_many_rows_as_that_writer_stores_them_delete_and_update(tmp_path, name):
    """3,000 rows stored as that writer stores them (U+FFFD in the row, the
    entry keyed from the unit): every one of them deletes, and every one
    takes a new u and a new w, in indexes of many pages."""
    grown = str(tmp_path / ("grown-" + os.path.basename(name)))
    shutil.copyfile(fixture_path(name), grown)
    added = added_rows(3000)
    con = ostrix.connect(Database=grown)
    con.cursor().executemany("INSERT INTO T (id, u, w) VALUES (?, ?, ?)", added)
    con.commit()
    con.close()
    with open(grown, "r+b") as f:
        data = bytearray(f.read())
        for _, u, w in added:
            units = stored_units(u, False) + stored_units(w, False)
            assert data.count(units) == 1, (u, w)
            at = data.index(units)
            data[at:at + len(units)] = stored_units(u, True) + stored_units(w, True)
        f.seek(0)
        f.write(data)
    original = {i: (replaced(u), replaced(w)) for i, (u, w) in ROWS.items()}
    for sql, changed in [
        ("DELETE FROM T WHERE id >= 100000", {}),
        ("UPDATE T SET u = 'u' || id WHERE id >= 100000", {i: (f"u{i}", replaced(w)) for i, _, w in added}),
        ("UPDATE T SET w = 'w' || id WHERE id >= 100000", {i: (replaced(u), f"w{i}") for i, u, _ in added}),
    ]:
        path = str(tmp_path / os.path.basename(name))
        shutil.copyfile(grown, path)
        con = ostrix.connect(Database=path)
        cur = con.cursor()
        cur.execute(sql)
        assert cur.rowcount == len(added)
        con.commit()
        con.close()
        expected = {**original, **changed}
        con = ostrix.connect(Database=path, ReadOnly=True)
        for order in ("u", "w"):
            walked = rows(con, f"SELECT id, u, w FROM T ORDER BY {order}")
            assert len(walked) == len(expected)
            assert {r[0]: (r[1], r[2]) for r in walked} == expected, (sql, order)
        con.close()
        out = subprocess.run(["mdb-export", path, "T"], capture_output=True, check=True).stdout
        assert len(out.splitlines()) == len(expected) + 1
