// chmtree_read_each (chmtree.h): many objects read in the order their bytes lie in the help file,
// each given to the caller's function whole or in pieces, on one thread or several, each thread
// taking a stretch of them in order, so that each reads its intervals once, in its own windows.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/chmtree_handle.h"
#include "lib/chmtree_record.h"

namespace {

constexpr size_t CHMTREE_READ_EACH_OPTIONS_LEAST = offsetof(chmtree_read_each_options, piece) + sizeof(size_t);

// What the threads share: the objects in order, what to do with them, and whether to stop.
struct ChmtreeEach {
    chmtree_file* file;
    const std::vector<size_t>* order;
    size_t piece;
    chmtree_each_function each;
    void* context;
    std::atomic<bool> stop{false};
};

// Gives one object to the caller: false where the caller said to stop.
bool chmtree_give_object(ChmtreeEach& run, size_t index, std::vector<unsigned char>& buffer) {
    chmtree_entry entry{};
    chmtree_entry_at(run.file, index, &entry);
    const uint64_t length = entry.length;
    const uint64_t step = run.piece != 0 ? std::min<uint64_t>(run.piece, length) : length;
    if (step > SIZE_MAX) return run.each(run.context, index, CHMTREE_NO_MEMORY, 0, nullptr, 0) == 0;
    try {
        if (buffer.size() < step) buffer.resize(size_t(step));
    } catch (const std::bad_alloc&) {
        return run.each(run.context, index, CHMTREE_NO_MEMORY, 0, nullptr, 0) == 0;
    }
    uint64_t offset = 0;
    do {
        const size_t size = size_t(std::min<uint64_t>(step, length - offset));
        const chmtree_status status = chmtree_read(run.file, index, offset, buffer.data(), size);
        if (status != CHMTREE_OK) return run.each(run.context, index, status, 0, nullptr, 0) == 0;
        if (run.each(run.context, index, CHMTREE_OK, offset, buffer.data(), size) != 0) return false;
        offset += size;
    } while (offset < length);
    return true;
}

// Gives the objects order[from .. to) in turn, until the caller says to stop.
void chmtree_give_stretch(ChmtreeEach& run, size_t from, size_t to) {
    std::vector<unsigned char> buffer;
    for (size_t i = from; i < to && !run.stop.load(std::memory_order_relaxed); ++i) {
        if (!chmtree_give_object(run, (*run.order)[i], buffer)) run.stop.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

void chmtree_read_each_options_init(chmtree_read_each_options* options) {
    if (options == nullptr) return;
    *options = chmtree_read_each_options{};
    options->size = sizeof *options;
}

chmtree_status chmtree_read_each(chmtree_file* file, const chmtree_read_each_options* options,
                                 chmtree_each_function each, void* context) {
    chmtree_read_each_options known;
    chmtree_read_each_options_init(&known);
    if (file == nullptr || each == nullptr ||
        (options != nullptr && !chmtree_take_record(*options, CHMTREE_READ_EACH_OPTIONS_LEAST, &known)) ||
        (known.only == nullptr && known.only_count != 0)) {
        return CHMTREE_INVALID_ARGUMENT;
    }
    const ChmDirTable& table = *file->chm->entries;
    const auto folder = [&table](size_t i) {
        const ChmDirEntry& entry = table.entries[i];
        return entry.name_length > 0 && entry.name[entry.name_length - 1] == '/';
    };
    std::vector<size_t> order;
    std::vector<uint64_t> ends;  // bytes of the objects up to each, in order
    try {
        if (known.only != nullptr) {
            for (size_t i = 0; i < known.only_count; ++i) {
                if (known.only[i] >= size_t(table.count) || folder(known.only[i])) return CHMTREE_INVALID_ARGUMENT;
            }
            order.assign(known.only, known.only + known.only_count);
        } else {
            for (size_t i = 0; i < size_t(table.count); ++i) {
                if (!folder(i)) order.push_back(i);
            }
        }
        std::stable_sort(order.begin(), order.end(), [&table](size_t a, size_t b) {
            const ChmDirEntry& x = table.entries[a];
            const ChmDirEntry& y = table.entries[b];
            return x.section != y.section ? x.section < y.section : x.offset < y.offset;
        });
        uint64_t total = 0;
        for (size_t i : order) ends.push_back(total += table.entries[i].length);
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
    ChmtreeEach run{file, &order, known.piece, each, context};
    const size_t threads = std::max<size_t>(1, std::min<size_t>(known.threads, order.size()));
    // Stretches of about the same bytes each, cut between objects.
    std::vector<size_t> cuts(threads + 1, order.size());
    cuts[0] = 0;
    const uint64_t total = ends.empty() ? 0 : ends.back();
    for (size_t t = 1; t < threads; ++t) {
        const uint64_t want = total / threads * t;
        cuts[t] = size_t(std::lower_bound(ends.begin(), ends.end(), want) - ends.begin());
        cuts[t] = std::max(cuts[t], cuts[t - 1]);
    }
    std::vector<std::thread> started;
    size_t first_unstarted = 1;
    try {
        started.reserve(threads - 1);
        for (; first_unstarted < threads; ++first_unstarted) {
            const size_t from = cuts[first_unstarted], to = cuts[first_unstarted + 1];
            started.emplace_back([&run, from, to] { chmtree_give_stretch(run, from, to); });
        }
    } catch (const std::system_error&) {
        // Fewer threads: this one takes the stretches of those that did not start.
    } catch (const std::bad_alloc&) {
    }
    chmtree_give_stretch(run, cuts[0], cuts[1]);
    for (size_t t = first_unstarted; t < threads; ++t) chmtree_give_stretch(run, cuts[t], cuts[t + 1]);
    for (std::thread& thread : started) thread.join();
    return run.stop.load() ? CHMTREE_EXTRACT_INTERRUPTED : CHMTREE_OK;
}
