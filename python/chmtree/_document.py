"""The help file as a document: its contents and index as trees, links resolved as the help viewer
resolves them, page text in the right characters, content types.

HelpFile's methods toc(), index(), resolve(), text() and the properties Entry.content_type and
Info's document fields are defined here and called from chmtree/__init__.py; everything goes
through the library's document layer (chmtree_find_sitemap, chmtree_sitemap_open,
chmtree_resolve, chmtree_content_type, chmtree_page_charset).
"""

from __future__ import annotations

import codecs
import ctypes
import weakref
from typing import TYPE_CHECKING, Any, Callable, List, NamedTuple, Optional, Tuple, Union

from . import _native

if TYPE_CHECKING:  # pragma: no cover
    from . import Entry, HelpFile

# What a link leads to (Link.kind), as the library's CHMTREE_LINK_ values.
ENTRY = "entry"            #: an entry of this help file
MISSING = "missing"        #: a name in this help file that no entry bears
OTHER_FILE = "other file"  #: an object of another help file (ms-its:other.chm::/page.htm)
OUTSIDE = "outside"        #: a URL outside help files (http:, mailto:, javascript:, C:\\...)
_KINDS = {1: ENTRY, 2: MISSING, 3: OTHER_FILE, 4: OUTSIDE}

_LINK_IGNORED_CASE = 0x01
_LINK_CUT_SHORT = 0x02
CUT_DIRECTORY = 0x01
CUT_SECTIONS = 0x02
_NO_ITEM = _native.SIZE_MAX
_CONTENTS = 1
_INDEX = 2
_NAMED = 1

# The charsets the library names (as browsers do) by the codecs Python has for them; the Windows
# code pages where Python has them apart, since help files were written on Windows.
_CODECS = {
    "windows-1252": "cp1252", "gbk": "gbk", "gb18030": "gb18030", "big5": "cp950", "shift_jis": "cp932",
    "euc-kr": "cp949", "euc-jp": "euc_jp", "iso-2022-jp": "iso2022_jp", "windows-874": "cp874",
    "utf-8": "utf-8", "utf-16le": "utf-16-le", "utf-16be": "utf-16-be", "koi8-r": "koi8_r", "koi8-u": "koi8_u",
}


def codec_of(charset: str) -> Optional[str]:
    """The Python codec of a charset as the library names it ("windows-1251" -> "cp1251"), or None
    where Python has none."""
    if not charset:
        return None
    name = _CODECS.get(charset)
    if name is None and charset.startswith("windows-125"):
        name = "cp" + charset[8:]
    try:
        return codecs.lookup(name or charset).name
    except LookupError:
        return None


# ---- tokens: how an Entry finds its help file ----------------------------------------------------


class Token:
    """What marks the entries of one handle, and leads back to it (weakly) for what an entry
    cannot tell by itself, such as the content type of a name without an extension."""

    __slots__ = ("helpfile", "__weakref__")

    def __init__(self, helpfile: "HelpFile") -> None:
        self.helpfile = weakref.ref(helpfile)


# ---- records -------------------------------------------------------------------------------------


class Link(NamedTuple):
    """What a link leads to (HelpFile.resolve).

    `kind` is ENTRY ("entry"), MISSING ("missing"), OTHER_FILE ("other file") or OUTSIDE
    ("outside"); `entry` the Entry for ENTRY, else None; `path` the name looked up ("/docs/a.htm")
    for ENTRY and MISSING, FILE::/path for OTHER_FILE, the link as written for OUTSIDE; `fragment`
    what follows "#" in the link, None where nothing does; `ignored_case` whether the entry was
    found only with ASCII letters in either case (as the help viewer finds it; an extracted tree
    on a file system that tells case apart does not); `cut_short` whether a missing name may be
    among what a file cut short lost; `file` the other help file's name for OTHER_FILE.
    """

    kind: str
    entry: Optional["Entry"]
    path: str
    fragment: Optional[str]
    ignored_case: bool
    cut_short: bool
    file: Optional[str]


class TocNode(NamedTuple):
    """One item of the table of contents: its `name` (title), `local` (its link as written, ""
    where it has none), `entry` (the Entry it leads to, or None: no link, or one that leads to no
    entry here, as `link` tells), `params` (every param as (name, value), in order) and
    `children` (TocNodes)."""

    name: str
    local: str
    entry: Optional["Entry"]
    params: List[Tuple[str, str]]
    children: List["TocNode"]
    link: Optional[Link] = None


class IndexEntry(NamedTuple):
    """One keyword of the index: its `keyword`, `targets` (each page it leads to as (name,
    Entry or None)), `see_also` (a keyword it refers to instead, or None), `children`
    (sub-keywords as IndexEntries) and `params` (every param as (name, value), in order)."""

    keyword: str
    targets: List[Tuple[str, Optional["Entry"]]]
    see_also: Optional[str]
    children: List["IndexEntry"]
    params: List[Tuple[str, str]]


# ---- links ---------------------------------------------------------------------------------------


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "surrogateescape") if raw is not None else ""


def _link_bytes(link: Union[str, bytes]) -> bytes:
    if isinstance(link, str):
        return link.encode("utf-8", "surrogateescape")
    if isinstance(link, (bytes, bytearray, memoryview)):
        return bytes(link)
    raise TypeError("a link must be str or bytes, not %s" % type(link).__name__)


def resolve(helpfile: "HelpFile", link: Union[str, bytes], base: Any = None) -> Link:
    """HelpFile.resolve: see there."""
    from . import Entry

    raw = _link_bytes(link)
    if b"\0" in raw:
        raw = raw[:raw.index(b"\0")]
    if base is None:
        base_raw = b""
    elif isinstance(base, Entry):
        base_raw = base.raw
    else:
        base_raw = _link_bytes(base)
    # The link's bytes stay alive in `given` while the library points into them (the fragment).
    given = ctypes.create_string_buffer(raw, len(raw) + 1)
    record = _native.Link()
    record.size = ctypes.sizeof(_native.Link)
    size = 1024
    handle = helpfile._acquire()
    try:
        while True:
            path = ctypes.create_string_buffer(size)
            status = _native.resolve(handle, ctypes.cast(given, ctypes.c_char_p), base_raw, ctypes.byref(record),
                                     path, size)
            if status != 0 or record.path_length < size:
                break
            size = record.path_length + 1
        entry = helpfile._entry(handle, record.index) if status == 0 and record.kind == 1 else None
    finally:
        helpfile._release()
    if status == 7:
        raise MemoryError("not enough memory to resolve the link")
    if status != 0:
        raise ValueError("the library refused the link %r" % link)
    whole = path.raw[:record.path_length]
    fragment = None
    if record.fragment:
        fragment = _text(raw[record.fragment - ctypes.addressof(given):])
    kind = _KINDS.get(record.kind, OUTSIDE)
    other = _text(whole[:record.file_length]) if kind == OTHER_FILE else None
    return Link(kind, entry, _text(whole), fragment, bool(record.flags & _LINK_IGNORED_CASE),
                bool(record.flags & _LINK_CUT_SHORT), other)


# ---- sitemaps ------------------------------------------------------------------------------------


class _Item(NamedTuple):
    name: str
    local: str
    see_also: Optional[str]
    parent: int
    params: List[Tuple[str, str]]
    targets: List[Tuple[str, str]]


def find_sitemap(helpfile: "HelpFile", kind: int) -> Tuple[Optional["Entry"], bool]:
    """The contents (kind 1) or index (2) file's entry and whether the system object named it
    (else it is the first entry ending in .hhc or .hhk), or (None, False)."""
    index = ctypes.c_size_t()
    how = ctypes.c_int()
    handle = helpfile._acquire()
    try:
        status = _native.find_sitemap(handle, kind, ctypes.byref(index), ctypes.byref(how))
        entry = helpfile._entry(handle, index.value) if status == 0 else None
    finally:
        helpfile._release()
    if status == 7:
        raise MemoryError("not enough memory to find the sitemap")
    return entry, entry is not None and how.value == _NAMED


def _read_sitemap(helpfile: "HelpFile", entry: "Entry") -> Tuple[List[_Item], str]:
    """The items of the sitemap in `entry`, in document order, and the charset it was read in."""
    sitemap = _native.Sitemap()
    handle = helpfile._acquire()
    try:
        status = _native.sitemap_open(handle, entry.index, ctypes.byref(sitemap))
    finally:
        helpfile._release()
    if status != 0:
        raise helpfile._lost(status, entry.name, flags=entry.flags)
    try:
        items: List[_Item] = []
        record = _native.SitemapItem()
        record.size = ctypes.sizeof(_native.SitemapItem)
        count = _native.sitemap_count(sitemap)
        for i in range(count):
            _native.sitemap_item_at(sitemap, i, ctypes.byref(record))
            params = [(_text(record.params[k].name), _text(record.params[k].value)) for k in range(record.param_count)]
            targets = [(_text(record.targets[k].name), _text(record.targets[k].local))
                       for k in range(record.target_count)]
            parent = -1 if record.parent == _NO_ITEM else record.parent
            items.append(_Item(_text(record.name), _text(record.local),
                               _text(record.see_also) if record.see_also is not None else None, parent, params, targets))
        charset = _text(_native.sitemap_charset(sitemap))
    finally:
        _native.sitemap_close(sitemap)
    return items, charset


def _tree(items: List[_Item], make: Callable[[_Item, List[Any]], Any]) -> List[Any]:
    """The items as a tree: make(item, children) for each, the children's list filled later."""
    top: List[Any] = []
    children: List[List[Any]] = []
    nodes: List[Any] = []
    for item in items:
        mine: List[Any] = []
        node = make(item, mine)
        children.append(mine)
        nodes.append(node)
        (top if item.parent < 0 else children[item.parent]).append(node)
    return top


def toc(helpfile: "HelpFile") -> List[TocNode]:
    """HelpFile.toc: see there."""
    entry, _ = find_sitemap(helpfile, _CONTENTS)
    if entry is None:
        return []
    items, _ = _read_sitemap(helpfile, entry)

    def make(item: _Item, children: List[Any]) -> TocNode:
        link = resolve(helpfile, item.local, "/") if item.local else None
        return TocNode(item.name, item.local, link.entry if link is not None else None, item.params, children, link)

    return _tree(items, make)


def index(helpfile: "HelpFile") -> List[IndexEntry]:
    """HelpFile.index: see there."""
    entry, _ = find_sitemap(helpfile, _INDEX)
    if entry is None:
        return []
    items, _ = _read_sitemap(helpfile, entry)

    def make(item: _Item, children: List[Any]) -> IndexEntry:
        targets = [(name, resolve(helpfile, local, "/").entry) for name, local in item.targets]
        return IndexEntry(item.name, targets, item.see_also, children, item.params)

    return _tree(items, make)


# ---- info ----------------------------------------------------------------------------------------


def complete_info(helpfile: "HelpFile", info: Any, record: Any) -> Any:
    """Info with the document layer's fields: the charset, the compiled name, what a file cut short
    lost, and the default topic, contents and index files as entries."""
    charset = _text(record.charset) if record.charset else ""
    cut = record.cut_short

    def entry_of(raw: bytes, text: str) -> Optional["Entry"]:
        # The system object's strings are in the help file's code page, the directory's names in
        # UTF-8: as stored, then decoded.
        for name in (raw, text.encode("utf-8", "surrogateescape")):
            if name:
                link = resolve(helpfile, name, "/")
                if link.entry is not None and not link.entry.is_folder:
                    return link.entry
        return None

    contents, contents_named = find_sitemap(helpfile, _CONTENTS)
    index_entry, index_named = find_sitemap(helpfile, _INDEX)
    return info._replace(
        charset=charset, compiled_file=_text(record.compiled_file) if record.compiled_file else "",
        directory_whole=not cut & CUT_DIRECTORY, sections_whole=not cut & CUT_SECTIONS,
        default_entry=entry_of(info.raw.default_topic, info.default_topic),
        contents_entry=contents, contents_named=contents_named,
        index_entry=index_entry, index_named=index_named)


# ---- text and types ------------------------------------------------------------------------------


def declared_charset(head: bytes) -> str:
    """The charset a page whose first bytes are `head` declares, as the library names it; ""."""
    out = ctypes.create_string_buffer(80)
    length = _native.page_charset(head, len(head), out, len(out))
    return out.value.decode("ascii", "replace") if length < len(out) else ""


def page_charset(helpfile: "HelpFile", data: bytes) -> str:
    """The charset a page is read in: its byte-order mark or declaration, else the help file's."""
    return declared_charset(data[:1024]) or helpfile.info.charset


def text(helpfile: "HelpFile", name: Any, ignore_case: bool = False) -> str:
    """HelpFile.text: see there."""
    data = helpfile.read(name, ignore_case=ignore_case)
    charset = page_charset(helpfile, data)
    codec = codec_of(charset) or "utf-8"
    if codec.startswith("utf-8") and data.startswith(codecs.BOM_UTF8):
        data = data[3:]
    elif codec.startswith("utf-16") and data[:2] in (codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE):
        data = data[2:]
    return data.decode(codec, "replace")


_SNIFF = 512


def content_type(name: bytes, head: Optional[bytes]) -> str:
    """The content type of an object named `name` whose first bytes are `head` (None: unknown)."""
    head = head or b""
    kind: bytes = _native.content_type(name, len(name), head, len(head))
    return kind.decode("ascii")


def entry_content_type(entry: "Entry") -> str:
    """Entry.content_type: by the name, and where the name tells nothing, by the first bytes."""
    by_name = content_type(entry.raw, None)
    if entry.is_folder or by_name != "application/octet-stream" or entry.is_system or entry.is_internal:
        return by_name
    owner = entry._owner
    helpfile = owner.helpfile() if isinstance(owner, Token) else None
    if helpfile is None or helpfile.closed or entry.size == 0:
        return by_name
    from . import ObjectLost
    try:
        head = helpfile.read(entry, 0, min(entry.size, _SNIFF))
    except (ObjectLost, ValueError):
        return by_name
    return content_type(entry.raw, head)
