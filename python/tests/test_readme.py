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


class PackageReadme(unittest.TestCase):
    """python/README.md: its examples run as written, beside a copy of sample/, and each name of its
    table of zipfile's names is the module's."""

    def text(self) -> str:
        with open(os.path.join(support.SOURCE_DIR, "python", "README.md"), encoding="utf-8") as f:
            return f.read()

    def test_the_examples_run_as_written(self) -> None:
        blocks = re.findall(r"```python\n(.*?)```", self.text(), re.S)
        self.assertEqual(len(blocks), 2)
        outputs = []
        with support.TempDir() as scratch:
            shutil.copytree(os.path.join(support.SOURCE_DIR, "sample"), os.path.join(scratch, "sample"))
            for number, code in enumerate(blocks):
                # As a file: worker processes that spawn import it again.
                script = os.path.join(scratch, "example%d.py" % number)
                with open(script, "w") as f:
                    f.write(code)
                done = subprocess.run([sys.executable, script], cwd=scratch, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual((done.returncode, done.stderr), (0, ""), code)
                outputs.append(done.stdout.splitlines())
            run = support.run_command(os.path.join(scratch, "sample", "help.chm"), os.path.join(scratch, "command"))
            self.assertEqual(support.tree(os.path.join(scratch, "sample-out")),
                             support.tree(os.path.join(scratch, "command")))
            self.assertEqual(sorted(support.tree(os.path.join(scratch, "two"))), [b"images", b"images/logo.png",
                                                                                 b"index.htm"])
        first, second = outputs
        self.assertEqual(first[0], "True")
        self.assertIn("/images/logo.png 268 False", first)
        self.assertEqual(first[-2:], ["[]", "['/', '/about.htm', '/guide/'] 268"])
        self.assertEqual(second[0], "True")
        import chmtree

        with chmtree.open(os.path.join(support.SOURCE_DIR, "sample", "help.chm")) as chm:
            self.assertEqual(second[1], str([e.size for e in chm if not e.is_folder]))

    def test_the_zipfile_names_of_its_table_are_the_modules(self) -> None:
        import chmtree

        table = re.search(r"^### zipfile's names\n(.*?)(?=^### )", self.text(), re.S | re.M)
        self.assertIsNotNone(table)
        rows = [line for line in table.group(1).splitlines() if line.startswith("| `")]  # type: ignore[union-attr]
        named = []
        for row in rows:
            for name in re.findall(r"`(?:chmtree|chm|Entry)\.(\w+)", row.split("|")[1]):
                named.append(name)
        self.assertEqual(len(rows), 9)
        for name in named:
            with self.subTest(name=name):
                self.assertTrue(hasattr(chmtree, name) or hasattr(chmtree.HelpFile, name)
                                or hasattr(chmtree.Entry, name), name)
                owner = getattr(chmtree, name, None) or getattr(chmtree.HelpFile, name, None) or getattr(
                    chmtree.Entry, name)
                self.assertTrue(owner.__doc__, name)


if __name__ == "__main__":
    unittest.main()
