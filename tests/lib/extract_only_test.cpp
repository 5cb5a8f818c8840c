// The library's extraction of some entries only (chmtree_extract_options.only): the files and
// folders given, each file with the folders on its way, by the rules of the whole extraction (a
// lost file comes out empty and is told, a name leading outside is passed over and told), nothing
// else looked at, told or counted; an index past the last entry refused before anything is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chmtree.h"
#include "support/chm_writer.h"
#include "support/test_env.h"

namespace {

struct Told {
    std::vector<std::string> lines;  // "KIND NAME: TEXT" of every event
};

void on_event(void* context, const chmtree_event* event) {
    static const char* const kinds[] = {"?", "message", "lost", "skipped", "fatal"};
    std::string line = kinds[event->kind <= 4 ? event->kind : 0];
    line += " ";
    line += event->name != nullptr ? event->name : "-";
    line += ": ";
    line += event->text;
    static_cast<Told*>(context)->lines.push_back(line);
}

struct Extracted {
    chmtree_status status;
    Told told;
    chmtree_extract_result result;
    ChmtTree tree;
};

class ExtractOnly : public ::testing::Test {
protected:
    void SetUp() override {
        ChmwBuilder b = chmw_builder();
        chmw_add_dir(b, "/a/");
        chmw_add_file(b, "/a/x.htm", "x");
        chmw_add_file(b, "/a/y.htm", "y");
        chmw_add_file(b, "/b/z.htm", "z");
        chmw_add_entry(b, "/lost.htm", 0, 1 << 20, 10);  // past the end of the file
        chmw_add_file(b, "/../evil.htm", "evil");
        chmw_add_dir(b, "/c/");
        chmw_add_file(b, "::Internal", "bookkeeping");
        path = dir.path + "/only.chm";
        ASSERT_TRUE(chmw_write_file(path, chmw_build(b)));
        ASSERT_EQ(chmtree_open_path(path.c_str(), nullptr, &file), CHMTREE_OK);
    }
    void TearDown() override { chmtree_close(file); }

    size_t index_of(const std::string& name) {
        size_t index = 0;
        EXPECT_EQ(chmtree_find(file, name.data(), name.size(), 0, &index), CHMTREE_OK) << name;
        return index;
    }

    Extracted extract(const std::string& out, const std::vector<size_t>* only) {
        Extracted got{};
        EXPECT_EQ(mkdir(out.c_str(), 0777), 0);
        const int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
        chmtree_extract_options options{};
        options.size = sizeof options;
        options.event = on_event;
        options.event_context = &got.told;
        if (only != nullptr) {
            options.only = only->data();
            options.only_count = only->size();
        }
        got.result.size = sizeof got.result;
        got.status = chmtree_extract_into(file, fd, &options, &got.result);
        close(fd);
        got.tree = chmt_list_tree(out);
        return got;
    }

    ChmtTempDir dir;
    std::string path;
    chmtree_file* file = nullptr;
};

TEST_F(ExtractOnly, WritesTheEntriesGivenByTheWholeExtractionsRules) {
    const std::vector<size_t> only = {index_of("/lost.htm"), index_of("/a/x.htm"), index_of("/../evil.htm"),
                                      index_of("/c/"), index_of("/a/x.htm")};
    const Extracted got = extract(dir.path + "/some", &only);
    ASSERT_EQ(got.status, CHMTREE_OK);
    EXPECT_EQ(chmt_tree_diff(chmt_tree_of({"a/", "a/x.htm=x", "lost.htm=", "c/"}), got.tree), "");
    // Told in directory order, as the whole extraction tells them.
    EXPECT_EQ(got.told.lines, (std::vector<std::string>{
                                  "lost /lost.htm: Couldn't read lost.htm: beyond the end of the file\n",
                                  "skipped /../evil.htm: Skipped /../evil.htm: leads outside the output directory\n",
                              }));
    EXPECT_EQ(got.result.entries, 4u);
    EXPECT_EQ(got.result.missing, 2u);

    // Each event and file of the selection is the whole extraction's.
    const Extracted whole = extract(dir.path + "/whole", nullptr);
    ASSERT_EQ(whole.status, CHMTREE_OK);
    for (const auto& [rel, node] : got.tree) EXPECT_EQ(whole.tree.at(rel), node) << rel;
    for (const std::string& line : got.told.lines) {
        EXPECT_NE(std::find(whole.told.lines.begin(), whole.told.lines.end(), line), whole.told.lines.end()) << line;
    }
    EXPECT_EQ(whole.result.entries, 7u);
}

TEST_F(ExtractOnly, NoEntryGivenWritesNothing) {
    chmtree_extract_options options{};
    options.size = sizeof options;
    const size_t one = index_of("/a/x.htm");
    options.only = &one;
    options.only_count = 0;
    const std::string out = dir.path + "/none";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    chmtree_extract_result result{};
    result.size = sizeof result;
    const int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(chmtree_extract_into(file, fd, &options, &result), CHMTREE_OK);
    close(fd);
    EXPECT_TRUE(chmt_list_tree(out).empty());
    EXPECT_EQ(result.entries, 0u);
    EXPECT_EQ(result.missing, 0u);
}

TEST_F(ExtractOnly, AnIndexPastTheLastEntryIsRefusedBeforeAnythingIsWritten) {
    const std::vector<size_t> only = {index_of("/a/x.htm"), chmtree_entry_count(file)};
    const Extracted got = extract(dir.path + "/past", &only);
    EXPECT_EQ(got.status, CHMTREE_INVALID_ARGUMENT);
    EXPECT_TRUE(got.tree.empty());
    EXPECT_TRUE(got.told.lines.empty());
}

}  // namespace
