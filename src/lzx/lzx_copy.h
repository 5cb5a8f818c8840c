// Match copies, with exactly the result of copying one byte at a time, forward: a source that
// overlaps its destination repeats the bytes just written. Two kinds: exact copies, which write
// nothing past the match (where the bytes there are the window's history, which a later match may
// read), and copies that run on in whole words past the match's end, into bytes that are written
// again before anyone reads them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Exact copies
// ---------------------------------------------------------------------------------------------

// Whole steps of STEP bytes from `from` to `out`, the last one placed to end exactly at
// out + length (length >= STEP).
template <uint32_t STEP>
static inline void lzx_copy_steps(uint8_t* out, const uint8_t* from, uint32_t length) {
    for (uint32_t i = 0; i + STEP <= length; i += STEP) std::memcpy(out + i, from + i, STEP);
    std::memcpy(out + length - STEP, from + length - STEP, STEP);
}

// `length` bytes (sizeof(Word) up to twice that) as a head and a tail word that may overlap each
// other: both are loaded before either is stored.
template <typename Word>
static inline void lzx_copy_head_tail(uint8_t* out, const uint8_t* from, uint32_t length) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + length - sizeof tail, &tail, sizeof tail);
}

// Copies `length` (1..258) bytes to `out` from `distance` bytes back, forward. Where the distance
// is at least the step, no step reads a byte that the same step writes, so whole steps give the
// byte-by-byte result; the last step ends exactly at out + length, rewriting bytes of the one
// before with the values they already hold. A match shorter than one step, with a distance of at
// least 8, does not overlap its source at all: two loads that may overlap each other, then two
// stores. Nothing past out + length is ever written.
static inline void lzx_copy_back(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* from = out - distance;
    if (distance >= 8) {
        if (length >= 32 && distance >= 32) {
            lzx_copy_steps<32>(out, from, length);
        } else if (length >= 16 && distance >= 16) {
            lzx_copy_steps<16>(out, from, length);
        } else if (length >= 8) {
            lzx_copy_steps<8>(out, from, length);
        } else if (length >= 4) {
            lzx_copy_head_tail<uint32_t>(out, from, length);
        } else if (length >= 2) {
            lzx_copy_head_tail<uint16_t>(out, from, length);
        } else {
            out[0] = from[0];
        }
    } else if (distance == 1) {
        std::memset(out, from[0], length);
    } else {
        for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
    }
}

// Copies a match of `length` bytes to `out` whose source starts at `from` in the window's tail,
// which ends at `tail_end`; the source then runs on at `pass_start`, window position 0 of the
// pass that `out` lies in, `out - pass_start` bytes behind out. Up to the tail's end a plain move
// (the tail's bytes lie at or past the destination, in the window or in another buffer, and are
// read before they are overwritten); from there on the source trails the destination by the
// offset, a back copy again. Nothing past out + length is written.
static inline void lzx_copy_from_tail(uint8_t* out, const uint8_t* from, const uint8_t* tail_end,
                                      const uint8_t* pass_start, uint32_t length) {
    const uint32_t tail = std::min<uint32_t>(length, static_cast<uint32_t>(tail_end - from));
    std::memmove(out, from, tail);
    if (tail < length) {
        lzx_copy_back(out + tail, static_cast<uint32_t>(out + tail - pass_start), length - tail);
    }
}

// ---------------------------------------------------------------------------------------------
// Copies that run on past the match
// ---------------------------------------------------------------------------------------------

// Bytes past out + length that lzx_copy_back_over may write: fewer than this.
inline constexpr uint32_t LZX_COPY_OVERRUN = 64;

// lzx_copy_back, in whole 16- or 8-byte steps where the distance is at least the step, and for
// distance 1 a byte broadcast in 8-byte stores; shorter distances copy exactly. The common case,
// a distance of 16 or more, copies the first 64 bytes without a test: three matches in four are
// no longer, and the test of a loop whose turns vary from match to match is a guess the processor
// often misses. The bytes up to LZX_COPY_OVERRUN past the match must be writable and not yet hold
// anything that is read before they are written again.
static inline void lzx_copy_back_over(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* from = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 16) {
        std::memcpy(out, from, 16);
        std::memcpy(out + 16, from + 16, 16);
        std::memcpy(out + 32, from + 32, 16);
        std::memcpy(out + 48, from + 48, 16);
        out += 64;
        from += 64;
        while (out < end) {
            std::memcpy(out, from, 16);
            std::memcpy(out + 16, from + 16, 16);
            std::memcpy(out + 32, from + 32, 16);
            std::memcpy(out + 48, from + 48, 16);
            out += 64;
            from += 64;
        }
    } else if (distance >= 8) {
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < end);
    } else if (distance == 1) {
        const uint64_t word = from[0] * 0x0101010101010101ull;
        do {
            std::memcpy(out, &word, 8);
            out += 8;
        } while (out < end);
    } else {
        for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
    }
}
