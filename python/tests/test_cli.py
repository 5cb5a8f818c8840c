"""python3 -m chmtree: each verb's output and exit status, its --help, and extract giving the tree,
the messages and the exit status of the chmtree command."""

from __future__ import annotations

import os
import subprocess
import sys
import unittest
from typing import List, Tuple

import chmtree

import support


def module(*arguments: str, timeout: float = 120) -> Tuple[int, bytes, str]:
    """Runs python3 -m chmtree ARGUMENTS: (status, stdout, stderr)."""
    done = subprocess.run([sys.executable, "-m", "chmtree", *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, env=os.environ.copy())
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


class Verbs(unittest.TestCase):
    def setUp(self) -> None:
        self.document = support.fixture("document")

    def test_every_verb_has_its_help(self) -> None:
        for verb in ("list", "cat", "info", "toc", "extract", "serve"):
            with self.subTest(verb=verb):
                status, out, _ = module(verb, "--help")
                self.assertEqual(status, 0)
                self.assertIn(b"usage:", out)
        status, out, _ = module("--help")
        self.assertEqual(status, 0)
        for verb in (b"list", b"cat", b"info", b"toc", b"extract", b"serve"):
            self.assertIn(verb, out)

    def test_a_wrong_command_line_is_status_2(self) -> None:
        for arguments in ([], ["frobnicate"], ["cat", self.document], ["list"], ["serve", "--port", "x", "f.chm"]):
            with self.subTest(arguments=arguments):
                status, out, err = module(*arguments)
                self.assertEqual(status, 2)
                self.assertEqual(out, b"")
                self.assertIn("usage:", err)

    def test_list_is_like_unzip_l(self) -> None:
        status, out, err = module("list", self.document)
        self.assertEqual((status, err), (0, ""))
        lines = out.decode("utf-8").splitlines()
        self.assertEqual(lines[0].split(), ["Length", "Section", "Flags", "Name"])
        with chmtree.open(self.document) as chm:
            entries = list(chm)
            rows = lines[2:2 + len(entries)]
            for entry, row in zip(entries, rows):
                length, section, flags, name = row.split(None, 3)
                self.assertEqual((int(length), int(section), name), (entry.size, entry.section, entry.name))
                self.assertEqual(flags[0] == "d", entry.is_folder)
            self.assertEqual(lines[-1].split()[:2], [str(sum(e.size for e in entries)), str(len(entries))])

    def test_cat_resolves_the_name(self) -> None:
        with chmtree.open(self.document) as chm:
            expected = chm.read("/images/logo.png")
        for name in ("/images/logo.png", "images/logo.png", "IMAGES\\LOGO.PNG", "/images/logo%2Epng#x"):
            with self.subTest(name=name):
                self.assertEqual(module("cat", self.document, name), (0, expected, ""))
        status, out, err = module("cat", self.document, "/nowhere.htm")
        self.assertEqual((status, out), (1, b""))
        self.assertIn("no such entry", err)
        status, out, err = module("cat", self.document, "/docs/lost.htm")
        self.assertEqual((status, out, err), (1, b"", "Couldn't read docs/lost.htm: beyond the end of the file\n"))
        status, _, err = module("cat", self.document, "http://example.org/")
        self.assertEqual(status, 1)
        self.assertIn("outside", err)

    def test_info_tells_the_facts(self) -> None:
        status, out, err = module("info", self.document)
        self.assertEqual((status, err), (0, ""))
        text = out.decode("utf-8")
        for expected in ("Document 概述", "Docs\\Start.htm (/docs/start.htm)", "/toc.hhc", "/Index.hhk", "936 (gbk)",
                         "0x0804", "objects lie past its end"):
            self.assertIn(expected, text)

    def test_toc_is_an_indented_tree(self) -> None:
        status, out, err = module("toc", self.document)
        self.assertEqual((status, err), (0, ""))
        lines = out.decode("utf-8").splitlines()
        self.assertEqual(lines[0], "Start  [/docs/start.htm]")
        self.assertEqual(lines[1], "  Other page  [/docs/other.htm]")
        self.assertEqual(lines[2], "概述  [/docs/概述.htm]")
        self.assertIn("Gone  [docs/gone.htm: missing]", lines)
        status, out, _ = module("toc", "--index", self.document)
        self.assertEqual(status, 0)
        self.assertEqual(out.decode("utf-8").splitlines()[:2],
                         ["pages  [/docs/start.htm, /docs/other.htm]", "  sub  [/docs/other.htm]"])
        status, out, err = module("toc", support.fixture("bare"))
        self.assertEqual((status, out), (1, b""))
        self.assertIn("no contents file", err)

    def test_files_that_cannot_be_opened(self) -> None:
        with support.TempDir() as scratch:
            not_help = os.path.join(scratch, "text.chm")
            with open(not_help, "w") as f:
                f.write("plain text\n")
            for verb in ("list", "info", "toc"):
                with self.subTest(verb=verb):
                    status, out, err = module(verb, not_help)
                    self.assertEqual((status, out), (1, b""))
                    self.assertIn("no directory of a help file found in it", err)
                    status, out, err = module(verb, os.path.join(scratch, "missing.chm"))
                    self.assertEqual((status, out, err), (255, b"", "chm_openfile: No such file or directory\n"))


class Extract(unittest.TestCase):
    def compare(self, container: str) -> None:
        with support.TempDir() as scratch:
            by_command = support.run_command(container, os.path.join(scratch, "command"))
            ours = os.path.join(scratch, "module")
            status, out, err = module("extract", container, ours)
            self.assertEqual(out, b"")
            self.assertEqual(status, by_command.status)
            self.assertEqual(err, by_command.stderr.decode("utf-8", "replace"))
            self.assertEqual(support.tree(ours), support.tree(os.path.join(scratch, "command")))

    def test_the_commands_tree_messages_and_status(self) -> None:
        for name in ("document", "lost", "names", "twice", "bare"):
            with self.subTest(fixture=name):
                self.compare(support.fixture(name))

    def test_an_output_directory_that_exists(self) -> None:
        with support.TempDir() as scratch:
            status, out, err = module("extract", support.fixture("document"), scratch)
            self.assertEqual((status, out), (255, b""))
            self.assertEqual(err, "Directory %s already exists; you must specify a new directory.\n" % scratch)


class Serve(unittest.TestCase):
    def test_serve_prints_the_address_and_stops_on_sigterm(self) -> None:
        import signal
        import urllib.request

        process = subprocess.Popen([sys.executable, "-m", "chmtree", "serve", "--port", "0", support.fixture("document")],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=os.environ.copy())
        try:
            line = process.stdout.readline().decode("utf-8")
            self.assertTrue(line.startswith("Serving "), line)
            address = line.split(" at ", 1)[1].split(" ", 1)[0]
            self.assertTrue(address.startswith("http://127.0.0.1:"), address)
            with urllib.request.urlopen(address, timeout=30) as response:
                self.assertEqual(response.status, 200)
                self.assertIn(b"Other page", response.read())
        finally:
            process.send_signal(signal.SIGTERM)
            status = process.wait(timeout=30)
            process.stdout.close()
            process.stderr.close()
        self.assertEqual(status, 0)

    def test_a_port_that_cannot_be_had(self) -> None:
        import socket

        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            status, out, err = module("serve", "--port", str(port), support.fixture("document"))
        self.assertEqual((status, out), (255, b""))
        self.assertIn("cannot serve on 127.0.0.1 port %d" % port, err)


if __name__ == "__main__":
    unittest.main()
