"""The real module on Access files: connect() opens them through the Access
engine, and cursors run SQL over their tables."""
import datetime
import os
import shutil
import subprocess

import pytest

import ostrix
from conftest import copy_of, fixtures_dir

FIXTURES = fixtures_dir()
INDEX_TESTS = ["V1997/indexTestV1997.mdb", "V2000/indexTestV2000.mdb", "V2003/indexTestV2003.mdb",
               "V2007/indexTestV2007.accdb", "V2010/indexTestV2010.accdb"]


def fixture(name):
    path = os.path.join(FIXTURES, name)
    assert os.path.exists(path), f"missing test database {path}"
    return path


def mdb_count(path, table):
    return int(subprocess.run(["mdb-count", path, table], check=True, capture_output=True, text=True).stdout)


@pytest.mark.parametrize("name", INDEX_TESTS)
def test_select_reads_every_row(name):
    path = fixture(name)
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        cur = con.cursor()
        for table in ("Table1", "Table2", "Table3"):
            cur.execute(f"SELECT * FROM {table}")
            assert len(cur.fetchall()) == mdb_count(path, table)
    finally:
        con.close()


@pytest.mark.parametrize("name", INDEX_TESTS)
def test_join_and_parameters(name):
    con = ostrix.connect(Database=fixture(name), ReadOnly=True)
    try:
        cur = con.cursor()
        cur.execute("SELECT COUNT(*) FROM Table1 t1 JOIN Table2 t2 ON t1.otherfk1 = t2.id")
        joined = cur.fetchone()[0]
        cur.execute("SELECT COUNT(*) FROM Table1 WHERE otherfk1 IN (SELECT id FROM Table2)")
        assert cur.fetchone()[0] == joined
        cur.execute("SELECT id FROM Table2 ORDER BY id")
        ids = [row[0] for row in cur.fetchall()]
        assert ids
        cur.execute("SELECT id FROM Table2 WHERE id = :id", {"id": ids[-1]})
        assert cur.fetchall() == [(ids[-1],)]
    finally:
        con.close()


def test_errors_reach_python_as_the_modules_classes(tmp_path):
    with pytest.raises(ostrix.OperationalError):
        ostrix.connect(Database=str(tmp_path / "missing.accdb"), ReadOnly=True)
    not_access = tmp_path / "plain.accdb"
    not_access.write_bytes(b"not an Access file" * 100)
    with pytest.raises(ostrix.OperationalError):
        ostrix.connect(Database=str(not_access), ReadOnly=True)
    con = ostrix.connect(Database=fixture(INDEX_TESTS[-1]), ReadOnly=True)
    try:
        with pytest.raises(ostrix.DatabaseError):
            con.cursor().execute("SELECT * FROM NoSuchTable")
        with pytest.raises(ostrix.DatabaseError):
            con.cursor().execute("DROP TABLE Table1")
    finally:
        con.close()


def test_a_name_with_quotes_opens(tmp_path):
    copy = tmp_path / "O'Brien Data.accdb"
    shutil.copyfile(fixture(INDEX_TESTS[-1]), copy)
    con = ostrix.connect(Database=str(copy), ReadOnly=True)
    try:
        cur = con.cursor()
        cur.execute("SELECT * FROM Table1")
        assert len(cur.fetchall()) == mdb_count(str(copy), "Table1")
    finally:
        con.close()


@pytest.mark.parametrize("name", INDEX_TESTS)
def test_computed_columns_come_back_typed(name):
    path = fixture(name)
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        cur = con.cursor()
        for _ in range(2):
            cur.execute("SELECT COUNT(*), 1, 2.5, 'x' FROM Table1")
            row = cur.fetchone()
            assert row == (mdb_count(path, "Table1"), 1, 2.5, "x")
            assert [type(v) for v in row] == [int, int, float, str]
        cur.execute("SELECT 1")
        assert cur.fetchall() == [(1,)]
    finally:
        con.close()


def test_parameter_values_are_converted_to_the_given_input_sizes():
    con = ostrix.connect(Database=fixture("V2010/testV2010.accdb"), ReadOnly=True)
    try:
        cur = con.cursor()
        cur.setinputsizes(int)
        assert cur.execute("SELECT A FROM Table1 WHERE E = ?", ("333333333",)).fetchall() == [("abcdefg",)]
        cur.setinputsizes(str)
        assert cur.execute("SELECT ?", (datetime.datetime(2026, 1, 2, 3, 4, 5),)).fetchone() == ("2026-01-02 03:04:05",)
        # The Access tier's time parameter (a time stamp) from a text.
        cur.setinputsizes(datetime.time)
        # It is bound as Access stores a time: on 1899-12-30.
        assert cur.execute("SELECT ?", ("10:30:05",)).fetchone() == ("1899-12-30 10:30:05",)
        cur.setinputsizes(int)
        with pytest.raises(ostrix.OperationalError, match="^invalid parameter value: parameter 1 is a str whose value "
                                                          "a parameter typed as int cannot hold$"):
            cur.execute("SELECT A FROM Table1 WHERE E = ?", ("many",))
    finally:
        con.close()


def test_charset_redecodes_version_3_text_and_unconvertible_ones_are_refused():
    path = fixture("V1997/testIndexCodesV1997.mdb")
    query = "SELECT data FROM Table11 WHERE id = 48"
    con = ostrix.connect(Database=path, ReadOnly=True)
    try:
        cur = con.cursor()
        cur.execute(query)
        assert cur.fetchall() == [("a\u00e4a",)]
    finally:
        con.close()
    con = ostrix.connect(Database=path, ReadOnly=True, Charset="acCP1251")
    try:
        cur = con.cursor()
        cur.execute(query)
        assert cur.fetchall() == [("a\u0434a",)]
    finally:
        con.close()
    with pytest.raises(ostrix.Error, match=r"Character set acCP853 \(code page 853\) is not supported"):
        ostrix.connect(Database=path, ReadOnly=True, Charset="acCP853")


@pytest.mark.parametrize("name", INDEX_TESTS)
def test_writes_commit_and_roll_back_on_the_file(name, tmp_path):
    path = str(tmp_path / os.path.basename(name))
    shutil.copyfile(fixture(name), path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    # Autocommit: each statement is its own transaction of the file.
    cur.execute("INSERT INTO Table2 (id, data) VALUES (:id, :data)", {"id": 5, "data": "fünf"})
    assert cur.rowcount == 1
    with pytest.raises(ostrix.IntegrityError, match="New row violates uniqueness constraint for index"):
        cur.execute("INSERT INTO Table2 (id, data) VALUES (5, 'twice')")
    # Without autocommit, rollback and commit end the file's transaction.
    con.autocommit = False
    cur.execute("UPDATE Table2 SET data = 'rolled back' WHERE id = 5")
    con.rollback()
    cur.execute("SELECT data FROM Table2 WHERE id = 5")
    assert cur.fetchall() == [("fünf",)]
    cur.execute("DELETE FROM Table2 WHERE id = 5")
    cur.execute("INSERT INTO Table3 (id, data) VALUES (99, 'kept')")
    con.commit()
    con.close()
    assert mdb_count(path, "Table2") == 3
    assert mdb_count(path, "Table3") == 5


REPLACE_FORMS = [
    ("INSERT OR REPLACE INTO Table2 (id, data) VALUES (?, 'replaced')", "insert"),
    ("REPLACE INTO Table2 (id, data) VALUES (?, 'replaced')", "insert"),
    ("INSERT OR REPLACE INTO Table2 (id, data) SELECT ? + id - id, data FROM Table3", "insert"),
    ("UPDATE OR REPLACE Table2 SET id = ? WHERE id = {last}", "update"),
]


@pytest.mark.parametrize("conflict", [True, False], ids=["conflict", "no conflict"])
@pytest.mark.parametrize("sql,kind", REPLACE_FORMS)
def test_replace_forms_are_refused_before_any_change(tmp_path, sql, kind, conflict):
    """A row of an Access table is never replaced (its delete would run the
    relationships' rules): every REPLACE form fails before it changes a row,
    with or without a row in its way; the other conflict rules run."""
    path = str(tmp_path / "indexTest.accdb")
    shutil.copyfile(fixture("V2010/indexTestV2010.accdb"), path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("SELECT * FROM Table2 ORDER BY id")
    before = cur.fetchall()
    first, last = before[0][0], before[-1][0]
    with open(path, "rb") as f:
        image = f.read()
    with pytest.raises(ostrix.Error, match=r"REPLACE is not supported \(INSERT OR REPLACE, REPLACE INTO, UPDATE OR "
                                           r"REPLACE\): a row of the Access table \"Table2\" is not replaced"):
        cur.execute(sql.format(last=last), (first if conflict else 1000,))
    cur.execute("SELECT * FROM Table2 ORDER BY id")
    assert cur.fetchall() == before
    con.close()
    with open(path, "rb") as f:
        assert f.read() == image
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    # An UPDATE OR REPLACE that meets no row changes none and passes.
    cur.execute("UPDATE OR REPLACE Table2 SET id = ? WHERE id = -1", (first,))
    assert cur.rowcount == 0
    # The other conflict rules still answer as in SQLite.
    cur.execute(f"INSERT OR IGNORE INTO Table2 (id, data) VALUES ({first}, 'ignored')")
    with pytest.raises(ostrix.IntegrityError, match="New row violates uniqueness constraint for index"):
        cur.execute(f"INSERT OR ABORT INTO Table2 (id, data) VALUES ({first}, 'aborted')")
    cur.execute("SELECT * FROM Table2 ORDER BY id")
    assert cur.fetchall() == before
    con.close()


def every_fixture():
    """Every Access file of the fixture folder but the refused and the large
    ones, as paths below it."""
    found = []
    for folder, _, files in os.walk(FIXTURES):
        rel = os.path.relpath(folder, FIXTURES)
        if rel.split(os.sep)[0] in ("refused", "large"):
            continue
        found += [os.path.join(rel, f) for f in files if f.endswith((".mdb", ".accdb"))]
    return sorted(found)


@pytest.mark.parametrize("name", every_fixture())
def test_saved_query_columns_have_one_name_each(name):
    # The names Access gives: none of SQLite's "City:1", each name once.
    con = ostrix.connect(Database=fixture(name), ReadOnly=True)
    try:
        cur = con.cursor()
        cur.execute("SELECT name FROM sqlite_master WHERE type = 'view'")
        for (view,) in cur.fetchall():
            cur.execute("SELECT name FROM pragma_table_info(?)", (view,))
            names = [row[0] for row in cur.fetchall()]
            assert names, view
            assert not [n for n in names if ":" in n], (view, names)
            assert len({n.casefold() for n in names}) == len(names), (view, names)
            quoted = '"' + view.replace('"', '""') + '"'
            try:
                cur.execute(f"SELECT * FROM {quoted}")
            except ostrix.OperationalError as e:
                assert f'The saved query "{view}" cannot run: ' in str(e)
                continue
            assert [d[0] for d in cur.description] == names, view
    finally:
        con.close()


# SQLite's checks look at its own in-memory database, which holds the
# declarations of the tables and views and no page of the file: a key of a
# table made SQLite report pages of its own making as invalid.
@pytest.mark.parametrize("pragma", ["integrity_check", "quick_check"])
@pytest.mark.parametrize("name", every_fixture())
def test_sqlites_own_checks_find_its_database_sound(name, pragma):
    con = ostrix.connect(Database=fixture(name), ReadOnly=True)
    cur = con.cursor()
    cur.execute(f"PRAGMA {pragma}")
    assert cur.fetchall() == [("ok",)]
    # The tables were declared before the check ran.
    cur.execute("SELECT count(*) FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE %'")
    assert cur.fetchone()[0] > 0
    cur.execute(f"PRAGMA main.{pragma}")
    assert cur.fetchall() == [("ok",)]
    con.close()


@pytest.mark.parametrize("name", ["V2000/queryTestV2000.mdb", "V2010/queryTestV2010.accdb"])
def test_saved_queries_run_or_raise_naming_the_query(name):
    con = ostrix.connect(Database=fixture(name), ReadOnly=True)
    try:
        cur = con.cursor()
        cur.execute('SELECT * FROM "SelectQuery"')
        assert len(cur.description) == 6
        assert cur.fetchall() == []
        with pytest.raises(ostrix.OperationalError) as raised:
            cur.execute('SELECT * FROM "UnionQuery"')
        assert 'The saved query "UnionQuery" cannot run: ' in str(raised.value)
        # The cursor goes on working after the error.
        cur.execute("SELECT COUNT(*) FROM Table1")
        assert cur.fetchone()[0] == 0
    finally:
        con.close()


@pytest.mark.parametrize("undo", ["rollback", "savepoint"])
def test_a_view_made_in_a_transaction_that_is_undone_is_made_again(undo, tmp_path):
    # A saved query's view is made when a statement first names it: inside
    # a transaction, the transaction's end may take it away again; a
    # statement kept prepared over it then reads it as before.
    con = ostrix.connect(Database=copy_of(tmp_path, "V2010/queryTestV2010.accdb"), DisablePooling=True)
    try:
        con.autocommit = False
        writer = con.cursor()
        reader = con.cursor()
        writer.execute("INSERT INTO Table1 (col1, col2) VALUES ('foo', 'one')")
        writer.execute("INSERT INTO Table2 (col1, col2) VALUES ('foo', 'foo')")
        writer.execute("INSERT INTO Table3 (col1, col3) VALUES ('foo', 'three')")
        con.commit()
        if undo == "savepoint":
            writer.execute("SAVEPOINT before")
        writer.execute("INSERT INTO Table1 (col1, col2) VALUES ('foo', 'two')")
        reader.execute('SELECT * FROM "SelectQuery" ORDER BY 2')
        assert reader.fetchall() == [("foo", "one", None, "foo", "foo", "three"),
                                     ("foo", "two", None, "foo", "foo", "three")]
        other = con.cursor()
        other.execute("SELECT count(*) FROM sqlite_master WHERE type = 'view'")
        assert other.fetchone() == (2,)
        # Run again, it is kept prepared (the views made moved the schema).
        for _ in range(2):
            reader.execute('SELECT * FROM "SelectQuery" ORDER BY 2')
            assert len(reader.fetchall()) == 2
        if undo == "savepoint":
            writer.execute("ROLLBACK TO before")
        else:
            con.rollback()
        for cursor in (reader, con.cursor()):
            cursor.execute('SELECT * FROM "SelectQuery" ORDER BY 2')
            assert cursor.fetchall() == [("foo", "one", None, "foo", "foo", "three")]
        with pytest.raises(ostrix.OperationalError, match='The saved query "UnionQuery" cannot run: '):
            other.execute('SELECT * FROM "UnionQuery"')
        con.commit()
        other.execute("SELECT count(*) FROM sqlite_master WHERE type = 'view'")
        assert other.fetchone() == (2,)
    finally:
        con.close()


@pytest.mark.parametrize("sql,params", [
    ("SELECT count(*) FROM pragma_table_info(?)", ("SelectQuery",)),
    ("SELECT count(*) FROM pragma_table_xinfo(:name)", {"name": "selectquery"}),
    ("SELECT count(*) FROM pragma_table_info('Select' || 'Query')", ()),
    ("SELECT count(*) FROM MSysObjects m, pragma_table_info(m.Name) p WHERE m.Type = 5", ()),
])
def test_a_saved_query_named_by_a_value_has_its_columns_on_a_fresh_connection(sql, params):
    # A pragma function reads a view by a name the text need not hold: the
    # answer on a fresh connection is the one given once every view exists.
    def connect():
        return ostrix.connect(Database=fixture("V2010/queryTestV2010.accdb"), ReadOnly=True,
                              DisablePooling=True)

    fresh = connect()
    listed = connect()
    try:
        first = fresh.cursor().execute(sql, params).fetchall()
        cur = listed.cursor()
        cur.execute("SELECT count(*) FROM sqlite_master WHERE type = 'view'")
        assert cur.fetchone()[0] > 0
        assert cur.execute(sql, params).fetchall() == first
        # Again on the fresh one, its statement kept.
        assert fresh.cursor().execute(sql, params).fetchall() == first
        # SelectQuery has six columns.
        assert first[0][0] >= 6
    finally:
        fresh.close()
        listed.close()


# Every form the method's documentation lists, alone, in a list and as a
# dictionary's key: a description item stands for its column's type code.
@pytest.mark.parametrize("args", [
    lambda d: (d[0], str),
    lambda d: ([d[0]], str),
    lambda d: ({d[0]: str},),
    lambda d: (d[0].type_code, str),
    lambda d: ({d[0].type_code: str},),
    lambda d: ("id", str),
    lambda d: ({"id": str},),
    lambda d: (ostrix.NUMBER, str),
    lambda d: ({ostrix.NUMBER: str},),
    lambda d: ([ostrix.NUMBER], str),
])
def test_every_documented_form_of_addtypecast(args):
    con = ostrix.connect(Database=fixture("V2010/indexTestV2010.accdb"), ReadOnly=True, DisablePooling=True)
    cur = con.cursor()
    sql = "SELECT id, data FROM Table2 WHERE id = 1"
    plain = cur.execute(sql).fetchone()
    for owner in (cur, cur.connection):
        assert owner.addtypecast(*args(cur.execute(sql).description)) is None
        assert cur.execute(sql).fetchone() == (str(plain[0]), plain[1])
        owner.cleartypecast()
        assert cur.execute(sql).fetchone() == plain
    con.close()
