// The document layer through the library's interface: which sitemap is taken, a sitemap read
// through a handle (items, params, charset, properties, records of older callers), the help
// file's charset, a file cut short saying so, content types and declared charsets; and every
// sitemap of every real help file read into its tree.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chmtree.h"
#include "doc/doc_charset.h"
#include "support/corpus.h"
#include "support/chm_writer.h"

namespace {

// Drives the public chmtree interface over containers made in memory, and at the end over real
// help files. A test lays out a container, opens it into a handle, finds a sitemap's entry index,
// opens the sitemap by that index and reads its items. Handles and sitemaps sit in owning
// pointers, so they are closed even when an ASSERT leaves the test early. Records such as
// chmtree_info, chmtree_link and chmtree_sitemap_item carry their own size, which the caller sets
// before the call. Expectations that need gbk depend on doc_can_convert.
struct Closer {
    void operator()(chmtree_file* file) const { chmtree_close(file); }
};
using Handle = std::unique_ptr<chmtree_file, Closer>;
struct SitemapCloser {
    void operator()(chmtree_sitemap* sitemap) const { chmtree_sitemap_close(sitemap); }
};
using Sitemap = std::unique_ptr<chmtree_sitemap, SitemapCloser>;

// Adds the closing NUL as a counted character, so that it becomes part of the record's bytes.
std::string z(const std::string& text) { return text + std::string(1, '\0'); }

// EXPECT is used because ASSERT needs a function that returns void; after a failed open the handle
// is null unless the call set it. Callers keep the bytes in a local declared before the handle, so
// the buffer is destroyed after the handle is closed.
Handle open_bytes(const ChmwBytes& bytes) {
    chmtree_file* file = nullptr;
    EXPECT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &file), CHMTREE_OK);
    return Handle(file);
}

// Copies the name by its length, so it does not depend on a terminator.
std::string name_of(chmtree_file* file, size_t index) {
    chmtree_entry entry{};
    chmtree_entry_at(file, index, &entry);
    return std::string(entry.name, entry.name_length);
}

// Three items in two levels: the first has a name and link in gbk (B8 C5 CA F6 is two characters),
// "Two" lies in the list nested under it, and "Three" follows at the top level with no link. The
// site properties object comes before the list and is not an item.
const char* const TOC =
    "<HTML><BODY><OBJECT type=\"text/site properties\"><param name=\"ImageType\" value=\"Folder\"></OBJECT>"
    "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"\xB8\xC5\xCA\xF6\"><param name=\"Local\" "
    "value=\"\xB8\xC5\xCA\xF6.htm\"></OBJECT><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Two\">"
    "<param name=\"Local\" value=\"two.htm\"><param name=\"ImageNumber\" value=\"3\"></OBJECT></UL>"
    "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Three\"></OBJECT></UL></BODY></HTML>";

TEST(Document, TheSitemapNamedElseTheFirstByItsExtension) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, std::string>> system;
        std::vector<std::string> names;
        chmtree_sitemap_kind kind;
        chmtree_status status;
        const char* taken;
        int how;
    };
    // Record 0 names the contents file and record 1 the index. A name matches without regard to
    // case, with "\" read as "/", and after conversion from the help file's code page. When no
    // name is given, or the named file is not there, the first entry with the right extension is
    // taken, here "/$WWKeywordLinks/a.hhc" of three candidates. The last case asks for an index
    // where only a contents file exists, so its name and method are never compared.
    const Case cases[] = {
        {"named",
         {{0, z("toc.hhc")}},
         {"/a.hhc", "/toc.hhc"},
         CHMTREE_SITEMAP_CONTENTS,
         CHMTREE_OK,
         "/toc.hhc",
         CHMTREE_SITEMAP_NAMED},
        {"named in another case, with a backslash",
         {{1, z("Sub\\IX.HHK")}},
         {"/a.hhk", "/sub/ix.hhk"},
         CHMTREE_SITEMAP_INDEX,
         CHMTREE_OK,
         "/sub/ix.hhk",
         CHMTREE_SITEMAP_NAMED},
        {"named in the code page, listed in UTF-8",
         {{4, chmw_locale_record(0x0804)}, {0, z("\xB8\xC5.hhc")}},
         {"/a.hhc", "/\xE6\xA6\x82.hhc"},
         CHMTREE_SITEMAP_CONTENTS,
         CHMTREE_OK,
         "/\xE6\xA6\x82.hhc",
         CHMTREE_SITEMAP_NAMED},
        {"none named",
         {},
         {"/x/", "/$WWKeywordLinks/a.hhc", "/Table of Contents.HHC", "/b.hhc"},
         CHMTREE_SITEMAP_CONTENTS,
         CHMTREE_OK,
         "/$WWKeywordLinks/a.hhc",
         CHMTREE_SITEMAP_BY_EXTENSION},
        {"named but missing",
         {{0, z("gone.hhc")}},
         {"/Table of Contents.hhc"},
         CHMTREE_SITEMAP_CONTENTS,
         CHMTREE_OK,
         "/Table of Contents.hhc",
         CHMTREE_SITEMAP_BY_EXTENSION},
        {"none at all", {{0, z("toc.hhc")}}, {"/toc.hhc", "/a.htm"}, CHMTREE_SITEMAP_INDEX, CHMTREE_NOT_FOUND, "", 0},
    };
    // Where the system's converter lacks gbk (a static program of a C library that loads its
    // converters at run time), the name in the code page is not found, and the first by its
    // extension is taken.
    const bool gbk = doc_can_convert("gbk");
    // Taken by value because the next line may change what the case expects.
    for (Case c : cases) {
        // The gbk case is the one with two system records, its locale and its name, so the count
        // picks it out. The comma puts both assignments under the one condition.
        if (!gbk && c.system.size() == 2) c.taken = "/a.hhc", c.how = CHMTREE_SITEMAP_BY_EXTENSION;
        ChmwBuilder b = chmw_builder();
        chmw_add_file(b, "/#SYSTEM", chmw_system_object(c.system));
        for (const std::string& name : c.names) {
            // A name that ends in a slash goes in as a folder, which has no content of its own.
            if (name.back() == '/') {
                chmw_add_dir(b, name);
            } else {
                chmw_add_file(b, name, "<UL></UL>");
            }
        }
        const ChmwBytes bytes = chmw_build(b);
        Handle file = open_bytes(bytes);
        size_t index = 0;
        int how = 0;
        EXPECT_EQ(chmtree_find_sitemap(file.get(), c.kind, &index, &how), c.status) << c.what;
        if (c.status != CHMTREE_OK) continue;
        EXPECT_EQ(name_of(file.get(), index), c.taken) << c.what;
        EXPECT_EQ(how, c.how) << c.what;
    }
    size_t index = 0;
    // The last argument may be null when the caller does not want to know how the sitemap was
    // chosen; the refusal here is for the null handle.
    EXPECT_EQ(chmtree_find_sitemap(nullptr, CHMTREE_SITEMAP_INDEX, &index, nullptr), CHMTREE_INVALID_ARGUMENT);
}

TEST(Document, SitemapReadThroughTheHandle) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/#SYSTEM", chmw_system_object({{4, chmw_locale_record(0x0804)}}));
    chmw_add_file(b, "/toc.hhc", std::string(TOC));
    chmw_add_dir(b, "/folder/");
    const ChmwBytes bytes = chmw_build(b);
    Handle file = open_bytes(bytes);
    size_t index = 0;
    ASSERT_EQ(chmtree_find_sitemap(file.get(), CHMTREE_SITEMAP_CONTENTS, &index, nullptr), CHMTREE_OK);
    chmtree_sitemap* opened = nullptr;
    ASSERT_EQ(chmtree_sitemap_open(file.get(), index, &opened), CHMTREE_OK);
    Sitemap sitemap(opened);
    file.reset();  // the sitemap keeps nothing of the handle
    ASSERT_EQ(chmtree_sitemap_count(sitemap.get()), 3u);
    chmtree_sitemap_item item{};
    // The size has to be set before the call: it tells the library which record the caller has,
    // and a wrong one is refused, as shown further down.
    item.size = sizeof item;
    ASSERT_EQ(chmtree_sitemap_item_at(sitemap.get(), 0, &item), CHMTREE_OK);
    if (doc_can_convert("gbk")) {
        EXPECT_STREQ(chmtree_sitemap_charset(sitemap.get()), "gbk");
        EXPECT_STREQ(item.name, "\xE6\xA6\x82\xE8\xBF\xB0");
        EXPECT_STREQ(item.local, "\xE6\xA6\x82\xE8\xBF\xB0.htm");
    } else {
        // No converter for the help file's code page: its bytes as UTF-8 where they are, else U+FFFD.
        EXPECT_STREQ(chmtree_sitemap_charset(sitemap.get()), "");
        // Each of the four gbk bytes is invalid as UTF-8 in its place, so each gives its own
        // U+FFFD, which is EF BF BD.
        EXPECT_STREQ(item.name, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    }
    EXPECT_EQ(item.see_also, nullptr);
    // Items are numbered in document order, a parent before its children. Item 0 therefore has
    // item 1 as its child and item 2 as its next sibling, so a walk along siblings passes over
    // everything nested.
    EXPECT_EQ(item.depth, 0u);
    EXPECT_EQ(item.parent, CHMTREE_NO_ITEM);
    EXPECT_EQ(item.child_count, 1u);
    EXPECT_EQ(item.next_sibling, 2u);
    // The Local param also appears as the item's single target. Code that follows links can go
    // through the targets alone.
    ASSERT_EQ(item.target_count, 1u);
    EXPECT_STREQ(item.targets[0].local, item.local);
    ASSERT_EQ(chmtree_sitemap_item_at(sitemap.get(), 1, &item), CHMTREE_OK);
    EXPECT_EQ(item.depth, 1u);
    EXPECT_EQ(item.parent, 0u);
    EXPECT_EQ(item.next_sibling, CHMTREE_NO_ITEM);
    // Every param is kept in the order written, Name and Local included, so ImageNumber is the
    // third although the record has no field for it in this test.
    ASSERT_EQ(item.param_count, 3u);
    EXPECT_STREQ(item.params[2].name, "ImageNumber");
    EXPECT_STREQ(item.params[2].value, "3");
    ASSERT_EQ(chmtree_sitemap_item_at(sitemap.get(), 2, &item), CHMTREE_OK);
    // A missing Local gives an empty string, whereas a missing see_also above gives null. Callers
    // have to test the two differently.
    EXPECT_STREQ(item.local, "");
    EXPECT_EQ(item.target_count, 0u);
    EXPECT_EQ(item.targets, nullptr);
    // Valid indexes run from 0 to count - 1, so 3 is the first one past the end.
    EXPECT_EQ(chmtree_sitemap_item_at(sitemap.get(), 3, &item), CHMTREE_NOT_FOUND);
    const chmtree_param* properties = nullptr;
    size_t count = 0;
    chmtree_sitemap_properties(sitemap.get(), &properties, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(properties[0].value, "Folder");
    // The record came whole with its version: any smaller size is no record, and nothing of it is
    // written; the init function gives the size.
    chmtree_sitemap_item old{};
    // The three sizes are nothing at all, a record that stops before see_also, and one a single
    // byte too small. The name stays null after each refusal, which shows that the check comes
    // before any write.
    for (const size_t size : {size_t(0), offsetof(chmtree_sitemap_item, see_also), sizeof old - 1}) {
        old.size = size;
        EXPECT_EQ(chmtree_sitemap_item_at(sitemap.get(), 1, &old), CHMTREE_INVALID_ARGUMENT) << size;
        EXPECT_EQ(old.name, nullptr) << size;
    }
    chmtree_sitemap_item_init(&old);
    EXPECT_EQ(old.size, sizeof old);
    ASSERT_EQ(chmtree_sitemap_item_at(sitemap.get(), 1, &old), CHMTREE_OK);
    EXPECT_STREQ(old.name, "Two");
    // Null is accepted by the count, the charset and the close, so cleanup after a failed open
    // needs no test of its own.
    EXPECT_EQ(chmtree_sitemap_count(nullptr), 0u);
    EXPECT_STREQ(chmtree_sitemap_charset(nullptr), "");
    chmtree_sitemap_close(nullptr);
}

TEST(Document, SitemapsThatCannotBeReadSayWhy) {
    ChmwBuilder b = chmw_builder();
    chmw_add_dir(b, "/folder/");
    // An entry placed at 1 << 30, far beyond the end of this small container, so the directory
    // lists it but its bytes cannot be read.
    chmw_add_entry(b, "/far.hhc", 0, 1 << 30, 100);
    const ChmwBytes bytes = chmw_build(b);
    Handle file = open_bytes(bytes);
    size_t folder = 0;
    size_t far = 0;
    // Names are passed with their length; "/folder/" and "/far.hhc" are both 8 bytes long.
    ASSERT_EQ(chmtree_find(file.get(), "/folder/", 8, 0, &folder), CHMTREE_OK);
    ASSERT_EQ(chmtree_find(file.get(), "/far.hhc", 8, 0, &far), CHMTREE_OK);
    // A pointer that is not null and is never followed. It lets the check after the first call
    // show that a failed open sets the result to null, so nobody closes a stale value.
    chmtree_sitemap* sitemap = reinterpret_cast<chmtree_sitemap*>(1);
    EXPECT_EQ(chmtree_sitemap_open(file.get(), folder, &sitemap), CHMTREE_IS_FOLDER);
    EXPECT_EQ(sitemap, nullptr);
    EXPECT_EQ(chmtree_sitemap_open(file.get(), far, &sitemap), CHMTREE_LOST_PAST_FILE_END);
    EXPECT_EQ(chmtree_sitemap_open(file.get(), 1000, &sitemap), CHMTREE_NOT_FOUND);
    EXPECT_EQ(chmtree_sitemap_open(nullptr, 0, &sitemap), CHMTREE_INVALID_ARGUMENT);
    // The handle is valid here, so the refusal can only be for the missing place to put the
    // result.
    EXPECT_EQ(chmtree_sitemap_open(file.get(), 0, nullptr), CHMTREE_INVALID_ARGUMENT);
}

TEST(Document, InfoTellsTheCharsetAndTheCompiledName) {
    ChmwBuilder b = chmw_builder();
    // Locale 0x0411 gives code page 932, which gives the charset shift_jis; record 6 holds the
    // compiled name.
    chmw_add_file(b, "/#SYSTEM", chmw_system_object({{4, chmw_locale_record(0x0411)}, {6, z("manual")}}));
    const ChmwBytes bytes = chmw_build(b);
    Handle file = open_bytes(bytes);
    chmtree_info info{};
    info.size = sizeof info;
    ASSERT_EQ(chmtree_get_info(file.get(), &info), CHMTREE_OK);
    EXPECT_EQ(info.code_page, 932u);
    EXPECT_STREQ(info.charset, "shift_jis");
    EXPECT_STREQ(info.compiled_file, "manual");
    EXPECT_EQ(info.cut_short, 0u);
    // A caller of 1.1 gets the record it knows.
    chmtree_info old{};
    // The size stops just before charset. Unlike a sitemap item, a shorter info record is
    // accepted: the call succeeds, leaves the size as the caller set it and writes nothing into
    // charset, which stays null.
    old.size = offsetof(chmtree_info, charset);
    ASSERT_EQ(chmtree_get_info(file.get(), &old), CHMTREE_OK);
    EXPECT_EQ(old.size, offsetof(chmtree_info, charset));
    EXPECT_EQ(old.charset, nullptr);
}

TEST(Document, AFileCutShortSaysSo) {
    ChmwBuilder b = chmw_builder();
    // Small chunks make 60 short names fill at least three of them, so that a cut can fall in the
    // last chunk and leave whole ones before it.
    b.chunk_size = 256;
    for (int i = 0; i < 60; ++i) chmw_add_file(b, "/page" + std::to_string(100 + i) + ".htm", std::string(200, 'x'));
    ChmwImage image = chmw_layout(b);
    ASSERT_GE(image.chunks.size(), 3u);
    // Measured before any truncation is set, because the loop below changes the same image.
    const size_t whole = chmw_render(image).size();
    const size_t directory_base = image.directory_offset + CHMW_DIR_HEADER_SIZE;
    struct Case {
        const char* what;
        size_t keep;
        uint32_t cut;
    };
    // The cut sizes follow from the layout. With three chunks, the last case keeps two whole ones
    // and 30 bytes of the third: 512 + 30 = 542 bytes past the directory's header. The objects lie
    // after the directory, so that cut loses them too and both flags are expected, while a cut of
    // 300 bytes at the end leaves the directory whole.
    const Case cases[] = {
        {"whole", whole, 0},
        {"cut inside the objects", whole - 300, CHMTREE_CUT_SECTIONS},
        {"cut inside the directory's last chunk", directory_base + image.chunk_size * (image.chunks.size() - 1) + 30,
         CHMTREE_CUT_DIRECTORY | CHMTREE_CUT_SECTIONS},
    };
    for (const Case& c : cases) {
        image.truncate = c.keep;
        const ChmwBytes bytes = chmw_render(image);
        Handle file = open_bytes(bytes);
        // A cut file still opens; the damage is told through cut_short and not by a failed open.
        ASSERT_NE(file, nullptr) << c.what;
        chmtree_info info{};
        info.size = sizeof info;
        chmtree_get_info(file.get(), &info);
        EXPECT_EQ(info.cut_short, c.cut) << c.what;
        // A name the cut directory lost is missing, and the link says the file is cut short.
        chmtree_link link{};
        link.size = sizeof link;
        // "/page159.htm" is the last of the names, 100 + 59, so it falls in the chunk that the
        // directory cut removes.
        ASSERT_EQ(chmtree_resolve(file.get(), "/page159.htm", nullptr, &link, nullptr, 0), CHMTREE_OK);
        if ((c.cut & CHMTREE_CUT_DIRECTORY) != 0) {
            EXPECT_EQ(link.kind, CHMTREE_LINK_MISSING) << c.what;
            EXPECT_EQ(link.flags, CHMTREE_LINK_CUT_SHORT) << c.what;
        } else {
            EXPECT_EQ(link.kind, CHMTREE_LINK_ENTRY) << c.what;
        }
        ASSERT_EQ(chmtree_resolve(file.get(), "/never.htm", nullptr, &link, nullptr, 0), CHMTREE_OK);
        // A name that was never in the file gets the flag as well, since with part of the
        // directory gone the reader cannot tell a lost name from one that never existed. A cut
        // that spares the directory does not set it.
        EXPECT_EQ(link.flags, (c.cut & CHMTREE_CUT_DIRECTORY) != 0 ? CHMTREE_LINK_CUT_SHORT : 0u) << c.what;
    }
}

TEST(Document, ContentTypesByNameAndFirstBytes) {
    struct Case {
        const char* name;
        std::string head;
        const char* type;
    };
    // A known extension decides, in any case of letters, and the first bytes are looked at only
    // when it does not. Before "<!DOCTYPE" a byte-order mark and spaces are passed over.
    // "/odd.qqq" has an unknown extension and goes by its bytes, but "/#SYSTEM" stays binary
    // although its content is text.
    const Case cases[] = {
        {"/a/index.HTM", "", "text/html"},
        {"/toc.hhc", "", "text/html"},
        {"/Index.hhk", "", "text/html"},
        {"/style/main.stylesheet", "", "text/css"},
        {"/s.css", "", "text/css"},
        {"/x.javascript", "", "text/javascript"},
        {"/x.JS", "", "text/javascript"},
        {"/hand.cur", "", "image/x-icon"},
        {"/i.PNG", "", "image/png"},
        {"/i.jpeg", "", "image/jpeg"},
        {"/f.woff2", "", "font/woff2"},
        {"/f.eot", "", "application/vnd.ms-fontobject"},
        {"/f.ttf", "", "font/ttf"},
        {"/script.ahk", "", "text/plain"},
        {"/NUL", "<html><body>", "text/html"},
        {"/_#_README_#_", "This is a readme.\r\n", "text/plain"},
        {"/noext", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"/noext", "GIF89a..", "image/gif"},
        {"/noext", "\xEF\xBB\xBF  <!DOCTYPE HTML PUBLIC>", "text/html"},
        {"/noext", "<?xml version=\"1.0\"?>", "text/xml"},
        {"/noext", std::string("\0\1\2\3", 4), "application/octet-stream"},
        {"/noext", "", "application/octet-stream"},
        {"/odd.qqq", "plain words", "text/plain"},
        {"/#SYSTEM", "text?", "application/octet-stream"},
        {"/$FIftiMain", "", "application/octet-stream"},
        {"/folder/", "", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(chmtree_content_type(c.name, std::strlen(c.name), c.head.data(), c.head.size()), c.type) << c.name;
    }
    // Null pointers count as empty input even when the lengths beside them are not zero.
    EXPECT_STREQ(chmtree_content_type(nullptr, 5, nullptr, 5), "application/octet-stream");
}

TEST(Document, PagesTellTheirDeclaredCharset) {
    const std::string page = "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=gb2312\">";
    char out[16];
    EXPECT_EQ(chmtree_page_charset(page.data(), page.size(), out, sizeof out), 3u);
    EXPECT_STREQ(out, "gbk");
    char small[2];
    // The return value is the length of the full name, 3 for "gbk", whatever the buffer holds. Two
    // bytes have room for "g" and the NUL, so a result not less than the buffer's size means the
    // name was cut.
    EXPECT_EQ(chmtree_page_charset(page.data(), page.size(), small, sizeof small), 3u);
    EXPECT_STREQ(small, "g");
    EXPECT_EQ(chmtree_page_charset("<p>", 3, out, sizeof out), 0u);
    // With nothing declared the buffer is still written: the "gbk" from the first call is replaced
    // by an empty string.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(chmtree_page_charset(nullptr, 10, nullptr, 0), 0u);
}

// Every contents and index file of every real help file read into a tree: items with names, each
// under an earlier item, and each with a link that the help file resolves or that is told for what
// it is. The counts are printed for the record.
class CorpusSitemapTest : public ::testing::TestWithParam<std::string> {};

// Takes both kinds of sitemap in turn from one handle. A help file without one of them is reported
// and passed over, not failed.
TEST_P(CorpusSitemapTest, EverySitemapGivesItsTree) {
    const std::string name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_path(chmt_corpus_file(name, ".chm").c_str(), nullptr, &opened), CHMTREE_OK);
    Handle file(opened);
    for (const chmtree_sitemap_kind kind : {CHMTREE_SITEMAP_CONTENTS, CHMTREE_SITEMAP_INDEX}) {
        const char* what = kind == CHMTREE_SITEMAP_CONTENTS ? "contents" : "index";
        size_t index = 0;
        int how = 0;
        const chmtree_status found = chmtree_find_sitemap(file.get(), kind, &index, &how);
        if (found == CHMTREE_NOT_FOUND) {
            std::printf("%s: no %s file\n", name.c_str(), what);
            continue;
        }
        ASSERT_EQ(found, CHMTREE_OK);
        chmtree_sitemap* read = nullptr;
        ASSERT_EQ(chmtree_sitemap_open(file.get(), index, &read), CHMTREE_OK) << what;
        Sitemap sitemap(read);
        const size_t count = chmtree_sitemap_count(sitemap.get());
        size_t links = 0, entries = 0, ignored_case = 0, missing = 0, other = 0;
        for (size_t i = 0; i < count; ++i) {
            chmtree_sitemap_item item{};
            item.size = sizeof item;
            ASSERT_EQ(chmtree_sitemap_item_at(sitemap.get(), i, &item), CHMTREE_OK);
            if (item.parent != CHMTREE_NO_ITEM) {
                // A parent with a smaller index than its child rules out cycles, so the items form
                // proper trees.
                ASSERT_LT(item.parent, i);
            }
            for (size_t t = 0; t < item.target_count; ++t) {
                chmtree_link link{};
                link.size = sizeof link;
                ASSERT_EQ(chmtree_resolve(file.get(), item.targets[t].local, "/", &link, nullptr, 0), CHMTREE_OK);
                ++links;
                // The comparisons add 0 or 1. The ignoring-case count stands beside the others and
                // is left out of the sum checked at the end.
                entries += link.kind == CHMTREE_LINK_ENTRY;
                ignored_case += (link.flags & CHMTREE_LINK_IGNORED_CASE) != 0;
                missing += link.kind == CHMTREE_LINK_MISSING;
                other += link.kind == CHMTREE_LINK_OTHER_FILE || link.kind == CHMTREE_LINK_OUTSIDE;
            }
        }
        std::printf(
            "%s: %s %s (%s, %s): %zu items; %zu links: %zu entries (%zu ignoring case), %zu missing, %zu "
            "outside or in another file\n",
            name.c_str(), what, name_of(file.get(), index).c_str(),
            how == CHMTREE_SITEMAP_NAMED ? "named" : "by its extension", chmtree_sitemap_charset(sitemap.get()), count,
            links, entries, ignored_case, missing, other);
        // Entry, missing and outside or another file have to cover every link exactly once; a link
        // of some other kind would leave the sum short.
        EXPECT_EQ(entries + missing + other, links);
    }
}

// Makes one test per help file in the corpus, with the file's name as the parameter, so a failure
// points to the file.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusSitemapTest, ::testing::ValuesIn(chmt_corpus_names()), chmt_corpus_param_name);

}  // namespace
