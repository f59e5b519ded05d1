# Makes the module built in the build folder importable by the tests.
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


def rss_bytes():
    """The resident set size of this process."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_sanitizer():
    """Whether the tests run with a sanitizer's run-time preloaded."""
    preload = os.environ.get("LD_PRELOAD", "")
    return "libasan" in preload or "libtsan" in preload
