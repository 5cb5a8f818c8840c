// The fast run loop against the careful one: every stream, sound or damaged, must give the careful
// loop's exact result on the fast path too: the same result, the same output, the same window and
// the same decoder state. The careful loop is the reference, checked case by case by the other
// tests. Damage is random but reproducible: bit flips anywhere and densely at block headers,
// stretches of random bytes, truncation, wrong output lengths, streams of random bytes, and a
// second call on a state that a failed call left behind (tables that no longer agree with their
// lengths).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "lzx/lzx_match.h"
#include "lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

// The paths a stream is decoded on.
enum Path {
    REFERENCE,  // in the window, with the careful loop and the reference tables alone
    DEFAULT,    // lzx_decompress_state: the fast loop first, the decode tables, and straight into
                // the output wherever a call begins a pass through the window
    IN_WINDOW,  // lzx_decompress_window on a lent buffer: the bytes are read from the window
};

const char* path_name(Path path) {
    switch (path) {
        case REFERENCE: return "reference";
        case DEFAULT: return "default";
        default: return "in the window";
    }
}

// What a second call, made without lzx_init_state, is given.
enum FollowUp {
    NONE,       // no second call
    REST,       // the input after the first call's (the whole input again after a failure)
    WHOLE,      // the whole input again
};

// Everything a decode leaves that a caller or a later call could see.
struct Outcome {
    std::vector<LzxResult> results;  // one per call made
    LzxtBytes output;                // the outputs of all calls made, joined
    LzxtState state;                 // with its window
    std::vector<uint8_t> buffer;     // the lent window (IN_WINDOW)
    LzxHeaderMark marks[8];
    bool ok() const { return std::all_of(results.begin(), results.end(), [](LzxResult r) { return r == LZX_OK; }); }
};

// One call, or, where `in_window`, as many as keep each inside the window's room, each going on
// at its predecessor's end_byte: the results and the output joined.
void decode_call(Outcome& o, Path path, const LzxtBytes& input, size_t output_length, bool in_window, uint8_t fill) {
    LzxState& state = *o.state;
    const std::unique_ptr<uint8_t[]> in(new uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), in.get());
    uint64_t at = 0;
    size_t left = output_length;
    do {
        const uint32_t start = state.window_pos % state.window_size;
        const size_t piece = in_window ? std::min<size_t>(left, state.window_size - start) : left;
        const size_t from = size_t(std::min<uint64_t>(at, input.size()));
        LzxResult result;
        if (path == IN_WINDOW) {
            result = lzx_decompress_window(state, in.get() + from, int32_t(input.size() - from), int32_t(piece));
            o.output.insert(o.output.end(), state.window + start, state.window + start + piece);
        } else {
            std::unique_ptr<uint8_t[]> out(new uint8_t[piece]);
            std::fill(out.get(), out.get() + piece, fill);
            result = lzx_decompress_state(state, in.get() + from, out.get(), int32_t(input.size() - from), int32_t(piece));
            o.output.insert(o.output.end(), out.get(), out.get() + piece);
        }
        o.results.push_back(result);
        if (result != LZX_OK) return;
        at = from + state.end_byte;
        left -= piece;
    } while (left > 0);
}

// One decode of `output_length` bytes on a fresh state from the first `split_input` bytes of the
// stream, then the follow-up call of `follow_up_length` bytes; every call cut at the window's
// ends where `in_window`. The window starts as `fill` everywhere, and so does every output.
Outcome run(Path path, const LzxtBytes& stream, int window_bits, size_t output_length, FollowUp follow_up,
            size_t follow_up_length, size_t split_input, bool in_window, uint8_t fill) {
    lzx_use_reference_path = path == REFERENCE;
    Outcome o;
    o.state = lzxt_new_state(window_bits);
    if (path == IN_WINDOW) {
        o.buffer.assign(lzx_window_buffer_size(uint32_t(window_bits)), fill);
        EXPECT_EQ(lzx_init_state_window(*o.state, uint32_t(window_bits), o.buffer.data()), LZX_OK);
    }
    std::memset(o.state->window, fill, o.state->window_size);
    o.state->header_marks = o.marks;
    o.state->header_mark_capacity = 8;
    const size_t first_input = std::min(split_input, stream.size());
    decode_call(o, path, LzxtBytes(stream.begin(), stream.begin() + long(first_input)), output_length, in_window, fill);
    if (follow_up != NONE) {
        const bool from_start = follow_up == WHOLE || !o.ok();
        decode_call(o, path, LzxtBytes(stream.begin() + long(from_start ? 0 : first_input), stream.end()),
                    follow_up_length, in_window, fill);
    }
    lzx_use_reference_path = false;
    return o;
}

// The bytes of a failed decode that the contract speaks for: those decoded before the failure.
// The reference path leaves every output byte after them as it was, so they are the bytes that
// come out the same whatever the outputs held before.
size_t specified_prefix(const Outcome& filled_00, const Outcome& filled_ff) {
    const long diff = lzxt_first_difference(filled_00.output, filled_ff.output);
    return diff < 0 ? filled_00.output.size() : size_t(diff);
}

// `translated`: one call in the window of a stream whose translation pass may rewrite it. The
// window then holds the output, and the stream stops exactly where the pass changed a byte.
void expect_same(const Outcome& reference, size_t prefix, const Outcome& other, Path path, const std::string& what_,
                 bool translated = false) {
    const std::string what = what_ + " (" + path_name(path) + ")";
    EXPECT_EQ(reference.results, other.results) << what;
    const LzxState& c = *reference.state;
    const LzxState& f = *other.state;
    bool rewritten = false;
    if (reference.ok()) {
        if (reference.output != other.output) {
            ADD_FAILURE() << what << ": output differs from byte " << lzxt_first_difference(reference.output, other.output);
        }
        if (translated) {
            const size_t n = reference.output.size();
            rewritten = !std::equal(reference.output.begin(), reference.output.end(), c.window);
            EXPECT_TRUE(std::equal(c.window + n, c.window + c.window_size, f.window + n)) << what << ": window";
        } else {
            EXPECT_EQ(std::memcmp(c.window, f.window, c.window_size), 0) << what << ": window";
        }
    } else {
        ASSERT_GE(other.output.size(), prefix) << what;
        if (!std::equal(reference.output.begin(), reference.output.begin() + long(prefix), other.output.begin())) {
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
    EXPECT_EQ(c.halted || rewritten, f.halted) << what;
    EXPECT_EQ(std::memcmp(c.main_lengths, f.main_lengths, sizeof c.main_lengths), 0) << what << ": main lengths";
    EXPECT_EQ(std::memcmp(c.length_lengths, f.length_lengths, sizeof c.length_lengths), 0) << what << ": length lengths";
}

// Decodes on the reference path and on the default path, then on both again with every call cut
// at the window's ends and the second of them in the window itself; expects the same outcome
// each time and returns the reference's. A stream that translates calls is decoded in the window
// only where the first call fits it: the pass then rewrites the window, and the stream stops.
Outcome compare(const LzxtBytes& stream, int window_bits, size_t output_length, const std::string& what,
                FollowUp follow_up = NONE, size_t follow_up_length = 0, size_t split_input = SIZE_MAX) {
    auto both = [&](Path path, bool in_window) {
        Outcome reference = run(REFERENCE, stream, window_bits, output_length, follow_up, follow_up_length,
                                split_input, in_window, 0x00);
        size_t prefix = reference.output.size();
        if (!reference.ok()) {
            prefix = specified_prefix(reference, run(REFERENCE, stream, window_bits, output_length, follow_up,
                                                     follow_up_length, split_input, in_window, 0xFF));
        }
        expect_same(reference, prefix, run(path, stream, window_bits, output_length, follow_up, follow_up_length,
                                           split_input, in_window, 0x00), path, what);
        return reference;
    };
    Outcome reference = both(DEFAULT, false);
    bool translated = reference.state->header_mark_count > 8;
    for (uint32_t i = 0; i < std::min<uint32_t>(reference.state->header_mark_count, 8); ++i) {
        translated |= reference.marks[i].translation_size != 0;
    }
    if (!translated) {
        both(IN_WINDOW, true);
    } else if (output_length <= (size_t(1) << window_bits) && follow_up == NONE) {
        const Outcome one = run(REFERENCE, stream, window_bits, output_length, NONE, 0, split_input, true, 0x00);
        size_t prefix = one.output.size();
        if (!one.ok()) {
            prefix = specified_prefix(one, run(REFERENCE, stream, window_bits, output_length, NONE, 0, split_input,
                                               true, 0xFF));
        }
        expect_same(one, prefix, run(IN_WINDOW, stream, window_bits, output_length, NONE, 0, split_input, true, 0x00),
                    IN_WINDOW, what, true);
    }
    return reference;
}

// ---------------------------------------------------------------------------------------------
// Streams to decode, whole and damaged
// ---------------------------------------------------------------------------------------------

// What is done to a base stream.
enum Damage : unsigned {
    SOUND = 1,           // whole, a third of it, and more than it holds
    CUT_NEAR_START = 2,  // every input length up to 40 bytes: too short for the fast loop's loads, and just long enough
    RANDOM_TRIALS = 4,   // 40 trials of flips, cuts and early flips, each also with a second call
    DENSE_FLIPS = 8,     // every bit of the first 24 bytes of each block, and every 61st bit elsewhere
    STRETCHES = 16,      // 300 bursts of up to 16 random bytes
    CUTS = 32,           // cut every 1 + cut / 16 bytes, and output lengths other than the data's
    FLIPS_AND_CALL = 64, // 3000 rounds of 1 to 3 flips, each with a second call on the whole input
};

const char* damage_name(unsigned damage) {
    switch (damage) {
        case SOUND: return "sound";
        case CUT_NEAR_START: return "cut_near_start";
        case RANDOM_TRIALS: return "random_trials";
        case DENSE_FLIPS: return "dense_flips";
        case STRETCHES: return "stretches";
        case CUTS: return "cuts";
        default: return "flips_and_call";
    }
}

// A stream to decode whole and damaged: made by the encoder from data of a kind, made of random
// data that repeats 300 KB back (slots of 17 extra bits, read whole or as 14 bits and an aligned
// symbol, inside long runs), or the hand-built stream of every kind of block.
struct BaseSpec {
    const char* name;
    enum Source { ENCODED, FAR_REPEATS, FIXTURE } source;
    LzxtKind kind;
    size_t size;
    uint64_t seed;
    int window_bits;
    int block_type;
    uint32_t block_size;
    int32_t translation;
    bool pad_last;
    bool matches_end_at_frames;  // realignments inside runs
    unsigned damage;             // what is done to it
};

constexpr unsigned WHOLE_AND_TRIALS = SOUND | CUT_NEAR_START | RANDOM_TRIALS;
constexpr unsigned DENSE = DENSE_FLIPS | STRETCHES | CUTS;

// Large ones with blocks that end inside frames and frames that end inside blocks; small ones for
// dense damage.
const BaseSpec base_specs[] = {
    {"text_w15_type1", BaseSpec::ENCODED, LZXT_TEXT, 100000, 1, 15, LZXENC_VERBATIM, 50000, 0, false, false, WHOLE_AND_TRIALS},
    {"text_w16_type2_padded", BaseSpec::ENCODED, LZXT_TEXT, 90000, 2, 16, LZXENC_ALIGNED, 50000, 0, true, true, WHOLE_AND_TRIALS},
    {"runs_w15_type4_padded", BaseSpec::ENCODED, LZXT_RUNS, 120000, 3, 15, LZXENC_MIXED, 50000, 0, true, false, WHOLE_AND_TRIALS},
    {"runs_w17_type2", BaseSpec::ENCODED, LZXT_RUNS, 150000, 4, 17, LZXENC_ALIGNED, 50000, 0, false, true, WHOLE_AND_TRIALS},
    {"x86_w16_type1", BaseSpec::ENCODED, LZXT_X86, 80000, 5, 16, LZXENC_VERBATIM, 50000, 12000000, false, true, WHOLE_AND_TRIALS},
    {"x86_w18_type4_padded", BaseSpec::ENCODED, LZXT_X86, 70000, 6, 18, LZXENC_MIXED, 50000, 12000000, true, true, WHOLE_AND_TRIALS},
    {"random_w15_type1", BaseSpec::ENCODED, LZXT_RANDOM, 40000, 7, 15, LZXENC_VERBATIM, 50000, 0, false, false, WHOLE_AND_TRIALS},
    {"mixed_w15_type4", BaseSpec::ENCODED, LZXT_MIXED, 200000, 8, 15, LZXENC_MIXED, 50000, 0, false, false, WHOLE_AND_TRIALS},
    {"mixed_w21_type2_padded", BaseSpec::ENCODED, LZXT_MIXED, 150000, 9, 21, LZXENC_ALIGNED, 50000, 0, true, true, WHOLE_AND_TRIALS},
    {"far_repeats_w21_type1", BaseSpec::FAR_REPEATS, LZXT_RANDOM, 300000, 10, 21, LZXENC_VERBATIM, 32768, 0, false, false, WHOLE_AND_TRIALS},
    {"far_repeats_w21_type2", BaseSpec::FAR_REPEATS, LZXT_RANDOM, 300000, 10, 21, LZXENC_ALIGNED, 32768, 0, false, false, WHOLE_AND_TRIALS},
    {"mixed_32k", BaseSpec::ENCODED, LZXT_MIXED, 40000, 5, 15, LZXENC_MIXED, 4000, 12000000, false, false, DENSE},
    {"text_64k_verbatim", BaseSpec::ENCODED, LZXT_TEXT, 20000, 5, 16, LZXENC_VERBATIM, 32768, 0, false, false, DENSE},
    {"x86_2m_aligned", BaseSpec::ENCODED, LZXT_X86, 20000, 5, 21, LZXENC_ALIGNED, 7000, 30000, false, false, DENSE},
    {"runs_64k_mixed", BaseSpec::ENCODED, LZXT_RUNS, 70000, 5, 16, LZXENC_MIXED, 20000, 0, false, false, DENSE},
    {"every_block_kind_hand_built", BaseSpec::FIXTURE, LZXT_TEXT, 0, 0, 15, 0, 0, 0, false, false, FLIPS_AND_CALL},
};

struct Base {
    LzxtBytes data;
    LzxencResult encoded;
};

Base make_base(const BaseSpec& spec) {
    Base b;
    if (spec.source == BaseSpec::FIXTURE) {
        const LzxtFixture fixture = lzxt_every_block_stream();
        b.data = fixture.output;
        b.encoded.stream = fixture.stream;
        return b;
    }
    b.data = lzxt_make(spec.kind, spec.size, spec.seed);
    if (spec.source == BaseSpec::FAR_REPEATS) b.data.insert(b.data.end(), b.data.begin(), b.data.begin() + 120000);
    LzxencOptions o;
    o.window_bits = spec.window_bits;
    o.block_type = spec.block_type;
    o.block_size = spec.block_size;
    o.translation_size = spec.translation;
    o.pad_last_block = spec.pad_last;
    o.matches_end_at_frames = spec.matches_end_at_frames;
    b.encoded = lzxenc_encode(b.data.data(), b.data.size(), o);
    if (spec.source == BaseSpec::FAR_REPEATS) {
        EXPECT_GE(b.encoded.stats.highest_slot, 36u) << "no match of 17 extra bits";
    }
    return b;
}

// One test per base stream and kind of damage.
struct DamageRow {
    const BaseSpec* spec;
    Damage damage;
};

std::vector<DamageRow> damage_rows() {
    std::vector<DamageRow> rows;
    for (const BaseSpec& spec : base_specs) {
        for (unsigned kind = 1; kind <= FLIPS_AND_CALL; kind <<= 1) {
            if (spec.damage & kind) rows.push_back({&spec, Damage(kind)});
        }
    }
    return rows;
}

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.spec->name << ", " << damage_name(row.damage); }

class DamagedStream : public testing::TestWithParam<DamageRow> {};

TEST_P(DamagedStream, DecodesAlikeOnBothPaths) {
    const BaseSpec& spec = *GetParam().spec;
    const Damage damage = GetParam().damage;
    const Base b = make_base(spec);
    const LzxtBytes& sound = b.encoded.stream;
    const size_t n = sound.size();
    const size_t size = b.data.size();
    const int window_bits = spec.window_bits;

    // The data decodes exactly, so that the comparisons are not between two wrong answers.
    const LzxtDecoded whole = lzxt_decode(sound, window_bits, size);
    ASSERT_EQ(whole.result, LZX_OK);
    if (spec.translation == 0) {
        ASSERT_EQ(lzxt_first_difference(whole.output, b.data), -1);
    }

    if (damage == SOUND) {
        compare(sound, window_bits, size, "whole");
        compare(sound, window_bits, size / 3, "a third of it");
        compare(sound, window_bits, size + 5000, "more than it holds");
    }
    if (damage == CUT_NEAR_START) {
        for (size_t cut = 0; cut <= 40; ++cut) {
            compare(LzxtBytes(sound.begin(), sound.begin() + long(cut)), window_bits, size, "cut to " + std::to_string(cut));
        }
    }
    if (damage == RANDOM_TRIALS) {
        LzxtRandom random{0x9E3779B97F4A7C15ull};
        for (int trial = 0; trial < 40; ++trial) {
            LzxtBytes damaged = sound;
            std::string what = "trial " + std::to_string(trial) + ":";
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
            compare(damaged, window_bits, size, what);
            compare(damaged, window_bits, size / 2, what + " then a second call", REST, 30000, damaged.size() / 2);
        }
    }
    if (damage == DENSE_FLIPS) {
        std::vector<bool> dense(n, false);
        for (const LzxencBlockInfo& block : b.encoded.blocks) {
            for (uint64_t i = block.header_bit / 8; i < std::min<uint64_t>(n, block.header_bit / 8 + 24); ++i) dense[size_t(i)] = true;
        }
        for (size_t bit = 0; bit < n * 8; bit += dense[bit / 8] ? 1 : 61) {
            LzxtBytes damaged = sound;
            damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
            compare(damaged, window_bits, size, "flip " + std::to_string(bit));
        }
    }
    if (damage == STRETCHES) {
        LzxtRandom rng{77};
        for (int round = 0; round < 300; ++round) {
            LzxtBytes damaged = sound;
            const size_t at = rng.below(uint32_t(damaged.size()));
            const size_t len = std::min<size_t>(1 + rng.below(16), damaged.size() - at);
            for (size_t i = 0; i < len; ++i) damaged[at + i] = uint8_t(rng.next());
            compare(damaged, window_bits, size, "bytes " + std::to_string(at) + ".." + std::to_string(at + len));
        }
    }
    if (damage == CUTS) {
        for (size_t cut = 0; cut < n; cut += 1 + cut / 16) {
            compare(LzxtBytes(sound.begin(), sound.begin() + long(cut)), window_bits, size, "cut to " + std::to_string(cut));
        }
        for (size_t out : {size_t(1), size_t(777), size - 1, size + 1, size + 100000}) {
            const Outcome o = compare(sound, window_bits, out, "output length " + std::to_string(out));
            if (out < size) {
                // A shorter output is a prefix of the data. With translation its last bytes may
                // differ: the pass leaves the last 10 bytes of whatever length it is given alone.
                EXPECT_EQ(o.results, std::vector<LzxResult>{LZX_OK}) << out;
                if (spec.translation == 0) {
                    EXPECT_TRUE(std::equal(o.output.begin(), o.output.end(), b.data.begin())) << out;
                }
            }
        }
    }
    if (damage == FLIPS_AND_CALL) {
        uint32_t seed = 2024;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        int failures = 0;
        for (int round = 0; round < 3000; ++round) {
            LzxtBytes damaged = sound;
            std::string what = "round " + std::to_string(round) + ":";
            const int flips = 1 + static_cast<int>(next() % 3);
            for (int f = 0; f < flips; ++f) {
                const uint32_t bit = next() % static_cast<uint32_t>(damaged.size() * 8);
                damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                what += " flip " + std::to_string(bit);
            }
            // A further call that (against the rules) goes on after a failure, on the whole input:
            // the stream has halted, and the call is refused.
            const Outcome o = compare(damaged, window_bits, size, what, WHOLE, size);
            if (o.results[0] != LZX_OK) {
                ++failures;
                EXPECT_EQ(o.results.back(), LZX_ERR_DATA) << what;
            }
        }
        EXPECT_GT(failures, 0);  // the damage was noticed at least sometimes
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedStream, testing::ValuesIn(damage_rows()),
                         [](const testing::TestParamInfo<DamageRow>& info) {
                             return std::string(info.param.spec->name) + "_" + damage_name(info.param.damage);
                         });

// Streams of random bytes, with every window size and assorted output lengths.
TEST(FastPath, RandomBytesDecodeAlikeOnBothPaths) {
    LzxtRandom rng{2024};
    for (int round = 0; round < 1500; ++round) {
        const LzxtBytes garbage = lzxt_random(rng.below(700), uint64_t(round));
        const int bits = 15 + int(rng.below(7));
        const size_t out = rng.below(4) == 0 ? rng.below(10) : rng.below(100000);
        compare(garbage, bits, out, "round " + std::to_string(round));
    }
}

}  // namespace
