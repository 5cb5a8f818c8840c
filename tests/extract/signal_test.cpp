// A run ended by SIGINT, SIGTERM or SIGHUP while it writes a file: the file is removed, every
// file left is whole, and the process ends by that very signal, on one thread and on several.
// The seam after a file's first write sends the signal at a fixed point of the walk.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/chmtree_command.h"
#include "output_fixture.h"

namespace {

using SignalTest = OutputTest;

TEST_F(SignalTest, FileBeingWrittenIsRemovedAndTheRunEndsByTheSignal) {
    fresh();
    const ChmtTree whole = walk(chmt_tree_container(), 1).tree;
    ASSERT_EQ(whole.count("f2/p3.htm"), 1u);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const unsigned threads : {0u, 1u, 4u}) {
            // Under qemu-user a signal raised in one of several threads makes about one run in
            // ten abort while the threads are joined, "terminate called without an active
            // exception", where the same 32-bit program run on the processor itself never does:
            // the emulator's signal delivery, which says nothing of the program.
            if (threads > 1 && chmt_emulated()) continue;
            const std::string what = std::string(strsignal(sig)) + ", " + std::to_string(threads) + " thread(s)";
            fresh();
            EXPECT_EXIT(
                {
                    chmtree_catch_signals();
                    // To the thread that writes the file, so that the signal has come before the
                    // file's next step; one sent to the process comes to any thread.
                    ChmtHooks::file_written = [sig](const std::string& rel) {
                        if (rel == "f2/p3.htm") ::raise(sig);
                    };
                    ChmtHooks::install();
                    const ChmtWalk walked = walk(chmt_tree_container(), threads, chmtree_stop_flag());
                    if (walked.stopped) chmtree_end_by_signal();
                    std::exit(0);
                },
                ::testing::KilledBySignal(sig), "")
                << what;
            const ChmtTree left = chmt_list_tree(out);
            EXPECT_EQ(left.count("f2/p3.htm"), 0u) << what << ": the file being written is left";
            EXPECT_GT(left.size(), 0u) << what;
            for (const auto& [path, node] : left) {
                const auto it = whole.find(path);
                EXPECT_TRUE(it != whole.end() && it->second == node) << what << ": " << path << " is not whole";
            }
        }
    }
}

}  // namespace
