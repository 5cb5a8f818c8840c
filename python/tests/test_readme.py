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


if __name__ == "__main__":
    unittest.main()
