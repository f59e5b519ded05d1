"""A connection carried across fork(). The child inherits the parent's open
connection, its cursors and a pooled connection: every use of them raises
there, and whatever way the child ends (closing them, exiting, freeing them,
killed) it changes none of the parent's files, its rollback files included,
and takes no lock away. The parent's connections go on; killed in the middle
of its next commit, the parent leaves a file that the next open restores to
the last commit, as mdbtools reads it too."""
import csv
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import ostrix
from conftest import fixture_path, under_thread_sanitizer

FIXTURE = "V2010/indexTestV2010.accdb"
TABLES = ("Table1", "Table2", "Table3")
FIRST = [(1000 + i, f"first {i}") for i in range(50)]
OPEN = [(2000 + i, f"open {i}") for i in range(50)]
# Enough rows that their commit takes a while to write.
BIG = [(10000 + i, f"big {i:06d} " + "x" * 36) for i in range(40000)]

PARENT = r'''
import gc, hashlib, json, os, signal, sys
import ostrix
main, other, own, end = sys.argv[1:5]
FIRST, OPEN, BIG = json.loads(sys.stdin.readline())


def state(path):
    """The bytes of a database file and of its rollback file, and the
    rollback file's inode."""
    found = {}
    for name in (path, path + "-rollback"):
        try:
            with open(name, "rb") as f:
                found[name] = [hashlib.sha256(f.read()).hexdigest(), os.lstat(name).st_ino]
        except FileNotFoundError:
            found[name] = None
    return found


def removed_files_held():
    """The files this process holds whose names are gone."""
    held = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.endswith(" (deleted)"):
            held.append(target)
    return held


ostrix.connection_pool.enabled = True
pooled = ostrix.connect(Database=other, PoolId=31)
pooled.close()
pooled = ostrix.connect(Database=other, PoolId=31)
assert pooled.pooled
pc = pooled.cursor()
pc.execute("INSERT INTO Table3 VALUES (901, 'pooled')")
con = ostrix.connect(Database=main, DisablePooling=True)
con.autocommit = False
cur = con.cursor()
cur.executemany("INSERT INTO Table2 VALUES (?, ?)", FIRST)
con.commit()
cur.executemany("INSERT INTO Table2 VALUES (?, ?)", OPEN)
sel = con.cursor()
sel.execute("SELECT id, data FROM Table2 ORDER BY id")
sel.fetchone()
before = {**state(main), **state(other)}
r, w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(r)
    seen = {}

    def attempt(name, call):
        try:
            call()
            seen[name] = "no error"
        except Exception as e:
            seen[name] = f"{type(e).__name__}: {e}"

    def own_connection():
        c = ostrix.connect(Database=own, DisablePooling=True)
        c.cursor().execute("INSERT INTO Table2 VALUES (4000, 'child')")
        c.close()

    attempt("execute", lambda: cur.execute("INSERT INTO Table2 VALUES (3000, 'child')"))
    attempt("executemany", lambda: cur.executemany("INSERT INTO Table2 VALUES (?, ?)", [(3001, "c")]))
    attempt("fetchone", sel.fetchone)
    attempt("fetchmany", lambda: sel.fetchmany(2))
    attempt("fetchall", sel.fetchall)
    attempt("next", lambda: next(sel))
    attempt("scroll", lambda: sel.scroll(0, "absolute"))
    attempt("setinputsizes", cur.setinputsizes)
    attempt("cursor cleartypecast", cur.cleartypecast)
    attempt("commit", con.commit)
    attempt("rollback", con.rollback)
    attempt("cursor", con.cursor)
    attempt("autocommit", lambda: setattr(con, "autocommit", True))
    attempt("cleartypecast", con.cleartypecast)
    attempt("pooled execute", lambda: pc.execute("INSERT INTO Table3 VALUES (902, 'child')"))
    attempt("pooled commit", pooled.commit)
    attempt("pooled cursor", pooled.cursor)
    attempt("open anew", lambda: ostrix.connect(Database=main, DisablePooling=True))
    attempt("open pooled anew", lambda: ostrix.connect(Database=other, PoolId=31))
    attempt("own connection", own_connection)
    os.write(w, json.dumps(seen).encode())
    os.close(w)
    if end == "close":
        for c in (sel, cur, pc, con, pooled):
            c.close()
        sys.exit(0)
    if end == "free":
        del sel, cur, pc, con, pooled
        gc.collect()
        os._exit(0)
    if end == "exit":
        sys.exit(0)
    os.kill(os.getpid(), signal.SIGKILL)
os.close(w)
with os.fdopen(r, "rb") as f:
    seen = json.loads(f.read() or b"{}")
_, status = os.waitpid(pid, 0)
print(json.dumps({"seen": seen, "status": os.waitstatus_to_exitcode(status),
                  "unchanged": {**state(main), **state(other)} == before,
                  "rollback files": [before[main + "-rollback"] is not None, before[other + "-rollback"] is not None],
                  "removed files held": removed_files_held()}), flush=True)
sys.stdin.readline()
# The parent's connections go on.
sel.fetchall()
pc.execute("INSERT INTO Table3 VALUES (903, 'parent')")
cur.executemany("INSERT INTO Table2 VALUES (?, ?)", BIG)
print("committing", flush=True)
con.commit()
print("committed", flush=True)
'''


def copy(folder, name):
    path = os.path.join(folder, name)
    shutil.copyfile(fixture_path(FIXTURE), path)
    return path


def ostrix_rows(path):
    con = ostrix.connect(Database=path)
    try:
        cur = con.cursor()
        return {t: sorted(tuple(r) for r in cur.execute(f"SELECT * FROM {t}").fetchall()) for t in TABLES}
    finally:
        con.close()


def mdb_rows(path):
    found = {}
    for t in TABLES:
        out = subprocess.run(["mdb-export", path, t], check=True, capture_output=True).stdout.decode("utf-8")
        found[t] = sorted(tuple(r) for r in list(csv.reader(io.StringIO(out, newline="")))[1:])
    return found


def written(path, *batches):
    """The file after each batch of Table2 rows was committed."""
    con = ostrix.connect(Database=path)
    for batch in batches:
        con.cursor().executemany("INSERT INTO Table2 VALUES (?, ?)", batch)
    con.close()
    return path


@pytest.fixture(scope="module")
def expected(tmp_path_factory):
    """The rows of every table, by ostrix and by mdb-export, after the first
    commit and after the commit the parent is killed in."""
    folder = str(tmp_path_factory.mktemp("expected"))
    states = {}
    for name, batches in (("before", [FIRST]), ("after", [FIRST, OPEN, BIG])):
        path = written(copy(folder, name + ".accdb"), *batches)
        states[name] = (ostrix_rows(path), mdb_rows(path))
    return states


# The child opens a pooled connection, whose pool starts a validation thread,
# in a process forked while the parent's validation thread ran: a thread
# ThreadSanitizer refuses to start.
@pytest.mark.skipif(under_thread_sanitizer(), reason="ThreadSanitizer does not start threads after a multi-threaded fork")
@pytest.mark.parametrize("end", ["close", "exit", "free", "kill"])
def test_a_forked_child_never_touches_the_parents_files(tmp_path, expected, end):
    folder = str(tmp_path)
    main, other, own = copy(folder, "main.accdb"), copy(folder, "other.accdb"), copy(folder, "own.accdb")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    parent = subprocess.Popen([sys.executable, "-c", PARENT, main, other, own, end], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                              start_new_session=True)
    # A child or parent that hangs is stopped with everything it started.
    watchdog = threading.Timer(300, lambda: os.killpg(parent.pid, signal.SIGKILL))
    watchdog.start()
    try:
        parent.stdin.write(json.dumps([FIRST, OPEN, BIG]) + "\n")
        parent.stdin.flush()
        line = parent.stdout.readline()
        assert line, parent.stderr.read()
        report = json.loads(line)
        seen = report.pop("seen")
        opened_elsewhere = f"InterfaceError: the connection was opened by process {parent.pid}: a process made by " \
                           "fork() opens a connection of its own"
        for name in ("open anew", "open pooled anew"):
            assert "being used by another process" in seen.pop(name), name
        assert seen.pop("own connection") == "no error"
        assert seen == {name: opened_elsewhere for name in seen} and len(seen) == 17
        assert report == {"status": -signal.SIGKILL if end == "kill" else 0, "unchanged": True,
                          "rollback files": [True, True], "removed files held": []}
        # The parent holds its files still.
        for path in (main, other):
            with pytest.raises(ostrix.Error, match="being used by another process"):
                ostrix.connect(Database=path, DisablePooling=True)
        parent.stdin.write("\n")
        parent.stdin.flush()
        assert parent.stdout.readline().strip() == "committing"
        # Killed once its commit writes the database file, which then grows.
        size = os.path.getsize(main)
        deadline = time.monotonic() + 120
        while os.path.getsize(main) == size and parent.poll() is None and time.monotonic() < deadline:
            time.sleep(0.0002)
        parent.kill()
        parent.wait()
        errors = parent.stderr.read()
        assert "Traceback" not in errors and "Exception ignored" not in errors, errors
    finally:
        watchdog.cancel()
        try:
            os.killpg(parent.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        parent.wait()
    rows = ostrix_rows(main)
    assert not os.path.exists(main + "-rollback")
    state = "before" if rows == expected["before"][0] else "after"
    assert rows == expected[state][0]
    assert mdb_rows(main) == expected[state][1]
    extra = sorted(ostrix_rows(other)["Table3"])
    assert [r for r in extra if r[0] > 900] == [(901, "pooled"), (903, "parent")]
    assert (4000, "child") in ostrix_rows(own)["Table2"]


RUNNING = r'''
import hashlib, json, os, sys
import ostrix
path, action, end = sys.argv[1:4]
COUNT, FORK_AT = 9000, 3000


def digest():
    found = {}
    for name in (path, path + "-rollback"):
        try:
            with open(name, "rb") as f:
                found[name] = hashlib.sha256(f.read()).hexdigest()
        except FileNotFoundError:
            found[name] = None
    return found


con = ostrix.connect(Database=path, DisablePooling=True)
cur = con.cursor()
report = {}
child = False


def rows():
    global child
    for i in range(COUNT):
        if i == FORK_AT:
            before = digest()
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                child = True
                os.close(r)
                call = {"close": con.close, "cursor close": cur.close, "commit": con.commit}[action]
                try:
                    call()
                    seen = "no error"
                except Exception as e:
                    seen = f"{type(e).__name__}: {e}"
                os.write(w, seen.encode())
                os.close(w)
                # The child leaves the generator, and with it the statement.
                if end == "exit":
                    sys.exit(0)
                raise RuntimeError("the child leaves")
            os.close(w)
            with os.fdopen(r, "rb") as f:
                report["seen"] = f.read().decode()
            _, status = os.waitpid(pid, 0)
            report["status"] = os.waitstatus_to_exitcode(status)
            report["unchanged"] = digest() == before
        yield (20000 + i, f"running {i}")


try:
    cur.executemany("INSERT INTO Table2 VALUES (?, ?)", rows())
except RuntimeError:
    if not child:
        raise
    sys.exit(0)
cur.execute("SELECT count(*) FROM Table2 WHERE id >= 20000")
report["rows"] = cur.fetchone()[0]
con.close()
print(json.dumps(report), flush=True)
'''


@pytest.mark.parametrize("end", ["exit", "raise"])
@pytest.mark.parametrize("action", ["close", "cursor close", "commit"])
def test_a_child_forked_inside_a_running_executemany_ends_cleanly(tmp_path, action, end):
    """Closing in the child what the running statement uses is refused like
    every other use there; the child then leaves the statement and ends with
    status 0, and the parent writes every row and its files stay as they
    were while the child ran."""
    path = copy(str(tmp_path), "main.accdb")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", RUNNING, path, action, end], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr and "Exception ignored" not in done.stderr, done.stderr
    report = json.loads(done.stdout)
    seen = report.pop("seen")
    assert seen.startswith("InterfaceError: "), seen
    if action == "commit":
        assert "a process made by fork() opens a connection of its own" in seen
    else:
        assert "is running" in seen and "INSERT INTO Table2" in seen, seen
    assert report == {"status": 0, "unchanged": True, "rows": 9000}
