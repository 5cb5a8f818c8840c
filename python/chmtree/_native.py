"""The C library, loaded with ctypes, and the records and prototypes of its header.

Nothing here is part of the module's public face: chmtree/__init__.py wraps it.

Where the library comes from, in this order:

1. the environment variable CHMTREE_LIBRARY, the path of the shared library to load (a build
   tree's libchmtree.so.1, say); when it is set, nothing else is tried;
2. libchmtree.so.1 as the system's loader finds it (ld.so's cache, LD_LIBRARY_PATH, ...), which
   is where the libchmtree1 package puts it;
3. whatever ctypes.util.find_library("chmtree") names (other systems' naming).

The functions are taken from a ctypes.CDLL, never a PyDLL: every call into the library releases
the GIL for its duration, so that several Python threads read one handle at the same time.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from typing import Any, Optional

# The major version this module is written for, and the least version that has every function
# and record below (chmtree_version_number's MAJOR * 10000 + MINOR * 100 + PATCH).
ABI_MAJOR = 1
LEAST_VERSION = 10200

_SONAME = "libchmtree.so.1"


def _load() -> tuple[ctypes.CDLL, ctypes.CDLL, str]:
    """The library twice (once with errno kept for the calls that set it), and where it is."""
    override = os.environ.get("CHMTREE_LIBRARY")
    if override:
        candidates = [override]
    else:
        candidates = [_SONAME]
        found = ctypes.util.find_library("chmtree")
        if found and found != _SONAME:
            candidates.append(found)
    failures = []
    for candidate in candidates:
        try:
            lib = ctypes.CDLL(candidate)
            lib_errno = ctypes.CDLL(candidate, use_errno=True)
        except OSError as error:
            failures.append(str(error))
            continue
        return lib, lib_errno, candidate
    where = ("CHMTREE_LIBRARY=" + override) if override else _SONAME
    raise ImportError(
        "chmtree: cannot load the chmtree library (%s): %s. This module (pip's or the python3-chmtree "
        "package) needs libchmtree.so.1: install the libchmtree1 package (apt install libchmtree1, or "
        "apt install ./libchmtree1_*.deb, which cpack -G DEB makes in a build tree of chmtree's source), or "
        "build it from chmtree's source (cmake -S . -B build && cmake --build build --target chmtree_shared) and set "
        "CHMTREE_LIBRARY to the path of the libchmtree.so.1 it makes (build/libchmtree.so.1)"
        % (where, "; ".join(failures)))


lib, lib_errno, library_path = _load()

# ---- records -----------------------------------------------------------------------------------

MESSAGE_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)


class Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("max_memory", ctypes.c_uint64),
        ("threads", ctypes.c_uint),
        ("message", MESSAGE_FUNCTION),
        ("message_context", ctypes.c_void_p),
    ]


class Entry(ctypes.Structure):
    # The name as an address, not c_char_p: a stored name may hold a NUL byte, so its bytes are
    # taken with name_length.
    _fields_ = [
        ("name", ctypes.c_void_p),
        ("name_length", ctypes.c_size_t),
        ("length", ctypes.c_uint64),
        ("section", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
    ]


class Info(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("title", ctypes.c_char_p),
        ("default_topic", ctypes.c_char_p),
        ("contents_file", ctypes.c_char_p),
        ("index_file", ctypes.c_char_p),
        ("language", ctypes.c_uint32),
        ("code_page", ctypes.c_uint32),
        ("charset", ctypes.c_char_p),
        ("compiled_file", ctypes.c_char_p),
        ("cut_short", ctypes.c_uint32),
    ]


class Event(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("name", ctypes.c_char_p),
        ("status", ctypes.c_int),
        ("text", ctypes.c_char_p),
    ]


EVENT_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(Event))

# sig_atomic_t is an int on every system this runs on (glibc, musl, the BSDs, macOS).
SigAtomic = ctypes.c_int


class ExtractOptions(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("event", EVENT_FUNCTION),
        ("event_context", ctypes.c_void_p),
        ("stop", ctypes.POINTER(SigAtomic)),
        # Since 1.2.
        ("max_bytes", ctypes.c_uint64),
        ("only", ctypes.POINTER(ctypes.c_size_t)),
        ("only_count", ctypes.c_size_t),
    ]


# chmtree_read_each's callback (since 1.3): context, index, status, offset, bytes, length.
EACH_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_uint64,
                                 ctypes.c_void_p, ctypes.c_size_t)


class ReadEachOptions(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("only", ctypes.POINTER(ctypes.c_size_t)),
        ("only_count", ctypes.c_size_t),
        ("threads", ctypes.c_uint),
        ("piece", ctypes.c_size_t),
    ]


class ExtractResult(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("entries", ctypes.c_uint64),
        ("missing", ctypes.c_uint64),
    ]


# The document layer's records (since 1.2).


class Param(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", ctypes.c_char_p)]


class Target(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("local", ctypes.c_char_p)]


class SitemapItem(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("name", ctypes.c_char_p),
        ("local", ctypes.c_char_p),
        ("see_also", ctypes.c_char_p),
        ("depth", ctypes.c_size_t),
        ("parent", ctypes.c_size_t),
        ("child_count", ctypes.c_size_t),
        ("next_sibling", ctypes.c_size_t),
        ("params", ctypes.POINTER(Param)),
        ("param_count", ctypes.c_size_t),
        ("targets", ctypes.POINTER(Target)),
        ("target_count", ctypes.c_size_t),
    ]


class Link(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("kind", ctypes.c_int),
        ("flags", ctypes.c_uint32),
        ("index", ctypes.c_size_t),
        # An address into the link given, not c_char_p: the caller wants its place, not a copy.
        ("fragment", ctypes.c_void_p),
        ("path_length", ctypes.c_size_t),
        ("file_length", ctypes.c_size_t),
    ]


# ---- prototypes --------------------------------------------------------------------------------

Handle = ctypes.c_void_p
_status = ctypes.c_int


def _function(library: ctypes.CDLL, name: str, restype: Any, *argtypes: Any) -> Any:
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


version = _function(lib, "chmtree_version", ctypes.c_char_p)
version_number = _function(lib, "chmtree_version_number", ctypes.c_int)
status_text = _function(lib, "chmtree_status_text", ctypes.c_char_p, _status)
options_init = _function(lib, "chmtree_options_init", None, ctypes.POINTER(Options))

# The opening calls tell the system's reason through errno.
open_path = _function(lib_errno, "chmtree_open_path", _status, ctypes.c_char_p, ctypes.POINTER(Options),
                      ctypes.POINTER(Handle))
open_fd = _function(lib_errno, "chmtree_open_fd", _status, ctypes.c_int, ctypes.POINTER(Options),
                    ctypes.POINTER(Handle))
open_memory = _function(lib_errno, "chmtree_open_memory", _status, ctypes.c_void_p, ctypes.c_size_t,
                        ctypes.POINTER(Options), ctypes.POINTER(Handle))
close = _function(lib, "chmtree_close", None, Handle)

entry_count = _function(lib, "chmtree_entry_count", ctypes.c_size_t, Handle)
entry_at = _function(lib, "chmtree_entry_at", _status, Handle, ctypes.c_size_t, ctypes.POINTER(Entry))
find = _function(lib, "chmtree_find", _status, Handle, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                 ctypes.POINTER(ctypes.c_size_t))
read = _function(lib, "chmtree_read", _status, Handle, ctypes.c_size_t, ctypes.c_uint64, ctypes.c_void_p,
                 ctypes.c_size_t)
get_info = _function(lib, "chmtree_get_info", _status, Handle, ctypes.POINTER(Info))
# Since 1.3.
read_each_options_init = _function(lib, "chmtree_read_each_options_init", None, ctypes.POINTER(ReadEachOptions))
read_each = _function(lib, "chmtree_read_each", _status, Handle, ctypes.POINTER(ReadEachOptions), EACH_FUNCTION,
                      ctypes.c_void_p)
extract_into = _function(lib_errno, "chmtree_extract_into", _status, Handle, ctypes.c_int,
                         ctypes.POINTER(ExtractOptions), ctypes.POINTER(ExtractResult))


# The document layer (since 1.2).
Sitemap = ctypes.c_void_p
find_sitemap = _function(lib, "chmtree_find_sitemap", _status, Handle, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t),
                         ctypes.POINTER(ctypes.c_int))
sitemap_open = _function(lib, "chmtree_sitemap_open", _status, Handle, ctypes.c_size_t, ctypes.POINTER(Sitemap))
sitemap_close = _function(lib, "chmtree_sitemap_close", None, Sitemap)
sitemap_count = _function(lib, "chmtree_sitemap_count", ctypes.c_size_t, Sitemap)
sitemap_item_at = _function(lib, "chmtree_sitemap_item_at", _status, Sitemap, ctypes.c_size_t,
                            ctypes.POINTER(SitemapItem))
sitemap_charset = _function(lib, "chmtree_sitemap_charset", ctypes.c_char_p, Sitemap)
sitemap_properties = _function(lib, "chmtree_sitemap_properties", None, Sitemap, ctypes.POINTER(ctypes.POINTER(Param)),
                               ctypes.POINTER(ctypes.c_size_t))
resolve = _function(lib, "chmtree_resolve", _status, Handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(Link),
                    ctypes.c_char_p, ctypes.c_size_t)
content_type = _function(lib, "chmtree_content_type", ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t,
                         ctypes.c_char_p, ctypes.c_size_t)
page_charset = _function(lib, "chmtree_page_charset", ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                         ctypes.c_char_p, ctypes.c_size_t)


def _check_version() -> str:
    text: str = version().decode("ascii", "replace")
    number = version_number()
    if number // 10000 != ABI_MAJOR or number < LEAST_VERSION:
        raise ImportError(
            "chmtree: %s is version %s; this module needs %d.%d or later of major version %d"
            % (library_path, text, LEAST_VERSION // 10000, LEAST_VERSION // 100 % 100, ABI_MAJOR))
    return text


library_version = _check_version()

# A new bytes object of a given size whose bytes are not set yet, for the library to read an object
# into in place: CPython's PyBytes_FromStringAndSize(NULL, size), as a C extension fills a result.
# Passed to a c_void_p parameter, a bytes object gives the address of its own bytes. The object
# is new and nothing else holds it until it is returned, so nothing can see it change; a size of
# 0 gives the one shared empty object, which must not be passed. None where the interpreter has
# no such call (it is not CPython): the reads then copy out of a buffer of their own.
new_bytes: Optional[Any]
try:
    new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
    new_bytes.restype = ctypes.py_object
    new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
except AttributeError:  # pragma: no cover - not CPython
    new_bytes = None

# size_t's largest value, for the checks of sizes before they reach the library.
SIZE_MAX = (1 << (8 * ctypes.sizeof(ctypes.c_size_t))) - 1
UINT64_MAX = (1 << 64) - 1
UINT_MAX = (1 << (8 * ctypes.sizeof(ctypes.c_uint))) - 1

# Python's own limit on one bytes object.
BYTES_MAX = sys.maxsize
