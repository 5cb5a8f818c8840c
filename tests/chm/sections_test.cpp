// The table of content sections built from "::DataSpace/NameList": names, which section is
// compressed, where each section's data begins, and NameLists that are short or missing.
#include <cstring>

#include "reader_fixture.h"

namespace {

// The index is not range-checked here, so the tests assert section_count() before they ask for a
// record.
const ChmContentSection& record(ChmFile* chm, int i) { return chm->sections->records[i]; }

// A builder whose NameList is exactly `bytes`, listed at its real length.
ChmwBuilder with_namelist(const ChmwBytes& bytes) {
    ChmwBuilder b = chmw_builder();
    b.namelist_bytes = bytes;
    return b;
}

TEST_F(ReaderTest, UncompressedAndCompressedSections) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/first.htm", std::string(300, 'a'));  // so section 1's Content does not start at 0
    uint32_t s = chmw_add_section(b, "MSCompressed", true);
    b.sections[s].data = chmw_bytes("decoded bytes");
    b.sections[s].lzx = ChmwBytes(40, 0xAB);
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(section_count(), 2);

    EXPECT_STREQ(record(chm, 0).name, "Uncompressed");
    EXPECT_EQ(record(chm, 0).is_compressed, 0);
    EXPECT_EQ(record(chm, 0).section_offset, 0u);

    // The expected offset is taken from the directory entry for the section's Content object
    // rather than written as a number, so the test holds wherever the builder places the data. The
    // check for a nonzero offset matters: with 0, a record whose offset was left unset would pass
    // too.
    const ChmDirEntry* content = chm_find_entry(chmw_content_name("MSCompressed").c_str(), chm->entries.get());
    ASSERT_NE(content, nullptr);
    ASSERT_NE(content->offset, 0u);
    EXPECT_STREQ(record(chm, 1).name, "MSCompressed");
    EXPECT_EQ(record(chm, 1).is_compressed, 1);
    EXPECT_EQ(record(chm, 1).section_offset, content->offset);

    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(record(chm, i).cache, nullptr) << "nothing is decoded while opening";
        EXPECT_EQ(record(chm, i).cache_length, 0u);
    }
}

struct NameCase {
    // A u16string can hold a 0 inside the name. The last case needs that: its explicit length of
    // 14 covers 12 letters, the 0 and the X. Without the length, construction would stop at the 0
    // and the case would repeat the first one.
    std::u16string name;
    int compressed;
};

TEST_F(ReaderTest, OnlyTheExactNameMSCompressedIsCompressed) {
    const NameCase cases[] = {
        {u"MSCompressed", 1},
        {u"mscompressed", 0},
        {u"MSCOMPRESSED", 0},
        {u"MSCompressedX", 0},
        {u"MSCompressed ", 0},
        {u"MSCompresse", 0},
        {u" MSCompressed", 0},
        {u"", 0},
        {u"Uncompressed", 0},
        {std::u16string(u"MSCompressed\0X", 14), 1},  // the name ends at its first 0
    };
    for (const NameCase& c : cases) {
        ASSERT_NE(open(with_namelist(chmw_namelist({u"Uncompressed", c.name}))), nullptr);
        ASSERT_EQ(section_count(), 2);
        EXPECT_EQ(record(chm, 1).is_compressed, c.compressed) << record(chm, 1).name;
    }
    // The first section is tested the same way.
    ASSERT_NE(open(with_namelist(chmw_namelist({u"MSCompressed"}))), nullptr);
    ASSERT_EQ(section_count(), 1);
    EXPECT_EQ(record(chm, 0).is_compressed, 1);
}

TEST_F(ReaderTest, CharactersKeepTheirLowByte) {
    // The low bytes are 0x41, 0x42, 0xFF, 0x63 and 0x7A, so U+0141 becomes 'A', U+2042 becomes 'B'
    // and U+7F7A becomes 'z'.
    ASSERT_NE(open(with_namelist(chmw_namelist({u"\u0141\u2042\u00FFc\u7F7A"}))), nullptr);
    ASSERT_EQ(section_count(), 1);
    // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
    // 'c' is one.
    EXPECT_STREQ(record(chm, 0).name, "AB\xFF" "cz");
}

TEST_F(ReaderTest, ZeroSectionsGiveAnEmptyTable) {
    ASSERT_NE(open(with_namelist(chmw_namelist({}))), nullptr);
    EXPECT_EQ(section_count(), 0);
}

TEST_F(ReaderTest, ManySections) {
    std::vector<std::u16string> names;
    // 300 is more than a byte can hold: a count cut to 8 bits would come out as 44.
    for (int i = 0; i < 300; i++) names.push_back(chmw_widen("S" + std::to_string(i)));
    ASSERT_NE(open(with_namelist(chmw_namelist(names))), nullptr);
    ASSERT_EQ(section_count(), 300);
    EXPECT_STREQ(record(chm, 0).name, "S0");
    EXPECT_STREQ(record(chm, 299).name, "S299");
}

// ---------------------------------------------------------------------------------------------
// Section offsets
// ---------------------------------------------------------------------------------------------

struct OffsetCase {
    const char* what;
    std::vector<uint32_t> listed;  // offsets of entries named "::DataSpace/Storage/Two/Content", in order
    uint32_t expected;
};

const OffsetCase k_offsets[] = {
    {"not listed", {}, 0},
    {"listed once", {700}, 700},
    {"the last match wins", {100, 200, 300}, 300},
    {"the last match wins even when smaller", {900, 50}, 50},
};

TEST_F(ReaderTest, SectionOffsetIsTheLastListedContentObject) {
    for (const OffsetCase& c : k_offsets) {
        ChmwBuilder b = chmw_builder();
        uint32_t two = chmw_add_section(b, "Two");
        // Keeps the builder from listing a Content entry of its own for "Two", so the matching
        // entries are exactly those in c.listed. The "not listed" case depends on this.
        b.sections[two].list_content = false;
        for (uint32_t offset : c.listed) chmw_add_entry(b, chmw_content_name("Two"), 0, offset, 0);
        // These two are added after the real matches. As the last match wins, a comparison by
        // prefix or without regard to case would replace the expected offset with 999 or 998.
        chmw_add_entry(b, chmw_content_name("Twos"), 0, 999, 0);   // near misses never match
        chmw_add_entry(b, chmw_content_name("two"), 0, 998, 0);
        ASSERT_NE(open(b), nullptr) << c.what;
        ASSERT_EQ(section_count(), 2) << c.what;
        EXPECT_EQ(record(chm, 1).section_offset, c.expected) << c.what;
    }
}

TEST_F(ReaderTest, FirstSectionOffsetIsAlwaysZero) {
    ChmwBuilder b = chmw_builder();
    // This entry matches the name of section 0, yet that record must stay at 0 while section 1,
    // with the same name, takes 4000. The zero thus comes from the section's position, not from
    // its name or a failed lookup.
    chmw_add_entry(b, chmw_content_name("Uncompressed"), 0, 4000, 10);
    chmw_add_section(b, "Uncompressed");  // the same name again as section 1
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(section_count(), 2);
    EXPECT_EQ(record(chm, 0).section_offset, 0u);
    EXPECT_EQ(record(chm, 1).section_offset, 4000u);
}

// ---------------------------------------------------------------------------------------------
// The NameList object itself
// ---------------------------------------------------------------------------------------------

TEST_F(ReaderTest, NameListIsReadFromSectionZeroWhateverItsEntrySays) {
    // Section 1 is the compressed one here, and 7 and 0xFFFFFFFF are beyond the two sections of
    // this file.
    for (uint32_t claimed : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        ChmwBuilder b = chmw_builder();
        chmw_add_file(b, "/pad", std::string(64, 'p'));
        chmw_add_section(b, "MSCompressed", true);
        b.namelist_section = claimed;
        ASSERT_NE(open(b), nullptr) << claimed;
        ASSERT_EQ(section_count(), 2) << claimed;
        EXPECT_STREQ(record(chm, 0).name, "Uncompressed");
        EXPECT_STREQ(record(chm, 1).name, "MSCompressed");
    }
}

TEST_F(ReaderTest, NameListLengthFieldIsNotExamined) {
    for (uint16_t field : {0, 1, 0xFFFF}) {
        ChmwBytes names = chmw_namelist({u"Uncompressed", u"Other"});
        // Overwrites just the first two bytes; the section count at offset 2 stays intact. None of
        // the three values fits this 44-byte table.
        chmw_put_u16(names, 0, field);
        ASSERT_NE(open(with_namelist(names)), nullptr);
        ASSERT_EQ(section_count(), 2) << field;
        EXPECT_STREQ(record(chm, 1).name, "Other");
    }
}

TEST_F(ReaderTest, MissingNameListGivesNoSections) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.htm", "page");
    b.namelist = false;
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(section_count(), 0);
    // Opening still succeeds without the table, and the directory keeps its one file.
    EXPECT_EQ(chm->entries->count, 1);
}

TEST_F(ReaderTest, ShortNameListGivesTheSectionsReadWhole) {
    // Records: "Uncompressed" takes 2 + 26 bytes after the 4-byte head, "MSCompressed" 2 + 26 more.
    const ChmwBytes full = chmw_namelist({u"Uncompressed", u"MSCompressed", u"Third"});
    // The head states three sections in each case where it can be read, so the expected number
    // follows from the records that fit, not from the stated count. The first record ends at 4 +
    // 28 = 32 and the second at 60; "Third" takes 2 + 12 more, which makes 74, so 73 bytes still
    // give two.
    const struct {
        uint32_t length;  // the NameList entry's length
        int sections;
    } cases[] = {
        {0, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0},
        {31, 0},               // first terminator cut
        {32, 1},               // first record whole
        {33, 1}, {59, 1},
        {60, 2},               // second record whole
        {uint32_t(full.size()) - 1, 2},
        {uint32_t(full.size()), 3},
    };
    for (const auto& c : cases) {
        // The whole table lies in the file; only the entry's length says where it ends.
        ChmwBuilder b = chmw_builder();
        // The builder's own NameList is turned off so that the entry added below, with its chosen
        // length, is the one found.
        b.namelist = false;
        chmw_place(b, 0, 0, full);
        chmw_add_file(b, "/after", "0123456789abcdef0123456789abcdef");
        chmw_add_entry(b, "::DataSpace/NameList", 0, 0, c.length);
        ASSERT_NE(open(b), nullptr) << c.length;
        EXPECT_EQ(section_count(), c.sections) << "NameList of " << c.length << " bytes";
        for (int i = 0; i < section_count(); i++)
            EXPECT_STREQ(record(chm, i).name, i == 0 ? "Uncompressed" : i == 1 ? "MSCompressed" : "Third");
    }
}

TEST_F(ReaderTest, NameListCutByTheEndOfTheFileIsNotRead) {
    // An object that runs past the end of the file is not delivered at all, so there is no
    // NameList to read sections from.
    ChmwImage image = chmw_layout(with_namelist(chmw_namelist({u"Uncompressed", u"MSCompressed"})));
    ChmwBytes bytes = chmw_render(image);
    // The cut comes after rendering, so the directory still states the full 60 bytes while 57
    // remain. The first record, which ends at 32, is intact, but unlike a short entry length this
    // yields no sections at all.
    bytes.resize(bytes.size() - 3);  // the NameList is the last object in the file
    ASSERT_NE(open(bytes), nullptr);
    EXPECT_EQ(section_count(), 0);
}

TEST_F(ReaderTest, LongSectionNamesAreCutTo255Bytes) {
    // 255 is the longest name kept whole and 256 the first that is cut.
    for (size_t length : {255, 256, 300, 1000}) {
        std::u16string longname(length, u'L');
        ASSERT_NE(open(with_namelist(chmw_namelist({longname, u"Next"}))), nullptr) << length;
        ASSERT_EQ(section_count(), 2) << length;
        const ChmContentSection& first = record(chm, 0);
        EXPECT_EQ(strnlen(first.name, sizeof first.name), 255u) << length;
        EXPECT_EQ(first.name[255], 0) << length;
        // The step must follow the stated length, not the characters kept. A 300-character record
        // takes 2 + 600 + 2 bytes; stepping by 255 characters would land among the remaining L's.
        EXPECT_STREQ(record(chm, 1).name, "Next") << "the cursor steps past the whole record";
    }
}

TEST_F(ReaderTest, NameWithoutTerminatorStillEndsWithNul) {
    ChmwBytes names;
    chmw_put_u16(names, 0, 0);      // length field
    chmw_put_u16(names, 2, 1);      // one section
    // The length counts 16-bit characters, not bytes: the name fills offsets 6 to 9 and the
    // terminator's place is 6 + 2 * 2 = 10.
    chmw_put_u16(names, 4, 2);      // name length 2
    chmw_put_u16(names, 6, 'a');
    chmw_put_u16(names, 8, 'b');
    chmw_put_u16(names, 10, 'c');   // where the terminator belongs
    ASSERT_NE(open(with_namelist(names)), nullptr);
    ASSERT_EQ(section_count(), 1);
    const ChmContentSection& s = record(chm, 0);
    // strnlen returns the full array size when it finds no 0, so a smaller result proves the name
    // ends inside the array.
    EXPECT_LT(strnlen(s.name, sizeof s.name), sizeof s.name);
    // Compares two characters, which leaves open whether the 'c' is kept.
    EXPECT_EQ(std::strncmp(s.name, "ab", 2), 0);
}

}  // namespace
