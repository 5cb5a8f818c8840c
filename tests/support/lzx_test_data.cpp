// Test data and the decoding harness shared by the LZX tests.
#include "support/lzx_test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lzx/lzx_match.h"

// Builds repeatable test data, hand-encodes small LZX streams, and decodes streams along several
// paths whose results and state must match. Every generator draws from a xorshift generator seeded
// by its caller, so a kind, size and seed name the same bytes on each run. The decoding helpers
// chain calls by moving the input forward by the state's end_byte, which counts from the start of
// the input of the call just made. The comparison helpers take the reference path as the standard
// and check output, window and state fields against it. They repeat a failing reference decode
// with another window fill to learn which output bytes can be compared at all.
uint32_t LzxtRandom::next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return uint32_t((state * 0x2545F4914F6CDD1Dull) >> 32);
}

// A limit of 0 yields 0 without advancing the state, and also avoids a division by zero. Otherwise
// the result lies in 0 to n - 1.
uint32_t LzxtRandom::below(uint32_t n) { return n == 0 ? 0 : next() % n; }

// The multiplication spreads small seeds over all 64 bits. The added constant matters for seed 0:
// a state of 0 would stay 0 through every shift and xor, and the generator would return nothing
// but zeros.
static LzxtRandom lzxt_seeded(uint64_t seed) { return LzxtRandom{seed * 0x9E3779B97F4A7C15ull + 0x1234567}; }

static void lzxt_append(LzxtBytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------
// Kinds of data
// ---------------------------------------------------------------------------------------------

LzxtBytes lzxt_text(size_t size, uint64_t seed) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by",
        "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
        "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
        "more", "when", "will", "would", "who", "so", "no", "window", "compressed", "section", "object",
        "directory", "help", "topic", "index", "contents", "search", "previous", "next", "chapter",
        "function", "parameter", "returns", "example", "remarks", "requirements", "structure"};
    const size_t word_count = sizeof(words) / sizeof(words[0]);
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out;
    // The longest piece is a sentence of 16 twelve-letter words, 209 bytes with spaces and ending,
    // so the overshoot past size fits the extra 256 and the buffer is not reallocated.
    out.reserve(size + 256);
    while (out.size() < size) {
        const uint32_t kind = rng.below(10);
        if (kind == 0) {
            lzxt_append(out, "<a href=\"topic" + std::to_string(rng.below(500)) + ".htm\">");
        } else if (kind == 1) {
            lzxt_append(out, "</p>\r\n<p>");
        } else {
            std::string sentence;
            const uint32_t n = 3 + rng.below(14);
            for (uint32_t i = 0; i < n; ++i) {
                std::string w = words[rng.below(uint32_t(word_count))];
                // Works only because every entry in the word list starts with a lower-case ASCII
                // letter.
                if (i == 0) w[0] = char(w[0] - 'a' + 'A');
                sentence += w;
                // The draw for the ending happens on the last word only. Adding or moving a draw
                // anywhere in a generator changes all bytes after it for the same seed.
                sentence += i + 1 < n ? " " : (rng.below(4) == 0 ? "? " : ". ");
            }
            lzxt_append(out, sentence);
        }
    }
    // Pieces are appended whole, so the last one may be cut in the middle of a word or tag to
    // reach the exact size.
    out.resize(size);
    return out;
}

LzxtBytes lzxt_random(size_t size, uint64_t seed) {
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out(size);
    for (uint8_t& b : out) b = uint8_t(rng.next());
    return out;
}

LzxtBytes lzxt_runs(size_t size, uint64_t seed) {
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out;
    // The longest piece is a zero stretch of at most 69999 bytes, so the reserve covers the
    // overshoot.
    out.reserve(size + 70000);
    while (out.size() < size) {
        const uint32_t kind = rng.below(8);
        if (kind <= 3) {  // one byte repeated
            const uint8_t b = uint8_t(rng.below(4) == 0 ? 0 : rng.next());
            out.insert(out.end(), 1 + rng.below(3000), b);
        } else if (kind == 4) {  // a long stretch of zeros
            out.insert(out.end(), 20000 + rng.below(50000), uint8_t(0));
        } else if (kind <= 6) {  // a short pattern repeated
            uint8_t pattern[8];
            // The period is 2 to 8, which is also the limit set by the pattern array.
            const uint32_t period = 2 + rng.below(7);
            for (uint32_t i = 0; i < period; ++i) pattern[i] = uint8_t(rng.next());
            const uint32_t len = 50 + rng.below(2000);
            for (uint32_t i = 0; i < len; ++i) out.push_back(pattern[i % period]);
        } else {  // a few random bytes between runs
            for (uint32_t i = 1 + rng.below(50); i > 0; --i) out.push_back(uint8_t(rng.next()));
        }
    }
    out.resize(size);
    return out;
}

LzxtBytes lzxt_x86(size_t size, uint64_t seed) {
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out;
    out.reserve(size + 64);
    uint32_t targets[64];
    // Targets are absolute positions inside the output. The max keeps the limit at 1 for an empty
    // output, giving targets of 0.
    for (uint32_t& t : targets) t = rng.below(uint32_t(std::max<size_t>(size, 1)));
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    static const uint8_t prologue[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, 0x56, 0x57};
    static const uint8_t epilogue[] = {0x5F, 0x5E, 0x5B, 0x8B, 0xE5, 0x5D, 0xC3};
    while (out.size() < size) {
        const uint32_t kind = rng.below(16);
        const uint32_t here = uint32_t(out.size());
        if (kind <= 4) {  // call to a known function: relative operand
            out.push_back(0xE8);
            // The operand counts from the end of the five-byte call, and unsigned wrap-around
            // gives backward calls their two's complement form. With here = 100 and target 40 it
            // is 40 - 105 = -65, stored as BF FF FF FF. Calls to one target thus differ in their
            // bytes until E8 translation makes their operands absolute and equal.
            put32(targets[rng.below(64)] - (here + 5));
        } else if (kind == 5) {  // call with an arbitrary operand, mostly out of range
            out.push_back(0xE8);
            put32(rng.next());
        } else if (kind == 6) {  // back-to-back opcodes: the second is operand of the first
            out.push_back(0xE8);
            out.push_back(0xE8);
            put32(rng.below(4096));
        } else if (kind == 7) {
            out.insert(out.end(), prologue, prologue + sizeof(prologue));
        } else if (kind == 8) {
            // Kind 9 needs more than 100 bytes of output before it. Earlier than that it falls
            // through to the last branch and adds one random byte.
            out.insert(out.end(), epilogue, epilogue + sizeof(epilogue));
        } else if (kind == 9 && out.size() > 100) {  // a repeated stretch of code
            const uint32_t len = 8 + rng.below(56);
            // The length is at most 63 and the output at least 101 bytes, so the subtraction stays
            // positive and the source ends before the bytes being appended. Indexing, unlike a
            // held iterator, also survives a reallocation by push_back.
            const uint32_t from = rng.below(uint32_t(out.size()) - len);
            for (uint32_t i = 0; i < len; ++i) out.push_back(out[from + i]);
        } else if (kind == 10) {  // mov reg, [ebp + disp8]
            out.push_back(0x8B);
            // Gives 45, 4D, 55 or 5D in hex, which select eax, ecx, edx or ebx with an ebp base.
            // The displacement that follows runs from FC down to E0, that is -4 to -32.
            out.push_back(uint8_t(0x45 + 8 * rng.below(4)));
            out.push_back(uint8_t(0x100 - 4 * (1 + rng.below(8))));
        } else if (kind == 11) {  // call [import]
            out.push_back(0xFF);
            out.push_back(0x15);
            put32(0x00401000 + 4 * rng.below(32));
        } else {
            out.push_back(uint8_t(rng.next()));
        }
    }
    out.resize(size);
    // Calls in the last bytes, where the translation pass stops looking.
    for (size_t i = size >= 16 ? size - 16 : 0; i < size; i += 3) out[i] = 0xE8;
    return out;
}

// Joins parts of 3000 to 42999 bytes, the last cut to what remains, so that the statistics of the
// data change within one stream.
LzxtBytes lzxt_mixed(size_t size, uint64_t seed) {
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out;
    out.reserve(size);
    for (int turn = 0; out.size() < size; ++turn) {
        const size_t len = std::min<size_t>(size - out.size(), 3000 + rng.below(40000));
        // Values 0 to 3 must not include LZXT_MIXED, which would lead back into this function.
        // Adding the turn to the seed gives repeated kinds different bytes.
        LzxtBytes part = lzxt_make(LzxtKind(turn % 4), len, seed * 31 + uint64_t(turn));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

LzxtBytes lzxt_make(LzxtKind kind, size_t size, uint64_t seed) {
    switch (kind) {
        case LZXT_TEXT: return lzxt_text(size, seed);
        case LZXT_RANDOM: return lzxt_random(size, seed);
        case LZXT_RUNS: return lzxt_runs(size, seed);
        case LZXT_X86: return lzxt_x86(size, seed);
        case LZXT_MIXED: return lzxt_mixed(size, seed);
    }
    // Reached only for a value outside the listed kinds, which yields no data.
    return {};
}

const char* lzxt_kind_name(LzxtKind kind) {
    switch (kind) {
        case LZXT_TEXT: return "text";
        case LZXT_RANDOM: return "random";
        case LZXT_RUNS: return "runs";
        case LZXT_X86: return "x86";
        case LZXT_MIXED: return "mixed";
    }
    return "?";
}

LzxtBytes lzxt_bytes_of(const std::string& text) { return LzxtBytes(text.begin(), text.end()); }

// The step sets the stride through the alphabet: step 3 with seed 1 gives b, e, h, k. A step
// sharing a factor with 26 visits only some letters; 13 alternates between two.
LzxtBytes lzxt_letters(size_t count, size_t step, size_t seed) {
    LzxtBytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t('a' + (i * step + seed) % 26);
    return out;
}

size_t lzxt_blocks_size(const std::vector<LzxencBlock>& blocks) {
    size_t size = 0;
    for (const LzxencBlock& b : blocks) size += b.length;
    return size;
}

// ---------------------------------------------------------------------------------------------
// Hand-built streams
// ---------------------------------------------------------------------------------------------

LzxtBytes lzxt_uncompressed_stream(const LzxtBytes& data, const uint32_t (&queue)[3]) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);  // no translation
    lzxenc_put_uncompressed(s, queue, data);
    return lzxenc_finish(s.w);
}

// Copies one byte at a time because a match may overlap its own output. The source index moves
// along as the output grows: offset 2 and length 5 after "ab" append "ababa". The offset must be
// between 1 and the number of bytes already present.
void lzxt_append_match(LzxtBytes& out, uint32_t offset, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
}

// Writes each literal to the stream and to the expected output together, which keeps the two in
// step. The block's main tree must already hold a code for every character. The cast keeps
// characters above 127 from becoming negative symbols.
static void lzxt_append_literals(LzxencStream& s, LzxtBytes& out, const std::string& text) {
    for (char ch : text) {
        lzxenc_put_main(s, uint8_t(ch));
        out.push_back(uint8_t(ch));
    }
}

// Encodes one block of each type and builds the expected output by hand alongside, 301 + 40 + 30 =
// 371 bytes. A change to any match or literal run must keep the sum of its block equal to the
// length in that block's header.
LzxtFixture lzxt_every_block_stream() {
    LzxtFixture f;
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);  // no translation
    const LzxtBytes first = lzxt_letters(301);
    // The queue given here is what the later repeated-offset matches start from.
    lzxenc_put_uncompressed(s, {3, 2, 1}, first);  // odd: a pad byte follows
    f.output = first;

    // The 40 bytes are 6 literals, matches of 14, 5 and 2, and 13 literals.
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 40);
    // Symbols must be listed here before the block can use them: the three literals, the three
    // match headers, and length symbol 5 for the one match whose header value is 7.
    lzxenc_put_trees_for(s, {'k', 'l', 'm', lzxenc_match_symbol(0, 3), lzxenc_match_symbol(13, 7), lzxenc_match_symbol(2, 0)},
                         {0, 5});
    lzxt_append_literals(s, f.output, "klmklm");
    // A length header of 7 means that a length symbol follows, and that symbol comes before the
    // offset's extra bits. The match starts at output position 307 and copies from 206, inside the
    // uncompressed block, so it checks that history carries across blocks.
    lzxenc_put_main(s, lzxenc_match_symbol(13, 7));  // offset 96 - 2 + 7 = 101, length 7 + 5 + 2 = 14
    lzxenc_put_length(s, 5);
    lzxenc_put_bits(s.w, 7, 5);
    lzxt_append_match(f.output, 101, 14);
    lzxenc_put_main(s, lzxenc_match_symbol(0, 3));  // R0 = 101 again, length 5
    lzxt_append_match(f.output, 101, 5);
    lzxenc_put_main(s, lzxenc_match_symbol(2, 0));  // R2 = 2, length 2 (queue 101, 3, 2 -> 2, 3, 101)
    lzxt_append_match(f.output, 2, 2);
    lzxt_append_literals(s, f.output, std::string(13, 'k'));

    // The 30 bytes are 1 literal, matches of 7 and 5, and 17 literals.
    lzxenc_put_block_header(s.w, LZXENC_ALIGNED, 30);
    // The code lengths fill the code space exactly: 1/2 + 1/4 and so on down to 1/128 + 1/128 is
    // 1. This tree precedes the main and length trees in an aligned block.
    lzxenc_put_aligned_tree(s, {1, 2, 3, 4, 5, 6, 7, 7});
    // The length tree gets no symbols, since both match headers of this block are below 7.
    lzxenc_put_trees_for(s, {'n', lzxenc_match_symbol(10, 5), lzxenc_match_symbol(8, 3)}, {});
    lzxt_append_literals(s, f.output, "n");
    // Slot 10 has four extra bits: the upper one is written plainly and the lower three come from
    // the aligned tree.
    lzxenc_put_main(s, lzxenc_match_symbol(10, 5));  // 32 - 2 + (1 << 3) + 3 = 41, length 7
    lzxenc_put_bits(s.w, 1, 1);
    lzxenc_put_aligned(s, 3);
    lzxt_append_match(f.output, 41, 7);
    // Slot 8 has just three extra bits, so the aligned symbol supplies all of them and no plain
    // bits are written.
    lzxenc_put_main(s, lzxenc_match_symbol(8, 3));  // 16 - 2 + 6 = 20, length 5
    lzxenc_put_aligned(s, 6);
    lzxt_append_match(f.output, 20, 5);
    lzxt_append_literals(s, f.output, std::string(17, 'n'));
    f.stream = lzxenc_finish(s.w);
    return f;
}

// ---------------------------------------------------------------------------------------------
// Decoding harness
// ---------------------------------------------------------------------------------------------

void LzxtStateRelease::operator()(LzxState* state) const {
    // The release works on the living object, so it has to come before the delete.
    lzx_release_state(*state);
    delete state;
}

// Gives a value-initialised state set up for the window size. A failure aborts the whole test
// program, as gtest's ASSERT macros cannot be used in a function that returns a value.
LzxtState lzxt_new_state(int window_bits) {
    LzxtState state(new LzxState{});
    if (lzx_init_state(*state, uint32_t(window_bits)) != LZX_OK) std::abort();  // a broken test
    return state;
}

// One call with the input already in place: the output goes into a heap block of its own.
static LzxtDecoded lzxt_call_at(LzxState& state, const uint8_t* input, size_t input_length, size_t output_length) {
    // The block has exactly the requested size, so a memory checker can see a write past the end.
    // The trailing parentheses zero it, which gives bytes left unwritten by a failed call a fixed
    // value.
    std::unique_ptr<uint8_t[]> out(new uint8_t[output_length]());
    LzxtDecoded decoded;
    decoded.result = lzx_decompress_state(state, input, out.get(), int32_t(input_length), int32_t(output_length));
    decoded.output.assign(out.get(), out.get() + output_length);
    return decoded;
}

// A copy of the first `length` bytes of `bytes` in a heap block of exactly that size.
static std::unique_ptr<uint8_t[]> lzxt_exact_copy(const LzxtBytes& bytes, size_t length) {
    // The length must not exceed the size of the vector; lzxt_call clamps it before calling here.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
    std::copy(bytes.begin(), bytes.begin() + long(length), copy.get());
    return copy;
}

LzxtDecoded lzxt_call(LzxState& state, const LzxtBytes& input, size_t output_length, size_t input_length) {
    // A length beyond the input means all of it; a smaller one presents the decoder with a
    // truncated stream.
    input_length = std::min(input_length, input.size());
    // The temporary copy lives until the end of the full expression, so it outlasts the decoding
    // call.
    return lzxt_call_at(state, lzxt_exact_copy(input, input_length).get(), input_length, output_length);
}

LzxtDecoded lzxt_decode(const LzxtBytes& stream, int window_bits, size_t output_length, size_t input_length) {
    return lzxt_call(*lzxt_new_state(window_bits), stream, output_length, input_length);
}

// Decodes one stream through successive calls on a single state, one per requested size. It stops
// at the first failure, whose result is recorded but whose output is dropped, so there can be
// fewer results than sizes.
LzxtCalls lzxt_decode_in_calls(const LzxtBytes& stream, int window_bits, const std::vector<size_t>& sizes) {
    const LzxtState state = lzxt_new_state(window_bits);
    // One copy of the stream for all calls: each call's input runs to its end, where the block ends.
    const std::unique_ptr<uint8_t[]> input = lzxt_exact_copy(stream, stream.size());
    LzxtCalls calls;
    uint64_t at = 0;  // where the next call's input begins in the stream
    for (size_t size : sizes) {
        // Clamping keeps the pointer within the copy even if the position has run past the end;
        // the call then gets an input of length 0.
        const uint64_t start = std::min<uint64_t>(at, stream.size());
        const LzxtDecoded part = lzxt_call_at(*state, input.get() + start, size_t(stream.size() - start), size);
        calls.results.push_back(part.result);
        if (part.result != LZX_OK) break;
        calls.output.insert(calls.output.end(), part.output.begin(), part.output.end());
        at += state->end_byte;
    }
    return calls;
}

// Returns -1 for equal arrays. If one is a prefix of the other, the answer is the shorter length:
// "abc" against "abcd" gives 3.
long lzxt_first_difference(const LzxtBytes& a, const LzxtBytes& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

// ---------------------------------------------------------------------------------------------
// The decoding paths, side by side
// ---------------------------------------------------------------------------------------------

const char* lzxt_path_name(LzxtPath path) {
    switch (path) {
        case LZXT_REFERENCE: return "reference";
        case LZXT_DEFAULT: return "default";
        case LZXT_IN_WINDOW: return "in the window";
    }
    return "?";
}

// Also true when no call has been recorded yet.
bool LzxtOutcome::ok() const {
    return std::all_of(results.begin(), results.end(), [](LzxResult r) { return r == LZX_OK; });
}

bool LzxtOutcome::translated() const {
    // The count can exceed the eight marks that are stored. Marks beyond those cannot be
    // inspected, so such a stream is treated as translated.
    bool any = state->header_mark_count > 8;
    for (uint32_t i = 0; i < std::min<uint32_t>(state->header_mark_count, 8); ++i) any |= marks[i].translation_size != 0;
    return any;
}

// Prepares a state whose window holds a known fill before any decoding. A match that reaches
// behind the start of the output then yields the fill, which makes such reads visible when two
// fills are compared.
LzxtOutcome lzxt_path_start(LzxtPath path, int window_bits, uint8_t fill) {
    LzxtOutcome o;
    o.path = path;
    o.state = lzxt_new_state(window_bits);
    if (path == LZXT_IN_WINDOW) {
        // The whole lent buffer is filled, including any part beyond the window proper, which the
        // memset below does not reach. The state keeps using this storage, so the buffer must not
        // be resized while the state is in use.
        o.buffer.assign(size_t(lzx_window_buffer_size(uint32_t(window_bits))), fill);
        if (lzx_init_state_window(*o.state, uint32_t(window_bits), o.buffer.data()) != LZX_OK) std::abort();
    }
    std::memset(o.state->window, fill, o.state->window_size);
    o.state->header_marks = o.marks;
    o.state->header_mark_capacity = 8;
    return o;
}

// Decodes output_length bytes, in several pieces if needed, and appends one result per piece.
// Output is appended even for a failing piece, so the caller can compare what was written before
// the failure.
void lzxt_path_call(LzxtOutcome& o, const LzxtBytes& input, size_t output_length, bool in_window, uint8_t fill) {
    LzxState& state = *o.state;
    const std::unique_ptr<uint8_t[]> in(new uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), in.get());
    state.reference_path = o.path == LZXT_REFERENCE;
    uint64_t at = 0;
    size_t left = output_length;
    // The loop body runs at least once, so a request for 0 bytes still makes one call.
    do {
        const uint32_t start = state.window_pos % state.window_size;
        // Decoding in the window cannot cross the window's end, so pieces are cut there. With a
        // window of 32768, a position of 30000 and 10000 bytes wanted, the pieces are 2768 and
        // 7232. The in_window flag cuts the other paths at the same places, which keeps results
        // and call counts comparable.
        const size_t piece = in_window || o.path == LZXT_IN_WINDOW ? std::min<size_t>(left, state.window_size - start) : left;
        const size_t from = size_t(std::min<uint64_t>(at, input.size()));
        LzxResult result;
        if (o.path == LZXT_IN_WINDOW) {
            result = lzx_decompress_window(state, in.get() + from, int32_t(input.size() - from), int32_t(piece));
            // The output is read from where this piece began, so start has to be taken before the
            // call moves window_pos.
            o.output.insert(o.output.end(), state.window + start, state.window + start + piece);
        } else {
            std::unique_ptr<uint8_t[]> out(new uint8_t[piece]);
            std::fill(out.get(), out.get() + piece, fill);
            result = lzx_decompress_state(state, in.get() + from, out.get(), int32_t(input.size() - from), int32_t(piece));
            o.output.insert(o.output.end(), out.get(), out.get() + piece);
        }
        o.results.push_back(result);
        if (result != LZX_OK) break;
        at = from + state.end_byte;
        left -= piece;
    } while (left > 0);
}

LzxtOutcome lzxt_path_decode(LzxtPath path, const LzxtBytes& stream, int window_bits,
                             const std::vector<size_t>& calls, bool in_window, uint8_t fill) {
    LzxtOutcome o = lzxt_path_start(path, window_bits, fill);
    uint64_t at = 0;
    for (size_t size : calls) {
        const size_t from = size_t(std::min<uint64_t>(at, stream.size()));
        const uint64_t base = from;
        lzxt_path_call(o, LzxtBytes(stream.begin() + long(from), stream.end()), size, in_window, fill);
        if (!o.ok()) break;
        at = base + o.state->end_byte;
    }
    return o;
}

// Bytes before the first difference do not depend on what the window held at the start. Later ones
// may, so they are no basis for comparing two decoders after a failure.
size_t lzxt_specified_prefix(const LzxtOutcome& filled_00, const LzxtOutcome& filled_ff) {
    const long diff = lzxt_first_difference(filled_00.output, filled_ff.output);
    return diff < 0 ? filled_00.output.size() : size_t(diff);
}

// Checks one outcome against the reference. After success the whole output and the window must
// match; after a failure only the first prefix bytes, though the state fields must still agree.
// With translated set, the output must begin at window position 0 and fit the window, because it
// is compared with the window from there.
void lzxt_expect_same(const LzxtOutcome& reference, size_t prefix, const LzxtOutcome& other, const std::string& what_,
                      bool translated) {
    const std::string what = what_ + " (" + lzxt_path_name(other.path) + ")";
    EXPECT_EQ(reference.results, other.results) << what;
    const LzxState& c = *reference.state;
    const LzxState& f = *other.state;
    bool rewritten = false;
    // Before the window first fills, a match behind position 0 reads what the lent buffer holds,
    // which may be what copies of the call wrote past earlier matches: from there on its bytes
    // are not the reference's. The fields still are.
    const bool unwritten = other.path == LZXT_IN_WINDOW && c.unwritten_read;
    if (reference.ok() && translated) {
        // The reference window keeps the bytes as they were before translation, so a difference
        // from the output shows that translation changed something.
        rewritten = !std::equal(reference.output.begin(), reference.output.end(), c.window);
    }
    if (reference.ok() && !unwritten) {
        if (reference.output != other.output) {
            ADD_FAILURE() << what << ": output differs from byte " << lzxt_first_difference(reference.output, other.output);
        }
        if (translated) {
            // The path that decodes in the window leaves translated bytes there, while the
            // reference does not. Only the part after the output can be equal.
            const size_t n = reference.output.size();
            EXPECT_TRUE(std::equal(c.window + n, c.window + c.window_size, f.window + n)) << what << ": window";
        } else {
            EXPECT_EQ(std::memcmp(c.window, f.window, c.window_size), 0) << what << ": window";
        }
    } else if (!unwritten) {
        EXPECT_GE(other.output.size(), prefix) << what;
        // The size is tested first so that the comparison cannot read past a shorter output.
        if (other.output.size() < prefix ||
            !std::equal(reference.output.begin(), reference.output.begin() + long(prefix), other.output.begin())) {
            ADD_FAILURE() << what << ": output differs before the failure";
        }
    }
    EXPECT_EQ(c.window_pos, f.window_pos) << what;
    EXPECT_EQ(c.R0, f.R0) << what;
    EXPECT_EQ(c.R1, f.R1) << what;
    EXPECT_EQ(c.R2, f.R2) << what;
    EXPECT_EQ(c.match_remaining, f.match_remaining) << what;
    EXPECT_EQ(c.block_remaining, f.block_remaining) << what;
    EXPECT_EQ(c.block_type, f.block_type) << what;
    EXPECT_EQ(c.block_length, f.block_length) << what;
    EXPECT_EQ(c.header_done, f.header_done) << what;
    EXPECT_EQ(c.e8_file_size, f.e8_file_size) << what;
    EXPECT_EQ(c.e8_position, f.e8_position) << what;
    EXPECT_EQ(c.e8_active, f.e8_active) << what;
    EXPECT_EQ(c.window_filled, f.window_filled) << what;
    EXPECT_EQ(c.unwritten_read, f.unwritten_read) << what;
    EXPECT_EQ(c.decode_calls, f.decode_calls) << what;
    EXPECT_EQ(c.header_mark_count, f.header_mark_count) << what;
    for (uint32_t i = 0; i < std::min<uint32_t>(c.header_mark_count, 8); ++i) {
        EXPECT_EQ(c.header_marks[i].input_bit, f.header_marks[i].input_bit) << what << ": mark " << i;
        EXPECT_EQ(c.header_marks[i].output_offset, f.header_marks[i].output_offset) << what << ": mark " << i;
        EXPECT_EQ(c.header_marks[i].translation_size, f.header_marks[i].translation_size) << what << ": mark " << i;
    }
    EXPECT_EQ(c.end_bit, f.end_bit) << what;
    EXPECT_EQ(c.end_byte, f.end_byte) << what;
    // When unwritten bytes were read, the two outputs may differ, and so may whether translation
    // altered them; the halted flags are then not comparable.
    if (!(translated && unwritten)) {
        // Once translation has altered bytes in the window, they no longer serve as match history,
        // so that path must report itself halted even where the reference does not.
        EXPECT_EQ(c.halted || rewritten, f.halted) << what;
    }
    EXPECT_EQ(std::memcmp(c.main_lengths, f.main_lengths, sizeof c.main_lengths), 0) << what << ": main lengths";
    EXPECT_EQ(std::memcmp(c.length_lengths, f.length_lengths, sizeof c.length_lengths), 0) << what << ": length lengths";
}

// Compares the default path with the reference first, then the path that decodes in the window. A
// translated stream takes the second comparison only if it is a single call that fits the window.
void lzxt_expect_paths_agree(const LzxtBytes& stream, int window_bits, const std::vector<size_t>& calls,
                             const std::string& what) {
    auto both = [&](LzxtPath path, bool in_window) {
        LzxtOutcome reference = lzxt_path_decode(LZXT_REFERENCE, stream, window_bits, calls, in_window, 0x00);
        size_t prefix = reference.output.size();
        if (!reference.ok()) {
            // The second reference decode differs only in its fill, FF instead of 00, and serves
            // just to find the prefix.
            prefix = lzxt_specified_prefix(reference, lzxt_path_decode(LZXT_REFERENCE, stream, window_bits, calls,
                                                                       in_window, 0xFF));
        }
        lzxt_expect_same(reference, prefix, lzxt_path_decode(path, stream, window_bits, calls, in_window, 0x00), what);
        return reference;
    };
    const LzxtOutcome reference = both(LZXT_DEFAULT, false);
    if (!reference.translated()) {
        both(LZXT_IN_WINDOW, true);
    } else if (calls.size() == 1 && calls[0] <= (size_t(1) << window_bits)) {
        // The reference is decoded again with in_window set, so that both sides are driven in the
        // same way.
        const LzxtOutcome one = lzxt_path_decode(LZXT_REFERENCE, stream, window_bits, calls, true, 0x00);
        size_t prefix = one.output.size();
        if (!one.ok()) {
            prefix = lzxt_specified_prefix(one, lzxt_path_decode(LZXT_REFERENCE, stream, window_bits, calls, true, 0xFF));
        }
        lzxt_expect_same(one, prefix, lzxt_path_decode(LZXT_IN_WINDOW, stream, window_bits, calls, true, 0x00), what, true);
    }
}

// Checks that a stream can be entered at each suitable header mark with a freshly initialised
// state, and that the bytes equal those of one continuous pass. Streams that fail or use
// translation are left out.
void lzxt_expect_intervals_agree(const LzxtBytes& stream, int window_bits, size_t output_length,
                                 const std::string& what) {
    const size_t window = size_t(1) << window_bits;
    // The one pass, with all its header marks.
    const LzxtState whole = lzxt_new_state(window_bits);
    std::vector<LzxHeaderMark> marks(output_length / window + 8);
    whole->header_marks = marks.data();
    whole->header_mark_capacity = uint32_t(marks.size());
    const LzxtDecoded pass = lzxt_call(*whole, stream, output_length);
    if (pass.result != LZX_OK) return;
    const uint32_t found = std::min(whole->header_mark_count, whole->header_mark_capacity);
    for (uint32_t i = 0; i < found; ++i) {
        if (marks[i].translation_size != 0) return;
    }
    // One state and one buffer for every interval, as a reader reuses them; the window of each
    // reference decode starts as the buffer does, with the bytes of the interval before.
    LzxtOutcome lent;
    lent.path = LZXT_IN_WINDOW;
    lent.state = lzxt_new_state(window_bits);
    lent.buffer.assign(size_t(lzx_window_buffer_size(uint32_t(window_bits))), 0);
    uint32_t compared = 0;
    for (uint32_t i = 0; i < found; ++i) {
        const LzxHeaderMark& mark = marks[i];
        // A fresh state starts at window position 0 and at a whole input byte, so only marks that
        // meet both conditions can serve as starting points.
        if (mark.output_offset % window != 0 || mark.input_bit % 8 != 0) continue;
        // Blocks of length 0 where the window filled read a stream header each, and a fresh
        // state would take the second for a block header: no place to start afresh.
        if ((i > 0 && marks[i - 1].output_offset == mark.output_offset) ||
            (i + 1 < found && marks[i + 1].output_offset == mark.output_offset)) {
            continue;
        }
        // The last interval may be short: 70000 bytes with a window of 32768 give 32768, 32768 and
        // 4464.
        const size_t length = std::min<size_t>(window, output_length - size_t(mark.output_offset));
        const LzxtBytes input(stream.begin() + long(mark.input_bit / 8), stream.end());
        const std::string at = what + ", interval at " + std::to_string(mark.output_offset);

        LzxtOutcome reference = lzxt_path_start(LZXT_REFERENCE, window_bits, 0);
        // This copy and the reference decode must come before the lent state runs, because that
        // run overwrites the buffer.
        std::copy(lent.buffer.begin(), lent.buffer.begin() + long(window), reference.state->window);
        lzxt_path_call(reference, input, length, true, 0);

        // A failure here leaves the function at once, unlike the EXPECT checks, since decoding
        // with a state that was not set up makes no sense.
        ASSERT_EQ(lzx_init_state_window(*lent.state, uint32_t(window_bits), lent.buffer.data()), LZX_OK) << at;
        lent.state->header_marks = lent.marks;
        lent.state->header_mark_capacity = 8;
        // Cleared for each interval; otherwise results and output of earlier ones would be
        // compared with this interval's reference.
        lent.results.clear();
        lent.output.clear();
        lzxt_path_call(lent, input, length, true, 0);
        lzxt_expect_same(reference, reference.output.size(), lent, at);
        // The state must still be working in the lent buffer, not in a window of its own.
        EXPECT_EQ(lent.state->window, lent.buffer.data()) << at;
        EXPECT_TRUE(std::equal(lent.output.begin(), lent.output.end(), pass.output.begin() + long(mark.output_offset)))
            << at << ": the interval's bytes";
        ++compared;
    }
    // The first interval always starts afresh at the stream's first bit.
    if (output_length > 0) {
        EXPECT_GT(compared, 0u) << what;
    }
}
