// The fast run loop against the careful one: every stream, sound or damaged, must give the same
// result, the same output, the same window and the same decoder state on both paths. Damage is
// random but reproducible: bit flips anywhere, truncation, a wrong output length, and a second
// call on a state that a failed call left behind (tables that no longer agree with their lengths).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "lzx/lzx_match.h"
#include "lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

// Everything a decode leaves that a caller or a later call could see.
struct Outcome {
    LzxResult first = LZX_OK;
    LzxResult second = LZX_OK;  // the follow-up call, when one is made
    LzxtBytes output;
    LzxtBytes window;
    uint32_t window_pos = 0, R0 = 0, R1 = 0, R2 = 0;
    int32_t block_remaining = 0, header_done = 0, e8_file_size = 0, e8_position = 0, e8_active = 0;
    uint16_t block_type = 0;
    uint32_t block_length = 0, decode_calls = 0;
};

// Input and output in heap blocks of exactly their size, so a sanitizer build sees any stray access.
LzxResult decode_into(const uint8_t* input, size_t input_length, LzxtBytes& output, size_t at, size_t length) {
    std::vector<uint8_t> in(input, input + input_length);
    std::unique_ptr<uint8_t[]> out(new uint8_t[length + 1]);
    std::memset(out.get(), 0xA5, length + 1);
    const LzxResult r = lzx_decompress(in.data(), out.get(), int32_t(in.size()), int32_t(length));
    std::memcpy(output.data() + at, out.get(), length);
    return r;
}

// One decode of `output_length` bytes; when `follow_up` is not 0, a second call of that many
// bytes on the rest of the input (or the whole input again after a failure), without lzx_init.
Outcome run(bool reference, const LzxtBytes& stream, int window_bits, size_t output_length, size_t follow_up,
            size_t split_input) {
    lzx_use_reference_path = reference;
    Outcome o;
    EXPECT_EQ(lzx_init(uint32_t(window_bits)), LZX_OK);
    std::memset(lzx_state.window, 0, lzx_state.window_size);  // the same history for both paths
    o.output.assign(output_length + follow_up, 0);
    const size_t first_input = std::min(split_input, stream.size());
    o.first = decode_into(stream.data(), first_input, o.output, 0, output_length);
    if (follow_up != 0) {
        const bool failed = o.first != LZX_OK;
        const uint8_t* rest = failed ? stream.data() : stream.data() + first_input;
        const size_t rest_length = failed ? stream.size() : stream.size() - first_input;
        o.second = decode_into(rest, rest_length, o.output, output_length, follow_up);
    }
    lzx_use_reference_path = false;
    o.window.assign(lzx_state.window, lzx_state.window + lzx_state.window_size);
    o.window_pos = lzx_state.window_pos;
    o.R0 = lzx_state.R0;
    o.R1 = lzx_state.R1;
    o.R2 = lzx_state.R2;
    o.block_remaining = lzx_state.block_remaining;
    o.header_done = lzx_state.header_done;
    o.e8_file_size = lzx_state.e8_file_size;
    o.e8_position = lzx_state.e8_position;
    o.e8_active = lzx_state.e8_active;
    o.block_type = lzx_state.block_type;
    o.block_length = lzx_state.block_length;
    o.decode_calls = lzx_state.decode_calls;
    return o;
}

void expect_same(const Outcome& careful, const Outcome& fast, const std::string& what) {
    EXPECT_EQ(careful.first, fast.first) << what;
    EXPECT_EQ(careful.second, fast.second) << what;
    EXPECT_EQ(lzxt_first_difference(careful.output, fast.output), -1) << what << ": output";
    EXPECT_EQ(lzxt_first_difference(careful.window, fast.window), -1) << what << ": window";
    EXPECT_EQ(careful.window_pos, fast.window_pos) << what;
    EXPECT_EQ(careful.R0, fast.R0) << what;
    EXPECT_EQ(careful.R1, fast.R1) << what;
    EXPECT_EQ(careful.R2, fast.R2) << what;
    EXPECT_EQ(careful.block_remaining, fast.block_remaining) << what;
    EXPECT_EQ(careful.block_type, fast.block_type) << what;
    EXPECT_EQ(careful.block_length, fast.block_length) << what;
    EXPECT_EQ(careful.header_done, fast.header_done) << what;
    EXPECT_EQ(careful.e8_file_size, fast.e8_file_size) << what;
    EXPECT_EQ(careful.e8_position, fast.e8_position) << what;
    EXPECT_EQ(careful.e8_active, fast.e8_active) << what;
    EXPECT_EQ(careful.decode_calls, fast.decode_calls) << what;
}

void compare(const LzxtBytes& stream, int window_bits, size_t output_length, const std::string& what,
             size_t follow_up = 0, size_t split_input = SIZE_MAX) {
    const Outcome careful = run(true, stream, window_bits, output_length, follow_up, split_input);
    const Outcome fast = run(false, stream, window_bits, output_length, follow_up, split_input);
    expect_same(careful, fast, what);
}

struct Base {
    std::string name;
    LzxtBytes data;
    LzxencResult encoded;
    int window_bits;
};

std::vector<Base> bases() {
    struct Shape {
        LzxtKind kind;
        int window_bits;
        int block_type;
        int32_t translation;
        bool pad_last;
        size_t size;
    };
    const Shape shapes[] = {
        {LZXT_TEXT, 15, LZXENC_VERBATIM, 0, false, 100000},
        {LZXT_TEXT, 16, LZXENC_ALIGNED, 0, true, 90000},
        {LZXT_RUNS, 15, LZXENC_MIXED, 0, true, 120000},
        {LZXT_RUNS, 17, LZXENC_ALIGNED, 0, false, 150000},
        {LZXT_X86, 16, LZXENC_VERBATIM, 12000000, false, 80000},
        {LZXT_X86, 18, LZXENC_MIXED, 12000000, true, 70000},
        {LZXT_RANDOM, 15, LZXENC_VERBATIM, 0, false, 40000},
        {LZXT_MIXED, 15, LZXENC_MIXED, 0, false, 200000},
        {LZXT_MIXED, 21, LZXENC_ALIGNED, 0, true, 150000},
    };
    std::vector<Base> out;
    uint64_t seed = 1;
    for (const Shape& s : shapes) {
        Base b;
        b.data = lzxt_make(s.kind, s.size, seed++);
        LzxencOptions o;
        o.window_bits = s.window_bits;
        o.block_type = s.block_type;
        o.translation_size = s.translation;
        o.pad_last_block = s.pad_last;
        o.block_size = 50000;  // blocks that end inside frames, frames that end inside blocks
        o.matches_end_at_frames = s.window_bits > 15;  // realignments inside runs
        b.encoded = lzxenc_encode(b.data.data(), b.data.size(), o);
        b.window_bits = s.window_bits;
        b.name = std::string(lzxt_kind_name(s.kind)) + " w" + std::to_string(s.window_bits) + " type " +
                 std::to_string(s.block_type) + (s.pad_last ? " padded" : "");
        out.push_back(std::move(b));
    }
    // Repeats 300 KB back in the widest window: slots of 17 extra bits, read whole or as 14 bits
    // and an aligned symbol, inside long runs.
    for (int block_type : {LZXENC_VERBATIM, LZXENC_ALIGNED}) {
        Base b;
        b.data = lzxt_make(LZXT_RANDOM, 300000, seed);
        b.data.insert(b.data.end(), b.data.begin(), b.data.begin() + 120000);
        LzxencOptions o;
        o.window_bits = 21;
        o.block_type = block_type;
        b.encoded = lzxenc_encode(b.data.data(), b.data.size(), o);
        EXPECT_GE(b.encoded.stats.highest_slot, 36u) << "no match of 17 extra bits";
        b.window_bits = 21;
        b.name = "far repeats w21 type " + std::to_string(block_type);
        out.push_back(std::move(b));
    }
    return out;
}

TEST(FastPath, SoundStreamsDecodeAlikeOnBothPaths) {
    for (const Base& b : bases()) {
        compare(b.encoded.stream, b.window_bits, b.data.size(), b.name);
        // The data decodes exactly, so the comparison is not between two wrong answers.
        const LzxtDecoded d = lzxt_decode(b.encoded.stream, b.window_bits, b.data.size());
        ASSERT_EQ(d.result, LZX_OK) << b.name;
        EXPECT_EQ(lzxt_first_difference(d.output, b.data), -1) << b.name;
        // Cut short of its end, and asked for more than it holds.
        compare(b.encoded.stream, b.window_bits, b.data.size() / 3, b.name + ", a third of it");
        compare(b.encoded.stream, b.window_bits, b.data.size() + 5000, b.name + ", more than it holds");
    }
}

TEST(FastPath, StreamsCutNearTheirStartFailAlike) {
    // Inputs too short for the fast loop's loads, and just long enough for them.
    for (const Base& b : bases()) {
        for (size_t size = 0; size <= 40; ++size) {
            const LzxtBytes cut(b.encoded.stream.begin(), b.encoded.stream.begin() + long(size));
            compare(cut, b.window_bits, b.data.size(), b.name + ", cut to " + std::to_string(size));
        }
    }
}

TEST(FastPath, DamagedStreamsFailAlikeOnBothPaths) {
    LzxtRandom random{0x9E3779B97F4A7C15ull};
    for (const Base& b : bases()) {
        const LzxtBytes& sound = b.encoded.stream;
        for (int trial = 0; trial < 40; ++trial) {
            LzxtBytes damaged = sound;
            std::string what = b.name + ", trial " + std::to_string(trial) + ":";
            const uint32_t kind = random.below(4);
            if (kind == 0 || kind == 3) {
                const uint32_t flips = 1 + random.below(3);
                for (uint32_t f = 0; f < flips; ++f) {
                    const uint32_t bit = random.below(uint32_t(damaged.size() * 8));
                    damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
                    what += " flip " + std::to_string(bit);
                }
            }
            if (kind == 1 || kind == 3) {
                damaged.resize(random.below(uint32_t(damaged.size())));
                what += " cut to " + std::to_string(damaged.size());
            }
            if (kind == 2) {
                // Flips in the first bytes hit the headers and trees.
                const uint32_t bit = random.below(std::min<uint32_t>(uint32_t(damaged.size()) * 8, 2000));
                damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
                what += " early flip " + std::to_string(bit);
            }
            compare(damaged, b.window_bits, b.data.size(), what);
            // A second call on whatever the first one left, without a new lzx_init.
            compare(damaged, b.window_bits, b.data.size() / 2, what + " then a second call", 30000,
                    damaged.size() / 2);
        }
    }
}

}  // namespace
