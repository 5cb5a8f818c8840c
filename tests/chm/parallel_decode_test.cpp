// A large section decoded on several threads gives exactly the bytes of the one pass, and where a
// stream is not fit to be split (call translation, a table that disagrees with the stream, a
// match that reaches back before its reset point, a block that runs on over one) the threads say
// so, and the one pass decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "chm/chm_internal.h"
#include "lzx/lzx.h"
#include "stream_lookalike.h"
#include "support/lzx_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(size_t size, uint32_t seed) {
    Bytes out;
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const std::string word = "<p>word" + std::to_string((x >> 16) % 300) + "</p>\n";
        out.insert(out.end(), word.begin(), word.end());
        if ((x >> 8) % 13 == 0) out.push_back(uint8_t(x >> 24));
    }
    out.resize(size);
    return out;
}

struct Stream {
    Bytes input;
    std::vector<uint64_t> resets;  // byte offset of every reset point, one per window
    int window_bits;
    size_t output_length;
};

Stream encode(const Bytes& data, const LzxencOptions& options) {
    const LzxencResult enc = lzxenc_encode(data.data(), data.size(), options);
    Stream s{enc.stream, {}, options.window_bits, data.size()};
    const size_t frames_per_window = size_t(1) << (options.window_bits - 15);
    for (size_t f = 0; f < enc.frame_bits.size(); f += frames_per_window) s.resets.push_back(enc.frame_bits[f] / 8);
    return s;
}

// The one pass, as the reader makes it when the threads decline.
Bytes one_pass(const Stream& s) {
    Bytes out(s.output_length);
    EXPECT_EQ(lzx_init(uint32_t(s.window_bits)), LZX_OK);
    EXPECT_EQ(lzx_decompress(s.input.data(), out.data(), int32_t(s.input.size()), int32_t(out.size())), LZX_OK);
    return out;
}

// The threads' try: whether they took the stream, and what they made of it. The table says where
// the stream ends (at the end of its input) unless `end_unknown`.
bool parallel(const Stream& s, Bytes* out, unsigned threads = 4, bool end_unknown = false) {
    out->assign(s.output_length, 0xEE);
    ChmStream stream{s.input.data(), uint32_t(s.input.size()), out->data(), uint32_t(out->size()),
                     uint32_t(s.window_bits), s.resets.data(), uint32_t(s.resets.size()), true,
                     !end_unknown, uint32_t(s.input.size())};
    return chm_decode_stream_parallel(stream, threads);
}

TEST(ParallelDecode, SoundStreamsGiveTheBytesOfTheOnePass) {
    const struct {
        const char* what;
        int window_bits;
        int block_type;
        uint32_t block_size;
        size_t size;
    } cases[] = {
        {"32 KB window, verbatim", 15, LZXENC_VERBATIM, 32768, 40 * 32768 + 1234},
        {"64 KB window, aligned, two frames a window", 16, LZXENC_ALIGNED, 20000, 30 * 65536},
        {"every block type, blocks across frames", 15, LZXENC_MIXED, 9000, 50 * 32768 - 5},
        {"128 KB window", 17, LZXENC_MIXED, 40000, 20 * 131072 + 99},
    };
    for (const auto& c : cases) {
        LzxencOptions o;
        o.window_bits = c.window_bits;
        o.block_type = c.block_type;
        o.block_size = c.block_size;
        const Stream s = encode(text(c.size, c.window_bits), o);
        Bytes out;
        for (unsigned threads : {2u, 3u, 8u}) {
            EXPECT_TRUE(parallel(s, &out, threads)) << c.what << ", " << threads << " threads";
            EXPECT_EQ(out, one_pass(s)) << c.what << ", " << threads << " threads";
        }
    }
}

// The last block declared to the end of its frame, its last match running past the section's end.
// The test encoder writes nothing of the block past that match (real writers write zeros to the
// frame's end), so that its table cannot say where the stream ends.
TEST(ParallelDecode, PaddedLastBlockAsInRealFiles) {
    LzxencOptions o;
    o.window_bits = 16;
    o.pad_last_block = true;
    const Stream s = encode(text(20 * 65536 + 5000, 3), o);
    Bytes out;
    EXPECT_TRUE(parallel(s, &out, 4, true));
    EXPECT_EQ(out, one_pass(s));
    EXPECT_FALSE(parallel(s, &out)) << "a stream that does not end where its table says";
}

// What the threads decline, whatever else is right with the stream.
TEST(ParallelDecode, StreamsNotFitToBeSplitAreLeftToTheOnePass) {
    LzxencOptions o;
    o.window_bits = 15;
    const Stream sound = encode(text(24 * 32768, 5), o);
    Bytes out;
    ASSERT_TRUE(parallel(sound, &out));

    Stream s = sound;
    s.resets[7] += 2;  // a table that disagrees with the stream
    EXPECT_FALSE(parallel(s, &out)) << "an offset two bytes off";
    s = sound;
    s.resets.pop_back();  // the table does not reach the last interval
    EXPECT_FALSE(parallel(s, &out)) << "a table one short";
    s = sound;
    s.output_length = 10 * 32768;  // too few intervals to pay
    s.resets.resize(10);
    EXPECT_FALSE(parallel(s, &out)) << "ten intervals";
    EXPECT_FALSE(parallel(sound, &out, 1)) << "one thread";

    LzxencOptions translated = o;
    translated.translation_size = 12000000;
    EXPECT_FALSE(parallel(encode(text(24 * 32768, 6), translated), &out)) << "call translation";

    // A block that runs on over a reset point: the one pass refuses such a stream.
    LzxencOptions across = o;
    for (int i = 0; i < 20; ++i) across.blocks.push_back({LZXENC_VERBATIM, i == 10 ? 32868u : 32768u});
    across.blocks.back().length -= 100;
    EXPECT_FALSE(parallel(encode(text(20 * 32768, 7), across), &out)) << "a block across a reset point";
}

// A table entry that is consistent but wrong, pointing 16 bytes into an interval whose bytes read
// as a valid stream from there: the decoder started there decodes a whole window without fault,
// but the stream before it does not end where it begins, and the threads decline.
TEST(ParallelDecode, TaskThatDoesNotEndWhereTheNextBeginsIsDeclined) {
    const Bytes filler = text(20 * 32768, 11);
    const std::string section = chmt_stream_lookalike(std::string(filler.begin(), filler.end()));
    LzxencOptions o;
    o.window_bits = 15;
    for (int i = 0; i < 20; ++i) o.blocks.push_back({LZXENC_UNCOMPRESSED, 32768});
    Stream s = encode(Bytes(section.begin(), section.end()), o);
    Bytes out;
    ASSERT_TRUE(parallel(s, &out));
    s.resets[9] += 16;
    EXPECT_FALSE(parallel(s, &out));
}

// Sixteen windows of stored bytes, then one whose first match reaches back before its reset
// point into the window before: the one pass copies those bytes, a fresh decoder never had them.
TEST(ParallelDecode, MatchBehindItsResetPointIsLeftToTheOnePass) {
    const uint32_t window = 32768;
    LzxencWriter w;
    Stream s{{}, {}, 15, 16 * window + 7};
    const Bytes data = text(16 * window, 9);
    for (int k = 0; k < 16; ++k) {
        s.resets.push_back(w.consumed / 8);
        lzxenc_put_bits(w, 0, 1);                    // stream header: no translation
        lzxenc_put_bits(w, LZXENC_UNCOMPRESSED, 3);  // a whole window of stored bytes
        lzxenc_put_bits(w, window >> 8, 16);
        lzxenc_put_bits(w, window & 0xFF, 8);
        lzxenc_start_raw(w);
        for (int r = 0; r < 3; ++r) lzxenc_put_u32(w, 1);
        lzxenc_put_raw(w, data.data() + k * window, window);
        lzxenc_end_raw(w, window, true);
    }
    s.resets.push_back(w.consumed / 8);
    lzxenc_put_bits(w, 0, 1);
    lzxenc_put_bits(w, LZXENC_UNCOMPRESSED, 3);      // "abc", stored R0 = 100
    lzxenc_put_bits(w, 0, 16);
    lzxenc_put_bits(w, 3, 8);
    lzxenc_start_raw(w);
    lzxenc_put_u32(w, 100);
    lzxenc_put_u32(w, 1);
    lzxenc_put_u32(w, 1);
    const uint8_t abc[3] = {'a', 'b', 'c'};
    lzxenc_put_raw(w, abc, 3);
    lzxenc_end_raw(w, 3);
    lzxenc_put_bits(w, LZXENC_VERBATIM, 3);          // one match of 4 at R0 = 100
    lzxenc_put_bits(w, 0, 16);
    lzxenc_put_bits(w, 4, 8);
    uint8_t decoder_main[LZXENC_MAIN_LENGTHS] = {}, decoder_length[LZXENC_LENGTH_LENGTHS] = {};
    uint8_t main[LZXENC_MAIN_LENGTHS] = {}, length[LZXENC_LENGTH_LENGTHS] = {};
    main[int('a')] = 1;
    main[256 + 2] = 1;
    lzxenc_put_lengths(w, decoder_main, main, 0, 256);
    lzxenc_put_lengths(w, decoder_main, main, 256, 256 + 8 * 30);
    lzxenc_put_lengths(w, decoder_length, length, 0, LZXENC_LENGTH_SYMBOLS);
    lzxenc_put_code(w, 1, 1);
    s.input = lzxenc_finish(w);

    const Bytes reference = one_pass(s);
    ASSERT_EQ(Bytes(reference.begin() + 16 * window, reference.end()),
              (Bytes{'a', 'b', 'c', data[16 * window - 97], data[16 * window - 96], data[16 * window - 95],
                     data[16 * window - 94]}));
    Bytes out;
    EXPECT_FALSE(parallel(s, &out));
}

// Whole 32 KB windows of stored bytes from `data`, except window `odd`, written by `write`; the
// reset point of every window where its stream header begins. `on_words`: every one of them
// begins on a 16-bit word, where a fresh decoder can start.
Stream stored_windows_with(const Bytes& data, int odd, const std::function<void(LzxencStream&, const uint8_t*)>& write,
                           bool* on_words) {
    const uint32_t window = 32768;
    LzxencStream e = lzxenc_begin(15);
    Stream s{{}, {}, 15, data.size()};
    *on_words = true;
    for (size_t k = 0; k * window < data.size(); ++k) {
        if (k > 0) lzxenc_window_reset(e);
        s.resets.push_back(e.w.consumed / 8);
        *on_words &= e.w.consumed % 16 == 0;
        lzxenc_put_stream_header(e.w, 0);
        if (int(k) == odd) {
            write(e, data.data() + k * window);
            continue;
        }
        lzxenc_put_block_header(e.w, LZXENC_UNCOMPRESSED, window);
        LzxencRawFill fill;
        fill.fills_window = true;
        lzxenc_put_uncompressed_body(e.w, {1, 1, 1}, data.data() + k * window, window, window, fill);
    }
    s.input = lzxenc_finish(e.w);
    return s;
}

// A block or a match that runs on over the end of a task, where the next task's reset point is
// listed right where the stream stands: the one pass refuses such a stream, and so must the
// threads, whatever the table says.
TEST(ParallelDecode, BlockOrMatchOverTheEndOfATaskIsDeclined) {
    const uint32_t window = 32768;
    const Bytes data = text(20 * window, 13);
    const int odd = 6;
    // A stored block that claims 100 bytes more than its window holds; the next window's stream
    // header follows the window's last byte.
    bool on_words = false;
    const Stream block = stored_windows_with(
        data, odd,
        [&](LzxencStream& e, const uint8_t* bytes) {
            lzxenc_put_block_header(e.w, LZXENC_UNCOMPRESSED, window + 100);
            LzxencRawFill fill;
            fill.fills_window = true;
            lzxenc_put_uncompressed_body(e.w, {1, 1, 1}, bytes, window, window, fill);
        },
        &on_words);
    ASSERT_TRUE(on_words);
    // Stored bytes, then a verbatim block of `literals` + 1 bytes: that many literals and a match
    // of 4 at R0 = 1 whose last 3 bytes run past the block's (and the window's) end. The number of
    // literals puts the next stream header on a word.
    Stream match;
    on_words = false;
    for (uint32_t literals = 1; literals <= 16 && !on_words; ++literals) {
        match = stored_windows_with(
            data, odd,
            [&](LzxencStream& e, const uint8_t* bytes) {
                const uint32_t stored = window - literals - 1;
                lzxenc_put_block_header(e.w, LZXENC_UNCOMPRESSED, stored);
                lzxenc_put_uncompressed_body(e.w, {1, 1, 1}, bytes, stored, stored);
                lzxenc_put_block_header(e.w, LZXENC_VERBATIM, literals + 1);
                lzxenc_put_trees_for(e, {'a', lzxenc_match_symbol(0, 2)}, {});
                for (uint32_t i = 0; i < literals; ++i) lzxenc_put_main(e, 'a');
                lzxenc_put_main(e, lzxenc_match_symbol(0, 2));  // slot 0 = R0 = 1, length 4
            },
            &on_words);
    }
    ASSERT_TRUE(on_words);
    for (const auto& [what, s] : {std::pair<const char*, const Stream&>{"a block", block}, {"a match", match}}) {
        Bytes out(s.output_length);
        ASSERT_EQ(lzx_init(15), LZX_OK);
        EXPECT_NE(lzx_decompress(s.input.data(), out.data(), int32_t(s.input.size()), int32_t(out.size())), LZX_OK)
            << what << ": the one pass must refuse the stream";
        EXPECT_FALSE(parallel(s, &out, 4)) << what << " over the end of a task";
    }
}

}  // namespace
