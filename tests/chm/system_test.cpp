// The help file's facts from its system object: each record where the help compiler puts it,
// the window definition's files where the system object names none, and nothing read past an
// object whose records run short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_fixture.h"
#include "chm/chm_system.h"

namespace {

// Builds small containers with the chmw writer, opens each through the fixture and compares what
// chm_system_info reports with the records that went in. Records are pairs of a number and its
// bytes: 0 and 1 carry the contents and index names, 2 the default topic, 3 the title and 4 the
// locale, from which the code page follows. The last test asks chm_code_page directly and needs no
// container. Text records end in a NUL, which z adds as a counted character, since appending the
// literal "\0" would add nothing.
std::string z(const std::string& text) { return text + std::string(1, '\0'); }

TEST_F(ReaderTest, SystemObjectGivesTheHelpFilesFacts) {
    ChmwBuilder b = chmw_builder();
    // The records stand out of numerical order, so a reader has to go by each record's number and
    // not by its place. The title's bytes D6 D0 are expected back as they are: this layer reports
    // the code page but does not convert text.
    chmw_add_file(b, "/#SYSTEM",
                  chmw_system_object({{9, z("HHA Version 4.74.8702")},
                                      {4, chmw_locale_record(0x0804)},
                                      {2, z("docs/index.htm")},
                                      {3, z("A \xD6\xD0 title")},
                                      {0, z("Table.hhc")},
                                      {1, z("Index.hhk")}}));
    ASSERT_NE(open(b), nullptr);
    const ChmSystemInfo info = chm_system_info(chm);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.title, "A \xD6\xD0 title");
    EXPECT_EQ(info.default_topic, "docs/index.htm");
    EXPECT_EQ(info.contents_file, "Table.hhc");
    EXPECT_EQ(info.index_file, "Index.hhk");
    EXPECT_EQ(info.language, 0x0804u);
    EXPECT_EQ(info.code_page, 936u);
}

TEST_F(ReaderTest, WindowDefinitionNamesTheFilesTheSystemObjectDoesNot) {
    // Strings at offsets 1 and 10 of the table; the window's contents and index fields point there.
    const std::string strings = z("") + z("toc.hhc") + z("") + z("ix.hhk");
    // One window record of 196 bytes after an 8-byte header. The two name fields end at 8 + 0x64 +
    // 4 = 112, and the resize below fills the rest with zeros, so that the record is as long as it
    // claims.
    ChmwBytes windows;
    chmw_put_u32(windows, 0, 1);
    chmw_put_u32(windows, 4, 196);
    chmw_put_u32(windows, 8 + 0x60, 1);
    chmw_put_u32(windows, 8 + 0x64, 10);
    windows.resize(8 + 196);
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, std::string>> records;
        std::string contents, index;
    };
    // The fallback works name by name: in the last case the index comes from the system object
    // while the contents file still comes from the window.
    const Case cases[] = {
        {"neither named", {{3, z("T")}}, "toc.hhc", "ix.hhk"},
        {"the system object's own names win", {{0, z("own.hhc")}, {1, z("own.hhk")}}, "own.hhc", "own.hhk"},
        {"one of each", {{1, z("own.hhk")}}, "toc.hhc", "own.hhk"},
    };
    for (const Case& c : cases) {
        ChmwBuilder b = chmw_builder();
        chmw_add_file(b, "/#SYSTEM", chmw_system_object(c.records));
        chmw_add_file(b, "/#WINDOWS", windows);
        chmw_add_file(b, "/#STRINGS", strings);
        ASSERT_NE(open(b), nullptr) << c.what;
        const ChmSystemInfo info = chm_system_info(chm);
        EXPECT_EQ(info.contents_file, c.contents) << c.what;
        EXPECT_EQ(info.index_file, c.index) << c.what;
    }
}

TEST_F(ReaderTest, SystemObjectCutShortGivesWhatItHoldsWhole) {
    const ChmwBytes whole =
        chmw_system_object({{3, z("Title")}, {4, chmw_locale_record(0x0419)}, {2, z("start.htm")}});
    struct Case {
        size_t keep;
        bool found;
        std::string title;
        uint32_t language;
        std::string topic;
    };
    // A record counts only when all its bytes are there. With one byte gone, the topic loses just
    // its closing NUL and is still dropped. The third size is the version (4), the title's header
    // and text (4 + 6), then the locale's header (4) and 10 of its bytes.
    const Case cases[] = {
        {whole.size(), true, "Title", 0x0419, "start.htm"},
        {whole.size() - 1, true, "Title", 0x0419, ""},  // the last record runs past the end
        {4 + 4 + 6 + 4 + 10, true, "Title", 0, ""},     // the locale record claims 36 bytes, holds 10
        {6, true, "", 0, ""},                           // half a record header
        {3, false, "", 0, ""},                          // not even the version
    };
    for (const Case& c : cases) {
        ChmwBuilder b = chmw_builder();
        chmw_add_file(b, "/#SYSTEM", ChmwBytes(whole.begin(), whole.begin() + long(c.keep)));
        ASSERT_NE(open(b), nullptr);
        const ChmSystemInfo info = chm_system_info(chm);
        EXPECT_EQ(info.found, c.found) << c.keep;
        EXPECT_EQ(info.title, c.title) << c.keep;
        EXPECT_EQ(info.language, c.language) << c.keep;
        // The code page follows from the locale, so both are present or both are 0.
        EXPECT_EQ(info.code_page, c.language != 0 ? 1251u : 0u) << c.keep;
        EXPECT_EQ(info.default_topic, c.topic) << c.keep;
    }
    // No system object at all.
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.htm", "a");
    ASSERT_NE(open(b), nullptr);
    EXPECT_FALSE(chm_system_info(chm).found);
}

TEST(CodePages, LanguagesGiveTheirAnsiCodePage) {
    // The low ten bits alone do not settle the page: 0x081A and 0x0C1A share 0x1A but give 1250
    // and 1251, as 0x0404 and 0x0804 give 950 and 936. A language with no ANSI code page gives 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x0409, 1252}, {0x0809, 1252}, {0x0407, 1252}, {0x0411, 932}, {0x0412, 949}, {0x0404, 950},
        {0x0804, 936},  {0x0C04, 950},  {0x0419, 1251}, {0x0415, 1250}, {0x0408, 1253}, {0x040D, 1255},
        {0x0401, 1256}, {0x041F, 1254}, {0x041E, 874},  {0x0425, 1257}, {0x042A, 1258}, {0x081A, 1250},
        {0x0C1A, 1251}, {0x0439, 0},    {0, 0},
    };
    for (const auto& [language, page] : cases) EXPECT_EQ(chm_code_page(language), page) << std::hex << language;
}

}  // namespace
