// Bit reader over 16-bit little-endian words, most significant bit first.
//
// The reader never looks at input memory outside [0, input_length). A word that lies wholly past
// the end reads as zero bits; a word of which only the first byte is present reads as that byte
// and a zero. The cursor advances by 2 for every word fetched, present or not, because the block
// decoder judges an overrun by how far the reader ran past the end.
#pragma once

#include <cstdint>

#include "lzx/lzx.h"

// Byte `offset` of the input, or 0 when it lies at or past the end.
static inline uint32_t bits_input_byte(const BitStream& bits, uint64_t offset) {
    return offset < bits.input_length ? bits.input[offset] : 0u;
}

// Empties the bit buffer; the cursor stays where it is.
static inline void bits_init(BitStream& bits) {
    bits.bit_buffer = 0;
    bits.bits_left = 0;
}

// Fetches words until at least n bits (1..17) are held. Each word lands directly below the bits
// already held; a fetch happens only while bits_left < n <= 17, so the shift is 0..16 and
// bits_left never exceeds 32.
static inline void bits_ensure(BitStream& bits, int n) {
    while (bits.bits_left < n) {
        uint32_t word;
        if (bits.cursor + 2 <= bits.input_length) {
            word = bits.input[bits.cursor] | static_cast<uint32_t>(bits.input[bits.cursor + 1]) << 8;
        } else {
            word = bits_input_byte(bits, bits.cursor);  // the high byte is past the end
        }
        bits.bit_buffer |= word << (16 - bits.bits_left);
        bits.bits_left += 16;
        bits.cursor += 2;
    }
}

// The next n bits (1..17) as an unsigned number; nothing is consumed.
static inline uint32_t bits_peek(const BitStream& bits, int n) {
    return bits.bit_buffer >> (32 - n);
}

// Consumes n bits (0..bits_left). The shift is done in 64 bits so that n = 32 empties the buffer.
static inline void bits_remove(BitStream& bits, int n) {
    bits.bit_buffer = static_cast<uint32_t>(static_cast<uint64_t>(bits.bit_buffer) << n);
    bits.bits_left -= n;
}

// Reads n bits (1..17).
static inline uint32_t bits_read(BitStream& bits, int n) {
    bits_ensure(bits, n);
    const uint32_t value = bits_peek(bits, n);
    bits_remove(bits, n);
    return value;
}
