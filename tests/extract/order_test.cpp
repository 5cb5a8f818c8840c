// The walk in section order: a folder's compressed files are written in the order their bytes lie
// in the section, whatever the table's order, so that each reset interval is decoded once on the
// way; the walk in table order writes them in table order. Both leave the same tree.
#include <algorithm>
#include <string>
#include <vector>

#include "output_fixture.h"

namespace {

// Sixteen 8 KB pages in one folder, stored in the compressed section in the reverse of their
// table order, and a stored page between them.
ChmwBuilder reversed_container(std::vector<std::string>* section_order) {
    ChmwBuilder b = chmw_builder();
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) names.push_back("/pages/p" + std::to_string(10 + i) + ".htm");
    // Place the bytes first, last page first, then list the entries in table order.
    std::vector<uint32_t> offset(names.size());
    uint32_t at = 0;
    for (size_t i = names.size(); i-- > 0;) {
        std::string text;
        while (text.size() < 8192) text += "<p>" + names[i] + " line " + std::to_string(text.size()) + "</p>\n";
        text.resize(8192);
        chmw_place(b, lzx, at, chmw_bytes(text));
        offset[i] = at;
        at += uint32_t(text.size());
        section_order->push_back(names[i].substr(1));
    }
    chmw_add_dir(b, "/pages/");
    for (size_t i = 0; i < names.size(); ++i) {
        chmw_add_entry(b, names[i], lzx, offset[i], 8192);
        if (i == 5) chmw_add_file(b, "/pages/stored.htm", "stored between them");
    }
    chmw_compress(b, lzx, 15);
    return b;
}

TEST_F(OutputTest, CompressedFilesOfAFolderAreWrittenInSectionOrder) {
    std::vector<std::string> section_order;
    const ChmwBuilder b = reversed_container(&section_order);
    ChmtTree trees[2];
    for (const unsigned threads : {0u, 1u}) {
        fresh();
        std::vector<std::string> written;
        ChmtHooks::file_written = [&](const std::string& rel) { written.push_back(rel); };
        ChmtHooks::install();
        const ChmtWalk walk = this->walk(b, threads);
        ChmtHooks::clear();
        EXPECT_EQ(walk.err, "") << threads;
        written.erase(std::remove(written.begin(), written.end(), "pages/stored.htm"), written.end());
        std::vector<std::string> want = section_order;
        if (threads == 0) std::reverse(want.begin(), want.end());  // table order
        EXPECT_EQ(written, want) << (threads == 0 ? "table order" : "section order");
        trees[threads] = walk.tree;
    }
    EXPECT_EQ(chmt_tree_diff(trees[0], trees[1]), "");
    EXPECT_EQ(trees[1].size(), 1u + 16u + 1u);
}

// Pages stored in the compressed section in the reverse of their table order, in folders whose
// names differ in letter case alone, with `extra` (a name, or nothing) after them.
ChmwBuilder mixed_case_container(const std::vector<std::string>& names, const std::string& extra) {
    ChmwBuilder b = chmw_builder();
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::vector<uint32_t> offset(names.size());
    uint32_t at = 0;
    for (size_t i = names.size(); i-- > 0;) {
        const std::string text = "<p>" + names[i] + "</p>" + std::string(2000, char('a' + i));
        chmw_place(b, lzx, at, chmw_bytes(text));
        offset[i] = at;
        at += uint32_t(text.size());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        chmw_add_entry(b, names[i], lzx, offset[i], uint32_t(names[i].size()) + 2007);
    }
    if (!extra.empty()) chmw_add_file(b, extra, "a name that differs from another in letter case alone");
    chmw_compress(b, lzx, 15);
    return b;
}

// A file system may take names that differ in letter case alone for one: folders so named are one
// folder to the section-order walk, written together in section order, and two files so named
// leave the tree to depend on the order of writing, so the walk keeps to table order.
TEST_F(OutputTest, NamesThatDifferInLetterCaseAloneAreTakenForOne) {
    const std::vector<std::string> names = {"/Pages/a.htm", "/pages/b.htm", "/Pages/c.htm", "/pages/d.htm"};
    const struct {
        const char* what;
        std::string extra;
        std::vector<std::string> order;
    } cases[] = {
        {"folders Pages and pages", "", {"pages/d.htm", "Pages/c.htm", "pages/b.htm", "Pages/a.htm"}},
        {"files Pages/a.htm and PAGES/A.HTM", "/PAGES/A.HTM",
         {"Pages/a.htm", "pages/b.htm", "Pages/c.htm", "pages/d.htm", "PAGES/A.HTM"}},
    };
    for (const auto& c : cases) {
        fresh();
        std::vector<std::string> written;
        ChmtHooks::file_written = [&](const std::string& rel) { written.push_back(rel); };
        ChmtHooks::install();
        const ChmtWalk walk = this->walk(mixed_case_container(names, c.extra), 1);
        ChmtHooks::clear();
        EXPECT_EQ(walk.err, "") << c.what;
        EXPECT_EQ(written, c.order) << c.what;
    }
}

}  // namespace
