// The wide bit reader of the fast run loop: a 64-bit buffer that a branchless refill tops up with
// whole 16-bit words, three or four at a time.
//
// It takes over the 16-bit reader's bits (lzx_bits.h) and hands them back at a symbol boundary,
// and only there. Between the two it keeps no account of the words the 16-bit reader would have
// fetched: at a symbol boundary that reader's next step is the bits_ensure(16) of the next
// symbol, and what it holds after that step follows from the position alone (fast_bits_to). The
// fast loop stops short of every place where the 16-bit reader's own account matters: the 32 KB
// realignment, the run's end and the input's end.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "lzx/lzx.h"
#include "lzx/lzx_bits.h"
#include "lzx/lzx_format.h"

// `buffer`: the valid bits at the top, the next bit of the stream at bit 63; the bits below them
// are 0 or already the stream's next bits. `held`: valid bits, 0..63. `next`: the input byte
// where the next refill loads, the end of the bits in the buffer; it advances by whole words from
// where the 16-bit reader's cursor stood at the takeover, so words keep their place in the stream.
struct LzxFastBits {
    uint64_t buffer;
    int32_t held;
    const uint8_t* next;
    const uint8_t* input;    // the call's input, where BitStream.cursor counts from
    const uint8_t* fetched;  // the 16-bit reader's cursor at the takeover: it never fetched less
};

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "fast_bits_refill reads the input on little- and big-endian hosts only");

// Bytes a refill loads; the caller makes sure they lie inside the input.
inline constexpr uint64_t LZX_FAST_LOAD_BYTES = 8;
// A refill leaves this many bits or more: it adds words until fewer than 16 bits of room are left.
inline constexpr int LZX_FAST_REFILL_MIN = 48;
// The most a refill advances `next`: three words, from a buffer that held fewer than 16 bits.
inline constexpr uint64_t LZX_FAST_REFILL_ADVANCE = 6;
static_assert(LZX_FAST_REFILL_MIN == 64 - LZX_WORD_BITS);
static_assert(LZX_FAST_REFILL_ADVANCE * 8 == LZX_FAST_REFILL_MIN);

// Takes over `bits` exactly: the same held bits, the same position.
static inline LzxFastBits fast_bits_from(const BitStream& bits) {
    LzxFastBits fast;
    fast.buffer = static_cast<uint64_t>(bits.bit_buffer) << 32;
    fast.held = bits.bits_left;
    fast.input = bits.input;
    fast.next = bits.input + bits.cursor;
    fast.fetched = fast.next;
    return fast;
}

// Eight input bytes as four 16-bit words, the first word in the top 16 bits.
static inline uint64_t fast_bits_load(const uint8_t* at) {
    uint64_t group;
    std::memcpy(&group, at, sizeof group);
    // Take the eight bytes as one big-endian number (a byte swap on a little-endian host, the
    // plain load on a big-endian one), then swap the two bytes back within each word.
    if constexpr (std::endian::native == std::endian::little) group = __builtin_bswap64(group);
    return (group >> 8 & 0x00FF00FF00FF00FFull) | (group & 0x00FF00FF00FF00FFull) << 8;
}

// Tops the buffer up to 48..63 bits with whole words, without a branch: it adds the three words
// that fit below 48 bits and keeps the rest of the group below them, where the next refill ORs
// the same bits again. Needs held < 64 and 8 bytes at `next` inside the input.
static inline void fast_bits_refill(LzxFastBits& fast) {
    fast.buffer |= fast_bits_load(fast.next) >> fast.held;
    fast.next += LZX_FAST_REFILL_ADVANCE - static_cast<uint32_t>(fast.held >> 3 & 6);  // 2 per word added
    fast.held |= LZX_FAST_REFILL_MIN;
}

// The next n bits (1..32), which must be held.
static inline uint32_t fast_bits_peek(const LzxFastBits& fast, int n) {
    return static_cast<uint32_t>(fast.buffer >> (64 - n));
}

// Consumes n bits (0..held).
static inline void fast_bits_remove(LzxFastBits& fast, int n) {
    fast.buffer <<= n;
    fast.held -= n;
}

// Reads n bits (1..32), which must be held.
static inline uint32_t fast_bits_read(LzxFastBits& fast, int n) {
    const uint32_t value = fast_bits_peek(fast, n);
    fast_bits_remove(fast, n);
    return value;
}

// The top `n` bits (0..32) of a 32-bit word set.
static inline uint32_t fast_bits_top_mask(int n) { return static_cast<uint32_t>(0xFFFFFFFF00000000ull >> n); }

// Hands the bits back where the 16-bit reader stands after it last asked, with a bits_ensure, for
// the bits up to `demand` (0..16) past the current position: it has fetched the words up to the
// first word end at least that far, or up to where it stood at the takeover if that is further.
// Every bits_ensure since the takeover must have asked for no more than that.
//
// The two branches below keep that for any demand and any takeover; today's callers reach
// neither, so no stream can tell them from their absence. Fewer bits than the demand: the fast
// loop hands back after a refill (48 bits or more held, demand 16), a step of the code-length
// loop leaves 17 or more for a demand of at most 15. A cursor before the takeover's: a takeover
// finds at most 31 bits held (every read consumes a bit or more of what its ensure fetched), and
// the bits consumed since and the demand add up to 16 or more.
static inline void fast_bits_hand_back(const LzxFastBits& fast, BitStream& bits, int32_t demand) {
    const uint64_t loaded_end = static_cast<uint64_t>(fast.next - fast.input);
    if (fast.held < demand) {
        // Fewer bits here than asked for: that reader has fetched one more word than this one loaded.
        bits.cursor = loaded_end;
        bits.bits_left = fast.held;
        bits.bit_buffer = static_cast<uint32_t>(fast.buffer >> 32) & fast_bits_top_mask(fast.held);
        bits_ensure(bits, demand);
        return;
    }
    // Whole words loaded that begin at or past the demand's end: the 16-bit reader has not fetched them.
    const int32_t unfetched_words = (fast.held - demand) / LZX_WORD_BITS;
    uint64_t cursor = loaded_end - static_cast<uint64_t>(unfetched_words) * (LZX_WORD_BITS / 8);
    int32_t left = fast.held - unfetched_words * LZX_WORD_BITS;
    const uint64_t takeover = static_cast<uint64_t>(fast.fetched - fast.input);
    if (cursor < takeover) {
        left += static_cast<int32_t>(takeover - cursor) * 8;
        cursor = takeover;
    }
    bits.cursor = cursor;
    bits.bits_left = left;
    bits.bit_buffer = static_cast<uint32_t>(fast.buffer >> 32) & fast_bits_top_mask(left);
}

// Hands the bits back at a symbol boundary: `bits` becomes the 16-bit reader as it stands after
// the bits_ensure(16) that begins the next symbol. Every bits_ensure since the takeover asked for
// bits up to at most 16 past the boundary (a symbol's 16 from where it began, or bits that are
// consumed by now), so the demand is those 16.
static inline void fast_bits_to(const LzxFastBits& fast, BitStream& bits) {
    fast_bits_hand_back(fast, bits, LZX_MAX_CODE_LENGTH);
}
