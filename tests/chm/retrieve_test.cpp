// Delivering objects by name from uncompressed sections: direct reads at content offset +
// section offset + entry offset, and the failure form for what cannot be delivered whole.
#include "reader_fixture.h"

namespace {

TEST_F(ReaderTest, ObjectsOfSectionZeroAreReadAtTheirOffsets) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.htm", "<html>a</html>");
    chmw_add_file(b, "/empty", "");
    // The bytes go in at offset 5000 without a directory entry, so the next line has to list them.
    // This leaves a stretch between the small objects and this one, and shows that the reader goes
    // by the entry's offset, not by the order of entries.
    chmw_place(b, 0, 5000, chmw_bytes("far away"));
    chmw_add_entry(b, "/far.txt", 0, 5000, 8);
    // Six bytes from offset 3 of "<html>a</html>" are "ml>a</". Entries may share bytes, and a
    // read can begin in the middle of another object.
    chmw_add_entry(b, "/overlap", 0, 3, 6);  // inside /a.htm
    chmw_add_file(b, "/b.bin", ChmwBytes{0, 1, 2, 0xFF, 0, 0x80});
    ASSERT_NE(open(b), nullptr);

    expect_object("/a.htm", "<html>a</html>");
    expect_object("/empty", "");
    expect_object("/far.txt", "far away");
    expect_object("/overlap", "ml>a</");
    // The explicit length 6 is needed because the data begins with a zero byte; without it the
    // expected string would be empty.
    expect_object("/b.bin", std::string("\0\1\2\xFF\0\x80", 6));
    expect_object("/a.htm", "<html>a</html>");  // a second retrieval reads it again
}

TEST_F(ReaderTest, UnknownNameGivesTheFailureForm) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.htm", "page");
    ASSERT_NE(open(b), nullptr);
    // Names must match exactly: these differ from "/a.htm" in letter case, a missing last letter,
    // a missing leading slash, being empty, and a trailing slash.
    for (const char* name : {"/A.htm", "/a.ht", "a.htm", "", "/a.htm/"}) expect_nothing(name);
}

TEST_F(ReaderTest, TwoEntriesOfOneNameDeliverTheFirst) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/same.htm", "first");
    chmw_add_file(b, "/same.htm", "second");
    ASSERT_NE(open(b), nullptr);
    expect_object("/same.htm", "first");
}

TEST_F(ReaderTest, FurtherUncompressedSectionsAddTheirSectionOffset) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/zero.txt", "section zero bytes, enough to shift what follows");
    uint32_t two = chmw_add_section(b, "Two");
    uint32_t three = chmw_add_section(b, "Three");
    chmw_add_file(b, "/two-a.txt", "TWO-A", two);
    chmw_add_file(b, "/two-b.txt", "TWO-B", two);
    chmw_add_file(b, "/three.txt", "THREE", three);
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(section_count(), 3);
    // These two checks guard the test itself. If the section offsets were zero or equal, a reader
    // that left them out or mixed them up could still deliver the right text.
    ASSERT_NE(chm->sections->records[1].section_offset, 0u);
    ASSERT_NE(chm->sections->records[2].section_offset, chm->sections->records[1].section_offset);

    expect_object("/zero.txt", "section zero bytes, enough to shift what follows");
    expect_object("/two-a.txt", "TWO-A");
    expect_object("/two-b.txt", "TWO-B");
    expect_object("/three.txt", "THREE");
}

TEST_F(ReaderTest, SectionWithoutContentObjectStartsAtSectionZero) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/zero.txt", "0123456789");
    uint32_t two = chmw_add_section(b, "Two");
    // Without a listed content object the section offset stays 0, so entry offset 2 with length 3
    // picks "234" out of "0123456789".
    b.sections[two].list_content = false;
    chmw_add_entry(b, "/two.txt", two, 2, 3);  // offset 0 plus 2 in section 0
    ASSERT_NE(open(b), nullptr);
    expect_object("/two.txt", "234");
}

TEST_F(ReaderTest, SectionWithoutRecordGivesTheFailureForm) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/ok.txt", "fine");
    chmw_add_entry(b, "/one.txt", 1, 0, 4);  // one section only
    // The largest 32-bit section number would turn into -1 or wrap to 0 under careless index
    // arithmetic, so it is tried beside the plain off-by-one case above.
    chmw_add_entry(b, "/big.txt", 0xFFFFFFFF, 0, 4);
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(section_count(), 1);
    expect_object("/ok.txt", "fine");
    expect_nothing("/one.txt");
    expect_nothing("/big.txt");
}

TEST_F(ReaderTest, NoNameListMeansNoSectionForAnyObject) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.htm", "page");
    // The page's bytes and entry are still in the file, but with no section records even an object
    // of section 0 cannot be resolved.
    b.namelist = false;
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(section_count(), 0);
    expect_nothing("/a.htm");
}

TEST_F(ReaderTest, ObjectRunningPastTheEndOfTheFileIsNotDelivered) {
    ChmwBuilder b = chmw_builder();
    // The name list is placed by hand at the start of section 0, so that "/last.txt" can be the
    // last data in the file and its end is the end of the file.
    b.namelist = false;
    b.namelist_bytes = chmw_namelist({u"Uncompressed"});
    chmw_place(b, 0, 0, *b.namelist_bytes);
    chmw_add_entry(b, "::DataSpace/NameList", 0, 0, uint32_t(b.namelist_bytes->size()));
    const uint32_t start = uint32_t(b.sections[0].data.size());
    chmw_add_file(b, "/last.txt", "the last bytes");  // the file ends with it
    // "the last bytes" is 14 bytes long, so a read of 15 from start is one too many, while start +
    // 4 with length 10 ends exactly at the end.
    const uint32_t end = start + 14;
    chmw_add_entry(b, "/one-more", 0, start, 15);
    chmw_add_entry(b, "/starts-at-end", 0, end, 1);
    // An empty object at the very end needs no bytes, so it is delivered, unlike the one-byte
    // object at the same offset.
    chmw_add_entry(b, "/empty-at-end", 0, end, 0);
    chmw_add_entry(b, "/far", 0, end + 1000, 1);
    // Adding this length to the content offset in 32 bits would wrap to a small number that seems
    // to lie inside the file.
    chmw_add_entry(b, "/huge", 0, 0, 0xFFFFFFFF);
    chmw_add_entry(b, "/tail", 0, start + 4, 10);
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(section_count(), 1);

    expect_object("/last.txt", "the last bytes");
    expect_object("/tail", "last bytes");
    expect_object("/empty-at-end", "");
    expect_nothing("/one-more");
    expect_nothing("/starts-at-end");
    expect_nothing("/far");
    expect_nothing("/huge");
}

TEST_F(ReaderTest, ContentOffsetComesFromBytes88To91) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.txt", "moved");
    ChmwImage image = chmw_layout(b);
    image.content_offset = chmw_content_offset(image) + 777;  // a gap before section 0
    ASSERT_NE(open(image), nullptr);
    expect_object("/a.txt", "moved");
}

TEST_F(ReaderTest, DirectoryMayLieAnywhere) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.txt", "found");
    ChmwImage image = chmw_layout(b);
    image.directory_offset = 0x1000;
    ASSERT_NE(open(image), nullptr);
    EXPECT_EQ(names().size(), 2u);
    expect_object("/a.txt", "found");
}

// ---------------------------------------------------------------------------------------------
// A compressed section that describes itself must not be entered again without end
// ---------------------------------------------------------------------------------------------

TEST_F(ReaderTest, CompressedSectionHoldingItsOwnControlDataFails) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/plain.txt", "plain");
    uint32_t c = chmw_add_section(b, "MSCompressed", true);
    b.sections[c].data = chmw_bytes("0123456789");
    b.sections[c].lzx = ChmwBytes(16, 0);
    b.sections[c].list_control = false;
    // Reading this object needs section 1 unpacked, and unpacking section 1 needs this object: a
    // circle the reader has to break by failing.
    chmw_add_entry(b, chmw_control_name("MSCompressed"), c, 0, 28);  // claims to lie in section 1
    chmw_add_entry(b, "/packed.txt", c, 0, 10);
    ASSERT_NE(open(b), nullptr);

    ChmtStderrCapture capture;
    chmt_capture_stderr_begin(&capture, dir.path);
    Got got = retrieve("/packed.txt");
    std::string err = chmt_capture_stderr_end(&capture);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.length, 0u);
    EXPECT_FALSE(got.has_buffer);
    // The failed attempt must leave no half-built cache on the section record.
    EXPECT_EQ(chm->sections->records[c].cache, nullptr);
    EXPECT_EQ(err, "");
    // The failure stays confined to the compressed section; the same open file still delivers from
    // section 0.
    expect_object("/plain.txt", "plain");
}

}  // namespace
