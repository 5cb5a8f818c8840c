// The wide bit reader of the fast run loop: a 64-bit buffer refilled four words at a time, that
// keeps, beside the bits it really holds, the exact account of the 16-bit reader (lzx_bits.h):
// how many words that reader would have fetched by now. The input check, the 32 KB realignment
// and uncompressed blocks all depend on that account, so the fast reader converts back to a
// BitStream that is identical, field for field, to the one the 16-bit reader would hold.
//
// Positions are bit offsets into the input, counted so that the word at byte offset c starts at
// bit 8c. `consumed` is the position of the next bit not yet consumed; the bits in `buffer` end
// at consumed + held, 8 * the next byte the fast reader loads. The 16-bit reader's cursor is kept
// lazily: it fetches words only when asked to hold bits up to some position, so the fast reader
// keeps the highest position asked for (`need`) and the cursor at takeover (`fetched`), and
// works out the words fetched since only where they matter (fast_bits_fetched). Always
// consumed <= fast_bits_fetched <= consumed + held, so every bit the 16-bit reader holds is
// also held here.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "lzx/lzx.h"
#include "lzx/lzx_internal.h"

struct LzxFastBits {
    uint64_t buffer;     // held bits at the top, the next bit of the stream is bit 63; the bits
                         // below them are 0 or already the stream's next bits
    int32_t held;        // valid bits at the top of `buffer`, 0..64
    uint64_t consumed;   // bit position of the next bit to consume
    uint64_t fetched;    // bit position where the 16-bit reader's fetched words ended at takeover
    uint64_t need;       // the highest bit position the 16-bit reader has been asked to hold
    const uint8_t* input;
    uint64_t input_length;
};

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "fast_bits_refill reads the input on little- and big-endian hosts only");

// Bytes the fast reader loads per refill; it refills only while this many lie ahead in the input.
inline constexpr uint64_t LZX_FAST_LOAD_BYTES = 8;
// A refill leaves at least this many bits: it adds whole words while a word still fits.
inline constexpr int LZX_FAST_REFILL_MIN = 64 - (LZX_WORD_BITS - 1);
static_assert(LZX_FAST_REFILL_MIN == 49);

// Takes over `bits` exactly: the same held bits, the same position, the same account.
static inline LzxFastBits fast_bits_from(const BitStream& bits) {
    LzxFastBits fast;
    fast.buffer = static_cast<uint64_t>(bits.bit_buffer) << 32;
    fast.held = bits.bits_left;
    fast.fetched = bits.cursor * 8;
    fast.consumed = fast.fetched - static_cast<uint64_t>(bits.bits_left);
    fast.need = fast.fetched;
    fast.input = bits.input;
    fast.input_length = bits.input_length;
    return fast;
}

// Where the 16-bit reader's fetched words end now: it fetches whole words, each time as few as
// bring its bits up to the position asked for, so past `need` by less than a word.
static inline uint64_t fast_bits_fetched(const LzxFastBits& fast) {
    return fast.need > fast.fetched
               ? fast.fetched + ((fast.need - fast.fetched + LZX_WORD_BITS - 1) & ~uint64_t(LZX_WORD_BITS - 1))
               : fast.fetched;
}

// Bits the 16-bit reader holds now: 0..32.
static inline int32_t fast_bits_left(const LzxFastBits& fast) {
    return static_cast<int32_t>(fast_bits_fetched(fast) - fast.consumed);
}

// The BitStream the 16-bit reader would hold at this point: cursor at the end of its fetched
// words, the bits between `consumed` and there at the top of bit_buffer, zeros below.
static inline void fast_bits_to(const LzxFastBits& fast, BitStream& bits) {
    const int32_t left = fast_bits_left(fast);
    const uint32_t mask = static_cast<uint32_t>(0xFFFFFFFFull << (32 - left));
    bits.bit_buffer = static_cast<uint32_t>(fast.buffer >> 32) & mask;
    bits.bits_left = left;
    bits.cursor = fast_bits_fetched(fast) / 8;
}

// The byte offset of the next load.
static inline uint64_t fast_bits_next_byte(const LzxFastBits& fast) {
    return (fast.consumed + static_cast<uint64_t>(fast.held)) / 8;
}

// Where the held bits must end, exclusive, for `loads` more refills to lie inside the input: the
// fast loop runs while consumed + held is below it. 0 when the input is too short for them.
static inline uint64_t fast_bits_load_end(const LzxFastBits& fast, uint64_t loads) {
    const uint64_t room = loads * LZX_FAST_LOAD_BYTES;
    return fast.input_length >= room ? (fast.input_length - room) * 8 + 1 : 0;
}

// Adds whole words below the held bits until no further word fits: afterwards at least 49 bits
// are held. The caller has checked fast_bits_load_end for this load.
static inline void fast_bits_refill(LzxFastBits& fast) {
    if (fast.held >= LZX_FAST_REFILL_MIN) return;
    uint64_t group;
    std::memcpy(&group, fast.input + fast_bits_next_byte(fast), sizeof group);
    // Four little-endian words, first word first: take the eight bytes as one big-endian number
    // (a byte swap on a little-endian host, the plain load on a big-endian one), then swap the
    // two bytes back within each word, so that the first word lands in the top 16 bits.
    if constexpr (std::endian::native == std::endian::little) group = __builtin_bswap64(group);
    group = (group >> 8 & 0x00FF00FF00FF00FFull) | (group & 0x00FF00FF00FF00FFull) << 8;
    // Bits of a partial word below the whole ones are the stream's own next bits: the next
    // refill ORs the same values onto them.
    fast.buffer |= group >> fast.held;
    fast.held += (64 - fast.held) / LZX_WORD_BITS * LZX_WORD_BITS;
}

// The 16-bit reader's bits_ensure(n): it is asked to hold bits up to consumed + n.
static inline void fast_bits_account(LzxFastBits& fast, int n) {
    const uint64_t need = fast.consumed + static_cast<uint64_t>(n);
    fast.need = need > fast.need ? need : fast.need;
}

// bits_ensure(16) before a symbol. No earlier request reached further: each was either a symbol's,
// 16 bits from a position at or before this one, or a read of n bits whose n bits have all been
// consumed since. Only the cursor at takeover can lie further, and fast_bits_fetched keeps it.
static inline void fast_bits_account_symbol(LzxFastBits& fast) {
    assert(fast.consumed + LZX_MAX_CODE_LENGTH >= fast.need || fast.need == fast.fetched);
    fast.need = fast.consumed + LZX_MAX_CODE_LENGTH;
}

// The next n bits (1..32), which must be held.
static inline uint32_t fast_bits_peek(const LzxFastBits& fast, int n) {
    return static_cast<uint32_t>(fast.buffer >> (64 - n));
}

// Consumes n bits (0..held).
static inline void fast_bits_remove(LzxFastBits& fast, int n) {
    fast.buffer <<= n;
    fast.held -= n;
    fast.consumed += static_cast<uint64_t>(n);
}

// bits_read(n) of the 16-bit reader, n 1..17, on held bits.
static inline uint32_t fast_bits_read(LzxFastBits& fast, int n) {
    fast_bits_account(fast, n);
    const uint32_t value = fast_bits_peek(fast, n);
    fast_bits_remove(fast, n);
    return value;
}

// The 16-bit reader's view after bits_ensure(16): the bits it holds at the top, zeros below.
// Deep node walks read it, so that they see exactly what that reader would.
static inline uint32_t fast_bits_view(const LzxFastBits& fast) {
    const int32_t left = fast_bits_left(fast);
    return static_cast<uint32_t>(fast.buffer >> 32) & static_cast<uint32_t>(0xFFFFFFFFull << (32 - left));
}
