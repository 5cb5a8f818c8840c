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

// ---------------------------------------------------------------------------------------------
// The decoding paths, side by side
// ---------------------------------------------------------------------------------------------
//
// The reference path is the careful one, in the window; every other path must give its result,
// its fields and its bytes exactly. After a failure, the bytes the contract speaks for are those
// decoded before it: the reference leaves every output byte after them as it was.

enum LzxtPath {
    LZXT_REFERENCE,  // in the window, with the careful loop and the reference tables alone
    LZXT_DEFAULT,    // lzx_decompress_state: the fast loop first, the decode tables, and straight
                     // into the output wherever a call begins a pass through the window
    LZXT_IN_WINDOW,  // lzx_decompress_window on a lent buffer: the bytes are read from the window
};
const char* lzxt_path_name(LzxtPath path);

// Everything a decode leaves that a caller or a later call could see.
struct LzxtOutcome {
    LzxtPath path = LZXT_REFERENCE;
    std::vector<LzxResult> results;  // one per call made
    LzxtBytes output;                // the outputs of all calls made, joined
    LzxtState state;                 // with its window
    std::vector<uint8_t> buffer;     // the lent window (LZXT_IN_WINDOW)
    LzxHeaderMark marks[8] = {};
    bool ok() const;
    bool translated() const;  // a stream header carried a translation size (or more than 8 headers)
};

// A fresh state for `path` with a window of 2^window_bits bytes (a lent one of exactly
// lzx_window_buffer_size bytes for LZXT_IN_WINDOW), all `fill`, recording up to 8 header marks.
LzxtOutcome lzxt_path_start(LzxtPath path, int window_bits, uint8_t fill);

// One call asking `output_length` bytes from `input` (copied into a block of its own size), its
// output first filled with `fill`; where `in_window` (always for LZXT_IN_WINDOW) as several
// calls that each stay inside the window's room, each going on at its predecessor's end_byte.
// Stops at the first failure.
void lzxt_path_call(LzxtOutcome& o, const LzxtBytes& input, size_t output_length, bool in_window, uint8_t fill);

// A fresh state and one call per entry of `calls`, each going on where the one before ended.
LzxtOutcome lzxt_path_decode(LzxtPath path, const LzxtBytes& stream, int window_bits,
                             const std::vector<size_t>& calls, bool in_window, uint8_t fill = 0);

// The bytes of a failed reference decode that the contract speaks for, from two runs of it whose
// outputs began as 0x00 and as 0xFF.
size_t lzxt_specified_prefix(const LzxtOutcome& filled_00, const LzxtOutcome& filled_ff);

// `other` against `reference`, field by field, and byte by byte: all bytes and the window where
// every call succeeded, the first `prefix` bytes otherwise. `translated`: a single call in the
// window of a stream whose translation pass may rewrite it; the window then holds the output,
// and the stream halts exactly where the pass changed a byte.
void lzxt_expect_same(const LzxtOutcome& reference, size_t prefix, const LzxtOutcome& other, const std::string& what,
                      bool translated = false);

// The stream in `calls` on the reference and the default path, then, cut at the window's ends,
// on the reference path and in the window; each pair the same. A stream that translates calls is
// decoded in the window only in one call that fits it.
void lzxt_expect_paths_agree(const LzxtBytes& stream, int window_bits, const std::vector<size_t>& calls,
                             const std::string& what);

// The container reader's way: each interval of window_size bytes from the stream header where
// the window last filled, on a fresh state that lends the same buffer each time, in one call;
// its bytes must be the one-pass decode's, its fields those of the reference path decoding the
// same interval on a fresh state. Intervals whose header the one pass did not find on a byte
// boundary, or where several stream headers follow one another, are left out; a stream that
// translates calls is not cut so.
void lzxt_expect_intervals_agree(const LzxtBytes& stream, int window_bits, size_t output_length,
                                 const std::string& what);
