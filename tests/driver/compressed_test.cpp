// Objects of the compressed section as the command writes them: decoded whole, and for every
// way the section cannot be decoded, the message it prints (once per object, since each object
// tries again) and an empty file for each of its objects, with the walk going on to exit 0.
#include <functional>
#include <optional>

#include "driver_fixture.h"

namespace {

std::string page(const char* title, int repeat) {
    std::string out = std::string("<html><head><title>") + title + "</title></head><body>\n";
    for (int i = 0; i < repeat; i++)
        out += "<p>Paragraph " + std::to_string(i) + " of " + title + ": some text that repeats.</p>\n";
    return out + "</body></html>\n";
}

const std::string k_page1 = page("one", 900);  // together more than one 32 KB frame
const std::string k_page2 = page("two", 40);

// Section 0: /plain.txt. Section 1, MSCompressed: /c1.htm and /c2.htm, compressed.
ChmwBuilder compressed_container(int window_bits = 16) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/plain.txt", "plain");
    uint32_t c = chmw_add_section(b, "MSCompressed", true);
    chmw_add_file(b, "/c1.htm", k_page1, c);
    chmw_add_file(b, "/c2.htm", k_page2, c);
    chmw_compress(b, c, window_bits);
    return b;
}

ChmwSection& packed(ChmwBuilder& b) { return b.sections[1]; }

std::string warning(size_t content, size_t compressed) {
    return "Warning: Content Length not same as Compressed Length (without padding) " + std::to_string(content) + " " +
           std::to_string(compressed) + " \n";
}

std::string twice(const std::string& s) { return s + s; }

struct FailCase {
    const char* what;
    std::function<void(ChmwSection&)> damage;
    std::optional<std::string> err;  // the whole of stderr; nothing when the reader may choose
};

TEST_F(DriverTest, UndecodableSectionGivesEmptyObjectsAndGoesOn) {
    ChmwBuilder intact = compressed_container();
    const size_t stream = packed(intact).lzx.size();
    const FailCase cases[] = {
        {"another signature", [](ChmwSection& s) { s.signature = "LZXD"; },
         twice("Compression method not LZXC: LZXD\n")},
        {"short signature", [](ChmwSection& s) { s.signature = "AB"; }, twice("Compression method not LZXC: AB  \n")},
        {"no signature", [](ChmwSection& s) { s.signature = ""; }, twice("Compression method not LZXC:     \n")},
        {"window code 0", [](ChmwSection& s) { s.window_code = 0; }, twice("Window size invalid: 0\n")},
        {"window code 3", [](ChmwSection& s) { s.window_code = 3; }, twice("Window size invalid: 3\n")},
        {"window code 128", [](ChmwSection& s) { s.window_code = 128; }, twice("Window size invalid: 80\n")},
        {"window code 2^32 - 1", [](ChmwSection& s) { s.window_code = 0xFFFFFFFF; },
         twice("Window size invalid: ffffffff\n")},
        {"no ControlData", [](ChmwSection& s) { s.list_control = false; }, ""},
        {"ControlData of 19 bytes", [](ChmwSection& s) { s.control_size = 19; }, std::nullopt},
        {"ControlData of 8 bytes", [](ChmwSection& s) { s.control_size = 8; }, std::nullopt},
        {"no ResetTable", [](ChmwSection& s) { s.list_reset = false; }, ""},
        {"ResetTable of 27 bytes", [](ChmwSection& s) { s.reset_size = 27; }, ""},
        {"ResetTable of 16 bytes", [](ChmwSection& s) { s.reset_size = 16; }, ""},
        {"empty ResetTable", [](ChmwSection& s) { s.reset_size = 0; }, ""},
        {"no Content", [](ChmwSection& s) { s.list_content = false; }, twice(warning(0, stream))},
        {"no Content, compressed length 0", [](ChmwSection& s) { s.list_content = false; s.compressed_length = 0; },
         ""},
        {"Content cut to 4 bytes", [](ChmwSection& s) { s.compressed_length = uint32_t(s.lzx.size()); s.lzx.resize(4); },
         twice(warning(4, stream))},
        {"corrupt stream: zeros", [](ChmwSection& s) { s.lzx.assign(s.lzx.size(), 0); }, ""},
        {"corrupt stream: ones", [](ChmwSection& s) { s.lzx.assign(s.lzx.size(), 0xFF); }, ""},
        {"stream of another window size", [](ChmwSection& s) { s.window_code = 64; }, ""},
    };
    for (const FailCase& c : cases) {
        fresh();
        ChmwBuilder b = compressed_container();
        c.damage(packed(b));
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        if (c.err) {
            EXPECT_EQ(run.err, *c.err) << c.what;
        }
        expect_out({"plain.txt=plain", "c1.htm=", "c2.htm="}, c.what);
    }
}

struct GoodCase {
    const char* what;
    std::function<void(ChmwSection&)> change;
    std::function<std::string(const ChmwSection&)> err;  // the whole of stderr
};

TEST_F(DriverTest, DecodableSectionGivesEveryObject) {
    const GoodCase cases[] = {
        {"as written", [](ChmwSection&) {}, [](const ChmwSection&) { return std::string(); }},
        {"Content longer than the stream",
         [](ChmwSection& s) {
             s.compressed_length = uint32_t(s.lzx.size());
             s.lzx.resize(s.lzx.size() + 100, 0xEE);
         },
         // Printed once: the first object decodes the section, the second is a copy.
         [](const ChmwSection& s) { return warning(s.lzx.size(), s.lzx.size() - 100); }},
        {"ControlData of exactly 20 bytes", [](ChmwSection& s) { s.control_size = 20; },
         [](const ChmwSection&) { return std::string(); }},
        {"ResetTable of exactly 28 bytes", [](ChmwSection& s) { s.reset_size = 28; },
         [](const ChmwSection&) { return std::string(); }},
        {"ResetTable with more reset points than the real one", [](ChmwSection& s) { s.reset_size = 4096; },
         [](const ChmwSection&) { return std::string(); }},
    };
    for (const GoodCase& c : cases) {
        fresh();
        ChmwBuilder b = compressed_container();
        c.change(packed(b));
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, c.err(packed(b))) << c.what;
        expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2}, c.what);
    }
}

TEST_F(DriverTest, EveryWindowCodeSelectsItsWindow) {
    for (int bits = 15; bits <= 21; bits++) {
        fresh();
        ChmwBuilder b = compressed_container(bits);
        ASSERT_EQ(packed(b).window_code, 1u << (bits - 15));
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 0) << "window bits " << bits << ": " << run.err;
        EXPECT_EQ(run.err, "") << "window bits " << bits;
        expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2},
                   "window bits " + std::to_string(bits));
    }
}

TEST_F(DriverTest, ObjectsAreCutOutOfTheDecodedSection) {
    ChmwBuilder b = compressed_container();
    const uint32_t end = uint32_t(packed(b).data.size());
    chmw_add_entry(b, "/last10", 1, end - 10, 10);    // ends exactly at the end of the section
    chmw_add_entry(b, "/middle", 1, 7, 4);            // "head" of "<html><head>"
    chmw_add_entry(b, "/zero-at-end", 1, end, 0);
    chmw_add_entry(b, "/one-past", 1, end - 9, 10);   // runs one byte past the end
    chmw_add_entry(b, "/beyond", 1, end + 100, 1);
    chmw_add_entry(b, "/huge", 1, 0, 0xFFFFFFFF);
    chmw_add_file(b, "/after.txt", "after");
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string all = k_page1 + k_page2;
    expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2, "last10=" + all.substr(all.size() - 10),
                "middle=head", "zero-at-end=", "one-past=", "beyond=", "huge=", "after.txt=after"});
}

TEST_F(DriverTest, ShorterDecodedLengthCutsTheSection) {
    ChmwBuilder b = compressed_container();
    // The ResetTable says the section ends 10 bytes into /c2.htm.
    packed(b).uncompressed_length = uint32_t(k_page1.size() + 10);
    chmw_add_entry(b, "/c2-head", 1, uint32_t(k_page1.size()), 10);
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=", "c2-head=" + k_page2.substr(0, 10)});
}

}  // namespace
