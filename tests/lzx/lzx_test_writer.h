// Test-side writer for hand-built LZX streams: a bit writer (16-bit little-endian words, most
// significant bit first), canonical codes from code lengths, and the few stream fields that the
// decoder tests spell out one by one. It writes exactly the fields a test names; it does no
// matching of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "lzx/lzx.h"

// ---------------------------------------------------------------------------------------------
// Bits
// ---------------------------------------------------------------------------------------------

struct LzxwBits {
    std::vector<uint8_t> bytes;  // finished words and raw bytes
    uint32_t word = 0;           // bits of the word being filled, the first one highest
    int used = 0;                // bits in `word`, 0..15
    uint64_t total = 0;          // bits written through lzxw_put (not raw bytes)
};

// Appends the low `count` bits of `value`, most significant first.
inline void lzxw_put(LzxwBits& b, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        b.word = b.word << 1 | ((value >> i) & 1u);
        ++b.total;
        if (++b.used == 16) {
            b.bytes.push_back(static_cast<uint8_t>(b.word & 0xFF));
            b.bytes.push_back(static_cast<uint8_t>(b.word >> 8));
            b.word = 0;
            b.used = 0;
        }
    }
}

// Fills the current word with `fill` bits (0 or 1) up to its end; nothing when it is empty.
inline void lzxw_flush(LzxwBits& b, uint32_t fill = 0) {
    while (b.used != 0) lzxw_put(b, fill, 1);
}

// The padding of an uncompressed block: the rest of the current word, or a whole word when the
// header ended on a word boundary. Written as ones, so that a decoder that reads them shows it.
inline void lzxw_pad_uncompressed(LzxwBits& b) {
    if (b.used == 0) {
        lzxw_put(b, 0xFFFF, 16);
    } else {
        lzxw_flush(b, 1);
    }
}

// Raw bytes, only at a word boundary (inside uncompressed blocks).
inline void lzxw_byte(LzxwBits& b, uint8_t value) {
    if (b.used != 0) std::abort();
    b.bytes.push_back(value);
}
inline void lzxw_u32(LzxwBits& b, uint32_t value) {
    for (int i = 0; i < 4; ++i) lzxw_byte(b, static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> lzxw_finish_bits(LzxwBits& b) {
    lzxw_flush(b);
    return b.bytes;
}

// ---------------------------------------------------------------------------------------------
// Codes
// ---------------------------------------------------------------------------------------------

// Canonical codes: increasing length, then increasing symbol, each the next free code.
inline std::vector<uint32_t> lzxw_codes(const std::vector<uint8_t>& lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == length) codes[s] = code++;
        }
        code <<= 1;
    }
    return codes;
}

// Lengths of a complete code over `symbols` (ascending, distinct) out of `symbol_count`: with
// 2^(k-1) < n <= 2^k, the first 2^k - n get k - 1 bits and the rest k. A single symbol gets a
// partner (the lowest symbol not listed), since a one-code tree is incomplete. No symbols: all 0.
inline std::vector<uint8_t> lzxw_complete_lengths(int symbol_count, std::vector<int> symbols) {
    std::vector<uint8_t> lengths(static_cast<size_t>(symbol_count), 0);
    if (symbols.empty()) return lengths;
    if (symbols.size() == 1) {
        int partner = 0;
        while (partner == symbols[0]) ++partner;
        symbols.insert(partner < symbols[0] ? symbols.begin() : symbols.end(), partner);
    }
    const int n = static_cast<int>(symbols.size());
    int k = 0;
    while ((1 << k) < n) ++k;
    const int shorter = (1 << k) - n;
    for (int i = 0; i < n; ++i) lengths[static_cast<size_t>(symbols[i])] = static_cast<uint8_t>(i < shorter ? k - 1 : k);
    return lengths;
}

inline void lzxw_code(LzxwBits& b, const std::vector<uint8_t>& lengths, const std::vector<uint32_t>& codes, int symbol) {
    const int length = lengths.at(static_cast<size_t>(symbol));
    if (length == 0) std::abort();  // the test asked for a symbol its tree does not code
    lzxw_put(b, codes[static_cast<size_t>(symbol)], length);
}

// ---------------------------------------------------------------------------------------------
// Pretree sections
// ---------------------------------------------------------------------------------------------

// A pretree able to send every symbol: 0..11 with 4 bits, 12..19 with 5 (12/16 + 8/32 = 1).
inline std::vector<uint8_t> lzxw_full_pretree() {
    std::vector<uint8_t> lengths(20, 4);
    for (int s = 12; s < 20; ++s) lengths[static_cast<size_t>(s)] = 5;
    return lengths;
}

struct LzxwPretree {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
};

// The 20 4-bit pretree lengths that start every lengths section.
inline LzxwPretree lzxw_pretree(LzxwBits& b, const std::vector<uint8_t>& lengths) {
    for (uint8_t length : lengths) lzxw_put(b, length, 4);
    return {lengths, lzxw_codes(lengths)};
}

// A lengths section for positions first..last-1 that turns `old` into `next`, one difference
// symbol per position through the full pretree; `old` is updated.
inline void lzxw_lengths_section(LzxwBits& b, std::vector<uint8_t>& old, const std::vector<uint8_t>& next, uint32_t first,
                               uint32_t last) {
    const LzxwPretree pretree = lzxw_pretree(b, lzxw_full_pretree());
    for (uint32_t x = first; x < last; ++x) {
        const int symbol = (old[x] + 17 - next[x]) % 17;
        lzxw_code(b, pretree.lengths, pretree.codes, symbol);
        old[x] = next[x];
    }
}

// ---------------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------------

// A stream being written, with the trees the decoder will hold so that symbols can be coded.
struct LzxwStream {
    LzxwBits bits;
    uint32_t main_symbol_count;
    std::vector<uint8_t> main_lengths = std::vector<uint8_t>(LZX_MAIN_SYMBOLS, 0);    // as the decoder holds them
    std::vector<uint8_t> length_lengths = std::vector<uint8_t>(LZX_LENGTH_SYMBOLS, 0);
    std::vector<uint8_t> aligned_lengths = std::vector<uint8_t>(LZX_ALIGNED_SYMBOLS, 0);
    std::vector<uint32_t> main_codes, length_codes, aligned_codes;
};

inline uint32_t lzxw_main_symbol_count(uint32_t window_bits) {
    const uint32_t slots = window_bits == 20 ? 42 : window_bits == 21 ? 50 : 2 * window_bits;
    return 256 + 8 * slots;
}

inline LzxwStream lzxw_begin(uint32_t window_bits) {
    LzxwStream s;
    s.main_symbol_count = lzxw_main_symbol_count(window_bits);
    return s;
}

// Stream header: translation flag, and the size in two 16-bit halves when it is set.
inline void lzxw_stream_header(LzxwStream& s, int32_t e8_file_size) {
    lzxw_put(s.bits, e8_file_size != 0 ? 1 : 0, 1);
    if (e8_file_size != 0) {
        lzxw_put(s.bits, static_cast<uint32_t>(e8_file_size) >> 16, 16);
        lzxw_put(s.bits, static_cast<uint32_t>(e8_file_size) & 0xFFFF, 16);
    }
}

// Block header: 3-bit type, 24-bit length as 16 high and 8 low bits.
inline void lzxw_block_header(LzxwStream& s, uint32_t type, uint32_t length) {
    lzxw_put(s.bits, type, 3);
    lzxw_put(s.bits, length >> 8, 16);
    lzxw_put(s.bits, length & 0xFF, 8);
}

// The eight 3-bit aligned-offset lengths of an aligned-offset block.
inline void lzxw_aligned_tree(LzxwStream& s, const std::vector<uint8_t>& lengths) {
    for (uint8_t length : lengths) lzxw_put(s.bits, length, 3);
    s.aligned_lengths = lengths;
    s.aligned_codes = lzxw_codes(lengths);
}

// The three lengths sections of a verbatim or aligned-offset block, written as differences from
// the lengths the decoder holds.
inline void lzxw_trees_lengths(LzxwStream& s, const std::vector<uint8_t>& main, const std::vector<uint8_t>& length) {
    lzxw_lengths_section(s.bits, s.main_lengths, main, 0, 256);
    lzxw_lengths_section(s.bits, s.main_lengths, main, 256, s.main_symbol_count);
    lzxw_lengths_section(s.bits, s.length_lengths, length, 0, 249);
    s.main_codes = lzxw_codes(s.main_lengths);
    s.length_codes = lzxw_codes(s.length_lengths);
}

// Trees that code exactly the listed symbols (complete codes; empty lists give empty trees).
inline void lzxw_trees(LzxwStream& s, std::vector<int> main_symbols, std::vector<int> length_symbols) {
    lzxw_trees_lengths(s, lzxw_complete_lengths(LZX_MAIN_SYMBOLS, std::move(main_symbols)),
                     lzxw_complete_lengths(LZX_LENGTH_SYMBOLS, std::move(length_symbols)));
}

// After the window fills the decoder codes the next trees against zeros again.
inline void lzxw_window_reset(LzxwStream& s) {
    std::fill(s.main_lengths.begin(), s.main_lengths.end(), 0);
    std::fill(s.length_lengths.begin(), s.length_lengths.end(), 0);
}

inline void lzxw_main(LzxwStream& s, int symbol) { lzxw_code(s.bits, s.main_lengths, s.main_codes, symbol); }
inline void lzxw_length(LzxwStream& s, int symbol) { lzxw_code(s.bits, s.length_lengths, s.length_codes, symbol); }
inline void lzxw_aligned(LzxwStream& s, int symbol) { lzxw_code(s.bits, s.aligned_lengths, s.aligned_codes, symbol); }

// Main symbol of a match: 256 + 8 * position slot + length header.
inline int lzxw_match_symbol(int slot, int length_header) { return 256 + 8 * slot + length_header; }

// An uncompressed block after its header: padding, the three offsets, the bytes, the pad byte.
inline void lzxw_uncompressed_body(LzxwStream& s, uint32_t r0, uint32_t r1, uint32_t r2, const std::vector<uint8_t>& data,
                                 uint8_t pad = 0xEE) {
    lzxw_pad_uncompressed(s.bits);
    lzxw_u32(s.bits, r0);
    lzxw_u32(s.bits, r1);
    lzxw_u32(s.bits, r2);
    for (uint8_t byte : data) lzxw_byte(s.bits, byte);
    if (data.size() & 1) lzxw_byte(s.bits, pad);
}

inline std::vector<uint8_t> lzxw_finish(LzxwStream& s) { return lzxw_finish_bits(s.bits); }

// ---------------------------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------------------------

// lzx_init with a window allocated afresh at exactly its size, so that the sanitizer sees any
// access beyond it (lzx_init alone would keep a larger window of an earlier test).
inline LzxResult lzxw_init_exact(uint32_t window_bits) {
    std::free(lzx_state.window);
    lzx_state.window = nullptr;
    lzx_state.window_capacity = 0;
    return lzx_init(window_bits);
}

struct LzxwDecoded {
    LzxResult result;
    std::vector<uint8_t> output;
};

// One lzx_decompress call over a copy of `input` cut to `input_length` bytes, held in a buffer of
// exactly that size, into an output buffer of exactly output_length bytes.
inline LzxwDecoded lzxw_decompress(const std::vector<uint8_t>& input, int32_t input_length, int32_t output_length) {
    std::vector<uint8_t> in(input.begin(), input.begin() + input_length);
    LzxwDecoded decoded;
    decoded.output.assign(static_cast<size_t>(output_length > 0 ? output_length : 0), 0);
    decoded.result = lzx_decompress(in.empty() ? nullptr : in.data(), decoded.output.empty() ? nullptr : decoded.output.data(),
                                    input_length, output_length);
    return decoded;
}

inline LzxwDecoded lzxw_decompress(const std::vector<uint8_t>& input, int32_t output_length) {
    return lzxw_decompress(input, static_cast<int32_t>(input.size()), output_length);
}

// A fresh stream of 2^window_bits in one call, as the section decoder makes it.
inline LzxwDecoded lzxw_decode_stream(uint32_t window_bits, const std::vector<uint8_t>& input, int32_t input_length,
                                      int32_t output_length) {
    if (lzxw_init_exact(window_bits) != LZX_OK) std::abort();
    return lzxw_decompress(input, input_length, output_length);
}
inline LzxwDecoded lzxw_decode_stream(uint32_t window_bits, const std::vector<uint8_t>& input, int32_t output_length) {
    return lzxw_decode_stream(window_bits, input, static_cast<int32_t>(input.size()), output_length);
}
