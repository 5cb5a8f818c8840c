// Test data and the decoding harness shared by the LZX tests.
#include "lzx_test_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

// Three xor-shifts walk the 64-bit state, and the result is the upper half of its product with an
// odd constant. Each shift step can be undone, so a nonzero state never becomes zero, but a zero
// state would return 0 for ever. Only fixed-width integer arithmetic is used, so a seed gives the
// same bytes on each platform.
uint32_t LzxtRandom::next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return uint32_t((state * 0x2545F4914F6CDD1Dull) >> 32);
}

// A bound of 0 returns 0 without dividing and without advancing the generator; a bound of 1 also
// returns 0 but does advance it. Adding, dropping or reordering a draw therefore changes
// everything generated after it.
uint32_t LzxtRandom::below(uint32_t n) { return n == 0 ? 0 : next() % n; }

// Multiplying by an odd constant keeps different seeds different modulo 2^64. The added term gives
// seed 0 a nonzero state, from which next() can run.
static LzxtRandom lzxt_seeded(uint64_t seed) { return LzxtRandom{seed * 0x9E3779B97F4A7C15ull + 0x1234567}; }

static void lzxt_append(LzxtBytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------
// Kinds of data
// ---------------------------------------------------------------------------------------------

LzxtBytes lzxt_text(size_t size, uint64_t seed) {
    // Each entry starts with a lower-case letter, which the capitalising of a sentence's first
    // word below relies on.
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
    out.reserve(size + 256);
    // Pieces are added whole, so the last one may overshoot and is cut by the resize, possibly in
    // mid-word. A sentence has at most 16 words of up to 12 letters, so the 256 spare bytes
    // reserved cover it.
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
                if (i == 0) w[0] = char(w[0] - 'a' + 'A');
                sentence += w;
                sentence += i + 1 < n ? " " : (rng.below(4) == 0 ? "? " : ". ");
            }
            lzxt_append(out, sentence);
        }
    }
    out.resize(size);
    return out;
}

// Takes one draw per byte and keeps its low 8 bits, which leaves hardly any repeats for a match to
// use.
LzxtBytes lzxt_random(size_t size, uint64_t seed) {
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out(size);
    for (uint8_t& b : out) b = uint8_t(rng.next());
    return out;
}

// The reserve covers the largest overshoot: the longest piece is 20000 + 49999 = 69999 zeros.
LzxtBytes lzxt_runs(size_t size, uint64_t seed) {
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out;
    out.reserve(size + 70000);
    while (out.size() < size) {
        const uint32_t kind = rng.below(8);
        if (kind <= 3) {  // one byte repeated
            const uint8_t b = uint8_t(rng.below(4) == 0 ? 0 : rng.next());
            out.insert(out.end(), 1 + rng.below(3000), b);
        } else if (kind == 4) {  // a long stretch of zeros
            // With up to 69999 bytes, such a stretch can be longer than a whole 32 KB or 64 KB
            // window.
            out.insert(out.end(), 20000 + rng.below(50000), uint8_t(0));
        } else if (kind <= 6) {  // a short pattern repeated
            uint8_t pattern[8];
            // The period is 2 to 8, so it just fits the pattern array. The length need not be a
            // multiple of it, so the last repeat may be partial.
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

// Strings together fragments shaped like x86 code, rich in E8 calls, to give call translation
// something to work on. Calls draw on 64 shared targets below `size`, so the same target recurs
// from many positions.
LzxtBytes lzxt_x86(size_t size, uint64_t seed) {
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out;
    out.reserve(size + 64);
    uint32_t targets[64];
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
            // The operand counts from the end of the 5-byte call and wraps for backward calls: at
            // position 100 with target 40 it is 40 - 105 = -65, stored as 0xFFFFFFBF. Calls to one
            // target thus have different operand bytes at different positions.
            put32(targets[rng.below(64)] - (here + 5));
        } else if (kind == 5) {  // call with an arbitrary operand, mostly out of range
            out.push_back(0xE8);
            put32(rng.next());
        } else if (kind == 6) {  // back-to-back opcodes: the second is operand of the first
            out.push_back(0xE8);
            out.push_back(0xE8);
            // The first E8 takes the second one and the three low bytes of this value as its
            // operand; the top byte, 0 for values below 4096, is left over.
            put32(rng.below(4096));
        } else if (kind == 7) {
            out.insert(out.end(), prologue, prologue + sizeof(prologue));
        } else if (kind == 8) {
            out.insert(out.end(), epilogue, epilogue + sizeof(epilogue));
        } else if (kind == 9 && out.size() > 100) {  // a repeated stretch of code
            // The length is 8 to 63 and more than 100 bytes exist, so the subtraction below cannot
            // wrap and the source ends before the old end. Until there are that many bytes, kind 9
            // falls through to the single random byte.
            const uint32_t len = 8 + rng.below(56);
            const uint32_t from = rng.below(uint32_t(out.size()) - len);
            for (uint32_t i = 0; i < len; ++i) out.push_back(out[from + i]);
        } else if (kind == 10) {  // mov reg, [ebp + disp8]
            out.push_back(0x8B);
            out.push_back(uint8_t(0x45 + 8 * rng.below(4)));
            // The displacement is a negative byte from -4 to -32, that is 0xFC down to 0xE0.
            out.push_back(uint8_t(0x100 - 4 * (1 + rng.below(8))));
        } else if (kind == 11) {  // call [import]
            out.push_back(0xFF);
            out.push_back(0x15);
            put32(0x00401000 + 4 * rng.below(32));
        } else {
            out.push_back(uint8_t(rng.next()));
        }
    }
    // The cut comes first because the loop below counts back from the final end: for size 100 it
    // sets bytes 84, 87, 90, 93, 96 and 99.
    out.resize(size);
    // Calls in the last bytes, where the translation pass stops looking.
    for (size_t i = size >= 16 ? size - 16 : 0; i < size; i += 3) out[i] = 0xE8;
    return out;
}

LzxtBytes lzxt_mixed(size_t size, uint64_t seed) {
    LzxtRandom rng = lzxt_seeded(seed);
    LzxtBytes out;
    out.reserve(size);
    for (int turn = 0; out.size() < size; ++turn) {
        // The last piece is shortened to what remains, so the total is exact and needs no cut.
        const size_t len = std::min<size_t>(size - out.size(), 3000 + rng.below(40000));
        // Kinds are taken by their enum values 0 to 3 in turn. LZXT_MIXED has to stay outside that
        // range, or lzxt_make would call back into this function.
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
    // Reached only for a value that is none of the enumerators; the data is then empty.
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

// Gives predictable letters: step 3 and seed 1 give b, e, h, and so on. The sequence repeats after
// at most 26 bytes, sooner if the step shares a factor with 26.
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

// The size is read again for each byte, so the source moves along with the output and a match may
// overlap itself: offset 2 and length 5 after "ab" append "ababa". The offset must be from 1 to
// the current size, or the index falls outside the output.
void lzxt_append_match(LzxtBytes& out, uint32_t offset, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
}

// Sends each character and appends it to the expected output, keeping the two in step. The current
// block's main tree must already include each character. The cast keeps characters above 127 from
// becoming negative symbols.
static void lzxt_append_literals(LzxencStream& s, LzxtBytes& out, const std::string& text) {
    for (char ch : text) {
        lzxenc_put_main(s, uint8_t(ch));
        out.push_back(uint8_t(ch));
    }
}

// Writes one block of each type and builds the expected output alongside, without using the
// decoder. The result is 301 + 40 + 30 = 371 bytes. The offset queue carries over from block to
// block, so the order of blocks and matches matters.
LzxtFixture lzxt_every_block_stream() {
    LzxtFixture f;
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);  // no translation
    const LzxtBytes first = lzxt_letters(301);
    lzxenc_put_uncompressed(s, {3, 2, 1}, first);  // odd: a pad byte follows
    f.output = first;

    // The 40 must equal what the block's symbols produce: 6 literals, matches of 14, 5 and 2, then
    // 13 literals.
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 40);
    // The trees must cover each symbol sent in this block, so a new literal or match below needs
    // its symbol added here.
    lzxenc_put_trees_for(s, {'k', 'l', 'm', lzxenc_match_symbol(0, 3), lzxenc_match_symbol(13, 7), lzxenc_match_symbol(2, 0)},
                         {0, 5});
    lzxt_append_literals(s, f.output, "klmklm");
    lzxenc_put_main(s, lzxenc_match_symbol(13, 7));  // offset 96 - 2 + 7 = 101, length 7 + 5 + 2 = 14
    lzxenc_put_length(s, 5);
    // Slot 13 starts at 96 and has 5 extra bits. They follow the length symbol, the order in which
    // the decoder reads them.
    lzxenc_put_bits(s.w, 7, 5);
    lzxt_append_match(f.output, 101, 14);
    lzxenc_put_main(s, lzxenc_match_symbol(0, 3));  // R0 = 101 again, length 5
    lzxt_append_match(f.output, 101, 5);
    lzxenc_put_main(s, lzxenc_match_symbol(2, 0));  // R2 = 2, length 2 (queue 101, 3, 2 -> 2, 3, 101)
    lzxt_append_match(f.output, 2, 2);
    lzxt_append_literals(s, f.output, std::string(13, 'k'));

    // Again the sum of the parts: 1 + 7 + 5 + 17 = 30.
    lzxenc_put_block_header(s.w, LZXENC_ALIGNED, 30);
    lzxenc_put_aligned_tree(s, {1, 2, 3, 4, 5, 6, 7, 7});
    // The length tree is empty because both matches have length headers below 7 (5 and 3), which
    // need no further length symbol.
    lzxenc_put_trees_for(s, {'n', lzxenc_match_symbol(10, 5), lzxenc_match_symbol(8, 3)}, {});
    lzxt_append_literals(s, f.output, "n");
    lzxenc_put_main(s, lzxenc_match_symbol(10, 5));  // 32 - 2 + (1 << 3) + 3 = 41, length 7
    // Slot 10 has 4 extra bits: the top one is sent as it is and the low three through the aligned
    // tree.
    lzxenc_put_bits(s.w, 1, 1);
    lzxenc_put_aligned(s, 3);
    lzxt_append_match(f.output, 41, 7);
    lzxenc_put_main(s, lzxenc_match_symbol(8, 3));  // 16 - 2 + 6 = 20, length 5
    // Slot 8 has exactly 3 extra bits, so the aligned symbol supplies all of them and no plain
    // bits come before it.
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
    // The release needs a live state, so it has to come before the delete.
    lzx_release_state(*state);
    delete state;
}

// The braces matter: lzx_init_state looks at the window already held, so a state has to start with
// none and a capacity of 0. The returned pointer releases the window with the state.
LzxtState lzxt_new_state(int window_bits) {
    LzxtState state(new LzxState{});
    if (lzx_init_state(*state, uint32_t(window_bits)) != LZX_OK) std::abort();  // a broken test
    return state;
}

// One call with the input already in place: the output goes into a heap block of its own.
static LzxtDecoded lzxt_call_at(LzxState& state, const uint8_t* input, size_t input_length, size_t output_length) {
    // The parentheses zero the block, so bytes that a failed call did not write read as 0. The
    // whole block is copied out whatever the result.
    std::unique_ptr<uint8_t[]> out(new uint8_t[output_length]());
    LzxtDecoded decoded;
    decoded.result = lzx_decompress_state(state, input, out.get(), int32_t(input_length), int32_t(output_length));
    decoded.output.assign(out.get(), out.get() + output_length);
    return decoded;
}

// A copy of the first `length` bytes of `bytes` in a heap block of exactly that size.
static std::unique_ptr<uint8_t[]> lzxt_exact_copy(const LzxtBytes& bytes, size_t length) {
    // The exact size lets a sanitizer catch a read even one byte past the input. The length must
    // not exceed the size of `bytes`; both callers see to that.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
    std::copy(bytes.begin(), bytes.begin() + long(length), copy.get());
    return copy;
}

LzxtDecoded lzxt_call(LzxState& state, const LzxtBytes& input, size_t output_length, size_t input_length) {
    // A length beyond the input means all of it, so only a shorter one cuts the stream.
    input_length = std::min(input_length, input.size());
    // The temporary copy lives until the end of the full expression, hence for the whole call.
    return lzxt_call_at(state, lzxt_exact_copy(input, input_length).get(), input_length, output_length);
}

LzxtDecoded lzxt_decode(const LzxtBytes& stream, int window_bits, size_t output_length, size_t input_length) {
    return lzxt_call(*lzxt_new_state(window_bits), stream, output_length, input_length);
}

// Decodes one stream through a single state in consecutive calls, one per entry of `sizes`, each
// starting where the one before stopped reading.
LzxtCalls lzxt_decode_in_calls(const LzxtBytes& stream, int window_bits, const std::vector<size_t>& sizes) {
    const LzxtState state = lzxt_new_state(window_bits);
    // One copy of the stream for all calls: each call's input runs to its end, where the block ends.
    const std::unique_ptr<uint8_t[]> input = lzxt_exact_copy(stream, stream.size());
    LzxtCalls calls;
    uint64_t at = 0;  // where the next call's input begins in the stream
    for (size_t size : sizes) {
        // Clamped so that a position past the end gives an empty input instead of a wrapped
        // length.
        const uint64_t start = std::min<uint64_t>(at, stream.size());
        const LzxtDecoded part = lzxt_call_at(*state, input.get() + start, size_t(stream.size() - start), size);
        calls.results.push_back(part.result);
        // The failing result is kept but its output is dropped, and the remaining sizes are not
        // tried, so `results` can be shorter than `sizes`.
        if (part.result != LZX_OK) break;
        calls.output.insert(calls.output.end(), part.output.begin(), part.output.end());
        // `end_byte` is added because it counts from the start of this call's input, not of the
        // stream.
        at += state->end_byte;
    }
    return calls;
}

// Returns -1 for equal data. If one is a prefix of the other, the answer is the shorter length:
// "abc" against "abcd" gives 3.
long lzxt_first_difference(const LzxtBytes& a, const LzxtBytes& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(n);
}
