"""The help file as a document through the module: the contents and the index as trees, links
resolved as the help viewer resolves them, page text in the right characters, content types, the
document's facts in Info, and a file cut short saying so; every corpus file's sitemaps through the
module as through the library."""

from __future__ import annotations

import ctypes
import os
import unittest
from typing import Any, List

import chmtree
from chmtree import _native

import support


def count(nodes: List[Any]) -> int:
    return sum(1 + count(node.children) for node in nodes)


def library_count(chm: chmtree.HelpFile, kind: int) -> int:
    """The items of a sitemap as the library reads it, straight through its C interface."""
    index = ctypes.c_size_t()
    handle = chm._acquire()
    try:
        if _native.find_sitemap(handle, kind, ctypes.byref(index), None) != 0:
            return 0
        sitemap = _native.Sitemap()
        assert _native.sitemap_open(handle, index.value, ctypes.byref(sitemap)) == 0
        try:
            return _native.sitemap_count(sitemap)
        finally:
            _native.sitemap_close(sitemap)
    finally:
        chm._release()


class DocumentFixture(unittest.TestCase):
    def setUp(self) -> None:
        self.chm = chmtree.open(support.fixture("document"))

    def tearDown(self) -> None:
        self.chm.close()

    def test_contents_as_a_tree(self) -> None:
        toc = self.chm.toc()
        self.assertEqual([node.name for node in toc], ["Start", "概述", "Web", "Gone", "Heading only"])
        start = toc[0]
        self.assertEqual(start.local, "DOCS/START.HTM")
        self.assertEqual(start.entry.name, "/docs/start.htm")
        self.assertTrue(start.link.ignored_case)
        self.assertEqual(start.params, [("Name", "Start"), ("Local", "DOCS/START.HTM")])
        self.assertEqual([(n.name, n.entry.name, n.link.fragment) for n in start.children],
                         [("Other page", "/docs/other.htm", "part")])
        # Named in gbk in the sitemap, in UTF-8 in the directory, with a backslash.
        self.assertEqual(toc[1].entry.name, "/docs/概述.htm")
        self.assertEqual((toc[2].entry, toc[2].link.kind), (None, "outside"))
        self.assertEqual((toc[3].entry, toc[3].link.kind, toc[3].link.path), (None, "missing", "/docs/gone.htm"))
        self.assertEqual((toc[4].local, toc[4].entry, toc[4].link), ("", None, None))

    def test_index_as_a_tree(self) -> None:
        index = self.chm.index()
        self.assertEqual([k.keyword for k in index], ["pages", "elsewhere"])
        pages = index[0]
        self.assertEqual([(name, entry.name) for name, entry in pages.targets],
                         [("The start", "/docs/start.htm"), ("The other", "/docs/other.htm")])
        self.assertEqual([(k.keyword, [e.name for _, e in k.targets]) for k in pages.children],
                         [("sub", ["/docs/other.htm"])])
        self.assertIsNone(pages.see_also)
        self.assertEqual((index[1].targets, index[1].see_also), ([], "pages"))

    def test_links_resolve_as_the_help_viewer_resolves_them(self) -> None:
        chm = self.chm
        cases = [
            ("OTHER.HTM#part", "/docs/start.htm", "entry", "/docs/other.htm", True, "part"),
            ("ms-its:document.chm::/docs/other.htm", "/docs/start.htm", "entry", "/docs/other.htm", False, None),
            ("mk:@MSITStore:C:\\Help\\Document.CHM::\\docs\\Start.htm", None, "entry", "/docs/start.htm", True, None),
            ("../images/Logo.PNG", chm.find("/docs/start.htm"), "entry", "/images/logo.png", True, None),
            ("%E6%A6%82%E8%BF%B0.htm?x=1", "/docs/start.htm", "entry", "/docs/概述.htm", False, None),
            ("%2e%2e/%2e%2e/%2e%2e/readme", "/docs/start.htm", "entry", "/readme", False, None),
            ("missing.htm", "/docs/start.htm", "missing", None, False, None),
            ("ms-its:foreign.chm::/x.htm", "/docs/start.htm", "other file", None, False, None),
            ("javascript:void(0)", "/docs/start.htm", "outside", None, False, None),
        ]
        for link, base, kind, entry, ignored_case, fragment in cases:
            with self.subTest(link=link):
                found = chm.resolve(link, base)
                self.assertEqual(found.kind, kind)
                self.assertEqual(found.entry.name if found.entry is not None else None, entry)
                self.assertEqual(found.ignored_case, ignored_case)
                self.assertEqual(found.fragment, fragment)
        other = chm.resolve("ms-its:foreign.chm::/x.htm#y")
        self.assertEqual((other.file, other.path, other.fragment), ("foreign.chm", "foreign.chm::/x.htm", "y"))
        self.assertEqual(chm.resolve(b"missing.htm", b"/docs/start.htm").path, "/docs/missing.htm")
        with self.assertRaises(TypeError):
            chm.resolve(5)  # type: ignore[arg-type]

    def test_info_gives_the_document(self) -> None:
        info = self.chm.info
        self.assertEqual((info.title, info.charset, info.compiled_file), ("Document 概述", "gbk", "document"))
        self.assertEqual(info.default_topic, "Docs\\Start.htm")
        self.assertEqual(info.default_entry.name, "/docs/start.htm")
        self.assertEqual((info.contents_entry.name, info.contents_named), ("/toc.hhc", True))
        self.assertEqual((info.index_entry.name, info.index_named), ("/Index.hhk", True))
        # /docs/lost.htm lies past the end of the file, as in a file cut short.
        self.assertEqual((info.directory_whole, info.sections_whole), (True, False))

    def test_text_in_the_right_characters(self) -> None:
        # No declaration: the help file's code page; a declaration: that one.
        self.assertIn("<h1>Start 概述</h1>", self.chm.text("/docs/start.htm"))
        self.assertIn("Other 概述", self.chm.text("/docs/other.htm"))
        self.assertEqual(self.chm.text("/docs/概述.htm"), "<html><body>概述</body></html>")
        self.assertIn("Start", self.chm.text("/DOCS/START.HTM", ignore_case=True))
        with self.assertRaises(chmtree.NoSuchEntry):
            self.chm.text("/DOCS/START.HTM")

    def test_read_ignoring_case(self) -> None:
        self.assertEqual(self.chm.read("/IMAGES/LOGO.png", ignore_case=True), self.chm.read("/images/logo.png"))
        self.assertEqual(self.chm.read("/images/logo.png", 1, 3, ignore_case=True), b"PNG")
        with self.assertRaises(chmtree.NoSuchEntry):
            self.chm.read("/IMAGES/LOGO.png")
        with self.assertRaises(chmtree.NoSuchEntry):
            self.chm.read("/nowhere", ignore_case=True)

    def test_content_types(self) -> None:
        cases = [("/toc.hhc", "text/html"), ("/Index.hhk", "text/html"), ("/style/main.stylesheet", "text/css"),
                 ("/images/logo.png", "image/png"), ("/readme", "text/plain"), ("/docs/", "application/octet-stream"),
                 ("/#SYSTEM", "application/octet-stream")]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.chm.find(name).content_type, expected)
        entry = self.chm.find("/readme")
        self.chm.close()
        # Without the help file open, a name without an extension tells nothing more.
        self.assertEqual(entry.content_type, "application/octet-stream")


class CutShort(unittest.TestCase):
    def test_a_file_cut_short_says_so(self) -> None:
        containers = {c.name: c for c in support.need_corpus(self)}
        container = containers.get("MarsWidget")
        if container is None:
            self.skipTest("MarsWidget.chm (directory at the end of the file) is not in the corpus")
        with open(container.path, "rb") as f:
            data = f.read()
        with chmtree.open(data) as whole:
            names = [e.name for e in whole]
            self.assertTrue(whole.info.directory_whole and whole.info.sections_whole)
        # Its directory stands at the end: a cut there loses entries; the first cut from the end
        # that keeps some of them and loses others.
        cuts = 0
        for keep in range(len(data) - 16384, len(data), 256):
            try:
                cut = chmtree.open(data[:keep])
            except chmtree.NotAHelpFile:
                continue
            with cut:
                kept = {e.name for e in cut}
                lost = [name for name in names if name not in kept]
                if not kept or not lost:
                    continue
                self.assertFalse(cut.info.directory_whole)
                with self.assertRaises(chmtree.NoSuchEntry) as caught:
                    cut.read(lost[-1])
                self.assertTrue(caught.exception.cut_short)
                self.assertIn("cut short", str(caught.exception))
                link = cut.resolve(lost[-1])
                self.assertEqual((link.kind, link.cut_short), ("missing", True))
                cuts += 1
        self.assertGreater(cuts, 0, "no cut of MarsWidget.chm keeps part of its directory")
        # A cut in the objects of a file whose directory comes first.
        first = containers.get("AutoHotkey")
        if first is not None:
            with open(first.path, "rb") as f:
                head = f.read()[: 1 << 20]
            with chmtree.open(head) as cut:
                self.assertTrue(cut.info.directory_whole)
                self.assertFalse(cut.info.sections_whole)
                with self.assertRaises(chmtree.NoSuchEntry) as caught:
                    cut.read("/no/such/page.htm")
                self.assertFalse(caught.exception.cut_short)


class Corpus(unittest.TestCase):
    def test_every_sitemap_gives_its_tree_through_the_module_as_through_the_library(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name), chmtree.open(container.path) as chm:
                info = chm.info
                toc = chm.toc()
                index = chm.index()
                self.assertEqual(count(toc), library_count(chm, 1))
                self.assertEqual(count(index), library_count(chm, 2))
                print("%s: contents %d nodes, index %d keywords" % (container.name, count(toc), count(index)))
                # The default topic resolves wherever the help file names one that is there.
                if info.default_topic:
                    self.assertIsNotNone(info.default_entry, info.default_topic)


if __name__ == "__main__":
    unittest.main()
