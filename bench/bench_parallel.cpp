// bench_parallel: a real container's compressed section decoded by one call and by several
// threads, one group of reset intervals each, as the container reader does for a large section.
//
//   bench_parallel [benchmark flags] [container]
//
// The container is chosen as for bench_decode. Before timing, the threads' output is checked to
// be the one call's, byte for byte. Benchmarks, each counting the decoded bytes:
//   single        lzx_init + lzx_decompress of the whole section
//   threads/N     chm_decode_stream_parallel on N threads (2, 4, 8, and as many as the machine has)
// The output buffer is touched once up front, so that neither side pays for mapping its pages.
// Afterwards the program prints each thread count's time as a fraction of the one call's, for
// the medians (with --benchmark_repetitions) and the fastest repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_section.h"
#include "chm/chm_internal.h"
#include "lzx/lzx.h"

namespace {

struct BenchData {
    BenchSection section;
    std::vector<uint8_t> output;
};

BenchData* bench_data = nullptr;

ChmStream bench_stream(BenchData& data) {
    const BenchSection& s = data.section;
    return ChmStream{s.content.get(), s.input_length(), data.output.data(), s.uncompressed_length, s.window_bits,
                     s.reset_offsets.data(), uint32_t(s.reset_offsets.size()), s.reset_interval == s.window_code,
                     s.table_whole, s.compressed_length};
}

void bench_single(benchmark::State& state) {
    const BenchSection& s = bench_data->section;
    for (auto _ : state) {
        lzx_init(s.window_bits);
        const LzxResult result = lzx_decompress(s.content.get(), bench_data->output.data(), int32_t(s.input_length()),
                                                int32_t(s.uncompressed_length));
        if (result != LZX_OK) state.SkipWithError("the one call failed");
        benchmark::DoNotOptimize(bench_data->output.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.uncompressed_length));
}

void bench_threads(benchmark::State& state) {
    const ChmStream stream = bench_stream(*bench_data);
    for (auto _ : state) {
        if (!chm_decode_stream_parallel(stream, unsigned(state.range(0)))) state.SkipWithError("the threads declined");
        benchmark::DoNotOptimize(bench_data->output.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bench_data->section.uncompressed_length));
}

// Collects the real time of every repetition of every benchmark.
class BenchReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)]
                    .push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double bench_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bool explicit_choice = false;
    const std::string path = bench_corpus_path(argc > 1 ? argv[1] : nullptr, &explicit_choice);
    BenchData data;
    std::string error;
    if (!bench_load_section(path, &data.section, &error)) {
        if (!explicit_choice) {
            std::printf("bench_parallel: %s; nothing to measure (name a container as the last argument)\n", error.c_str());
            return 0;
        }
        std::fprintf(stderr, "bench_parallel: %s\n", error.c_str());
        return 1;
    }
    bench_data = &data;
    const BenchSection& s = data.section;
    data.output.assign(s.uncompressed_length, 0);
    std::vector<uint8_t> reference(s.uncompressed_length);
    lzx_init(s.window_bits);
    if (lzx_decompress(s.content.get(), reference.data(), int32_t(s.input_length()), int32_t(s.uncompressed_length)) !=
        LZX_OK) {
        std::fprintf(stderr, "bench_parallel: the section does not decode in one call\n");
        return 1;
    }
    if (!chm_decode_stream_parallel(bench_stream(data), 4) || data.output != reference) {
        std::fprintf(stderr, "bench_parallel: the threads do not give the one call's bytes\n");
        return 1;
    }
    std::printf("%s: %u bytes decoded, %zu reset intervals of %u bytes\n", path.c_str(), s.uncompressed_length,
                s.reset_offsets.size(), s.window_size());

    benchmark::RegisterBenchmark("single", bench_single)->UseRealTime()->Unit(benchmark::kMillisecond);
    std::vector<int> counts = {2, 4, 8};
    const int cores = int(std::thread::hardware_concurrency());
    if (cores > 8) counts.push_back(cores);
    for (int count : counts) {
        benchmark::RegisterBenchmark("threads", bench_threads)->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    BenchReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto single = reporter.times.find("single");
    if (single == reporter.times.end()) return 0;
    std::printf("\ntime as a fraction of the one call  (median, fastest)\n");
    for (const auto& [name, times] : reporter.times) {
        if (name == "single") continue;
        std::printf("  %-12s %.3f  %.3f\n", name.c_str(), bench_median(times) / bench_median(single->second),
                    *std::min_element(times.begin(), times.end()) /
                        *std::min_element(single->second.begin(), single->second.end()));
    }
    return 0;
}
