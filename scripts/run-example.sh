#!/usr/bin/env bash
# The main example: the table-dump and SQL tools on fixture databases, then
# the Python module running a parameterised JOIN on one of them, then
# inserting rows with parameters into a copy of one, committing and querying.
set -euo pipefail
build="${1:-build}"
fixtures="${OSTRIX_FIXTURES:-$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures}"
if [ ! -d "$fixtures" ]; then
  echo "fixture folder not found: $fixtures (set OSTRIX_FIXTURES to the folder of the Access test databases)" >&2
  exit 1
fi
db="$fixtures/V2010/testV2010.accdb"
echo "== tables of $(basename "$db")"
"$build/bin/jetdump" "$db"
echo "== Table1"
"$build/bin/jetdump" "$db" Table1
join_db="$fixtures/V2010/indexTestV2010.accdb"
join_sql="SELECT t1.id, t1.data, t2.data AS data2, t3.data AS data3 FROM Table1 t1 JOIN Table2 t2 ON t2.id = t1.otherfk1 JOIN Table3 t3 ON t3.id = t1.otherfk2 ORDER BY t1.id"
echo "== $join_sql  ($(basename "$join_db"))"
"$build/bin/jetsql" "$join_db" "$join_sql"
echo "== Python: ostrix.connect() and a parameterised JOIN"
PYTHONPATH="$build" "${PYTHON:-/usr/bin/python3}" - "$fixtures/V2010/indexTestV2010.accdb" <<'PY'
import sys
import ostrix

con = ostrix.connect(Database=sys.argv[1], ReadOnly=True)
cur = con.cursor()
cur.execute("SELECT t1.id, t1.data, t2.data FROM Table1 t1 JOIN Table2 t2 ON t2.id = t1.otherfk1 "
            "WHERE t1.id >= :first ORDER BY t1.id", {"first": 1})
print([d[0] for d in cur.description])
for row in cur:
    print(row)
con.close()
PY
echo "== Python: insert with parameters, commit, query (on a copy of testV2010.accdb)"
PYTHONPATH="$build" "${PYTHON:-/usr/bin/python3}" "$(dirname "$0")/../examples/insert_and_query.py" "$fixtures/V2010/testV2010.accdb"
