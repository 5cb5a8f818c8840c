// Routines shared by the container reader's own files; not for its callers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "chm/chm.h"

struct LzxState;  // lzx/lzx.h

// Reads the `size` bytes at `position` into `dest`. Bytes that cannot be read, those past the end
// of the file among them, are 0: a header cut short reads as a header of zeros from there on.
inline void chm_read_image(const ChmFile* chm, uint64_t position, uint8_t* dest, size_t size) {
    const size_t got = position < chm->source.size ? chm->source.read(chm->source.context, position, dest, size) : 0;
    std::memset(dest + got, 0, size - got);
}

// Little-endian fields of the container.
inline uint16_t chm_get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t chm_get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t chm_get_u64(const uint8_t* p) { return uint64_t(chm_get_u32(p)) | (uint64_t(chm_get_u32(p + 4)) << 32); }

// The steps of opening, in the order chm_openfile takes them.
void chm_read_file_header(ChmFile* chm);
void chm_read_header_sections(ChmFile* chm);
void chm_read_dir_header(ChmFile* chm);
void chm_read_directory(ChmFile* chm);

// The last entry of `table` (in table order) whose name is exactly `name`, or nothing.
const DirEntry* chm_find_last_entry(const char* name, const DirTable* table);

// An object's bytes: a block of exactly `length` bytes. The reader holds only its own small
// objects so (the NameList, ControlData, ResetTable, a section's Content, the system files), each
// at most 2^32 - 1 bytes: the section's Content, the longest, is read for a stream whose length
// its ResetTable gives in 32 bits.
struct ChmBytes {
    std::unique_ptr<uint8_t[]> data;
    uint32_t length = 0;
    bool cut = false;  // the end of the file took part of it (see chm_read_stored)
};

// Says a line of the reader's to the caller's sink (chm->message), if any.
void chm_print(ChmFile* chm, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// a + b, or 2^64 - 1 where the sum does not fit: a position that lies beyond any file.
inline uint64_t chm_add_positions(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Where the stored bytes of `entry` lie in the file: content_offset + `section_offset` + the
// entry's offset, which the directory gives in 64 bits each; a sum that does not fit 64 bits is
// 2^64 - 1, beyond the file, never a position it wraps round to.
inline uint64_t chm_stored_position(const ChmFile* chm, const DirEntry& entry, uint64_t section_offset) {
    return chm_add_positions(chm_add_positions(chm->content_offset, section_offset), entry.offset);
}


// Where `entry`'s bytes lie in decoded section `section`: delivered when they lie wholly inside
// one stretch of it that decoded soundly.
ChmLoss chm_place_in_section(const ContentSection& section, const DirEntry& entry, ChmObjectPlace* place);

// Where `entry`'s stored bytes lie in the file (see chm_stored_position), when it holds them
// whole; CHM_LOST_PAST_FILE_END when it does not.
ChmLoss chm_locate_stored(const ChmFile* chm, const DirEntry& entry, uint64_t section_offset, ChmObjectPlace* place);

// Reads the stored bytes of `entry` straight from the file, at content_offset + `section_offset`
// + the entry's offset. An object that does not lie wholly inside the file, or a read that comes
// up short, is CHM_LOST_PAST_FILE_END, unless `keep_short`: then what the file holds of it is
// delivered (possibly nothing), which is how a compressed section's Content is taken from a file
// cut short. No sum of offsets wraps: positions are 64-bit. Bytes to hold of 4 GiB or more
// (ChmBytes) are CHM_LOST_NO_MEMORY.
ChmLoss chm_read_stored(ChmFile* chm, const DirEntry& entry, uint64_t section_offset, bool keep_short,
                        ChmBytes* out);

// Decodes compressed section `section` into its cache, once: CHM_DELIVERED when the section is
// decoded (whether or not its stream was damaged; `trusted` says what survived), else why it
// cannot be (CHM_LOST_UNDECODABLE, after the message that says why where there is one, or
// CHM_LOST_NO_MEMORY). A section that cannot be decoded is tried again for its next object,
// except for want of memory: that is remembered, and each later object is lost at once.
ChmLoss chm_decode_section(ChmFile* chm, ContentSection& section);


// The reset points a section's ResetTable (`length` bytes at `bytes`) lists for a window of
// `window_bits`, for a stream of `stream_length` bytes (the compressed length the table gives)
// of which the decoder is given `input_length`: offsets[k] is where the stream header of reset
// point k (output offset k * window) begins, for every point up to where the table stops being
// consistent or lists an offset beyond the input.
struct ChmResetPoints {
    std::vector<uint64_t> offsets;
    // Every entry the table declares is consistent with the stream, and there is one for each
    // 32 KB frame of the `output_length` bytes of the section and no more, or one more that lists
    // the stream's end: the table describes the whole stream, which ends at stream_length.
    bool whole = false;
};
ChmResetPoints chm_reset_points(const uint8_t* bytes, uint32_t length, uint32_t window_bits, uint32_t input_length,
                                uint32_t stream_length, uint32_t output_length);

// A compressed section's stream and what is known of its reset points, for chm_decode_stream.
struct ChmStream {
    const uint8_t* input;      // the Content's bytes
    uint32_t input_length;     // how many of them the decoder is given
    uint8_t* output;           // the whole decoded section
    uint32_t output_length;
    uint32_t window_bits;      // the window: 2^window_bits bytes, 15..21
    // The stream's reset points, one every window of output: reset_offsets[k] is where the
    // stream header of reset point k (output offset k * window) begins in the input, as the
    // container's table lists it; only points whose offsets are consistent are given.
    const uint64_t* reset_offsets;
    uint32_t reset_count;
    bool restartable;          // a fresh decoder may start at a listed reset point
    // The table lists the whole stream (ChmResetPoints::whole): past the section's end, where
    // writers code the rest of its last 32 KB frame all the same (chm_stream_ends_at), it must
    // end at stream_length, the stream's length as the table gives it. A Content cut short cannot.
    bool end_listed = false;
    uint32_t stream_length = 0;
};

// What chm_decode_stream made of a stream.
struct ChmStreamResult {
    std::vector<ChmSpan> trusted;  // stretches of the output that hold the section's true bytes
    bool memory_failed = false;    // the decoder's window could not be had
    // The most times any one reset interval was decoded (a look at the first byte from a point
    // not counted).
    uint32_t most_decodes = 0;
};

// The checks a fresh decoder's stretch of the stream must pass, shared by the one pass, its
// restarts and the threads, so that none of them accepts what another refuses.
//
// After a call on `state` that ended at output offset point * window, with the call's input
// beginning at byte `at` of the stream: true when the stream stands exactly at reset point
// `point` as the table lists it: the window just filled, no block and no match running on over
// the point, the next stream header at the listed offset. `point` must be below reset_count.
bool chm_stands_at_point(const LzxState& state, const ChmStream& s, uint64_t at, uint32_t point);
// After a call on `state` that ended at the end of the section, with the call's input beginning
// at byte `at`: true when the stream ends where the table says, or the table does not say. Where
// it does (end_listed), the stream is decoded on past the section's end (into a buffer of its
// own) to the end of the block in which the section ends and to the end of its 32 KB frame,
// through whatever blocks lie there, the nearer first: at one of the two, with no match running
// on, the stream must end, in its last 16-bit word (or, after an odd stored block, at the pad
// byte that follows it). Nothing is decoded past the window's end, nor past the farther of them.
bool chm_ends_where_listed(LzxState& state, const ChmStream& s, uint64_t at);
// The same check on a stream of `stream_length` bytes whose `input_length` bytes are at `input`,
// the last call's input having begun at byte `at` of it.
bool chm_stream_ends_at(LzxState& state, const uint8_t* input, uint64_t input_length, uint64_t at,
                        uint64_t stream_length);

// Decodes the whole stream in one pass and checks it against the table; where the pass fails, or
// where the stream does not stand at a listed reset point or end where the table says, distrusts
// what it decoded since the last point that agreed (and the interval before that point, where
// the point does not confirm it), and goes on from a later listed point with a fresh decoder, an
// interval at a time. Every reset interval is decoded at most twice.
ChmStreamResult chm_decode_stream(const ChmStream& stream);
