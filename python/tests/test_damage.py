"""Damaged containers give through the module the losses the command names: every corpus
container cut short and overwritten in places, and the fixtures that make_fixtures writes (every
way an object can be lost, names passed over, a fatal condition). Read one object at a time, the
objects lost are the command's, with its words; extract() writes the command's tree and tells
its lines; every object that does read is exact."""

from __future__ import annotations

import os
import unittest
from typing import List, Tuple

import chmtree

import support

LOST_PREFIX = "Couldn't read "
SKIPPED_PREFIX = "Skipped "
NO_DIRECTORY = ": no directory of a help file found in it (not a CHM file, or cut short)\n"


def damaged_copies(container: support.Container) -> List[Tuple[str, bytes, bool]]:
    """(what, bytes, cut) of each damage done to the container: cut at a few lengths, and 64
    bytes overwritten at a few places. `cut` tells whether every object that reads must still
    have its manifest's bytes: overwritten stored bytes are wrong bytes that nothing can tell."""
    with open(container.path, "rb") as f:
        data = f.read()
    out = []
    for cut in (0, 100, len(data) // 10, len(data) // 2, len(data) * 9 // 10, len(data) - 1):
        out.append(("cut to %d bytes" % cut, data[:cut], True))
    for place in (len(data) * 2 // 5, len(data) * 3 // 5, len(data) * 4 // 5):
        junk = bytes((0x5A + 31 * i) & 0xFF for i in range(64))
        out.append(("64 bytes overwritten at %d" % place, data[:place] + junk + data[place + 64:], False))
    return out


def command_lines(stderr: bytes) -> List[str]:
    return stderr.decode("utf-8", "surrogateescape").splitlines(keepends=True)


def written_entries(chm: chmtree.HelpFile) -> List[chmtree.Entry]:
    """The entries an extraction writes as files, first of each name, in directory order."""
    seen = set()
    out = []
    for entry in chm:
        if entry.is_folder or entry.is_internal or entry.is_unsafe or entry.raw == b"/" or entry.raw in seen:
            continue
        seen.add(entry.raw)
        out.append(entry)
    return out


class Comparison(unittest.TestCase):
    """Checks one container, sound or damaged, against the command."""

    def compare(self, path: str, what: str, manifest: support.Manifest = None) -> None:
        with support.TempDir() as scratch:
            run = support.run_command(path, os.path.join(scratch, "command"))
            self.assertEqual(run.stdout, b"", what)
            lines = command_lines(run.stderr)
            try:
                chm = chmtree.open(path)
            except chmtree.NotAHelpFile as error:
                self.assertEqual(run.status, 1, what)
                self.assertEqual(run.stderr.decode("utf-8", "surrogateescape"), path + NO_DIRECTORY, what)
                self.assertEqual(str(error), path + NO_DIRECTORY.rstrip("\n"), what)
                return
            self.assertNotIn(NO_DIRECTORY, run.stderr.decode("utf-8", "surrogateescape"), what)
            with chm:
                # After a fatal condition the command wrote only part of the tree.
                written = os.path.join(scratch, "command") if run.status != 255 else None
                self.compare_reads(chm, lines, what, manifest, written)
            # A handle of its own for the extraction, as the command has: what the reader says
            # about a section is said when the handle first comes to it.
            with chmtree.open(path) as chm:
                self.compare_extraction(chm, run, scratch, what)

    def compare_reads(self, chm: chmtree.HelpFile, lines: List[str], what: str, manifest, written) -> None:
        lost = []
        for entry in written_entries(chm):
            try:
                data = chm.read(entry)
            except chmtree.ObjectLost as error:
                self.assertEqual(error.name, entry.name, what)
                self.assertIsInstance(error.status, chmtree.Status, what)
                self.assertEqual(error.reason, error.status.text, what)
                # str() names the help file first, as an OSError names its file.
                self.assertEqual(str(error), "%s: %s" % (chm.filename, error.line), what)
                lost.append(error.line + "\n")
                continue
            self.assertEqual(len(data), entry.size, (what, entry))
            if written is not None:
                with open(os.path.join(os.fsencode(written), entry.raw[1:]), "rb") as f:
                    self.assertEqual(data, f.read(), (what, entry))
            if manifest is not None and entry.raw[1:] in manifest.files:
                self.assertEqual(support.sha256(data), manifest.files[entry.raw[1:]][0], (what, entry))
        self.assertEqual(lost, [line for line in lines if line.startswith(LOST_PREFIX)], what)
        # What the reader said about the file: the lines of the command that name no entry and
        # are not its summary.
        said = {line.rstrip("\n") for line in lines
                if not line.startswith((LOST_PREFIX, SKIPPED_PREFIX)) and "could not be extracted" not in line
                and not line.startswith(("mkdir", "Couldn't open", "fopen:"))}
        self.assertEqual(set(chm.messages), said, what)

    def compare_extraction(self, chm: chmtree.HelpFile, run: support.Run, scratch: str, what: str) -> None:
        out = os.path.join(scratch, "module")
        try:
            events = chm.extract(out)
        except chmtree.ExtractionFailed as failure:
            self.assertEqual(run.status, 255, what)
            self.assertEqual("".join(e.text for e in failure.events) + failure.text,
                             run.stderr.decode("utf-8", "surrogateescape"), what)
        else:
            told = "".join(e.text for e in events)
            if events.summary is not None:
                told += events.summary + "\n"
            self.assertEqual(told, run.stderr.decode("utf-8", "surrogateescape"), what)
            self.assertEqual(run.status, 1 if told else 0, what)
            for event in events:
                self.assertIn(event.kind, (chmtree.EventKind.MESSAGE, chmtree.EventKind.LOST, chmtree.EventKind.SKIPPED))
                self.assertEqual(str(event), event.text.rstrip("\n"))
                if event.kind == chmtree.EventKind.LOST:
                    self.assertTrue(event.text.startswith(LOST_PREFIX), event)
                    self.assertTrue(event.text.endswith(": %s\n" % event.status.text), event)
                else:
                    self.assertEqual(event.status, chmtree.Status.OK, event)
            self.assertEqual(events.missing, sum(1 for e in events if e.kind != chmtree.EventKind.MESSAGE))
        self.assertEqual(support.tree_difference(support.tree(os.path.join(scratch, "command")), support.tree(out)),
                         "", what)


class DamagedCorpus(Comparison):
    def test_cut_and_overwritten_containers_lose_what_the_command_loses(self) -> None:
        for container in support.need_corpus(self):
            m = support.manifest(container.manifest)
            for what, data, cut in damaged_copies(container):
                with self.subTest(container=container.name, damage=what), support.TempDir() as scratch:
                    path = os.path.join(scratch, container.name + ".chm")
                    with open(path, "wb") as f:
                        f.write(data)
                    self.compare(path, "%s %s" % (container.name, what), m if cut else None)


class Fixtures(Comparison):
    def test_every_fixture_gives_what_the_command_gives(self) -> None:
        for name in support.fixtures():
            with self.subTest(fixture=name):
                self.compare(support.fixture(name), name)

    def lost(self, chm: chmtree.HelpFile, name: str) -> chmtree.ObjectLost:
        with self.assertRaises(chmtree.ObjectLost) as caught:
            chm.read(name)
        return caught.exception

    def test_each_way_of_losing_an_object_has_its_status_and_words(self) -> None:
        S = chmtree.Status
        cases = [
            ("lost", "/past-file-end.htm", S.LOST_PAST_FILE_END, "beyond the end of the file"),
            ("lost", "/no-section.htm", S.LOST_NO_SECTION, "no such section"),
            ("lost", "/past-section-end.htm", S.LOST_PAST_SECTION_END, "beyond the end of its section"),
            ("signature", "/c1.htm", S.LOST_UNDECODABLE, "its section cannot be decoded"),
            ("window", "/c3.htm", S.LOST_UNDECODABLE, "its section cannot be decoded"),
            ("damaged", "/c3.htm", S.LOST_DAMAGED, "compressed data damaged"),
            ("cut-content", "/c6.htm", S.LOST_CUT_SHORT, "compressed data cut short"),
            ("truncated", "/c6.htm", S.LOST_PAST_FILE_END, "beyond the end of the file"),
        ]
        for fixture, name, status, reason in cases:
            with self.subTest(fixture=fixture, name=name), chmtree.open(support.fixture(fixture)) as chm:
                error = self.lost(chm, name)
                self.assertEqual((error.name, error.status, error.reason), (name, status, reason))
                self.assertEqual(error.line, "Couldn't read %s: %s" % (name[1:], reason))
                self.assertEqual(str(error), "%s: Couldn't read %s: %s" % (support.fixture(fixture), name[1:], reason))
                self.assertIsInstance(error, chmtree.Error)
                # The stored object of the same file reads all the same.
                self.assertEqual(chm.read("/plain.txt"), b"plain")

    def test_objects_before_the_damage_read_and_a_range_reads_where_its_bytes_survive(self) -> None:
        with chmtree.open(support.fixture("damaged")) as chm:
            first = chm.read("/c1.htm")
            self.assertTrue(first.startswith(b"<html><head><title>page 1</title>"))
            self.assertTrue(first.endswith(b"</body></html>\n"))
            self.assertTrue(chm.read("/c6.htm").endswith(b"</body></html>\n"))
            entry = chm.find("/c3.htm")
            with self.assertRaises(chmtree.ObjectLost):
                chm.read(entry)
            # Its last bytes lie past the damaged stretch, in intervals that decode.
            self.assertTrue(chm.read(entry, entry.size - 15).endswith(b"</body></html>\n"))

    def test_an_object_of_length_zero_is_never_lost(self) -> None:
        with chmtree.open(support.fixture("lost")) as chm:
            self.assertEqual(chm.read("/empty-past-end.htm"), b"")

    def test_the_readers_lines_come_with_the_loss_and_stay_on_the_handle(self) -> None:
        cases = [
            ("signature", "Compression method not LZXC: LZXD"),
            ("window", "Window size invalid: 3"),
        ]
        for fixture, line in cases:
            with self.subTest(fixture=fixture), chmtree.open(support.fixture(fixture)) as chm:
                error = self.lost(chm, "/c2.htm")
                self.assertIn(line, error.messages)
                self.assertIn(line, chm.messages)
                # Not carried over to a later read that succeeds, nor to a later loss of another
                # kind.
                chm.read("/plain.txt")
        with chmtree.open(support.fixture("cut-content")) as chm:
            chm.read("/c1.htm")
            self.assertTrue(any(m.startswith("Warning: Content Length not same as Compressed Length")
                                for m in chm.messages), chm.messages)

    def test_a_name_with_control_bytes_is_shown_as_the_command_shows_it(self) -> None:
        with chmtree.open(support.fixture("lost")) as chm:
            error = self.lost(chm, "/lost-\x1b[2J\u0085.htm")
        self.assertEqual(error.line, "Couldn't read lost-\\x1B[2J\\xC2\\x85.htm: beyond the end of the file")
        self.assertEqual(str(error), support.fixture("lost") + ": " + error.line)

    def test_names_an_extraction_passes_over_are_told_as_skipped(self) -> None:
        with chmtree.open(support.fixture("names")) as chm, support.TempDir() as scratch:
            events = chm.extract(os.path.join(scratch, "out"))
        skipped = [(e.name, e.text) for e in events if e.kind == chmtree.EventKind.SKIPPED]
        self.assertEqual(skipped, [
            ("/../evil.htm", "Skipped /../evil.htm: leads outside the output directory\n"),
            ("//absolute.htm", "Skipped //absolute.htm: leads outside the output directory\n"),
            ("/" + "x" * 300, "Skipped /%s: name longer than 255 bytes\n" % ("x" * 300)),
        ])
        self.assertEqual(events.missing, 3)
        self.assertEqual(events.summary, "3 of %d files and folders could not be extracted" % events.entries)

    def test_a_fatal_condition_raises_with_the_commands_words(self) -> None:
        with chmtree.open(support.fixture("twice")) as chm, support.TempDir() as scratch:
            out = os.path.join(scratch, "out")
            with self.assertRaises(chmtree.ExtractionFailed) as caught:
                chm.extract(out)
            self.assertEqual(caught.exception.text, "mkdir failed on a\nmkdir: File exists\n")
            self.assertEqual(str(caught.exception), "mkdir failed on a\nmkdir: File exists")
            self.assertEqual(caught.exception.events, [])
            # What was written before it stays.
            self.assertEqual(sorted(os.listdir(out)), ["a", "x.txt"])
            # The handle still reads.
            self.assertEqual(chm.read("/later.txt"), b"later")


if __name__ == "__main__":
    unittest.main()
