"""The connection object: the text connect() builds, the connection-string
keys, opening Access files, attributes, transactions and closing.

A connection needs a framework connection that opens files; the tests use the
test tier `ostrixtest`, whose framework connection opens the file with the
storage engine by the same keys."""
import os
import shutil
import sys

import pytest

import ostrix
import ostrixtest as m
from conftest import fixtures_dir

FIXTURES = fixtures_dir()

GENERATIONS = ["V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2003/testV2003.mdb", "V2007/testV2007.accdb",
               "V2010/testV2010.accdb", "V2019/extDateTestV2019.accdb", "empty/empty2016.accdb"]
EXCEPTIONS = ["Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
              "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError"]


def fixture(name):
    path = os.path.join(FIXTURES, name)
    assert os.path.exists(path), f"missing test database {path}"
    return path


@pytest.fixture
def sample():
    return fixture("V2010/testV2010.accdb")


@pytest.fixture
def copy(tmp_path):
    def make(name, target=None):
        path = tmp_path / (target or os.path.basename(name))
        shutil.copyfile(fixture(name), path)
        return str(path)
    return make


def read_only(path, **keywords):
    return m.connect(Database=path, ReadOnly=True, **keywords)


@pytest.fixture
def connection_type(sample):
    """The `connection` type (not a module attribute)."""
    c = read_only(sample)
    c.close()
    return type(c)


# ---------------------------------------------------------------------------
# Arguments and the connection text

def test_argument_errors():
    with pytest.raises(m.ProgrammingError, match="^no arguments specified$"):
        m.connect()
    with pytest.raises(m.ProgrammingError, match="^incorrect number of arguments$"):
        m.connect("Database=a", "Database=b")
    with pytest.raises(TypeError):
        m.connect(5)
    with pytest.raises(TypeError):
        m.connect(b"Database=x")
    # No text may end early at a zero character; the module's own class says
    # so, with the interpreter's error as its cause where it raised one.
    with pytest.raises(m.ProgrammingError) as raised:
        m.connect("Database=x.accdb\0;ReadOnly=True")
    assert isinstance(raised.value.__cause__, ValueError)
    with pytest.raises(m.ProgrammingError, match="embedded null character"):
        m.connect(Database="x.accdb\0.txt")


@pytest.mark.parametrize("make,expected", [
    (lambda p: ((), {"Database": p, "ReadOnly": True}), "Database={p};ReadOnly=True"),
    (lambda p: ((f"Database={p};ReadOnly=True",), {}), "Database={p};ReadOnly=True"),
    (lambda p: ((f"Database={p};ReadOnly=True",), {"PoolId": 2}), "Database={p};ReadOnly=True;PoolId=2"),
    (lambda p: ((f"Database={p}",), {"ReadOnly": 1, "TimeKind": "UTC"}), "Database={p};ReadOnly=1;TimeKind=UTC"),
])
def test_connection_text_from_positional_and_keywords(sample, connection_type, make, expected):
    args, kwargs = make(sample)
    for factory in (m.connect, connection_type):
        c = factory(*args, **kwargs)
        try:
            assert c.connectstring == expected.format(p=sample)
            assert f'connectstring="{c.connectstring}", connected=True>' in repr(c)
        finally:
            c.close()


def test_keyword_values_holding_separators_reach_one_key(copy):
    path = copy("V2007/testV2007.accdb", "a;ReadOnly=True=b.accdb")
    c = m.connect(Database=path)
    try:
        assert c.connectstring == f'Database="{path}"'
        props = m._props(c)
        assert props["Database"] == path and props["ReadOnly"] is False
    finally:
        c.close()
    # A value that is quoted text itself stays one value.
    with pytest.raises(m.OperationalError, match="does not exist"):
        m.connect(Database='"x";ReadOnly=True;"y"')


def test_a_keyword_name_holding_separators_is_an_unknown_key(sample):
    with pytest.raises(m.OperationalError, match='^Connection parameter name is unknown: "a;ReadOnly"$'):
        m.connect(Database=sample, **{"a;ReadOnly": True})


# ---------------------------------------------------------------------------
# Connection-string keys

@pytest.mark.parametrize("extra,key,value", [
    ("TimeKind=UTC", "TimeKind", 1), ("TimeKind=tkUTC", "TimeKind", 1), ("TimeKind=Local", "TimeKind", 0),
    ("Read Only=True", "ReadOnly", True), ("Character Set=acCP1251", "Charset", 24),
    ("Charset=cp1251", "Charset", 0), ("USER=", "ReadOnly", True), ("PASSWORD=;DSN=", "ReadOnly", True),
])
def test_keys_reach_the_framework_connection(sample, extra, key, value):
    c = m.connect(f"Database={sample};ReadOnly=True;{extra}")
    try:
        assert m._props(c)[key] == value
    finally:
        c.close()


def test_python_keys_and_synonyms(sample):
    for text, pool_id in [("PoolId=3", 3), ("pool_id=4", 4), ("POOLID=-2", -2)]:
        c = m.connect(f"{text};Database={sample};ReadOnly=True")
        assert c.pool_id == pool_id
        c.close()
    c = m.connect(f"Database={sample};ReadOnly=True;Autocommit=False")
    assert c.autocommit is False
    c.close()


@pytest.mark.parametrize("text,message", [
    ("USER=admin", "Connection parameter name is unknown: USER"),
    ("Server=x", "Connection parameter name is unknown: Server"),
    ("ReadOnly=maybe", "'maybe' is not a valid boolean value"),
])
def test_bad_keys(sample, text, message):
    with pytest.raises(m.OperationalError) as info:
        m.connect(f"Database={sample};{text}")
    assert str(info.value) == message


# ---------------------------------------------------------------------------
# Opening files: the same through the test tier and through the module
# itself, whose framework connection is the Jet virtual connection.

@pytest.fixture(params=["ostrixtest", "ostrix"])
def mod(request):
    return m if request.param == "ostrixtest" else ostrix


@pytest.mark.parametrize("name", GENERATIONS)
def test_every_generation_opens_read_only_and_a_copy_read_write(mod, name, copy):
    c = mod.connect(Database=fixture(name), ReadOnly=True)
    assert c.id is not None
    c.close()
    path = copy(name)
    c = mod.connect(Database=path)
    if mod is m:
        assert m._props(c)["ReadOnly"] is False
    # The file is locked while it is open read-write; that is no engine
    # error and carries no code.
    for keywords in ({}, {"ReadOnly": True}):
        with pytest.raises(mod.OperationalError) as info:
            mod.connect(Database=path, **keywords)
        assert str(info.value) == (f'Cannot open file "{path}". '
                                   "The process cannot access the file because it is being used by another connection.")
        assert not hasattr(info.value, "error_code")
    c.close()
    mod.connect(Database=path).close()


def test_two_read_only_connections_to_one_file(mod, sample):
    a = mod.connect(Database=sample, ReadOnly=True)
    b = mod.connect(Database=sample, ReadOnly=True)
    assert a.id != b.id
    a.close()
    b.close()


def test_engine_errors_carry_error_code_zero(mod, tmp_path):
    missing = str(tmp_path / "missing.accdb")
    with pytest.raises(mod.OperationalError) as info:
        mod.connect(Database=missing, ReadOnly=True)
    assert str(info.value) == f"Database file does not exist: {missing}"
    assert info.value.error_code == "0"
    with pytest.raises(mod.OperationalError) as info:
        mod.connect(Database=str(tmp_path), ReadOnly=True)
    assert str(info.value) == f"Database file is a folder: {tmp_path}"
    assert info.value.error_code == "0"
    text = tmp_path / "notes.accdb"
    text.write_text("not an Access database, but long enough to have a header page " * 200)
    with pytest.raises(mod.OperationalError) as info:
        mod.connect(Database=str(text), ReadOnly=True)
    assert str(info.value) == "Unsupported database verson"
    assert info.value.error_code == "0"


@pytest.mark.parametrize("name,message", [("refused/db-enc.mdb", "Encrypted databases are not supported yet"),
                                          ("refused/db2007-enc.accdb", "Encrypted databases are not supported yet"),
                                          ("refused/money2001.mny", "Unknown codec type")])
def test_refused_files(mod, name, message):
    with pytest.raises(mod.OperationalError) as info:
        mod.connect(Database=fixture(name), ReadOnly=True)
    assert str(info.value) == message
    assert info.value.error_code == "0"


def test_a_key_error_reports_no_error_code(mod, sample):
    with pytest.raises(mod.OperationalError) as info:
        mod.connect(f"Database={sample};USER=admin")
    assert not hasattr(info.value, "error_code")


# ---------------------------------------------------------------------------
# Attributes, representation and closing

def test_attributes_of_an_open_and_a_closed_connection(sample):
    c = read_only(sample, PoolId=2)
    assert type(c).__name__ == "connection"
    assert isinstance(c.id, int) and c.id > 0
    assert c.pooled is False and c.pool_id == 2 and c.autocommit is True
    assert c.connectstring == f"Database={sample};ReadOnly=True;PoolId=2"
    for name in EXCEPTIONS:
        assert getattr(c, name) is getattr(m, name)
    with pytest.raises(AttributeError):
        c.connectstring = "x"
    with pytest.raises(AttributeError):
        c.id = 1
    c.close()
    assert (c.id, c.pooled, c.pool_id, c.autocommit) == (None, None, None, None)
    assert c.connectstring == f"Database={sample};ReadOnly=True;PoolId=2"
    assert repr(c).endswith(f'connectstring="{c.connectstring}", connected=False>')
    for call in (c.close, c.commit, c.rollback, c.cursor):
        with pytest.raises(m.InterfaceError, match="^connection is closed$"):
            call()
    with pytest.raises(m.InterfaceError, match="^connection is closed$"):
        c.autocommit = False


def test_representation_of_a_connection_never_initialised(tmp_path, connection_type):
    c = connection_type.__new__(connection_type)
    assert repr(c).startswith("<connection object at 0x")
    assert repr(c).endswith('; connectstring="<unintialized>", connected=False>')
    assert c.connectstring is None and c.id is None
    missing = str(tmp_path / "x.accdb")
    with pytest.raises(m.OperationalError):
        c.__init__(Database=missing)
    # The text is kept although opening failed; the connection counts as closed.
    assert repr(c).endswith(f'connectstring="Database={missing}", connected=False>')
    with pytest.raises(m.InterfaceError, match="^connection is closed$"):
        c.commit()
    c.close()
    with pytest.raises(m.InterfaceError, match="^connection is closed$"):
        c.close()


def test_a_connection_is_initialised_once(sample):
    c = read_only(sample)
    with pytest.raises(m.InterfaceError, match="^connection is already initialized$"):
        c.__init__(Database=sample, ReadOnly=True)
    assert c.autocommit is True
    c.close()


def test_autocommit(sample):
    c = read_only(sample)
    for bad in (1, 0, "True", None):
        with pytest.raises(m.ProgrammingError, match="^invalid param type$"):
            c.autocommit = bad
    with pytest.raises(m.ProgrammingError, match="^invalid param type$"):
        del c.autocommit
    assert c.autocommit is True
    c.autocommit = False
    assert c.autocommit is False
    c.close()


def test_switching_autocommit_on_commits_the_open_transaction(copy):
    c = m.connect(Database=copy("V2003/testV2003.mdb"))
    assert m._start_transaction(c) is False  # autocommit on: no implicit transaction
    c.autocommit = False
    assert m._start_transaction(c) is True and m._in_transaction(c)
    c.autocommit = True
    assert not m._in_transaction(c)
    c.autocommit = False
    m._start_transaction(c)
    assert c.rollback() is None and not m._in_transaction(c)
    m._start_transaction(c)
    assert c.commit() is None and not m._in_transaction(c)
    assert c.commit() is None  # nothing to commit
    m._start_transaction(c)
    c.close()  # rolls back


def test_cursor_makes_a_cursor_of_the_connection(sample):
    c = read_only(sample)
    cur = c.cursor()
    assert cur.connection is c and repr(cur).endswith("cursor state: NEW>")
    with pytest.raises(TypeError):
        c.cursor(1, 2)
    c.close()


def test_deallocating_an_open_connection_closes_it(copy):
    path = copy("V2000/testV2000.mdb")
    c = m.connect(Database=path)
    del c
    m.connect(Database=path).close()  # the file is free again


def test_subclass_of_connection(sample, connection_type):
    class Mine(connection_type):
        pass
    c = Mine(Database=sample, ReadOnly=True)
    assert isinstance(c, connection_type) and c.autocommit is True
    del c


def test_a_failure_while_closing_is_raised_and_the_connection_is_closed(copy):
    path = copy("V2010/testV2010.accdb")
    c = m.connect(Database=path)
    m._fail_next_disconnect(c)
    with pytest.raises(m.OperationalError, match="^disconnect failed$") as info:
        c.close()
    assert info.value.error_code == "0"
    with pytest.raises(m.InterfaceError, match="^connection is closed$"):
        c.close()
    m.connect(Database=path).close()  # the file was released


def test_a_failure_while_deallocating_is_reported_as_unraisable(copy, monkeypatch):
    path = copy("V2010/testV2010.accdb")
    c = m.connect(Database=path)
    m._fail_next_disconnect(c)
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    del c
    assert len(seen) == 1
    assert isinstance(seen[0].exc_value, m.OperationalError) and str(seen[0].exc_value) == "disconnect failed"
    m.connect(Database=path).close()
