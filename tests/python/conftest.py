# Makes the module built in the build folder importable by the tests.
import os
import sys

_build = os.environ.get("OSTRIX_BUILD_DIR", "build")
sys.path.insert(0, os.path.abspath(_build))
