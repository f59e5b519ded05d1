"""The first program of README.md, run as the README gives it: its block is
taken from the README's text, run in a folder holding the fixture at the
path the program names (so that the clone's own copy is never the one
opened), and what it prints is compared with the output the README shows."""
import contextlib
import io
import os
import shutil
import tempfile
import textwrap
import warnings

import pytest

from conftest import fixture_path

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
FIXTURE = "tests/fixtures/V2010/testV2010.accdb"


def indented_blocks(section):
    """The code blocks (lines indented by four blanks) of a README section, dedented."""
    blocks, current = [], []
    for line in section.split("\n"):
        if line.startswith("    ") or (current and not line.strip()):
            current.append(line)
        elif current:
            blocks.append(textwrap.dedent("\n".join(current)).strip("\n") + "\n")
            current = []
    if current:
        blocks.append(textwrap.dedent("\n".join(current)).strip("\n") + "\n")
    return blocks


def first_program_section():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n## A first program\n")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def test_the_first_program_prints_what_the_readme_shows(tmp_path, monkeypatch):
    pytest.importorskip("pandas")
    program, output = indented_blocks(first_program_section())[:2]
    assert FIXTURE in program
    os.makedirs(tmp_path / os.path.dirname(FIXTURE))
    shutil.copyfile(fixture_path(FIXTURE.split("fixtures/", 1)[1]), tmp_path / FIXTURE)
    before = (tmp_path / FIXTURE).read_bytes()
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    printed = io.StringIO()
    with warnings.catch_warnings(), contextlib.redirect_stdout(printed):
        exec(compile(program, "README.md: A first program", "exec"), {"__name__": "__main__"})
    assert printed.getvalue() == output
    # The program wrote to its copy, not to the file it copied.
    assert (tmp_path / FIXTURE).read_bytes() == before
