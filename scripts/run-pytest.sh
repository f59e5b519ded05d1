#!/usr/bin/env bash
# Runs the Python tests, once there are any, with the interpreter the module is built for.
set -euo pipefail
python="${1:-/usr/bin/python3}"
build="${2:-build}"
if ! ls tests/python/test_*.py >/dev/null 2>&1; then
  echo "No Python tests yet."
  exit 0
fi
OSTRIX_BUILD_DIR="$build" "$python" -m pytest -q tests/python
