"""A viewer in the browser: `python3 -m chmtree serve FILE.chm` serves the help file straight from
the container, through the library.

What it serves:
  /                  the start page: the contents as a collapsible tree and the index with a
                     filter box beside the default topic;
  /:chmtree/index    the index as HTML, which the start page loads when its Index tab is opened
                     (an index can hold tens of thousands of keywords);
  any other path     the object the path names, resolved as HelpFile.resolve resolves a link from
                     the root: %-escapes undone, "." and ".." taken (never above the root),
                     exact name then ASCII letters in either case. A name found only in another
                     case is answered with a redirect to the entry's own name, so that the
                     page's relative links resolve from there too. Nothing but the container's
                     entries is ever served: a path is only ever looked up among them.

Every object goes out with its content type (Entry.content_type), a text object with its charset:
the one it declares, else the help file's code page. HTML pages get two repairs on the way:
ms-its: links into this same help file (ms-its:FILE.chm::/page.htm, mk:@MSITStore:, its:) become
plain paths the browser can follow, and an empty <title /> written as XML becomes
<title></title> (a browser reading HTML takes <title /> as the start of a title that swallows
the rest of the page, which the help viewer did not). A lost object is answered with an error
page that names it and why its bytes could not be had; a missing one with 404.

":" cannot stand in a file name on Windows, so no help compiler makes an entry whose name begins
with "/:": the viewer's own pages cannot hide an entry.
"""

from __future__ import annotations

import html
import http.server
import re
import signal
import socketserver
import sys
import threading
import urllib.parse
from typing import Any, List, Optional, Tuple

from . import _document

# The viewer's own pages, apart from the container's names.
_OWN = "/:chmtree/"
_INDEX_PATH = _OWN + "index"

_TEXT_TYPES = ("text/", "application/xhtml+xml", "application/json", "application/xml")

# ms-its:FILE::, its:FILE::, mk:@MSITStore:FILE:: in a page's markup, up to the "::".
_ITS_LINK = re.compile(rb"(?i)(?<![\w.-])(?:ms-its|its|mk:@msitstore):([^\"'<>\s]*?)::")
# <title/> and <title ... />.
_EMPTY_TITLE = re.compile(rb"(?i)<title\b([^>]*?)/>")


def url_of(name: str) -> str:
    """The URL path of an entry's name: each byte that a URL path cannot hold as it is, %-escaped
    from the name's UTF-8."""
    return urllib.parse.quote(name.encode("utf-8", "surrogateescape"), safe="/!$&'()*+,;=:@~-._")


class Viewer:
    """What the server knows: the help file, and the pages it makes once."""

    def __init__(self, chm: Any, shown_name: str, verbose: bool = False) -> None:
        self.chm = chm
        self.shown_name = shown_name
        self.verbose = verbose
        self._lock = threading.Lock()
        self._start: Optional[bytes] = None
        self._index: Optional[bytes] = None
        self._log_lock = threading.Lock()

    def log(self, method: str, path: str, status: int, content_type: str) -> None:
        if self.verbose:
            with self._log_lock:
                sys.stderr.write("%s %s %d %s\n" % (method, path, status, content_type))
                sys.stderr.flush()

    # -- the start page --

    def start_page(self) -> bytes:
        with self._lock:
            if self._start is None:
                self._start = self._make_start_page()
            return self._start

    def _href(self, link: Optional[_document.Link], local: str) -> Tuple[str, str]:
        """The href of a sitemap's link, and its target frame."""
        if link is None:
            return "", ""
        if link.entry is not None:
            fragment = "#" + urllib.parse.quote(link.fragment, safe="") if link.fragment else ""
            return url_of(link.entry.name) + fragment, "page"
        if link.kind == _document.OUTSIDE:
            return local, "_blank"
        return url_of(link.path) if link.kind == _document.MISSING else "", "page"

    def _tree_html(self, nodes: List[Any], out: List[str]) -> None:
        out.append("<ul>")
        for node in nodes:
            href, target = self._href(node.link, node.local)
            name = html.escape(node.name or node.local or "(untitled)")
            label = ('<a href="%s" target="%s">%s</a>' % (html.escape(href), target, name)) if href else (
                "<span>%s</span>" % name)
            if node.children:
                out.append("<li><details><summary>%s</summary>" % label)
                self._tree_html(node.children, out)
                out.append("</details></li>")
            else:
                out.append("<li>%s</li>" % label)
        out.append("</ul>")

    def _make_start_page(self) -> bytes:
        chm = self.chm
        info = chm.info
        try:
            toc = chm.toc()
            toc_error = ""
        except Exception as error:  # a contents file whose bytes are lost
            toc, toc_error = [], str(error)
        first = info.default_entry
        if first is None:
            first = next((node.entry for node in _walk(toc) if node.entry is not None and not node.entry.is_folder),
                         None)
        start = url_of(first.name) if first is not None else _OWN + "none"
        tree: List[str] = []
        if toc:
            self._tree_html(toc, tree)
        else:
            tree.append('<p class="note">%s</p>' % html.escape(toc_error or "This help file has no table of contents."))
        title = info.title or self.shown_name
        has_index = info.index_entry is not None
        page = _START_PAGE.format(
            title=html.escape(title), tree="".join(tree), start=html.escape(start),
            index_tab="" if has_index else " disabled", index_path=_INDEX_PATH,
            whole="" if info.directory_whole and info.sections_whole else
            '<p class="note">This help file is cut short: some of its pages are lost.</p>')
        return page.encode("utf-8")

    # -- the index --

    def index_page(self) -> bytes:
        with self._lock:
            if self._index is None:
                self._index = self._make_index()
            return self._index

    def _make_index(self) -> bytes:
        try:
            keywords = self.chm.index()
        except Exception as error:
            return ('<p class="note">%s</p>' % html.escape(str(error))).encode("utf-8")
        if not keywords:
            return b'<p class="note">This help file has no index.</p>'
        out: List[str] = []
        self._keywords_html(keywords, out)
        return "".join(out).encode("utf-8")

    def _keywords_html(self, keywords: List[Any], out: List[str]) -> None:
        out.append("<ul>")
        for keyword in keywords:
            name = html.escape(keyword.keyword)
            found = [(title, entry) for title, entry in keyword.targets if entry is not None]
            out.append('<li data-k="%s">' % html.escape(keyword.keyword.lower()))
            if len(found) == 1 or (found and len(set(e.index for _, e in found)) == 1):
                out.append('<a href="%s" target="page">%s</a>' % (html.escape(url_of(found[0][1].name)), name))
            else:
                out.append("<span>%s</span>" % name)
                if found:
                    out.append('<ul class="pages">')
                    for title, entry in found:
                        out.append('<li><a href="%s" target="page">%s</a></li>' % (
                            html.escape(url_of(entry.name)), html.escape(title or entry.name)))
                    out.append("</ul>")
            if keyword.see_also:
                out.append(' <em>see also</em> <a href="#" class="see">%s</a>' % html.escape(keyword.see_also))
            if keyword.children:
                self._keywords_html(keyword.children, out)
            out.append("</li>")
        out.append("</ul>")

    # -- the container's objects --

    def rewrite_html(self, data: bytes) -> bytes:
        """A page's markup with the two repairs (see the module's head); pages in UTF-16 stay as they
        are."""
        if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
            return data

        def its(match: "re.Match[bytes]") -> bytes:
            link = self.chm.resolve(match.group(0) + b"/")
            if link.kind == _document.OTHER_FILE:
                return match.group(0)
            after = data[match.end():match.end() + 1]
            return b"" if after in (b"/", b"\\") else b"/"

        data = _ITS_LINK.sub(its, data)
        return _EMPTY_TITLE.sub(rb"<title\1></title>", data)


def _walk(nodes: List[Any]) -> Any:
    for node in nodes:
        yield node
        yield from _walk(node.children)


class _Handler(http.server.BaseHTTPRequestHandler):
    server_version = "chmtree"
    protocol_version = "HTTP/1.1"
    viewer: Viewer

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - the base class's name
        pass  # requests are logged with their content type by Viewer.log

    def do_HEAD(self) -> None:  # noqa: N802 - the base class's name
        self._answer(head=True)

    def do_GET(self) -> None:  # noqa: N802
        self._answer(head=False)

    def _send(self, status: int, content_type: str, body: bytes, head: bool,
              headers: Tuple[Tuple[str, str], ...] = ()) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if not head:
            self.wfile.write(body)
        self.viewer.log(self.command, self.path, status, content_type)

    def _error(self, status: int, title: str, detail: str, head: bool) -> None:
        body = _ERROR_PAGE.format(title=html.escape(title), detail=html.escape(detail),
                                  file=html.escape(self.viewer.shown_name)).encode("utf-8")
        self._send(status, "text/html; charset=utf-8", body, head)

    def _answer(self, head: bool) -> None:
        viewer = self.viewer
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        try:
            if path == "/":
                self._send(200, "text/html; charset=utf-8", viewer.start_page(), head)
                return
            if path == _INDEX_PATH:
                self._send(200, "text/html; charset=utf-8", viewer.index_page(), head)
                return
            if path.startswith(_OWN):
                self._error(404, "No default topic",
                            "This help file names no page to show first; choose one from its contents.", head)
                return
            self._object(path, head)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _object(self, path: str, head: bool) -> None:
        viewer = self.viewer
        chm = viewer.chm
        # Only the container's entries are ever looked up: a path is resolved among them from the
        # root, and what it names is served, or nothing is.
        link = chm.resolve(path.encode("latin-1", "replace"), "/")
        shown = urllib.parse.unquote(path, errors="replace")
        if link.entry is None:
            if link.kind == _document.MISSING:
                detail = "No entry %s in this help file." % link.path
                if link.cut_short:
                    detail += (" The help file is cut short: its directory ends early, and the entry may be among "
                               "what was lost.")
            else:
                detail = "%s does not name an object of this help file." % shown
            self._error(404, "Not in this help file", detail, head)
            return
        entry = link.entry
        if link.ignored_case:
            # The entry under its own name, so that relative links from it resolve from there.
            query = self.path[len(path):] if "?" in self.path else ""
            self._send(302, "text/html; charset=utf-8", b"", head, (("Location", url_of(entry.name) + query),))
            return
        if entry.is_folder:
            self._error(404, "A folder", "%s is a folder of this help file, which has no bytes of its own." %
                        entry.name, head)
            return
        from . import ObjectLost
        try:
            data = chm.read(entry)
        except ObjectLost as error:
            said = "".join(" %s." % line for line in error.messages)
            self._error(500, "Lost", "%s.%s The help file is damaged or cut short there: get a whole copy." %
                        (error.line, said), head)
            return
        content_type = _document.content_type(entry.raw, data[:512])
        if content_type.startswith(_TEXT_TYPES):
            charset = _document.page_charset(chm, data)
            if content_type == "text/html":
                data = viewer.rewrite_html(data)
            if charset:
                content_type += "; charset=" + charset
        self._send(200, content_type, data, head)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_server(chm: Any, path: str, bind: str = "127.0.0.1", port: int = 0, verbose: bool = False) -> _Server:
    """A server of the help file `chm` (opened from `path`) on `bind`:`port` (0: a free port the
    system chooses), listening but not yet serving."""
    import os

    viewer = Viewer(chm, os.path.basename(path), verbose)
    handler = type("Handler", (_Handler,), {"viewer": viewer})
    return _Server((bind, port), handler)


def address_of(server: _Server) -> str:
    host, port = server.server_address[:2]
    if isinstance(host, bytes):
        host = host.decode("ascii")
    if ":" in host:
        host = "[%s]" % host
    return "http://%s:%d/" % (host, port)


def serve_until_stopped(server: _Server) -> None:
    """Serves until Ctrl-C or SIGTERM, then closes the socket."""

    def stop(signum: int, frame: Any) -> None:
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGTERM, stop)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGTERM, previous)
        server.server_close()


_STYLE = """
html, body { height: 100%; margin: 0; }
body { display: flex; font: 14px/1.35 system-ui, sans-serif; }
#side { width: 22em; min-width: 12em; max-width: 60%; resize: horizontal; overflow: hidden; display: flex;
        flex-direction: column; border-right: 1px solid #ccc; background: #f7f7f7; }
#tabs { display: flex; border-bottom: 1px solid #ccc; }
#tabs button { flex: 1; padding: .4em; border: 0; background: none; font: inherit; cursor: pointer; }
#tabs button.on { background: #fff; font-weight: bold; }
#tabs button:disabled { color: #aaa; cursor: default; }
.panel { flex: 1; overflow: auto; padding: .3em .5em; }
.panel ul { list-style: none; margin: 0; padding-left: 1em; }
#contents > ul, #keywords > ul { padding-left: 0; }
.panel li { white-space: nowrap; }
.panel a { color: #035; text-decoration: none; }
.panel a:hover { text-decoration: underline; }
.panel a.current { background: #dde8f4; }
summary { cursor: pointer; }
#filter { width: 100%; box-sizing: border-box; margin-bottom: .4em; font: inherit; }
.note { color: #844; }
#page { flex: 1; border: 0; height: 100%; background: #fff; }
"""

_SCRIPT = """
var tabs = document.querySelectorAll('#tabs button');
var baseTitle = document.title;
var indexLoaded = false;
function show(name) {
  tabs.forEach(function (b) { b.classList.toggle('on', b.dataset.tab === name); });
  document.getElementById('contents').hidden = name !== 'contents';
  document.getElementById('index').hidden = name !== 'index';
  if (name === 'index' && !indexLoaded) {
    indexLoaded = true;
    fetch('{index_path}').then(function (r) { return r.text(); }).then(function (text) {
      document.getElementById('keywords').innerHTML = text;
      filter();
    });
  }
}
tabs.forEach(function (b) { b.addEventListener('click', function () { show(b.dataset.tab); }); });
function filter() {
  var word = document.getElementById('filter').value.trim().toLowerCase();
  document.querySelectorAll('#keywords > ul > li').forEach(function (li) {
    li.hidden = word !== '' && li.dataset.k.indexOf(word) !== 0;
  });
}
document.getElementById('filter').addEventListener('input', filter);
document.getElementById('keywords').addEventListener('click', function (event) {
  var see = event.target.closest('a.see');
  if (!see) return;
  event.preventDefault();
  document.getElementById('filter').value = see.textContent;
  filter();
});
document.getElementById('page').addEventListener('load', function () {
  var frame = document.getElementById('page'), here;
  try { here = frame.contentWindow.location.pathname; } catch (e) { return; }
  document.querySelectorAll('#contents a.current').forEach(function (a) { a.classList.remove('current'); });
  var found = Array.prototype.find.call(document.querySelectorAll('#contents a'), function (a) {
    return a.pathname === here;
  });
  if (found) {
    found.classList.add('current');
    for (var d = found.parentElement; d; d = d.parentElement) if (d.tagName === 'DETAILS') d.open = true;
  }
  try { document.title = frame.contentDocument.title ? frame.contentDocument.title + ' \\u2014 ' + baseTitle : baseTitle; }
  catch (e) {}
});
"""

_START_PAGE = ("""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title><style>""" + _STYLE.replace("{", "{{").replace("}", "}}")
               + """</style></head>
<body>
<nav id="side">
<div id="tabs"><button data-tab="contents" class="on">Contents</button><button data-tab="index"{index_tab}>Index</button></div>
<div id="contents" class="panel">{whole}{tree}</div>
<div id="index" class="panel" hidden><input id="filter" type="search" placeholder="Type the keyword to find" autocomplete="off"><div id="keywords">Loading the index&hellip;</div></div>
</nav>
<iframe id="page" name="page" src="{start}"></iframe>
<script>""" + _SCRIPT.replace("{", "{{").replace("}", "}}").replace("{{index_path}}", "{index_path}")
               + """</script>
</body></html>
""")

_ERROR_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title>
<style>body {{ font: 14px/1.4 system-ui, sans-serif; margin: 2em; }} h1 {{ font-size: 1.3em; color: #844; }}</style>
</head><body><h1>{title}</h1><p>{detail}</p><p><small>{file}</small></p></body></html>
"""
