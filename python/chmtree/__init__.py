"""Read Compiled HTML Help files (.chm): list their objects, read any of them, extract them all.

    import chmtree

    with chmtree.open("manual.chm") as chm:
        print(chm.info.title)
        for entry in chm:
            if not entry.is_folder:
                data = chm.read(entry)          # the object's bytes, exactly as stored
        with chm.open("/index.htm") as page:    # a binary file object, as zipfile's open() gives
            head = page.read(100)
        losses = chm.extract("manual")          # the tree the chmtree command writes

A help file is a container of named objects: pages, images, stylesheets and scripts, the help
compiler's own files ("/#SYSTEM", "/$FIftiMain", ...) and the container's bookkeeping
("::DataSpace/NameList"). This module reads them through the chmtree library (libchmtree.so.1),
with ctypes: it needs no compiler.

zipfile's names are there beside the module's own: is_helpfile(), and on a HelpFile
namelist(), infolist(), getinfo(), open(), extract() (zipfile's extractall, with members) and
verify() (zipfile's testzip). An Entry is the ZipInfo: is_dir(), filename, file_size; there are
no dates and no CRCs, which the format does not have.

Damaged files: a read never hands out bytes that could not be had exactly as stored. An object
whose bytes are lost (the file is cut short, its compressed data is damaged, ...) raises
ObjectLost, which carries its name and the reason, in the words of the chmtree command's
"Couldn't read" lines; every other object of the file still reads exactly.

Copies, pickles and worker processes: copy.copy(chm) and copy.deepcopy(chm) open a second handle
on the same source (a path again, the same bytes, a file object's descriptor duplicated); a
handle opened from a path pickles as that path, and is opened there again when unpickled,
provided the file is still the one it read (its size and directory). An Entry of one handle is
read by any other that lists the same entry at its index, as every handle of the same help file
does, and pickles too; so do the exceptions. A forked child reads on with the handles of its
parent (except one another thread was using at the fork).

Threads: every call into the library releases the GIL (the library is loaded as a ctypes.CDLL),
so several threads can read one handle at the same time and decode on several processors. close()
waits for the calls that other threads have under way on the handle. At the interpreter's exit
the handles still open are closed, after the calls under way on other threads.

The library is found as libchmtree.so.1 by the system's loader, or at the path that the
environment variable CHMTREE_LIBRARY names.
"""

from __future__ import annotations

from . import _native
from ._document import IndexEntry, Link, TocNode
from ._errors import Error, ExtractionFailed, NoSuchEntry, NotAHelpFile, ObjectLost
from ._extract import _interruptible as _interruptible  # the name the module's tests use
from ._helpfile import HelpFile
from ._helpfile import _unpickle as _unpickle  # the name pickles of a HelpFile give
from ._messages import MESSAGES_KEPT
from ._opening import Source, is_helpfile, open
from ._records import (COMPRESSED, FOLDER, INTERNAL, SYSTEM, UNSAFE, Entry, Event, EventKind, Extraction, Info,
                       RawInfo)
from ._status import Status

__all__ = [
    "open", "is_helpfile", "HelpFile", "Entry", "Info", "RawInfo", "Event", "EventKind", "Extraction", "Status",
    "Error", "NotAHelpFile", "ObjectLost", "NoSuchEntry", "ExtractionFailed",
    "FOLDER", "INTERNAL", "SYSTEM", "UNSAFE", "COMPRESSED", "MESSAGES_KEPT",
    "library_version", "library_path", "__version__", "TocNode", "IndexEntry", "Link", "Source",
]

__version__ = "1.3.0"

#: The version of the library in use ("1.3.0"), and the file it was loaded from.
library_version: str = _native.library_version
library_path: str = _native.library_path

# The public names are this module's, wherever they are defined: in reprs, in the documentation
# and in pickles, which name them chmtree.Entry, chmtree.ObjectLost, ...
for _public in (HelpFile, Entry, Info, RawInfo, Event, EventKind, Extraction, Status, Error, NotAHelpFile,
                ObjectLost, NoSuchEntry, ExtractionFailed, TocNode, IndexEntry, Link, open, is_helpfile):
    _public.__module__ = __name__
del _public
