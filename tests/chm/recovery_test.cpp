// A damaged compressed section gives every object whose bytes decoded soundly: a file cut inside
// the Content, damage in one reset interval, damage that the decoder notices only several
// intervals later or never, reset tables that lie, and restarts that cannot be trusted. Every
// object is either delivered exactly or lost with its reason; none is ever delivered with wrong
// bytes.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "chm/chm_internal.h"
#include "lzx/lzx.h"
#include "reader_fixture.h"
#include "stream_lookalike.h"
#include "support/lzx_encoder.h"

namespace {

constexpr uint32_t k_frame = 32768;   // a table entry for every 32 KB of output
constexpr uint32_t k_object = 3000;   // every object's length; objects straddle reset points
constexpr uint32_t k_intervals = 12;

// Text that differs from object to object, so that a wrong stretch never passes for a right one.
std::string object_text(uint32_t index) {
    std::string out;
    uint32_t state = index * 2654435761u + 12345;
    while (out.size() < k_object) {
        state = state * 1103515245u + 12345;
        out += "<p>object " + std::to_string(index) + " word " + std::to_string(state >> 20) + "</p>\n";
    }
    out.resize(k_object);
    return out;
}

// `size` bytes of object texts.
std::string section_text(size_t size) {
    std::string text;
    for (uint32_t i = 0; text.size() < size; ++i) text += object_text(i);
    text.resize(size);
    return text;
}

// The same with an x86 call (0xE8 and a small operand) every 300 bytes: a translation pass with
// any size above a few thousand changes every one of them.
std::string calls_text(size_t size) {
    std::string text = section_text(size);
    for (size_t at = 40; at + 5 <= size; at += 300) {
        text.replace(at, 5, std::string("\xE8\x10\x02\x00\x00", 5));
    }
    return text;
}

// A stream written block by block for cases the encoder does not make: 32 KB windows, each
// starting with a stream header; `frames` lists where each one begins.
struct HandStream {
    LzxencStream s = lzxenc_begin(15);
    std::vector<uint64_t> frames;

    void window(int32_t translation_size) {
        if (!frames.empty()) lzxenc_window_reset(s);
        frames.push_back(s.w.consumed / 8);
        lzxenc_put_stream_header(s.w, translation_size);
    }
    // A stored block of `data`; `fills` when it ends where the window fills (no pad byte there).
    void stored(const std::string& data, bool fills, const uint32_t (&queue)[3] = {1, 1, 1}) {
        lzxenc_put_block_header(s.w, LZXENC_UNCOMPRESSED, uint32_t(data.size()));
        LzxencRawFill fill;
        fill.fills_window = fills;
        lzxenc_put_uncompressed_body(s.w, queue, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                     uint32_t(data.size()), fill);
    }
    // A verbatim block of `data`, every byte a literal; `fills` when it ends where the window
    // fills, and the reader realigns there.
    void literals(const std::string& data, bool fills) {
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, uint32_t(data.size()));
        std::vector<int> symbols;
        for (unsigned char c : data) {
            if (std::find(symbols.begin(), symbols.end(), int(c)) == symbols.end()) symbols.push_back(c);
        }
        lzxenc_put_trees_for(s, symbols, {});
        for (unsigned char c : data) lzxenc_put_main(s, c);
        if (fills) lzxenc_realign(s.w);
    }
    ChmwBytes finish() { return lzxenc_finish(s.w); }
};

// Whole 32 KB windows of `data`, stored, but for window `coded`, whose bytes are literals; the
// stream header of window k carries translation size sizes[k] (0 past the end of `sizes`).
HandStream stored_windows(const std::string& data, const std::vector<int32_t>& sizes = {}, size_t coded = SIZE_MAX) {
    HandStream h;
    for (size_t k = 0; k * k_frame < data.size(); ++k) {
        h.window(k < sizes.size() ? sizes[k] : 0);
        const std::string part = data.substr(k * k_frame, k_frame);
        if (k == coded) {
            h.literals(part, part.size() == k_frame);
        } else {
            h.stored(part, part.size() == k_frame);
        }
    }
    return h;
}

// What one call over the whole stream gives: the section as the writer meant it.
std::string one_call(const ChmwBytes& stream, int window_bits, size_t size, LzxResult* result = nullptr) {
    std::string out(size, '\0');
    LzxState state{};
    EXPECT_EQ(lzx_init_state(state, uint32_t(window_bits)), LZX_OK);
    const LzxResult got = lzx_decompress_state(state, stream.data(), reinterpret_cast<uint8_t*>(out.data()),
                                               int32_t(stream.size()), int32_t(out.size()));
    lzx_release_state(state);
    if (result != nullptr) *result = got;
    return out;
}

class RecoveryTest : public ReaderTest {
public:
    ChmwBuilder b;
    std::string data;                 // the section as decoded
    std::vector<uint64_t> frames;     // the reset table: where each 32 KB frame begins in the stream
    uint32_t window = k_frame;        // the window, a reset point each
    size_t content_at = 0;            // file offset of the Content, the last bytes of the file

    // A section of objects of k_object bytes from `bytes`, stored as `stream` with the reset
    // table `frame_offsets`.
    void build_stream(const std::string& bytes, const ChmwBytes& stream, const std::vector<uint64_t>& frame_offsets,
                      int window_bits = 15) {
        data = bytes;
        window = uint32_t(1) << window_bits;
        b = chmw_builder();
        chmw_add_file(b, "/plain.txt", "plain");
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        for (uint32_t i = 0; i * k_object < data.size(); ++i) {
            chmw_add_file(b, "/o" + std::to_string(i), data.substr(i * k_object, k_object), c);
        }
        ChmwSection& s = b.sections[c];
        s.lzx = stream;
        s.window_code = chmw_window_code(window_bits);
        s.frame_offsets = frame_offsets;
        frames = frame_offsets;
    }
    // The same compressed with `options`, the stream coding `past_end` after it (bytes past the
    // section's end, as writers code the rest of its last frame); the table lists the section's
    // frames. Returns where the encoder put each block.
    std::vector<LzxencBlockInfo> build(const std::string& bytes, LzxencOptions options,
                                       const std::string& past_end = "") {
        const std::string coded = bytes + past_end;
        const LzxencResult encoded =
            lzxenc_encode(reinterpret_cast<const uint8_t*>(coded.data()), coded.size(), options);
        std::vector<uint64_t> offsets;
        for (size_t f = 0; f * k_frame < bytes.size(); ++f) offsets.push_back(encoded.frame_bits[f] / 8);
        build_stream(bytes, encoded.stream, offsets, options.window_bits);
        return encoded.blocks;
    }
    void build_text(int window_bits = 15, uint32_t intervals = k_intervals) {
        LzxencOptions options;
        options.window_bits = window_bits;
        const uint32_t size = intervals << window_bits;
        build(section_text(size - 777), options);  // the last interval is not a whole window
    }
    void build_hand(const std::string& bytes, HandStream& h) { build_stream(bytes, h.finish(), h.frames); }
    ChmwSection& packed() { return b.sections[1]; }
    // Where reset point k's stream header begins, in the file.
    size_t point_at(uint32_t k) const { return content_at + frames[k * (window / k_frame)]; }

    ChmwBytes file() {
        const ChmwBytes bytes = chmw_build(b);
        content_at = bytes.size() - packed().lzx.size();
        return bytes;
    }

    // Opens `bytes` and checks every object: those lying wholly outside the lost stretches
    // [start, end) come out exactly, the others are lost for `reason`. `messages` is what the
    // whole walk prints: the section's messages once.
    void expect_recovered(const ChmwBytes& bytes, const std::vector<ChmSpan>& lost, ChmLoss reason,
                          const std::string& messages, const std::string& what) {
        ASSERT_NE(open(bytes), nullptr) << what;
        ChmtStderrCapture capture;
        chmt_capture_stderr_begin(&capture, dir.path);
        int delivered = 0, missing = 0;
        for (uint32_t i = 0; i * k_object < data.size(); ++i) {
            const uint32_t start = i * k_object;
            const uint32_t end = std::min<uint32_t>(start + k_object, uint32_t(data.size()));
            bool sound = true;
            for (const ChmSpan& span : lost) sound &= end <= span.start || start >= span.end;
            const std::string name = "/o" + std::to_string(i);
            uint32_t length = 0;
            std::unique_ptr<uint8_t[]> buffer;
            const ChmLoss loss = chm_retrieve_object(chm, name.c_str(), &length, &buffer);
            if (sound) {
                EXPECT_EQ(loss, CHM_DELIVERED) << what << ": " << name;
                ++delivered;
            } else {
                EXPECT_EQ(loss, reason) << what << ": " << name;
                ++missing;
            }
            if (loss == CHM_DELIVERED) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), length),
                          data.substr(start, end - start))
                    << what << ": " << name << " delivered with wrong bytes";
            }
        }
        expect_object("/plain.txt", "plain");
        EXPECT_EQ(chmt_capture_stderr_end(&capture), messages) << what;
        EXPECT_EQ(missing > 0, !lost.empty()) << what << ": " << missing << " lost, " << delivered << " delivered";
    }
    ChmSpan interval(uint32_t first, uint32_t last_excluded) const {
        return {first * window, last_excluded * window};
    }
};

constexpr ChmSpan k_to_the_end{0, 0xFFFFFFFF};
ChmSpan from(uint32_t start) { return {start, 0xFFFFFFFF}; }

std::string warning(size_t content, size_t compressed) {
    return "Warning: Content Length not same as Compressed Length (without padding) " + std::to_string(content) + " " +
           std::to_string(compressed) + " \n";
}

// A file cut inside its Content keeps every object decoded from the bytes before the cut: cut
// inside an interval, exactly at a reset point, and inside the last interval. The warning says
// how many Content bytes the file holds, once.
TEST_F(RecoveryTest, FileCutInsideTheContent) {
    build_text();
    const ChmwBytes whole = file();
    const size_t stream = packed().lzx.size();
    const uint32_t last = k_intervals - 1;
    struct Cut {
        const char* what;
        uint64_t held;          // Content bytes left
        uint32_t lost_from;     // the first interval lost
    };
    const Cut cuts[] = {
        {"inside interval 5", frames[5] + 100, 5},
        {"at reset point 5", frames[5], 5},
        {"one byte after reset point 5", frames[5] + 1, 5},
        {"inside the last interval", frames[last] + 50, last},
        // The stream's last word, or half of it, is gone: the last interval cannot be told from
        // one whose stream ends too soon.
        {"two bytes short", stream - 2, last},
        {"one byte short", stream - 1, last},
    };
    for (const Cut& cut : cuts) {
        const ChmwBytes bytes(whole.begin(), whole.begin() + long(content_at + cut.held));
        expect_recovered(bytes, {from(cut.lost_from * window)}, CHM_LOST_PAST_FILE_END, warning(cut.held, stream),
                         cut.what);
    }
}

// A stream header that cannot be read loses its interval and the one before: a stream that has
// lost its place may come to a listed offset by chance, and find no header there, so the offset
// alone does not confirm what came before it. A fresh decoder takes up the stream at the next
// reset point. So for damage in several intervals. With windows larger than 32 KB the table lists
// several frames a window; only the first of each is a reset point.
TEST_F(RecoveryTest, DamagedStreamHeaderLosesItsIntervalAndTheOneBefore) {
    struct Damage {
        const char* what;
        std::function<std::vector<uint32_t>(uint32_t)> intervals;  // of n; each gets its stream header zeroed
    };
    const Damage cases[] = {
        {"interval 0", [](uint32_t) { return std::vector<uint32_t>{0}; }},
        {"a middle interval", [](uint32_t n) { return std::vector<uint32_t>{n / 2}; }},
        {"two intervals apart", [](uint32_t n) { return std::vector<uint32_t>{1, n - 2}; }},
        {"two intervals in a row", [](uint32_t n) { return std::vector<uint32_t>{n / 2 - 1, n / 2}; }},
        {"the last interval", [](uint32_t n) { return std::vector<uint32_t>{n - 1}; }},
    };
    for (const auto& [bits, n] : {std::pair{15, k_intervals}, std::pair{16, 6u}, std::pair{17, 4u}}) {
        build_text(bits, n);
        for (const Damage& c : cases) {
            ChmwBytes bytes = file();
            std::vector<ChmSpan> lost;
            for (uint32_t i : c.intervals(n)) {
                bytes[point_at(i)] = 0;
                bytes[point_at(i) + 1] = 0;
                lost.push_back(interval(i > 0 ? i - 1 : 0, i + 1));
            }
            expect_recovered(bytes, lost, CHM_LOST_DAMAGED, "", std::string(c.what) + ", window 2^" + std::to_string(bits));
        }
    }
}

// Damage that the decoder does not notice until the end of the stream: a block length made 16
// bytes short puts it 16 bytes ahead, where the section's bytes read as valid blocks, so that it
// stands off the listed offset at every later reset point. What it decoded after the damage is
// never delivered; a fresh decoder gives everything after the damaged interval.
TEST_F(RecoveryTest, DamageNoticedFarLaterLosesOnlyItsInterval) {
    const uint32_t d = 4;
    LzxencOptions o;
    o.window_bits = 15;
    // The interval before the damage is compressed: the stream reaches reset point d through
    // what it decoded there (see StoredBlockBeforeAResetPoint).
    for (uint32_t i = 0; i < k_intervals; ++i) o.blocks.push_back({i + 1 == d ? LZXENC_VERBATIM : LZXENC_UNCOMPRESSED, k_frame});
    build(chmt_stream_lookalike(section_text(k_intervals * k_frame)), o);
    ChmwBytes bytes = file();
    const size_t header = point_at(d);
    // The interval's stream header: no translation, an uncompressed block of 32768 bytes.
    ASSERT_EQ(ChmwBytes(bytes.begin() + long(header), bytes.begin() + long(header) + 4),
              (ChmwBytes{0x08, 0x30, 0x00, 0x00}));
    bytes[header] = 0x07;      // length 32752
    bytes[header + 3] = 0xFF;
    // The one pass really runs on to the end before it fails.
    {
        std::vector<LzxHeaderMark> marks(64);
        LzxState state{};
        ASSERT_EQ(lzx_init_state(state, 15), LZX_OK);
        state.header_marks = marks.data();
        state.header_mark_capacity = 64;
        std::vector<uint8_t> out(data.size());
        EXPECT_EQ(lzx_decompress_state(state, bytes.data() + content_at, out.data(), int32_t(packed().lzx.size()),
                                       int32_t(out.size())),
                  LZX_ERR_DATA);
        EXPECT_EQ(state.header_mark_count, k_intervals);
        lzx_release_state(state);
    }
    expect_recovered(bytes, {interval(d, d + 1)}, CHM_LOST_DAMAGED, "", "block length 16 bytes short");
}

// Damage that the decoder never notices: the pass decodes the whole section without a failure,
// but from the damage on its stream headers do not stand where the table lists them, or the
// stream does not end where the table says. That is damage all the same: what was decoded since
// the last point that agreed is not delivered, and a fresh decoder takes up the stream after it.
TEST_F(RecoveryTest, DamageThatDecodesIsFoundWhereTheStreamLeavesTheTable) {
    struct Case {
        const char* what;
        std::function<void(RecoveryTest&)> make;             // builds the section
        std::function<void(RecoveryTest&, ChmwBytes&)> damage;
        std::function<std::vector<ChmSpan>(const RecoveryTest&)> lost;
    };
    // Stored windows that read as valid blocks to a decoder 16 bytes ahead; the last one is
    // padded to its frame, so that such a decoder does not run out of input.
    // Interval `coded` is compressed: for damage in the interval after it, the stream reaches the
    // damaged interval through what it decoded there (see StoredBlockBeforeAResetPoint).
    const auto lookalike = [](uint32_t coded) {
        return [coded](RecoveryTest& t) {
            LzxencOptions o;
            o.window_bits = 15;
            o.pad_last_block = true;
            for (uint32_t i = 0; i + 1 < k_intervals; ++i) {
                o.blocks.push_back({i == coded ? LZXENC_VERBATIM : LZXENC_UNCOMPRESSED, k_frame});
            }
            o.blocks.push_back({LZXENC_UNCOMPRESSED, k_frame - 777});
            t.build(chmt_stream_lookalike(section_text(k_intervals * k_frame - 777)), o);
        };
    };
    const auto block_16_short = [](uint32_t d) {
        return [d](RecoveryTest& t, ChmwBytes& bytes) {
            bytes[t.point_at(d)] = 0x07;  // a stored block of 32752 bytes, not 32768
            bytes[t.point_at(d) + 3] = 0xFF;
        };
    };
    // Compressed text with a range of the last interval's stream duplicated: its copy follows
    // it, and the Content keeps its length, as when a range of the file is duplicated. The first
    // such range (of those tried) after which the pass still decodes to the end.
    const auto text = [](RecoveryTest& t) { t.build_text(); };
    const auto duplicate_in_last = [](RecoveryTest& t, ChmwBytes& bytes) {
        const ChmwBytes sound = bytes;
        for (size_t offset = 300; offset < 3000; offset += 37) {
            for (size_t count : {60, 90, 200}) {
                const size_t at = t.point_at(k_intervals - 1) + offset;
                bytes = sound;
                const ChmwBytes copy(bytes.begin() + long(at), bytes.begin() + long(at + count));
                bytes.insert(bytes.begin() + long(at + count), copy.begin(), copy.end());
                bytes.resize(sound.size());
                LzxResult result;
                one_call(ChmwBytes(bytes.begin() + long(t.content_at), bytes.end()), 15, t.data.size(), &result);
                if (result == LZX_OK) return;
            }
        }
        FAIL() << "no duplicated range after which the pass decodes";
    };
    const Case cases[] = {
        {"a stored block 16 bytes short in interval 4", lookalike(3), block_16_short(4),
         [](const RecoveryTest& t) { return std::vector<ChmSpan>{t.interval(4, 5)}; }},
        {"a stored block 16 bytes short in interval 0", lookalike(k_intervals), block_16_short(0),
         [](const RecoveryTest& t) { return std::vector<ChmSpan>{t.interval(0, 1)}; }},
        // Nothing follows the last interval but the stream's end.
        {"bytes duplicated in the last interval", text, duplicate_in_last,
         [](const RecoveryTest& t) { return std::vector<ChmSpan>{from(t.interval(k_intervals - 1, k_intervals).start)}; }},
    };
    for (const Case& c : cases) {
        c.make(*this);
        ChmwBytes bytes = file();
        c.damage(*this, bytes);
        LzxResult result;
        const ChmwBytes content(bytes.begin() + long(content_at), bytes.end());
        const std::string decoded = one_call(content, 15, data.size(), &result);
        ASSERT_EQ(result, LZX_OK) << c.what << ": the one pass must decode the damaged stream";
        ASSERT_NE(decoded, data) << c.what << ": the damage must change what the pass decodes";
        expect_recovered(bytes, c.lost(*this), CHM_LOST_DAMAGED, "", c.what);
    }
}

// The stream must end where the table says: decoded on past the section's end to the end of its
// last block (and of its frame), with no match running on over that, and the stream with it in
// the last 16-bit word of the length the table gives. The section's bytes are right in both
// cases; the last interval cannot be confirmed, and is lost.
TEST_F(RecoveryTest, StreamThatDoesNotEndWhereTheTableSays) {
    const std::string text = section_text(k_intervals * k_frame);
    for (const bool match_past : {true, false}) {
        // The interval before the last is coded, so that the stream reaches the last one through
        // what it decoded (see StoredBlockBeforeAResetPoint).
        HandStream h = stored_windows(text.substr(0, (k_intervals - 1) * k_frame), {}, k_intervals - 2);
        h.window(0);
        std::string section = text.substr(0, (k_intervals - 1) * k_frame);
        if (match_past) {
            // Stored bytes, then a block of 5 bytes: 3 literals and a match of 4 at R0 = 1, whose
            // last 2 bytes run past the block's end. The section ends a byte before the block does.
            const std::string part = text.substr((k_intervals - 1) * k_frame, 1000);
            h.stored(part, false);
            lzxenc_put_block_header(h.s.w, LZXENC_VERBATIM, 5);
            lzxenc_put_trees_for(h.s, {'a', lzxenc_match_symbol(0, 2)}, {});
            for (int i = 0; i < 3; ++i) lzxenc_put_main(h.s, 'a');
            lzxenc_put_main(h.s, lzxenc_match_symbol(0, 2));
            section += part + "aaaa";
        } else {
            const std::string part = text.substr((k_intervals - 1) * k_frame, 2000);
            h.stored(part, false);
            section += part;
        }
        build_hand(section, h);
        if (!match_past) {
            // The table gives the stream two bytes more than it has, which the Content holds.
            packed().compressed_length = uint32_t(packed().lzx.size() + 2);
            packed().lzx.resize(packed().lzx.size() + 2, 0);
        }
        expect_recovered(file(), {interval(k_intervals - 1, k_intervals)}, CHM_LOST_DAMAGED, "",
                         match_past ? "a match running past the last block's end" : "a stream two bytes short of its length");
    }
}

// A section whose last window begins at k_last_window and holds k_in_last of its bytes, the
// stream's blocks as `last` gives them there (whole-window blocks before it), coding `past_end`
// bytes after the section's end: zeros, or with `match_across` the text that the section's last
// 300 bytes begin again, so that the last match runs on past the section's end.
constexpr uint32_t k_last_window = 5 * 65536;  // a window's start for windows of 32 and 64 KB
constexpr uint32_t k_in_last = 4000;
constexpr uint32_t k_rest = k_frame - k_in_last;  // the rest of the section's last frame

struct WriterEnd {
    const char* what;
    std::vector<LzxencBlock> last;  // the blocks from k_last_window on
    uint32_t past_end;              // bytes coded past the section's end
    bool match_across = false;
    bool lists_end = false;  // the table lists the stream's end as one entry more
    bool wide_only = false;  // only where the frame ends before the window does
};

std::vector<LzxencBlockInfo> build_writer_end(RecoveryTest& t, const WriterEnd& shape, int window_bits) {
    LzxencOptions o;
    o.window_bits = window_bits;
    const uint32_t window = uint32_t(1) << window_bits;
    for (uint32_t at = 0; at < k_last_window; at += window) o.blocks.push_back({LZXENC_VERBATIM, window});
    o.blocks.insert(o.blocks.end(), shape.last.begin(), shape.last.end());
    const uint32_t size = k_last_window + k_in_last;
    std::string section = section_text(size);
    std::string past_end(shape.past_end, '\0');
    if (shape.match_across) {
        const std::string again = section.substr(1000, 300 + shape.past_end);
        section.replace(size - 300, 300, again, 0, 300);
        past_end = again.substr(300);
    }
    std::vector<LzxencBlockInfo> blocks = t.build(section, o, past_end);
    if (shape.lists_end) t.packed().frame_offsets.push_back(t.packed().lzx.size());
    return blocks;
}

// The real help file's end: the section ends inside a block that stops 6,232 bytes before the
// end of the frame, and one more block codes the rest.
const WriterEnd k_one_more_block = {
    "the rest in one more block", {{LZXENC_VERBATIM, k_in_last + k_rest - 6232}, {LZXENC_VERBATIM, 6232}}, k_rest};

// Writers code the rest of the section's last 32 KB frame past its end, and the stream ends
// there, at the table's length: in one more block after the one in which the section ends (a
// real help file of 64 KB windows ends so, its last block 54 bytes of input), in a stored block,
// in several, in the same block; or the stream ends with the section, or with a last block
// declared past the frame and coded to its own end. Every object comes out, read one interval at
// a time and decoded whole.
TEST_F(RecoveryTest, StreamEndsPastTheSectionWhereWritersEndIt) {
    const WriterEnd shapes[] = {
        k_one_more_block,
        {"the rest in a stored block of odd length",
         {{LZXENC_VERBATIM, k_in_last + 1001}, {LZXENC_UNCOMPRESSED, k_rest - 1001}}, k_rest},
        {"the rest in several blocks",
         {{LZXENC_VERBATIM, k_in_last + 500}, {LZXENC_UNCOMPRESSED, 999}, {LZXENC_ALIGNED, 10000},
          {LZXENC_VERBATIM, k_rest - 500 - 999 - 10000}},
         k_rest},
        {"the rest in the block in which the section ends", {{LZXENC_VERBATIM, k_in_last + k_rest}}, k_rest},
        {"the rest in the same block, its first match beginning in the section",
         {{LZXENC_VERBATIM, k_in_last + k_rest}}, k_rest, true},
        {"the stream ending with the section", {{LZXENC_VERBATIM, k_in_last}}, 0},
        {"the last block declared past the frame and coded to the window's end",
         {{LZXENC_VERBATIM, 65536}}, 65536 - k_in_last, false, false, true},
        {"the rest in one more block, the stream's end listed", k_one_more_block.last, k_rest, false, true},
    };
    for (const WriterEnd& shape : shapes) {
        for (const int window_bits : {15, 16}) {
            if (shape.wide_only && window_bits == 15) continue;
            for (const bool by_intervals : {true, false}) {
                const std::string what = std::string(shape.what) + ", window bits " + std::to_string(window_bits) +
                                         (by_intervals ? ", read by intervals" : ", decoded whole");
                build_writer_end(*this, shape, window_bits);
                if (shape.match_across) {
                    LzxState state{};
                    ASSERT_EQ(lzx_init_state(state, uint32_t(window_bits)), LZX_OK);
                    std::string out(data.size(), '\0');
                    ASSERT_EQ(lzx_decompress_state(state, packed().lzx.data(), reinterpret_cast<uint8_t*>(out.data()),
                                                   int32_t(packed().lzx.size()), int32_t(out.size())),
                              LZX_OK);
                    EXPECT_NE(state.match_remaining, 0u) << what << ": a match runs on past the section's end";
                    lzx_release_state(state);
                }
                if (!by_intervals) packed().reset_interval = 2 * packed().window_code;
                expect_recovered(file(), {}, CHM_DELIVERED, "", what);
                EXPECT_EQ(chm->sections->records[1].intervals != nullptr, by_intervals) << what;
            }
        }
    }
}

// Past the section's end the stream must still end exactly at the table's length: bytes removed
// from or repeated in its last block, or a table that gives the stream two bytes more or less,
// lose the last interval (and nothing else), read by intervals and decoded whole.
TEST_F(RecoveryTest, RestOfTheLastFrameMustEndAtTheTableLength) {
    struct Damage {
        const char* what;
        std::function<void(ChmwSection&, size_t last_block)> damage;
        bool warns;  // the Content is longer than the table's length
    };
    const Damage damages[] = {
        {"two bytes removed from the last block",
         [](ChmwSection& s, size_t at) { s.lzx.erase(s.lzx.begin() + long(at + 12), s.lzx.begin() + long(at + 14)); },
         false},
        {"two bytes repeated in the last block",
         [](ChmwSection& s, size_t at) {
             const ChmwBytes pair(s.lzx.begin() + long(at + 12), s.lzx.begin() + long(at + 14));
             s.lzx.insert(s.lzx.begin() + long(at + 14), pair.begin(), pair.end());
         },
         false},
        {"the table's length two bytes more", [](ChmwSection& s, size_t) { s.lzx.resize(s.lzx.size() + 2, 0); }, false},
        {"the table's length two bytes less",
         [](ChmwSection& s, size_t) { s.compressed_length = uint32_t(s.lzx.size() - 2); }, true},
    };
    for (const Damage& d : damages) {
        for (const int window_bits : {15, 16}) {
            for (const bool by_intervals : {true, false}) {
                const std::string what = std::string(d.what) + ", window bits " + std::to_string(window_bits) +
                                         (by_intervals ? ", read by intervals" : ", decoded whole");
                const std::vector<LzxencBlockInfo> blocks = build_writer_end(*this, k_one_more_block, window_bits);
                if (!by_intervals) packed().reset_interval = 2 * packed().window_code;
                d.damage(packed(), size_t(blocks.back().header_bit / 8));
                const size_t content = packed().lzx.size();
                const size_t listed = packed().compressed_length.value_or(uint32_t(content));
                expect_recovered(file(), {interval(uint32_t(data.size() / window), uint32_t(data.size() / window) + 1)},
                                 CHM_LOST_DAMAGED, d.warns ? warning(content, listed) : "", what);
            }
        }
    }
}

// A stream whose first header carries no translation size has none: a later header that carries
// one is damage there, and no translation is applied to the bytes before it. Such a header is no
// header of the stream's: the interval before it is lost too. The section is full of x86 calls,
// which a translation would change.
TEST_F(RecoveryTest, TranslationSizeInALaterHeaderIsDamageThere) {
    const std::string text = calls_text(k_intervals * k_frame - 777);
    for (uint32_t d : {5u, k_intervals - 1}) {
        std::vector<int32_t> sizes(k_intervals, 0);
        sizes[d] = 12000000;
        HandStream h = stored_windows(text, sizes, d - 1);
        build_hand(text, h);
        expect_recovered(file(), {interval(d - 1, d + 1)}, CHM_LOST_DAMAGED, "",
                         "a translation size in the header of interval " + std::to_string(d));
    }
}

// The reset table is outside input: where it stops being consistent (an entry before the one
// ahead of it, one equal to it, one beyond the Content), no later reset point is used, and an
// entry that is consistent but wrong leads only to a decoder that fails or disagrees with the
// table. Checked on a stream damaged in interval 3, and on a sound one: there the table lies, and
// the stream is trusted wherever the table agrees with it or cannot tell.
TEST_F(RecoveryTest, ResetTablesThatLie) {
    build_text();
    const uint32_t d = 3;  // the damaged interval
    struct Lie {
        const char* what;
        std::function<void(std::vector<uint64_t>&)> lie;
        std::vector<ChmSpan> lost;        // the stream damaged in interval d
        std::vector<ChmSpan> lost_sound;  // the sound stream
    };
    const Lie lies[] = {
        // The table ends after entry 4: the fresh decoder that starts there is not checked
        // beyond it, and a stream that decodes from a listed point to its end is trusted. (The
        // damaged header of interval 3 loses interval 2 with it.)
        {"entry 5 before entry 4", [](std::vector<uint64_t>& t) { t[5] = t[4] - 1; }, {interval(d - 1, d + 1)}, {}},
        {"entry 5 equal to entry 4", [](std::vector<uint64_t>& t) { t[5] = t[4]; }, {interval(d - 1, d + 1)}, {}},
        {"entry 5 beyond the Content", [](std::vector<uint64_t>& t) { t[5] = 1u << 30; }, {interval(d - 1, d + 1)}, {}},
        // Where the table does not say where the damaged interval ends, it is lost alone.
        {"entries 4 and on beyond the Content",
         [](std::vector<uint64_t>& t) { for (size_t i = 4; i < t.size(); ++i) t[i] = (1u << 30) + i; },
         {from(d * k_frame)}, {}},
        {"entry 0 not 0", [](std::vector<uint64_t>& t) { t[0] = 2; }, {k_to_the_end}, {}},
        // A fresh decoder started two bytes off fails; the next one starts at entry 5. In the
        // sound stream the header of interval 4 does not stand where the table says: interval 3
        // ends in the wrong place, as far as the table can tell.
        {"entry 4 two bytes off", [](std::vector<uint64_t>& t) { t[4] += 2; }, {interval(d - 1, 5)}, {interval(3, 5)}},
        {"entries 7 and 8 equal", [](std::vector<uint64_t>& t) { t[8] = t[7]; }, {interval(d - 1, d + 1)}, {}},
        {"no entries", [](std::vector<uint64_t>& t) { t.clear(); }, {k_to_the_end}, {}},
        {"one entry", [](std::vector<uint64_t>& t) { t.resize(1); }, {k_to_the_end}, {}},
        // One entry more than the section has frames: the table no longer says where the stream
        // ends, and all it lists agrees.
        {"an entry too many", [](std::vector<uint64_t>& t) { t.push_back(t.back() + 1); }, {interval(d - 1, d + 1)},
         {}},
    };
    for (const Lie& c : lies) {
        packed().frame_offsets = frames;
        c.lie(packed().frame_offsets);
        ChmwBytes bytes = file();
        expect_recovered(bytes, c.lost_sound, CHM_LOST_DAMAGED, "", std::string(c.what) + ", sound stream");
        bytes[content_at + frames[d]] = 0;
        bytes[content_at + frames[d] + 1] = 0;
        expect_recovered(bytes, c.lost, CHM_LOST_DAMAGED, "", c.what);
    }
    // A table whose equal entries lie after the damage is used up to them: the damage in
    // interval 8 loses the intervals from the last usable point on.
    packed().frame_offsets = frames;
    packed().frame_offsets[7] = frames[6];
    ChmwBytes bytes = file();
    bytes[content_at + frames[8]] = 0;
    bytes[content_at + frames[8] + 1] = 0;
    expect_recovered(bytes, {from(6 * k_frame)}, CHM_LOST_DAMAGED, "", "entries 6 and 7 equal, damage in 8");
}

// Where the stream does not reset every window, or carries translated calls whose positions a
// fresh decoder would count wrong, nothing after the damage is trusted.
TEST_F(RecoveryTest, NoFreshStartWhereTheStreamDoesNotAllowIt) {
    const uint32_t d = 5;
    for (bool translated : {false, true}) {
        LzxencOptions o;
        o.window_bits = 15;
        o.translation_size = translated ? 12000000 : 0;
        build(section_text(k_intervals * k_frame), o);
        if (!translated) packed().reset_interval = 2;  // the ControlData says every second window
        ChmwBytes bytes = file();
        bytes[content_at + frames[d]] = 0;
        bytes[content_at + frames[d] + 1] = 0;
        const ChmSpan lost = translated ? k_to_the_end : from((d - 1) * k_frame);
        expect_recovered(bytes, {lost}, CHM_LOST_DAMAGED, "", translated ? "translated calls" : "reset interval 2");
    }
}

// A fresh decoder's first interval holds wrong bytes where its first match reaches back before
// the point it started from (into bytes it never had), or where its stream header carries a
// translation size that the stream's first header does not: that interval is lost too, and the
// next fresh decoder starts after it. The same holds for the stream's own start.
TEST_F(RecoveryTest, FreshStartsThatCannotBeTrusted) {
    const std::string text = calls_text(k_intervals * k_frame);
    const uint32_t d = 4;  // damaged: its stream header zeroed (d - 1 is lost with it); the fresh decoder starts at d + 1
    struct Case {
        const char* what;
        uint32_t special;      // the interval written in its own way
        bool reaches_back;     // its first match reaches 100 bytes back; else its header translates
        bool damage;           // interval d is damaged
        std::vector<ChmSpan> lost;
    };
    const Case cases[] = {
        {"a restart whose first match reads from before it", d + 1, true, true, {{(d - 1) * k_frame, (d + 2) * k_frame}}},
        {"a restart that translates calls", d + 1, false, true, {{(d - 1) * k_frame, (d + 2) * k_frame}}},
        {"a match before the stream's first byte", 0, true, false, {{0, k_frame}}},
    };
    for (const Case& c : cases) {
        HandStream h;
        for (uint32_t k = 0; k < k_intervals; ++k) {
            const std::string part = text.substr(k * k_frame, k_frame);
            h.window(k == c.special && !c.reaches_back ? 12000000 : 0);
            if (k != c.special || !c.reaches_back) {
                h.stored(part, true);
                continue;
            }
            // Three stored bytes that set R0 to 100, a match of 4 at R0, the rest stored.
            const uint32_t queue[3] = {100, 1, 1};
            h.stored(part.substr(0, 3), false, queue);
            lzxenc_put_block_header(h.s.w, LZXENC_VERBATIM, 4);
            lzxenc_put_trees_for(h.s, {'a', lzxenc_match_symbol(0, 2)}, {});  // slot 0 = R0, length 4
            lzxenc_put_main(h.s, lzxenc_match_symbol(0, 2));
            h.stored(part.substr(7), true);
        }
        const ChmwBytes stream = h.finish();
        // The section: what the one pass makes of the stream where a match reaches back, else
        // the stored bytes (the one pass refuses the translation size).
        const std::string section = c.reaches_back ? one_call(stream, 15, text.size()) : text;
        build_stream(section, stream, h.frames);
        ChmwBytes bytes = file();
        if (c.damage) {
            bytes[point_at(d)] = 0;
            bytes[point_at(d) + 1] = 0;
        }
        expect_recovered(bytes, c.lost, CHM_LOST_DAMAGED, "", c.what);
    }
}

// A stored block ends where its length says, whatever became of its bytes: a range of them
// removed or duplicated leaves the reset point after the block where the table lists it, with the
// rest of the stream pushed on past it. Where the interval from such a point goes wrong, the
// interval before it is lost with it. Bytes moved further on put the stream back in its place
// there. The Content keeps its length throughout.
TEST_F(RecoveryTest, StoredBlockBeforeAResetPoint) {
    const std::string text = section_text(k_intervals * k_frame);
    HandStream h = stored_windows(text);
    build_hand(text, h);
    struct Case {
        const char* what;
        size_t count;   // bytes taken out in interval 3, 100 bytes before its end
        int put_back;   // the interval in the middle of which as many zeros go in again, or -1
        bool duplicate; // the bytes are copied in again right after themselves instead
        std::vector<ChmSpan> lost;
    };
    const Case cases[] = {
        {"2 bytes removed", 2, -1, false, {from(3 * k_frame)}},
        {"7 bytes duplicated", 7, -1, true, {from(3 * k_frame)}},
        {"16 bytes moved to interval 6", 16, 6, false, {{3 * k_frame, 7 * k_frame}}},
    };
    for (const Case& c : cases) {
        ChmwBytes bytes = file();
        const size_t at = point_at(4) - 100;
        if (c.duplicate) {
            const ChmwBytes copy(bytes.begin() + long(at), bytes.begin() + long(at + c.count));
            bytes.insert(bytes.begin() + long(at + c.count), copy.begin(), copy.end());
            bytes.resize(bytes.size() - c.count);
        } else {
            bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + c.count));
            const size_t to = c.put_back < 0 ? bytes.size() : point_at(uint32_t(c.put_back)) + k_frame / 2;
            bytes.insert(bytes.begin() + long(to), c.count, uint8_t(0));
        }
        expect_recovered(bytes, c.lost, CHM_LOST_DAMAGED, "", c.what);
    }
}

// Blocks of length 0 right after a window fill each read another stream header at the same
// output offset; the first is the reset point's, and the stream is sound. A fresh decoder started
// at the reset point stands where the window has just filled and reads them as the one pass does,
// however many there are.
TEST_F(RecoveryTest, BlocksOfLengthZeroAfterAWindowFill) {
    const std::string text = section_text(k_intervals * k_frame);
    struct Case {
        const char* what;
        uint32_t after;   // the reset point they follow
        uint32_t count;   // zero-length blocks there
        int damaged;      // an interval whose header is zeroed, or -1
        std::vector<ChmSpan> lost;
    };
    const Case cases[] = {
        {"two empty blocks after reset point 3", 3, 2, -1, {}},
        {"two empty blocks after reset point 3, damage in 7", 3, 2, 7, {{6 * k_frame, 8 * k_frame}}},
        {"36 empty blocks after reset point 3", 3, 36, -1, {}},
        {"36 empty blocks after reset point 3, damage in 7", 3, 36, 7, {{6 * k_frame, 8 * k_frame}}},
    };
    for (const Case& c : cases) {
        LzxencOptions o;
        o.window_bits = 15;
        for (uint32_t k = 0; k < k_intervals; ++k) {
            if (k == c.after) {
                for (uint32_t i = 0; i < c.count; ++i) o.blocks.push_back({i % 2 ? LZXENC_VERBATIM : LZXENC_UNCOMPRESSED, 0});
            }
            o.blocks.push_back({k % 2 ? LZXENC_VERBATIM : LZXENC_ALIGNED, k_frame});
        }
        build(text, o);
        ChmwBytes bytes = file();
        if (c.damaged >= 0) {
            bytes[point_at(uint32_t(c.damaged))] = 0;
            bytes[point_at(uint32_t(c.damaged)) + 1] = 0;
        }
        expect_recovered(bytes, c.lost, CHM_LOST_DAMAGED, "", c.what);
    }
}

// The recovery at the level of the stream: where it trusts the output, and how often it decodes
// each interval. A pass that runs on to the end, and fresh decoders that each stop at the first
// interval that fails, take every interval at most twice, however many places are damaged.
TEST(StreamRecovery, NoIntervalIsDecodedMoreThanTwice) {
    const uint32_t n = 16;
    LzxencOptions o;
    o.window_bits = 15;
    for (uint32_t i = 0; i < n; ++i) o.blocks.push_back({LZXENC_UNCOMPRESSED, k_frame});
    const std::string text = chmt_stream_lookalike(section_text(n * k_frame));
    const LzxencResult enc = lzxenc_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), o);
    std::vector<uint64_t> points;
    for (uint64_t bit : enc.frame_bits) points.push_back(bit / 8);
    struct Case {
        const char* what;
        std::vector<uint32_t> short_blocks;  // stored blocks made 16 bytes short: the decoder runs on
        std::vector<uint32_t> zeroed;        // stream headers zeroed: the decoder fails at once
        std::vector<ChmSpan> trusted;
        uint32_t most_decodes;
    };
    const auto span = [](uint32_t first, uint32_t last) { return ChmSpan{first * k_frame, last * k_frame}; };
    const Case cases[] = {
        // Every interval is one stored block: an interval that goes wrong loses the one before
        // it too (see StoredBlockBeforeAResetPoint).
        {"sound", {}, {}, {span(0, n)}, 1},
        {"one block short", {1}, {}, {span(2, n)}, 2},
        {"one block short, then three headers damaged", {1}, {4, 7, 10},
         {span(2, 3), span(5, 6), span(8, 9), span(11, n)}, 2},
        {"every third block short", {1, 4, 7, 10, 13}, {},
         {span(2, 3), span(5, 6), span(8, 9), span(11, 12), span(14, n)}, 2},
        {"damage in every interval from 2 on", {}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {span(0, 1)}, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> input = enc.stream;
        for (uint32_t k : c.short_blocks) {
            input[points[k]] = 0x07;
            input[points[k] + 3] = 0xFF;
        }
        for (uint32_t k : c.zeroed) input[points[k]] = input[points[k] + 1] = 0;
        std::vector<uint8_t> out(text.size());
        ChmStream s{input.data(), uint32_t(input.size()), out.data(), uint32_t(out.size()), 15,
                    points.data(), uint32_t(points.size()), true, true, uint32_t(input.size())};
        const ChmStreamResult result = chm_decode_stream(s);
        ASSERT_EQ(result.trusted.size(), c.trusted.size()) << c.what;
        for (size_t i = 0; i < c.trusted.size(); ++i) {
            EXPECT_EQ(result.trusted[i].start, c.trusted[i].start) << c.what << ", span " << i;
            EXPECT_EQ(result.trusted[i].end, c.trusted[i].end) << c.what << ", span " << i;
            EXPECT_TRUE(std::equal(out.begin() + result.trusted[i].start, out.begin() + result.trusted[i].end,
                                   text.begin() + result.trusted[i].start))
                << c.what << ", span " << i << " holds wrong bytes";
        }
        EXPECT_EQ(result.most_decodes, c.most_decodes) << c.what;
    }
}

}  // namespace
