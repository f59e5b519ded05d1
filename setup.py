"""The build step of `pip install --no-build-isolation .`: the project's CMake
build of the extension module alone (no tests, no benchmarks), for the
interpreter that runs this build, in a folder of its own (build-pip/)."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    """The version the CMake project declares."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(ostrix VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        folder = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(folder),
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        f"-DOSTRIX_PYTHON={sys.executable}",
                        "-DOSTRIX_TESTS=OFF", "-DOSTRIX_BENCH=OFF"], check=True)
        build = ["cmake", "--build", str(folder), "--target", "ostrix_extension"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.run(build, check=True)
        built = sorted(folder.glob("ostrix*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one ostrix module in {folder}, found {len(built)}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=[],
    py_modules=[],
    ext_modules=[Extension("ostrix", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}},
)
