// A damaged compressed section gives every object whose bytes decoded soundly: a file cut inside
// the Content, damage in one reset interval, damage that the decoder notices only several
// intervals later, and reset tables that lie. Every object is either delivered exactly or lost
// with its reason; none is ever delivered with wrong bytes.
#include <functional>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "reader_fixture.h"
#include "stream_lookalike.h"
#include "support/lzx_encoder.h"

namespace {

constexpr uint32_t k_window = 32768;  // window 2^15: a reset point every 32 KB of output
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

class RecoveryTest : public ReaderTest {
protected:
    ChmwBuilder b;
    std::string data;                 // the section as decoded
    std::vector<uint64_t> frames;     // the reset table: where each 32 KB frame begins in the stream
    size_t content_at = 0;            // file offset of the Content, the last bytes of the file

    // A section of objects of k_object bytes from `bytes`, compressed with `options`.
    void build(const std::string& bytes, LzxencOptions options) {
        data = bytes;
        b = chmw_builder();
        chmw_add_file(b, "/plain.txt", "plain");
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        for (uint32_t i = 0; i * k_object < data.size(); ++i) {
            chmw_add_file(b, "/o" + std::to_string(i), data.substr(i * k_object, k_object), c);
        }
        options.window_bits = 15;
        const LzxencResult encoded =
            lzxenc_encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), options);
        ChmwSection& s = b.sections[c];
        s.lzx = encoded.stream;
        s.window_code = chmw_window_code(15);
        s.frame_offsets.clear();
        for (uint64_t bit : encoded.frame_bits) s.frame_offsets.push_back(bit / 8);
        frames = s.frame_offsets;
    }
    void build_text() {
        std::string text;
        for (uint32_t i = 0; text.size() < k_intervals * k_window - 777; ++i) text += object_text(i);
        text.resize(k_intervals * k_window - 777);  // the last interval is not a whole window
        build(text, LzxencOptions{});
    }
    ChmwSection& packed() { return b.sections[1]; }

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
        EXPECT_GT(missing, 0) << what << ": the case loses nothing (" << delivered << " delivered)";
    }
};

ChmSpan interval(uint32_t first, uint32_t last_excluded) { return {first * k_window, last_excluded * k_window}; }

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
    };
    for (const Cut& cut : cuts) {
        const ChmwBytes bytes(whole.begin(), whole.begin() + long(content_at + cut.held));
        expect_recovered(bytes, {{cut.lost_from * k_window, uint32_t(data.size())}}, CHM_LOST_PAST_FILE_END,
                         warning(cut.held, stream), cut.what);
    }
}

// Damage that the decoder notices in the interval it lies in loses that interval alone: a fresh
// decoder takes up the stream at the next reset point. So does damage in several intervals.
TEST_F(RecoveryTest, DamageNoticedAtOnceLosesItsInterval) {
    build_text();
    struct Damage {
        const char* what;
        std::vector<uint32_t> intervals;  // each gets its stream header zeroed: an invalid block type
    };
    const Damage cases[] = {
        {"interval 0", {0}},
        {"interval 4", {4}},
        {"intervals 3 and 8", {3, 8}},
        {"intervals 3 and 4", {3, 4}},
        {"the last interval", {k_intervals - 1}},
    };
    for (const Damage& c : cases) {
        ChmwBytes bytes = file();
        std::vector<ChmSpan> lost;
        for (uint32_t i : c.intervals) {
            bytes[content_at + frames[i]] = 0;
            bytes[content_at + frames[i] + 1] = 0;
            lost.push_back(interval(i, i + 1));
        }
        expect_recovered(bytes, lost, CHM_LOST_DAMAGED, "", c.what);
    }
}

// Damage that the decoder does not notice until the end of the stream: a block length made 16
// bytes short puts it 16 bytes ahead, where the section's bytes read as valid blocks, so that it
// stands off the listed offset at every later reset point. What it decoded after the damage is
// never delivered; a fresh decoder gives everything after the damaged interval.
TEST_F(RecoveryTest, DamageNoticedFarLaterLosesOnlyItsInterval) {
    LzxencOptions o;
    for (uint32_t i = 0; i < k_intervals; ++i) o.blocks.push_back({LZXENC_UNCOMPRESSED, k_window});
    std::string filler;
    for (uint32_t i = 0; filler.size() < k_intervals * k_window; ++i) filler += object_text(i);
    filler.resize(k_intervals * k_window);
    build(chmt_stream_lookalike(filler), o);
    ChmwBytes bytes = file();
    const uint32_t d = 4;
    const size_t header = content_at + frames[d];
    // The interval's stream header: no translation, an uncompressed block of 32768 bytes.
    ASSERT_EQ(ChmwBytes(bytes.begin() + long(header), bytes.begin() + long(header) + 4),
              (ChmwBytes{0x08, 0x30, 0x00, 0x00}));
    bytes[header] = 0x07;      // length 32752
    bytes[header + 3] = 0xFF;
    // The one pass really runs on to the end before it fails.
    {
        std::vector<LzxHeaderMark> marks(64);
        ASSERT_EQ(lzx_init(15), LZX_OK);
        lzx_state.header_marks = marks.data();
        lzx_state.header_mark_capacity = 64;
        std::vector<uint8_t> out(data.size());
        EXPECT_EQ(lzx_decompress(bytes.data() + content_at, out.data(), int32_t(packed().lzx.size()), int32_t(out.size())),
                  LZX_ERR_DATA);
        EXPECT_EQ(lzx_state.header_mark_count, k_intervals);
        lzx_state.header_marks = nullptr;
        lzx_state.header_mark_capacity = 0;
    }
    expect_recovered(bytes, {interval(d, d + 1)}, CHM_LOST_DAMAGED, "", "block length 16 bytes short");
}

// The reset table is outside input: where it stops being consistent (an entry before the one
// ahead of it, one beyond the Content), no later reset point is used, and an entry that is
// consistent but wrong leads only to a decoder that fails or disagrees with the table.
TEST_F(RecoveryTest, ResetTablesThatLie) {
    build_text();
    const uint32_t d = 3;  // the damaged interval
    struct Lie {
        const char* what;
        std::function<void(std::vector<uint64_t>&)> lie;
        std::vector<ChmSpan> lost;
    };
    const Lie lies[] = {
        // The table ends after entry 4: the fresh decoder that starts there is not checked
        // beyond it, and a stream that decodes from a listed point to its end is trusted.
        {"entry 5 before entry 4", [](std::vector<uint64_t>& t) { t[5] = t[4] - 1; }, {interval(d, d + 1)}},
        {"entry 5 beyond the Content", [](std::vector<uint64_t>& t) { t[5] = 1u << 30; }, {interval(d, d + 1)}},
        {"entries 4 and on beyond the Content",
         [](std::vector<uint64_t>& t) { for (size_t i = 4; i < t.size(); ++i) t[i] = (1u << 30) + i; },
         {{d * k_window, 0xFFFFFFFF}}},
        {"entry 0 not 0", [](std::vector<uint64_t>& t) { t[0] = 2; }, {{0, 0xFFFFFFFF}}},
        // A fresh decoder started two bytes off fails; the next one starts at entry 5.
        {"entry 4 two bytes off", [](std::vector<uint64_t>& t) { t[4] += 2; }, {interval(d, 5)}},
        {"no entries", [](std::vector<uint64_t>& t) { t.clear(); }, {{0, 0xFFFFFFFF}}},
        {"one entry", [](std::vector<uint64_t>& t) { t.resize(1); }, {{0, 0xFFFFFFFF}}},
    };
    for (const Lie& c : lies) {
        packed().frame_offsets = frames;
        c.lie(packed().frame_offsets);
        ChmwBytes bytes = file();
        bytes[content_at + frames[d]] = 0;
        bytes[content_at + frames[d] + 1] = 0;
        expect_recovered(bytes, c.lost, CHM_LOST_DAMAGED, "", c.what);
    }
    // A stream that decodes is the section, whatever its table says.
    for (const Lie& c : lies) {
        packed().frame_offsets = frames;
        c.lie(packed().frame_offsets);
        ASSERT_NE(open(file()), nullptr) << c.what;
        for (uint32_t i = 0; i * k_object < data.size(); ++i) {
            expect_object("/o" + std::to_string(i), data.substr(i * k_object, k_object));
        }
    }
}

// Where the stream does not reset every window, or carries translated calls whose positions a
// fresh decoder would count wrong, nothing after the damage is trusted.
TEST_F(RecoveryTest, NoFreshStartWhereTheStreamDoesNotAllowIt) {
    const uint32_t d = 5;
    for (bool translated : {false, true}) {
        std::string text;
        for (uint32_t i = 0; text.size() < k_intervals * k_window; ++i) text += object_text(i);
        text.resize(k_intervals * k_window);
        LzxencOptions o;
        o.translation_size = translated ? 12000000 : 0;
        build(text, o);
        if (!translated) packed().reset_interval = 2;  // the ControlData says every second window
        ChmwBytes bytes = file();
        bytes[content_at + frames[d]] = 0;
        bytes[content_at + frames[d] + 1] = 0;
        const ChmSpan lost = translated ? ChmSpan{0, 0xFFFFFFFF} : ChmSpan{d * k_window, 0xFFFFFFFF};
        expect_recovered(bytes, {lost}, CHM_LOST_DAMAGED, "", translated ? "translated calls" : "reset interval 2");
    }
}

}  // namespace
