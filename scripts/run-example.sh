#!/usr/bin/env bash
# The main example: until the Python module exists, the table-dump utility on
# a fixture database.
set -euo pipefail
build="${1:-build}"
fixtures="${OSTRIX_FIXTURES:-$(cd "$(dirname "$0")/.." && pwd)/../shared/fixtures}"
db="$fixtures/V2010/testV2010.accdb"
if [ ! -x "$build/tests/jetdump" ]; then
  echo "The table-dump utility arrives with the storage engine; nothing to run yet."
  exit 0
fi
echo "== tables of $(basename "$db")"
"$build/tests/jetdump" "$db"
echo "== Table1"
"$build/tests/jetdump" "$db" Table1
