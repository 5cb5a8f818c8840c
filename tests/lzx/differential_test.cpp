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
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

// What a second call, made without lzx_init_state, is given.
enum FollowUp {
    NONE,       // no second call
    REST,       // the input after the first call's (the whole input again after a failure)
    WHOLE,      // the whole input again
};

// One decode of `output_length` bytes on a fresh state from the first `split_input` bytes of the
// stream, then the follow-up call of `follow_up_length` bytes; every call cut at the window's
// ends where `in_window`. The window starts as `fill` everywhere, and so does every output.
LzxtOutcome run(LzxtPath path, const LzxtBytes& stream, int window_bits, size_t output_length, FollowUp follow_up,
                size_t follow_up_length, size_t split_input, bool in_window, uint8_t fill) {
    LzxtOutcome o = lzxt_path_start(path, window_bits, fill);
    const size_t first_input = std::min(split_input, stream.size());
    lzxt_path_call(o, LzxtBytes(stream.begin(), stream.begin() + long(first_input)), output_length, in_window, fill);
    if (follow_up != NONE) {
        const bool from_start = follow_up == WHOLE || !o.ok();
        lzxt_path_call(o, LzxtBytes(stream.begin() + long(from_start ? 0 : first_input), stream.end()),
                       follow_up_length, in_window, fill);
    }
    return o;
}

// Decodes on the reference path and on the default path, then on both again with every call cut
// at the window's ends and the second of them in the window itself; expects the same outcome
// each time and returns the reference's. A stream that translates calls is decoded in the window
// only where the first call fits it: the pass then rewrites the window, and the stream stops.
LzxtOutcome compare(const LzxtBytes& stream, int window_bits, size_t output_length, const std::string& what,
                    FollowUp follow_up = NONE, size_t follow_up_length = 0, size_t split_input = SIZE_MAX) {
    auto both = [&](LzxtPath path, bool in_window, FollowUp follow) {
        LzxtOutcome reference =
            run(LZXT_REFERENCE, stream, window_bits, output_length, follow, follow_up_length, split_input, in_window, 0x00);
        size_t prefix = reference.output.size();
        if (!reference.ok()) {
            prefix = lzxt_specified_prefix(reference, run(LZXT_REFERENCE, stream, window_bits, output_length, follow,
                                                          follow_up_length, split_input, in_window, 0xFF));
        }
        lzxt_expect_same(reference, prefix,
                         run(path, stream, window_bits, output_length, follow, follow_up_length, split_input,
                             in_window, 0x00),
                         what, path == LZXT_IN_WINDOW && reference.translated());
        return reference;
    };
    LzxtOutcome reference = both(LZXT_DEFAULT, false, follow_up);
    if (!reference.translated()) {
        both(LZXT_IN_WINDOW, true, follow_up);
    } else if (output_length <= (size_t(1) << window_bits)) {
        both(LZXT_IN_WINDOW, true, NONE);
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
            const LzxtOutcome o = compare(sound, window_bits, out, "output length " + std::to_string(out));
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
            const LzxtOutcome o = compare(damaged, window_bits, size, what, WHOLE, size);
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

// The setting that chooses the path is the state's own: a state set to the reference path reads
// its trees into the reference tables alone, one beside it on the default path into the decode
// tables, both at once in one process, and both give the same bytes.
TEST(FastPath, EachStateDecodesOnThePathItIsSetTo) {
    const LzxtBytes data = lzxt_make(LZXT_TEXT, 3 * 32768 + 500, 5);
    LzxencOptions o;
    o.window_bits = 15;
    o.block_type = LZXENC_VERBATIM;
    const LzxencResult encoded = lzxenc_encode(data.data(), data.size(), o);
    LzxtOutcome reference = lzxt_path_start(LZXT_REFERENCE, 15, 0);
    LzxtOutcome fast = lzxt_path_start(LZXT_DEFAULT, 15, 0);
    lzxt_path_call(reference, encoded.stream, data.size(), false, 0);
    lzxt_path_call(fast, encoded.stream, data.size(), false, 0);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(fast.ok());
    EXPECT_EQ(reference.output, data);
    EXPECT_EQ(fast.output, data);
    EXPECT_EQ(reference.state->tables_built, LZX_TABLES_REFERENCE);
    EXPECT_EQ(fast.state->tables_built, LZX_TABLES_DECODE);
}

// ---------------------------------------------------------------------------------------------
// Fast-path rules that the streams above need not reach
// ---------------------------------------------------------------------------------------------

// The position slot of a match `offset` bytes back (not a repeated offset), and its extra bits.
int slot_of(uint32_t offset) {
    int slot = 3;
    while (lzxenc_slot_base(slot + 1) <= offset + 2) ++slot;
    return slot;
}
void put_offset(LzxencStream& s, uint32_t offset) {
    const int slot = slot_of(offset);
    const int extra = lzxenc_slot_extra_bits(slot);
    if (extra > 0) lzxenc_put_bits(s.w, offset + 2 - lzxenc_slot_base(slot), extra);
}

// Matches of 32 bytes or more at a distance of 16 to 31, copied by the fast loop in a call that
// decodes into the window (it begins inside a pass through it): there the bytes past a match are
// the pass before, which later matches read, so the copy writes whole steps that never read what
// they write and nothing past the match. The stream stores a window of random bytes, then codes a
// block of 257-byte matches at distance d whose last one the fast loop copies 10 bytes before the
// call ends, and after the call matches that read the window's tail right there (offset window -
// 3): bytes a copy wrote past its match would come out of them. Both paths, and the stream's bytes.
TEST(FastPath, LongMatchesAtDistancesOf16To31InACallIntoTheWindow) {
    constexpr int bits = 15;
    constexpr uint32_t window = 1u << bits;
    constexpr uint32_t full_matches = 30;
    constexpr uint32_t last_match = 10;  // length header 7, length symbol 1
    constexpr uint32_t tail_matches = 4;
    for (const uint32_t d : {16u, 17u, 23u, 24u, 31u}) {
        LzxencStream s = lzxenc_begin(bits);
        lzxenc_put_stream_header(s.w, 0);
        LzxtBytes out = lzxt_random(window, d);
        LzxencRawFill fill;
        fill.fills_window = true;
        lzxenc_put_block_header(s.w, LZXENC_UNCOMPRESSED, window);
        lzxenc_put_uncompressed_body(s.w, {1, 1, 1}, out.data(), out.size(), window, fill);

        lzxenc_window_reset(s);
        lzxenc_put_stream_header(s.w, 0);
        const uint32_t periodic = d + full_matches * 257 + last_match;
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, periodic + tail_matches * 257);
        std::vector<int> main;
        for (uint32_t i = 0; i < d; ++i) main.push_back('a' + int(i));
        const int at_d = lzxenc_match_symbol(slot_of(d), 7), repeat = lzxenc_match_symbol(0, 7),
                  tail = lzxenc_match_symbol(slot_of(window - 3), 7);
        main.insert(main.end(), {at_d, repeat, tail});
        lzxenc_put_trees_for(s, main, {1, 248});
        for (uint32_t i = 0; i < d; ++i) {
            lzxenc_put_main(s, 'a' + int(i));
            out.push_back(uint8_t('a' + i));
        }
        for (uint32_t i = 0; i < full_matches; ++i) {
            lzxenc_put_main(s, i == 0 ? at_d : repeat);
            lzxenc_put_length(s, 248);  // 2 + 7 + 248 = 257
            if (i == 0) put_offset(s, d);
            lzxt_append_match(out, d, 257);
        }
        lzxenc_put_main(s, repeat);
        lzxenc_put_length(s, 1);
        lzxt_append_match(out, d, last_match);
        const size_t call_end = out.size();
        for (uint32_t i = 0; i < tail_matches; ++i) {
            lzxenc_put_main(s, i == 0 ? tail : repeat);
            lzxenc_put_length(s, 248);
            if (i == 0) put_offset(s, window - 3);
            lzxt_append_match(out, window - 3, 257);
        }
        // Stored bytes after them, so that the input has room for the fast loop to the end.
        const LzxtBytes after = lzxt_random(300, d + 1);
        lzxenc_put_uncompressed(s, {1, 1, 1}, after);
        out.insert(out.end(), after.begin(), after.end());
        const LzxtBytes stream = lzxenc_finish(s.w);
        const std::string what = "distance " + std::to_string(d);
        ASSERT_EQ(lzxt_decode(stream, bits, out.size()).output, out) << what;
        lzxt_expect_paths_agree(stream, bits, {100, call_end - 100, out.size() - call_end}, what);
        const LzxtOutcome fast =
            lzxt_path_decode(LZXT_DEFAULT, stream, bits, {100, call_end - 100, out.size() - call_end}, false);
        EXPECT_EQ(lzxt_first_difference(fast.output, out), -1) << what;
    }
}

// A stored block right after trees the fast reader read: a verbatim block of no bytes (or of one),
// whose trees end at each of the 16 bit positions of a word (the number of literals it codes sets
// where), then the stored block's header, read from where the fast reader handed the bits back,
// and its stored offsets and bytes, which follow the header's word. Both paths, in one call and in
// two split right after the verbatim block (where the second call starts at the stored block's
// header), and with the input cut at each of the 20 bytes from that header on.
TEST(FastPath, StoredBlockRightAfterTreesTheFastReaderRead) {
    bool phases[16] = {};
    for (int literals = 2; literals <= 49; ++literals) {
        for (const uint32_t coded : {0u, 1u}) {
            for (const uint32_t stored_size : {1u, 2u, 37u}) {
                LzxencStream s = lzxenc_begin(15);
                lzxenc_put_stream_header(s.w, 0);
                lzxenc_put_block_header(s.w, LZXENC_VERBATIM, coded);
                std::vector<int> symbols;
                for (int i = 0; i < literals; ++i) symbols.push_back(int((i * 37 + 11) % 256));
                lzxenc_put_trees_for(s, symbols, {});
                LzxtBytes out;
                for (uint32_t i = 0; i < coded; ++i) {
                    lzxenc_put_main(s, symbols[0]);
                    out.push_back(uint8_t(symbols[0]));
                }
                phases[s.w.consumed % 16] = true;
                const size_t header_at = size_t(s.w.consumed / 8);
                const LzxtBytes stored = lzxt_random(stored_size, uint64_t(literals));
                lzxenc_put_uncompressed(s, {5, 6, 7}, stored);
                out.insert(out.end(), stored.begin(), stored.end());
                // A further stored block, so that the input holds the fast reader's loads.
                const LzxtBytes more = lzxt_random(40, uint64_t(literals) + 100);
                lzxenc_put_uncompressed(s, {1, 1, 1}, more);
                out.insert(out.end(), more.begin(), more.end());
                const LzxtBytes stream = lzxenc_finish(s.w);
                const std::string what = std::to_string(literals) + " literals, " + std::to_string(coded) + " coded, " +
                                         std::to_string(stored_size) + " stored";
                ASSERT_EQ(lzxt_decode(stream, 15, out.size()).output, out) << what;
                lzxt_expect_paths_agree(stream, 15, {out.size()}, what);
                if (coded > 0) lzxt_expect_paths_agree(stream, 15, {coded, out.size() - coded}, what + ", two calls");
                for (size_t cut = header_at; cut < header_at + 20; ++cut) {
                    lzxt_expect_paths_agree(LzxtBytes(stream.begin(), stream.begin() + long(cut)), 15, {out.size()},
                                            what + ", cut at " + std::to_string(cut));
                }
            }
        }
    }
    for (int phase = 0; phase < 16; ++phase)
        EXPECT_TRUE(phases[phase]) << "trees ending at bit " << phase << " of a word";
}

}  // namespace
