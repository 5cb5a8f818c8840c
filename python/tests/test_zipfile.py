"""zipfile's shape: a zipfile user's first program (is_helpfile, namelist, getinfo, open() into
html.parser, extract of two members, verify) on every corpus file gives what the library's C
interface gives; and each of those names on the fixtures, with its errors: open() reads ranges
and never an object whole unless asked for all of it, extract() takes members and an empty
directory, verify() finds every loss and writes nothing."""

from __future__ import annotations

import ctypes
import errno
import html.parser
import io
import os
import random
import shutil
import unittest
import unittest.mock
from typing import Dict, List, Optional, Tuple

import chmtree
from chmtree import _native

import support

SAMPLE = os.path.join(support.SOURCE_DIR, "sample", "help.chm")
# The pages of a help file the first program parses (html.parser is slow on lcl.chm's 20,000).
PARSED = 200


# ---- the C interface, called directly ------------------------------------------------------------


class Library:
    """A handle of the library's own, opened and read through its C functions alone."""

    def __init__(self, path: str) -> None:
        handle = _native.Handle()
        status = _native.open_path(os.fsencode(path), None, ctypes.byref(handle))
        if status != 0:
            raise AssertionError("chmtree_open_path(%s) gives %d" % (path, status))
        self.handle = handle.value

    def close(self) -> None:
        _native.close(self.handle)

    def entries(self) -> List[Tuple[int, bytes, int, int]]:
        """(index, name, length, flags) of every entry."""
        out = []
        record = _native.Entry()
        for index in range(_native.entry_count(self.handle)):
            assert _native.entry_at(self.handle, index, ctypes.byref(record)) == 0
            out.append((index, ctypes.string_at(record.name, record.name_length), record.length, record.flags))
        return out

    def find(self, name: bytes) -> Optional[int]:
        index = ctypes.c_size_t()
        return index.value if _native.find(self.handle, name, len(name), 0, ctypes.byref(index)) == 0 else None

    def read(self, index: int, length: int) -> Tuple[int, bytes]:
        """The status of reading the whole object, and its bytes where it reads."""
        buffer = ctypes.create_string_buffer(max(length, 1))
        status = _native.read(self.handle, index, 0, buffer, length)
        return status, buffer.raw[:length] if status == 0 else b""


class Pages(html.parser.HTMLParser):
    """What a zipfile user's first indexer takes from a page: its title and its links."""

    def __init__(self) -> None:
        super().__init__()
        self.links: List[str] = []
        self.titles = 0

    def handle_starttag(self, tag: str, attrs: List[Tuple[str, Optional[str]]]) -> None:
        if tag == "a":
            self.links.extend(value for name, value in attrs if name == "href" and value)
        self.titles += tag == "title"


def first_program(path: str, out: str) -> Dict[str, object]:
    """The zipfile user's first program, written for chmtree as for zipfile."""
    result: Dict[str, object] = {"is": chmtree.is_helpfile(path)}
    with chmtree.open(path) as chm:
        names = chm.namelist()
        result["names"] = names
        result["infos"] = [(chm.getinfo(name).index, chm.getinfo(name).file_size) for name in names]
        pages = {}
        for name in names:
            info = chm.getinfo(name)
            if info.is_dir() or not name.lower().endswith((".htm", ".html")):
                continue
            if len(pages) == PARSED:
                break
            with chm.open(name) as f:
                parser = Pages()
                parser.feed(io.TextIOWrapper(f, encoding="latin-1").read())
                pages[name] = (parser.titles, len(parser.links))
        result["pages"] = pages
        files = [info for info in chm.infolist() if not info.is_dir() and info.filename.startswith("/")
                 and not info.is_unsafe]
        two = [files[0].filename, files[-1]] if len(files) > 1 else [f.filename for f in files]
        result["extracted"] = chm.extract(out, members=two)
        result["two"] = [m if isinstance(m, str) else m.filename for m in two]
        result["verify"] = chm.verify()
    return result


class FirstProgram(unittest.TestCase):
    def test_a_zipfile_users_first_program_gives_what_the_library_gives_on_every_corpus_file(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name), support.TempDir() as scratch:
                out = os.path.join(scratch, "two")
                got = first_program(container.path, out)
                library = Library(container.path)
                try:
                    entries = library.entries()
                    self.assertTrue(got["is"])
                    self.assertEqual(got["names"], [support.decode(raw) for _, raw, _, _ in entries])
                    firsts = [library.find(raw) for _, raw, _, _ in entries]
                    self.assertEqual(got["infos"], [(first, entries[first][2]) for first in firsts])
                    # Every page open()ed reads as the library reads it whole.
                    with chmtree.open(container.path) as chm:
                        for index, raw, _, flags in entries:
                            if flags & chmtree.FOLDER or not raw.lower().endswith((b".htm", b".html")):
                                continue
                            name = support.decode(raw)
                            status, data = library.read(index, entries[index][2])
                            self.assertEqual(status, 0, name)
                            with chm.open(name) as f:
                                self.assertEqual(f.read(), data, name)
                    self.assertEqual(bool(got["pages"]), any(raw.lower().endswith((b".htm", b".html"))
                                                             for _, raw, _, _ in entries))
                    # The two members and the folders on their way, with the library's bytes.
                    expected = {}
                    for name in got["two"]:  # type: ignore[attr-defined]
                        index = library.find(support.encode(name))
                        status, data = library.read(index, entries[index][2])
                        rel = support.encode(name)[1:]
                        expected[rel] = (support.sha256(data), len(data))
                        parts = rel.split(b"/")
                        for depth in range(1, len(parts)):
                            expected[b"/".join(parts[:depth])] = "dir"
                    self.assertEqual(support.tree_difference(expected, support.tree(out)), "")
                    self.assertEqual((got["extracted"].entries, got["extracted"].missing, list(got["extracted"])),
                                     (len(got["two"]), 0, []))  # type: ignore[arg-type]
                    # Sound files: nothing lost, as the library reads every object.
                    lost = [raw for index, raw, length, flags in entries
                            if not flags & chmtree.FOLDER and library.read(index, length)[0] != 0]
                    self.assertEqual((got["verify"], lost), ([], []))
                finally:
                    library.close()


class IsHelpfile(unittest.TestCase):
    def test_what_is_a_help_file_and_what_is_not(self) -> None:
        with open(SAMPLE, "rb") as f:
            data = f.read()
        self.assertTrue(chmtree.is_helpfile(SAMPLE))
        self.assertTrue(chmtree.is_helpfile(data))
        self.assertTrue(chmtree.is_helpfile(io.BytesIO(data)))
        with open(SAMPLE, "rb") as f:
            f.seek(10)
            self.assertTrue(chmtree.is_helpfile(f))
            self.assertEqual(f.tell(), 10)
        with support.TempDir() as scratch:
            self.assertFalse(chmtree.is_helpfile(os.path.join(scratch, "missing.chm")))
            self.assertFalse(chmtree.is_helpfile(scratch))
            # Cut inside its headers (before the directory) it is not one; cut inside the
            # directory it still is, and says what it lost.
            for cut, expected in ((0, False), (40, False), (80, False), (len(data) - 1, True)):
                with self.subTest(cut=cut):
                    path = os.path.join(scratch, "cut.chm")
                    with open(path, "wb") as f:
                        f.write(data[:cut])
                    self.assertIs(chmtree.is_helpfile(path), expected)
                    self.assertIs(chmtree.is_helpfile(data[:cut]), expected)
        self.assertFalse(chmtree.is_helpfile(b"PK\x03\x04 a zip archive"))
        with self.assertRaises(TypeError):
            chmtree.is_helpfile(3)  # type: ignore[arg-type]


class Names(unittest.TestCase):
    def test_namelist_infolist_and_getinfo(self) -> None:
        with chmtree.open(support.fixture("names")) as chm:
            entries = list(chm)
            self.assertEqual(chm.namelist(), [e.name for e in entries])
            self.assertEqual([(e.index, e.raw) for e in chm.infolist()], [(e.index, e.raw) for e in entries])
            info = chm.getinfo("/a/b.htm")
            self.assertEqual((info.filename, info.file_size, info.is_dir()), ("/a/b.htm", 14, False))
            self.assertTrue(chm.getinfo(b"/a/").is_dir())
            self.assertEqual(chm.getinfo("/latin1-\udce9\udcff.htm").raw, b"/latin1-\xe9\xff.htm")
            for missing in ("/nothing.htm", "a/b.htm", "/A/B.HTM"):
                with self.subTest(name=missing), self.assertRaises(KeyError) as caught:
                    chm.getinfo(missing)
                self.assertIsInstance(caught.exception, chmtree.NoSuchEntry)
                self.assertEqual(str(caught.exception), "no entry named %r" % missing)
            with self.assertRaises(TypeError):
                chm.getinfo(3)  # type: ignore[arg-type]


class Open(unittest.TestCase):
    def setUp(self) -> None:
        self.chm = chmtree.open(support.fixture("names"))
        self.addCleanup(self.chm.close)
        self.whole = self.chm.read("/big/one.htm")
        self.assertGreater(len(self.whole), 5 * io.DEFAULT_BUFFER_SIZE)

    def test_a_seekable_binary_file_object(self) -> None:
        with self.chm.open("/big/one.htm") as f:
            self.assertIsInstance(f, io.BufferedReader)
            self.assertEqual((f.name, f.mode, f.readable(), f.seekable(), f.writable()),
                             ("/big/one.htm", "rb", True, True, False))
            self.assertEqual(f.read(6), self.whole[:6])
            self.assertEqual(f.tell(), 6)
            self.assertEqual(f.readline(), self.whole[6:self.whole.index(b"\n") + 1])
            self.assertEqual(f.seek(-100, io.SEEK_END), len(self.whole) - 100)
            self.assertEqual(f.read(), self.whole[-100:])
            self.assertEqual(f.read(), b"")
            self.assertEqual(f.seek(10), 10)
            self.assertEqual(f.seek(5, io.SEEK_CUR), 15)
            buffer = bytearray(1000)
            self.assertEqual(f.readinto(buffer), 1000)
            self.assertEqual(bytes(buffer), self.whole[15:1015])
            self.assertEqual(f.seek(len(self.whole) + 10), len(self.whole) + 10)
            self.assertEqual(f.read(5), b"")
            with self.assertRaises(OSError):
                f.seek(-1)
            with self.assertRaises(io.UnsupportedOperation):
                f.fileno()
            f.seek(0)
            self.assertEqual(b"".join(f), self.whole)  # line by line
        self.assertTrue(f.closed)
        with self.assertRaises(ValueError):
            f.read()
        # At random, in pieces of every size, as a parser that seeks about reads it.
        shuffle = random.Random(5)
        with self.chm.open(self.chm.getinfo("/big/one.htm")) as f:
            for _ in range(200):
                at = shuffle.randrange(len(self.whole) + 1)
                size = shuffle.choice((1, 7, 4096, 8191, 8192, 8193, 70000))
                f.seek(at)
                self.assertEqual(f.read(size), self.whole[at:at + size], (at, size))
        with self.chm.open("/empty.txt") as f:
            self.assertEqual(f.read(), b"")

    def test_what_file_objects_are_given_to_reads_them(self) -> None:
        with self.chm.open("/big/one.htm") as f, support.TempDir() as scratch:
            with open(os.path.join(scratch, "copy"), "wb") as out:
                shutil.copyfileobj(f, out, 3000)
            with open(os.path.join(scratch, "copy"), "rb") as back:
                self.assertEqual(back.read(), self.whole)
        with self.chm.open("/index.htm") as f, io.TextIOWrapper(f, encoding="utf-8") as text:
            self.assertEqual(text.read(), "<html>index</html>")
            parser = Pages()
            parser.feed("<title>x</title>")
            self.assertEqual(parser.titles, 1)

    def test_an_object_is_read_in_ranges_never_whole_unless_all_of_it_is_asked_for(self) -> None:
        sizes: List[int] = []
        real = chmtree.HelpFile._read_at

        def counting(helpfile: chmtree.HelpFile, index: int, offset: int, target: object, size: int, name: str,
                     flags: int) -> None:
            sizes.append(size)
            real(helpfile, index, offset, target, size, name, flags)

        with unittest.mock.patch.object(chmtree.HelpFile, "_read_at", counting):
            with self.chm.open("/big/one.htm") as f:
                pieces = []
                while True:
                    piece = f.read(1000)
                    if not piece:
                        break
                    pieces.append(piece)
            self.assertEqual(b"".join(pieces), self.whole)
            self.assertTrue(sizes)
            self.assertLessEqual(max(sizes), io.DEFAULT_BUFFER_SIZE)
            self.assertEqual(sum(sizes), len(self.whole))
            sizes.clear()
            with self.chm.open("/big/one.htm") as f:
                f.read(10)
                self.assertEqual(f.read(), self.whole[10:])
            self.assertEqual(sizes, [io.DEFAULT_BUFFER_SIZE, len(self.whole) - io.DEFAULT_BUFFER_SIZE])

    def test_errors(self) -> None:
        for mode in ("w", "rt", "a", "r+", "x"):
            with self.subTest(mode=mode), self.assertRaises(ValueError):
                self.chm.open("/index.htm", mode)
        with self.assertRaises(IsADirectoryError):
            self.chm.open("/a/")
        with self.assertRaises(chmtree.NoSuchEntry):
            self.chm.open("/nothing.htm")
        with self.assertRaises(TypeError):
            self.chm.open(3)  # type: ignore[arg-type]
        f = self.chm.open("/big/one.htm")
        self.assertEqual(f.read(3), self.whole[:3])
        self.chm.close()
        with self.assertRaisesRegex(ValueError, "closed help file"):
            f.read()
        with self.assertRaisesRegex(ValueError, "closed"):
            self.chm.open("/index.htm")
        f.close()

    def test_a_lost_range_raises_and_the_ranges_before_and_after_it_read(self) -> None:
        with chmtree.open(support.fixture("damaged")) as chm:
            entry = chm.getinfo("/c3.htm")
            with chm.open(entry) as f:
                with self.assertRaises(chmtree.ObjectLost) as caught:
                    f.read()
                self.assertEqual(caught.exception.line, "Couldn't read c3.htm: compressed data damaged")
                f.seek(entry.size - 15)
                self.assertEqual(f.read(), b"</body></html>\n")
            with chm.open("/c1.htm") as f:
                self.assertEqual(f.read(), chm.read("/c1.htm"))


class Extract(unittest.TestCase):
    def test_members_by_name_and_by_entry_with_the_whole_extractions_events(self) -> None:
        path = support.fixture("lost")
        with chmtree.open(path) as chm, support.TempDir() as scratch:
            whole = chm.extract(os.path.join(scratch, "whole"))
            members = ["/c2.htm", chm.getinfo("/past-file-end.htm"), b"/plain.txt", "/c2.htm"]
            some = chm.extract(os.path.join(scratch, "some"), members=members)
            self.assertEqual(sorted(os.listdir(os.path.join(scratch, "some"))), ["c2.htm", "past-file-end.htm",
                                                                                 "plain.txt"])
            whole_tree = support.tree(os.path.join(scratch, "whole"))
            for rel, node in support.tree(os.path.join(scratch, "some")).items():
                self.assertEqual(node, whole_tree[rel], rel)
            self.assertEqual([e.text for e in some], ["Couldn't read past-file-end.htm: beyond the end of the file\n"])
            self.assertIn(some[0], list(whole))
            self.assertEqual((some.entries, some.missing), (3, 1))
            self.assertEqual(some.summary, "1 of 3 files and folders could not be extracted")
            # None at all: an empty tree.
            nothing = chm.extract(os.path.join(scratch, "nothing"), members=[])
            self.assertEqual((list(nothing), nothing.entries, os.listdir(os.path.join(scratch, "nothing"))), ([], 0, []))

    def test_a_member_deep_in_folders_and_one_passed_over(self) -> None:
        with chmtree.open(support.fixture("names")) as chm, support.TempDir() as scratch:
            out = os.path.join(scratch, "out")
            events = chm.extract(out, members=["/big/two.htm", "/../evil.htm"])
            self.assertEqual(support.tree(out), {
                b"big": "dir", b"big/two.htm": (support.sha256(chm.read("/big/two.htm")), chm.getinfo("/big/two.htm").size)})
            self.assertEqual([(e.kind, e.text) for e in events],
                             [(chmtree.EventKind.SKIPPED, "Skipped /../evil.htm: leads outside the output directory\n")])

    def test_members_that_cannot_be_extracted_are_refused_before_anything_is_made(self) -> None:
        with chmtree.open(support.fixture("names")) as chm, support.TempDir() as scratch:
            out = os.path.join(scratch, "out")
            cases = [
                (["/index.htm", "/nothing.htm"], chmtree.NoSuchEntry),
                (["::internal/thing"], ValueError),
                ("/index.htm", TypeError),
                (chm.getinfo("/index.htm"), TypeError),
                ([3], TypeError),
            ]
            for members, error in cases:
                with self.subTest(members=members), self.assertRaises(error):
                    chm.extract(out, members=members)  # type: ignore[arg-type]
                self.assertFalse(os.path.lexists(out))
            with chmtree.open(support.fixture("bare")) as other, self.assertRaises(ValueError):
                chm.extract(out, members=[other.getinfo("/only.htm")])
            self.assertFalse(os.path.lexists(out))

    def test_into_an_existing_empty_directory_with_exist_ok(self) -> None:
        with chmtree.open(SAMPLE) as chm, support.TempDir() as scratch:
            reference = os.path.join(scratch, "reference")
            chm.extract(reference)
            empty = os.path.join(scratch, "empty")
            os.mkdir(empty)
            with self.assertRaises(FileExistsError):
                chm.extract(empty)
            chm.extract(empty, exist_ok=True)
            self.assertEqual(support.tree(empty), support.tree(reference))
            # Made where it is missing, as without.
            chm.extract(os.path.join(scratch, "new"), exist_ok=True)
            self.assertEqual(support.tree(os.path.join(scratch, "new")), support.tree(reference))
            # One that holds anything: refused, and nothing written.
            full = os.path.join(scratch, "full")
            os.mkdir(full)
            with open(os.path.join(full, "mine.txt"), "w") as f:
                f.write("mine")
            with self.assertRaises(OSError) as caught:
                chm.extract(full, exist_ok=True)
            self.assertEqual(caught.exception.errno, errno.ENOTEMPTY)
            self.assertEqual(os.listdir(full), ["mine.txt"])
            # A link to an empty directory is not followed; a file is no directory.
            target = os.path.join(scratch, "target")
            os.mkdir(target)
            link = os.path.join(scratch, "link")
            os.symlink(target, link)
            with self.assertRaises(OSError) as caught:
                chm.extract(link, exist_ok=True)
            self.assertIn(caught.exception.errno, (errno.ELOOP, errno.ENOTDIR))
            self.assertEqual(os.listdir(target), [])
            with self.assertRaises(NotADirectoryError):
                chm.extract(os.path.join(full, "mine.txt"), exist_ok=True)


class Verify(unittest.TestCase):
    def test_every_loss_the_library_finds_and_nothing_written(self) -> None:
        for name in support.fixtures():
            with self.subTest(fixture=name), support.TempDir() as scratch:
                path = support.fixture(name)
                library = Library(path)
                try:
                    expected = []
                    for index, raw, length, flags in library.entries():
                        if flags & chmtree.FOLDER:
                            continue
                        status = library.read(index, length)[0]
                        if status != 0:
                            expected.append((raw, status))
                finally:
                    library.close()
                before = os.listdir(scratch)
                with chmtree.open(path) as chm:
                    lost = chm.verify()
                    self.assertEqual([(support.encode(e.name), e.status) for e in lost], expected)
                    for error in lost:
                        self.assertIsInstance(error, chmtree.ObjectLost)
                        self.assertTrue(str(error).startswith(path + ": Couldn't read "), str(error))
                self.assertEqual(os.listdir(scratch), before)

    def test_an_object_larger_than_a_piece_is_read_in_pieces(self) -> None:
        with chmtree.open(support.fixture("names")) as chm:
            sizes: List[int] = []
            real = chmtree.HelpFile._read_at

            def counting(helpfile: chmtree.HelpFile, index: int, offset: int, target: object, size: int, name: str,
                         flags: int) -> None:
                sizes.append(size)
                real(helpfile, index, offset, target, size, name, flags)

            with unittest.mock.patch("chmtree._reader.VERIFY_PIECE", 1000), \
                    unittest.mock.patch.object(chmtree.HelpFile, "_read_at", counting):
                self.assertEqual(chm.verify(), [])
            self.assertLessEqual(max(sizes), 1000)
            self.assertEqual(sum(sizes), sum(e.size for e in chm if not e.is_folder))
        with chmtree.open(support.fixture("damaged")) as chm:
            with unittest.mock.patch("chmtree._reader.VERIFY_PIECE", 1000):
                pieces = [(e.name, e.status) for e in chm.verify()]
            self.assertEqual(pieces, [(e.name, e.status) for e in chm.verify()])


if __name__ == "__main__":
    unittest.main()
