// Every real container, and a container of a 2 MB window (each writer thread's windows take some
// 6 MB there), under limits on the address space around the least it extracts in: on several
// processors the run ends exactly as on one (the same tree, the same lines, the same exit
// status). Threads start only where their stacks and windows could be had, and a thread that
// finds no memory later hands its file back to the thread that goes through the plan after the
// others have ended. The limits taken: the lowest at which one processor extracts the container
// as it does without a limit (found by halving), and a dozen above it, spread to where ten threads
// have all they need; tests/tools/memory_sweep.sh takes every megabyte.
//
// An address-space limit says nothing under a sanitizer, which reserves terabytes of address
// space, nor under an emulator, whose own memory the limit counts: the test says so and skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/corpus.h"
#include "support/chm_writer.h"
#include "support/test_env.h"

namespace {

bool chmt_thread_sanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Why the sweep cannot run here, or "" when it can.
std::string chmt_cannot_sweep() {
    if (chmt_address_sanitizer() || chmt_thread_sanitizer()) {
        return "a sanitizer reserves more address space than any limit here";
    }
    if (chmt_emulated()) return "under an emulator the address space is the emulator's";
    if (!chmt_can_pin()) return "a process cannot be held to one processor here";
    if (std::thread::hardware_concurrency() < 2) return "one processor: there is only the one-thread walk";
    return "";
}

constexpr int64_t MiB = int64_t(1) << 20;

struct Ended {
    ChmtRun run;
    ChmtTree tree;
};

// The container extracted under `limit` bytes of address space (-1: none), on one processor or
// on all, into a fresh directory.
Ended chmt_extract_under(const std::string& container, const ChmtTempDir& dir, int64_t limit, bool one, bool contents) {
    static int runs = 0;
    const std::string out = "out" + std::to_string(runs++);
    ChmtRunOptions options;
    options.address_space_limit = limit;
    options.one_processor = one;
    Ended ended;
    ended.run = chmt_run(CHMTREE_BIN, {"chmtree", container, out}, dir.path, options);
    ended.tree = chmt_list_tree(dir / out, contents);
    std::error_code error;
    std::filesystem::remove_all(dir / out, error);
    return ended;
}

// Sweeps the limits around the least `container` extracts in on one processor, comparing one
// processor with all at each.
void chmt_sweep(const std::string& container, const std::string& name) {
    std::error_code error;
    const bool large = std::filesystem::file_size(container, error) > (uint64_t(4) << 20);
    ChmtTempDir dir;
    const Ended free = chmt_extract_under(container, dir, -1, true, !large);
    ASSERT_NE(free.run.exit_code, 125) << "the child could not be set up";
    // The least limit, to a megabyte, at which one processor ends as it does without one.
    int64_t low = 1, high = 64;  // MiB: too little, enough
    auto whole = [&](int64_t mib) {
        const Ended tried = chmt_extract_under(container, dir, mib * MiB, true, !large);
        return tried.run.exit_code == free.run.exit_code && tried.run.err == free.run.err &&
               chmt_tree_diff(free.tree, tried.tree, 1).empty();
    };
    while (!whole(high)) {
        low = high;
        high *= 2;
        ASSERT_LE(high, 4096) << name << ": 4 GiB is not enough";
    }
    while (high - low > 1) {
        const int64_t middle = (low + high) / 2;
        (whole(middle) ? high : low) = middle;
    }
    std::printf("%s: one processor extracts it whole from %lld MiB of address space\n", name.c_str(),
                static_cast<long long>(high));
    // Ten threads of a 64 KB window need a few MB more than one, of a 2 MB window some 60 MB more.
    // Below the least one processor needs, a run is as good as the process's own layout of its
    // memory, which the system places anew each time: there one processor differs from itself.
    const std::vector<int64_t> around = large ? std::vector<int64_t>{0, 1, 2, 3, 5, 8, 12}
                                              : std::vector<int64_t>{0, 1, 2, 3, 5, 8, 12, 17, 24, 33, 45, 64};
    for (const int64_t above : around) {
        const int64_t limit = (high + above) * MiB;
        if (limit <= 0) continue;
        const Ended one = chmt_extract_under(container, dir, limit, true, !large);
        const Ended all = chmt_extract_under(container, dir, limit, false, !large);
        const std::string what = name + " under " + std::to_string(limit / MiB) + " MiB";
        EXPECT_EQ(all.run.signal, 0) << what << ": " << all.run.err;
        EXPECT_EQ(all.run.exit_code, one.run.exit_code) << what;
        EXPECT_EQ(all.run.err, one.run.err) << what;
        EXPECT_EQ(chmt_tree_diff(one.tree, all.tree, 5), "") << what;
        EXPECT_EQ(one.run.err, free.run.err) << what << ": more memory, and one processor ends otherwise";
    }
}

class MemoryLimitTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MemoryLimitTest, ManyProcessorsEndAsOne) {
    const std::string& name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    const std::string cannot = chmt_cannot_sweep();
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    chmt_sweep(chmt_corpus_file(name, ".chm"), name);
}

INSTANTIATE_TEST_SUITE_P(Corpus, MemoryLimitTest, ::testing::ValuesIn(chmt_corpus_names()), chmt_corpus_param_name);

// 2,400 pages of about 4 KB in a section of a 2 MB window: a writer thread's two windows and its
// spare take 6 MB.
TEST(MemoryLimit, ManyProcessorsEndAsOneWithTwoMegabyteWindows) {
    const std::string cannot = chmt_cannot_sweep();
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    ChmwBuilder b = chmw_builder();
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    for (int i = 0; i < 2400; ++i) {
        const std::string folder = "/d" + std::to_string(i % 24) + "/";
        std::string text = "<html>" + folder + std::to_string(i);
        for (int k = 0; text.size() < 4000; ++k) text += " " + std::to_string(i * 7919 + k * 104729);
        chmw_add_file(b, folder + "p" + std::to_string(i) + ".htm", text, lzx);
    }
    chmw_compress(b, lzx, 21);
    ChmtTempDir dir;
    const std::string container = dir / "window.chm";
    ASSERT_TRUE(chmw_write_file(container, chmw_build(b)));
    chmt_sweep(container, "2 MB window");
}

}  // namespace
