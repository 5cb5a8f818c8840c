"""The viewer's server, over HTTP on loopback: the start page, objects with their content types and
charsets, links in another case redirected to their entries, ms-its: links and <title /> repaired,
lost and missing objects answered with pages that say so, nothing outside the container served
whatever the request, and every corpus file served."""

from __future__ import annotations

import http.client
import socket
import threading
import unittest
import urllib.parse
from typing import Dict, Optional, Tuple

import chmtree
from chmtree import _serve

import support


class Served:
    """A help file served on a free loopback port in a thread of this process."""

    def __init__(self, path: str) -> None:
        self.chm = chmtree.open(path)
        self.server = _serve.make_server(self.chm, path, "127.0.0.1", 0)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def get(self, path: str, method: str = "GET") -> Tuple[int, Dict[str, str], bytes]:
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def raw(self, request: bytes) -> bytes:
        """The whole answer to a request sent as these bytes, as no browser would send it."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.sendall(request)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
                if b"\r\n\r\n" in b"".join(chunks) and len(b"".join(chunks)) > 0:
                    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
                    length = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
                    if length and len(body) >= int(length[0].split(b":")[1]):
                        break
            return b"".join(chunks)

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
        self.chm.close()


def url(name: str) -> str:
    return _serve.url_of(name)


class Document(unittest.TestCase):
    def setUp(self) -> None:
        self.served = Served(support.fixture("document"))

    def tearDown(self) -> None:
        self.served.close()

    def test_the_start_page_holds_the_contents_and_shows_the_default_topic(self) -> None:
        status, headers, body = self.served.get("/")
        self.assertEqual((status, headers["content-type"]), (200, "text/html; charset=utf-8"))
        page = body.decode("utf-8")
        for text in ('href="/docs/start.htm" target="page">Start</a>', ">Other page</a>", ">概述</a>",
                     'href="http://example.org/" target="_blank"', '<iframe id="page" name="page" src="/docs/start.htm"',
                     "<span>Heading only</span>", 'id="filter"'):
            self.assertIn(text, page)
        status, headers, body = self.served.get("/:chmtree/index")
        self.assertEqual(status, 200)
        self.assertIn('data-k="pages"', body.decode("utf-8"))
        self.assertIn(">The other</a>", body.decode("utf-8"))

    def test_objects_with_their_types_and_charsets(self) -> None:
        cases = [
            ("/docs/start.htm", "text/html; charset=gbk"),
            ("/docs/other.htm", "text/html; charset=utf-8"),
            ("/style/main.stylesheet", "text/css; charset=gbk"),
            ("/images/logo.png", "image/png"),
            ("/toc.hhc", "text/html; charset=gbk"),
            ("/readme", "text/plain; charset=gbk"),
            ("/%23SYSTEM", "application/octet-stream"),
        ]
        for path, content_type in cases:
            with self.subTest(path=path):
                status, headers, body = self.served.get(path)
                self.assertEqual((status, headers["content-type"]), (200, content_type))
                if not path.endswith(".htm"):
                    self.assertEqual(body, self.served.chm.read(urllib.parse.unquote(path)))
        status, headers, body = self.served.get("/images/logo.png", "HEAD")
        self.assertEqual((status, headers["content-length"], body), (200, "68", b""))

    def test_a_name_in_another_case_redirects_to_its_entry(self) -> None:
        for path, entry in (("/DOCS/OTHER.HTM", "/docs/other.htm"), ("/Images/Logo.PNG?x=1", "/images/logo.png?x=1"),
                            ("/docs/%E6%A6%82%E8%BF%B0.HTM", "/docs/%E6%A6%82%E8%BF%B0.htm")):
            with self.subTest(path=path):
                status, headers, _ = self.served.get(path)
                self.assertEqual((status, headers["location"]), (302, entry))

    def test_pages_are_repaired_on_the_way(self) -> None:
        _, _, body = self.served.get("/docs/start.htm")
        self.assertIn(b"<title ></title>", body)
        self.assertNotIn(b"<title />", body)
        self.assertIn(b'href="/docs/other.htm"', body)  # ms-its: into this file
        self.assertIn(b'href="ms-its:foreign.chm::/x.htm"', body)  # into another: as written
        self.assertEqual(len(body), len(self.served.chm.read("/docs/start.htm")) + len(b"</title>") - 1
                         - len(b"ms-its:document.chm::"))

    def test_lost_and_missing_objects_say_so(self) -> None:
        status, headers, body = self.served.get("/docs/lost.htm")
        self.assertEqual((status, headers["content-type"]), (500, "text/html; charset=utf-8"))
        self.assertIn(b"Couldn&#x27;t read docs/lost.htm: beyond the end of the file", body)
        status, _, body = self.served.get("/docs/missing.htm")
        self.assertEqual(status, 404)
        self.assertIn(b"No entry /docs/missing.htm", body)
        status, _, body = self.served.get("/docs/")
        self.assertEqual(status, 404)
        self.assertIn(b"is a folder", body)

    def test_nothing_outside_the_container_is_served(self) -> None:
        requests = [b"/../../../../etc/passwd", b"/%2e%2e/%2e%2e/%2e%2e/etc/passwd", b"/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd",
                    b"/..%5C..%5Cetc%5Cpasswd", b"//etc/passwd", b"/\\..\\..\\etc\\passwd", b"/docs/../../../etc/passwd",
                    b"http://127.0.0.1/../../etc/passwd", b"/C:/Windows/win.ini", b"/etc/passwd%00.htm"]
        for path in requests:
            with self.subTest(path=path):
                answer = self.served.raw(b"GET " + path + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                status_line = answer.split(b"\r\n", 1)[0]
                self.assertTrue(status_line.startswith(b"HTTP/1.1 404") or status_line.startswith(b"HTTP/1.1 400"),
                                status_line)
                self.assertNotIn(b"root:", answer)
        # "/../readme" is the container's own /readme: never above the root.
        status, _, body = self.served.get("/../../readme")
        self.assertEqual((status, body), (200, self.served.chm.read("/readme")))


class CorpusServed(unittest.TestCase):
    def test_every_corpus_file_is_served(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name):
                served = Served(container.path)
                try:
                    chm = served.chm
                    status, _, start = served.get("/")
                    self.assertEqual(status, 200)
                    default: Optional[chmtree.Entry] = chm.info.default_entry
                    if default is not None:
                        self.assertIn(('src="%s"' % url(default.name)).encode(), start)
                    entries = [e for e in chm if not e.is_folder and not e.is_internal]
                    # Every object of the small files, every 40th of the large one, through HTTP
                    # with its bytes (a page repaired as the viewer repairs it) and its type.
                    step = 1 if len(entries) < 1000 else 40
                    for entry in entries[::step]:
                        status, headers, body = served.get(url(entry.name))
                        try:
                            data = chm.read(entry)
                        except chmtree.ObjectLost:
                            self.assertEqual(status, 500, entry.name)
                            continue
                        if entry.name != chm.find(entry.name).name:
                            continue  # a second entry of one name: the first is served
                        self.assertEqual(status, 200, entry.name)
                        self.assertTrue(headers["content-type"].startswith(entry.content_type), entry.name)
                        if entry.content_type == "text/html":
                            data = served.server.RequestHandlerClass.viewer.rewrite_html(data)
                        self.assertEqual(body, data, entry.name)
                finally:
                    served.close()


if __name__ == "__main__":
    unittest.main()
