// Container writer for tests: builds CHM container bytes exactly as a case needs them.
//
// Two levels:
//   - ChmwBuilder, the high level: "add file /a/b.htm with these bytes", "add dir /a/", more
//     content sections, a compressed section. chmw_layout() lays out section 0 (the objects, the
//     NameList, each further section's Content, a compressed section's ControlData and
//     ResetTable), the directory entries and the listing chunks.
//   - ChmwImage, the low level: the file as the reader sees it, chunk by chunk, field by field.
//     A damaged case takes the image from chmw_layout(), changes what it needs (a free-space
//     length, the chunk count, the chain order, a truncation) and renders it with chmw_render().
//
// All integers are little-endian; directory integers are encoded 7 bits a byte, most
// significant group first, high bit set when another byte follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/lzx_encoder.h"

using ChmwBytes = std::vector<uint8_t>;

inline constexpr uint32_t CHMW_FILE_HEADER_SIZE = 0x60;   // file header + header-section table + content offset
inline constexpr uint32_t CHMW_DIR_OFFSET = 0x78;         // after the file header and header section 0
inline constexpr uint32_t CHMW_DIR_HEADER_SIZE = 84;
inline constexpr uint32_t CHMW_CHUNK_HEADER_SIZE = 20;
inline constexpr char CHMW_LZX_GUID[] = "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}";

// ---------------------------------------------------------------------------------------------
// Pieces
// ---------------------------------------------------------------------------------------------

ChmwBytes chmw_bytes(std::string_view text);
void chmw_put_u16(ChmwBytes& out, size_t at, uint16_t value);  // grows `out` when needed
void chmw_put_u32(ChmwBytes& out, size_t at, uint32_t value);
void chmw_put_u64(ChmwBytes& out, size_t at, uint64_t value);
void chmw_append(ChmwBytes& out, const ChmwBytes& more);

// A "/#SYSTEM" object of version 3 with these records (code, bytes), and the bytes of its locale
// record (code 4): the language id, then zeros to 36 bytes.
ChmwBytes chmw_system_object(const std::vector<std::pair<uint16_t, std::string>>& records);
std::string chmw_locale_record(uint32_t language);

// An encoded integer: 05 for 5, 81 00 for 128, 82 7F for 383.
ChmwBytes chmw_encint(uint64_t value);

// One directory entry: encoded name length, name, then section, offset, length encoded.
ChmwBytes chmw_entry(std::string_view name, uint64_t section, uint64_t offset, uint64_t length);
// The same with the name length written as one raw byte, whatever it says.
ChmwBytes chmw_entry_raw_length(uint8_t length_byte, std::string_view name, uint64_t section, uint64_t offset,
                                uint64_t length);

// A NameList object from 16-bit names: length field, count, then per name L, L units and a 0.
ChmwBytes chmw_namelist(const std::vector<std::u16string>& names);
std::u16string chmw_widen(std::string_view name);  // one unit per byte

// The standard names of a section's own objects.
std::string chmw_content_name(std::string_view section);
std::string chmw_control_name(std::string_view section);
std::string chmw_reset_name(std::string_view section);

// ---------------------------------------------------------------------------------------------
// Low level: the file image
// ---------------------------------------------------------------------------------------------

struct ChmwChunk {
    ChmwBytes entries;                   // packed directory entries, right after the 20-byte header
    int32_t next = -1;                   // next-chunk number; -1 ends the chain
    std::optional<uint32_t> free_space;  // free-space length field; default: what the entries leave
    uint8_t filler = 0;                  // fills the chunk after the entries
    ChmwBytes tail;                      // written over the filler at the chunk's very end
};

struct ChmwImage {
    uint32_t directory_offset = CHMW_DIR_OFFSET;  // header-section entry 1: where the directory header lies
    uint32_t chunk_size = 4096;                    // directory header bytes 16-19
    std::optional<uint32_t> chunk_count;           // directory header bytes 44-47; default chunks.size()
    std::vector<ChmwChunk> chunks;                 // file order: chunk k at directory base + k * chunk_size
    ChmwBytes content;                             // content section 0
    std::optional<uint32_t> content_offset;        // file bytes 88-91; default: right after the last chunk
    std::optional<size_t> truncate;                // cut the file to this many bytes
};

// Fills chunks of `chunk_size` with the entries in order, chained 0 -> 1 -> ... -> -1.
std::vector<ChmwChunk> chmw_pack_chunks(const std::vector<ChmwBytes>& entries, uint32_t chunk_size);

// Where content section 0 begins when the image does not say.
uint32_t chmw_content_offset(const ChmwImage& image);

ChmwBytes chmw_render(const ChmwImage& image);

// ---------------------------------------------------------------------------------------------
// High level: objects, sections, directory order
// ---------------------------------------------------------------------------------------------

struct ChmwSection {
    std::string name;
    bool compressed = false;  // gets ControlData and ResetTable; its Content is `lzx`
    ChmwBytes data;           // the section's bytes (for a compressed section: as decoded)
    bool list_content = true; // list "::DataSpace/Storage/NAME/Content" (sections after the first)

    // Compressed sections only.
    ChmwBytes lzx;                             // the Content object: the LZX stream
    bool list_control = true;
    std::string signature = "LZXC";            // ControlData bytes 4-7 (cut or padded with NULs to 4)
    std::optional<uint32_t> reset_interval;    // ControlData bytes 12-15, in 32 KB frames; default window_code
    uint32_t window_code = 2;                  // ControlData bytes 16-19
    uint32_t control_size = 28;                // ControlData bytes written (cut or zero padded)
    bool list_reset = true;
    std::optional<uint32_t> uncompressed_length;  // ResetTable bytes 16-19; default data.size()
    std::optional<uint32_t> compressed_length;    // ResetTable bytes 24-27; default lzx.size()
    // The ResetTable's entries: for each 32 KB frame of the decoded data, the offset in `lzx` at
    // which its bytes begin. chmw_compress fills them from the encoder.
    std::vector<uint64_t> frame_offsets = {0};
    std::optional<uint32_t> reset_size;  // ResetTable bytes written (cut or zero padded); default all
};

// One directory entry in the user's order.
struct ChmwItem {
    std::string name;
    uint32_t section = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    ChmwBytes raw;  // when not empty: these bytes go into the directory instead of an encoded entry
};

struct ChmwBuilder {
    std::vector<ChmwSection> sections;  // sections[0] is content section 0 ("Uncompressed")
    std::vector<ChmwItem> items;        // the user's entries, in directory order

    bool namelist = true;                     // list "::DataSpace/NameList"
    std::optional<ChmwBytes> namelist_bytes;  // its bytes; default built from the section names
    uint32_t namelist_section = 0;            // the section number its entry claims

    bool internal_first = true;  // the container's own objects are listed before the user's entries
    uint32_t chunk_size = 4096;
};

// A builder with one content section, "Uncompressed".
ChmwBuilder chmw_builder();

// Adds a content section and returns its number.
uint32_t chmw_add_section(ChmwBuilder& b, std::string name, bool compressed = false);

// A file: `data` is appended to the section's bytes, its entry points at it.
void chmw_add_file(ChmwBuilder& b, std::string name, const ChmwBytes& data, uint32_t section = 0);
void chmw_add_file(ChmwBuilder& b, std::string name, std::string_view text, uint32_t section = 0);
// A directory entry (section 0, offset 0, length 0).
void chmw_add_dir(ChmwBuilder& b, std::string name);
// An entry only: nothing is placed.
void chmw_add_entry(ChmwBuilder& b, std::string name, uint32_t section, uint64_t offset, uint64_t length);
// Raw directory bytes in this position of the directory.
void chmw_add_raw_entry(ChmwBuilder& b, ChmwBytes bytes);
// Writes `data` into a section's bytes at `offset` (growing it with zeros as needed).
void chmw_place(ChmwBuilder& b, uint32_t section, uint32_t offset, const ChmwBytes& data);

// The window code that selects a window of 2^window_bits bytes (15..21): 1, 2, 4, ..., 64.
uint32_t chmw_window_code(int window_bits);

// Compresses a compressed section's `data` into its `lzx` with the test-side LZX encoder and
// sets its window code to match; `window_bits` 15..21.
void chmw_compress(ChmwBuilder& b, uint32_t section, int window_bits = 16);
// The same with the encoder's `options` (their window among them), the stream coding `past_end`
// after the section's data: bytes past the section's end, as writers code the rest of its last
// 32 KB frame. The ResetTable lists the frames of the section's own data.
void chmw_compress_with(ChmwBuilder& b, uint32_t section, const LzxencOptions& options, const ChmwBytes& past_end = {});

// Section 0 and the directory laid out; the result can be changed before it is rendered.
ChmwImage chmw_layout(const ChmwBuilder& b);
ChmwBytes chmw_build(const ChmwBuilder& b);

// Writes bytes to a file (created or emptied). false when it cannot be written.
bool chmw_write_file(const std::string& path, const ChmwBytes& bytes);

// Bytes at a file offset, for files far larger than what they hold.
struct ChmwPiece {
    uint64_t at;
    ChmwBytes bytes;
};
// Writes each piece at its offset into a new file (created or emptied), leaving the gaps between
// them unwritten: a sparse file, where the file system has them. false when it cannot be written
// (errno tells why).
bool chmw_write_pieces(const std::string& path, const std::vector<ChmwPiece>& pieces);
