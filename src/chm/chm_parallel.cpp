// A large compressed section decoded on several threads. The stream starts over at every reset
// point, where the container's table lists its offset, so a fresh decoder started there decodes
// the stream from that point on exactly as the one pass does, provided that nothing the one pass
// would carry over the reset point matters: no match reaches back before the point, no call
// translation (whose positions run over the whole section), no block runs on over the point, and
// the stream reaches each point where the table says, and ends where it says. Every task checks
// all of that for its intervals, with the checks the one pass makes (chm_stream.cpp); if any
// does not hold, the one pass decodes the section, as it always did.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "chm/chm_internal.h"
#include "lzx/lzx.h"

namespace {

// Below this many reset intervals a section is decoded in one pass: threads would cost more.
constexpr uint32_t CHM_PARALLEL_MIN_INTERVALS = 16;
// Intervals per task: enough to make a task worth its set-up, few enough to share the work out.
constexpr uint32_t CHM_PARALLEL_MAX_GROUP = 32;

struct ChmParallelJob {
    const ChmStream& s;
    uint64_t window;
    uint32_t intervals;
    uint32_t group;
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
};

// Decodes intervals [first, last) and checks them against the table.
bool chm_decode_task(ChmParallelJob& job, LzxState& state, std::vector<LzxHeaderMark>& marks, uint32_t first,
                     uint32_t last) {
    const ChmStream& s = job.s;
    if (lzx_init_state(state, s.window_bits) != LZX_OK) return false;
    state.header_marks = marks.data();
    state.header_mark_capacity = uint32_t(marks.size());
    const uint64_t base = s.reset_offsets[first];
    const uint64_t out_start = first * job.window;
    const uint64_t out_end = last == job.intervals ? s.output_length : last * job.window;
    const LzxResult result = lzx_decompress_state(state, s.input + base, s.output + out_start,
                                                  int32_t(s.input_length - base), int32_t(out_end - out_start));
    if (result != LZX_OK || state.header_mark_count != last - first || state.unwritten_read) return false;
    for (uint32_t k = 0; k < last - first; ++k) {
        const LzxHeaderMark& mark = marks[k];
        if (mark.output_offset != k * job.window || mark.translation_size != 0 ||
            mark.input_bit != (s.reset_offsets[first + k] - base) * 8) {
            return false;
        }
    }
    // The next task starts afresh where this one ends: the stream must stand at the next reset
    // point, at the end of a block and of a match, with the window just filled. The last task
    // ends where the stream does, as the table says.
    return last < job.intervals ? chm_stands_at_point(state, s, base, last) : chm_ends_where_listed(state, s, base);
}

void chm_parallel_worker(ChmParallelJob& job) {
    std::unique_ptr<LzxState> state(new (std::nothrow) LzxState{});
    std::vector<LzxHeaderMark> marks;
    try {
        marks.resize(job.group + 1);
    } catch (const std::bad_alloc&) {
        state.reset();
    }
    if (state == nullptr) {
        job.failed = true;
        return;
    }
    for (uint32_t task = job.next++; !job.failed; task = job.next++) {
        const uint32_t first = task * job.group;
        if (first >= job.intervals) break;
        const uint32_t last = std::min(first + job.group, job.intervals);
        if (!chm_decode_task(job, *state, marks, first, last)) job.failed = true;
    }
    lzx_release_state(*state);
}

}  // namespace

bool chm_decode_stream_parallel(const ChmStream& s, unsigned threads) {
    const uint64_t window = uint64_t(1) << s.window_bits;
    const uint32_t intervals = uint32_t((uint64_t(s.output_length) + window - 1) / window);
    if (threads < 2 || !s.restartable || intervals < CHM_PARALLEL_MIN_INTERVALS || s.reset_count < intervals) {
        return false;
    }
    ChmParallelJob job{s, window, intervals, std::clamp<uint32_t>(intervals / (threads * 4), 1, CHM_PARALLEL_MAX_GROUP)};
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back(chm_parallel_worker, std::ref(job));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are share the tasks.
    }
    chm_parallel_worker(job);
    for (std::thread& worker : workers) worker.join();
    return !job.failed;
}
