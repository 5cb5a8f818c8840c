// What the two fuzz targets do with one input, shared with the test that replays every input the
// fuzzers ever found (tests/chm/fuzz_regressions_test.cpp), so that both take the same path.
//
// Each routine returns nothing when every contract held, or a short text naming the one that
// broke. The sanitizers catch the rest: every block the reader or the decoder reads from is
// allocated at exactly its size, so a read past an end lands outside the allocation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "chm/chm.h"
#include "lzx/lzx.h"

// ---------------------------------------------------------------------------------------------
// Container: open from memory, retrieve every entry by name in table order, close. A damaged
// compressed section goes through the recovery at its reset points.
// ---------------------------------------------------------------------------------------------

// The walk hands out at most this many bytes per input. A directory may list any number of
// entries that each claim a whole decoded section (or the whole file), so what a container can
// ask for grows with entries x object size; past this budget the walk would only copy the same
// bytes again.
inline constexpr uint64_t FUZZ_WALK_BUDGET = uint64_t(256) << 20;
// The largest decoded section the walk lets the reader allocate. A legal LZX stream can expand a
// few bytes into 2 GB of zeros; decoding that would take the fuzzing time. A section that claims
// more is lost for want of memory, as it would be where memory is short.
inline constexpr uint32_t FUZZ_SECTION_LIMIT = uint32_t(8) << 20;

inline const char* fuzz_run_container(const uint8_t* data, size_t size) {
    // A read-only stream over exactly the input (fmemopen does not write in mode "rb").
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) return nullptr;
    ChmFile* chm = chm_openstream(file);
    if (chm == nullptr || chm->entries == nullptr) return "an opened stream gives a record and a directory";
    chm->section_limit = FUZZ_SECTION_LIMIT;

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
//               call gets the rest of the stream, from a fresh bit reader
//   bytes 11..  the stream
//
// A second call continues the stream only when the first one stopped on a 16-bit word whose
// bits it had all consumed, as at the end of a 32 KB frame; the seeds split there.

inline constexpr size_t FUZZ_LZX_HEADER = 11;
inline constexpr uint32_t FUZZ_LZX_OUTPUT_MASK = (1u << 22) - 1;

inline uint32_t fuzz_get_u24(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// One lzx_decompress over copies of its input and output in blocks of exactly their sizes.
inline LzxResult fuzz_lzx_call(const uint8_t* input, size_t input_length, uint32_t output_length) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[input_length]);
    if (input_length > 0) std::memcpy(in.get(), input, input_length);
    std::unique_ptr<uint8_t[]> out(new uint8_t[output_length]);
    return lzx_decompress(in.get(), out.get(), int32_t(input_length), int32_t(output_length));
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

    // The decoder keeps a window allocation that is large enough, and lzx_init reuses it. Lend it
    // one of exactly 2^bits bytes for this stream, so that the window has nothing behind it
    // either, and give back the decoder's own afterwards.
    const uint32_t window_size = 1u << bits;
    uint8_t* const window = static_cast<uint8_t*>(std::malloc(window_size));
    if (window == nullptr) return nullptr;
    std::memset(window, 0, window_size);  // the same start for every run of an input
    uint8_t* const own_window = lzx_state.window;
    const uint32_t own_capacity = lzx_state.window_capacity;
    lzx_state.window = window;
    lzx_state.window_capacity = window_size;

    const char* broken = nullptr;
    if (lzx_init(bits) != LZX_OK) {
        broken = "lzx_init accepts 15..21 window bits";
    } else if (lzx_state.window != window || lzx_state.window_size != window_size) {
        broken = "lzx_init keeps a window that is large enough";
    } else if (!two_calls) {
        (void)fuzz_lzx_call(stream, stream_length, output_length);
    } else {
        // After a failure the decoder is used again only after a new lzx_init.
        if (fuzz_lzx_call(stream, input_first, output_first) == LZX_OK) {
            (void)fuzz_lzx_call(stream + input_first, stream_length - input_first, output_length - output_first);
        }
    }
    if (lzx_state.window == window) {
        lzx_state.window = own_window;
        lzx_state.window_capacity = own_capacity;
        std::free(window);
    }
    return broken;
}
