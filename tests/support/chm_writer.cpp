/*
 * Builds whole CHM container files in memory, and can write them to disk. A builder collects
 * sections, their bytes and the directory entries that point into them; chmw_layout turns it into
 * an image of listing chunks plus content bytes, and chmw_render turns that image into the file's
 * bytes. A section is compressed from the bytes it holds at that moment, so the compress call has
 * to follow the last change to them. Optional fields in the builder and the image replace single
 * computed values, while the rest of the file is still laid out from the real sizes.
 */
#include "support/chm_writer.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "support/lzx_encoder.h"

// ---------------------------------------------------------------------------------------------
// Pieces
// ---------------------------------------------------------------------------------------------

ChmwBytes chmw_bytes(std::string_view text) { return ChmwBytes(text.begin(), text.end()); }

// Only lengthens, filling with zeros, so the put functions can write in any order, leave gaps, or
// go back and patch bytes already there.
static void grow(ChmwBytes& out, size_t size) {
    if (out.size() < size) out.resize(size, 0);
}

// Low byte first: 0x1234 is stored as 34 12. Putting at out.size() appends; putting further on
// leaves zeros between.
void chmw_put_u16(ChmwBytes& out, size_t at, uint16_t value) {
    grow(out, at + 2);
    for (int i = 0; i < 2; i++) out[at + i] = uint8_t(value >> (8 * i));
}

void chmw_put_u32(ChmwBytes& out, size_t at, uint32_t value) {
    grow(out, at + 4);
    for (int i = 0; i < 4; i++) out[at + i] = uint8_t(value >> (8 * i));
}

void chmw_put_u64(ChmwBytes& out, size_t at, uint64_t value) {
    grow(out, at + 8);
    for (int i = 0; i < 8; i++) out[at + i] = uint8_t(value >> (8 * i));
}

void chmw_append(ChmwBytes& out, const ChmwBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A leading dword, then each record as code, byte count and bytes, without padding. The count has
// 16 bits, so a record must stay below 65536 bytes for its count to match.
ChmwBytes chmw_system_object(const std::vector<std::pair<uint16_t, std::string>>& records) {
    ChmwBytes out;
    chmw_put_u32(out, 0, 3);
    for (const auto& [code, bytes] : records) {
        // Fixed before the first put, because that put lengthens out and both header fields are
        // placed from the record's start.
        const size_t at = out.size();
        chmw_put_u16(out, at, code);
        chmw_put_u16(out, at + 2, uint16_t(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// The put at 32 is there for the size: it makes the record 36 bytes long, all zero after the
// language.
std::string chmw_locale_record(uint32_t language) {
    ChmwBytes b;
    chmw_put_u32(b, 0, language);
    chmw_put_u32(b, 32, 0);
    return std::string(b.begin(), b.end());
}

// Seven bits a byte, highest group first, with the top bit set on every byte but the last. 300
// splits into the groups 0x2C and 0x02 and comes out as 82 2C. Ten groups cover 64 bits, and the
// do loop makes zero one byte, 00, instead of none.
ChmwBytes chmw_encint(uint64_t value) {
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    ChmwBytes out;
    for (int i = n - 1; i >= 0; i--) out.push_back(uint8_t(groups[i] | (i ? 0x80 : 0)));
    return out;
}

// The part of an entry after its name length, shared by the two entry functions so that they
// differ in the length alone.
static void append_entry_tail(ChmwBytes& out, std::string_view name, uint64_t section, uint64_t offset,
                              uint64_t length) {
    out.insert(out.end(), name.begin(), name.end());
    chmw_append(out, chmw_encint(section));
    chmw_append(out, chmw_encint(offset));
    chmw_append(out, chmw_encint(length));
}

// Name "/a", section 0, offset 5 and length 300 give 02 2F 61 00 05 82 2C.
ChmwBytes chmw_entry(std::string_view name, uint64_t section, uint64_t offset, uint64_t length) {
    ChmwBytes out = chmw_encint(name.size());
    append_entry_tail(out, name, section, offset, length);
    return out;
}

// The length byte goes out as given, whatever the name's real size, so the two can disagree. A
// value with the top bit set reads as the start of a longer number.
ChmwBytes chmw_entry_raw_length(uint8_t length_byte, std::string_view name, uint64_t section, uint64_t offset,
                                uint64_t length) {
    ChmwBytes out{length_byte};
    append_entry_tail(out, name, section, offset, length);
    return out;
}

// The cast to uint8_t keeps bytes from 0x80 up in the range 0x80 to 0xFF; where char is signed, a
// direct conversion would turn 0xE9 into 0xFFE9.
std::u16string chmw_widen(std::string_view name) {
    std::u16string out;
    for (char c : name) out += char16_t(uint8_t(c));
    return out;
}

// The total counts the two leading words and, for each name, its length word, its characters and
// its terminator. Two names of 12 characters make 2 + 14 + 14 = 30 units, or 60 bytes. A name's
// own length leaves the terminator out.
ChmwBytes chmw_namelist(const std::vector<std::u16string>& names) {
    ChmwBytes out;
    size_t units = 2;
    for (const auto& name : names) units += 2 + name.size();
    chmw_put_u16(out, 0, uint16_t(units));         // length field, in 16-bit units
    chmw_put_u16(out, 2, uint16_t(names.size()));  // number of sections
    for (const auto& name : names) {
        chmw_put_u16(out, out.size(), uint16_t(name.size()));
        for (char16_t unit : name) chmw_put_u16(out, out.size(), uint16_t(unit));
        chmw_put_u16(out, out.size(), 0);  // terminator
    }
    return out;
}

// Path of a section's stored bytes: the LZX stream if the section is compressed, its plain data if
// not.
std::string chmw_content_name(std::string_view section) {
    return "::DataSpace/Storage/" + std::string(section) + "/Content";
}

std::string chmw_control_name(std::string_view section) {
    return "::DataSpace/Storage/" + std::string(section) + "/ControlData";
}

std::string chmw_reset_name(std::string_view section) {
    return "::DataSpace/Storage/" + std::string(section) + "/Transform/" + CHMW_LZX_GUID +
           "/InstanceData/ResetTable";
}

// ---------------------------------------------------------------------------------------------
// Low level: the file image
// ---------------------------------------------------------------------------------------------

std::vector<ChmwChunk> chmw_pack_chunks(const std::vector<ChmwBytes>& entries, uint32_t chunk_size) {
    // Starts with one empty chunk, so even an empty directory has a listing chunk. Entries keep
    // their order and are not split between chunks. With room for 100 bytes, entries of 60 and 40
    // share a chunk, since exactly full still fits, and the next one opens another.
    std::vector<ChmwChunk> chunks(1);
    const size_t room = chunk_size > CHMW_CHUNK_HEADER_SIZE ? chunk_size - CHMW_CHUNK_HEADER_SIZE : 0;
    for (const ChmwBytes& entry : entries) {
        // An entry bigger than a whole chunk still gets one of its own; the render cuts it.
        if (!chunks.back().entries.empty() && chunks.back().entries.size() + entry.size() > room)
            chunks.emplace_back();
        chmw_append(chunks.back().entries, entry);
    }
    // Links each chunk to the one after it; the last keeps the default value of next.
    for (size_t k = 0; k + 1 < chunks.size(); k++) chunks[k].next = int32_t(k + 1);
    return chunks;
}

// Without an override, content starts right after the last chunk. The sum uses the chunks really
// present, not the chunk count an image may claim.
uint32_t chmw_content_offset(const ChmwImage& image) {
    if (image.content_offset) return *image.content_offset;
    return image.directory_offset + CHMW_DIR_HEADER_SIZE + uint32_t(image.chunks.size()) * image.chunk_size;
}

// Fixed bytes that make every build identical: seed 0x10 gives 10, 21, 32 and so on, wrapping at
// 256 to end in 0F.
static void put_guid(ChmwBytes& out, size_t at, uint8_t seed) {
    grow(out, at + 16);
    for (int i = 0; i < 16; i++) out[at + i] = uint8_t(seed + 17 * i);
}

// Later parts are written over earlier ones where their offsets overlap, so the order here decides
// which bytes survive. The size field and the cut come last because both need the finished length.
ChmwBytes chmw_render(const ChmwImage& image) {
    ChmwBytes out(CHMW_FILE_HEADER_SIZE, 0);
    // An override changes only the count field in the directory header; the directory length and
    // the position of every chunk follow the real number.
    const uint32_t chunk_count = image.chunk_count.value_or(uint32_t(image.chunks.size()));
    const uint32_t directory_length = CHMW_DIR_HEADER_SIZE + uint32_t(image.chunks.size()) * image.chunk_size;
    const uint32_t content_offset = chmw_content_offset(image);

    // File header.
    out[0] = 'I'; out[1] = 'T'; out[2] = 'S'; out[3] = 'F';  // signature
    chmw_put_u32(out, 4, 3);                                  // version
    chmw_put_u32(out, 8, CHMW_FILE_HEADER_SIZE);              // header length
    chmw_put_u32(out, 12, 1);                                 // unknown, always 1
    chmw_put_u32(out, 16, 0x12345678);                        // timestamp
    chmw_put_u32(out, 20, 0x409);                             // language
    put_guid(out, 24, 0x10);                                  // GUID
    put_guid(out, 40, 0x20);                                  // GUID
    chmw_put_u64(out, 56, 0x60);                              // header section 0: offset
    chmw_put_u64(out, 64, 0x18);                              // header section 0: length
    chmw_put_u64(out, 72, image.directory_offset);            // header section 1: directory header offset
    chmw_put_u64(out, 80, directory_length);                  // header section 1: length
    chmw_put_u64(out, 88, content_offset);                    // content section 0 offset

    // Header section 0, when the directory leaves room for it.
    if (image.directory_offset >= CHMW_DIR_OFFSET) {
        // This section spans 0x60 to 0x77, matching the offset 0x60 and length 0x18 in the file
        // header. The put at 0x70 also leaves zeros at 0x68, the place that receives the total
        // size at the end.
        chmw_put_u32(out, 0x60, 0x1FE);  // unknown, always 0x1FE
        chmw_put_u32(out, 0x64, 0);      // unknown
        chmw_put_u64(out, 0x70, 0);      // file size, patched below
    }

    // Directory header.
    const size_t d = image.directory_offset;
    grow(out, d + CHMW_DIR_HEADER_SIZE);
    out[d] = 'I'; out[d + 1] = 'T'; out[d + 2] = 'S'; out[d + 3] = 'P';  // signature
    chmw_put_u32(out, d + 4, 1);                                          // version
    chmw_put_u32(out, d + 8, CHMW_DIR_HEADER_SIZE);                       // header length
    chmw_put_u32(out, d + 12, 0x0A);                                      // unknown
    chmw_put_u32(out, d + 16, image.chunk_size);                          // chunk size
    chmw_put_u32(out, d + 20, 2);                                         // quickref density
    chmw_put_u32(out, d + 24, 1);                                         // index depth
    chmw_put_u32(out, d + 28, 0xFFFFFFFF);                                // root index chunk: none
    chmw_put_u32(out, d + 32, 0);                                         // first listing chunk
    // With no chunks at all this wraps to 0xFFFFFFFF.
    chmw_put_u32(out, d + 36, uint32_t(image.chunks.size()) - 1);         // last listing chunk
    chmw_put_u32(out, d + 40, 0xFFFFFFFF);                                // unknown
    chmw_put_u32(out, d + 44, chunk_count);                               // chunk count
    chmw_put_u32(out, d + 48, 0x409);                                     // language
    put_guid(out, d + 52, 0x30);                                          // GUID
    chmw_put_u32(out, d + 68, CHMW_DIR_HEADER_SIZE);                      // header length again
    chmw_put_u32(out, d + 72, 0xFFFFFFFF);                                // unknown
    chmw_put_u32(out, d + 76, 0xFFFFFFFF);                                // unknown
    chmw_put_u32(out, d + 80, 0xFFFFFFFF);                                // unknown

    // Listing chunks.
    const size_t base = d + CHMW_DIR_HEADER_SIZE;
    for (size_t k = 0; k < image.chunks.size(); k++) {
        const ChmwChunk& chunk = image.chunks[k];
        // Each chunk is composed in a buffer of exactly chunk_size bytes, so whatever is too long
        // is cut there and cannot run into the next chunk. The filler shows wherever header,
        // entries and tail leave bytes unwritten.
        ChmwBytes bytes(image.chunk_size, chunk.filler);
        const uint32_t room = image.chunk_size > CHMW_CHUNK_HEADER_SIZE ? image.chunk_size - CHMW_CHUNK_HEADER_SIZE : 0;
        const uint32_t used = uint32_t(chunk.entries.size());
        ChmwBytes header(CHMW_CHUNK_HEADER_SIZE, 0);
        header[0] = 'P'; header[1] = 'M'; header[2] = 'G'; header[3] = 'L';        // signature
        // The tail is not subtracted: its bytes lie within the free space. Entries that overfill
        // the chunk give 0.
        chmw_put_u32(header, 4, chunk.free_space.value_or(used < room ? room - used : 0));  // free space
        chmw_put_u32(header, 8, 0);                                                 // unknown
        // The previous link comes from the chunk's position, while the next link is taken from the
        // chunk itself and can point anywhere.
        chmw_put_u32(header, 12, k ? uint32_t(k - 1) : 0xFFFFFFFF);                 // previous chunk
        chmw_put_u32(header, 16, uint32_t(chunk.next));                             // next chunk
        // The second bound matters when chunk_size is smaller than the header, which is then cut
        // as well.
        for (size_t i = 0; i < header.size() && i < bytes.size(); i++) bytes[i] = header[i];
        for (size_t i = 0; i < chunk.entries.size() && CHMW_CHUNK_HEADER_SIZE + i < bytes.size(); i++)
            bytes[CHMW_CHUNK_HEADER_SIZE + i] = chunk.entries[i];
        // The tail's end meets the chunk's end; what does not fit is cut from its front.
        for (size_t i = 0; i < chunk.tail.size(); i++)
            if (bytes.size() + i >= chunk.tail.size()) bytes[bytes.size() + i - chunk.tail.size()] = chunk.tail[i];
        // The copy below needs its destination to exist already, so the file is lengthened to this
        // chunk's end first.
        grow(out, base + (k + 1) * image.chunk_size);
        std::copy(bytes.begin(), bytes.end(), out.begin() + long(base + k * image.chunk_size));
    }

    // Content section 0.
    grow(out, content_offset + image.content.size());
    std::copy(image.content.begin(), image.content.end(), out.begin() + content_offset);

    // Recorded before the cut, so a truncated file still states its full size.
    if (image.directory_offset >= CHMW_DIR_OFFSET) chmw_put_u64(out, 0x68, out.size());
    // Only shortens: a limit at or beyond the end changes nothing.
    if (image.truncate && *image.truncate < out.size()) out.resize(*image.truncate);
    return out;
}

// ---------------------------------------------------------------------------------------------
// High level
// ---------------------------------------------------------------------------------------------

ChmwBuilder chmw_builder() {
    // Section 0 has to be there from the start: its data opens the content area, and chmw_layout
    // puts the container's own objects after it.
    ChmwBuilder b;
    ChmwSection first;
    first.name = "Uncompressed";
    first.list_content = false;
    b.sections.push_back(std::move(first));
    return b;
}

// Returns the section's number, as the add functions and directory entries use it. The flag alone
// encodes nothing: a compressed section also needs a compress call, and that call does not set the
// flag.
uint32_t chmw_add_section(ChmwBuilder& b, std::string name, bool compressed) {
    ChmwSection section;
    section.name = std::move(name);
    section.compressed = compressed;
    b.sections.push_back(std::move(section));
    return uint32_t(b.sections.size() - 1);
}

// Files lie back to back in their section: after one of 100 bytes, the next gets offset 100. An
// unknown section number throws from at() before the builder has changed.
void chmw_add_file(ChmwBuilder& b, std::string name, const ChmwBytes& data, uint32_t section) {
    ChmwBytes& bytes = b.sections.at(section).data;
    ChmwItem item;
    item.name = std::move(name);
    item.section = section;
    // Read before the append, while the size is still the position where this file will begin.
    item.offset = bytes.size();
    item.length = data.size();
    chmw_append(bytes, data);
    b.items.push_back(std::move(item));
}

void chmw_add_file(ChmwBuilder& b, std::string name, std::string_view text, uint32_t section) {
    chmw_add_file(b, std::move(name), chmw_bytes(text), section);
}

// Just an entry without bytes; the name is used as given, with no slash added.
void chmw_add_dir(ChmwBuilder& b, std::string name) { chmw_add_entry(b, std::move(name), 0, 0, 0); }

// Adds an entry without storing data. The section number and range are not checked, so they may
// lie outside what exists.
void chmw_add_entry(ChmwBuilder& b, std::string name, uint32_t section, uint64_t offset, uint64_t length) {
    ChmwItem item;
    item.name = std::move(name);
    item.section = section;
    item.offset = offset;
    item.length = length;
    b.items.push_back(std::move(item));
}

// The bytes enter the directory unchanged. Empty bytes do not count as raw: chmw_layout then
// encodes the item's default fields as an ordinary entry.
void chmw_add_raw_entry(ChmwBuilder& b, ChmwBytes bytes) {
    ChmwItem item;
    item.raw = std::move(bytes);
    b.items.push_back(std::move(item));
}

// Overwrites or extends a section's bytes without listing them. Offset 10 in a section of 4 bytes
// leaves bytes 4 to 9 zero, and later files are added after the new end.
void chmw_place(ChmwBuilder& b, uint32_t section, uint32_t offset, const ChmwBytes& data) {
    ChmwBytes& bytes = b.sections.at(section).data;
    grow(bytes, offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + offset);
}

// The window size in units of 32768 bytes: 15 bits give 1, 16 give 2 and 21 give 64. Fewer than 15
// would be a negative shift, which is undefined.
uint32_t chmw_window_code(int window_bits) { return 1u << (window_bits - 15); }

void chmw_compress(ChmwBuilder& b, uint32_t section, int window_bits) {
    LzxencOptions options;
    options.window_bits = window_bits;
    chmw_compress_with(b, section, options);
}

// Encodes the section's data followed by past_end, but leaves the data itself alone, so the
// default uncompressed length does not count the extra bytes. Each call replaces the earlier
// stream and offsets.
void chmw_compress_with(ChmwBuilder& b, uint32_t section, const LzxencOptions& options, const ChmwBytes& past_end) {
    ChmwSection& s = b.sections.at(section);
    ChmwBytes coded = s.data;
    chmw_append(coded, past_end);
    const LzxencResult encoded = lzxenc_encode(coded.data(), coded.size(), options);
    s.lzx = encoded.stream;
    s.window_code = chmw_window_code(options.window_bits);
    s.frame_offsets.clear();
    // Rounded up, so a partial last frame counts: with frames of 32768 bytes, 70000 bytes make 3.
    // Frames holding nothing but past_end get no reset point.
    const size_t frames = (s.data.size() + LZXENC_FRAME - 1) / LZXENC_FRAME;
    for (size_t f = 0; f < frames && f < encoded.frame_bits.size(); ++f)
        s.frame_offsets.push_back(encoded.frame_bits[f] / 8);
}

// Built front to back: the signature is appended, so it must come when out is exactly 4 bytes
// long. A short signature is filled with zeros and a long one cut to 4 bytes.
static ChmwBytes control_data(const ChmwSection& s) {
    ChmwBytes out;
    chmw_put_u32(out, 0, 6);                                     // dwords that follow
    for (size_t i = 0; i < 4; i++) out.push_back(i < s.signature.size() ? uint8_t(s.signature[i]) : 0);  // signature
    chmw_put_u32(out, 8, 2);                                     // version
    // By default the interval equals the window code.
    chmw_put_u32(out, 12, s.reset_interval.value_or(s.window_code));  // reset interval
    chmw_put_u32(out, 16, s.window_code);                        // window size code
    chmw_put_u32(out, 20, 1);                                    // cache size
    chmw_put_u32(out, 24, 0);                                    // unknown
    // Cuts or pads the object to the wanted size; the dword count at its start stays 6 either way.
    out.resize(s.control_size, 0);
    return out;
}

// A header of 40 bytes, then 8 bytes for each frame's offset in the stream: three frames make 64
// bytes. A reset_size override cuts or pads the result without changing the count in the header.
static ChmwBytes reset_table(const ChmwSection& s) {
    ChmwBytes out;
    chmw_put_u32(out, 0, 2);                                             // version
    chmw_put_u32(out, 4, uint32_t(s.frame_offsets.size()));             // number of reset points
    chmw_put_u32(out, 8, 8);                                             // bytes per reset point
    chmw_put_u32(out, 12, 0x28);                                         // header length
    chmw_put_u64(out, 16, s.uncompressed_length.value_or(uint32_t(s.data.size())));  // uncompressed length
    chmw_put_u64(out, 24, s.compressed_length.value_or(uint32_t(s.lzx.size())));     // compressed length
    chmw_put_u64(out, 32, 0x8000);                                       // block size
    for (size_t i = 0; i < s.frame_offsets.size(); i++) chmw_put_u64(out, 40 + 8 * i, s.frame_offsets[i]);
    out.resize(s.reset_size.value_or(out.size()), 0);
    return out;
}

ChmwImage chmw_layout(const ChmwBuilder& b) {
    ChmwImage image;
    image.chunk_size = b.chunk_size;
    // Copied first, so the offsets recorded for files in section 0 remain valid once the other
    // objects are appended.
    image.content = b.sections.at(0).data;

    // The container's own objects go into section 0 after the user's bytes.
    std::vector<ChmwBytes> internal;
    // The bytes always go into section 0, even for an object that is not listed, which then takes
    // up space without an entry. The claimed section changes only what the entry says.
    auto place = [&](const std::string& name, const ChmwBytes& data, uint32_t claimed_section, bool listed) {
        const uint64_t offset = image.content.size();
        chmw_append(image.content, data);
        if (listed) internal.push_back(chmw_entry(name, claimed_section, offset, data.size()));
    };
    if (b.namelist) {
        ChmwBytes names;
        if (b.namelist_bytes) {
            names = *b.namelist_bytes;
        } else {
            // In section order, because a name's position in the list is the number entries use
            // for that section.
            std::vector<std::u16string> wide;
            for (const ChmwSection& s : b.sections) wide.push_back(chmw_widen(s.name));
            names = chmw_namelist(wide);
        }
        place("::DataSpace/NameList", names, b.namelist_section, true);
    }
    // Starts at 1, as section 0 is the content area itself and needs no stored copy.
    for (size_t i = 1; i < b.sections.size(); i++) {
        const ChmwSection& s = b.sections[i];
        if (s.compressed) {
            place(chmw_control_name(s.name), control_data(s), 0, s.list_control);
            place(chmw_reset_name(s.name), reset_table(s), 0, s.list_reset);
            place(chmw_content_name(s.name), s.lzx, 0, s.list_content);
        } else {
            place(chmw_content_name(s.name), s.data, 0, s.list_content);
        }
    }

    std::vector<ChmwBytes> user;
    for (const ChmwItem& item : b.items)
        user.push_back(item.raw.empty() ? chmw_entry(item.name, item.section, item.offset, item.length) : item.raw);

    // Decides which group comes first in the directory. Nothing is sorted: within each group the
    // entries keep the order in which they were added.
    std::vector<ChmwBytes> entries = b.internal_first ? internal : user;
    for (const ChmwBytes& e : b.internal_first ? user : internal) entries.push_back(e);
    image.chunks = chmw_pack_chunks(entries, b.chunk_size);
    return image;
}

ChmwBytes chmw_build(const ChmwBuilder& b) { return chmw_render(chmw_layout(b)); }

// The file is closed before the write's result is looked at, so it is closed on failure too. A
// failing close counts as failure, since buffered bytes may reach the disk only then.
bool chmw_write_file(const std::string& path, const ChmwBytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Writes pieces at their own offsets, so a huge sparse file needs no image in memory; gaps before
// a later piece read as zeros. Where pieces overlap, the later one wins. After the first failure
// the rest are skipped and the file is still closed.
bool chmw_write_pieces(const std::string& path, const std::vector<ChmwPiece>& pieces) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (const ChmwPiece& piece : pieces) {
        // The range test comes before the cast, because an offset too large for off_t would not
        // survive it.
        ok = ok && piece.at <= uint64_t(std::numeric_limits<off_t>::max()) &&
             fseeko(f, off_t(piece.at), SEEK_SET) == 0 &&
             std::fwrite(piece.bytes.data(), 1, piece.bytes.size(), f) == piece.bytes.size();
    }
    return std::fclose(f) == 0 && ok;
}
