// A compressed section read one reset interval at a time: every sound interval gives exactly the
// bytes of the one pass, in any order it is asked for; an interval that is damaged, shifted or cut
// off is lost on its own, and so is what reads from it; and only sections whose stream allows it
// are read so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lzxc/chm_interval_cache.h"
#include "lzxc/chm_interval_pair.h"
#include "lzx/lzx.h"
#include "stream_lookalike.h"
#include "support/chm_writer.h"
#include "support/lzx_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(size_t size, uint32_t seed) {
    Bytes out;
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const std::string word = "<li>entry" + std::to_string((x >> 16) % 500) + "</li>\n";
        out.insert(out.end(), word.begin(), word.end());
        if ((x >> 8) % 11 == 0) out.push_back(uint8_t(x >> 24));
    }
    out.resize(size);
    return out;
}

// A stream, where each window's stream begins, and what it decodes to.
struct Section {
    Bytes stream;
    std::vector<uint32_t> starts;
    int window_bits = 15;
    Bytes data;
};

Section encode(const Bytes& data, const LzxencOptions& options) {
    const LzxencResult enc = lzxenc_encode(data.data(), data.size(), options);
    Section s{enc.stream, {}, options.window_bits, data};
    const size_t frames_per_window = size_t(1) << (options.window_bits - 15);
    for (size_t f = 0; f < enc.frame_bits.size(); f += frames_per_window) s.starts.push_back(uint32_t(enc.frame_bits[f] / 8));
    return s;
}

ChmIntervals intervals_of(const Section& s, uint32_t input_length) {
    ChmIntervals iv;
    iv.input = s.stream.data();
    iv.input_length = input_length;
    iv.compressed_length = uint32_t(s.stream.size());
    iv.output_length = uint32_t(s.data.size());
    iv.window_bits = uint32_t(s.window_bits);
    iv.starts = s.starts;
    iv.short_from = iv.output_length;
    return iv;
}
ChmIntervals intervals_of(const Section& s) { return intervals_of(s, uint32_t(s.stream.size())); }

// The one pass over the whole stream, which every sound interval must agree with.
Bytes one_pass(const Section& s) {
    Bytes out(s.data.size());
    LzxState state{};
    EXPECT_EQ(lzx_init_state(state, uint32_t(s.window_bits)), LZX_OK);
    EXPECT_EQ(lzx_decompress_state(state, s.stream.data(), out.data(), int32_t(s.stream.size()), int32_t(out.size())),
              LZX_OK);
    lzx_release_state(state);
    return out;
}

// The ways intervals are read: through one thread's pair of windows (as extraction reads them),
// and through a cache shared by readers (as the library reads them), with room for them all, or
// for one or two at a time, so that intervals are read again after the cap put them out.
enum class Via { reader, cache, small_cache };

struct Reading {
    Via via;
    ChmIntervalDecoder decoder;
    ChmIntervalPair pair;
    ChmIntervalCache cache;
    explicit Reading(Via v) : via(v) { cache.cap = v == Via::small_cache ? 100 * 1024 : UINT64_MAX; }
    ChmIntervalStore store() { return via == Via::reader ? chm_interval_pair_store(pair) : chm_interval_cache_store(cache); }
};

// What a reader gives for interval k: its loss, and its bytes when delivered.
struct Got {
    ChmLoss loss;
    Bytes bytes;
};
Got get(const ChmIntervals& iv, Reading& reading, uint32_t k) {
    const size_t window = size_t(1) << iv.window_bits;
    const size_t length = std::min(window, iv.output_length - k * window);
    Got got{CHM_DELIVERED, {}};
    ChmHeldInterval held;
    got.loss = chm_interval_read(iv, reading.store(), reading.decoder, k, &held);
    EXPECT_EQ(got.loss == CHM_DELIVERED, held != nullptr) << "interval " << k;
    if (held != nullptr) {
        EXPECT_EQ(held->size, length) << "interval " << k;
        got.bytes.assign(held->bytes(), held->bytes() + length);
    }
    if (reading.via != Via::reader) {
        EXPECT_LE(reading.cache.held, reading.cache.cap);
    }
    return got;
}
Bytes slice(const Bytes& data, uint32_t k, int window_bits) {
    const size_t window = size_t(1) << window_bits;
    const size_t start = k * window;
    return Bytes(data.begin() + long(start), data.begin() + long(std::min(data.size(), start + window)));
}

// The orders a test asks for the intervals in: forward, backward and shuffled, on one reader.
std::vector<uint32_t> orders(uint32_t count) {
    std::vector<uint32_t> out(count);
    std::iota(out.begin(), out.end(), 0u);
    std::vector<uint32_t> back(out.rbegin(), out.rend());
    std::vector<uint32_t> shuffled = out;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    out.insert(out.end(), back.begin(), back.end());
    out.insert(out.end(), shuffled.begin(), shuffled.end());
    return out;
}

class Intervals : public ::testing::TestWithParam<Via> {};

INSTANTIATE_TEST_SUITE_P(Via, Intervals, ::testing::Values(Via::reader, Via::cache, Via::small_cache),
                         [](const ::testing::TestParamInfo<Via>& info) {
                             return std::string(info.param == Via::reader  ? "OneReader"
                                                : info.param == Via::cache ? "Cache"
                                                                           : "SmallCache");
                         });

TEST_P(Intervals, SoundStreamsGiveTheOnePassBytesInAnyOrder) {
    const struct {
        const char* what;
        int window_bits;
        int block_type;
        uint32_t block_size;
        size_t size;
        bool frames;
        bool pad_last;
    } cases[] = {
        {"32 KB window, verbatim", 15, LZXENC_VERBATIM, 32768, 9 * 32768 + 1234, false, false},
        {"64 KB window, aligned, blocks across frames", 16, LZXENC_ALIGNED, 20000, 6 * 65536, true, false},
        {"every block type, last block padded", 15, LZXENC_MIXED, 9000, 7 * 32768 - 5, false, true},
        {"128 KB window", 17, LZXENC_MIXED, 40000, 3 * 131072 + 99, true, true},
        {"one interval", 16, LZXENC_VERBATIM, 32768, 1000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LzxencOptions o;
        o.window_bits = c.window_bits;
        o.block_type = c.block_type;
        o.block_size = c.block_size;
        o.matches_end_at_frames = c.frames;
        o.pad_last_block = c.pad_last;
        const Section s = encode(text(c.size, 11), o);
        ASSERT_EQ(one_pass(s), s.data);
        const ChmIntervals iv = intervals_of(s);
        ASSERT_EQ(iv.starts.size(), chm_interval_count(iv.output_length, iv.window_bits));
        Reading reader(GetParam());
        for (uint32_t k : orders(uint32_t(iv.starts.size()))) {
            const Got got = get(iv, reader, k);
            ASSERT_EQ(got.loss, CHM_DELIVERED) << "interval " << k;
            ASSERT_EQ(got.bytes, slice(s.data, k, s.window_bits)) << "interval " << k;
        }
    }
}

// One cache for two sections of different windows, read in turn: every interval is decoded in a
// window of its own section's size, and gives its own bytes.
TEST(IntervalCache, SectionsOfTwoWindowSizesShareOneCache) {
    LzxencOptions narrow, wide;
    narrow.window_bits = 15;
    wide.window_bits = 17;
    const Section a = encode(text(5 * 32768 + 10, 1), narrow);
    const Section b = encode(text(3 * 131072 + 10, 2), wide);
    const ChmIntervals ia = intervals_of(a), ib = intervals_of(b);
    for (Via via : {Via::cache, Via::small_cache}) {
        Reading reading(via);
        for (uint32_t round = 0; round < 3; ++round) {
            for (uint32_t k = 0; k < 6; ++k) {
                const Got from_a = get(ia, reading, k % 6);
                ASSERT_EQ(from_a.loss, CHM_DELIVERED) << "interval " << k;
                EXPECT_EQ(from_a.bytes, slice(a.data, k % 6, 15)) << "interval " << k;
                const Got from_b = get(ib, reading, (k + round) % 4);
                ASSERT_EQ(from_b.loss, CHM_DELIVERED) << "interval " << k;
                EXPECT_EQ(from_b.bytes, slice(b.data, (k + round) % 4, 17)) << "interval " << k;
            }
        }
    }
}

// Free windows count against the cap as kept intervals do: an interval kept where free windows fill
// the cap takes their room, and the cache never holds more than its cap.
TEST(IntervalCache, KeepsWithinItsCapWhateverWindowsItHoldsFree) {
    ChmIntervalCache cache;
    const ChmIntervalStore store = chm_interval_cache_store(cache);
    const ChmIntervals section;
    auto interval = [&section](uint32_t k) {
        ChmDecodedInterval decoded;
        decoded.of = &section;
        decoded.index = k;
        decoded.window = chm_window_buffer(15);
        return decoded;
    };
    const uint64_t cost = chm_interval_cost(interval(0));
    cache.cap = 2 * cost;
    chm_window_buffers(15, 2, &cache.windows);
    ASSERT_EQ(cache.windows.size(), 2u);
    for (const ChmWindowBuffer& window : cache.windows) cache.held += window.get_deleter().size;
    for (uint32_t k = 0; k < 4; ++k) {
        ChmHeldInterval kept = store.keep(store.context, interval(k));
        ASSERT_NE(kept, nullptr) << "interval " << k;
        kept.reset();
        EXPECT_LE(cache.held, cache.cap) << "after interval " << k;
        EXPECT_NE(store.held(store.context, section, k), nullptr) << "interval " << k << " is kept";
    }
}

// Blocks of length 0 right after the window fills: the one pass reads a stream header before each
// of them, and so does a fresh decoder started at the reset point.
TEST_P(Intervals, BlocksOfLengthZeroAfterAFillAreReadAsTheOnePassReadsThem) {
    const uint32_t window = 32768;
    LzxencOptions o;
    o.window_bits = 15;
    o.blocks = {{LZXENC_VERBATIM, window}, {LZXENC_VERBATIM, 0}, {LZXENC_UNCOMPRESSED, 0}, {LZXENC_ALIGNED, window},
                {LZXENC_UNCOMPRESSED, 0}, {LZXENC_VERBATIM, 500}};
    const Section s = encode(text(2 * window + 500, 3), o);
    ASSERT_EQ(one_pass(s), s.data);
    const ChmIntervals iv = intervals_of(s);
    ASSERT_EQ(iv.starts.size(), 3u);
    for (uint32_t k : orders(3)) {
        Reading fresh(GetParam());
        const Got got = get(iv, fresh, k);
        ASSERT_EQ(got.loss, CHM_DELIVERED) << "interval " << k;
        EXPECT_EQ(got.bytes, slice(s.data, k, 15)) << "interval " << k;
    }

    // However many there are.
    o.blocks = {{LZXENC_VERBATIM, window}};
    for (int i = 0; i < 40; ++i) o.blocks.push_back({i % 2 ? LZXENC_VERBATIM : LZXENC_UNCOMPRESSED, 0});
    o.blocks.push_back({LZXENC_VERBATIM, 500});
    const Section many = encode(text(window + 500, 3), o);
    ASSERT_EQ(one_pass(many), many.data);
    const ChmIntervals miv = intervals_of(many);
    Reading reader(GetParam());
    for (uint32_t k : orders(2)) {
        const Got got = get(miv, reader, k);
        ASSERT_EQ(got.loss, CHM_DELIVERED) << "interval " << k;
        EXPECT_EQ(got.bytes, slice(many.data, k, 15)) << "interval " << k;
    }
}

// Two 32 KB intervals: the first stored whole, the second opening with a match that reads the end
// of the first (`reads_back`), or with literals only.
Section two_intervals(bool reads_back) {
    const uint32_t window = 32768;
    Bytes first = text(window, 5);
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);  // no translation
    lzxenc_put_uncompressed(s, {1, 1, 1}, first);
    const uint32_t second = uint32_t(s.w.consumed / 8);
    lzxenc_window_reset(s);
    lzxenc_put_stream_header(s.w, 0);                // the second interval's own header
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 8);  // 8 bytes
    // Slot 8 (base offset 14, three extra bits): extra bits 0 give offset 14, which at position 0
    // reads the first interval's last 14 bytes; with `reads_back` off the match follows literals.
    const int match = lzxenc_match_symbol(8, 1);     // length 3
    lzxenc_put_trees_for(s, {'a', 'b', 'c', 'd', 'e', match}, {});
    Bytes second_bytes;
    if (reads_back) {
        lzxenc_put_main(s, match);
        lzxenc_put_bits(s.w, 0, 3);
        second_bytes.assign(first.end() - 14, first.end() - 11);
        for (int c : {'a', 'b', 'c', 'd', 'e'}) {
            lzxenc_put_main(s, c);
            second_bytes.push_back(uint8_t(c));
        }
    } else {
        for (int c : {'a', 'b', 'c', 'd', 'e', 'a', 'b', 'c'}) {
            lzxenc_put_main(s, c);
            second_bytes.push_back(uint8_t(c));
        }
    }
    Section section;
    section.stream = lzxenc_finish(s.w);
    section.starts = {0, second};
    section.window_bits = 15;
    section.data = first;
    section.data.insert(section.data.end(), second_bytes.begin(), second_bytes.end());
    return section;
}

TEST_P(Intervals, AMatchIntoTheIntervalBeforeIsResolvedThroughIt) {
    for (bool reads_back : {true, false}) {
        SCOPED_TRACE(reads_back ? "reads back" : "stands on its own");
        const Section s = two_intervals(reads_back);
        ASSERT_EQ(one_pass(s), s.data);
        const ChmIntervals iv = intervals_of(s);
        Reading fresh(GetParam());  // asked for the second interval first: it holds nothing before
        Got got = get(iv, fresh, 1);
        ASSERT_EQ(got.loss, CHM_DELIVERED);
        EXPECT_EQ(got.bytes, slice(s.data, 1, 15));
        got = get(iv, fresh, 0);
        ASSERT_EQ(got.loss, CHM_DELIVERED);
        EXPECT_EQ(got.bytes, slice(s.data, 0, 15));

        // The first interval damaged (its block type made 0): what reads from it is lost with it;
        // what does not, is not.
        Section damaged = s;
        damaged.stream[1] &= 0x8F;  // the block type's three bits follow the translation flag
        const ChmIntervals div = intervals_of(damaged);
        Reading reader(GetParam());
        EXPECT_EQ(get(div, reader, 0).loss, CHM_LOST_DAMAGED);
        got = get(div, reader, 1);
        if (reads_back) {
            EXPECT_EQ(got.loss, CHM_LOST_DAMAGED);
        } else {
            EXPECT_EQ(got.loss, CHM_DELIVERED);
            EXPECT_EQ(got.bytes, slice(s.data, 1, 15));
        }
    }
}

// A match before the stream's very first byte reads what no writer put there: the interval is
// damaged, whatever the reader's window held before.
TEST_P(Intervals, AMatchBeforeTheStreamsStartIsDamage) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 5);
    const int match = lzxenc_match_symbol(8, 1);  // offset 14 with extra bits 0, length 3
    lzxenc_put_trees_for(s, {'q', match}, {});
    lzxenc_put_main(s, match);
    lzxenc_put_bits(s.w, 0, 3);
    lzxenc_put_main(s, 'q');
    lzxenc_put_main(s, 'q');
    Section section;
    section.stream = lzxenc_finish(s.w);
    section.starts = {0};
    section.data = {0, 0, 0, 'q', 'q'};
    const ChmIntervals iv = intervals_of(section);
    const Section other = encode(text(32768, 9), LzxencOptions{});
    Reading fresh(GetParam()), used(GetParam());
    ASSERT_EQ(get(intervals_of(other), used, 0).loss, CHM_DELIVERED);
    EXPECT_EQ(get(iv, fresh, 0).loss, CHM_LOST_DAMAGED);
    EXPECT_EQ(get(iv, used, 0).loss, CHM_LOST_DAMAGED);
}

// A later interval whose stream header carries a call-translation size, in a stream whose first
// carries none, is damage: its bytes would be translated from positions no one knows. And the
// interval before it is lost with it: no stream of this section starts where it ends.
TEST_P(Intervals, ATranslationSizeInALaterHeaderLosesItsInterval) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 32768);
    lzxenc_put_trees_for(s, {'p', 'q'}, {});
    for (int i = 0; i < 32768; ++i) lzxenc_put_main(s, i % 3 ? 'p' : 'q');
    lzxenc_realign(s.w);
    const uint32_t second = uint32_t(s.w.consumed / 8);
    lzxenc_window_reset(s);
    lzxenc_put_stream_header(s.w, 12345);
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 4);
    lzxenc_put_trees_for(s, {'r', 's'}, {});
    for (int c : {'r', 's', 'r', 's'}) lzxenc_put_main(s, c);
    Section section;
    section.stream = lzxenc_finish(s.w);
    section.starts = {0, second};
    for (int i = 0; i < 32768; ++i) section.data.push_back(i % 3 ? 'p' : 'q');
    for (int c : {'r', 's', 'r', 's'}) section.data.push_back(uint8_t(c));
    const ChmIntervals iv = intervals_of(section);
    Reading reader(GetParam());
    EXPECT_EQ(get(iv, reader, 0).loss, CHM_LOST_DAMAGED);
    EXPECT_EQ(get(iv, reader, 1).loss, CHM_LOST_DAMAGED);
}

// Damage inside one interval loses that interval alone; bytes taken out or put in there shift
// every later interval away from where the table lists it, which loses them too; and a stream cut
// short loses what lies past the cut, for that reason.
TEST_P(Intervals, DamageLosesOnlyTheIntervalsItReaches) {
    LzxencOptions o;
    o.window_bits = 15;
    // Compressed blocks only: bytes changed inside a stored block change only those bytes, which
    // nothing in the stream can tell.
    o.block_type = LZXENC_ALIGNED;
    o.block_size = 12000;
    const Section s = encode(text(8 * 32768 + 700, 21), o);
    ASSERT_EQ(s.starts.size(), 9u);
    const uint32_t damaged = 3;
    const uint32_t middle = (s.starts[damaged] + s.starts[damaged + 1]) / 2;

    struct Case {
        const char* what;
        Section section;
        uint32_t first_lost, last_lost;  // the lost intervals
    };
    std::vector<Case> cases;
    Section over = s;
    std::mt19937 random(5);
    for (uint32_t i = 0; i < 64; ++i) over.stream[middle + i] = uint8_t(random());
    cases.push_back({"64 bytes overwritten", over, damaged, damaged});
    Section removed = s;
    removed.stream.erase(removed.stream.begin() + middle, removed.stream.begin() + middle + 300);
    cases.push_back({"300 bytes taken out", removed, damaged, 8});
    Section doubled = s;  // the 2466 bytes before `middle` come again from `middle` on
    doubled.stream.insert(doubled.stream.begin() + middle, s.stream.begin() + middle - 2466, s.stream.begin() + middle);
    cases.push_back({"2466 bytes put in twice", doubled, damaged, 8});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChmIntervals iv = intervals_of(s);
        iv.input = c.section.stream.data();
        iv.input_length = uint32_t(std::min(c.section.stream.size(), s.stream.size()));
        Reading reader(GetParam());
        for (uint32_t k : orders(9)) {
            const Got got = get(iv, reader, k);
            if (k >= c.first_lost && k <= c.last_lost) {
                // Taken out, the stream also ends short of the table's length: what reaches past
                // its end is lost for that.
                const uint32_t end = k + 1 < 9 ? s.starts[k + 1] : uint32_t(s.stream.size());
                EXPECT_EQ(got.loss, end > iv.input_length ? CHM_LOST_CUT_SHORT : CHM_LOST_DAMAGED) << "interval " << k;
            } else {
                ASSERT_EQ(got.loss, CHM_DELIVERED) << "interval " << k;
                EXPECT_EQ(got.bytes, slice(s.data, k, 15)) << "interval " << k;
            }
        }
    }

    // Cut inside interval 5: intervals 5 on are lost for the stream being short.
    for (bool file_cut : {false, true}) {
        const Bytes text_bytes(s.stream.begin(), s.stream.begin() + (s.starts[5] + s.starts[6]) / 2);
        ChmIntervals iv = intervals_of(s, uint32_t(text_bytes.size()));
        iv.short_loss = file_cut ? CHM_LOST_PAST_FILE_END : CHM_LOST_CUT_SHORT;
        iv.short_from = 5 * 32768;
        Reading reader(GetParam());
        for (uint32_t k : orders(9)) {
            const Got got = get(iv, reader, k);
            if (k >= 5) {
                EXPECT_EQ(got.loss, iv.short_loss) << "interval " << k;
            } else {
                EXPECT_EQ(got.loss, CHM_DELIVERED) << "interval " << k;
            }
        }
    }
}

// A container file that a test can make end sooner while it is read (as one cut while it is
// being read would): reads give no byte at or past `limit`.
struct ShrinkingFile {
    Bytes bytes;
    size_t limit;
};
size_t shrinking_read(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
    const ShrinkingFile& file = *static_cast<const ShrinkingFile*>(context);
    if (offset >= file.limit) return 0;
    const size_t got = size_t(std::min<uint64_t>(length, file.limit - offset));
    std::memcpy(buffer, file.bytes.data() + offset, got);
    return got;
}

// The stream read from the file rather than from memory, several intervals at a time where they
// are asked for in order: every interval gives the one pass's bytes in any order. A file that
// ends sooner than it did when the section was opened loses what it no longer holds: every
// interval from the one cut on, while those wholly before it (but for the last, which the cut
// one cannot confirm) are delivered; the order they are read in changes nothing.
TEST_P(Intervals, StreamReadFromTheFileGivesTheSameIntervals) {
    LzxencOptions o;
    o.window_bits = 15;
    o.block_type = LZXENC_MIXED;
    o.block_size = 9000;
    // Bytes that hardly compress, so that the stream is several times what is read at once.
    Bytes data(28 * 32768 + 321);
    std::mt19937 random(3);
    for (uint8_t& b : data) b = uint8_t(random() % 160);
    const Section s = encode(data, o);
    ASSERT_GT(s.stream.size(), 3 * size_t(CHM_INTERVAL_READ_AHEAD));
    const uint32_t count = uint32_t(s.starts.size());
    constexpr size_t at = 1000;  // where the stream lies in the file

    ShrinkingFile shrinking{Bytes(at + s.stream.size()), 0};
    std::copy(s.stream.begin(), s.stream.end(), shrinking.bytes.begin() + long(at));
    shrinking.limit = shrinking.bytes.size();
    ChmSource source;
    source.read = shrinking_read;
    source.context = &shrinking;
    source.size = shrinking.bytes.size();
    ChmIntervals iv = intervals_of(s);
    iv.input = nullptr;
    iv.source = &source;
    iv.input_position = at;

    {
        Reading reading(GetParam());
        for (uint32_t k : orders(count)) {
            const Got got = get(iv, reading, k);
            ASSERT_EQ(got.loss, CHM_DELIVERED) << "interval " << k;
            ASSERT_EQ(got.bytes, slice(s.data, k, 15)) << "interval " << k;
        }
    }

    const uint32_t cut = 19;
    shrinking.limit = at + (s.starts[cut] + s.starts[cut + 1]) / 2;
    std::vector<ChmLoss> alone(count);  // each interval read by a reader of its own
    for (uint32_t k = 0; k < count; ++k) {
        Reading reading(GetParam());
        alone[k] = get(iv, reading, k).loss;
    }
    Reading reading(GetParam());
    for (uint32_t k : orders(count)) {
        const Got got = get(iv, reading, k);
        EXPECT_EQ(got.loss, alone[k]) << "interval " << k;
        if (k + 1 < cut) {
            ASSERT_EQ(got.loss, CHM_DELIVERED) << "interval " << k;
            EXPECT_EQ(got.bytes, slice(s.data, k, 15)) << "interval " << k;
        } else if (k >= cut) {
            EXPECT_EQ(got.loss, CHM_LOST_DAMAGED) << "interval " << k;
        }
    }
}

// An interval must hand the stream on where the next one is listed to begin, at the end of a
// block and of a match: a decode that gets through its window otherwise did not read the stream
// the table describes (or read one no writer makes), and a fresh decoder cannot go on from there.
TEST_P(Intervals, AnIntervalThatDoesNotEndWhereTheNextBeginsIsLost) {
    const uint32_t window = 32768;
    struct Case {
        const char* what;
        Section section;
        std::vector<ChmLoss> want;  // per interval
    };
    std::vector<Case> cases;
    {
        // Stored windows whose bytes read as a stream of their own 16 bytes further on: listed 16
        // bytes late, the third interval decodes validly, but neither it nor the one before it
        // ends where the next is listed; and the first, a stored block that came to a listed
        // offset from which the stream went wrong, is not confirmed either.
        LzxencOptions o;
        o.block_type = LZXENC_UNCOMPRESSED;
        o.window_bits = 15;
        const std::string filler = chmt_stream_lookalike(std::string(4 * window, 'f'));
        Section s = encode(Bytes(filler.begin(), filler.end()), o);
        s.starts[2] += 16;
        cases.push_back({"a table entry 16 bytes late", s,
                         {CHM_LOST_DAMAGED, CHM_LOST_DAMAGED, CHM_LOST_DAMAGED, CHM_DELIVERED}});
    }
    // A window of literals. `block_length`: the block's stated length; `match`: the window ends
    // with a match of length 4 that runs 2 bytes past it. The next interval is listed exactly
    // where the decoder stops, so that only the state it stops in tells.
    auto literals = [&](uint32_t block_length, bool match) {
        LzxencStream w = lzxenc_begin(15);
        lzxenc_put_stream_header(w.w, 0);
        lzxenc_put_block_header(w.w, LZXENC_VERBATIM, block_length);
        const int repeat = lzxenc_match_symbol(0, 2);  // R0 (1), length 4
        lzxenc_put_trees_for(w, {'m', 'n', repeat}, {});  // 'm' one bit, 'n' and the match two
        // Two-bit literals first, as many as make the last code end on a word.
        const uint32_t count = match ? window - 2 : window;
        uint32_t wide = 0;
        while ((w.w.consumed + count + wide + (match ? 2 : 0)) % 16 != 0) ++wide;
        Bytes data;
        for (uint32_t i = 0; i < count; ++i) {
            const int c = i < wide ? 'n' : 'm';
            lzxenc_put_main(w, c);
            data.push_back(uint8_t(c));
        }
        if (match) {
            lzxenc_put_main(w, repeat);
            data.insert(data.end(), 2, 'm');
        }
        Section s;
        s.data = data;
        s.stream = lzxenc_finish(w.w);
        // The next interval's stream would begin where the decoder stops: after the realignment
        // that follows a symbol ending at the window's end, or right after a match cut there.
        const uint64_t stop = s.stream.size() * 8;
        s.starts = {0, uint32_t(stop / 8)};
        // The next interval: a stream of its own, one stored byte.
        LzxencStream next = lzxenc_begin(15);
        lzxenc_put_stream_header(next.w, 0);
        lzxenc_put_uncompressed(next, {1, 1, 1}, {'x'});
        const Bytes tail = lzxenc_finish(next.w);
        s.stream.insert(s.stream.end(), tail.begin(), tail.end());
        s.data.push_back('x');
        return s;
    };
    cases.push_back({"a block that runs on over the window's end", literals(window + 100, false),
                     {CHM_LOST_DAMAGED, CHM_DELIVERED}});
    cases.push_back({"a match that runs on over the window's end", literals(window, true),
                     {CHM_LOST_DAMAGED, CHM_DELIVERED}});
    cases.push_back({"the same window, sound", literals(window, false), {CHM_DELIVERED, CHM_DELIVERED}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChmIntervals iv = intervals_of(c.section);
        ASSERT_EQ(iv.starts.size(), c.want.size());
        Reading reader(GetParam());
        for (uint32_t k : orders(uint32_t(c.want.size()))) {
            const Got got = get(iv, reader, k);
            EXPECT_EQ(got.loss, c.want[k]) << "interval " << k;
            if (got.loss == CHM_DELIVERED) {
                EXPECT_EQ(got.bytes, slice(c.section.data, k, 15)) << "interval " << k;
            }
        }
    }
}

// Where the next interval goes wrong by its own decode, reaching its offset confirms the one
// before only where that one did not end with a stored block (which ends where its length says,
// whatever became of its bytes), unless the stream is cut short before the next one's end.
TEST_P(Intervals, AStoredBlockIsConfirmedOnlyByASoundNextInterval) {
    const uint32_t window = 32768;
    struct Case {
        const char* what;
        int first_type;    // the first interval's one block
        bool cut;          // the stream cut inside the second interval, instead of damaged there
        ChmLoss first;     // what comes of the first interval
    };
    const Case cases[] = {
        {"compressed, the next damaged", LZXENC_VERBATIM, false, CHM_DELIVERED},
        {"stored, the next damaged", LZXENC_UNCOMPRESSED, false, CHM_LOST_DAMAGED},
        {"stored, the stream cut inside the next", LZXENC_UNCOMPRESSED, true, CHM_DELIVERED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LzxencOptions o;
        o.window_bits = 15;
        o.blocks = {{c.first_type, window}, {LZXENC_VERBATIM, window}, {LZXENC_VERBATIM, 900}};
        const Section s = encode(text(2 * window + 900, 6), o);
        ASSERT_EQ(s.starts.size(), 3u);
        Section damaged = s;
        const uint32_t middle = (s.starts[1] + s.starts[2]) / 2;
        if (c.cut) {
            damaged.stream.resize(middle);
        } else {
            for (uint32_t i = 0; i < 40; ++i) damaged.stream[middle + i] ^= 0x5A;
        }
        ChmIntervals iv = intervals_of(s);
        iv.input = damaged.stream.data();
        iv.input_length = uint32_t(damaged.stream.size());
        Reading reader(GetParam());
        for (uint32_t k : orders(3)) {
            const Got got = get(iv, reader, k);
            const ChmLoss want = k == 0 ? c.first : k == 1 ? (c.cut ? CHM_LOST_CUT_SHORT : CHM_LOST_DAMAGED)
                                                           : (c.cut ? CHM_LOST_CUT_SHORT : CHM_DELIVERED);
            EXPECT_EQ(got.loss, want) << "interval " << k;
            if (got.loss == CHM_DELIVERED) {
                EXPECT_EQ(got.bytes, slice(s.data, k, 15)) << "interval " << k;
            }
        }
    }
}

// A ResetTable as writers make it: a 40-byte header, then one 64-bit offset per 32 KB frame.
ChmwBytes reset_table(const std::vector<uint64_t>& frames, uint32_t uncompressed, uint32_t compressed) {
    ChmwBytes t(40 + 8 * frames.size(), 0);
    chmw_put_u32(t, 0, 2);
    chmw_put_u32(t, 4, uint32_t(frames.size()));
    chmw_put_u32(t, 8, 8);
    chmw_put_u32(t, 12, 40);
    chmw_put_u64(t, 16, uncompressed);
    chmw_put_u64(t, 24, compressed);
    chmw_put_u64(t, 32, 32768);
    for (size_t i = 0; i < frames.size(); ++i) chmw_put_u64(t, 40 + 8 * i, frames[i]);
    return t;
}

TEST(IntervalLayout, OnlyStreamsThatStartOverAtEveryListedWindowAreSplit) {
    // A 64 KB window over 4 intervals: frames at 0, 1000, 2000, ... (two per window).
    const uint32_t uncompressed = 3 * 65536 + 10, compressed = 9000;
    const std::vector<uint64_t> frames = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
    const uint8_t plain[2] = {0x00, 0x30}, translated[2] = {0x00, 0xB0};
    struct Case {
        const char* what;
        bool reset_every_window;
        ChmwBytes table;
        const uint8_t* first_word;
        uint32_t compressed_length;
        uint32_t content_length;
        bool split;
    };
    std::vector<uint64_t> equal = frames;
    equal[4] = equal[3];
    std::vector<uint64_t> far = frames;
    for (size_t i = 4; i < far.size(); ++i) far[i] += 200000;
    const Case cases[] = {
        {"sound", true, reset_table(frames, uncompressed, compressed), plain, compressed, compressed, true},
        {"cut short: the intervals past the cut are lost, not the split", true,
         reset_table(frames, uncompressed, compressed), plain, compressed, 4500, true},
        {"the decoder does not reset every window", false, reset_table(frames, uncompressed, compressed), plain,
         compressed, compressed, false},
        {"the first header translates calls", true, reset_table(frames, uncompressed, compressed), translated,
         compressed, compressed, false},
        {"a table of fewer windows than the section", true,
         reset_table({0, 1000, 2000, 3000, 4000}, uncompressed, compressed), plain, compressed, compressed, false},
        {"two equal entries", true, reset_table(equal, uncompressed, compressed), plain, compressed, compressed, false},
        {"an interval listed as far longer than a window can take", true,
         reset_table(far, uncompressed, compressed + 200000), plain, compressed + 200000, compressed + 200000, false},
        {"an entry past the stream", true, reset_table(frames, uncompressed, 5500), plain, 5500, 5500, false},
    };
    for (const Case& c : cases) {
        ChmIntervals iv;
        const bool split = chm_intervals_layout(c.reset_every_window, c.table.data(), uint32_t(c.table.size()), 16,
                                                uncompressed, c.compressed_length, c.content_length,
                                                false, c.first_word, &iv);
        EXPECT_EQ(split, c.split) << c.what;
        if (split) {
            EXPECT_EQ(iv.starts, (std::vector<uint32_t>{0, 2000, 4000, 6000})) << c.what;
            EXPECT_EQ(iv.input_length, std::min(c.content_length, compressed)) << c.what;
            // Losses past the interval that the cut reaches into are for the stream being short.
            EXPECT_EQ(iv.short_from, c.content_length < c.compressed_length ? 2 * 65536u : uncompressed) << c.what;
        }
    }
}

}  // namespace
