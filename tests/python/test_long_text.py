"""Long Text values written through SQL and read back: texts long enough to
be stored uncompressed in a chain of long-value rows, with characters of
every UTF-8 length placed where the writer cuts its pieces (every 65,536
bytes of the bound text), a zero character, and the lengths on both sides
of the largest compressed text. Each value reads back equal here, and in
mdb-export, which gives a Long Text up to about 200,000 bytes of UTF-8 and
cannot show characters outside the Basic Multilingual Plane (those are
compared here only)."""
import csv
import io
import subprocess

import pytest

import ostrix
from conftest import copy_of

PIECE = 1 << 16


def around_piece_ends(char, count=3):
    """ASCII text in which CHAR (its UTF-8 form one to four bytes long)
    stands across each of the first COUNT piece boundaries of the text's
    UTF-8 bytes, at each offset it can take there."""
    width = len(char.encode("utf-8"))
    parts = []
    used = 0
    for k in range(1, count + 1):
        for offset in range(width):
            # The character's first byte OFFSET bytes before the boundary.
            start = k * PIECE - offset - (1 if offset == 0 else 0)
            if start <= used:
                continue
            parts.append("x" * (start - used))
            parts.append(char)
            used = start + width
    parts.append("tail")
    return "".join(parts)


CASES = {
    "ascii, 300k characters": "".join(f"line {i:06d}; " for i in range(25000)),
    "2-byte characters at the cuts": around_piece_ends("é"),
    "3-byte characters at the cuts": around_piece_ends("€"),
    "4-byte characters at the cuts": around_piece_ends("😀"),
    "only 3-byte characters": "€" * 70000,
    "a zero character": "before\x00after" * 400,
    "1,024 characters (compressed)": "c" * 1024,
    "1,025 characters": "c" * 1025,
    "3,073 ASCII characters": "a" * 3073,
}


def mdb_notes(path, customer):
    out = subprocess.run(["mdb-export", path, "Orders"], stdout=subprocess.PIPE, check=True)
    csv.field_size_limit(1 << 30)
    for row in csv.DictReader(io.StringIO(out.stdout.decode())):
        if row["Customer"] == customer:
            return row["Notes"]
    return None


@pytest.mark.parametrize("name", sorted(CASES))
def test_long_text_reads_back(tmp_path, name):
    text = CASES[name]
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    con = ostrix.connect(Database=path)
    cursor = con.cursor()
    cursor.execute("INSERT INTO Orders (Customer, Notes) VALUES (?, ?)", ("long text", text))
    con.commit()
    cursor.execute("SELECT Notes FROM Orders WHERE Customer = 'long text'")
    assert cursor.fetchone()[0] == text
    con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    cursor = con.cursor()
    cursor.execute("SELECT Notes FROM Orders WHERE Customer = 'long text'")
    assert cursor.fetchone()[0] == text
    con.close()
    if "\x00" not in text and all(ord(c) < 0x10000 for c in text):
        shown = mdb_notes(path, "long text")
        assert text.startswith(shown)
        assert shown == text or len(shown.encode("utf-8")) >= 199990


def read_notes(path, customer):
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        cursor = con.cursor()
        cursor.execute("SELECT Notes FROM Orders WHERE Customer = ? ORDER BY OrderID", (customer,))
        return [row[0] for row in cursor.fetchall()]
    finally:
        con.close()


class Note(str):
    """A str of a class of its own."""


def test_long_text_parameters_of_every_kind(tmp_path):
    """Long texts given as a str subclass, as a str made here (whose UTF-8
    form Python has not made yet) and as a plain str, each written by one
    statement run again with the next value: each reads back equal, here
    and in mdb-export."""
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    con = ostrix.connect(Database=path)
    cursor = con.cursor()
    texts = [Note("subclass; " * 20000), "".join(chr(0x400 + i % 200) for i in range(150000)), "é" * 70001]
    for text in texts:
        cursor.execute("INSERT INTO Orders (Customer, Notes) VALUES (?, ?)", ("kinds", text))
    con.commit()
    cursor.execute("SELECT Notes FROM Orders WHERE Customer = 'kinds' ORDER BY OrderID")
    assert [r[0] for r in cursor.fetchall()] == [str(t) for t in texts]
    con.close()
    assert read_notes(path, "kinds") == [str(t) for t in texts]
    out = subprocess.run(["mdb-export", path, "Orders"], stdout=subprocess.PIPE, check=True)
    csv.field_size_limit(1 << 30)
    shown = [row["Notes"] for row in csv.DictReader(io.StringIO(out.stdout.decode())) if row["Customer"] == "kinds"]
    assert len(shown) == len(texts)
    for text, seen in zip(texts, shown):
        assert seen == text or (str(text).startswith(seen) and len(seen.encode("utf-8")) >= 199990)


def test_long_text_rolled_back_then_written_again(tmp_path):
    """A long text written and rolled back leaves nothing; the same
    statement then writes other long texts, which read back equal."""
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    con = ostrix.connect(Database=path)
    con.autocommit = False
    cursor = con.cursor()
    first = CASES["ascii, 300k characters"]
    insert = "INSERT INTO Orders (Customer, Notes) VALUES (?, ?)"
    cursor.execute(insert, ("again", first))
    con.rollback()
    cursor.execute("SELECT count(*) FROM Orders WHERE Customer = 'again'")
    assert cursor.fetchone()[0] == 0
    second = first[::-1]
    third = CASES["3-byte characters at the cuts"]
    cursor.execute(insert, ("again", second))
    cursor.execute(insert, ("again", third))
    con.commit()
    con.close()
    assert read_notes(path, "again") == [second, third]


def test_long_text_of_a_transaction_that_spills(tmp_path):
    """A text whose pages exceed what the journal keeps in memory (32 MiB)
    goes partly through the journal's scratch file, and reads back equal,
    also after another long text in the same transaction."""
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    con = ostrix.connect(Database=path)
    con.autocommit = False
    cursor = con.cursor()
    big = "".join(f"spill {i:08d}; " for i in range(1_100_000))  # 17.6 M characters, 35 MB stored
    small = "€" * 80000
    cursor.execute("INSERT INTO Orders (Customer, Notes) VALUES (?, ?)", ("spill", big))
    cursor.execute("INSERT INTO Orders (Customer, Notes) VALUES (?, ?)", ("spill", small))
    cursor.execute("SELECT Notes FROM Orders WHERE Customer = 'spill' ORDER BY OrderID")
    assert [r[0] for r in cursor.fetchall()] == [big, small]
    con.commit()
    con.close()
    assert read_notes(path, "spill") == [big, small]


# Texts over the size (4 MiB) from which a value is read into memory made
# for it in one piece: ASCII ones are copied into a str made for them, any
# other is decoded by Python.
LARGE = {
    "ascii": "".join(f"large {i:07d}; " for i in range(350_000)) + "odd",
    "ascii with zero characters": ("zero\x00" * 1_000_000) + "\x00end",
    "non-ascii only at the end": "x" * (5 << 20) + "é€😀",
    "non-ascii first": "😀" + "y" * (5 << 20),
    "non-ascii only in the last two bytes": "w" * (5 << 20) + "é",
}


def test_large_long_texts_read_back(tmp_path):
    """Several texts over 4 MiB in one table read back equal: all at once
    (each held while the next is read) and one at a time, newest first."""
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    names = sorted(LARGE)
    con = ostrix.connect(Database=path)
    cursor = con.cursor()
    for name in names:
        cursor.execute("INSERT INTO Orders (Customer, Notes) VALUES (?, ?)", ("large", LARGE[name]))
    con.commit()
    con.close()
    assert read_notes(path, "large") == [LARGE[n] for n in names]
    con = ostrix.connect(Database=path, ReadOnly=True)
    cursor = con.cursor()
    cursor.execute("SELECT Notes FROM Orders WHERE Customer = 'large' ORDER BY OrderID DESC")
    for name in reversed(names):
        assert cursor.fetchone()[0] == LARGE[name], name
    assert cursor.fetchone() is None
    con.close()


def test_long_texts_in_statements_equal_sqlite3(tmp_path):
    """Long texts (over 64 KiB, where SQLite takes the value's own bytes)
    used in statements give what sqlite3 gives over the same rows: a
    column read twice in a row, measured, cut, compared with a parameter,
    sorted, made distinct, read through a subquery and a view of rows
    left unread; after statements left unfetched and cursors closed early,
    the values still read back equal."""
    import sqlite3

    texts = [
        CASES["ascii, 300k characters"],
        "é" * 70001 + "z",
        "a\x00b" * 30000,
        "😀" * 20000,
        "short",
        "",
        None,
    ]
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    con = ostrix.connect(Database=path)
    cursor = con.cursor()
    for text in texts:
        cursor.execute("INSERT INTO Orders (Customer, Notes) VALUES (?, ?)", ("sql", text))
    con.commit()
    cursor.execute("SELECT OrderID FROM Orders WHERE Customer = 'sql' ORDER BY OrderID")
    ids = [r[0] for r in cursor.fetchall()]
    twin = sqlite3.connect(":memory:")
    twin.execute("CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT, Notes TEXT)")
    twin.executemany("INSERT INTO Orders VALUES (?, 'sql', ?)", zip(ids, texts))
    where = "FROM Orders WHERE Customer = 'sql'"
    queries = [
        (f"SELECT OrderID, Notes, Notes {where} ORDER BY OrderID", ()),
        (f"SELECT length(Notes), substr(Notes, 69990, 20), Notes = ?, Notes IS NULL {where} ORDER BY OrderID",
         (texts[1],)),
        (f"SELECT Notes {where} ORDER BY length(Notes) DESC, OrderID", ()),
        (f"SELECT DISTINCT Notes || '' {where} AND Notes IS NOT NULL ORDER BY OrderID", ()),
        (f"SELECT (SELECT Notes FROM Orders WHERE OrderID = {ids[2]}), count(*) {where}", ()),
        (f"SELECT Notes {where} AND OrderID = ? UNION ALL SELECT Notes {where} AND OrderID = ?", (ids[1], ids[3])),
        (f"SELECT max(length(Notes)), group_concat(length(Notes)) {where}", ()),
    ]
    for sql, params in queries:
        cursor.execute(sql, params)
        assert cursor.fetchall() == twin.execute(sql, params).fetchall(), sql
    # Statements left with values unread, and a cursor closed before its
    # rows were fetched.
    other = con.cursor()
    other.execute(f"SELECT Notes {where} ORDER BY OrderID")
    assert other.fetchone()[0] == texts[0]
    early = con.cursor()
    early.execute(f"SELECT Notes, Notes {where}")
    early.close()
    cursor.execute(f"SELECT Notes {where} ORDER BY OrderID")
    assert [r[0] for r in cursor.fetchall()] == texts
    con.close()
    assert read_notes(path, "sql") == texts


def test_long_texts_bound_and_copied_equal_sqlite3(tmp_path):
    """Long texts bound as parameters (which the write shares with SQLite,
    not copies) and long texts copied from one row to another by INSERT ...
    SELECT and UPDATE (a column's text shared the same way) give the rows
    sqlite3 gives: the same text bound to two parameters of one statement, a
    statement run again with other texts (the binding before is let go),
    ASCII texts around the converter's piece length, texts whose non-ASCII
    characters sit at the pieces' ends, a zero character, the empty text and
    a 1-character one. The rows read back equal here, on a fresh connection
    and in mdb-export."""
    import sqlite3

    ascii_text = CASES["ascii, 300k characters"]
    texts = [
        ascii_text[:PIECE - 1],
        ascii_text[:PIECE],
        ascii_text[:PIECE + 1],
        ascii_text,
        around_piece_ends("é"),
        around_piece_ends("😀"),
        "é" + ascii_text[:2 * PIECE] + "€",
        "a\x00b" * 30000,
        "",
        "x",
    ]
    path = copy_of(tmp_path, "large/orders50k_v2010.accdb")
    con = ostrix.connect(Database=path)
    cursor = con.cursor()
    twin = sqlite3.connect(":memory:")
    twin.execute("CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT, Notes TEXT)")
    statements = [
        ("INSERT INTO Orders (Customer, Notes) SELECT ?, ? WHERE length(?) >= 0", [("bound", t, t) for t in texts]),
        ("INSERT INTO Orders (Customer, Notes) SELECT 'copied', Notes FROM Orders WHERE Customer = 'bound'", [()]),
        ("UPDATE Orders SET Notes = Notes || ? WHERE Customer = 'copied' AND length(Notes) < ?", [(ascii_text, PIECE)]),
        ("UPDATE Orders SET Notes = ? WHERE Customer = 'bound' AND Notes = ?",
         [(texts[(i + 3) % len(texts)], t) for i, t in enumerate(texts)]),
    ]
    for sql, rows in statements:
        for params in rows:
            cursor.execute(sql, params)
            twin.execute(sql, params)
    con.commit()
    # Sorted here: the two order texts by different collations.
    query = "SELECT Customer, Notes FROM Orders WHERE Customer IN ('bound', 'copied')"
    expected = sorted(twin.execute(query).fetchall())
    assert len(expected) == 2 * len(texts)
    cursor.execute(query)
    assert sorted(cursor.fetchall()) == expected
    con.close()
    con = ostrix.connect(Database=path, ReadOnly=True)
    cursor = con.cursor()
    cursor.execute(query)
    assert sorted(cursor.fetchall()) == expected
    con.close()
    out = subprocess.run(["mdb-export", path, "Orders"], stdout=subprocess.PIPE, check=True)
    csv.field_size_limit(1 << 30)
    shown = sorted((row["Customer"], row["Notes"]) for row in csv.DictReader(io.StringIO(out.stdout.decode()))
                   if row["Customer"] in ("bound", "copied"))
    assert len(shown) == len(expected)
    comparable = sorted(e for e in expected if "\x00" not in e[1] and all(ord(c) < 0x10000 for c in e[1]))
    for customer, text in comparable:
        seen = [s for c, s in shown if c == customer and text.startswith(s) and s != ""]
        if text == "":
            assert (customer, "") in shown
        else:
            assert any(s == text or len(s.encode("utf-8")) >= 199990 for s in seen), (customer, len(text))
