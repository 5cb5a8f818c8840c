// A file system that takes two of the container's names for one (FAT, ext4 with casefold, a
// volume shared with Windows or macOS: "Readme.htm" and "readme.htm" are one file there) shows
// the first one's file at the second name. A file this run wrote under another name is never
// emptied: the second entry is passed over with a line that names both, and the rest of the tree
// comes out, on one thread and on several. The seam on file names stands in for such a file
// system: it folds ASCII letters and one accented letter (É to é), as one that folds Unicode does.
#include <string>
#include <vector>

#include "output_fixture.h"

namespace {

void chmt_fold(char* name) {
    for (char* c = name; *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
        if (c[0] == '\xc3' && c[1] == '\x89') c[1] = '\xa9';
    }
}

struct FoldCase {
    const char* what;
    void (*add)(ChmwBuilder& b);  // the two names, and what else the case needs
    std::string lines;            // what the run prints
    std::string file;             // the file the two names share: path=content
};

const FoldCase k_folds[] = {
    // Names that differ in ASCII letters only: the plan sees them, and the walk goes in table
    // order from the start.
    {"letter case",
     [](ChmwBuilder& b) {
         chmw_add_file(b, "/Readme.htm", "the first");
         chmw_add_file(b, "/readme.htm", "the second");
     },
     "Skipped /readme.htm: the file system takes it for /Readme.htm\n", "readme.htm=the first"},
    // An accented letter, which only the file system folds: the threads meet it. The first name's
    // object is compressed, so that in its folder the second is written first.
    {"an accented letter, the second written first",
     [](ChmwBuilder& b) {
         const uint32_t c = chmw_add_section(b, "MSCompressed", true);
         chmw_add_file(b, "/f4/Caf\xc3\x89.htm", "the first", c);
         chmw_add_file(b, "/f4/caf\xc3\xa9.htm", "the second");
         chmw_compress(b, c, 15);
     },
     "Skipped /f4/caf\xc3\xa9.htm: the file system takes it for /f4/Caf\xc3\x89.htm\n", "f4/caf\xc3\xa9.htm=the first"},
};

TEST_F(OutputTest, NamesAFileSystemTakesForOneKeepTheFirstFile) {
    for (const FoldCase& c : k_folds) {
        ChmtTree trees[3];
        for (const unsigned threads : {0u, 1u, 4u}) {
            const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " thread(s)";
            fresh();
            ChmwBuilder b = chmt_tree_container();
            c.add(b);
            chmw_add_file(b, "/last.htm", "after both");
            ChmtHooks::file_name = chmt_fold;
            const ChmtWalk walk = this->walk(b, threads);
            ChmtHooks::file_name = nullptr;
            EXPECT_EQ(walk.err, c.lines) << what;
            const size_t eq = c.file.find('=');
            const auto file = walk.tree.find(c.file.substr(0, eq));
            ASSERT_NE(file, walk.tree.end()) << what;
            EXPECT_EQ(file->second, chmt_tree_of({c.file}).begin()->second) << what << ": the first file was emptied";
            EXPECT_EQ(walk.tree.count("last.htm"), 1u) << what << ": the rest of the tree";
            trees[std::min(threads, 2u)] = walk.tree;
        }
        EXPECT_EQ(chmt_tree_diff(trees[0], trees[1]), "") << c.what;
        EXPECT_EQ(chmt_tree_diff(trees[1], trees[2]), "") << c.what;
    }
}

}  // namespace
