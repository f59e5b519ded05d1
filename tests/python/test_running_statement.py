"""The connection used while one of its statements runs: executemany takes
its parameter sets from the program's iterator as the statement runs, so the
program's code runs in the middle of it. From there close(), commit(),
rollback(), the autocommit switch and closing the running cursor (or using
it again) are refused with ProgrammingError naming the running statement
and change nothing, and the executemany stays all or nothing; reading
through another cursor goes on, writing through one is refused (its row
would go with the executemany if that failed). Each case runs on a copy of
an Access file, in both autocommit modes, and looks at the rows after the
call and after a reopen."""
import csv
import io
import subprocess

import pytest

import ostrix
from conftest import copy_of

INDEX_DB = "V2010/indexTestV2010.accdb"
GROUP = 4096  # the parameter sets executemany binds and runs at a time
SQL = "INSERT INTO Table3 (id, data) VALUES (?, ?)"
COUNT = 2 * GROUP + 10
BASE = [10, 11, 12, 13]  # the ids of Table3 in the fixture


def mdb_ids(path):
    out = subprocess.run(["mdb-export", path, "Table3"], check=True, capture_output=True).stdout.decode("utf-8")
    return sorted(int(r[0]) for r in list(csv.reader(io.StringIO(out, newline="")))[1:])


def ids(cur):
    return [r[0] for r in cur.execute("SELECT id FROM Table3 ORDER BY id").fetchall()]


# What the program's code does in the middle of the statement: (name, call,
# the start of the refusal's message).
CALLS = [
    ("close", lambda con, cur: con.close(), "cannot close the connection"),
    ("commit", lambda con, cur: con.commit(), "cannot commit"),
    ("rollback", lambda con, cur: con.rollback(), "cannot roll back"),
    ("autocommit", lambda con, cur: setattr(con, "autocommit", not con.autocommit), "cannot change autocommit"),
    ("close the cursor", lambda con, cur: cur.close(), "cannot close the cursor"),
    ("execute on the cursor", lambda con, cur: cur.execute("SELECT 1"), "cannot use the cursor"),
    ("write through another cursor", lambda con, cur: con.cursor().execute("DELETE FROM Table3 WHERE id = 10"),
     "cannot run a statement that writes"),
    ("COMMIT through another cursor", lambda con, cur: con.cursor().execute("COMMIT"),
     "cannot run a statement that writes"),
]


class Sets:
    """An iterator (no generator) over the sets, which makes the call once the
    first group has run."""

    def __init__(self, call):
        self.call, self.i = call, 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.i == GROUP + 5:
            self.call()
        if self.i >= COUNT:
            raise StopIteration
        self.i += 1
        return (1000 + self.i, "n")


class Calling:
    """A parameter value whose attribute lookup makes the call: the module
    asks a value of a kind it does not know whether it can be called, so
    even the items of a list run the program's code while they are bound."""

    def __init__(self, call):
        self.call = call

    def __getattr__(self, name):
        self.call()
        raise AttributeError(name)


class SetList(list):
    """A list subclass: its items are taken as they are stored."""


def sets_from(source, call):
    if source == "generator":
        def generated():
            for i in range(COUNT):
                if i == GROUP + 5:
                    call()
                yield (1000 + i, "n")
        return generated()
    if source == "iterator":
        return Sets(call)
    rows = SetList((1000 + i, "n") for i in range(COUNT))
    rows[GROUP + 5] = (1000 + GROUP + 5, Calling(call))
    return rows


@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit on", "autocommit off"])
@pytest.mark.parametrize("source", ["generator", "iterator", "list subclass"])
@pytest.mark.parametrize("name,call,refusal", CALLS, ids=[c[0] for c in CALLS])
def test_a_call_from_inside_a_running_executemany_is_refused(tmp_path, autocommit, source, name, call, refusal):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path, Autocommit=autocommit)
    cur = con.cursor()
    # A row written before, which the call must neither commit nor undo.
    cur.execute("INSERT INTO Table3 (id, data) VALUES (500, 'before')")
    seen = []

    def attempt():
        try:
            call(con, cur)
        except ostrix.ProgrammingError as e:
            seen.append(str(e))
            raise
        seen.append("no error")

    with pytest.raises(ostrix.Error) as raised:
        cur.executemany(SQL, sets_from(source, attempt))
    message = seen[0]
    assert len(seen) == 1 and message.startswith(refusal) and f'"{SQL}" is running' in message, message
    # The refusal ends the statement, except where the module looked a
    # value's attribute up (a failed lookup reads as a missing attribute):
    # there the value is refused.
    if source == "list subclass":
        assert isinstance(raised.value, ostrix.OperationalError)
    else:
        assert isinstance(raised.value, ostrix.ProgrammingError) and str(raised.value) == message
    # Nothing changed: the connection, the cursor and the transaction are as
    # they were, and no row of the executemany is there.
    assert con.autocommit is autocommit
    assert ids(cur) == BASE + [500]
    if autocommit:
        assert mdb_ids(path) == BASE + [500]
    else:
        assert mdb_ids(path) == BASE
        con.commit()
    con.close()
    assert mdb_ids(path) == BASE + [500]


@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit on", "autocommit off"])
@pytest.mark.parametrize("name,call,refusal", CALLS, ids=[c[0] for c in CALLS])
def test_a_refused_call_that_the_program_catches_leaves_the_executemany_whole(tmp_path, autocommit, name, call,
                                                                             refusal):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path, Autocommit=autocommit)
    cur = con.cursor()
    caught = []

    def attempt():
        try:
            call(con, cur)
        except ostrix.ProgrammingError as e:
            caught.append(str(e))

    cur.executemany(SQL, sets_from("generator", attempt))
    assert len(caught) == 1 and caught[0].startswith(refusal)
    assert cur.rowcount == COUNT
    assert ids(cur) == BASE + [1000 + i for i in range(COUNT)]
    if not autocommit:
        assert mdb_ids(path) == BASE
        con.commit()
    assert mdb_ids(path) == BASE + [1000 + i for i in range(COUNT)]
    con.close()


@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit on", "autocommit off"])
def test_reading_through_another_cursor_from_inside_works(tmp_path, autocommit):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path, Autocommit=autocommit)
    cur, reader = con.cursor(), con.cursor()
    counts = []

    def generated(last):
        for i in range(COUNT):
            if i in (GROUP + 5, COUNT - 1):
                counts.append(reader.execute("SELECT COUNT(*) FROM Table3").fetchone()[0])
                # A batch of reads through the reader runs from inside too.
                reader.executemany("SELECT data FROM Table3 WHERE id = ?", [(10,), (11,)])
                counts.append(reader.fetchall())
            yield (1000 + i, "n")
        yield (last, "last")

    with pytest.raises(ostrix.IntegrityError):
        cur.executemany(SQL, generated(10))
    # The reader saw the first groups' rows, the statement left none.
    assert counts[0] == len(BASE) + GROUP and counts[1] == [("bar11",)]
    assert ids(cur) == BASE
    counts.clear()
    cur.executemany(SQL, generated(99999))
    assert cur.rowcount == COUNT + 1
    con.commit()
    con.close()
    assert mdb_ids(path) == BASE + [1000 + i for i in range(COUNT)] + [99999]


def test_rowcount_is_minus_one_when_binding_fails_in_the_first_group(tmp_path):
    path = copy_of(tmp_path, INDEX_DB)
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        cur.execute("INSERT INTO Table3 (id, data) VALUES (500, 'x')")
        assert cur.rowcount == 1
        for sets in ([(501, "y"), (502,)], [(501 + i, "y") for i in range(3)] + [("a", "b", "c")]):
            with pytest.raises(ostrix.OperationalError, match="incorrect number of parameter values"):
                cur.executemany(SQL, sets)
            assert cur.rowcount == -1
            cur.execute("INSERT INTO Table3 (id, data) VALUES (?, ?)", (600 + len(sets), "z"))
            assert cur.rowcount == 1
        # A later group's failure too.
        with pytest.raises(ostrix.OperationalError, match="incorrect number of parameter values"):
            cur.executemany(SQL, [(700 + i, "y") for i in range(GROUP + 1)] + [(1,)])
        assert cur.rowcount == -1
    finally:
        con.close()
