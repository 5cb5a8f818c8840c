// What the two fuzz targets do with one input, shared with the test that replays every input the
// fuzzers ever found (tests/chm/fuzz_regressions_test.cpp), so that both take the same path.
//
// Each routine returns nothing when every contract held, or a short text naming the one that
// broke. The sanitizers catch the rest: every block the reader or the decoder reads from is
// allocated at exactly its size, so a read past an end lands outside the allocation.
#pragma once

#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_retrieve.h"
#include "lzx/lzx.h"
#include "lzx/lzx_match.h"

// ---------------------------------------------------------------------------------------------
// Container: open, retrieve every entry by name in table order, close. A compressed section is
// read one reset interval at a time where its stream allows it, else decoded whole, damaged ones
// through the recovery at their reset points.
// ---------------------------------------------------------------------------------------------
//
// Byte 0 (the first letter of the file's signature, which the reader does not check) chooses the
// way in. Odd, as the 'I' of a real container is: the input is written to a temporary file and
// opened from there, as chmtree opens a container, so that objects are read through its
// descriptor. Even: the input is read where it lies in memory.

// The walk hands out at most this many bytes per input. A directory may list any number of
// entries that each claim a whole decoded section (or the whole file), so what a container can
// ask for grows with entries x object size; past this budget the walk would only copy the same
// bytes again.
inline constexpr uint64_t FUZZ_WALK_BUDGET = uint64_t(256) << 20;
// The largest decoded section the walk lets the reader allocate. A legal LZX stream can expand a
// few bytes into 2 GB of zeros; decoding that would take the fuzzing time. A section that claims
// more is lost for want of memory, as it would be where memory is short.
inline constexpr uint32_t FUZZ_SECTION_LIMIT = uint32_t(8) << 20;

// The input as a container: read where it lies in memory (a read past its end is caught), or
// from a temporary file through its descriptor, as the command reads one, by bit 0 of its first
// byte.
inline ChmFile* fuzz_open_container(const uint8_t* data, size_t size) {
    if (size > 0 && (data[0] & 1) == 0) return chm_open_memory(data, size);
    FILE* file = std::tmpfile();
    if (file == nullptr) return nullptr;
    ChmFile* chm = nullptr;
    if (std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0) {
        const int fd = dup(fileno(file));
        if (fd >= 0) chm = chm_open_descriptor(fd, true);
    }
    std::fclose(file);
    return chm;
}

inline const char* fuzz_run_container(const uint8_t* data, size_t size) {
    ChmFile* chm = fuzz_open_container(data, size);
    if (chm == nullptr || chm->entries == nullptr) return "an opened container gives a record and a directory";
    chm->section_limit = FUZZ_SECTION_LIMIT;

    const char* broken = nullptr;
    uint64_t handed_out = 0;
    const ChmDirTable& table = *chm->entries;
    for (int32_t i = 0; i < table.count && handed_out <= FUZZ_WALK_BUDGET && broken == nullptr; ++i) {
        const ChmDirEntry& entry = table.entries[i];
        uint32_t length = 0xDEADBEEF;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[1]);
        const ChmLoss loss = chm_retrieve_object(chm, entry.name, &length, &buffer);
        if (loss != CHM_DELIVERED) {
            if (length != 0 || buffer != nullptr) broken = "a lost object gives length 0 and no buffer";
            if (loss < CHM_LOST_NO_ENTRY || loss > CHM_LOST_NO_MEMORY) broken = "a loss has one of the known reasons";
            // Only names too long for any lookup are not found: the walk asks for listed names.
            if (loss == CHM_LOST_NO_ENTRY && entry.name_length <= CHM_NAME_MAX) broken = "every listed name is found";
            continue;
        }
        if (buffer == nullptr) {
            broken = "a delivered object has a buffer";
            continue;
        }
        if (length != chm_find_entry(entry.name, &table)->length) {
            broken = "a delivered object has the length its first entry gives";
            continue;
        }
        if (length > 0) {
            // Touch both ends: a buffer shorter than `length` is an overflow here.
            volatile uint8_t ends = uint8_t(buffer[0] ^ buffer[length - 1]);
            (void)ends;
        }
        handed_out += length;
    }
    chm_closefile(chm);
    return broken;
}

// ---------------------------------------------------------------------------------------------
// LZX stream behind an 11-byte header that chooses how it is decoded
// ---------------------------------------------------------------------------------------------
//
//   byte 0      window bits: 15 + byte % 7
//   bytes 1-3   output length, little-endian, low 22 bits: 0 .. 4 MB - 1
//   byte 4      bit 0 set: decode in two calls too, the second continuing the stream
//               bit 1 set: decode on the reference path too (in the window, the careful loop,
//               the reference tables), and expect the one call to give the same there
//               bit 2 set: decode in a lent window too, in calls that each end at the window's
//               end or the output's, and on the reference path in the same calls: the same again
//   bytes 5-7   two calls: output of the first, low 22 bits, at most the output length
//   bytes 8-10  two calls: stream bytes of the first, at most the stream length; the second
//               call gets the stream from where the first one ended (its end_byte) on
//   bytes 11..  the stream
//
// Two calls must give what one call gives: wherever one call over the whole stream succeeds, a
// first call that succeeds is followed by a second that succeeds too, and the two together
// deliver the same bytes, unless the stream turns call translation on (the pass works call by
// call). Every other path gives what the reference path gives: the same result, the same fields
// and the same bytes (after a failure, those decoded before it); in a lent window, before the
// window first fills, a match behind position 0 reads what the buffer holds (unwritten_read), and
// the bytes from there on are not compared.

inline constexpr size_t FUZZ_LZX_HEADER = 11;
inline constexpr uint32_t FUZZ_LZX_OUTPUT_MASK = (1u << 22) - 1;
inline constexpr uint32_t FUZZ_LZX_MARKS = 64;  // stream headers looked at for call translation

inline uint32_t fuzz_get_u24(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// A state of its own for one stream: lzx_init_state allocates its window at exactly 2^bits bytes,
// so that the window has nothing behind it either. Released when it goes.
struct FuzzLzxStateRelease {
    void operator()(LzxState* state) const {
        lzx_release_state(*state);
        delete state;
    }
};
using FuzzLzxState = std::unique_ptr<LzxState, FuzzLzxStateRelease>;

// One lzx_decompress_state call over copies of its input and output in blocks of exactly their
// sizes; the output is appended to `out` (also after a failure, when `keep_failed`, with what the
// block then holds: the bytes it began with, `fill`, where nothing was decoded).
inline LzxResult fuzz_lzx_call(LzxState& state, const uint8_t* input, size_t input_length, uint32_t output_length,
                               std::vector<uint8_t>& out, bool keep_failed = false, uint8_t fill = 0xA5) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[input_length]);
    if (input_length > 0) std::memcpy(in.get(), input, input_length);
    std::unique_ptr<uint8_t[]> output(new uint8_t[output_length]);
    std::memset(output.get(), fill, output_length);
    const LzxResult result = lzx_decompress_state(state, in.get(), output.get(), int32_t(input_length), int32_t(output_length));
    if (result == LZX_OK || keep_failed) out.insert(out.end(), output.get(), output.get() + output_length);
    return result;
}

// What two decodes of one stream must share: the result and every field a caller reads.
inline const char* fuzz_lzx_same_fields(const LzxState& a, const LzxState& b) {
    if (a.window_pos != b.window_pos || a.R0 != b.R0 || a.R1 != b.R1 || a.R2 != b.R2) return "the same window position and queue";
    if (a.match_remaining != b.match_remaining || a.block_remaining != b.block_remaining ||
        a.block_type != b.block_type || a.block_length != b.block_length || a.header_done != b.header_done) {
        return "the same block state";
    }
    if (a.e8_file_size != b.e8_file_size || a.e8_position != b.e8_position || a.e8_active != b.e8_active ||
        a.decode_calls != b.decode_calls) {
        return "the same translation state";
    }
    if (a.window_filled != b.window_filled || a.unwritten_read != b.unwritten_read || a.end_bit != b.end_bit ||
        a.end_byte != b.end_byte || a.header_mark_count != b.header_mark_count) {
        return "the same account of where the stream stands";
    }
    return nullptr;
}

// The stream on the reference path or in a lent window (of exactly its size with the slack), in
// calls that each end at the window's end or the output's, each going on at the previous end_byte.
struct FuzzLzxPieces {
    FuzzLzxState state{new LzxState{}};
    std::unique_ptr<uint8_t[]> buffer;
    std::vector<LzxResult> results;
    std::vector<uint8_t> output;
    LzxHeaderMark marks[FUZZ_LZX_MARKS];
};

inline void fuzz_lzx_pieces(FuzzLzxPieces& p, bool lent, uint32_t bits, const uint8_t* stream, size_t stream_length,
                            uint32_t output_length) {
    LzxState& state = *p.state;
    if (lent) {
        const size_t size = size_t(lzx_window_buffer_size(bits));
        p.buffer.reset(new uint8_t[size]);
        std::memset(p.buffer.get(), 0, size);
        lzx_init_state_window(state, bits, p.buffer.get());
    } else {
        lzx_init_state(state, bits);
    }
    state.header_marks = p.marks;
    state.header_mark_capacity = FUZZ_LZX_MARKS;
    state.reference_path = !lent;
    size_t at = 0;
    uint32_t left = output_length;
    do {
        const uint32_t start = state.window_pos % state.window_size;
        const uint32_t piece = std::min(left, state.window_size - start);
        LzxResult result;
        if (lent) {
            std::unique_ptr<uint8_t[]> in(new uint8_t[stream_length - at]);
            if (stream_length > at) std::memcpy(in.get(), stream + at, stream_length - at);
            result = lzx_decompress_window(state, in.get(), int32_t(stream_length - at), int32_t(piece));
            p.output.insert(p.output.end(), state.window + start, state.window + start + piece);
        } else {
            result = fuzz_lzx_call(state, stream + at, stream_length - at, piece, p.output, true);
        }
        p.results.push_back(result);
        if (result != LZX_OK) break;
        at += size_t(std::min<uint64_t>(state.end_byte, stream_length - at));
        left -= piece;
    } while (left > 0);
}

// Whether any stream header of a decode carried a translation size.
inline bool fuzz_lzx_translated(const LzxState& state, const LzxHeaderMark* marks) {
    bool translated = state.header_mark_count > FUZZ_LZX_MARKS;
    for (uint32_t i = 0; i < state.header_mark_count && i < FUZZ_LZX_MARKS; ++i) translated |= marks[i].translation_size != 0;
    return translated;
}

inline const char* fuzz_run_lzx(const uint8_t* data, size_t size) {
    if (size < FUZZ_LZX_HEADER) return nullptr;
    const uint32_t bits = 15 + data[0] % 7;
    const uint32_t output_length = fuzz_get_u24(data + 1) & FUZZ_LZX_OUTPUT_MASK;
    const bool two_calls = (data[4] & 1) != 0;
    const bool against_reference = (data[4] & 2) != 0;
    const bool in_window = (data[4] & 4) != 0;
    const uint8_t* stream = data + FUZZ_LZX_HEADER;
    const size_t stream_length = size - FUZZ_LZX_HEADER;
    const uint32_t output_first = std::min(fuzz_get_u24(data + 5) & FUZZ_LZX_OUTPUT_MASK, output_length);
    const size_t input_first = std::min<size_t>(fuzz_get_u24(data + 8), stream_length);

    const FuzzLzxState one(new LzxState{});
    if (lzx_init_state(*one, bits) != LZX_OK) return "lzx_init_state accepts 15..21 window bits";
    if (one->window_capacity != 1u << bits) return "lzx_init_state allocates a window of 2^bits bytes";
    LzxHeaderMark marks[FUZZ_LZX_MARKS];
    one->header_marks = marks;
    one->header_mark_capacity = FUZZ_LZX_MARKS;
    std::vector<uint8_t> whole;
    const LzxResult whole_result = fuzz_lzx_call(*one, stream, stream_length, output_length, whole, true);

    if (against_reference) {
        // The one call again on the reference path: the default path decoded it straight into the
        // output, with the fast loop, from the decode tables.
        const FuzzLzxState ref(new LzxState{});
        lzx_init_state(*ref, bits);
        std::vector<uint8_t> ref_bytes;
        ref->reference_path = true;
        const LzxResult ref_result = fuzz_lzx_call(*ref, stream, stream_length, output_length, ref_bytes, true);
        if (ref_result != whole_result) return "the default path gives the reference path's result";
        if (const char* broken = fuzz_lzx_same_fields(*ref, *one)) return broken;
        if (ref_result == LZX_OK) {
            if (ref_bytes != whole) return "the default path gives the reference path's bytes";
            if (std::memcmp(ref->window, one->window, ref->window_size) != 0) return "the default path leaves the reference's window";
        } else {
            // The bytes decoded before the failure: those that do not depend on what the output
            // held before, which a second reference decode into other bytes shows.
            const FuzzLzxState again(new LzxState{});
            lzx_init_state(*again, bits);
            std::vector<uint8_t> other_fill;
            again->reference_path = true;
            fuzz_lzx_call(*again, stream, stream_length, output_length, other_fill, true, 0x5A);
            size_t decoded = 0;
            while (decoded < ref_bytes.size() && ref_bytes[decoded] == other_fill[decoded]) ++decoded;
            if (!std::equal(ref_bytes.begin(), ref_bytes.begin() + long(decoded), whole.begin())) {
                return "the default path gives the reference path's bytes up to a failure";
            }
        }
    }

    if (in_window) {
        FuzzLzxPieces ref, lent;
        fuzz_lzx_pieces(ref, false, bits, stream, stream_length, output_length);
        fuzz_lzx_pieces(lent, true, bits, stream, stream_length, output_length);
        const bool translated = fuzz_lzx_translated(*ref.state, ref.marks);
        // After the first call whose translation rewrote the window, the lent stream halts.
        if (!translated) {
            if (ref.results != lent.results) return "a lent window gives the reference path's results";
            if (const char* broken = fuzz_lzx_same_fields(*ref.state, *lent.state)) return broken;
            const bool all_ok = std::all_of(ref.results.begin(), ref.results.end(), [](LzxResult r) { return r == LZX_OK; });
            if (all_ok && !ref.state->unwritten_read) {
                if (ref.output != lent.output) return "a lent window gives the reference path's bytes";
                if (std::memcmp(ref.state->window, lent.state->window, ref.state->window_size) != 0) {
                    return "a lent window holds the reference path's window";
                }
            }
        }
    }

    if (!two_calls) return nullptr;
    // After a failure the decoder is used again only after a new lzx_init_state.
    const FuzzLzxState two(new LzxState{});
    if (lzx_init_state(*two, bits) != LZX_OK) return "lzx_init_state accepts 15..21 window bits";
    std::vector<uint8_t> joined;
    if (fuzz_lzx_call(*two, stream, input_first, output_first, joined) != LZX_OK) return nullptr;
    const size_t rest = std::min<uint64_t>(two->end_byte, stream_length);
    const LzxResult second = fuzz_lzx_call(*two, stream + rest, stream_length - rest, output_length - output_first, joined);
    if (whole_result != LZX_OK) return nullptr;
    if (second != LZX_OK) return "where one call decodes a stream, a second call goes on where the first ended";
    if (!fuzz_lzx_translated(*one, marks) && joined != whole) return "two calls deliver the bytes of one";
    return nullptr;
}
