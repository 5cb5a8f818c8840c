"""python3 -m chmtree: a help file's objects listed, shown, described, its contents as a tree, its
tree extracted as the chmtree command extracts it, or the whole served to a browser.

    python3 -m chmtree list FILE.chm
    python3 -m chmtree cat FILE.chm NAME
    python3 -m chmtree info FILE.chm
    python3 -m chmtree toc [--index] FILE.chm
    python3 -m chmtree extract FILE.chm OUTDIR
    python3 -m chmtree serve [--port N] [--bind ADDRESS] FILE.chm

Exit status: 0 when everything asked for was done; 1 when something could not be had (a name
that leads to no entry, an object whose bytes are lost, a file that holds no help file, an
extraction that lost or passed over anything); 2 for a wrong command line; 255 for a fatal
condition (the help file cannot be opened, the output directory exists or cannot be made, an
extraction stopped by one); 130 after Ctrl-C in extract.
"""

from __future__ import annotations

import argparse
import errno
import os
import sys
from typing import Any, List, Optional, Sequence

import chmtree
from chmtree._text import printable

# Exit statuses, as the chmtree command gives them.
OK = 0
INCOMPLETE = 1
USAGE = 2
FATAL = 255
INTERRUPTED = 130

PROGRAM = "python3 -m chmtree"


def _say(text: str) -> None:
    sys.stderr.write(text if text.endswith("\n") else text + "\n")
    sys.stderr.flush()


class _Failed(Exception):
    """Ends a verb with a message and an exit status."""

    def __init__(self, message: Optional[str], status: int) -> None:
        super().__init__(message)
        self.message = message
        self.status = status


def _open(path: str) -> chmtree.HelpFile:
    """The help file at `path`, or the command's message and status for why not."""
    try:
        return chmtree.open(path)
    except chmtree.NotAHelpFile as error:
        raise _Failed(str(error), INCOMPLETE) from None
    except MemoryError:
        raise _Failed("chm_openfile: %s" % os.strerror(errno.ENOMEM), FATAL) from None
    except OSError as error:
        reason = error.strerror or str(error)
        raise _Failed("chm_openfile: %s" % reason, FATAL) from None


def _flags(entry: chmtree.Entry) -> str:
    """The entry's kinds as letters: d folder, i internal, s system, u unsafe, c compressed."""
    letters = [("d", chmtree.FOLDER), ("i", chmtree.INTERNAL), ("s", chmtree.SYSTEM), ("u", chmtree.UNSAFE),
               ("c", chmtree.COMPRESSED)]
    return "".join(letter if entry.flags & bit else "-" for letter, bit in letters)


def _shown(name: str) -> str:
    return printable(name)


# ---- verbs ---------------------------------------------------------------------------------------


def verb_list(arguments: argparse.Namespace) -> int:
    with _open(arguments.file) as chm:
        out = sys.stdout
        out.write("    Length  Section  Flags  Name\n")
        out.write("----------  -------  -----  ----\n")
        total = 0
        count = 0
        for entry in chm:
            out.write("%10d  %7d  %s  %s\n" % (entry.size, entry.section, _flags(entry), _shown(entry.name)))
            total += entry.size
            count += 1
        out.write("----------                 ----\n")
        out.write("%10d                 %d entr%s\n" % (total, count, "y" if count == 1 else "ies"))
    return OK


def verb_cat(arguments: argparse.Namespace) -> int:
    with _open(arguments.file) as chm:
        link = chm.resolve(arguments.name, "/")
        if link.entry is None:
            where = {"missing": "no such entry", "other file": "an object of another help file (%s)" % link.file,
                     "outside": "a link outside the help file"}[link.kind]
            if link.cut_short:
                where += " (the help file is cut short: its directory ends early, and the entry may be among what " \
                         "was lost)"
            raise _Failed("%s: %s" % (_shown(arguments.name), where), INCOMPLETE)
        if link.entry.is_folder:
            raise _Failed("%s: a folder, which has no bytes" % _shown(link.entry.name), INCOMPLETE)
        try:
            data = chm.read(link.entry)
        except chmtree.ObjectLost as error:
            for line in error.messages:
                _say(line)
            raise _Failed(error.line, INCOMPLETE) from None
    out = sys.stdout.buffer
    out.write(data)
    out.flush()
    return OK


def verb_info(arguments: argparse.Namespace) -> int:
    with _open(arguments.file) as chm:
        info = chm.info
        files = sum(1 for e in chm if not e.is_folder and not e.is_internal)

        def named(text: str, entry: Optional[chmtree.Entry], how: str = "") -> str:
            if entry is not None:
                shown = _shown(entry.name) + how
                return shown if not text or text == entry.name.lstrip("/") else "%s (%s)" % (_shown(text), shown)
            return "%s (no such entry)" % _shown(text) if text else "(none)"

        rows = [
            ("Title", _shown(info.title) or "(none)"),
            ("Default topic", named(info.default_topic, info.default_entry)),
            ("Contents", named(info.contents_file, info.contents_entry,
                               "" if info.contents_named else ", found by its extension")),
            ("Index", named(info.index_file, info.index_entry, "" if info.index_named else ", found by its extension")),
            ("Language", "0x%04x" % info.language if info.language else "(not given)"),
            ("Code page", "%d (%s)" % (info.code_page, info.charset or "not known") if info.code_page else "(not known)"),
            ("Compiled as", _shown(info.compiled_file) or "(not given)"),
            ("Entries", "%d, %d of them files outside the container's bookkeeping" % (len(chm), files)),
            ("Whole", "yes" if info.directory_whole and info.sections_whole else
             "no: the file is cut short (%s)" % ", ".join(
                 what for what, whole in (("its directory ends early", info.directory_whole),
                                          ("objects lie past its end", info.sections_whole)) if not whole)),
        ]
        if not info.found:
            rows.append(("System object", "missing or unreadable"))
        width = max(len(key) for key, _ in rows)
        for key, value in rows:
            sys.stdout.write("%-*s  %s\n" % (width + 1, key + ":", value))
    return OK


def _print_tree(nodes: Sequence[Any], depth: int, index: bool) -> None:
    for node in nodes:
        if index:
            pages = ", ".join(_shown(entry.name) if entry is not None else "(missing)" for _, entry in node.targets)
            extra = "  -> see also %s" % _shown(node.see_also) if node.see_also else ""
            sys.stdout.write("%s%s%s%s\n" % ("  " * depth, _shown(node.keyword), "  [%s]" % pages if pages else "",
                                               extra))
        else:
            target = ""
            if node.local:
                target = "  [%s]" % (_shown(node.entry.name) if node.entry is not None else
                                     "%s: %s" % (_shown(node.local), node.link.kind if node.link is not None else "missing"))
            sys.stdout.write("%s%s%s\n" % ("  " * depth, _shown(node.name) or "(untitled)", target))
        _print_tree(node.children, depth + 1, index)


def verb_toc(arguments: argparse.Namespace) -> int:
    with _open(arguments.file) as chm:
        info = chm.info
        which = info.index_entry if arguments.index else info.contents_entry
        if which is None:
            raise _Failed("%s: no %s file" % (_shown(arguments.file), "index" if arguments.index else "contents"),
                          INCOMPLETE)
        tree: Sequence[Any]
        try:
            if arguments.index:
                tree = chm.index()
            else:
                tree = chm.toc()
        except chmtree.ObjectLost as error:
            raise _Failed(error.line, INCOMPLETE) from None
        _print_tree(tree, 0, arguments.index)
    return OK


def verb_extract(arguments: argparse.Namespace) -> int:
    outdir = arguments.outdir
    # The command's steps in the command's order: the output directory, the help file, the tree.
    try:
        os.mkdir(outdir)
    except FileExistsError:
        raise _Failed("Directory %s already exists; you must specify a new directory." % outdir, FATAL) from None
    except OSError as error:
        raise _Failed("mkdir: %s" % (error.strerror or error), FATAL) from None
    chm = _open(arguments.file)
    with chm:
        flags = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
        try:
            fd = os.open(outdir, flags)
        except OSError as error:
            try:
                os.rmdir(outdir)
            except OSError:
                pass
            raise _Failed("chdir: %s" % (error.strerror or error), FATAL) from None
        handle = chm._acquire()
        try:
            events = chm._extract_into(handle, fd)
        except chmtree.ExtractionFailed as error:
            for event in error.events:
                _say(event.text)
            raise _Failed(error.text.rstrip("\n"), FATAL) from None
        except KeyboardInterrupt:
            return INTERRUPTED
        finally:
            chm._release()
            os.close(fd)
    for event in events:
        _say(event.text)
    if events.summary:
        _say(events.summary)
        return INCOMPLETE
    return OK


def verb_serve(arguments: argparse.Namespace) -> int:
    from . import _serve

    chm = _open(arguments.file)
    with chm:
        try:
            server = _serve.make_server(chm, arguments.file, arguments.bind, arguments.port, verbose=arguments.verbose)
        except OSError as error:
            raise _Failed("cannot serve on %s port %d: %s" % (arguments.bind, arguments.port,
                                                               error.strerror or error), FATAL) from None
        sys.stdout.write("Serving %s at %s (Ctrl-C to stop)\n" % (arguments.file, _serve.address_of(server)))
        sys.stdout.flush()
        _serve.serve_until_stopped(server)
    return OK


# ---- the command line ----------------------------------------------------------------------------


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog=PROGRAM, description="Read a Compiled HTML Help file (.chm): list, show, describe, extract or serve it.",
        epilog="Exit status: 0 done; 1 something could not be had; 2 a wrong command line; 255 a fatal condition.")
    top.add_argument("--version", action="version",
                     version="chmtree %s (library %s)" % (chmtree.__version__, chmtree.library_version))
    verbs = top.add_subparsers(dest="verb", metavar="VERB")
    verbs.required = True

    v = verbs.add_parser("list", help="list the entries: length, section, flags, name",
                         description="List every entry of the help file in directory order: its length, its "
                                     "content section, its flags (d folder, i the container's bookkeeping, s a help "
                                     "compiler's system file, u a name an extraction passes over, c compressed) "
                                     "and its name.")
    v.add_argument("file", metavar="FILE.chm")
    v.set_defaults(run=verb_list)

    v = verbs.add_parser("cat", help="write one object to standard output",
                         description="Write the bytes of one object to standard output. NAME is resolved as a link "
                                     "from the root is: with or without its leading /, %%-escapes and backslashes "
                                     "taken, letters in either case where no entry bears it as given.")
    v.add_argument("file", metavar="FILE.chm")
    v.add_argument("name", metavar="NAME")
    v.set_defaults(run=verb_cat)

    v = verbs.add_parser("info", help="what the help file says of itself",
                         description="Show the title, the default topic, the contents and index files, the language, "
                                     "the code page and its charset, and whether the file is whole.")
    v.add_argument("file", metavar="FILE.chm")
    v.set_defaults(run=verb_info)

    v = verbs.add_parser("toc", help="the contents (or with --index the index) as an indented tree",
                         description="Show the table of contents as an indented tree, each item with the entry it "
                                     "leads to.")
    v.add_argument("--index", action="store_true", help="show the index instead: each keyword with its pages")
    v.add_argument("file", metavar="FILE.chm")
    v.set_defaults(run=verb_toc)

    v = verbs.add_parser("extract", help="write the tree the chmtree command writes",
                         description="Write every object into the new directory OUTDIR, with the chmtree command's "
                                     "rules and messages.")
    v.add_argument("file", metavar="FILE.chm")
    v.add_argument("outdir", metavar="OUTDIR")
    v.set_defaults(run=verb_extract)

    v = verbs.add_parser("serve", help="serve the help file to a browser",
                         description="Serve the help file to a browser, straight from the container: a start page "
                                     "with the contents and the index beside the default topic. Prints the address "
                                     "to open; Ctrl-C stops it.")
    v.add_argument("--port", type=int, default=0,
                   help="the port to listen on (default: a free one the system chooses)")
    v.add_argument("--bind", default="127.0.0.1", metavar="ADDRESS",
                   help="the address to listen on (default: 127.0.0.1, this machine only)")
    v.add_argument("--verbose", "-v", action="store_true",
                   help="log each request to standard error: method, path, status, content type")
    v.add_argument("file", metavar="FILE.chm")
    v.set_defaults(run=verb_serve)
    return top


def main(argv: Optional[List[str]] = None) -> int:
    arguments = parser().parse_args(argv)
    try:
        status: int = arguments.run(arguments)
        return status
    except _Failed as failure:
        if failure.message:
            _say(failure.message)
        return failure.status
    except BrokenPipeError:
        # The reader of standard output went away (| head): nothing more to say to it.
        try:
            sys.stdout = open(os.devnull, "w")
        except OSError:
            pass
        return INCOMPLETE
    except KeyboardInterrupt:
        return INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())
