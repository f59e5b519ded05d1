"""A Replication ID (GUID) column compares by the value its text names: the
column takes "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with digits of either
case and reads it back in upper case, and =, <>, IN, ranges, joins,
DISTINCT, GROUP BY and UNION find a row by the text it was written with in
any case, through the column's index and in a scan (+col) alike. A text
the column would not take (no braces, blanks around it) compares as itself,
as before."""
import uuid

import pytest

import ostrix
from conftest import copy_of

INDEX_DB = "V1997/testIndexCodesV1997.mdb"
PLAIN_DB = "V2010/testV2010.accdb"
# (fixture, table): Table13 has an index on data, Table13_desc a descending
# one; data is the primary key of Table4 of the other file, which is empty
# and gets every row from the test.
TABLES = [(INDEX_DB, "Table13"), (INDEX_DB, "Table13_desc"), (PLAIN_DB, "Table4")]
# The tables whose index on data is unique (the others' indexes are not).
UNIQUE_DATA = {"Table4"}
WRITTEN = 30  # rows each table gains, their GUIDs written in lower case


def mixed(text):
    return "".join(c.upper() if i % 2 else c.lower() for i, c in enumerate(text))


def is_guid_text(text):
    if len(text) != 38 or text[0] != "{" or text[-1] != "}":
        return False
    try:
        return str(uuid.UUID(text[1:-1])) == text[1:-1].lower()
    except ValueError:
        return False


def key(text):
    """What the column's values are compared with: a GUID's text in upper
    case, any other text itself."""
    return text.upper() if is_guid_text(text) else text


@pytest.fixture(scope="module", params=TABLES, ids=[t for _, t in TABLES])
def table(tmp_path_factory, request):
    fixture, name = request.param
    path = copy_of(tmp_path_factory.mktemp("guid"), fixture)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    generator = uuid.UUID(int=0x5EED)
    for i in range(WRITTEN):
        generator = uuid.uuid5(generator, str(i))
        text = "{" + str(generator) + "}"  # lower case
        if i % 2:
            cur.execute(f"INSERT INTO {name} (name, data) VALUES (?, ?)", (f"w{i}", text))
        else:
            cur.execute(f"INSERT INTO {name} (name, data) VALUES ('w{i}', '{text}')")
    con.commit()
    cur.execute(f"SELECT data FROM {name}")
    values = [r[0] for r in cur.fetchall()]
    con.close()
    return path, name, values


# (statement with {t} the table, {c} the column and ? the text; the answer
# computed from the values read (all upper case) and the text's key)
COMPARISONS = [
    ("SELECT count(*) FROM {t} WHERE {c} = ?", lambda vs, k: sum(v == k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE ? = {c}", lambda vs, k: sum(v == k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE {c} <> ?", lambda vs, k: sum(v != k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE {c} IN (?, 'x')", lambda vs, k: sum(v == k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE {c} NOT IN (?)", lambda vs, k: sum(v != k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE {c} < ?", lambda vs, k: sum(v < k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE {c} <= ?", lambda vs, k: sum(v <= k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE {c} > ?", lambda vs, k: sum(v > k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE {c} >= ?", lambda vs, k: sum(v >= k for v in vs)),
    ("SELECT count(*) FROM {t} WHERE {c} BETWEEN ? AND '{{FFFFFFFF-0000-0000-0000-000000000000}}'",
     lambda vs, k: sum(k <= v <= "{FFFFFFFF-0000-0000-0000-000000000000}" for v in vs)),
    ("SELECT count(*) FROM {t} AS a JOIN (SELECT ? AS g) AS b ON {c} = b.g", lambda vs, k: sum(v == k for v in vs)),
    ("SELECT count(*) FROM (SELECT {c} AS x FROM {t} UNION SELECT ?)", lambda vs, k: len(set(vs) | {k})),
    ("SELECT count(DISTINCT x) FROM (SELECT {c} AS x FROM {t} UNION ALL SELECT ?)",
     lambda vs, k: len(set(vs) | {k})),
    ("SELECT count(*) FROM (SELECT x FROM (SELECT {c} AS x FROM {t} UNION ALL SELECT ?) GROUP BY x)",
     lambda vs, k: len(set(vs) | {k})),
    ("SELECT max(n) FROM (SELECT count(*) AS n FROM (SELECT {c} AS x FROM {t} UNION ALL SELECT ?) GROUP BY x)",
     lambda vs, k: 2 if k in vs else 1),
]

# How the text is written: the case of its digits, and texts the column
# does not take, which compare as themselves.
FORMS = [
    ("upper", lambda g: g),
    ("lower", str.lower),
    ("mixed", mixed),
    ("unbraced", lambda g: g[1:-1].lower()),
    ("blanks", lambda g: " " + g.lower() + " "),
    ("prefix", lambda g: g[:20].lower()),
]


@pytest.mark.parametrize("column", ["data", "+data"], ids=["indexed", "scan"])
@pytest.mark.parametrize("form", [f for _, f in FORMS], ids=[n for n, _ in FORMS])
@pytest.mark.parametrize("sql,answer", COMPARISONS, ids=[s for s, _ in COMPARISONS])
def test_a_guid_compares_as_its_upper_case_text(table, column, form, sql, answer):
    path, name, values = table
    assert all(v == v.upper() for v in values)
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    statement = sql.format(t=name, c=column)
    # Row values near both ends and in the middle, among them GUIDs written
    # in lower case.
    ordered = sorted(values)
    for value in (ordered[0], ordered[len(ordered) // 2], ordered[-1], values[-1]):
        text = form(value)
        cur.execute(statement, (text,))
        got = cur.fetchone()[0]
        assert got == answer(values, key(text)), (statement, text)
        # The same text written in the statement.
        cur.execute(statement.replace("?", "'" + text.replace("'", "''") + "'"))
        assert cur.fetchone()[0] == got, (statement, text)
        if is_guid_text(text):
            cur.execute(statement, (text.upper(),))
            assert cur.fetchone()[0] == got, (statement, text)
    con.close()


def test_a_row_is_found_changed_and_deleted_by_the_text_it_was_written_with(tmp_path):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    written = "{12345678-1234-5678-9abc-def012345678}"
    cur.execute("INSERT INTO Table13 (name, data) VALUES ('new', ?)", (written,))
    cur.execute("SELECT data FROM Table13 WHERE name = 'new'")
    assert cur.fetchall() == [(written.upper(),)]
    for where in ("data = ?", "+data = ?", "data IN (?)", "data = '" + written + "'"):
        params = (written,) if "?" in where else ()
        cur.execute("SELECT name FROM Table13 WHERE " + where, params)
        assert cur.fetchall() == [("new",)], where
    cur.execute("UPDATE Table13 SET name = 'changed' WHERE data = ?", (mixed(written),))
    assert cur.rowcount == 1
    cur.execute("DELETE FROM Table13 WHERE data = ?", (written,))
    assert cur.rowcount == 1
    con.commit()
    cur.execute("SELECT count(*) FROM Table13 WHERE name IN ('new', 'changed')")
    assert cur.fetchone()[0] == 0
    cur.execute("SELECT count(*) FROM Table13")
    assert cur.fetchone()[0] == 20
    con.close()


# Statements that order, group or make distinct the column: answered alike
# where the table's index gives the column's order ({p} nothing) and where
# SQLite sorts ({p} a unary +, which keeps the column's collation).
# (statement, whether the answer's order is its own; a text a statement
# writes in lower case compares as its upper-case form, and which of two
# equal texts an answer gives is not told: answers compare in upper case.)
ORDERINGS = [
    ("SELECT {p}data FROM {t} ORDER BY {p}data", True),
    ("SELECT {p}data FROM {t} ORDER BY {p}data DESC", True),
    ("SELECT {p}data FROM {t} ORDER BY {p}data LIMIT 3", True),
    ("SELECT {p}data FROM {t} ORDER BY {p}data DESC LIMIT 3 OFFSET 2", True),
    ("SELECT name FROM {t} ORDER BY {p}data, name", True),
    ("SELECT name FROM {t} ORDER BY {p}data DESC, name DESC", True),
    ("SELECT {p}data FROM {t} WHERE name > 'row5' ORDER BY {p}data", True),
    ("SELECT {p}data FROM {t} WHERE {p}data > '{{8' ORDER BY {p}data", True),
    ("SELECT {p}data FROM {t} WHERE {p}data IS NOT NULL ORDER BY {p}data DESC", True),
    ("SELECT {p}data, count(*) FROM {t} GROUP BY {p}data", False),
    ("SELECT {p}data, count(*) FROM {t} GROUP BY {p}data ORDER BY {p}data DESC", True),
    ("SELECT count(*) FROM (SELECT {p}data FROM {t} GROUP BY {p}data)", True),
    ("SELECT max(n) FROM (SELECT count(*) AS n FROM {t} GROUP BY {p}data)", True),
    ("SELECT DISTINCT {p}data FROM {t}", False),
    ("SELECT DISTINCT {p}data FROM {t} ORDER BY {p}data DESC", True),
    ("SELECT count(*) FROM (SELECT DISTINCT {p}data FROM {t})", True),
    ("SELECT count(DISTINCT {p}data) FROM {t}", True),
    ("SELECT min({p}data), max({p}data) FROM {t}", True),
    ("SELECT {p}a.data FROM {t} AS a JOIN {t} AS b ON a.data = b.data ORDER BY {p}a.data", True),
    ("SELECT x FROM (SELECT {p}data AS x FROM {t} UNION ALL SELECT lower(data) FROM {t}) ORDER BY x", True),
    ("SELECT x FROM (SELECT {p}data AS x FROM {t} UNION SELECT lower(data) FROM {t} WHERE name > 'row5') ORDER BY x",
     True),
    ("SELECT {p}data FROM {t} UNION SELECT '{{00000000-0000-0000-0000-00000000000a}}' ORDER BY 1", True),
    ("SELECT count(*) FROM (SELECT DISTINCT x FROM (SELECT {p}data AS x FROM {t} "
     "UNION ALL SELECT lower(data) FROM {t}))", True),
]


def upper_rows(rows):
    return [tuple(v.upper() if isinstance(v, str) else v for v in row) for row in rows]


def both_answers(cur, sql, ordered, name):
    """The answers of the column itself and of +column, in upper case,
    sorted where the statement does not order them."""
    got = []
    for plus in ("", "+"):
        cur.execute(sql.format(t=name, p=plus))
        rows = upper_rows(cur.fetchall())
        got.append(rows if ordered else sorted(rows, key=lambda r: [(v is None, str(v)) for v in r]))
    return got


def check_orderings(cur, name):
    for sql, ordered in ORDERINGS:
        by_index, by_sqlite = both_answers(cur, sql, ordered, name)
        assert by_index == by_sqlite, sql


@pytest.mark.parametrize("sql,ordered", ORDERINGS, ids=[s for s, _ in ORDERINGS])
def test_an_ordered_guid_column_answers_as_sorted_by_sqlite(table, sql, ordered):
    path, name, values = table
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    by_index, by_sqlite = both_answers(cur, sql, ordered, name)
    assert by_index == by_sqlite
    if sql == ORDERINGS[0][0]:
        assert by_index == [(v,) for v in sorted(values)]
    con.close()


@pytest.mark.parametrize("fixture,name", TABLES, ids=[t for _, t in TABLES])
def test_rows_written_in_the_transaction_are_ordered_with_the_others(tmp_path, fixture, name):
    path = copy_of(tmp_path, fixture)
    con = ostrix.connect(Database=path)
    con.autocommit = False
    cur = con.cursor()
    cur.execute(f"SELECT data FROM {name}")
    before = [r[0] for r in cur.fetchall()]
    generator = uuid.UUID(int=0xC0FFEE)
    written = []
    for i in range(12):
        generator = uuid.uuid5(generator, str(i))
        written.append("{" + str(generator) + "}")
        cur.execute(f"INSERT INTO {name} (name, data) VALUES (?, ?)", (f"t{i}", written[-1]))
    # A GUID the table holds again, written in another case: the same value,
    # which a unique index refuses and any other index takes.
    same = (before or written)[0]
    counts = [f"SELECT count(*) FROM {name} WHERE {c} = ?" for c in ("data", "+data")]
    if name in UNIQUE_DATA:
        with pytest.raises(ostrix.IntegrityError, match="uniqueness"):
            cur.execute(f"INSERT INTO {name} (name, data) VALUES ('again', ?)", (same.swapcase(),))
        held = 1
    else:
        cur.execute(f"INSERT INTO {name} (name, data) VALUES ('again', ?)", (same.swapcase(),))
        cur.execute(f"SELECT data FROM {name} WHERE name = 'again'")
        assert cur.fetchall() == [(same.upper(),)]
        held = 2
    for sql in counts:
        cur.execute(sql, (same.lower(),))
        assert cur.fetchone()[0] == held, sql
    check_orderings(cur, name)
    con.rollback()
    check_orderings(cur, name)
    con.close()


def test_an_empty_guid_table_orders_nothing(tmp_path):
    path = copy_of(tmp_path, PLAIN_DB)
    con = ostrix.connect(Database=path, ReadOnly=True)
    cur = con.cursor()
    cur.execute("SELECT count(*) FROM Table4")
    assert cur.fetchone()[0] == 0
    check_orderings(cur, "Table4")
    con.close()
