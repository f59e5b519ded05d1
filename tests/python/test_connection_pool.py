"""The module's connection_pool object, the pool-settings objects, and pooled
connections (through the test tier `ostrixtest`)."""
import os
import re
import subprocess
import sys
import textwrap

import pytest

import ostrix
import ostrixtest as m
from conftest import copy_of, fixtures_dir

SAMPLE = os.path.join(fixtures_dir(), "V2007", "testV2007.accdb")


@pytest.fixture
def pooling():
    """Pooling on for one test, off again afterwards."""
    m.connection_pool.enabled = True
    yield m.connection_pool
    m.connection_pool.enabled = False


def test_defaults_after_import():
    pool = ostrix.connection_pool
    assert type(pool).__name__ == "connection_pool"
    assert pool.enabled is False
    assert (pool.id, pool.min_size, pool.max_size, pool.lifetime, pool.validate) == (0, 0, 100, 0, False)


def test_items_speak_for_the_settings_of_their_pool_id():
    pool = ostrix.connection_pool
    item = pool[1005]
    assert item.id == 1005 and item.max_size == 100
    item.max_size = 7
    assert pool[1005].max_size == 7 and pool[1005] is not item
    assert pool[1006].max_size == 100
    with pytest.raises(AttributeError):
        item.id = 4
    with pytest.raises(AttributeError):
        item.enabled
    assert pool[-1].id == -1
    with pytest.raises(TypeError):
        pool["x"]
    with pytest.raises(IndexError):
        pool[2 ** 40]


def test_setters_refuse_bad_values_and_keep_the_setting():
    item = ostrix.connection_pool[1002]
    for name, message in [("min_size", "Invalid pool size"), ("max_size", "Invalid value"),
                          ("lifetime", "Invalid connection lifetime")]:
        setattr(item, name, 5)
        for bad in (-1, 2 ** 31, 2 ** 32 + 5, -2 ** 40, 2 ** 100):
            with pytest.raises(ostrix.OperationalError) as info:
                setattr(item, name, bad)
            assert str(info.value) == message
            assert getattr(item, name) == 5
        for bad in (True, 1.0, "5", None):
            with pytest.raises(ostrix.ProgrammingError, match="^invalid param type$"):
                setattr(item, name, bad)
        setattr(item, name, 2 ** 31 - 1)
        assert getattr(item, name) == 2 ** 31 - 1
    item.min_size, item.max_size = 50, 10  # no rule relates them
    assert (item.min_size, item.max_size) == (50, 10)
    with pytest.raises(ostrix.ProgrammingError, match="^invalid param type$"):
        item.validate = 1
    item.validate = True
    assert item.validate is True
    with pytest.raises(ostrix.ProgrammingError, match="^invalid param type$"):
        ostrix.connection_pool.enabled = 1
    with pytest.raises(ostrix.ProgrammingError, match="^invalid param type$"):
        del item.validate


def test_representations():
    pool = ostrix.connection_pool
    assert re.fullmatch(r"<connection_pool object at 0x[0-9a-f]+; enabled=False, size = 0, max_connections = 100, "
                        r"lifetime = 0, validate = False>", repr(pool))
    item = pool[1003]
    item.min_size, item.max_size, item.lifetime = 1, 2, 3
    assert re.fullmatch(r"<connection_pool object at 0x[0-9a-f]+; size = 1, max_connections = 2, lifetime = 3>",
                        repr(item))


def test_settings_objects_are_made_by_item_access_only():
    with pytest.raises(TypeError):
        type(ostrix.connection_pool[1])()


def test_close_then_connect_gives_the_pooled_connection(pooling):
    text = f"Database={SAMPLE};ReadOnly=True;PoolId=11"
    c = m.connect(text)
    assert c.pooled is False
    first = c.id
    c.close()
    c = m.connect(text)
    assert c.pooled is True and c.id == first and c.pool_id == 11
    assert repr(c).endswith("connected=True>")
    # A pooled connection is whole: it closes and is taken again.
    c.close()
    c = m.connect(text)
    assert c.pooled is True and c.id == first
    # While it is out, another connect opens its own.
    d = m.connect(text)
    assert d.pooled is False and d.id != first
    c.close()
    d.close()


def test_an_access_connection_closed_inside_an_sql_transaction_goes_back_without_it(tmp_path):
    text = f"Database={copy_of(tmp_path, 'V2010/indexTestV2010.accdb')};PoolId=13"
    ostrix.connection_pool.enabled = True
    try:
        c = ostrix.connect(text)
        first = c.id
        cur = c.cursor()
        cur.execute("BEGIN")
        cur.execute("INSERT INTO Table2 VALUES (101, 'x1')")
        c.close()
        c = ostrix.connect(text)
        assert c.pooled is True and c.id == first
        cur = c.cursor()
        assert cur.execute("SELECT count(*) FROM Table2 WHERE id = 101").fetchone()[0] == 0
        with pytest.raises(ostrix.Error, match="no transaction is active"):
            cur.execute("ROLLBACK")
        c.close()
    finally:
        ostrix.connection_pool.enabled = False


def test_another_pool_id_or_changed_settings_give_another_pool(pooling):
    text = f"Database={SAMPLE};ReadOnly=True;PoolId=12"
    c = m.connect(text)
    first = c.id
    c.close()
    c = m.connect(f"Database={SAMPLE};ReadOnly=True;PoolId=13")
    assert c.pooled is False
    c.close()
    pooling[12].max_size = 50
    c = m.connect(text)
    assert c.pooled is False and c.id != first
    c.close()


@pytest.mark.parametrize("key", ["DisablePooling=True", "disable_pooling=1"])
def test_disable_pooling_bypasses_the_pool(pooling, key):
    text = f"Database={SAMPLE};ReadOnly=True;PoolId=14;{key}"
    c = m.connect(text)
    c.close()
    c = m.connect(text)
    assert c.pooled is False
    c.close()


def test_connections_are_not_pooled_while_pooling_is_off():
    text = f"Database={SAMPLE};ReadOnly=True;PoolId=15"
    c = m.connect(text)
    c.close()
    c = m.connect(text)
    assert c.pooled is False
    c.close()


def test_objects_outliving_their_module(tmp_path):
    # The module object goes (with the pool managers) while a pooled and an
    # unpooled connection and a pool-settings object are still in use.
    script = textwrap.dedent(f"""
        import gc, sys
        import ostrixtest as m
        text = {f"Database={SAMPLE};ReadOnly=True;PoolId=21"!r}
        m.connection_pool.enabled = True
        first = m.connect(text)
        first.close()
        pooled = m.connect(text)
        plain = m.connect(text)
        settings = m.connection_pool[3]
        pooling = m.connection_pool
        error = m.InterfaceError
        free = m._free_module
        del m, sys.modules["ostrixtest"]
        gc.collect()
        free()
        settings.max_size = 5
        pooling.enabled = True
        print(settings.max_size, repr(settings).endswith("max_connections = 5, lifetime = 0>"), pooling.enabled)
        print(pooled.pooled, plain.pooled, repr(plain).endswith("connected=True>"))
        again = type(plain)(text)
        print(again.pooled)
        for c in (pooled, plain, again):
            c.close()
        try:
            plain.close()
        except error as e:
            print(e)
        keep = type(plain)(text)
        print("done")
        """)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:5] == ["5 True True", "True False True", "False", "connection is closed",
                                             "done"], result.stdout + result.stderr
    assert "Sanitizer" not in result.stderr and "unraisable" not in result.stderr.lower(), result.stderr


def _answers(text):
    """What a connection of text answers to what an earlier user's statement
    could have changed on it: LIKE's letter case, the attached databases, the
    schema, settings, and a write."""
    c = ostrix.connect(text)
    try:
        cur = c.cursor()
        answers = [cur.execute(sql).fetchall() for sql in (
            "SELECT count(*) FROM Table2 WHERE data LIKE 'FOO%'",
            "PRAGMA database_list",
            "SELECT type, name FROM sqlite_master ORDER BY type, name",
            "PRAGMA query_only", "PRAGMA user_version", "PRAGMA reverse_unordered_selects",
            "SELECT id FROM Table2 WHERE id < 3")]
        cur.execute("UPDATE Table2 SET data = data WHERE id = 1")
        answers.append(cur.rowcount)
        return answers, c.pooled
    finally:
        c.close()


@pytest.mark.parametrize("statement, pooled_again", [
    # Each changes SQLite's connection: it is closed, not handed out again.
    ("PRAGMA case_sensitive_like = 1", False),
    ("PRAGMA case_sensitive_like(1)", False),
    ("ATTACH ':memory:' AS aux1", False),
    ("PRAGMA query_only = 1", False),
    ("PRAGMA user_version = 7", False),
    ("EXPLAIN PRAGMA reverse_unordered_selects = 1", False),
    ("ANALYZE", False),
    ("DETACH aux9", False),
    ("SELECT 1; PRAGMA query_only = 1", False),
    # Reads, queries and what the return undoes leave it fit to hand out.
    ("PRAGMA table_info(Table2)", True),
    ("PRAGMA query_only", True),
    ("PRAGMA main.database_list", True),
    ("SELECT * FROM pragma_table_info('Table2')", True),
    ("EXPLAIN QUERY PLAN SELECT * FROM Table2", True),
    ("SAVEPOINT a", True),
    ("CREATE TEMP TABLE t(x)", True),  # refused: nothing is made
])
def test_a_connection_from_the_pool_answers_as_a_fresh_one(tmp_path, statement, pooled_again):
    text = f"Database={copy_of(tmp_path, 'V2010/indexTestV2010.accdb')};PoolId=17"
    fresh, _ = _answers(text + ";DisablePooling=True")
    ostrix.connection_pool.enabled = True
    try:
        c = ostrix.connect(text)
        try:
            c.cursor().execute(statement)
        except ostrix.Error:
            pass  # a statement that fails (DETACH of nothing, CREATE) may have run in part
        c.close()
        again, pooled = _answers(text)
        assert pooled is pooled_again
        assert again == fresh
        # The connection given back whole is taken again.
        c = ostrix.connect(text)
        assert c.pooled is True
        c.close()
    finally:
        ostrix.connection_pool.enabled = False
