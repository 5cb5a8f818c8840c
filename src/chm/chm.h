// Container reader: opens a CHM container, reads its headers, its directory and its table of
// content sections, and delivers any object by name, read straight from the file or cut out of the
// decoded compressed section.
//
// The reader checks no signature, version or GUID. On a damaged file it still never reads or
// writes outside a buffer; what it cannot read whole it leaves out, and says why an object could
// not be delivered. A damaged compressed section gives every object whose bytes decoded soundly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int CHM_NAME_SIZE = 256;     // a section name: at most 255 bytes and a NUL
inline constexpr uint32_t CHM_NAME_MAX = 255;  // the longest object name that lookups find

// One object listed in the directory, its numbers read whole (chm_read_encint). Kept small: a
// directory may list millions of entries.
struct DirEntry {
    // Content section that holds the object. A section number takes 16 bits in the NameList, so
    // any number above 2^32 - 1 names no section as surely as 2^32 - 1 does, which it is kept as.
    uint32_t section;
    uint32_t name_length;  // bytes of the name as the directory gives it; above CHM_NAME_MAX the
                           // entry is listed but no lookup finds it
    uint64_t offset;       // offset of its first byte within that section
    uint64_t length;       // its length in bytes
    const char* name;      // as stored, NUL-terminated, in the table's name store
};
static_assert(sizeof(DirEntry) <= 32);

// The directory, in the order its entries were read. Names are kept at their own length, so the
// table costs a small multiple of the directory's own bytes, whatever it holds.
struct DirTable {
    int32_t count = 0;
    std::unique_ptr<DirEntry[]> entries;
    std::unique_ptr<char[]> names;  // every name followed by a NUL, in table order
    // The entries lookups can find (names of up to 255 bytes), ordered by name and, within one
    // name, by table order: a lookup is a binary search, and the first and the last entry of a
    // name stand at the ends of its run.
    std::unique_ptr<uint32_t[]> by_name;
    uint32_t by_name_count = 0;
};

// A stretch [start, end) of a decoded section: 32-bit, as the section's length is (its ResetTable
// gives it so).
struct ChmSpan {
    uint32_t start;
    uint32_t end;
};

// Why an object was not delivered.
enum ChmLoss : int {
    CHM_DELIVERED = 0,          // not lost: the object's bytes were handed out
    CHM_LOST_NO_ENTRY,          // no entry bears the name
    CHM_LOST_PAST_FILE_END,     // its bytes lie beyond the end of the file (a file cut short)
    CHM_LOST_PAST_SECTION_END,  // its bytes lie beyond the end of its decoded section
    CHM_LOST_DAMAGED,           // its bytes lie in a stretch of the compressed data that is damaged
    CHM_LOST_CUT_SHORT,         // its bytes lie past where the compressed data ends too soon
    CHM_LOST_UNDECODABLE,       // its compressed section cannot be decoded at all
    CHM_LOST_NO_SECTION,        // its entry names a section the container does not have
    CHM_LOST_NO_MEMORY,         // there was not enough memory for it
    CHM_LOST_OVER_LIMIT,        // an extraction capped the bytes it writes, and the cap is reached
};

struct ChmFile;

// What is known of a section's stream and its intervals: fixed once the section is opened and read
// by every reader alike. Its lengths are 32-bit: the ResetTable gives the decoded and the
// compressed length so, and the stream is read no further than the compressed length.
struct ChmIntervals {
    // Where the stream is: in memory at `input`, or else in chm's file from `input_position` on.
    const uint8_t* input = nullptr;
    ChmFile* chm = nullptr;
    uint64_t input_position = 0;
    uint32_t input_length = 0;     // stream bytes there are: the Content as far as the file holds it,
                                   // and no more than the ResetTable's compressed length
    uint32_t compressed_length = 0;  // the stream's length as the ResetTable gives it
    uint32_t output_length = 0;    // the section's decoded length
    uint32_t window_bits = 0;      // the window, and the length of every interval but the last
    std::vector<uint32_t> starts;  // where each interval's stream begins, one per interval
    bool end_listed = false;       // the table lists the stream's end: the last interval must end there
    // Losses of objects that reach past here are for the stream being short (the file ends inside
    // the Content, or the Content is shorter than the table says), and `short_loss` says which;
    // other losses are damage. output_length when the stream is whole.
    uint32_t short_from = 0;
    ChmLoss short_loss = CHM_LOST_CUT_SHORT;
};

// One content section.
struct ContentSection {
    char name[CHM_NAME_SIZE];         // one byte per character, NUL-terminated
    uint64_t section_offset;          // where its Content object lies within section 0
    uint16_t is_compressed;           // 1 when `name` is exactly "MSCompressed"
    std::unique_ptr<uint8_t[]> cache; // the whole decoded section, once decoded
    uint32_t cache_length;            // bytes of `cache` (the decoded length, 32-bit in the ResetTable);
                                      // 0 while there is none
    // Once decoded, also when the stream was damaged: the stretches of `cache` that hold the
    // section's true bytes, in order. An object is delivered when it lies wholly inside one.
    bool decoded;
    std::vector<ChmSpan> trusted;
    // Where the stream ran short, when its Content holds fewer bytes than the section's table
    // says (cache_length when it does not), and why: what is lost from there on is lost for that
    // reason, what is lost before it is damaged.
    uint32_t short_from;
    int short_loss;  // a ChmLoss: CHM_LOST_PAST_FILE_END or CHM_LOST_CUT_SHORT
    // The section could not be decoded for want of memory (or the section limit refused it): it
    // is not tried again, and each later object of it is lost at once, after the message about
    // the Content's length that the attempt printed (`no_memory_note`, empty when none).
    bool no_memory;
    std::string no_memory_note;
    // A section whose stream starts over at every listed window is read one reset interval at a
    // time (chm_interval.h) instead: no cache, no trusted stretches; each object's bytes are
    // decoded from its own intervals when they are read.
    std::unique_ptr<ChmIntervals> intervals;
};

// The content sections in NameList order; record n describes section n.
struct SectionTable {
    int32_t count = 0;
    std::unique_ptr<ContentSection[]> records;
};

// Where a container's bytes come from: read at any offset, from several threads at once.
struct ChmSource {
    // Reads up to `length` bytes at `offset` into `buffer` and returns how many it read: fewer
    // only where the data ends or cannot be read. Called from several threads at once.
    size_t (*read)(void* context, uint64_t offset, uint8_t* buffer, size_t length) = nullptr;
    // Releases `context` when the container is closed; may be null.
    void (*close)(void* context) = nullptr;
    void* context = nullptr;
    uint64_t size = 0;  // bytes of the data
};

struct ChmHeaderSection {
    uint64_t offset;
    uint64_t length;
};

// The open container.
struct ChmFile {
    ChmSource source;
    uint8_t file_header[56] = {};
    ChmHeaderSection header_sections[2] = {};
    std::unique_ptr<SectionTable> sections;  // absent until the NameList has been read
    uint8_t dir_header[84] = {};
    std::unique_ptr<DirTable> entries;
    uint32_t content_offset = 0;
    uint64_t file_size = 0;  // bytes in the file (source.size), so that no claim reads past it
    // The most a decoded compressed section may take; a section that claims more is not decoded
    // and its objects are lost for want of memory. A caller may lower it to bound its memory.
    uint32_t section_limit = UINT32_MAX;
    // Whether a section decoded whole may have its pages mapped ahead by a helper thread while it
    // is decoded (chm_prefault.h): only while the caller lets the reader start threads, as an
    // extraction does; a read of the library's never starts one. `prefault_threads` counts the
    // helpers started (under sections_lock, as the decode is).
    bool prefault = false;
    uint32_t prefault_threads = 0;
    // Where what the reader has to say about the file goes (a compressed section it cannot decode,
    // ...): a line at a time, each with its line end, to `message` with `message_context`; null:
    // nowhere. The caller sets it; the reader calls it from the thread that reads.
    void (*message)(void* context, const char* line) = nullptr;
    void* message_context = nullptr;
    // Held while a compressed section is opened or decoded, which readers on several threads
    // may ask for at once: each section is opened once.
    std::mutex sections_lock;
};

// Where an object's bytes are, found without copying them: inside a decoded section (`bytes`),
// in a compressed section read one reset interval at a time (`intervals`), or else stored in the
// file from `position` on.
struct ChmObjectPlace {
    const uint8_t* bytes = nullptr;  // inside a section's cache; valid until chm_closefile
    uint64_t position = 0;           // a stored object's file offset, when `bytes` and `intervals` are null
    uint64_t length = 0;
    const ChmIntervals* intervals = nullptr;  // valid until chm_closefile
    // The object's offset in that section. A compressed section is at most 2^32 - 1 bytes long,
    // its ResetTable giving the decoded length in 32 bits, so every offset inside it fits.
    uint32_t offset = 0;
};

// A few words saying why, for messages: "compressed data damaged", "not enough memory", ...
const char* chm_loss_text(ChmLoss loss);

// Opens the container at `path`. Nothing, with errno set, when the file cannot be opened, is a
// directory (EISDIR), cannot be read at random (ESPIPE: a pipe, a socket), or its directory does
// not fit in memory (ENOMEM).
ChmFile* chm_openfile(const char* path);

// The same for a file already open for reading; the record closes it with itself when `owned`
// (also here when nothing is returned).
ChmFile* chm_open_descriptor(int fd, bool owned);

// The same for a container held in memory, which the caller keeps unchanged until chm_closefile.
ChmFile* chm_open_memory(const uint8_t* data, size_t size);

// The same for any source, which the record then owns (its close is called by chm_closefile, or
// here when nothing is returned).
ChmFile* chm_open_source(const ChmSource& source);

// Closes the file and releases the tables and the section caches.
void chm_closefile(ChmFile* chm);

// The first entry of `table` (in table order) whose name is exactly `name` (byte for byte,
// case-sensitive), or nothing. Names longer than 255 bytes are never found.
const DirEntry* chm_find_entry(const char* name, const DirTable* table);

// For every entry of `table`, in table order, the index of the first entry of the same name, all
// its bytes alike (an entry whose name holds a NUL byte stands for itself), or UINT32_MAX where
// lookups find none: a whole walk's lookups at the cost of one pass over the index.
std::vector<uint32_t> chm_first_entries(const DirTable& table);

// Reads the encoded integer at `cursor` (7 bits a byte, most significant group first; a set high
// bit means another byte follows) and moves the cursor past it. A value of more than 64 bits
// (empty leading groups do not count) cannot be a real offset, length or section number: it reads
// as 2^64 - 1, which lies beyond any file and any section, and the cursor still moves past all its
// bytes. Reads no byte at or beyond `end`; a value that runs into `end` sets `cursor` to nothing.
uint64_t chm_read_encint(const uint8_t*& cursor, const uint8_t* end);

// Builds chm->sections from "::DataSpace/NameList". The last step of opening.
void chm_read_sections(ChmFile* chm);

// Delivers the object named `name`: CHM_DELIVERED with `length` bytes in a new `buffer`, or the
// reason it cannot be, with `length` 0 and no buffer. The outputs are cleared before anything
// else. It is for the container's own small objects, held whole in memory: one of 4 GiB or more
// is CHM_LOST_NO_MEMORY. The first object wanted from a compressed section decodes the whole section, printing
// what it finds wrong with the section on stderr once.
ChmLoss chm_retrieve_object(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer);

// Finds where the object named `name` lies, as chm_retrieve_object would deliver it, without
// copying or reading its bytes: CHM_DELIVERED with `place` filled, or the reason it cannot be
// delivered. Whenever the name is found, place->length is the length its entry gives. Decodes a
// compressed section the first time one of its objects is wanted.
ChmLoss chm_locate_object(ChmFile* chm, const char* name, ChmObjectPlace* place);

// Where bytes [from, from + length) of the object of `entry` lie (they lie inside its length), as
// chm_locate_object finds a whole object; place->length is `length` whenever the section is known.
ChmLoss chm_locate_part_of(ChmFile* chm, const DirEntry& entry, uint64_t from, uint64_t length, ChmObjectPlace* place);

// Reads the bytes of a stored object found by chm_locate_object into `buffer` (room for
// place.length bytes). Safe on several threads at once. CHM_LOST_PAST_FILE_END when the file
// holds fewer bytes.
ChmLoss chm_read_place(ChmFile* chm, const ChmObjectPlace& place, uint8_t* buffer);

// Reads `length` bytes at file offset `position` into `buffer`: the number read, fewer where the
// file ends (or cannot be read) first. Safe on several threads at once.
size_t chm_read_file(const ChmFile* chm, uint64_t position, uint8_t* buffer, size_t length);

// chm_retrieve_object with the reason folded into 0 (delivered) or -1.
int chm_retrieve(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer);

// What the help compiler's system object says of the help file. Strings are as stored, in the
// code page of its language, without their terminating NUL; "" where the file does not say.
struct ChmSystemInfo {
    bool found = false;         // the system object was there and readable
    std::string title;
    std::string default_topic;  // the page the viewer opens first
    std::string contents_file;  // the table of contents (.hhc), also from the first window definition
    std::string index_file;     // the index (.hhk), likewise
    std::string compiled_file;  // the file name it was compiled to ("help.chm")
    uint32_t language = 0;      // the Windows language id (LCID), 0 when not given
    uint32_t code_page = 0;     // the ANSI code page of that language, 0 when it has none or is not known
};

// Reads "/#SYSTEM" (and, for the contents and index files it does not name, "/#WINDOWS" and
// "/#STRINGS"). Records cut short or absent leave their fields empty.
ChmSystemInfo chm_system_info(ChmFile* chm);

// The ANSI code page of a Windows language id (1252 for 0x0409, 936 for 0x0804, ...), 0 when it has
// none or is not known.
uint32_t chm_code_page(uint32_t language);

// `bytes` as they can be shown on a terminal: control bytes (below 0x20, and 0x7F), the C1
// control characters and bytes that are not part of valid UTF-8 become \xNN; everything else,
// valid UTF-8 included, stays as it is.
std::string chm_printable(std::string_view bytes);
