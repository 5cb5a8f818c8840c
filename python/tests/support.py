"""What the module's tests share: where the corpus, the command and the fixtures are, the
manifests, runs of the command, and trees read back from disk.

The tests take these from the environment, which ctest sets (python/CMakeLists.txt):

  CHMTREE_LIBRARY          the shared library the module loads (read by the module itself)
  CHMTREE_BIN              the chmtree command, whose results the module's must equal
  CHMTREE_REPO_CORPUS_DIR  the repository's tests/corpus
  CHMTREE_CORPUS_DIR       the directory of more containers, when the tests run; else
  CHMTREE_BUILD_CORPUS_DIR the build's setting of it (../shared/corpus by default)
  CHMTREE_MAKE_FIXTURES    the program that writes the small fixtures (make_fixtures.cpp)
  CHMTREE_SOURCE_DIR       the source tree (for sample/ and README.md)

A test that needs one of them that is not set is skipped, and says which.
"""

from __future__ import annotations

import functools
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
from typing import Dict, List, NamedTuple, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("CHMTREE_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))


def env_path(name: str) -> Optional[str]:
    value = os.environ.get(name)
    return value if value else None


def need(name: str) -> str:
    """The path the environment variable `name` gives, or the test is skipped."""
    value = env_path(name)
    if value is None:
        raise unittest.SkipTest("%s is not set (ctest sets it)" % name)
    return value


# ---- the corpus --------------------------------------------------------------------------------


class Container(NamedTuple):
    name: str
    path: str
    manifest: str


def corpus_dirs() -> List[str]:
    repo = env_path("CHMTREE_REPO_CORPUS_DIR") or os.path.join(SOURCE_DIR, "tests", "corpus")
    more = (env_path("CHMTREE_CORPUS_DIR") or env_path("CHMTREE_BUILD_CORPUS_DIR")
            or os.path.join(SOURCE_DIR, "..", "shared", "corpus"))
    return [repo, more]


@functools.lru_cache(maxsize=None)
def corpus() -> Tuple[Container, ...]:
    """Every NAME.chm with a NAME.manifest beside it in the corpus directories, sorted by name;
    the repository's copy where both have a name."""
    found: Dict[str, Container] = {}
    for directory in corpus_dirs():
        try:
            names = os.listdir(directory)
        except OSError:
            continue
        for file in names:
            stem, extension = os.path.splitext(file)
            manifest = os.path.join(directory, stem + ".manifest")
            if extension == ".chm" and os.path.exists(manifest) and stem not in found:
                found[stem] = Container(stem, os.path.join(directory, file), manifest)
    return tuple(found[name] for name in sorted(found))


def need_corpus(test: unittest.TestCase) -> Tuple[Container, ...]:
    containers = corpus()
    if not containers:
        test.skipTest("no NAME.chm with a NAME.manifest in %s" % " or ".join(corpus_dirs()))
    return containers


def largest_container() -> Optional[Container]:
    containers = corpus()
    if not containers:
        return None
    return max(containers, key=lambda c: os.path.getsize(c.path))


class Manifest(NamedTuple):
    files: Dict[bytes, Tuple[str, int]]  # path below the output directory -> (sha256, size)
    dirs: frozenset


@functools.lru_cache(maxsize=None)
def manifest(path: str) -> Manifest:
    """A manifest: "SHA256  SIZE  PATH" for a file, "dir  PATH/" for a folder."""
    files: Dict[bytes, Tuple[str, int]] = {}
    dirs = set()
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if not line:
                continue
            if line.startswith(b"dir  "):
                dirs.add(line[5:].rstrip(b"/"))
                continue
            digest, size, rel = line.split(b"  ", 2)
            files[rel] = (digest.decode("ascii"), int(size))
    return Manifest(files, frozenset(dirs))


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def decode(raw: bytes) -> str:
    """A stored name as the module gives it (UTF-8, other bytes as lone surrogates)."""
    return raw.decode("utf-8", "surrogateescape")


def encode(name: str) -> bytes:
    """The bytes of a name the module gives."""
    return name.encode("utf-8", "surrogateescape")


# ---- the fixtures ----------------------------------------------------------------------------


@functools.lru_cache(maxsize=None)
def fixtures_dir() -> str:
    """A directory with the fixtures that make_fixtures writes, made once per run."""
    tool = need("CHMTREE_MAKE_FIXTURES")
    directory = tempfile.mkdtemp(prefix="chmtree-fixtures-")
    subprocess.run([tool, directory], check=True)
    return directory


def fixture(name: str) -> str:
    path = os.path.join(fixtures_dir(), name + ".chm")
    if not os.path.exists(path):
        raise AssertionError("make_fixtures wrote no %s.chm" % name)
    return path


def fixtures() -> List[str]:
    """Every fixture's name."""
    return sorted(os.path.splitext(f)[0] for f in os.listdir(fixtures_dir()) if f.endswith(".chm"))


# ---- the command and trees ---------------------------------------------------------------------


class Run(NamedTuple):
    status: int
    stderr: bytes
    stdout: bytes


def run_command(container: str, outdir: str) -> Run:
    """chmtree CONTAINER OUTDIR, on one processor or several as the machine has them."""
    command = need("CHMTREE_BIN")
    done = subprocess.run([command, container, outdir], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return Run(done.returncode, done.stderr, done.stdout)


def tree(root: str) -> Dict[bytes, object]:
    """Everything below `root`: path -> "dir", ("link", target) or the file's sha256 and size."""
    out: Dict[bytes, object] = {}
    base = os.fsencode(root)
    for directory, subdirs, files in os.walk(base):
        for name in subdirs + files:
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, base)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[rel] = "dir"
            else:
                with open(path, "rb") as f:
                    data = f.read()
                out[rel] = (sha256(data), len(data))
    return out


def manifest_tree(m: Manifest) -> Dict[bytes, object]:
    out: Dict[bytes, object] = {rel: "dir" for rel in m.dirs}
    out.update(m.files)
    return out


def tree_difference(expected: Dict[bytes, object], actual: Dict[bytes, object], limit: int = 10) -> str:
    """"" when equal, else a few lines saying where they differ."""
    lines = []
    for rel in sorted(set(expected) | set(actual)):
        if expected.get(rel) != actual.get(rel):
            lines.append("%r: expected %r, got %r" % (rel, expected.get(rel), actual.get(rel)))
            if len(lines) == limit:
                lines.append("...")
                break
    return "\n".join(lines)


class TempDir:
    """A scratch directory, removed at the end of the `with` block."""

    def __enter__(self) -> str:
        self.path = tempfile.mkdtemp(prefix="chmtree-test-")
        return self.path

    def __exit__(self, *exc_info: object) -> None:
        shutil.rmtree(self.path, ignore_errors=True)
