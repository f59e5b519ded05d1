"""The install route of README.md: a virtual environment made with
/usr/bin/python3 -m venv --system-site-packages, `pip install
--no-build-isolation .` of a copy of the source tree without network access,
then ostrix imported from another folder and a fixture copy opened."""
import os
import shutil
import subprocess

import pytest

from conftest import fixtures_dir, under_sanitizer

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SYSTEM_PYTHON = "/usr/bin/python3"

CHECK = """
import os, shutil, sys
import ostrix
assert os.path.dirname(ostrix.__file__).startswith(sys.prefix), ostrix.__file__
copy = os.path.join(os.getcwd(), "copy.accdb")
shutil.copyfile(sys.argv[1], copy)
con = ostrix.connect(Database=copy)
cur = con.cursor()
cur.execute("SELECT A FROM Table1 ORDER BY A")
print([row[0] for row in cur.fetchall()])
con.close()
"""


def source_copy(target):
    """The source tree without its git data and build folders."""
    def skipped(folder, names):
        if os.path.abspath(folder) != ROOT:
            return []
        return [n for n in names if n == ".git" or n.startswith("build") or n.endswith(".egg-info")]
    shutil.copytree(ROOT, target, ignore=skipped)


def run(argv, cwd, env):
    r = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert r.returncode == 0, f"{' '.join(map(str, argv))} failed:\n{r.stdout[-4000:]}"
    return r.stdout


# pip compiles the whole module, without the build folder's compiler cache:
# on a loaded 2-core machine that can take most of an hour.
@pytest.mark.timeout(3600)
@pytest.mark.skipif(under_sanitizer(), reason="the install route builds its own module without sanitizers")
def test_pip_install_into_venv_and_import_elsewhere(tmp_path):
    source = tmp_path / "ostrix"
    source_copy(source)
    venv = tmp_path / "venv"
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "PYTHONHOME", "OSTRIX_BUILD_DIR", "VIRTUAL_ENV")}
    run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", str(venv)], tmp_path, env)
    python = str(venv / "bin" / "python")
    # --no-index: nothing may come from the network.
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--disable-pip-version-check", "."], source, env)

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    database = os.path.join(fixtures_dir(), "V2010", "testV2010.accdb")
    out = run([python, "-c", CHECK, database], elsewhere, env)
    assert out.strip() == "['a', 'abcdefg']"
