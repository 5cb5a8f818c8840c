// Test data and the decoding harness shared by the LZX tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "support/lzx_encoder.h"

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

LzxtBytes lzxt_bytes_of(const std::string& text);
// `count` lower-case letters, 'a' + (i * step + seed) % 26: never 0xE8, so translation cannot
// touch them.
LzxtBytes lzxt_letters(size_t count, size_t step = 5, size_t seed = 0);
// The data bytes a block list carries.
size_t lzxt_blocks_size(const std::vector<LzxencBlock>& blocks);

// What a match appends to `out`: `length` bytes copied forward from `offset` back, one at a time.
void lzxt_append_match(LzxtBytes& out, uint32_t offset, uint32_t length);

// A stream header without translation and one uncompressed block of `data` with the stored
// offsets `queue`, hand-built (LzxencStream).
LzxtBytes lzxt_uncompressed_stream(const LzxtBytes& data, const uint32_t (&queue)[3] = {1, 1, 1});

// A small hand-built stream with every kind of block: an odd uncompressed block, a verbatim block
// with literals, a new offset, a repeated R0 and an R2 match, and an aligned-offset block whose
// offsets take the aligned tree; 32 KB window, no translation. `output` is what it decodes to.
struct LzxtFixture {
    LzxtBytes stream;
    LzxtBytes output;
};
LzxtFixture lzxt_every_block_stream();

// ---------------------------------------------------------------------------------------------
// Decoding harness
// ---------------------------------------------------------------------------------------------
//
// Every decode has a state of its own, whose window is allocated at exactly 2^window_bits bytes
// (zeros), and copies its input and output into heap blocks of exactly their size, so that a
// sanitizer build catches any access past the end of any of the three.

struct LzxtStateRelease {
    void operator()(LzxState* state) const;
};
using LzxtState = std::unique_ptr<LzxState, LzxtStateRelease>;

// A fresh state for a stream with a window of 2^window_bits bytes.
LzxtState lzxt_new_state(int window_bits);

struct LzxtDecoded {
    LzxResult result;
    LzxtBytes output;
};

// One lzx_decompress_state call on `state`: `output_length` bytes from the first `input_length`
// bytes of `input` (all of it by default).
LzxtDecoded lzxt_call(LzxState& state, const LzxtBytes& input, size_t output_length, size_t input_length = SIZE_MAX);

// A fresh state and one call, as the container reader decodes a section.
LzxtDecoded lzxt_decode(const LzxtBytes& stream, int window_bits, size_t output_length,
                        size_t input_length = SIZE_MAX);

// A fresh state and one call per entry of `sizes`, each asking that many bytes from the stream
// where the call before it ended (its end_byte), up to the first call that fails: the result of
// every call made and the outputs of those that succeeded, joined.
struct LzxtCalls {
    std::vector<LzxResult> results;
    LzxtBytes output;
};
LzxtCalls lzxt_decode_in_calls(const LzxtBytes& stream, int window_bits, const std::vector<size_t>& sizes);

// The index of the first differing byte, or -1 when equal; for readable failure messages.
long lzxt_first_difference(const LzxtBytes& a, const LzxtBytes& b);
