# Makes the module built in the build folder importable by the tests.
import faulthandler
import os
import shutil
import sys

import pytest

_build = os.environ.get("OSTRIX_BUILD_DIR", "build")
sys.path.insert(0, os.path.abspath(_build))
# The test tier `ostrixtest`: the module with the tests' own framework
# connection class.
sys.path.insert(1, os.path.join(os.path.abspath(_build), "tests", "python"))


def fixtures_dir():
    """The folder of the Access test files: $OSTRIX_FIXTURES, else
    tests/fixtures of the source tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "fixtures")
    return os.path.abspath(os.environ.get("OSTRIX_FIXTURES") or default)


def fixture_path(name):
    """The path of a fixture (a path below the fixture folder), which must
    exist."""
    path = os.path.join(fixtures_dir(), name)
    assert os.path.exists(path), f"missing test database {path}"
    return path


def tool_path(name):
    """The path of a tool built beside the module (jetsql, jetdump)."""
    return os.path.join(os.path.abspath(_build), "bin", name)


def copy_of(tmp_path, name):
    """A copy of a fixture in the folder tmp_path, under its own file name."""
    target = tmp_path / os.path.basename(name)
    shutil.copyfile(fixture_path(name), target)
    return str(target)


def pytest_configure(config):
    """A missing fixture folder stops the run with one line."""
    folder = fixtures_dir()
    if not os.path.isdir(folder):
        raise pytest.UsageError(f"fixture folder not found: {folder} "
                                "(set OSTRIX_FIXTURES to the folder of the Access test databases)")


# How long after a test's time limit the watchdog below ends the process.
WATCHDOG_GRACE = 60


@pytest.fixture(autouse=True)
def hang_watchdog(request):
    """pytest-timeout fails a test that runs past its limit (--timeout, or
    its timeout mark) while Python code runs; a test stuck inside the
    module, which holds the interpreter lock, never lets it. There this
    watchdog thread, which needs no lock, writes every thread's traceback
    (the test's among them) and ends the process a little later, and the
    run reports the test as the one its worker crashed in."""
    mark = request.node.get_closest_marker("timeout")
    limit = mark.args[0] if mark and mark.args else request.config.getoption("timeout", None)
    if not limit:
        yield
        return
    faulthandler.dump_traceback_later(float(limit) + WATCHDOG_GRACE, exit=True)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()


def rss_bytes():
    """The resident set size of this process."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_sanitizer():
    """Whether the tests run with a sanitizer's run-time preloaded."""
    preload = os.environ.get("LD_PRELOAD", "")
    return "libasan" in preload or "libtsan" in preload


def under_thread_sanitizer():
    """Whether the tests run with ThreadSanitizer's run-time preloaded."""
    return "libtsan" in os.environ.get("LD_PRELOAD", "")
