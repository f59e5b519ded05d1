"""The module end to end on a copy of a fixture database: insert rows with
parameters, commit, and query them back through a new connection.

Usage: insert_and_query.py FIXTURE.accdb"""
import datetime
import os
import shutil
import sys
import tempfile

import ostrix

ROWS = [
    {"a": "pencil", "b": "HB, yellow", "c": 12, "d": 300, "e": 120000, "f": 0.35,
     "g": datetime.datetime(2026, 12, 1, 9, 30), "h": 4.2, "i": True},
    {"a": "eraser", "b": "white", "c": 3, "d": 45, "e": 8000, "f": 0.8,
     "g": datetime.datetime(2026, 12, 2, 14, 5), "h": 1.25, "i": False},
]


def main(source):
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "example.accdb")
        shutil.copyfile(source, copy)
        print(f"== a copy of {os.path.basename(source)}; autocommit off")
        con = ostrix.connect(Database=copy, Autocommit=False)
        cur = con.cursor()
        cur.executemany("INSERT INTO Table1 (A, B, C, D, E, F, G, H, I) "
                        "VALUES (:a, :b, :c, :d, :e, :f, :g, :h, :i)", ROWS)
        print(f"inserted {cur.rowcount} rows with named parameters; commit()")
        con.commit()
        con.close()

        con = ostrix.connect(Database=copy, ReadOnly=True)
        cur = con.cursor()
        cur.execute("SELECT A, B, C, E, G, H, I FROM Table1 WHERE G >= ? ORDER BY A", (datetime.datetime(2026, 1, 1),))
        print("== after reopening:", ", ".join(d[0] for d in cur.description))
        for row in cur:
            print(row)
        cur.execute("SELECT COUNT(*) FROM Table1")
        print("rows in Table1:", cur.fetchone()[0])
        con.close()


if __name__ == "__main__":
    main(sys.argv[1])
