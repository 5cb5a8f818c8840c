"""Every real container of the corpus read through the module: every object the manifest lists
has its bytes, from a path, from bytes and from a file object alike; every entry reads; and the
tree extract() writes is the manifest's and the command's, with the command's words (none)."""

from __future__ import annotations

import io
import os
import unittest

import chmtree

import support


def first_entries(chm: chmtree.HelpFile) -> dict:
    """path below the output directory -> the first entry of that name, for the entries an
    extraction writes as files."""
    out = {}
    for entry in chm:
        if entry.is_folder or entry.is_internal or entry.is_unsafe or not entry.raw.startswith(b"/"):
            continue
        if entry.raw == b"/":
            continue
        out.setdefault(entry.raw[1:], entry)
    return out


class CorpusReads(unittest.TestCase):
    def test_every_object_the_manifest_lists_reads_exactly(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name):
                m = support.manifest(container.manifest)
                with chmtree.open(container.path) as chm:
                    for rel, (digest, size) in m.files.items():
                        data = chm.read(b"/" + rel)
                        self.assertEqual(len(data), size, rel)
                        self.assertEqual(support.sha256(data), digest, rel)
                        # The same object by its str name, where the name is UTF-8.
                        try:
                            text = rel.decode("utf-8")
                        except UnicodeDecodeError:
                            continue
                        self.assertEqual(support.sha256(chm.read("/" + text)), digest, rel)

    def test_entries_are_the_manifests_files_and_folders(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name):
                m = support.manifest(container.manifest)
                with chmtree.open(container.path) as chm:
                    files = first_entries(chm)
                    self.assertEqual(set(files), set(m.files))
                    for rel, entry in files.items():
                        self.assertEqual(entry.size, m.files[rel][1], rel)
                        self.assertFalse(entry.is_folder)
                        self.assertEqual(entry.is_system, rel[:1] in (b"#", b"$"), rel)
                        self.assertEqual(entry.name, entry.raw.decode("utf-8", "surrogateescape"))
                    for entry in chm:
                        self.assertEqual(entry.is_folder, entry.raw.endswith(b"/"), entry)
                        self.assertEqual(entry.is_internal, not entry.raw.startswith(b"/"), entry)
                        if entry.is_folder and entry.raw.startswith(b"/") and entry.raw != b"/":
                            self.assertIn(entry.raw[1:-1], m.dirs, entry)
                        if entry.is_folder:
                            self.assertEqual(entry.size, 0, entry)

    def test_every_entry_reads_whole_and_in_pieces(self) -> None:
        # The bookkeeping objects too: a sound container loses nothing. Pieces: the object cut in
        # three at places that do not fall on any boundary the reader has.
        for container in support.need_corpus(self):
            with self.subTest(container=container.name):
                with chmtree.open(container.path) as chm:
                    count = 0
                    for entry in chm:
                        if entry.is_folder:
                            continue
                        data = chm.read(entry)
                        self.assertEqual(len(data), entry.size, entry)
                        count += 1
                        if entry.size >= 3 and entry.index % 7 == 0:
                            a, b = entry.size // 3, entry.size * 2 // 3 + 1
                            self.assertEqual(chm.read(entry, 0, a) + chm.read(entry, a, b - a) + chm.read(entry, b),
                                             data, entry)
                    self.assertGreater(count, 0)
                    self.assertEqual(len(chm), sum(1 for _ in chm))

    def test_bytes_and_file_objects_give_what_the_path_gives(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name):
                with open(container.path, "rb") as f:
                    data = f.read()
                with chmtree.open(container.path) as by_path:
                    listing = [(e.raw, e.size, e.section, e.flags) for e in by_path]
                    wanted = {e.raw: by_path.read(e) for e in by_path if not e.is_folder}
                with open(container.path, "rb") as f:
                    sources = {"bytes": data, "bytearray": bytearray(data), "file": f, "BytesIO": io.BytesIO(data)}
                    for how, source in sources.items():
                        with chmtree.open(source) as chm:
                            self.assertEqual([(e.raw, e.size, e.section, e.flags) for e in chm], listing, how)
                            for entry in chm:
                                if not entry.is_folder:
                                    self.assertEqual(chm.read(entry), wanted[entry.raw], (how, entry))


class CorpusExtraction(unittest.TestCase):
    def test_tree_is_the_manifests_and_the_commands(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name), support.TempDir() as scratch:
                with chmtree.open(container.path) as chm:
                    events = chm.extract(os.path.join(scratch, "module"))
                self.assertEqual(list(events), [])
                self.assertEqual(events.missing, 0)
                self.assertIsNone(events.summary)
                got = support.tree(os.path.join(scratch, "module"))
                self.assertEqual(support.tree_difference(support.manifest_tree(support.manifest(container.manifest)), got), "")
                run = support.run_command(container.path, os.path.join(scratch, "command"))
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertEqual(support.tree_difference(support.tree(os.path.join(scratch, "command")), got), "")


if __name__ == "__main__":
    unittest.main()
