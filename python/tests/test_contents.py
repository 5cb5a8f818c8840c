"""HelpFile.contents(): every object of every corpus container, whole, cut short and overwritten,
given once with the bytes read() gives or, as the caller chooses, its ObjectLost with read()'s
reason (or raised at it); only the names given, each as often as given; leaving the loop early
stops the reads."""

from __future__ import annotations

import os
import tempfile
import unittest

import chmtree

import support
from test_damage import damaged_copies


def one_by_one(chm: chmtree.HelpFile):
    out = {}
    for entry in chm:
        if entry.is_folder:
            continue
        try:
            out[entry.index] = chm.read(entry)
        except chmtree.ObjectLost as lost:
            out[entry.index] = ("lost", lost.reason)
    return out


class Contents(unittest.TestCase):
    def check(self, path: str, what: str) -> None:
        try:
            chm = chmtree.open(path)
        except chmtree.NotAHelpFile:
            return
        with chm:
            want = one_by_one(chm)
        with chmtree.open(path) as chm:
            got = {}
            for entry, data in chm.contents(lost="yield"):
                self.assertNotIn(entry.index, got, "%s: %s given twice" % (what, entry.name))
                got[entry.index] = ("lost", data.reason) if isinstance(data, chmtree.ObjectLost) else data
            self.assertEqual(got.keys(), want.keys(), what)
            for index, data in want.items():
                self.assertTrue(got[index] == data, "%s: entry %d" % (what, index))
            lost = [index for index, data in want.items() if isinstance(data, tuple)]
            if lost:
                with self.assertRaises(chmtree.ObjectLost, msg=what):
                    for _ in chm.contents():
                        pass

    def test_every_object_as_read_gives_it_whole_and_damaged(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name):
                self.check(container.path, container.name)
                copies = damaged_copies(container)
                with tempfile.TemporaryDirectory() as scratch:
                    for what, data, _ in (copies[4], copies[-1]):
                        path = os.path.join(scratch, "d.chm")
                        with open(path, "wb") as f:
                            f.write(data)
                        self.check(path, "%s %s" % (container.name, what))

    def test_only_the_names_given_and_an_early_end(self) -> None:
        container = support.largest_container()
        if container is None:
            self.skipTest("no corpus")
        with chmtree.open(container.path) as chm:
            files = [entry for entry in chm if not entry.is_folder]
            chosen = [files[-1], files[0].name, files[-1]]
            given = [entry.index for entry, _ in chm.contents(chosen)]
            self.assertEqual(sorted(given), sorted([files[-1].index, files[0].index, files[-1].index]))
            with self.assertRaises(KeyError):
                list(chm.contents(["/no such name"]))
            with self.assertRaises(ValueError):
                list(chm.contents(lost="ignore"))
            for number, _ in enumerate(chm.contents()):
                if number == 3:
                    break
            # The reads stopped: the handle closes at once and reads again.
            self.assertEqual(len(chm.read(files[0])), files[0].size)


if __name__ == "__main__":
    unittest.main()
