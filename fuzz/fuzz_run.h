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
#include "lzx/lzx.h"

// ---------------------------------------------------------------------------------------------
// Container: open, retrieve every entry by name in table order, close. A damaged compressed
// section goes through the recovery at its reset points; a large sound one is decoded on threads.
// ---------------------------------------------------------------------------------------------
//
// Byte 0 (the first letter of the file's signature, which the reader does not check) chooses the
// way in. Odd, as the 'I' of a real container is: the input is written to a temporary file and
// opened from there, as chmtree opens a container, so that objects are read with pread; bit 1
// then gives the reader 4 threads instead of 2. Even: the input is opened from memory (fmemopen)
// and read as a stream, on 2 threads.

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
    chm->threads = size > 0 && (data[0] & 3) == 3 ? 4 : 2;

    const char* broken = nullptr;
    uint64_t handed_out = 0;
    const DirTable& table = *chm->entries;
    for (int32_t i = 0; i < table.count && handed_out <= FUZZ_WALK_BUDGET && broken == nullptr; ++i) {
        const DirEntry& entry = table.entries[i];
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
//   byte 4      bit 0 set: decode in two calls, the second continuing the stream
//   bytes 5-7   two calls: output of the first, low 22 bits, at most the output length
//   bytes 8-10  two calls: stream bytes of the first, at most the stream length; the second
//               call gets the stream from where the first one ended (its end_byte) on
//   bytes 11..  the stream
//
// Two calls must give what one call gives: wherever one call over the whole stream succeeds, a
// first call that succeeds is followed by a second that succeeds too, and the two together
// deliver the same bytes, unless the stream turns call translation on (the pass works call by
// call).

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
// sizes; the output is appended to `out`.
inline LzxResult fuzz_lzx_call(LzxState& state, const uint8_t* input, size_t input_length, uint32_t output_length,
                               std::vector<uint8_t>& out) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[input_length]);
    if (input_length > 0) std::memcpy(in.get(), input, input_length);
    std::unique_ptr<uint8_t[]> output(new uint8_t[output_length]);
    const LzxResult result = lzx_decompress_state(state, in.get(), output.get(), int32_t(input_length), int32_t(output_length));
    if (result == LZX_OK) out.insert(out.end(), output.get(), output.get() + output_length);
    return result;
}

inline const char* fuzz_run_lzx(const uint8_t* data, size_t size) {
    if (size < FUZZ_LZX_HEADER) return nullptr;
    const uint32_t bits = 15 + data[0] % 7;
    const uint32_t output_length = fuzz_get_u24(data + 1) & FUZZ_LZX_OUTPUT_MASK;
    const bool two_calls = (data[4] & 1) != 0;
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
    const LzxResult whole_result = fuzz_lzx_call(*one, stream, stream_length, output_length, whole);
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
    bool translated = one->header_mark_count > FUZZ_LZX_MARKS;
    for (uint32_t i = 0; i < one->header_mark_count && i < FUZZ_LZX_MARKS; ++i) translated |= marks[i].translation_size != 0;
    if (!translated && joined != whole) return "two calls deliver the bytes of one";
    return nullptr;
}
