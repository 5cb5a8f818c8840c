// Several threads decode different streams at the same time, each with a state of its own: every
// one gets exactly its own bytes. Built with -fsanitize=thread, this also shows that states share
// nothing they write (the position-slot tables are constants).

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "lzx/lzx.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

TEST(Threads, StatesDecodeDifferentStreamsAtOnce) {
    struct Job {
        int window_bits;
        LzxtBytes data;
        LzxtBytes stream;
        int rounds_right = 0;  // written by its own thread only
    };
    const int types[] = {LZXENC_VERBATIM, LZXENC_ALIGNED, LZXENC_UNCOMPRESSED, LZXENC_MIXED};
    std::vector<Job> jobs;
    for (int i = 0; i < 8; ++i) {
        Job job;
        job.window_bits = 15 + i % 7;
        job.data = lzxt_make(LzxtKind(i % 5), 150000 + 10000 * size_t(i), uint64_t(i) + 40);
        LzxencOptions o;
        o.window_bits = job.window_bits;
        o.block_type = types[i % 4];
        o.block_size = 20000 + 3000 * uint32_t(i);
        o.pad_last_block = i % 2 == 1;
        job.stream = lzxenc_encode(job.data.data(), job.data.size(), o).stream;
        jobs.push_back(std::move(job));
    }

    const int rounds = 4;
    std::vector<std::thread> threads;
    for (Job& job : jobs) {
        threads.emplace_back([&job] {
            for (int round = 0; round < rounds; ++round) {
                // A new state each round, and one state set up again for a second stream: both
                // ways a state starts a stream.
                const LzxtDecoded d = lzxt_decode(job.stream, job.window_bits, job.data.size());
                const LzxtState state = lzxt_new_state(21);
                const bool again = lzx_init_state(*state, uint32_t(job.window_bits)) == LZX_OK &&
                                   lzxt_call(*state, job.stream, job.data.size()).output == job.data;
                if (d.result == LZX_OK && d.output == job.data && again) ++job.rounds_right;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(jobs[i].rounds_right, rounds) << "stream " << i;
}

}  // namespace
