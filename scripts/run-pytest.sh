#!/usr/bin/env bash
# Runs the Python tests with the interpreter the module is built for, against
# the module of the given build folder. The interpreter itself carries no
# sanitizer: for a sanitizer build (make asan, make tsan) the sanitizer's
# run-time is preloaded so that the module can load, and Python's own small-
# object allocator is switched off (PYTHONMALLOC=malloc) so that every Python
# object comes from the sanitizer's allocator and a freed object is seen.
set -euo pipefail
python="${1:-/usr/bin/python3}"
build="${2:-build}"
cache="$build/CMakeCache.txt"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache" 2>/dev/null | head -n1; }
compiler="$(cached CMAKE_CXX_COMPILER)"
compiler="${compiler:-c++}"

# The C++ run-time is preloaded beside the sanitizer's: the sanitizer looks up
# the C++ exception entry points when it starts, before the module is loaded.
cxxrt="$("$compiler" -print-file-name=libstdc++.so)"
if [ "$(cached OSTRIX_SANITIZE)" = "ON" ]; then
  export LD_PRELOAD="$("$compiler" -print-file-name=libasan.so) $cxxrt"
  export PYTHONMALLOC=malloc
  # The interpreter keeps much of its memory until the process ends; leaks
  # are looked for in the C++ test programs instead.
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  echo "pytest under AddressSanitizer (LD_PRELOAD=$LD_PRELOAD, PYTHONMALLOC=malloc)"
elif [ "$(cached OSTRIX_TSAN)" = "ON" ]; then
  export LD_PRELOAD="$("$compiler" -print-file-name=libtsan.so) $cxxrt"
  export PYTHONMALLOC=malloc
  export TSAN_OPTIONS="halt_on_error=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
  echo "pytest under ThreadSanitizer (LD_PRELOAD=$LD_PRELOAD)"
fi

# With pytest-xdist the tests spread over CMAKE_BUILD_PARALLEL_LEVEL worker
# processes (make's JOBS), else over every core; each test works in a folder
# of its own (tmp_path) and opens the fixtures read-only, so workers share no
# file they write. Further arguments go to pytest.
parallel=()
if "$python" -c "import xdist" 2>/dev/null; then
  parallel=(-n "${CMAKE_BUILD_PARALLEL_LEVEL:-auto}")
fi
# A test that hangs fails with its name once it has run longer than any test
# needs on a loaded 2-core machine (pytest-timeout; OSTRIX_TEST_TIMEOUT
# seconds, 900 by default; the install test, which compiles the module,
# sets a longer limit of its own), and the run goes on.
limit=(--timeout "${OSTRIX_TEST_TIMEOUT:-900}")
OSTRIX_BUILD_DIR="$build" "$python" -m pytest -q -p no:cacheprovider "${parallel[@]}" "${limit[@]}" tests/python "${@:3}"
