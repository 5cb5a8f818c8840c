// Every real container under descriptor limits from 4 to 64: on several processors the run ends
// exactly as on one (the same tree, the same lines, the same exit status). Where the limit leaves
// too few descriptors for several writer threads the walk stays on one; where it fails part way,
// its undo needs no more than one writer's share. The limits taken are every one where the walk
// cannot open a file or folder, those around the first that allows two writer threads and the
// first that allows ten, and some beyond; tests/tools/descriptor_sweep.sh takes every limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/corpus.h"
#include "support/test_env.h"

namespace {

class DescriptorLimitTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DescriptorLimitTest, ManyProcessorsEndAsOne) {
    const std::string& name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    if (!chmt_can_pin()) GTEST_SKIP() << "a process cannot be held to one processor here";
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: there is only the one-thread walk";
    const std::string container = chmt_corpus_file(name, ".chm");
    // A large container takes seconds a run; under an emulator many times that. Its bytes are
    // checked by the corpus test: here the two trees are compared by their files' sizes.
    std::error_code error;
    const bool large = std::filesystem::file_size(container, error) > (uint64_t(4) << 20);
    if (large && chmt_emulated()) GTEST_SKIP() << "a large container, under an emulator";
    const std::vector<int> all = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 20, 27, 28, 29, 64};
    const std::vector<int> some = {4, 5, 6, 7, 12, 13, 28, 29};  // for a large container
    for (const int limit : large ? some : all) {
        // The sanitizers check a thread's state as the thread ends through a pipe they open for
        // it; with no descriptor left for the pipe they report a broken object that is not. Under
        // the lowest limits that says nothing about chmtree.
        if (chmt_address_sanitizer() && limit < 12) continue;
        ChmtTempDir dir;
        ChmtRun runs[2];
        ChmtTree trees[2];
        for (int pinned = 0; pinned < 2; ++pinned) {
            ChmtRunOptions options;
            options.one_processor = pinned == 1;
            options.descriptor_limit = limit;
            const std::string out = pinned ? "one" : "all";
            runs[pinned] = chmt_run(CHMTREE_BIN, {"chmtree", container, out}, dir.path, options);
            ASSERT_NE(runs[pinned].exit_code, 125) << "the child could not be set up";
            trees[pinned] = chmt_list_tree(dir / out, !large);
        }
        const std::string what = name + " at " + std::to_string(limit) + " descriptors";
        EXPECT_EQ(runs[0].signal, 0) << what << ": " << runs[0].err;
        EXPECT_EQ(runs[0].exit_code, runs[1].exit_code) << what;
        EXPECT_EQ(runs[0].err, runs[1].err) << what;
        EXPECT_EQ(chmt_tree_diff(trees[1], trees[0], 5), "") << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DescriptorLimitTest, ::testing::ValuesIn(chmt_corpus_names()), chmt_corpus_param_name);

}  // namespace
