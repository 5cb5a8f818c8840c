// A walk large enough to be written on several threads leaves exactly what one thread leaves: the
// same tree, the same lines in the same order, the same exit status; also when a fatal condition
// stops it part way, foreseen in the plan or met while the threads write.
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "support/driver_fixture.h"

namespace {

// 40 folders of 20 files, a few of them lost or passed over, and a compressed section among them.
ChmwBuilder many_files() {
    ChmwBuilder b = chmw_builder();
    const uint32_t c = chmw_add_section(b, "MSCompressed", true);
    for (int f = 0; f < 40; ++f) {
        const std::string folder = "/f" + std::to_string(f) + "/";
        if (f % 3 != 0) chmw_add_dir(b, folder);  // some folders are not listed
        for (int i = 0; i < 20; ++i) {
            const std::string name = folder + "p" + std::to_string(i) + ".htm";
            const std::string text = "<html>" + name + " " + std::string(size_t(i * 37 % 500), 'x') + "</html>";
            chmw_add_file(b, name, text, (i + f) % 2 == 0 ? c : 0);
        }
        if (f % 7 == 0) chmw_add_entry(b, folder + "lost.bin", 0, 1 << 24, 10);
        if (f % 9 == 0) chmw_add_file(b, folder + "../../out" + std::to_string(f), "escape");
    }
    chmw_add_file(b, "/F0/case.htm", "another folder, or the same one where case does not count");
    chmw_add_file(b, "/f1/p1.htm", "a second entry of one name");
    chmw_compress(b, c, 15);
    // A Content longer than the stream: the warning comes before the first compressed file.
    b.sections[c].compressed_length = uint32_t(b.sections[c].lzx.size());
    b.sections[c].lzx.resize(b.sections[c].lzx.size() + 10, 0);
    return b;
}

class ParallelTest : public DriverTest {
protected:
    // Extracts the container twice, on every processor and on one, and expects the same.
    void expect_same_as_one_thread(const ChmwBuilder& b, int64_t file_size_limit, const std::string& what) {
        ASSERT_TRUE(chmw_write_file(at("c.chm"), chmw_build(b)));
        ChmtRun runs[2];
        ChmtTree trees[2];
        for (int pinned = 0; pinned < 2; ++pinned) {
            ChmtRunOptions options;
            options.one_processor = pinned == 1;
            options.file_size_limit = file_size_limit;
            const std::string out = pinned ? "one" : "all";
            runs[pinned] = chmt_run(CHMTREE_BIN, {"chmtree", "c.chm", out}, work, options);
            ASSERT_NE(runs[pinned].exit_code, 125) << "the child could not be set up";
            trees[pinned] = chmt_list_tree(at(out));
        }
        EXPECT_EQ(runs[0].signal, 0) << what;
        EXPECT_EQ(runs[0].exit_code, runs[1].exit_code) << what;
        EXPECT_EQ(runs[0].err, runs[1].err) << what;
        EXPECT_EQ(chmt_tree_diff(trees[1], trees[0]), "") << what;
        EXPECT_FALSE(runs[1].err.empty()) << what << ": the case prints nothing to compare";
    }
    void SetUp() override {
        if (!chmt_can_pin()) GTEST_SKIP() << "a process cannot be held to one processor here";
        if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: there is only the one-thread walk";
    }
};

TEST_F(ParallelTest, SoundWalkGivesTheTreeAndLinesOfOneThread) {
    expect_same_as_one_thread(many_files(), -1, "as written");
}

// Clashes of names that the plan foresees: the whole walk runs on one thread.
TEST_F(ParallelTest, ForeseenClashesEndAsOnOneThread) {
    const struct {
        const char* what;
        std::function<void(ChmwBuilder&)> clash;
    } cases[] = {
        {"a folder listed twice", [](ChmwBuilder& b) { chmw_add_dir(b, "/f5/"); }},
        {"a folder listed after its files", [](ChmwBuilder& b) { chmw_add_dir(b, "/f3/"); }},
        {"a file where a folder is", [](ChmwBuilder& b) { chmw_add_file(b, "/f7", "clash"); }},
        {"a folder where a file is", [](ChmwBuilder& b) { chmw_add_dir(b, "/f8/p3.htm/"); }},
        {"a file under a file", [](ChmwBuilder& b) { chmw_add_file(b, "/f9/p4.htm/x", "clash"); }},
    };
    for (const auto& c : cases) {
        fresh();
        ChmwBuilder b = many_files();
        c.clash(b);
        chmw_add_file(b, "/after.htm", "after the clash");
        expect_same_as_one_thread(b, -1, c.what);
    }
}

// A write that fails while the threads write (a file over the file-size limit in the middle of the
// walk): the threads' work is undone and the walk runs again on one thread, which stops at the
// same file with the same message and leaves the same files.
TEST_F(ParallelTest, FailureWhileWritingEndsAsOnOneThread) {
    ChmwBuilder b = many_files();
    chmw_add_file(b, "/f21/big.bin", ChmwBytes(100000, 0x42));  // a folder without an entry of its own
    const ChmwItem big = b.items.back();
    b.items.pop_back();
    b.items.insert(b.items.begin() + long(b.items.size() / 2), big);
    expect_same_as_one_thread(b, 65536, "a file over the file-size limit");
}

// A standard error that nobody reads (a pipe whose reading end is closed): the lines cannot be
// written, and the run goes on all the same, to the same tree and exit status on one thread and
// on several, instead of being killed at its first line.
TEST_F(ParallelTest, ClosedStandardErrorEndsAsOnOneThread) {
    ASSERT_TRUE(chmw_write_file(at("c.chm"), chmw_build(many_files())));
    ChmtRun runs[2];
    ChmtTree trees[2];
    for (int pinned = 0; pinned < 2; ++pinned) {
        ChmtRunOptions options;
        options.one_processor = pinned == 1;
        options.stderr_closed = true;
        const std::string out = pinned ? "one" : "all";
        runs[pinned] = chmt_run(CHMTREE_BIN, {"chmtree", "c.chm", out}, work, options);
        ASSERT_NE(runs[pinned].exit_code, 125) << "the child could not be set up";
        EXPECT_EQ(runs[pinned].signal, 0) << out;
        EXPECT_EQ(runs[pinned].exit_code, 1) << out;
        trees[pinned] = chmt_list_tree(at(out));
    }
    EXPECT_EQ(chmt_tree_diff(trees[1], trees[0]), "");
    EXPECT_EQ(trees[1].size(), 40u + 40 * 20 + 40 / 7 + 1 + 2) << "folders, pages, lost files, F0/ and its page";
}

}  // namespace
