// Test data and the decoding harness shared by the LZX tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lzx/lzx.h"

using LzxtBytes = std::vector<uint8_t>;

// xorshift64*: the same bytes on every run and every machine.
struct LzxtRandom {
    uint64_t state;
    uint32_t next();
    uint32_t below(uint32_t n);  // 0..n-1
};

// Kinds of data, each `size` bytes, reproducible from `seed`.
LzxtBytes lzxt_text(size_t size, uint64_t seed);    // words, markup and line breaks
LzxtBytes lzxt_random(size_t size, uint64_t seed);  // incompressible bytes
LzxtBytes lzxt_runs(size_t size, uint64_t seed);    // long runs of one byte, short periodic patterns
LzxtBytes lzxt_x86(size_t size, uint64_t seed);     // code-like bytes, rich in 0xE8 calls
LzxtBytes lzxt_mixed(size_t size, uint64_t seed);   // stretches of all four kinds in turn

enum LzxtKind { LZXT_TEXT, LZXT_RANDOM, LZXT_RUNS, LZXT_X86, LZXT_MIXED };
LzxtBytes lzxt_make(LzxtKind kind, size_t size, uint64_t seed);
const char* lzxt_kind_name(LzxtKind kind);

struct LzxtDecoded {
    LzxResult result;
    LzxtBytes output;
};

// lzx_init(window_bits), then one lzx_decompress of `output_length` bytes from the first
// `input_length` bytes of `stream`. Input and output each sit in a heap block of exactly their
// size, so a sanitizer build catches any access past either end.
LzxtDecoded lzxt_decode(const LzxtBytes& stream, int window_bits, size_t output_length, size_t input_length);
LzxtDecoded lzxt_decode(const LzxtBytes& stream, int window_bits, size_t output_length);

// The index of the first differing byte, or -1 when equal; for readable failure messages.
long lzxt_first_difference(const LzxtBytes& a, const LzxtBytes& b);
