/*
 * chmtree.h: reading Compiled HTML Help files (.chm).
 *
 * A help file is a container of named objects:
 *  - the pages, images, stylesheets and scripts of the help;
 *  - the help compiler's own files ("/#SYSTEM", "/$FIftiMain", ...);
 *  - the container's bookkeeping ("::DataSpace/...").
 * This library lists them, finds them by name, reads any of them (whole, or a range of its bytes)
 * into memory the caller gives, tells the help file's title and other facts, and extracts all of
 * them into a directory tree as the chmtree command does.
 *
 * Damaged and hostile files:
 *  - nothing is ever read or written outside a buffer, and every loop ends;
 *  - no call ever hands out bytes it could not read exactly as stored: an object whose bytes
 *    cannot be had (the file is cut short, its compressed data is damaged, ...) is reported with
 *    the reason, never delivered in part;
 *  - every other object of a damaged file still reads exactly;
 *  - the compressed data carries no checksum: damage that still decodes (a changed byte of stored
 *    data) gives wrong bytes that nothing can tell.
 *
 * Threads:
 *  - a handle may be read from several threads at once (chmtree_read, chmtree_read_each,
 *    chmtree_find, chmtree_entry_at, chmtree_get_info); each read decodes with a state and windows
 *    of its own (each thread's reads take the ones it used last), and the handle's cache of
 *    decoded data is shared under a lock;
 *  - reads never start a thread. Only chmtree_extract_into does (its writers, and one that
 *    prefaults the memory of a section decoded whole: maps its pages ahead of the decoder), and
 *    chmtree_read_each where its options ask for more than one (since 1.3); both end them before
 *    they return;
 *  - nothing is global: handles are independent;
 *  - the library never prints, never exits, never changes the current directory and never
 *    installs a signal handler.
 *
 * Memory:
 *  - reading one object decodes only the reset intervals of the compressed data it lies in
 *    (32 KB to 2 MB each);
 *  - a handle keeps no more decoded data in its shared cache than its options allow; besides, each
 *    thread that reads keeps the intervals it decoded last, 8 MiB at most (two intervals where
 *    they are larger);
 *  - reads that follow one another through the compressed data (in the order objects lie in it,
 *    or near it, as the directory's order mostly is) decode each interval about once in those
 *    windows, and leave the shared cache to reads elsewhere;
 *  - where a help file's compressed data cannot be read in parts (a kind no known help compiler
 *    writes), the first read of it decodes it whole and keeps it, whatever the options say.
 *
 * Strings: all are NUL-terminated byte strings as the help file stores them; names are compared
 * byte for byte.
 *
 * Arguments: every function is safe to call with the handles and pointers it documents. A null
 * pointer where one is required gives CHMTREE_INVALID_ARGUMENT.
 *
 * Records that can grow (chmtree_options, chmtree_info, chmtree_extract_options,
 * chmtree_extract_result; since 1.2 also chmtree_sitemap_item and chmtree_link, since 1.3
 * chmtree_read_each_options) begin with their own `size`:
 *  - the caller sets it to the record's size as it was built with: the record's init function does
 *    that and clears the rest;
 *  - a later version only adds fields at the end;
 *  - the library reads, and fills, the fields that both it and the caller know of, and never a
 *    byte past `size`; a record the library fills gets `size` set to the bytes filled;
 *  - a size too small for the fields the record had when it came (1.1; 1.2 and 1.3 for the later
 *    ones) gives CHMTREE_INVALID_ARGUMENT, wherever the record is passed.
 *
 * Versions: each declaration says the version that brought it ("Since 1.1.").
 */
#ifndef CHMTREE_H
#define CHMTREE_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) || defined(__CYGWIN__)
#define CHMTREE_API
#elif defined(__GNUC__) || defined(__clang__)
#define CHMTREE_API __attribute__((visibility("default")))
#else
#define CHMTREE_API
#endif

/* The version this header describes; chmtree_version() tells the library's at run time. */
#define CHMTREE_VERSION_MAJOR 1
#define CHMTREE_VERSION_MINOR 3
#define CHMTREE_VERSION_PATCH 0
#define CHMTREE_VERSION_STRING "1.3.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH. */
#define CHMTREE_VERSION_NUMBER (CHMTREE_VERSION_MAJOR * 10000 + CHMTREE_VERSION_MINOR * 100 + CHMTREE_VERSION_PATCH)

/* chmtree_version() returns the library's version at run time, "1.3.0"; chmtree_version_number()
 * returns it as a number, as CHMTREE_VERSION_NUMBER. Since 1.1. */
CHMTREE_API const char *chmtree_version(void);
CHMTREE_API int chmtree_version_number(void);

/*
 * chmtree_status is the outcome of every call that can fail. Since 1.1.
 *  - CHMTREE_OK: done;
 *  - CHMTREE_LOST_ values: why an object's bytes could not be had. chmtree_status_text gives the
 *    words the chmtree command prints for them ("Couldn't read PATH: compressed data damaged");
 *  - the others: why the call could not be done.
 */
typedef enum chmtree_status {
    CHMTREE_OK = 0,
    CHMTREE_LOST_PAST_FILE_END = 1,    /* "beyond the end of the file": the help file is cut short */
    CHMTREE_LOST_PAST_SECTION_END = 2, /* "beyond the end of its section" */
    CHMTREE_LOST_DAMAGED = 3,          /* "compressed data damaged" */
    CHMTREE_LOST_CUT_SHORT = 4,        /* "compressed data cut short" */
    CHMTREE_LOST_UNDECODABLE = 5,      /* "its section cannot be decoded" (see the messages) */
    CHMTREE_LOST_NO_SECTION = 6,       /* "no such section" */
    CHMTREE_NO_MEMORY = 7,             /* "not enough memory" */
    CHMTREE_NOT_FOUND = 8,             /* no entry of that name, or an index past the last entry */
    CHMTREE_INVALID_ARGUMENT = 9,      /* a null pointer, a range outside the object, unknown options */
    CHMTREE_NOT_A_HELP_FILE = 10,      /* nothing in the file reads as a help file's directory */
    CHMTREE_SYSTEM_ERROR = 11,         /* the system refused (errno tells why) */
    CHMTREE_IS_FOLDER = 12,            /* the entry is a folder, which has no bytes */
    CHMTREE_EXTRACT_FAILED = 13,       /* an extraction met a fatal condition (its event says which) */
    CHMTREE_EXTRACT_INTERRUPTED = 14,  /* an extraction was told to stop; chmtree_read_each's
                                          callback said to stop (since 1.3) */
    CHMTREE_LOST_OVER_LIMIT = 15       /* "over the limit on bytes written": an extraction's max_bytes
                                          was reached (since 1.2) */
} chmtree_status;

/* chmtree_status_text() returns a few words for a status ("compressed data damaged", "not enough
 * memory", ...); never null. Since 1.1. */
CHMTREE_API const char *chmtree_status_text(chmtree_status status);

/*
 * chmtree_printable() writes `length` bytes as they can be shown on a terminal, as every name in
 * the chmtree command's messages is, and returns the length of the whole text (without its NUL),
 * as snprintf does. Since 1.1.
 *  - control bytes (below 0x20, and 0x7F), the C1 control characters and bytes that are not part
 *    of valid UTF-8 become \xNN; everything else, valid UTF-8 included, stays;
 *  - at most `size` bytes go to `out`, NUL-terminated when `size` is not 0: a result of `size` or
 *    more means `out` holds a cut text.
 */
CHMTREE_API size_t chmtree_printable(const char *bytes, size_t length, char *out, size_t size);

/*
 * chmtree_options holds the options of a handle, a record that can grow (see above). Since 1.1.
 * chmtree_options_init sets `size` to sizeof(chmtree_options) and every option to its default; a
 * null options pointer gives the defaults.
 */
typedef struct chmtree_options {
    size_t size;
    /* The cap, in bytes, on the decoded data the handle's cache keeps for later reads (an LRU
     * cache of reset intervals); 0: the default, 256 MiB.
     *  - Reads go on under any cap, decoding again what the cache no longer holds.
     *  - What the cap buys is reads that jump about: the cache keeps what reads in no order (or
     *    coming back to data read before) decoded, so that under a cap as large as the decoded
     *    data they read, each interval is decoded about once, and under a smaller one again once
     *    the cache let it go. The cache takes memory only as it fills.
     *  - Reads that go through the data in order (the order the objects lie in, or near it, as the
     *    directory's order mostly is) need no cap: they decode into each reading thread's own
     *    windows (see Memory above) and cost the same under any cap, the default too.
     *  - A compressed section whose stream cannot be read in parts (rare: one that translates
     *    calls, or whose reset table is wrong) is decoded whole and kept. Under a cap given here,
     *    only where it fits in the cap, else its objects are lost for want of memory
     *    (CHMTREE_NO_MEMORY); with the default, whatever its size, as the chmtree command does. */
    uint64_t max_memory;
    /* Threads chmtree_extract_into may write with; 0: as many as the processors the process may
     * run on, at most 10. Reads never start threads. */
    unsigned threads;
    /* The warning callback: message(message_context, line) is told what the reader finds wrong
     * with the help file, one line at a time with its line end, in the words the chmtree command
     * prints ("Compression method not LZXC: ...", "Window size invalid: ...", "Warning: Content
     * Length not same as Compressed Length ..."); null: not told.
     * Threads: called on the thread that reads, and never from two threads at once. */
    void (*message)(void *context, const char *line);
    void *message_context;
} chmtree_options;

/* chmtree_options_init() fills `options` with the defaults and sets its size. Since 1.1. */
CHMTREE_API void chmtree_options_init(chmtree_options *options);

/* chmtree_file is an open help file: the handle. Threads: see the head of this header (reads from
 * several threads at once; chmtree_close alone). Since 1.1. */
typedef struct chmtree_file chmtree_file;

/*
 * chmtree_open_path() opens the help file at `path`. Since 1.1. Like every chmtree_open_ function
 * it returns:
 *  - CHMTREE_OK: *file is a new handle, to be closed with chmtree_close;
 *  - CHMTREE_SYSTEM_ERROR: errno tells why (no such file, no permission, a directory; ESPIPE for a
 *    pipe, a socket or anything else that cannot be read at random);
 *  - CHMTREE_NO_MEMORY: the directory does not fit in memory;
 *  - CHMTREE_NOT_A_HELP_FILE: another kind of file, empty, or cut short before its directory;
 *  - CHMTREE_INVALID_ARGUMENT: also for options whose size is too small.
 * On anything but CHMTREE_OK, *file is null.
 */
CHMTREE_API chmtree_status chmtree_open_path(const char *path, const chmtree_options *options, chmtree_file **file);
/* chmtree_open_fd() opens the help file of a file descriptor open for reading. It is read at
 * positions: it needs no position of its own and may be shared. The caller keeps it and closes it
 * after chmtree_close. Since 1.1. */
CHMTREE_API chmtree_status chmtree_open_fd(int fd, const chmtree_options *options, chmtree_file **file);
/* chmtree_open_memory() opens the help file in `size` bytes of memory, which the caller keeps
 * unchanged until chmtree_close. Since 1.1. */
CHMTREE_API chmtree_status chmtree_open_memory(const void *data, size_t size, const chmtree_options *options,
                                               chmtree_file **file);

/*
 * chmtree_open_callbacks() opens the help file of the caller's own reader, `size` bytes long.
 * Since 1.1.
 *  - read(context, offset, buffer, length) copies up to `length` bytes at `offset` of the help
 *    file into `buffer` and returns how many it copied: fewer only at the end of the data or where
 *    it cannot read;
 *  - close(context), which may be null, is called once when the handle is closed, and also when
 *    the open fails.
 * Threads: `read` is called from any thread that reads the handle, possibly several at once.
 */
typedef size_t (*chmtree_read_function)(void *context, uint64_t offset, void *buffer, size_t length);
CHMTREE_API chmtree_status chmtree_open_callbacks(chmtree_read_function read, void (*close)(void *context),
                                                  void *context, uint64_t size, const chmtree_options *options,
                                                  chmtree_file **file);

/* chmtree_close() closes the handle and releases everything it holds; null is ignored.
 * Threads: no other call on the handle may run at the same time or come after. Since 1.1. */
CHMTREE_API void chmtree_close(chmtree_file *file);

/* What an entry is (chmtree_entry.flags). Since 1.1. */
#define CHMTREE_ENTRY_FOLDER 0x01u     /* a name that ends in "/": a folder, no bytes */
#define CHMTREE_ENTRY_INTERNAL 0x02u   /* the container's bookkeeping: a name that does not begin with
                                          "/" ("::DataSpace/NameList"); an extraction does not write it */
#define CHMTREE_ENTRY_SYSTEM 0x04u     /* a help compiler's system file: "/#..." or "/$..." */
#define CHMTREE_ENTRY_UNSAFE 0x08u     /* a name an extraction passes over: it would lead outside the
                                          output directory ("/../x", "//x"), is longer than 255 bytes,
                                          holds a NUL byte, or has a "." component ("/./", "/a/.") */
#define CHMTREE_ENTRY_COMPRESSED 0x10u /* its bytes lie in the compressed section */

/* chmtree_entry is one entry of the help file's directory. Since 1.1. */
typedef struct chmtree_entry {
    const char *name;   /* the name as stored, NUL-terminated; valid until chmtree_close */
    size_t name_length; /* its bytes, without the NUL (a stored name may hold a NUL byte itself) */
    uint64_t length;    /* the object's length in bytes, as the entry gives it: whole, to 64 bits
                           (a number longer than that reads as 2^64 - 1) */
    uint32_t section;   /* the content section that holds it; a number above 2^32 - 1, which
                           names no section, reads as 2^32 - 1 */
    uint32_t flags;     /* CHMTREE_ENTRY_ bits */
} chmtree_entry;

/* chmtree_entry_count() returns the number of entries, which are in the order of the help file's
 * directory. Since 1.1. */
CHMTREE_API size_t chmtree_entry_count(const chmtree_file *file);
/* chmtree_entry_at() fills `entry` with entry `index` (0 .. count - 1). Since 1.1.
 *  - CHMTREE_OK;
 *  - CHMTREE_NOT_FOUND: past the last. */
CHMTREE_API chmtree_status chmtree_entry_at(const chmtree_file *file, size_t index, chmtree_entry *entry);
/*
 * chmtree_find() sets *index to the first entry in directory order named `name` (`name_length`
 * bytes): exactly, or with `ignore_case` ASCII letters in either case (as the Windows viewer
 * resolves links). Since 1.1.
 *  - CHMTREE_OK;
 *  - CHMTREE_NOT_FOUND;
 *  - CHMTREE_INVALID_ARGUMENT: also a null name, whatever its length.
 */
CHMTREE_API chmtree_status chmtree_find(const chmtree_file *file, const char *name, size_t name_length,
                                        int ignore_case, size_t *index);

/*
 * chmtree_read() reads `length` bytes at `offset` of the object of entry `index` into `buffer`.
 * Since 1.1.
 *  - CHMTREE_OK: all of them, exactly as stored;
 *  - a CHMTREE_LOST_ status, CHMTREE_NO_MEMORY: why they cannot be had; none of the buffer is to
 *    be relied on;
 *  - CHMTREE_IS_FOLDER;
 *  - CHMTREE_NOT_FOUND: no such index;
 *  - CHMTREE_INVALID_ARGUMENT: also a range that reaches past the object's length.
 * The whole object is offset 0, length the entry's length. A range is read where its own bytes can
 * be had, even where others of the object cannot. A length of 0 reads nothing and succeeds for any
 * entry that is not a folder (an empty object loses nothing, and the command does not count it
 * lost either).
 */
CHMTREE_API chmtree_status chmtree_read(chmtree_file *file, size_t index, uint64_t offset, void *buffer,
                                        size_t length);

/*
 * Since 1.3. chmtree_read_each() reads many objects whole, in the order their bytes lie in the
 * help file (by section, then by offset: the order in which each part of the compressed data is
 * decoded once), and gives each to `each`:
 *
 *  - an object read gets calls with status CHMTREE_OK, `bytes` and `length` its bytes from
 *    `offset` on: one call with the whole object, or, where options->piece is not 0, one call
 *    for each `piece` bytes of it in order (the last may be shorter); an empty object gets one call
 *    of length 0;
 *  - an object whose bytes cannot be had gets one call with the reason chmtree_read gives for it
 *    (a CHMTREE_LOST_ status, CHMTREE_NO_MEMORY), `bytes` null and `length` 0. Read in pieces,
 *    that call may come after pieces of the object: it ends the object, and the pieces given
 *    before it are not to be relied on.
 *
 * `each` returns 0 to go on, anything else to stop: the objects not yet begun are then not read.
 *
 * Returns:
 *  - CHMTREE_OK: every object was given (lost ones included);
 *  - CHMTREE_EXTRACT_INTERRUPTED: `each` asked to stop, and the calls under way have returned;
 *  - CHMTREE_INVALID_ARGUMENT, before any call: a null handle or callback, an index past the last
 *    entry, an entry that is a folder, a record too small;
 *  - CHMTREE_NO_MEMORY, before any call.
 *
 * Threads: with options->threads above 1, chmtree_read_each starts up to that many threads (the
 * caller's among them), each taking a stretch of the objects in order, and ends them before it
 * returns: `each` is then called from several threads at once, each object's calls from one
 * thread, in order. With 0 or 1 every call is made on the caller's thread. Other reads of the
 * handle may go on meanwhile.
 */
typedef struct chmtree_read_each_options {
    size_t size;        /* sizeof(chmtree_read_each_options), set by the caller
                           (chmtree_read_each_options_init) */
    const size_t *only; /* when not null, only the `only_count` entries at these indexes (in any
                           order; one listed twice is given twice); null: every entry that is not a
                           folder */
    size_t only_count;
    unsigned threads;   /* the most threads to read on; 0 or 1: the caller's only */
    size_t piece;       /* 0: each object in one call; else at most this many bytes a call */
} chmtree_read_each_options;

/* Since 1.3. Clears `options` (every entry, one thread, whole objects) and sets its size. */
CHMTREE_API void chmtree_read_each_options_init(chmtree_read_each_options *options);

/* Since 1.3. What chmtree_read_each gives each object's bytes or loss to (see above). */
typedef int (*chmtree_each_function)(void *context, size_t index, chmtree_status status, uint64_t offset,
                                     const void *bytes, size_t length);

/* Since 1.3. Reads the objects `options` names (null: every one, on the caller's thread, whole)
 * and gives them to `each` with `context` (see above). */
CHMTREE_API chmtree_status chmtree_read_each(chmtree_file *file, const chmtree_read_each_options *options,
                                             chmtree_each_function each, void *context);

/* chmtree_info is what the help compiler's system object ("/#SYSTEM") says of the help file, a
 * record that can grow (see above). Since 1.1. */
typedef struct chmtree_info {
    size_t size;                /* sizeof(chmtree_info), set by the caller (chmtree_info_init) */
    const char *title;          /* "" where the help file does not say; valid until chmtree_close */
    const char *default_topic;  /* the page a viewer opens first */
    const char *contents_file;  /* the table of contents (.hhc), also as its first window names it */
    const char *index_file;     /* the index (.hhk), likewise */
    uint32_t language;          /* the Windows language id (0x0409 for US English), 0 when not given */
    uint32_t code_page;         /* the ANSI code page its strings are in (1252, 936, ...), 0 when not known */
    /* Since 1.2: */
    const char *charset;        /* that code page's name as browsers and codecs know it ("windows-1252",
                                   "gbk", "shift_jis", "big5", ...), "" when not known */
    const char *compiled_file;  /* the file name it was compiled to ("help.chm"), "" when not given */
    uint32_t cut_short;         /* CHMTREE_CUT_ bits: what of the file is missing, 0 when it is whole */
} chmtree_info;

/* chmtree_info_init() clears `info` and sets its size. Since 1.2. */
CHMTREE_API void chmtree_info_init(chmtree_info *info);

/* Since 1.2: what a file cut short has lost (chmtree_info.cut_short). */
#define CHMTREE_CUT_DIRECTORY 0x01u /* the file ends inside its directory: entries may be missing from it */
#define CHMTREE_CUT_SECTIONS 0x02u  /* the file ends before the last byte its directory places: objects
                                       (or the compressed data) lie past its end */

/* chmtree_get_info() fills `info`, whose size the caller set. Since 1.1.
 *  - CHMTREE_OK;
 *  - CHMTREE_NOT_FOUND: the help file has no readable system object. The strings are then "" and
 *    the numbers 0; charset and cut_short still tell;
 *  - CHMTREE_INVALID_ARGUMENT. */
CHMTREE_API chmtree_status chmtree_get_info(chmtree_file *file, chmtree_info *info);

/*
 * Extraction, with the chmtree command's rules (chmtree_extract_into, below). Since 1.1, with the
 * event and record types that follow.
 *
 * Every entry whose name begins with "/" becomes a folder (a name ending in "/") or a file holding
 * the object's bytes, below the directory `dirfd` (AT_FDCWD: the current directory), which the
 * caller made and owns and which holds nothing yet:
 *  - missing folders are made; the container's bookkeeping is not written;
 *  - a name that would lead outside the directory (or holds a NUL byte, or a "." component) is
 *    passed over;
 *  - nothing is ever written through a link, and nothing but a regular file of one name is ever
 *    opened to be written: a FIFO, a socket or a device in the way is a fatal condition;
 *  - a file there already that the extraction wrote under another name (a file system that ignores
 *    letter case takes "Readme.htm" and "readme.htm" for one) is left as it is, and the later
 *    entry passed over;
 *  - a file whose bytes cannot be had comes out empty.
 * What the command prints comes to the event function in the order it prints it.
 *
 * The call returns:
 *  - CHMTREE_OK: the tree is written; the result says how many entries were lost or passed over;
 *  - CHMTREE_EXTRACT_FAILED: a fatal condition stopped it (a folder or file that cannot be made,
 *    a write that fails), and its event, the last, says which. What one thread writes in
 *    directory order before it stays, and nothing else. Where what other threads wrote beyond it
 *    could not all be removed again, the event's text goes on with "Couldn't remove
 *    PATH\nremove: REASON";
 *  - CHMTREE_EXTRACT_INTERRUPTED: the stop flag was set. The files being written at that moment
 *    are removed, what was written before stays, and no further event comes;
 *  - CHMTREE_INVALID_ARGUMENT.
 *
 * Threads: the tree, the events and the outcome do not depend on the number of threads, which are
 * all ended when it returns.
 */
typedef enum chmtree_event_kind {
    CHMTREE_EVENT_MESSAGE = 1, /* a line of the reader's, before the entry it came with */
    CHMTREE_EVENT_LOST = 2,    /* a file whose bytes could not be had: "Couldn't read PATH: REASON" */
    CHMTREE_EVENT_SKIPPED = 3, /* an entry passed over: "Skipped NAME: REASON" */
    CHMTREE_EVENT_FATAL = 4    /* the fatal condition: "mkdir failed on PATH\nmkdir: REASON", ... */
} chmtree_event_kind;

/* chmtree_event is what an extraction tells: one message, lost file, passed-over entry or fatal
 * condition. */
typedef struct chmtree_event {
    chmtree_event_kind kind;
    const char *name;       /* the entry's name ("/a/b.htm"), null for a fatal condition */
    chmtree_status status;  /* LOST: why the file was lost; FATAL: CHMTREE_SYSTEM_ERROR (errno
                               tells why when the call has returned); CHMTREE_OK otherwise */
    const char *text;       /* the lines as the command prints them, each with its line end, made
                               safe to show on a terminal; valid during the call */
} chmtree_event;

/* The event callback, called as event(event_context, event), on the thread that called
 * chmtree_extract_into, in the order the command prints. */
typedef void (*chmtree_event_function)(void *context, const chmtree_event *event);

/* chmtree_extract_options and chmtree_extract_result are the extraction's options and result:
 * records that can grow (see above). */
typedef struct chmtree_extract_options {
    size_t size;                    /* sizeof(chmtree_extract_options), set by the caller
                                       (chmtree_extract_options_init) */
    chmtree_event_function event;   /* null: events are not told */
    void *event_context;
    /* When not null: set it to non-zero (from a signal handler, say) to stop the extraction. */
    const volatile sig_atomic_t *stop;
    /* Since 1.2. The most bytes the files of the extraction may take, 0 for no limit. Entries may
     * share their bytes (the format allows it), so a small help file can list far more than it
     * holds. In directory order, a file whose object would take the sum of the objects written
     * before it past this limit comes out empty and is lost (CHMTREE_LOST_OVER_LIMIT); a later,
     * smaller one may still fit. Every entry counts, a name listed twice twice. */
    uint64_t max_bytes;
    /* Since 1.2. When not null, only the `only_count` entries at these indexes (chmtree_entry_at's
     * numbers, in any order; one given twice counts once) are extracted, each file with the
     * folders on its way, by the same rules: the others are not looked at, told or counted. An
     * index past the last entry gives CHMTREE_INVALID_ARGUMENT, before anything is written. */
    const size_t *only;
    size_t only_count;
} chmtree_extract_options;

typedef struct chmtree_extract_result {
    size_t size;       /* sizeof(chmtree_extract_result), set by the caller (chmtree_extract_result_init) */
    uint64_t entries;  /* files and folders the help file lists for the tree */
    uint64_t missing;  /* of those, lost or passed over */
} chmtree_extract_result;

/* chmtree_extract_options_init() and chmtree_extract_result_init() clear a record and set its
 * size. Since 1.2. */
CHMTREE_API void chmtree_extract_options_init(chmtree_extract_options *options);
CHMTREE_API void chmtree_extract_result_init(chmtree_extract_result *result);

/* chmtree_extract_into() extracts the help file below `dirfd`, as described above, and returns
 * the outcome listed there. `options` and `result` may be null; either one whose size is too small
 * gives CHMTREE_INVALID_ARGUMENT before anything is written. Since 1.1. */
CHMTREE_API chmtree_status chmtree_extract_into(chmtree_file *file, int dirfd, const chmtree_extract_options *options,
                                                chmtree_extract_result *result);


/*
 * ---- The help file as a document (since 1.2) ------------------------------------------------
 *
 * The contents (.hhc) and the index (.hhk) of a help file are HTML "sitemaps": nested lists
 * (<UL><LI>) of objects (<OBJECT type="text/sitemap">) whose <PARAM name=... value=...> say what an
 * item is called ("Name") and which page it leads to ("Local"). The functions below:
 *  - find them, and read them into a tree of items with their text in UTF-8;
 *  - resolve the links that pages and sitemaps hold as the help viewer resolves them;
 *  - tell the content type of an object, and the charset a page declares.
 */

/* chmtree_sitemap_kind says which of the two sitemaps. */
typedef enum chmtree_sitemap_kind {
    CHMTREE_SITEMAP_CONTENTS = 1, /* the table of contents, .hhc */
    CHMTREE_SITEMAP_INDEX = 2     /* the index, .hhk */
} chmtree_sitemap_kind;

/* How chmtree_find_sitemap found it (its *how). */
#define CHMTREE_SITEMAP_NAMED 1        /* the system object names it (chmtree_info's contents_file or index_file) */
#define CHMTREE_SITEMAP_BY_EXTENSION 2 /* the first entry in directory order whose name ends in .hhc or .hhk
                                          (ASCII letters in either case): the system object names none, or
                                          one that no entry bears */

/*
 * Since 1.2. chmtree_find_sitemap() finds the help file's contents or index file:
 *  - the one its system object names, looked up as chmtree_resolve looks up a link from the root:
 *    as stored, then converted from the help file's code page to UTF-8, the directory's own
 *    charset;
 *  - else the first entry whose name ends in ".hhc" (".hhk").
 * It returns:
 *  - CHMTREE_OK: the entry's index in *index, and CHMTREE_SITEMAP_NAMED or
 *    CHMTREE_SITEMAP_BY_EXTENSION in *how (`how` may be null);
 *  - CHMTREE_NOT_FOUND: there is none;
 *  - CHMTREE_INVALID_ARGUMENT.
 */
CHMTREE_API chmtree_status chmtree_find_sitemap(chmtree_file *file, chmtree_sitemap_kind kind, size_t *index,
                                                int *how);

/* chmtree_sitemap is a sitemap read into memory. It holds copies of everything it tells and nothing
 * of the handle: it may outlive the handle. Threads: it may be read from several at once. */
typedef struct chmtree_sitemap chmtree_sitemap;

/* chmtree_param is one <PARAM>: its name as written ("Name", "Local", "ImageNumber", "See Also", ...) and its value,
 * character references decoded, both in UTF-8. */
typedef struct chmtree_param {
    const char *name;
    const char *value;
} chmtree_param;

/* chmtree_target is one page an item leads to: a name and a link as written (a "Local" value). */
typedef struct chmtree_target {
    const char *name;
    const char *local;
} chmtree_target;

/* chmtree_sitemap_item.parent and .next_sibling where there is none. */
#define CHMTREE_NO_ITEM ((size_t)-1)

/* chmtree_sitemap_item is one item of a sitemap, a record that can grow (see above). Every string
 * is UTF-8 and lives as long as the sitemap. */
typedef struct chmtree_sitemap_item {
    size_t size;             /* sizeof(chmtree_sitemap_item), set by the caller (chmtree_sitemap_item_init) */
    const char *name;        /* its first "Name" param: the title in the contents, the keyword in the index;
                                "" where it has none */
    const char *local;       /* its first "Local" param, the link as written; "" where it has none */
    const char *see_also;    /* its first "See Also" param (an index keyword that refers to another); null
                                where it has none */
    size_t depth;            /* 0 for an item at the top */
    size_t parent;           /* the index of the item it stands under, CHMTREE_NO_ITEM at the top */
    size_t child_count;      /* the items directly under it; the first of them is index + 1 */
    size_t next_sibling;     /* the next item under the same parent, CHMTREE_NO_ITEM after the last */
    const chmtree_param *params; /* every param of the item in document order, Name and Local among them */
    size_t param_count;
    /* The pages it leads to, in order: each "Local" with the "Name" written before it since the last
     * one (an index keyword that leads to several pages names each of them so), else with the item's
     * own name. One for an ordinary item; none for one without a Local. */
    const chmtree_target *targets;
    size_t target_count;
} chmtree_sitemap_item;

/* Since 1.2. chmtree_sitemap_item_init() clears `item` and sets its size. */
CHMTREE_API void chmtree_sitemap_item_init(chmtree_sitemap_item *item);

/*
 * Since 1.2. chmtree_sitemap_open() reads the sitemap in entry `index` into a new object, to be
 * closed with chmtree_sitemap_close.
 *
 * Its text is converted to UTF-8 with the system's converter (iconv), from the first of:
 *  - UTF-16 or UTF-8, by a byte-order mark;
 *  - the charset its <META> declares;
 *  - the help file's code page (also where the converter does not know the <META> one).
 * Where the converter knows none of them, or none is known, bytes that form UTF-8 are kept and
 * every other byte becomes U+FFFD (chmtree_sitemap_charset then tells "").
 *
 * The markup is taken as a browser takes HTML. It never fails for bad markup (unclosed <LI>, <UL>
 * without <LI>, params outside objects, comments, any case, character references, stray bytes),
 * and its time and memory grow linearly with the size. A <UL> puts the items in it under the last
 * item before it at the level that holds it.
 *
 * It returns:
 *  - CHMTREE_OK;
 *  - the read's status where the entry cannot be read: a CHMTREE_LOST_ status, CHMTREE_NOT_FOUND,
 *    CHMTREE_IS_FOLDER;
 *  - CHMTREE_NO_MEMORY;
 *  - CHMTREE_INVALID_ARGUMENT.
 */
CHMTREE_API chmtree_status chmtree_sitemap_open(chmtree_file *file, size_t index, chmtree_sitemap **sitemap);
/* Since 1.2. chmtree_sitemap_close() closes a sitemap; null is ignored. */
CHMTREE_API void chmtree_sitemap_close(chmtree_sitemap *sitemap);
/* Since 1.2. chmtree_sitemap_count() returns the number of items, which are in document order
 * (every item comes after its parent). */
CHMTREE_API size_t chmtree_sitemap_count(const chmtree_sitemap *sitemap);
/* Since 1.2. chmtree_sitemap_item_at() fills `item`, whose size the caller set, with item `index`
 * (0 .. count - 1).
 *  - CHMTREE_OK;
 *  - CHMTREE_NOT_FOUND: past the last;
 *  - CHMTREE_INVALID_ARGUMENT: also for a size below the record's as 1.2 has it. */
CHMTREE_API chmtree_status chmtree_sitemap_item_at(const chmtree_sitemap *sitemap, size_t index,
                                                   chmtree_sitemap_item *item);
/* Since 1.2. chmtree_sitemap_charset() returns the charset the sitemap was read in ("utf-8",
 * "windows-1252", "gbk", ...); "" where its bytes were taken as UTF-8 for want of a converter or of
 * a known charset. Never null. */
CHMTREE_API const char *chmtree_sitemap_charset(const chmtree_sitemap *sitemap);
/* Since 1.2. chmtree_sitemap_properties() sets *params and *count to the params of the sitemap's
 * own properties (<OBJECT type="text/site properties">: "ImageType", "Window Styles", ...); they
 * may be null and 0. */
CHMTREE_API void chmtree_sitemap_properties(const chmtree_sitemap *sitemap, const chmtree_param **params,
                                            size_t *count);

/* chmtree_link_kind is what a link leads to (chmtree_link.kind). */
typedef enum chmtree_link_kind {
    CHMTREE_LINK_ENTRY = 1,      /* an entry of this help file: chmtree_link.index */
    CHMTREE_LINK_MISSING = 2,    /* a name in this help file that no entry bears */
    CHMTREE_LINK_OTHER_FILE = 3, /* an object of another help file (ms-its:other.chm::/page.htm) */
    CHMTREE_LINK_OUTSIDE = 4     /* outside help files: a URL of another scheme (http:, mailto:,
                                    javascript:, ...), a path of a drive (C:\..., Z:/...), //host/... */
} chmtree_link_kind;

/* chmtree_link.flags */
#define CHMTREE_LINK_IGNORED_CASE 0x01u /* ENTRY: found only with ASCII letters in either case (as the
                                           help viewer finds it; an extracted tree on a file system
                                           that tells case apart does not) */
#define CHMTREE_LINK_CUT_SHORT 0x02u    /* MISSING: the file is cut short inside its directory, so the
                                           entry may be among what was lost */

/* chmtree_link is what chmtree_resolve tells of a link, a record that can grow (see above). */
typedef struct chmtree_link {
    size_t size;             /* sizeof(chmtree_link), set by the caller (chmtree_link_init) */
    chmtree_link_kind kind;
    uint32_t flags;          /* CHMTREE_LINK_ bits */
    size_t index;            /* ENTRY: the entry's index */
    const char *fragment;    /* the text after "#" in the link as given, null where there is none */
    size_t path_length;      /* the length of the whole path (as chmtree_resolve returns it) */
    size_t file_length;      /* OTHER_FILE: the path's first file_length bytes name the help file */
} chmtree_link;

/* Since 1.2. chmtree_link_init() clears `link` and sets its size. */
CHMTREE_API void chmtree_link_init(chmtree_link *link);

/*
 * Since 1.2. chmtree_resolve() tells what the link `link` leads to, as written in the page or
 * sitemap entry named `base` ("/docs/index.htm"; null or "" for the root), and as the help viewer
 * resolves it:
 *  - tabs and line ends are dropped and spaces trimmed;
 *  - "#fragment" and "?query" are set apart;
 *  - the forms ms-its:FILE::/path, mk:@MSITStore:FILE::/path and its:FILE::/path lead into this
 *    help file where FILE's last component is the name it was compiled to
 *    (chmtree_info.compiled_file) or the name chmtree_open_path opened it by (ASCII letters in
 *    either case), else into another help file;
 *  - %-escapes are undone and backslashes taken as slashes;
 *  - a relative path is joined to the base's folder as a browser joins it ("." and ".." taken,
 *    never above the root) and given its leading "/";
 *  - the name is looked up exactly, then with ASCII letters in either case;
 *  - a link of only a fragment ("#top"), or an empty one, leads to the base itself.
 *
 * It writes the path to `path`, at most `size` bytes, NUL-terminated where `size` is not 0 (`path`
 * may be null when `size` is 0):
 *  - ENTRY and MISSING: the name looked up ("/docs/a.htm");
 *  - OTHER_FILE: FILE::/path;
 *  - OUTSIDE: the link as written.
 *
 * It returns:
 *  - CHMTREE_OK: `result` filled (its size set by the caller);
 *  - CHMTREE_NO_MEMORY;
 *  - CHMTREE_INVALID_ARGUMENT.
 */
CHMTREE_API chmtree_status chmtree_resolve(chmtree_file *file, const char *link, const char *base,
                                           chmtree_link *result, char *path, size_t size);

/*
 * Since 1.2. chmtree_content_type() returns the content type of an object named `name` (`length`
 * bytes): a static string such as "text/html" or "image/png", without a charset; never null.
 *  - by the extension, with the help files' own habits: ".hhc" and ".hhk" are HTML, ".stylesheet"
 *    CSS, ".javascript" a script, ".cur" a cursor image, fonts (".ttf", ".woff", ".eot", ...);
 *  - a name without an extension by its first bytes, `head` (`head_length` of them; may be null):
 *    HTML, XML, images, fonts, plain text, else "application/octet-stream".
 */
CHMTREE_API const char *chmtree_content_type(const char *name, size_t length, const void *head,
                                             size_t head_length);

/*
 * Since 1.2. chmtree_page_charset() returns the length of the name of the charset that the page
 * whose first bytes are `head` declares (`length` of them; the first 1024 are looked at, as
 * browsers do); 0 (and "") when the page declares none. It is found:
 *  - by a byte-order mark ("utf-8", "utf-16le", "utf-16be");
 *  - else by <meta charset=...> or <meta http-equiv="Content-Type" content="...; charset=...">;
 *  - else by an XML declaration's encoding.
 * The name is given as browsers know it ("windows-1252" for "iso-8859-1" and "us-ascii", "gbk" for
 * "gb2312", "shift_jis", ...), written to `out` (at most `size` bytes), NUL-terminated where
 * `size` is not 0.
 */
CHMTREE_API size_t chmtree_page_charset(const void *head, size_t length, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* CHMTREE_H */
