"""Repeated executions on a real Access file leave no references and no
memory behind: parameters of every kind, every fetch form and failures."""
import datetime
import os
import sys
import tracemalloc

import pytest

import ostrix
from conftest import fixtures_dir, rss_bytes, under_sanitizer

DATABASE = os.path.join(fixtures_dir(), "V2010", "testV2010.accdb")
RUNS = 10000


def test_ten_thousand_executions_keep_references_and_memory():
    con = ostrix.connect(Database=DATABASE, ReadOnly=True)
    cur = con.cursor()
    number, text, real = 333333333, "abcdefg", 444.555
    when = datetime.datetime(1974, 9, 21)
    blob = b"\x00\x01binary"
    named = {"c": 2, "text": text}
    positional = (number, text, real, when, blob)

    def run(n):
        for i in range(n):
            step = i % 5
            if step == 0:
                rows = cur.execute("SELECT A, E, F, G FROM Table1 WHERE E = ? OR A = ? OR F = ? OR G = ? OR B = ?",
                                   positional).fetchall()
                assert len(rows) == 1
            elif step == 1:
                assert cur.execute("SELECT A FROM Table1 WHERE C = :c AND A = :text", named).fetchone() == (text,)
            elif step == 2:
                assert sum(1 for _ in cur.execute("SELECT * FROM Table1")) == 2
            elif step == 3:
                with pytest.raises(ostrix.DatabaseError):
                    cur.execute("SELECT A FROM Table1 WHERE C = :c", {"missing": number})
            else:
                with pytest.raises(ostrix.DatabaseError):
                    cur.execute("SELECT nothing FROM NoSuchTable WHERE x = ?", (text,))

    try:
        run(500)
        watched = (number, text, real, when, blob, named, positional, con, cur)
        before = [sys.getrefcount(o) for o in watched]
        rss = rss_bytes()
        tracemalloc.start()
        try:
            start = tracemalloc.get_traced_memory()[0]
            run(RUNS)
            grown = tracemalloc.get_traced_memory()[0] - start
        finally:
            tracemalloc.stop()
        rss_grown = rss_bytes() - rss
        assert [sys.getrefcount(o) for o in watched] == before
        assert grown < 256 * 1024
        # The sanitizers keep freed memory in quarantine: RSS says nothing there.
        if not under_sanitizer():
            assert rss_grown < 8 * 1024 * 1024
    finally:
        con.close()
