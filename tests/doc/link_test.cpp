// Links as the help viewer resolves them: taken apart (fragment, query, %-escapes, backslashes,
// the ms-its: forms, joined to the page's folder, never above the root), then looked up exactly
// and with ASCII case ignored; what is not an entry here told for what it is.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chmtree.h"
#include "doc/doc_link.h"
#include "support/chm_writer.h"
#include "support/test_env.h"

namespace {

// unique_ptr calls its deleter for a non-null pointer alone, so a Handle left empty by a failed
// open never reaches chmtree_close.
struct Closer {
    void operator()(chmtree_file* file) const { chmtree_close(file); }
};
using Handle = std::unique_ptr<chmtree_file, Closer>;

// The NUL is added as a one-character string because appending the literal "\0" would add nothing:
// a C string ends at its first NUL.
std::string z(const std::string& text) { return text + std::string(1, '\0'); }

// A small help file compiled as "help", its pages in folders, one name in UTF-8.
ChmwBytes linked_help_file() {
    ChmwBuilder b = chmw_builder();
    // Record 6 carries the name "help". It is what lets a file opened from memory, which has no
    // path, recognise links such as ms-its:HELP.chm:: as its own.
    chmw_add_file(b, "/#SYSTEM", chmw_system_object({{4, chmw_locale_record(0x0409)}, {6, z("help")}}));
    chmw_add_file(b, "/index.htm", "<p>index");
    // The folder gets an entry of its own, so that "./" seen from /docs/Page.htm can resolve to
    // the entry "/docs/".
    chmw_add_dir(b, "/docs/");
    // The capital P matters: links spelt page.htm or page.HTM miss the exact lookup and must be
    // found by the second one, which ignores case.
    chmw_add_file(b, "/docs/Page.htm", "<p>page");
    chmw_add_file(b, "/docs/sub/x.htm", "<p>x");
    chmw_add_file(b, "/a b.htm", "<p>a b");
    // These six bytes are what %E4%B8%AD%E6%96%87 decodes to, so an escaped link can be matched
    // with the stored name byte for byte.
    chmw_add_file(b, "/\xE4\xB8\xAD\xE6\x96\x87.htm", "<p>zh");
    return chmw_build(b);
}

// The open is checked with EXPECT because ASSERT returns without a value and so cannot stand in a
// function that returns one. After a failure the handle is null. Callers declare the bytes before
// the handle, so the handle is closed first.
Handle open_bytes(const ChmwBytes& bytes) {
    chmtree_file* file = nullptr;
    EXPECT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &file), CHMTREE_OK);
    return Handle(file);
}

// What one call to resolve gave. The path and the entry name are copies, but link.fragment points
// into the caller's link string, which must therefore outlive this record.
struct Resolved {
    chmtree_status status;
    chmtree_link link;
    std::string path;
    std::string entry;  // the entry's name, for ENTRY
};

Resolved resolve(chmtree_file* file, const char* link, const char* base) {
    // Zeroed first, so that a failed call leaves an empty path and entry name and no leftover
    // values.
    Resolved r{};
    // The size must be set before the call: a record with a smaller size than the whole is refused
    // as an invalid argument.
    r.link.size = sizeof r.link;
    char path[512];
    r.status = chmtree_resolve(file, link, base, &r.link, path, sizeof path);
    if (r.status != CHMTREE_OK) return r;
    r.path = path;
    if (r.link.kind == CHMTREE_LINK_ENTRY) {
        chmtree_entry entry{};
        chmtree_entry_at(file, r.link.index, &entry);
        // The name is taken by its length, so this does not rely on a NUL after it.
        r.entry.assign(entry.name, entry.name_length);
    }
    return r;
}

TEST(Links, AreTakenApartAsABrowserTakesThem) {
    struct Case {
        const char* link;
        const char* base;
        DocLinkForm form;
        const char* path;
        const char* file;
    };
    // Escapes are decoded before dots are resolved, so %2e%2e climbs like "..", and climbing stops
    // at the root: from /a/x.htm the first ".." of "../../../../b.htm" reaches "/" and the other
    // three change nothing. Malformed escapes stay as written: in "%62%2Ehtm %zz %4" the first two
    // become "b." while %zz and %4 are kept. Tabs and line breaks vanish even inside a name,
    // spaces at the ends alone.
    const Case cases[] = {
        {"b.htm", "/a/x.htm", DOC_LINK_PATH, "/a/b.htm", ""},
        {"../b.htm", "/a/c/x.htm", DOC_LINK_PATH, "/a/b.htm", ""},
        {"../../../../b.htm", "/a/x.htm", DOC_LINK_PATH, "/b.htm", ""},
        {"./c/./d/../e.htm", "/a/x.htm", DOC_LINK_PATH, "/a/c/e.htm", ""},
        {"/top.htm", "/a/x.htm", DOC_LINK_PATH, "/top.htm", ""},
        {"b.htm", "", DOC_LINK_PATH, "/b.htm", ""},
        {"b.htm", "x.htm", DOC_LINK_PATH, "/b.htm", ""},
        {"..\\b\\c.htm", "/a/x.htm", DOC_LINK_PATH, "/b/c.htm", ""},
        {"b.htm?x=1#frag", "/a/x.htm", DOC_LINK_PATH, "/a/b.htm", ""},
        {"%62%2Ehtm %zz %4", "/", DOC_LINK_PATH, "/b.htm %zz %4", ""},
        {"%2e%2e/%2E%2E/%2e%2e/etc/passwd", "/a/x.htm", DOC_LINK_PATH, "/etc/passwd", ""},
        {"..", "/a/b/x.htm", DOC_LINK_PATH, "/a/", ""},
        {"", "/a/x.htm", DOC_LINK_PATH, "/a/x.htm", ""},
        {"#only", "/a/x.htm", DOC_LINK_PATH, "/a/x.htm", ""},
        {" \t b\n.htm\r ", "/a/x.htm", DOC_LINK_PATH, "/a/b.htm", ""},
        {"ms-its:Help.chm::/a/b.htm", "/x.htm", DOC_LINK_PATH, "/a/b.htm", "Help.chm"},
        {"MS-ITS:C:\\Docs\\Help.chm::a\\b.htm#f", "/x.htm", DOC_LINK_PATH, "/a/b.htm", "C:/Docs/Help.chm"},
        {"mk:@MSITStore:other.chm::/a/../b.htm?q", "/x.htm", DOC_LINK_PATH, "/b.htm", "other.chm"},
        {"its:h%20x.chm::/b%20c.htm", "/x.htm", DOC_LINK_PATH, "/b c.htm", "h x.chm"},
        {"ms-its:::/b.htm", "/x.htm", DOC_LINK_PATH, "/b.htm", ""},
        {"http://example.org/a.htm", "/x.htm", DOC_LINK_OUTSIDE, "", ""},
        {"mailto:someone@example.org", "/x.htm", DOC_LINK_OUTSIDE, "", ""},
        {"javascript:void(0)", "/x.htm", DOC_LINK_OUTSIDE, "", ""},
        {"Z:/shared/WIN/clam.exe.txt", "/x.htm", DOC_LINK_OUTSIDE, "", ""},
        {"//host/share/a.htm", "/x.htm", DOC_LINK_OUTSIDE, "", ""},
        {"\\\\host\\share\\a.htm", "/x.htm", DOC_LINK_OUTSIDE, "", ""},
        {"mk:other", "/x.htm", DOC_LINK_OUTSIDE, "", ""},
        {"ms-help://MS.VSCC/a.htm", "/x.htm", DOC_LINK_OUTSIDE, "", ""},
    };
    for (const Case& c : cases) {
        const DocLink link = doc_parse_link(c.link, c.base);
        EXPECT_EQ(link.form, c.form) << c.link;
        // For links that lead outside only the form is compared; the empty path and file in those
        // rows are fillers.
        if (c.form != DOC_LINK_PATH) continue;
        EXPECT_EQ(link.path, c.path) << c.link;
        EXPECT_EQ(link.file, c.file) << c.link;
        // A file form with no name in it, as "ms-its:::/b.htm", counts as a link within this file,
        // so in_file must be false there.
        EXPECT_EQ(link.in_file, *c.file != '\0') << c.link;
    }
    // The folder, the case and the .chm ending are all left out of the comparison, so
    // "C:/Docs/HELP.CHM" names "help". The rest must match whole: "help2.chm" does not. An empty
    // name on either side matches nothing.
    EXPECT_TRUE(doc_names_file("C:/Docs/HELP.CHM", "help"));
    EXPECT_TRUE(doc_names_file("help.chm", "Help.chm"));
    EXPECT_FALSE(doc_names_file("help2.chm", "help"));
    EXPECT_FALSE(doc_names_file("", "help"));
    EXPECT_FALSE(doc_names_file("help.chm", ""));
}

TEST(Links, ResolveToEntriesOrSayWhatTheyAre) {
    const ChmwBytes bytes = linked_help_file();
    Handle file = open_bytes(bytes);
    ASSERT_NE(file, nullptr);
    struct Case {
        const char* link;
        const char* base;
        chmtree_link_kind kind;
        const char* path;
        const char* entry;  // for ENTRY
        uint32_t flags;
    };
    // The path keeps the spelling of the link while the entry has the spelling stored in the file:
    // "../page.HTM" gives the path /docs/page.HTM and the entry /docs/Page.htm, with the flag
    // telling them apart. For another file the path is the file name, "::" and the page without
    // its fragment; an outside link comes back as it was given.
    const Case cases[] = {
        {"../Page.htm", "/docs/sub/x.htm", CHMTREE_LINK_ENTRY, "/docs/Page.htm", "/docs/Page.htm", 0},
        {"../page.HTM", "/docs/sub/x.htm", CHMTREE_LINK_ENTRY, "/docs/page.HTM", "/docs/Page.htm",
         CHMTREE_LINK_IGNORED_CASE},
        {"DOCS\\SUB\\X.HTM", nullptr, CHMTREE_LINK_ENTRY, "/DOCS/SUB/X.HTM", "/docs/sub/x.htm",
         CHMTREE_LINK_IGNORED_CASE},
        {"sub/x.htm?q=1#f", "/docs/Page.htm", CHMTREE_LINK_ENTRY, "/docs/sub/x.htm", "/docs/sub/x.htm", 0},
        {"/a%20b.htm", "/docs/Page.htm", CHMTREE_LINK_ENTRY, "/a b.htm", "/a b.htm", 0},
        {"%E4%B8%AD%E6%96%87.htm", "", CHMTREE_LINK_ENTRY, "/\xE4\xB8\xAD\xE6\x96\x87.htm",
         "/\xE4\xB8\xAD\xE6\x96\x87.htm", 0},
        {"%2e%2e/%2E%2E/index.htm", "/docs/Page.htm", CHMTREE_LINK_ENTRY, "/index.htm", "/index.htm", 0},
        {"#top", "/docs/Page.htm", CHMTREE_LINK_ENTRY, "/docs/Page.htm", "/docs/Page.htm", 0},
        {"./", "/docs/Page.htm", CHMTREE_LINK_ENTRY, "/docs/", "/docs/", 0},
        {"ms-its:help.chm::/docs/Page.htm", "/x.htm", CHMTREE_LINK_ENTRY, "/docs/Page.htm", "/docs/Page.htm", 0},
        {"mk:@MSITStore:C:\\Help\\HELP.CHM::\\docs\\page.htm", "/x.htm", CHMTREE_LINK_ENTRY, "/docs/page.htm",
         "/docs/Page.htm", CHMTREE_LINK_IGNORED_CASE},
        {"missing.htm", "/docs/Page.htm", CHMTREE_LINK_MISSING, "/docs/missing.htm", "", 0},
        {"ms-its:other.chm::/index.htm#x", "/x.htm", CHMTREE_LINK_OTHER_FILE, "other.chm::/index.htm", "", 0},
        {"http://example.org/", "/x.htm", CHMTREE_LINK_OUTSIDE, "http://example.org/", "", 0},
        {"Z:/shared/WIN/a.txt", "/x.htm", CHMTREE_LINK_OUTSIDE, "Z:/shared/WIN/a.txt", "", 0},
    };
    for (const Case& c : cases) {
        const Resolved r = resolve(file.get(), c.link, c.base);
        // A missing page, another file and an outside address are answers, not errors: the status
        // is OK and the kind tells them apart. Without OK the fields below would mean nothing,
        // hence ASSERT.
        ASSERT_EQ(r.status, CHMTREE_OK) << c.link;
        EXPECT_EQ(r.link.kind, c.kind) << c.link;
        EXPECT_EQ(r.path, c.path) << c.link;
        EXPECT_EQ(r.link.path_length, std::string(c.path).size()) << c.link;
        EXPECT_EQ(r.entry, c.entry) << c.link;
        EXPECT_EQ(r.link.flags, c.flags) << c.link;
    }
    // The fragment is told where it stands in the link given; the other file's name by its length.
    const char* link = "ms-its:other.chm::/index.htm#part";
    const Resolved other = resolve(file.get(), link, "/x.htm");
    // This compares pointers, not text. "ms-its:" takes 7 characters, "other.chm" 9, "::" 2 and
    // "/index.htm" 10, so the # is at offset 28 and the fragment starts at 29, after it.
    EXPECT_EQ(other.link.fragment, link + 29);
    EXPECT_EQ(other.link.file_length, 9u);
    // A link without # gives a null fragment, not an empty string.
    EXPECT_EQ(resolve(file.get(), "index.htm", nullptr).link.fragment, nullptr);
    // A path longer than the buffer is cut, NUL-terminated, and its whole length told.
    chmtree_link small{};
    small.size = sizeof small;
    // Six bytes hold five characters and the NUL, so "/docs/Page.htm" is cut to "/docs" while
    // path_length still says 14. A caller can thus see that its buffer was too short.
    char path[6];
    ASSERT_EQ(chmtree_resolve(file.get(), "docs/Page.htm", nullptr, &small, path, sizeof path), CHMTREE_OK);
    EXPECT_STREQ(path, "/docs");
    EXPECT_EQ(small.path_length, 14u);
    // A null buffer is accepted with capacity 0, for callers that want just the record. With
    // capacity 1 it is refused, as there would be nowhere to write.
    EXPECT_EQ(chmtree_resolve(file.get(), "x", nullptr, &small, nullptr, 0), CHMTREE_OK);
    EXPECT_EQ(chmtree_resolve(file.get(), "x", nullptr, &small, nullptr, 1), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_resolve(file.get(), nullptr, nullptr, &small, nullptr, 0), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_resolve(nullptr, "x", nullptr, &small, nullptr, 0), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_resolve(file.get(), "x", nullptr, nullptr, nullptr, 0), CHMTREE_INVALID_ARGUMENT);
    // A caller that knows only the record's first fields gets those.
    // The record came whole with its version: any smaller size is no record, and nothing of it is
    // written; the init function gives the size.
    chmtree_link old{};
    // The sizes tried are nothing at all, a record ending just before index, and one a single byte
    // short.
    for (const size_t size : {size_t(0), offsetof(chmtree_link, index), sizeof old - 1}) {
        old.size = size;
        EXPECT_EQ(chmtree_resolve(file.get(), "index.htm", nullptr, &old, nullptr, 0), CHMTREE_INVALID_ARGUMENT);
        // The record began zeroed, so a kind other than 0 would show that the refused call had
        // written to it.
        EXPECT_EQ(old.kind, 0) << size;
    }
    // The loop left the size one byte short; the init function must put the full size back before
    // the record can be used again.
    chmtree_link_init(&old);
    EXPECT_EQ(old.size, sizeof old);
    ASSERT_EQ(chmtree_resolve(file.get(), "index.htm", nullptr, &old, nullptr, 0), CHMTREE_OK);
    EXPECT_EQ(old.kind, CHMTREE_LINK_ENTRY);
    size_t index = 0;
    // The length 10 is that of "/index.htm". Finding the entry by name must give the same index as
    // resolving the link.
    ASSERT_EQ(chmtree_find(file.get(), "/index.htm", 10, 0, &index), CHMTREE_OK);
    EXPECT_EQ(old.index, index);
}

// The same bytes are opened twice, from a path and from memory. The name Renamed.chm is nowhere in
// the bytes, so only the handle opened by path can take renamed.chm for itself; to the other it is
// another file.
TEST(Links, ThisFileIsKnownByTheNameItWasOpenedBy) {
    const ChmwBytes bytes = linked_help_file();
    // Declared before the handles, so it is destroyed after them and the file is closed by then.
    ChmtTempDir dir;
    const std::string path = dir.path + "/Renamed.chm";
    ASSERT_TRUE(chmw_write_file(path, bytes));
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_path(path.c_str(), nullptr, &opened), CHMTREE_OK);
    // Ownership passes to the handle once the open is known to have succeeded.
    Handle by_path(opened);
    Handle in_memory = open_bytes(bytes);
    const char* link = "ms-its:renamed.chm::/index.htm";
    EXPECT_EQ(resolve(by_path.get(), link, nullptr).link.kind, CHMTREE_LINK_ENTRY);
    EXPECT_EQ(resolve(in_memory.get(), link, nullptr).link.kind, CHMTREE_LINK_OTHER_FILE);
    EXPECT_EQ(resolve(in_memory.get(), "ms-its:HELP.chm::/index.htm", nullptr).link.kind, CHMTREE_LINK_ENTRY);
}

}  // namespace
