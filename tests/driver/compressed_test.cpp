// Objects of the compressed section as the command writes them: decoded whole, and for every
// way the section cannot be decoded, the message it prints (once per object, since each object
// tries again) and an empty file for each of its objects, with the walk going on to exit 0; and
// what a damaged table of sections or a file cut short leaves of them.
#include <functional>
#include <optional>

#include "driver_fixture.h"

namespace {

// Builds small containers in memory, changes one thing in each, runs the command on them, and
// compares the exit status, the text on stderr and the files left in out/. The sample pages and
// compressed_container() give most tests the same sound starting point: one stored object and two
// compressed ones. Most tests are tables whose cases pair a change to the builder with the
// expected result. The change must come before extract(), which turns the builder into the
// container that is read; the truncation test instead renders the bytes first and passes extract()
// a shortened copy.
std::string page(const char* title, int repeat) {
    std::string out = std::string("<html><head><title>") + title + "</title></head><body>\n";
    for (int i = 0; i < repeat; i++)
        out += "<p>Paragraph " + std::to_string(i) + " of " + title + ": some text that repeats.</p>\n";
    return out + "</body></html>\n";
}

// By its text this page is 47,649 bytes, so it passes the 32,768 byte frame by itself; k_page2
// adds 2,129 and the decoded section is 49,778 bytes long.
const std::string k_page1 = page("one", 900);  // together more than one 32 KB frame
const std::string k_page2 = page("two", 40);

// Section 0: /plain.txt. Section 1, MSCompressed: /c1.htm and /c2.htm, compressed.
ChmwBuilder compressed_container(int window_bits = 16) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/plain.txt", "plain");
    // The returned index is what ties the two pages to this section; files added without one, such
    // as /plain.txt, are stored in section 0.
    uint32_t c = chmw_add_section(b, "MSCompressed", true);
    chmw_add_file(b, "/c1.htm", k_page1, c);
    chmw_add_file(b, "/c2.htm", k_page2, c);
    // Comes after both pages are added, since the stream has to cover them. Entries that tests add
    // later only point into the section's existing bytes.
    chmw_compress(b, c, window_bits);
    return b;
}

// Returns a reference into the builder, so a change made through it reaches the container that
// extract() builds. Index 1 holds as long as the compressed section is the first one added after
// section 0.
ChmwSection& packed(ChmwBuilder& b) { return b.sections[1]; }

// The length of the Content found comes first, the length the ResetTable gives second. The space
// before the newline belongs to the message, because the tests compare stderr exactly.
std::string warning(size_t content, size_t compressed) {
    return "Warning: Content Length not same as Compressed Length (without padding) " + std::to_string(content) + " " +
           std::to_string(compressed) + " \n";
}

// The factor is the number of objects in the compressed section, /c1.htm and /c2.htm; a third
// object there would need a third copy of the message.
std::string twice(const std::string& s) { return s + s; }

// An empty err and an absent one differ: "" demands a silent run, while std::nullopt leaves stderr
// unchecked. The status and the output files are checked in both cases.
struct FailCase {
    const char* what;
    std::function<void(ChmwSection&)> damage;
    std::optional<std::string> err;  // the whole of stderr; nothing when the reader may choose
};

TEST_F(DriverTest, UndecodableSectionGivesEmptyObjectsAndGoesOn) {
    ChmwBuilder intact = compressed_container();
    // Measured on an undamaged container because the expected warnings are put together before any
    // case builds its own; every case compresses the same pages with the same window.
    const size_t stream = packed(intact).lzx.size();
    // Window codes are powers of two from 1 to 64, and a bad one is printed in hexadecimal, so 128
    // appears as 80. Code 64 is valid in itself, but the stream was packed for code 2, so that
    // case fails in decoding and not in the header check. The corrupt streams keep their length,
    // which keeps the length warning out of stderr. Where Content is cut, compressed_length is set
    // before the resize; set afterwards, both lengths would be 4 and no warning would be due.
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
        // More decoded bytes than the stream holds: it runs out before the end.
        {"ResetTable claims 2^31 - 1 decoded bytes", [](ChmwSection& s) { s.uncompressed_length = 0x7FFFFFFF; }, ""},
        {"ResetTable claims 2^32 - 1 decoded bytes", [](ChmwSection& s) { s.uncompressed_length = 0xFFFFFFFF; }, ""},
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
        // Each string is a path, "=" and the file's content, so "c1.htm=" asks for a file with
        // nothing in it. /plain.txt must still be whole, as damage to section 1 does not touch
        // section 0.
        expect_out({"plain.txt=plain", "c1.htm=", "c2.htm="}, c.what);
    }
}

// err is a function because the expected text can depend on sizes known only once change has run.
struct GoodCase {
    const char* what;
    std::function<void(ChmwSection&)> change;
    std::function<std::string(const ChmwSection&)> err;  // the whole of stderr
};

TEST_F(DriverTest, DecodableSectionGivesEveryObject) {
    // The sizes 20 and 28 are the smallest accepted, the counterparts of the 19 and 27 byte tables
    // among the failing cases. With 100 bytes added to a stream of n, the warning gives n + 100
    // and then n, and both pages still decode.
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
        // packed(b) is the section after the change, so lzx.size() here already counts any
        // padding.
        EXPECT_EQ(run.err, c.err(packed(b))) << c.what;
        expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2}, c.what);
    }
}

TEST_F(DriverTest, EveryWindowCodeSelectsItsWindow) {
    // The codes run from 1 for 15 bits, through 2 for 16, to 64 for 21.
    for (int bits = 15; bits <= 21; bits++) {
        fresh();
        ChmwBuilder b = compressed_container(bits);
        // Stops the test if the builder wrote another code, since the run below would then not be
        // exercising the window named in its messages.
        ASSERT_EQ(packed(b).window_code, 1u << (bits - 15));
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 0) << "window bits " << bits << ": " << run.err;
        EXPECT_EQ(run.err, "") << "window bits " << bits;
        expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2},
                   "window bits " + std::to_string(bits));
    }
}

// Offsets of these entries count from the start of the decoded section, where /c2.htm follows
// /c1.htm directly. An object that does not fit is written empty, not shortened, and nothing is
// printed for it.
TEST_F(DriverTest, ObjectsAreCutOutOfTheDecodedSection) {
    ChmwBuilder b = compressed_container();
    // 49,778 with these pages, which puts /last10 at 49,768 and /one-past at 49,769, where its 10
    // bytes would end at 49,779.
    const uint32_t end = uint32_t(packed(b).data.size());
    chmw_add_entry(b, "/last10", 1, end - 10, 10);    // ends exactly at the end of the section
    chmw_add_entry(b, "/middle", 1, 7, 4);            // "head" of "<html><head>"
    // A valid object, although its result looks the same as that of the three that do not fit.
    chmw_add_entry(b, "/zero-at-end", 1, end, 0);
    chmw_add_entry(b, "/one-past", 1, end - 9, 10);   // runs one byte past the end
    chmw_add_entry(b, "/beyond", 1, end + 100, 1);
    chmw_add_entry(b, "/huge", 1, 0, 0xFFFFFFFF);
    // Added after the entries that do not fit, to show that the walk gets past them.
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
    // Starts where /c2.htm does but ends exactly at the shortened length, 47,659, so it comes out;
    // /c2.htm itself needs 2,129 bytes from there and is left empty, without its first 10.
    chmw_add_entry(b, "/c2-head", 1, uint32_t(k_page1.size()), 10);
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expect_out({"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=", "c2-head=" + k_page2.substr(0, 10)});
}

// ---------------------------------------------------------------------------------------------
// A damaged table of sections, and a file cut short
// ---------------------------------------------------------------------------------------------

struct NameListCase {
    const char* what;
    std::function<void(ChmwBuilder&)> damage;
    std::vector<std::string> expected;  // out/ afterwards; stderr stays empty and the status 0
};

TEST_F(DriverTest, DamagedNameListEmptiesTheObjectsOfTheSectionsItLoses) {
    const std::vector<std::string> all = {"plain.txt=plain", "c1.htm=" + k_page1, "c2.htm=" + k_page2};
    // Without a usable first name even section 0 is lost, so the stored object comes out empty
    // too.
    const std::vector<std::string> none = {"plain.txt=", "c1.htm=", "c2.htm="};
    const std::vector<std::string> first_only = {"plain.txt=plain", "c1.htm=", "c2.htm="};
    // Replaces the builder's own list with a sound one and returns it by reference, so that a case
    // can cut or patch it in place.
    auto namelist = [](ChmwBuilder& b) -> ChmwBytes& {
        b.namelist_bytes = chmw_namelist({u"Uncompressed", u"MSCompressed"});
        return *b.namelist_bytes;
    };
    // The section count is the 16-bit value at offset 2 and the first name's length the one at
    // offset 4. The cut at 32 bytes keeps 4 bytes of header and the 28 byte record of
    // "Uncompressed": 2 for the length, 24 for the name, 2 for its terminator. A count that is too
    // high does no harm, but a count of 0 loses both sections.
    const NameListCase cases[] = {
        {"no NameList", [](ChmwBuilder& b) { b.namelist = false; }, none},
        {"NameList of 3 bytes", [&](ChmwBuilder& b) { namelist(b).resize(3); }, none},
        {"NameList cut after its first record", [&](ChmwBuilder& b) { namelist(b).resize(32); }, first_only},
        {"NameList declaring 65535 sections, holding two", [&](ChmwBuilder& b) { chmw_put_u16(namelist(b), 2, 0xFFFF); },
         all},
        {"NameList declaring no section", [&](ChmwBuilder& b) { chmw_put_u16(namelist(b), 2, 0); }, none},
        {"first name length running past the NameList",
         [&](ChmwBuilder& b) { chmw_put_u16(namelist(b), 4, 0xFFFF); }, none},
        // No longer "MSCompressed": the section is read as stored, from section 0, where the
        // objects' offsets lie beyond the end of the file.
        {"compressed section renamed",
         [](ChmwBuilder& b) { b.namelist_bytes = chmw_namelist({u"Uncompressed", u"MSCompressex"}); }, first_only},
    };
    for (const NameListCase& c : cases) {
        fresh();
        ChmwBuilder b = compressed_container();
        c.damage(b);
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        expect_out(c.expected, c.what);
    }
}

struct TruncationCase {
    const char* what;
    size_t size;                        // bytes left of the file
    std::string err;                    // the whole of stderr
    std::vector<std::string> expected;  // out/ afterwards; the status is 0
};

TEST_F(DriverTest, TruncatedFileGivesTheObjectsThatLieWholeInIt) {
    // Section 0 with the NameList first, then the stored objects, then the compressed section's
    // own objects; the file ends with its Content.
    ChmwBuilder b = chmw_builder();
    // Keeps the builder from adding a list of its own; the one placed by hand at offset 0 of
    // section 0 lies ahead of all objects, so a cut further on leaves the section names readable.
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
    // Item 3 is /d/second.txt, after the NameList, /plain.txt and /d/; an entry added before it
    // shifts this index.
    const size_t second = content + b.items[3].offset;
    const size_t stream = packed(b).lzx.size();
    // The cuts measured back from the end of the file rely on the content being the last thing in
    // it.
    ASSERT_EQ(content + image.content.size(), whole.size());

    const std::vector<std::string> empty_files = {"plain.txt=", "d/", "d/second.txt=", "c1.htm=", "c2.htm="};
    // The warning gives 0 and not the bytes that remain: a Content object that is not whole in the
    // file counts as absent, even when one byte is missing.
    const std::string lost_stream = twice(warning(0, stream));
    // With the header cut no object is known and out/ stays empty. Once the directory is whole,
    // every name is created, but files stay empty until the NameList and their own bytes are
    // there. The cut at second + 3 leaves "sec" of "second", which is not written out.
    const TruncationCase cases[] = {
        {"nothing left", 0, "", {}},
        {"the file header cut", 50, "", {}},
        {"the directory whole, no content", content, "", empty_files},
        {"cut inside /d/second.txt", second + 3, "", {"plain.txt=plain", "d/", "d/second.txt=", "c1.htm=", "c2.htm="}},
        {"cut at the start of the compressed stream", whole.size() - stream + 1, lost_stream,
         {"plain.txt=plain", "d/", "d/second.txt=second", "c1.htm=", "c2.htm="}},
        {"the last byte missing", whole.size() - 1, lost_stream,
         {"plain.txt=plain", "d/", "d/second.txt=second", "c1.htm=", "c2.htm="}},
        {"whole", whole.size(), "",
         {"plain.txt=plain", "d/", "d/second.txt=second", "c1.htm=" + k_page1, "c2.htm=" + k_page2}},
    };
    for (const TruncationCase& t : cases) {
        fresh();
        ChmtRun run = extract(ChmwBytes(whole.begin(), whole.begin() + long(t.size)));
        EXPECT_EQ(run.exit_code, 0) << t.what << ": " << run.err;
        EXPECT_EQ(run.err, t.err) << t.what;
        expect_out(t.expected, t.what);
    }
}

}  // namespace
