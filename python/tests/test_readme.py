"""The example of README.md's "From Python" section runs as written, beside a copy of sample/,
and says what the sample holds."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import unittest

import support


def readme_example() -> str:
    with open(os.path.join(support.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## From Python\n(.*?)(?=^## )", text, re.S | re.M)
    if section is None:
        raise AssertionError("README.md has no section \"## From Python\"")
    block = re.search(r"```python\n(.*?)```", section.group(1), re.S)
    if block is None:
        raise AssertionError("the section \"From Python\" has no ```python block")
    return block.group(1)


class ReadmeExample(unittest.TestCase):
    def test_the_example_runs_as_written(self) -> None:
        code = readme_example()
        lines = [line for line in code.splitlines() if line.strip()]
        self.assertLessEqual(len(lines), 12, "the example is meant to be short")
        with support.TempDir() as scratch:
            shutil.copytree(os.path.join(support.SOURCE_DIR, "sample"), os.path.join(scratch, "sample"))
            done = subprocess.run([sys.executable, "-c", code], cwd=scratch, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "")
            self.assertIn("/guide/start.htm", done.stdout)
            self.assertIn("/images/logo.png 268 bytes", done.stdout)
            self.assertTrue(os.path.isfile(os.path.join(scratch, "sample-py", "guide", "usage.htm")))
            run = support.run_command(os.path.join(scratch, "sample", "help.chm"), os.path.join(scratch, "command"))
            self.assertEqual(run.status, 0)
            self.assertEqual(support.tree(os.path.join(scratch, "sample-py")), support.tree(os.path.join(scratch, "command")))


def document_blocks() -> tuple:
    """The C and the Python example of the section "The help file as a document"."""
    with open(os.path.join(support.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## The help file as a document\n(.*?)(?=^## )", text, re.S | re.M)
    if section is None:
        raise AssertionError("README.md has no section \"## The help file as a document\"")
    c = re.search(r"```c\n(.*?)```", section.group(1), re.S)
    python = re.search(r"```python\n(.*?)```", section.group(1), re.S)
    if c is None or python is None:
        raise AssertionError("the section \"The help file as a document\" lacks its ```c or ```python block")
    return c.group(1), python.group(1)


class ReadmeDocumentExamples(unittest.TestCase):
    def test_the_python_example_runs_as_written(self) -> None:
        _, code = document_blocks()
        done = subprocess.run([sys.executable, "-c", code], cwd=support.SOURCE_DIR, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(done.stdout.splitlines(), [
            "Simon Tatham's Portable Puzzle Collection -> /index.html",
            "Introduction -> /intro.html",
            "Black Box ['/blackbox.html']",
            "entry /index.html True top",
            "windows-1252 text/html",
            "<title>Simon Tatham's Portable Puzzle Collection</title>",
        ])

    def test_the_c_example_builds_and_prints_the_contents(self) -> None:
        code, _ = document_blocks()
        compiler = shutil.which(os.environ.get("CC", "cc"))
        if compiler is None:
            self.skipTest("no C compiler (cc) to build the example with")
        library = support.need("CHMTREE_LIBRARY")
        with support.TempDir() as scratch:
            source = os.path.join(scratch, "toc.c")
            with open(source, "w") as f:
                f.write(code)
            program = os.path.join(scratch, "toc")
            built = subprocess.run([compiler, "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-I",
                                    os.path.join(support.SOURCE_DIR, "include"), "-o", program, source, library],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual(built.returncode, 0, built.stdout)
            env = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(os.path.abspath(library)))
            done = subprocess.run([program, os.path.join(support.SOURCE_DIR, "tests", "corpus", "puzzles.chm")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            lines = done.stdout.splitlines()
            self.assertEqual(lines[:2], ["Simon Tatham's Portable Puzzle Collection", "Introduction"])
            self.assertEqual(len(lines), 124)


if __name__ == "__main__":
    unittest.main()
