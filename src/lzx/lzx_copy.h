// Match copies in the window, with exactly the result of copying one byte at a time, forward:
// a source that overlaps its destination repeats the bytes just written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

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
// stores. Nothing past out + length is ever written: the bytes there are still the window's
// history, which a later match may read.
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

// Copies a match of `length` bytes to window position `pos` from window position `from`, where
// pos + length <= window_size. A source behind pos is an ordinary back copy. A source at or past
// pos lies in the window's tail, bytes of the previous pass through the window that the copy
// reads before it overwrites any of them: a plain move, until the source wraps to position 0;
// from there on the source trails the destination by the match offset, a back copy again.
static inline void lzx_copy_match(uint8_t* window, uint32_t window_size, uint32_t pos, uint32_t from,
                                  uint32_t length) {
    if (from < pos) {
        lzx_copy_back(window + pos, pos - from, length);
        return;
    }
    const uint32_t tail = std::min(length, window_size - from);
    std::memmove(window + pos, window + from, tail);
    if (tail < length) lzx_copy_back(window + pos + tail, pos + tail, length - tail);
}
