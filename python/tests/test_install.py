"""Where a Python programmer's Python is: the module installs with pip from the source tree into a
fresh venv with no network (--no-index --no-build-isolation), and the README's example runs there
against this build's library; where no library can be loaded, the import says how to get one; and
the module's type hints pass mypy --strict (Debian's mypy, where it is installed)."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import unittest
from typing import Dict, List, Optional

import support
import test_readme

PYTHON_DIR = os.path.join(support.SOURCE_DIR, "python")
# Debian's own interpreter, whose python3-venv, python3-setuptools and python3-wheel build the
# module with no network; the suite's own interpreter is tried too where it is another.
DEBIAN_PYTHON = "/usr/bin/python3"


def interpreters() -> List[str]:
    found = [sys.executable]
    if os.path.exists(DEBIAN_PYTHON) and os.path.realpath(DEBIAN_PYTHON) != os.path.realpath(sys.executable):
        found.append(DEBIAN_PYTHON)
    return found


def clean_environment(loads_library: bool = False, **extra: str) -> Dict[str, str]:
    """The environment of a user's shell: none of the suite's paths, no pip configuration of the
    machine's (no index, no links to wheels), no network needed; for a run that `loads_library`,
    a sanitized build's runtime ahead of the interpreter, as the suite's environment has it."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("PYTHON", "PIP_", "CHMTREE_", "VIRTUAL_ENV", "LD_LIBRARY_PATH"))}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PYTHONDONTWRITEBYTECODE="1", PYTHONNOUSERSITE="1")
    env.pop("LD_PRELOAD", None)
    if loads_library:
        for key in ("LD_PRELOAD", "ASAN_OPTIONS", "PYTHONMALLOC"):
            if key in os.environ:
                env[key] = os.environ[key]
    env.update(extra)
    return env


def run(command: List[str], env: Dict[str, str], cwd: Optional[str] = None) -> subprocess.CompletedProcess:  # type: ignore[type-arg]
    return subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)


def copy_of_the_package(into: str) -> str:
    """python/ as a checkout has it (the module, pyproject.toml, README.md), so that pip's build
    leaves nothing in the source tree."""
    where = os.path.join(into, "python")
    os.mkdir(where)
    for name in ("pyproject.toml", "README.md"):
        shutil.copyfile(os.path.join(PYTHON_DIR, name), os.path.join(where, name))
    shutil.copytree(os.path.join(PYTHON_DIR, "chmtree"), os.path.join(where, "chmtree"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    return where


def make_venv(python: str, where: str, test: unittest.TestCase) -> str:
    """A new venv of `python` at `where`, able to build a package with no network (setuptools and
    wheel in it, or else from the system's site packages: Debian's python3-setuptools and
    python3-wheel); its interpreter. Skips, saying why, where none can be made."""
    env = clean_environment()
    made = run([python, "-m", "venv", where], env)
    if made.returncode != 0:
        test.skipTest("%s -m venv cannot make a venv here (Debian: apt-get install python3-venv): %s"
                      % (python, made.stdout.strip().splitlines()[-1:]))
    inside = os.path.join(where, "bin", "python")
    if run([inside, "-c", "import setuptools, wheel"], env).returncode != 0:
        shutil.rmtree(where)
        made = run([python, "-m", "venv", "--system-site-packages", where], env)
        test.assertEqual(made.returncode, 0, made.stdout)
        if run([inside, "-c", "import setuptools, wheel"], env).returncode != 0:
            test.skipTest("a venv of %s has no setuptools and wheel to build with, nor network to fetch them "
                          "(Debian's python3 has them from python3-setuptools and python3-wheel)" % python)
    return inside


class PipInstall(unittest.TestCase):
    def test_pip_installs_the_module_from_the_tree_into_a_fresh_venv_where_the_readme_example_runs(self) -> None:
        library = support.need("CHMTREE_LIBRARY")
        example = test_readme.readme_example()
        for python in interpreters():
            with self.subTest(python=python), support.TempDir() as scratch:
                inside = make_venv(python, os.path.join(scratch, "venv"), self)
                package = copy_of_the_package(scratch)
                env = clean_environment()
                installed = run([inside, "-m", "pip", "install", "--no-index", "--no-build-isolation", package], env)
                self.assertEqual(installed.returncode, 0, installed.stdout)
                self.assertIn("Successfully installed chmtree-", installed.stdout)

                work = os.path.join(scratch, "work")
                shutil.copytree(os.path.join(support.SOURCE_DIR, "sample"), os.path.join(work, "sample"))
                env = clean_environment(True, CHMTREE_LIBRARY=library)
                where = run([inside, "-c", "import chmtree; print(chmtree.__file__); print(chmtree.library_path); "
                             "print(chmtree.__version__ == chmtree.library_version)"], env, work)
                self.assertEqual(where.returncode, 0, where.stdout)
                module, loaded, same = where.stdout.splitlines()
                self.assertTrue(module.startswith(os.path.join(scratch, "venv", "lib")), module)
                self.assertEqual((loaded, same), (library, "True"))
                # The package's typing marker goes with it.
                self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(module), "py.typed")))
                ran = run([inside, "-c", example], env, work)
                self.assertEqual(ran.returncode, 0, ran.stdout)
                self.assertIn("/images/logo.png 268 bytes", ran.stdout)
                self.assertTrue(os.path.isfile(os.path.join(work, "sample-py", "guide", "usage.htm")))
                # The module's command line, as `python -m chmtree` runs it.
                listed = run([inside, "-m", "chmtree", "list", os.path.join("sample", "help.chm")], env, work)
                self.assertEqual(listed.returncode, 0, listed.stdout)
                self.assertIn("/guide/start.htm", listed.stdout)

                # No library: the import says how to get one.
                missing = os.path.join(scratch, "no-such-dir", "libchmtree.so.1")
                failed = run([inside, "-c", "import chmtree"], clean_environment(True, CHMTREE_LIBRARY=missing), work)
                self.assertNotEqual(failed.returncode, 0)
                self.assertIn("ImportError: chmtree: cannot load the chmtree library (CHMTREE_LIBRARY=%s)" % missing,
                              failed.stdout)
                for advice in ("apt install libchmtree1", "cmake --build", "CHMTREE_LIBRARY"):
                    self.assertIn(advice, failed.stdout)

                removed = run([inside, "-m", "pip", "uninstall", "-y", "chmtree"], clean_environment())
                self.assertEqual(removed.returncode, 0, removed.stdout)
                self.assertEqual(os.listdir(os.path.dirname(module)) if os.path.isdir(os.path.dirname(module))
                                 else [], [])


class TypesAndDocs(unittest.TestCase):
    def test_every_public_name_has_a_docstring(self) -> None:
        import inspect

        import chmtree

        missing = []
        for name in chmtree.__all__:
            value = getattr(chmtree, name)
            if name == "Source":  # a type alias (typing.Union), described where it is defined
                continue
            if (inspect.isclass(value) or callable(value)) and not value.__doc__:
                missing.append(name)
            if inspect.isclass(value):
                for attribute, member in vars(value).items():
                    if attribute.startswith("_") or not (callable(member) or isinstance(member, property)):
                        continue
                    if not getattr(member, "__doc__", None):
                        missing.append("%s.%s" % (name, attribute))
        self.assertEqual(missing, [])

    def test_the_modules_type_hints_pass_mypy_strict(self) -> None:
        for python in interpreters():
            if run([python, "-m", "mypy", "--version"], clean_environment()).returncode == 0:
                break
        else:
            self.skipTest("mypy is not installed (Debian: apt-get install mypy)")
        with support.TempDir() as scratch:
            checked = run([python, "-m", "mypy", "--strict", "--cache-dir", os.path.join(scratch, "cache"),
                           "--python-version", "3.7", "-p", "chmtree"], clean_environment(MYPYPATH=PYTHON_DIR),
                          PYTHON_DIR)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertIn("Success: no issues found", checked.stdout)


if __name__ == "__main__":
    unittest.main()
