"""The viewer in a real browser: `python3 -m chmtree serve` started on loopback, headless Chromium
driven over it (browser.py). The start page's DOM holds the contents' first entries; a page loads
its stylesheet and image, which the server is asked for and answers with their types; a link in
another case than its entry is followed; a path outside the container is refused. Run through
run_browser.py, which skips them where there is no Chromium."""

from __future__ import annotations

import html
import os
import signal
import subprocess
import sys
import unittest
from typing import List, Tuple

import chmtree

import browser
import support


class Server:
    """python3 -m chmtree serve -v FILE on a free loopback port; its log of requests once stopped."""

    def __init__(self, path: str) -> None:
        self.process = subprocess.Popen([sys.executable, "-m", "chmtree", "serve", "--verbose", "--port", "0", path],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=os.environ.copy())
        line = self.process.stdout.readline().decode("utf-8")
        if " at " not in line:
            self.stop()
            raise AssertionError("the server did not start: %r %s" % (line, self.log))
        self.address = line.split(" at ", 1)[1].split(" ", 1)[0].rstrip("/")
        self.log: List[Tuple[str, int, str]] = []

    def stop(self) -> List[Tuple[str, int, str]]:
        """Stops the server: each request it answered as (path, status, content type)."""
        self.process.send_signal(signal.SIGTERM)
        _, err = self.process.communicate(timeout=60)
        self.process.stdout.close()
        self.log = []
        for line in err.decode("utf-8", "replace").splitlines():
            parts = line.split(" ", 3)
            if len(parts) == 4 and parts[0] in ("GET", "HEAD"):
                self.log.append((parts[1], int(parts[2]), parts[3]))
        return self.log

    def __enter__(self) -> "Server":
        return self

    def __exit__(self, *exc_info: object) -> None:
        if self.process.poll() is None:
            self.stop()


class Browser(unittest.TestCase):
    def test_the_start_page_holds_the_contents_first_entries(self) -> None:
        shown = 0
        for container in support.need_corpus(self):
            with chmtree.open(container.path) as chm:
                toc = chm.toc()
            if not toc:
                continue
            with self.subTest(container=container.name), Server(container.path) as server:
                dom = browser.dump_dom(server.address + "/")
                first = [node.name for node in toc[:3]]
                if toc[0].children:
                    first.append(toc[0].children[0].name)
                for name in first:
                    self.assertIn(">%s<" % html.escape(name, quote=False), dom, name)
                self.assertIn('<iframe id="page"', dom)
                shown += 1
        self.assertGreater(shown, 0)

    def test_a_page_loads_its_stylesheet_and_image(self) -> None:
        with Server(support.fixture("document")) as server:
            dom = browser.dump_dom(server.address + "/docs/start.htm")
            log = server.stop()
        # The page's own script tells what the browser made of them: the stylesheet (named
        # .stylesheet, linked as ../Style/Main.stylesheet) applied, the image (../images/Logo.PNG)
        # decoded.
        self.assertIn('<p id="seen">background rgb(1, 2, 3), image 1x1</p>', dom)
        self.assertIn(("/Style/Main.stylesheet", 302, "text/html; charset=utf-8"), log)
        self.assertIn(("/style/main.stylesheet", 200, "text/css; charset=gbk"), log)
        self.assertIn(("/images/Logo.PNG", 302, "text/html; charset=utf-8"), log)
        self.assertIn(("/images/logo.png", 200, "image/png"), log)
        # The page itself: its <title /> repaired, so that its body is shown.
        self.assertIn("<h1>Start 概述</h1>", dom)

    def test_a_corpus_page_loads_its_stylesheets_and_images(self) -> None:
        checked = 0
        for container in support.need_corpus(self):
            with chmtree.open(container.path) as chm:
                page = chm.info.default_entry
                if page is None:
                    continue
                text = chm.text(page)
            if ".css" not in text.lower() or not any(kind in text.lower() for kind in (".png", ".gif", ".jpg", ".svg")):
                continue
            with self.subTest(container=container.name), Server(container.path) as server:
                browser.dump_dom(server.address + "/" + page.name.lstrip("/"))
                log = server.stop()
                styles = [entry for entry in log if entry[0].lower().endswith(".css")]
                images = [entry for entry in log if entry[0].lower().endswith((".png", ".gif", ".jpg", ".svg"))]
                self.assertTrue(styles, log)
                self.assertTrue(images, log)
                for path, status, content_type in styles + images:
                    self.assertEqual(status, 200, path)
                    expected = "text/css" if path.lower().endswith(".css") else "image/"
                    self.assertTrue(content_type.startswith(expected), (path, content_type))
                checked += 1
        self.assertGreater(checked, 0, "no corpus file's default topic has a stylesheet and an image")

    def test_a_link_in_another_case_is_followed(self) -> None:
        with Server(support.fixture("document")) as server:
            # Clicked by the page's own script (start.htm#follow clicks its link OTHER.HTM#part).
            dom = browser.dump_dom(server.address + "/docs/start.htm#follow")
            typed = browser.dump_dom(server.address + "/DOCS/Other.HTM")
            log = server.stop()
        self.assertIn('<h1 id="part">Other 概述</h1>', dom)
        self.assertIn('<h1 id="part">Other 概述</h1>', typed)
        self.assertIn(("/docs/OTHER.HTM", 302, "text/html; charset=utf-8"), log)
        self.assertIn(("/docs/other.htm", 200, "text/html; charset=utf-8"), log)

    def test_a_path_outside_the_container_is_refused(self) -> None:
        with Server(support.fixture("document")) as server:
            dom = browser.dump_dom(server.address + "/%2e%2e/%2e%2e/%2e%2e/etc/passwd")
            log = server.stop()
        self.assertIn("Not in this help file", dom)
        self.assertNotIn("root:", dom)
        # Besides the favicon a browser may ask for, the one request, refused.
        self.assertEqual([(path, status) for path, status, _ in log if path != "/favicon.ico"], [("/etc/passwd", 404)])

    def test_a_screenshot_of_the_start_page(self) -> None:
        containers = {c.name: c for c in support.need_corpus(self)}
        container = containers.get("AutoHotkey") or next(iter(containers.values()))
        target = os.environ.get("CHMTREE_SCREENSHOT") or os.path.join(support.fixtures_dir(), "viewer.png")
        with Server(container.path) as server:
            browser.screenshot(server.address + "/", target)
        with open(target, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print("screenshot of %s's start page: %s" % (container.name, target))


if __name__ == "__main__":
    unittest.main()
