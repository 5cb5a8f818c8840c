// bench_api: reads through the library's interface, as a program that embeds it does.
//
//   bench_api [-m MAX_MEMORY_MIB] [-r RUNS] [-o random|section|directory|each] [-t THREADS] [container]
//
// Prints, for a container (default: the built-in corpus one, lcl.chm):
//   - open: the time to open it;
//   - one page: the time to read one compressed page right after opening (the median of RUNS
//     fresh opens), the first page of the directory that lies in the compressed section;
//   - every object: the time to read every object whole once, on one thread, with the cache
//     capped at MAX_MEMORY_MIB (default: the library's default), in the order -o names: shuffled
//     (random, the default), in the order their bytes lie in their sections (section), in the
//     directory's order (directory), or all at once through chmtree_read_each on THREADS threads
//     (each, default one);
//   - the section's decode: the time to decode every reset interval once, in order, on one
//     thread, as an extraction on one processor does: the floor the random reads are measured
//     against;
//   - the peak resident size of the process before and after those reads, and what those
//     reads added to it at most: the cache, the decoders, what they read.
// No figure is judged here.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "chm/chm_retrieve.h"
#include "chmtree.h"
#include "lzxc/chm_interval_pair.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

chmtree_file* open_or_die(const std::string& path, const chmtree_options* options) {
    chmtree_file* file = nullptr;
    const chmtree_status status = chmtree_open_path(path.c_str(), options, &file);
    if (status != CHMTREE_OK) {
        std::fprintf(stderr, "bench_api: %s: %s\n", path.c_str(), chmtree_status_text(status));
        std::exit(1);
    }
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t cap = 0;
    int runs = 9;
    std::string path = CHMTREE_BENCH_CORPUS_DEFAULT;
    std::string order_name = "random";
    unsigned threads = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-m" && i + 1 < argc) {
            cap = uint64_t(std::strtoull(argv[++i], nullptr, 10)) << 20;
        } else if (arg == "-o" && i + 1 < argc) {
            order_name = argv[++i];
            if (order_name != "random" && order_name != "section" && order_name != "directory" && order_name != "each") {
                std::fprintf(stderr, "bench_api: -o takes random, section, directory or each\n");
                return 2;
            }
        } else if (arg == "-t" && i + 1 < argc) {
            threads = unsigned(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "-r" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            path = arg;
        }
    }
    chmtree_options options;
    chmtree_options_init(&options);
    options.max_memory = cap;

    // One page, right after a fresh open.
    std::vector<double> page_times;
    std::vector<double> open_times;
    size_t page = SIZE_MAX;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        chmtree_file* file = open_or_die(path, &options);
        open_times.push_back(seconds_since(start));
        if (page == SIZE_MAX) {
            for (size_t i = 0; i < chmtree_entry_count(file) && page == SIZE_MAX; ++i) {
                chmtree_entry entry{};
                chmtree_entry_at(file, i, &entry);
                const std::string name(entry.name, entry.name_length);
                if ((entry.flags & CHMTREE_ENTRY_COMPRESSED) != 0 && entry.length > 1000 &&
                    name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0) {
                    page = i;
                }
            }
        }
        chmtree_entry entry{};
        chmtree_entry_at(file, page, &entry);
        std::vector<uint8_t> bytes(entry.length);
        start = std::chrono::steady_clock::now();
        const chmtree_status status = chmtree_read(file, page, 0, bytes.data(), bytes.size());
        page_times.push_back(seconds_since(start));
        if (status != CHMTREE_OK) {
            std::fprintf(stderr, "bench_api: the page does not read: %s\n", chmtree_status_text(status));
            return 1;
        }
        chmtree_close(file);
    }
    std::sort(page_times.begin(), page_times.end());
    std::sort(open_times.begin(), open_times.end());

    // Every object, in the order asked for.
    chmtree_file* file = open_or_die(path, &options);
    std::vector<size_t> order;
    uint64_t bytes_read = 0;
    for (size_t i = 0; i < chmtree_entry_count(file); ++i) {
        chmtree_entry entry{};
        chmtree_entry_at(file, i, &entry);
        if ((entry.flags & CHMTREE_ENTRY_FOLDER) == 0) order.push_back(i);
    }
    if (order_name == "random") {
        std::shuffle(order.begin(), order.end(), std::mt19937(1));
    } else if (order_name == "section") {
        // The handle's entries are the directory's, in its order: their places come from it.
        ChmFile* places = chm_openfile(path.c_str());
        if (places == nullptr || places->entries == nullptr || size_t(places->entries->count) != chmtree_entry_count(file)) {
            std::fprintf(stderr, "bench_api: %s: the directory does not read\n", path.c_str());
            return 1;
        }
        std::stable_sort(order.begin(), order.end(), [places](size_t a, size_t b) {
            const ChmDirEntry& x = places->entries->entries[a];
            const ChmDirEntry& y = places->entries->entries[b];
            return x.section != y.section ? x.section < y.section : x.offset < y.offset;
        });
        chm_closefile(places);
    }
    // One buffer for the largest object, its pages touched before the clock starts, as a program
    // that reads many objects keeps one.
    uint64_t largest = 0;
    for (size_t i : order) {
        chmtree_entry entry{};
        chmtree_entry_at(file, i, &entry);
        largest = std::max(largest, entry.length);
    }
    std::vector<uint8_t> buffer(size_t(largest) + 1);
    size_t lost = 0;
    const long peak_before = peak_rss_kib();
    auto start = std::chrono::steady_clock::now();
    if (order_name == "each") {
        struct Tally {
            std::atomic<uint64_t> bytes{0};
            std::atomic<size_t> lost{0};
        } tally;
        chmtree_read_each_options each;
        chmtree_read_each_options_init(&each);
        each.threads = threads;
        chmtree_read_each(
            file, &each,
            [](void* context, size_t, chmtree_status status, uint64_t, const void*, size_t length) {
                Tally& t = *static_cast<Tally*>(context);
                t.bytes += length;
                t.lost += status != CHMTREE_OK;
                return 0;
            },
            &tally);
        bytes_read = tally.bytes;
        lost = tally.lost;
    } else {
        for (size_t i : order) {
            chmtree_entry entry{};
            chmtree_entry_at(file, i, &entry);
            lost += chmtree_read(file, i, 0, buffer.data(), size_t(entry.length)) != CHMTREE_OK;
            bytes_read += entry.length;
        }
    }
    const double all_time = seconds_since(start);
    const long peak_after = peak_rss_kib();
    chmtree_close(file);

    // The section's every interval decoded once, in order, as an extraction on one thread does.
    ChmFile* chm = chm_openfile(path.c_str());
    double decode_time = 0;
    uint32_t intervals = 0;
    if (chm != nullptr && chm->sections != nullptr) {
        for (int32_t s = 0; s < chm->sections->count; ++s) {
            ChmContentSection& section = chm->sections->records[s];
            if (!section.is_compressed) continue;
            // Opening the section by asking for its first object.
            for (int32_t e = 0; e < chm->entries->count; ++e) {
                if (chm->entries->entries[e].section == uint32_t(s)) {
                    ChmObjectPlace place;
                    chm_locate_object(chm, chm->entries->entries[e].name, &place);
                    break;
                }
            }
            if (section.intervals == nullptr) continue;
            ChmIntervalDecoder decoder;
            ChmIntervalPair windows;
            const ChmIntervalStore store = chm_interval_pair_store(windows);
            start = std::chrono::steady_clock::now();
            for (uint32_t k = 0; k < section.intervals->starts.size(); ++k) {
                ChmHeldInterval held;
                chm_interval_read(*section.intervals, store, decoder, k, &held);
            }
            decode_time += seconds_since(start);
            intervals += uint32_t(section.intervals->starts.size());
        }
    }
    chm_closefile(chm);

    std::printf("container               %s\n", path.c_str());
    std::printf("cache cap               %s\n", cap == 0 ? "default" : (std::to_string(cap >> 20) + " MiB").c_str());
    std::printf("open                    %.3f ms (median of %d)\n", 1e3 * open_times[open_times.size() / 2], runs);
    std::printf("one page                %.3f ms (median of %d fresh opens)\n", 1e3 * page_times[page_times.size() / 2], runs);
    std::printf("every object, %-9s %.3f s, %zu objects, %.1f MiB, %zu lost\n", order_name.c_str(), all_time, order.size(),
                double(bytes_read) / 1048576, lost);
    std::printf("the section's decode    %.3f s, %u intervals, one thread\n", decode_time, intervals);
    std::printf("ratio                   %.2f (every object / the section's decode)\n",
                decode_time > 0 ? all_time / decode_time : 0.0);
    std::printf("peak RSS                %.1f MiB before the reads (the open handle, the buffer), %.1f MiB after\n",
                double(peak_before) / 1024, double(peak_after) / 1024);
    std::printf("the reads added         %.1f MiB at most\n", double(peak_after - peak_before) / 1024);
    std::printf("peak RSS of the run     %.1f MiB\n", double(peak_rss_kib()) / 1024);
    return 0;
}
