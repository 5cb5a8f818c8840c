// Objects of the compressed section as the command writes them: decoded whole, and for every
// way the section cannot be decoded, the message it prints (once per object where the section
// cannot be decoded at all, since each object tries again; once where a damaged stream was
// decoded), an empty file and a line naming each object lost, and the summary with exit 1; and
// what a damaged table of sections or a file cut short leaves of them.
#include <functional>
#include <optional>

#include "chmtree.h"
#include "support/driver_fixture.h"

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

// What the run prints for the two compressed objects when neither can be delivered: `each`
// before each of them (a section that cannot be decoded says why again for every object) or
// `once` before the first (a damaged section is decoded once), the loss of each, and the
// summary. The stored /plain.txt is always extracted.
std::string lost_both(const std::string& each, const std::string& once, const std::string& reason) {
    return once + each + chmt_lost("c1.htm", reason) + each + chmt_lost("c2.htm", reason) + chmt_summary(2, 3);
}

const char* const k_undecodable = "its section cannot be decoded";
const char* const k_damaged = "compressed data damaged";

struct FailCase {
    const char* what;
    std::function<void(ChmwSection&)> damage;
    std::string err;  // the whole of stderr
};

TEST_F(DriverTest, UndecodableSectionLosesItsObjectsAndGoesOn) {
    ChmwBuilder intact = compressed_container();
    const size_t stream = packed(intact).lzx.size();
    const FailCase cases[] = {
        {"another signature", [](ChmwSection& s) { s.signature = "LZXD"; },
         lost_both("Compression method not LZXC: LZXD\n", "", k_undecodable)},
        {"short signature", [](ChmwSection& s) { s.signature = "AB"; },
         lost_both("Compression method not LZXC: AB  \n", "", k_undecodable)},
        {"no signature", [](ChmwSection& s) { s.signature = ""; },
         lost_both("Compression method not LZXC:     \n", "", k_undecodable)},
        {"signature with an escape byte", [](ChmwSection& s) { s.signature = "\x1b[2J"; },
         lost_both("Compression method not LZXC: \\x1B[2J\n", "", k_undecodable)},
        {"window code 0", [](ChmwSection& s) { s.window_code = 0; },
         lost_both("Window size invalid: 0\n", "", k_undecodable)},
        {"window code 3", [](ChmwSection& s) { s.window_code = 3; },
         lost_both("Window size invalid: 3\n", "", k_undecodable)},
        {"window code 128", [](ChmwSection& s) { s.window_code = 128; },
         lost_both("Window size invalid: 80\n", "", k_undecodable)},
        {"window code 2^32 - 1", [](ChmwSection& s) { s.window_code = 0xFFFFFFFF; },
         lost_both("Window size invalid: ffffffff\n", "", k_undecodable)},
        {"no ControlData", [](ChmwSection& s) { s.list_control = false; }, lost_both("", "", k_undecodable)},
        {"ControlData of 19 bytes", [](ChmwSection& s) { s.control_size = 19; }, lost_both("", "", k_undecodable)},
        {"ControlData of 8 bytes", [](ChmwSection& s) { s.control_size = 8; }, lost_both("", "", k_undecodable)},
        {"no ResetTable", [](ChmwSection& s) { s.list_reset = false; }, lost_both("", "", k_undecodable)},
        {"ResetTable of 27 bytes", [](ChmwSection& s) { s.reset_size = 27; }, lost_both("", "", k_undecodable)},
        {"ResetTable of 16 bytes", [](ChmwSection& s) { s.reset_size = 16; }, lost_both("", "", k_undecodable)},
        {"empty ResetTable", [](ChmwSection& s) { s.reset_size = 0; }, lost_both("", "", k_undecodable)},
        // More decoded bytes than the stream holds: it runs out before the end, inside the
        // first reset interval, so nothing of it can be trusted.
        {"ResetTable claims 2^31 - 1 decoded bytes", [](ChmwSection& s) { s.uncompressed_length = 0x7FFFFFFF; },
         lost_both("", "", k_damaged)},
        {"ResetTable claims 2^32 - 1 decoded bytes", [](ChmwSection& s) { s.uncompressed_length = 0xFFFFFFFF; },
         lost_both("", "", k_undecodable)},
        {"no Content", [](ChmwSection& s) { s.list_content = false; }, lost_both(warning(0, stream), "", k_undecodable)},
        {"no Content, compressed length 0", [](ChmwSection& s) { s.list_content = false; s.compressed_length = 0; },
         lost_both("", "", k_undecodable)},
        {"Content cut to 4 bytes", [](ChmwSection& s) { s.compressed_length = uint32_t(s.lzx.size()); s.lzx.resize(4); },
         lost_both("", warning(4, stream), "compressed data cut short")},
        {"corrupt stream: zeros", [](ChmwSection& s) { s.lzx.assign(s.lzx.size(), 0); }, lost_both("", "", k_damaged)},
        {"corrupt stream: ones", [](ChmwSection& s) { s.lzx.assign(s.lzx.size(), 0xFF); }, lost_both("", "", k_damaged)},
        {"stream of another window size", [](ChmwSection& s) { s.window_code = 64; }, lost_both("", "", k_damaged)},
    };
    for (const FailCase& c : cases) {
        fresh();
        ChmwBuilder b = compressed_container();
        c.damage(packed(b));
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 1) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, c.err) << c.what;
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

// A real help file's end (64 KB windows): the section ends inside a block that stops 6,232 bytes
// before the end of its 32 KB frame, and one more block codes the rest of the frame, where the
// stream ends at the ResetTable's length. Every object comes out, read one interval at a time and
// decoded whole.
TEST_F(DriverTest, SectionEndingBeforeTheLastBlockOfItsFrameGivesEveryObject) {
    const uint32_t rest = 28789;  // from the section's end to its frame's end
    for (const bool by_intervals : {true, false}) {
        fresh();
        ChmwBuilder b = chmw_builder();
        chmw_add_file(b, "/plain.txt", "plain");
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        chmw_add_file(b, "/c1.htm", k_page1, c);
        chmw_add_file(b, "/c2.htm", k_page2, c);
        // The section ends in the first frame of its second window, as far before the frame's end
        // as the real one does: the frame ends before the window does.
        const uint32_t size = 65536 + 32768 - rest;
        const std::string page3 = page("three", 500).substr(0, size - k_page1.size() - k_page2.size());
        chmw_add_file(b, "/c3.htm", page3, c);
        LzxencOptions o;
        o.window_bits = 16;
        o.blocks = {{LZXENC_VERBATIM, 65536}, {LZXENC_VERBATIM, 32768 - 6232}, {LZXENC_VERBATIM, 6232}};
        chmw_compress_with(b, c, o, ChmwBytes(rest, 0));
        if (!by_intervals) packed(b).reset_interval = 2 * packed(b).window_code;
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2, "c3.htm=" + page3});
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
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, chmt_lost("one-past", "beyond the end of its section") +
                           chmt_lost("beyond", "beyond the end of its section") +
                           chmt_lost("huge", "beyond the end of its section") + chmt_summary(3, 10));
    const std::string all = k_page1 + k_page2;
    expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2, "last10=" + all.substr(all.size() - 10),
                "middle=head", "zero-at-end=", "one-past=", "beyond=", "huge=", "after.txt=after"});
}

// Directory numbers above 32 bits, which once wrapped onto bytes the file does hold: each object
// is measured whole against the file and its section and named lost, exit status 1; the library
// lists such an entry at its whole length.
TEST_F(DriverTest, DirectoryNumbersAboveThirtyTwoBitsAreMeasuredWhole) {
    const uint64_t k_2_32 = uint64_t(1) << 32;
    ChmwBuilder b = compressed_container();
    chmw_add_entry(b, "/offset", 0, k_2_32, 5);                        // 0 in 32 bits: /plain.txt
    chmw_add_entry(b, "/length", 0, 0, k_2_32 + 5);                    // 5 in 32 bits
    chmw_add_entry(b, "/packed-offset", 1, k_2_32, 10);                // the section's first 10 bytes
    chmw_add_raw_entry(b, chmw_entry("/section", k_2_32 + 1, 0, 10));  // section 1
    // An offset of 65 bits, then an entry read as it comes.
    chmw_add_raw_entry(b, {7, '/', 'h', 'u', 'g', 'e', '0', '1', 0x00, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                           0x80, 0x00, 0x05});
    chmw_add_file(b, "/after.txt", "after");
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, chmt_lost("offset", "beyond the end of the file") +
                           chmt_lost("length", "beyond the end of the file") +
                           chmt_lost("packed-offset", "beyond the end of its section") +
                           chmt_lost("section", "no such section") + chmt_lost("huge01", "beyond the end of the file") +
                           chmt_summary(5, 9));
    expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2, "offset=", "length=", "packed-offset=",
                "section=", "huge01=", "after.txt=after"});

    chmtree_file* file = nullptr;
    ASSERT_EQ(chmtree_open_path(at("c.chm").c_str(), nullptr, &file), CHMTREE_OK);
    size_t index = 0;
    chmtree_entry entry{};
    ASSERT_EQ(chmtree_find(file, "/length", 7, 0, &index), CHMTREE_OK);
    ASSERT_EQ(chmtree_entry_at(file, index, &entry), CHMTREE_OK);
    EXPECT_EQ(entry.length, k_2_32 + 5);
    // A range is read where its own bytes lie: the first five do, those past 2^32 do not.
    uint8_t bytes[5];
    EXPECT_EQ(chmtree_read(file, index, k_2_32, bytes, 5), CHMTREE_LOST_PAST_FILE_END);
    ASSERT_EQ(chmtree_read(file, index, 0, bytes, 5), CHMTREE_OK);
    EXPECT_EQ(std::string(bytes, bytes + 5), "plain");
    ASSERT_EQ(chmtree_find(file, "/section", 8, 0, &index), CHMTREE_OK);
    ASSERT_EQ(chmtree_entry_at(file, index, &entry), CHMTREE_OK);
    EXPECT_EQ(entry.section, UINT32_MAX) << "a section number above 2^32 - 1 names no section, as 2^32 - 1 does";
    chmtree_close(file);
}

TEST_F(DriverTest, ShorterDecodedLengthCutsTheSection) {
    ChmwBuilder b = compressed_container();
    // The ResetTable says the section ends 10 bytes into /c2.htm.
    packed(b).uncompressed_length = uint32_t(k_page1.size() + 10);
    chmw_add_entry(b, "/c2-head", 1, uint32_t(k_page1.size()), 10);
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, chmt_lost("c2.htm", "beyond the end of its section") + chmt_summary(1, 4));
    expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=", "c2-head=" + k_page2.substr(0, 10)});
}

// ---------------------------------------------------------------------------------------------
// A damaged table of sections, and a file cut short
// ---------------------------------------------------------------------------------------------

struct NameListCase {
    const char* what;
    std::function<void(ChmwBuilder&)> damage;
    std::vector<std::string> expected;  // out/ afterwards
    std::string err;                    // the whole of stderr; the status is 1 unless it is empty
};

TEST_F(DriverTest, DamagedNameListEmptiesTheObjectsOfTheSectionsItLoses) {
    const std::vector<std::string> all = {"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2};
    const std::vector<std::string> none = {"plain.txt=", "c1.htm=", "c2.htm="};
    const std::vector<std::string> first_only = {"plain.txt=plain", "c1.htm=", "c2.htm="};
    const std::string no_section = chmt_lost("plain.txt", "no such section") + chmt_lost("c1.htm", "no such section") +
                                   chmt_lost("c2.htm", "no such section") + chmt_summary(3, 3);
    const std::string second_lost = chmt_lost("c1.htm", "no such section") + chmt_lost("c2.htm", "no such section") +
                                    chmt_summary(2, 3);
    const std::string read_as_stored = chmt_lost("c1.htm", "beyond the end of the file") +
                                       chmt_lost("c2.htm", "beyond the end of the file") + chmt_summary(2, 3);
    auto namelist = [](ChmwBuilder& b) -> ChmwBytes& {
        b.namelist_bytes = chmw_namelist({u"Uncompressed", u"MSCompressed"});
        return *b.namelist_bytes;
    };
    const NameListCase cases[] = {
        {"no NameList", [](ChmwBuilder& b) { b.namelist = false; }, none, no_section},
        {"NameList of 3 bytes", [&](ChmwBuilder& b) { namelist(b).resize(3); }, none, no_section},
        {"NameList cut after its first record", [&](ChmwBuilder& b) { namelist(b).resize(32); }, first_only,
         second_lost},
        {"NameList declaring 65535 sections, holding two", [&](ChmwBuilder& b) { chmw_put_u16(namelist(b), 2, 0xFFFF); },
         all, ""},
        {"NameList declaring no section", [&](ChmwBuilder& b) { chmw_put_u16(namelist(b), 2, 0); }, none, no_section},
        {"first name length running past the NameList",
         [&](ChmwBuilder& b) { chmw_put_u16(namelist(b), 4, 0xFFFF); }, none, no_section},
        // No longer "MSCompressed": the section is read as stored, from section 0, where the
        // objects' offsets lie beyond the end of the file.
        {"compressed section renamed",
         [](ChmwBuilder& b) { b.namelist_bytes = chmw_namelist({u"Uncompressed", u"MSCompressex"}); }, first_only,
         read_as_stored},
    };
    for (const NameListCase& c : cases) {
        fresh();
        ChmwBuilder b = compressed_container();
        c.damage(b);
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, c.err.empty() ? 0 : 1) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, c.err) << c.what;
        expect_out(c.expected, c.what);
    }
}

struct TruncationCase {
    const char* what;
    size_t size;                        // bytes left of the file
    std::string err;                    // the whole of stderr; the status is 1 unless it is empty
    std::vector<std::string> expected;  // out/ afterwards
};

TEST_F(DriverTest, TruncatedFileGivesTheObjectsThatLieWholeInIt) {
    // Section 0 with the NameList first, then the stored objects, then the compressed section's
    // own objects; the file ends with its Content.
    ChmwBuilder b = chmw_builder();
    b.namelist = false;
    const ChmwBytes names = chmw_namelist({u"Uncompressed", u"MSCompressed"});
    chmw_place(b, 0, 0, names);
    chmw_add_entry(b, "::DataSpace/NameList", 0, 0, names.size());
    chmw_add_file(b, "/plain.txt", "plain");
    chmw_add_dir(b, "/d/");
    chmw_add_file(b, "/d/second.txt", "second");
    const uint32_t c = chmw_add_section(b, "MSCompressed", true);
    chmw_add_file(b, "/c1.htm", k_page1, c);
    chmw_add_file(b, "/c2.htm", k_page2, c);
    chmw_compress(b, c);
    const ChmwImage image = chmw_layout(b);
    const ChmwBytes whole = chmw_render(image);
    const size_t content = chmw_content_offset(image);
    const size_t second = content + b.items[3].offset;
    const size_t stream = packed(b).lzx.size();
    ASSERT_EQ(content + image.content.size(), whole.size());

    const std::vector<std::string> empty_files = {"plain.txt=", "d/", "d/second.txt=", "c1.htm=", "c2.htm="};
    const std::string no_directory = "c.chm: no directory of a help file found in it (not a CHM file, or cut short)\n";
    const std::string past_end = "beyond the end of the file";
    // The compressed objects lie in the stream's first reset interval: a cut anywhere in the
    // stream loses both.
    auto stream_cut = [&](size_t held) {
        return warning(held, stream) + chmt_lost("c1.htm", past_end) + chmt_lost("c2.htm", past_end) +
               chmt_summary(2, 5);
    };
    const TruncationCase cases[] = {
        {"nothing left", 0, no_directory, {}},
        {"the file header cut", 50, no_directory, {}},
        {"the directory whole, no content", content,
         chmt_lost("plain.txt", "no such section") + chmt_lost("d/second.txt", "no such section") +
             chmt_lost("c1.htm", "no such section") + chmt_lost("c2.htm", "no such section") + chmt_summary(4, 5),
         empty_files},
        // The compressed section's own objects lie after /d/second.txt: gone with it.
        {"cut inside /d/second.txt", second + 3,
         chmt_lost("d/second.txt", past_end) + chmt_lost("c1.htm", "its section cannot be decoded") +
             chmt_lost("c2.htm", "its section cannot be decoded") + chmt_summary(3, 5),
         {"plain.txt=plain", "d/", "d/second.txt=", "c1.htm=", "c2.htm="}},
        {"cut at the start of the compressed stream", whole.size() - stream + 1, stream_cut(1),
         {"plain.txt=plain", "d/", "d/second.txt=second", "c1.htm=", "c2.htm="}},
        {"the last byte missing", whole.size() - 1, stream_cut(stream - 1),
         {"plain.txt=plain", "d/", "d/second.txt=second", "c1.htm=", "c2.htm="}},
        {"whole", whole.size(), "",
         {"plain.txt=plain", "d/", "d/second.txt=second", "c1.htm=" + k_page1, "c2.htm=" + k_page2}},
    };
    for (const TruncationCase& t : cases) {
        fresh();
        ChmtRun run = extract(ChmwBytes(whole.begin(), whole.begin() + long(t.size)));
        EXPECT_EQ(run.exit_code, t.err.empty() ? 0 : 1) << t.what << ": " << run.err;
        EXPECT_EQ(run.err, t.err) << t.what;
        expect_out(t.expected, t.what);
    }
}

}  // namespace
