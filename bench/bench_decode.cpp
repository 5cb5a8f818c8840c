// bench_decode: how fast the LZX decoder turns a real container's compressed section into its
// decoded bytes, next to reference floors on the same bytes.
//
//   bench_decode [benchmark flags] [container]
//
// The container defaults to $CHMTREE_BENCH_CORPUS, then to the corpus named at build time
// (../shared/corpus/lcl.chm beside the source tree). When that default is absent the program says
// so and exits 0; a container named on the command line or in the environment must exist.
//
// Benchmarks, each counting the decoded section's size as the bytes processed, so every rate is
// decoded bytes per second:
//   LZX           lzx_init_state + lzx_decompress_state of the whole section, as the container
//                 reader decodes a section whole
//   LZX_intervals the section one reset interval at a time, each on a fresh state that lends the
//                 same window buffer (lzx_init_state_window + lzx_decompress_window), its bytes
//                 then copied out of the buffer to where they belong
//   zlib_inflate  raw DEFLATE of the decoded bytes (zlib, level 6, made once) inflated by zlib
//   libdeflate    the same DEFLATE stream decompressed by libdeflate
//   memcpy        a copy of the decoded bytes
// Afterwards the program prints LZX's rate as a fraction of zlib's and of libdeflate's. Each
// benchmark runs for at least 2 seconds unless --benchmark_min_time says otherwise; with
// --benchmark_repetitions the ratios are given for the medians and for the fastest repetitions.
// On a shared or noisy machine, add --benchmark_enable_random_interleaving=true so that the
// repetitions of the four benchmarks alternate instead of running one benchmark after another,
// and read the fastest-run ratios: a slow run says more about the neighbours than the code.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_section.h"
#include "lzx/lzx.h"

namespace {

// Everything the benchmarks share, made once before any of them runs.
struct BenchData {
    BenchSection section;
    std::vector<uint8_t> decoded;   // the decoded section, from the first LZX decode
    std::vector<uint8_t> deflated;  // raw DEFLATE of `decoded`, zlib level 6
    std::vector<uint8_t> output;    // where every timed run writes; touched once up front
};

BenchData* bench_data = nullptr;

constexpr int BENCH_DEFLATE_LEVEL = 6;
constexpr int BENCH_RAW_DEFLATE_BITS = -15;  // negative: raw DEFLATE, 32 KB window, no wrapper

// Decodes the section into `output` one reset interval at a time, each from the offset the reset
// table lists, on a fresh state with `buffer` (lzx_window_buffer_size bytes) as its window.
LzxResult bench_lzx_intervals(const BenchSection& section, LzxState& state, uint8_t* buffer, uint8_t* output) {
    const uint64_t window = section.window_size();
    const uint64_t total = section.uncompressed_length;
    for (uint64_t k = 0; k * window < total; ++k) {
        if (k >= section.reset_offsets.size()) return LZX_ERR_DATA;
        const uint64_t offset = section.reset_offsets[k];
        const LzxResult init = lzx_init_state_window(state, section.window_bits, buffer);
        if (init != LZX_OK) return init;
        const uint64_t length = std::min(window, total - k * window);
        const LzxResult result = lzx_decompress_window(state, section.content.get() + offset,
                                                       int32_t(section.input_length() - offset), int32_t(length));
        if (result != LZX_OK) return result;
        std::memcpy(output + k * window, buffer, length);
    }
    return LZX_OK;
}

// Decodes the whole section into `output` (decoded-size bytes) the way the container reader does.
LzxResult bench_lzx_decode(const BenchSection& section, uint8_t* output) {
    // One state kept from run to run, as a reader keeps its decoder.
    static LzxState state{};
    const LzxResult init = lzx_init_state(state, section.window_bits);
    if (init != LZX_OK) {
        return init;
    }
    return lzx_decompress_state(state, section.content.get(), output, int32_t(section.input_length()),
                                int32_t(section.uncompressed_length));
}

bool bench_deflate(const std::vector<uint8_t>& input, std::vector<uint8_t>* deflated) {
    z_stream stream{};
    if (deflateInit2(&stream, BENCH_DEFLATE_LEVEL, Z_DEFLATED, BENCH_RAW_DEFLATE_BITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    deflated->resize(deflateBound(&stream, uLong(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = deflated->data();
    stream.avail_out = uInt(deflated->size());
    const int result = deflate(&stream, Z_FINISH);
    deflated->resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

// Inflates a raw DEFLATE stream that must produce exactly `output_length` bytes.
bool bench_zlib_inflate(const std::vector<uint8_t>& input, uint8_t* output, size_t output_length) {
    z_stream stream{};
    if (inflateInit2(&stream, BENCH_RAW_DEFLATE_BITS) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = output;
    stream.avail_out = uInt(output_length);
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.total_out == output_length;
    inflateEnd(&stream);
    return whole;
}

bool bench_libdeflate(libdeflate_decompressor* decompressor, const std::vector<uint8_t>& input, uint8_t* output,
                      size_t output_length) {
    size_t produced = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress(decompressor, input.data(), input.size(), output, output_length, &produced);
    return result == LIBDEFLATE_SUCCESS && produced == output_length;
}

bool bench_output_matches() {
    return std::memcmp(bench_data->output.data(), bench_data->decoded.data(), bench_data->decoded.size()) == 0;
}

// Every benchmark ends the same way: bytes processed are decoded bytes, and the last run's output
// must be the decoded section.
void bench_finish(benchmark::State& state, const char* what) {
    if (state.error_occurred()) {
        return;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bench_data->decoded.size()));
    if (!bench_output_matches()) {
        state.SkipWithError((std::string(what) + ": output differs from the decoded section").c_str());
    }
}

void bm_lzx(benchmark::State& state) {
    const BenchSection& section = bench_data->section;
    std::fill(bench_data->output.begin(), bench_data->output.end(), uint8_t(0));
    for (auto _ : state) {
        const LzxResult result = bench_lzx_decode(section, bench_data->output.data());
        if (result != LZX_OK) {
            state.SkipWithError(("lzx_decompress_state failed, result " + std::to_string(int(result))).c_str());
            break;
        }
        benchmark::DoNotOptimize(bench_data->output.data());
        benchmark::ClobberMemory();
    }
    bench_finish(state, "LZX");
}

void bm_lzx_intervals(benchmark::State& state) {
    const BenchSection& section = bench_data->section;
    std::fill(bench_data->output.begin(), bench_data->output.end(), uint8_t(0));
    std::vector<uint8_t> buffer(size_t(lzx_window_buffer_size(section.window_bits)), 0);
    LzxState lzx{};
    for (auto _ : state) {
        const LzxResult result = bench_lzx_intervals(section, lzx, buffer.data(), bench_data->output.data());
        if (result != LZX_OK) {
            state.SkipWithError(("lzx_decompress_window failed, result " + std::to_string(int(result))).c_str());
            break;
        }
        benchmark::DoNotOptimize(bench_data->output.data());
        benchmark::ClobberMemory();
    }
    lzx_release_state(lzx);
    bench_finish(state, "LZX_intervals");
}

void bm_zlib_inflate(benchmark::State& state) {
    std::fill(bench_data->output.begin(), bench_data->output.end(), uint8_t(0));
    for (auto _ : state) {
        if (!bench_zlib_inflate(bench_data->deflated, bench_data->output.data(), bench_data->output.size())) {
            state.SkipWithError("zlib inflate failed");
            break;
        }
        benchmark::DoNotOptimize(bench_data->output.data());
        benchmark::ClobberMemory();
    }
    bench_finish(state, "zlib_inflate");
}

void bm_libdeflate(benchmark::State& state) {
    std::fill(bench_data->output.begin(), bench_data->output.end(), uint8_t(0));
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) {
        state.SkipWithError("libdeflate_alloc_decompressor failed");
        return;
    }
    for (auto _ : state) {
        if (!bench_libdeflate(decompressor, bench_data->deflated, bench_data->output.data(),
                              bench_data->output.size())) {
            state.SkipWithError("libdeflate_deflate_decompress failed");
            break;
        }
        benchmark::DoNotOptimize(bench_data->output.data());
        benchmark::ClobberMemory();
    }
    libdeflate_free_decompressor(decompressor);
    bench_finish(state, "libdeflate");
}

void bm_memcpy(benchmark::State& state) {
    std::fill(bench_data->output.begin(), bench_data->output.end(), uint8_t(0));
    for (auto _ : state) {
        std::memcpy(bench_data->output.data(), bench_data->decoded.data(), bench_data->decoded.size());
        benchmark::DoNotOptimize(bench_data->output.data());
        benchmark::ClobberMemory();
    }
    bench_finish(state, "memcpy");
}

// Passes every report on to the display reporter chosen by --benchmark_format and keeps each
// benchmark's rate: the median aggregate when there are repetitions, else the median of the runs.
class RateRecorder : public benchmark::BenchmarkReporter {
public:
    explicit RateRecorder(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) {
                continue;
            }
            Rates& rates = rates_[run.run_name.function_name];
            if (run.run_type == Run::RT_Iteration) {
                rates.runs.push_back(rate->second.value);
            } else if (run.aggregate_name == "median") {
                rates.median = rate->second.value;
            }
        }
        display_->ReportRuns(runs);
    }

    void Finalize() override { display_->Finalize(); }

    // The fastest run's bytes per second of benchmark `name`, or 0 when it did not run or failed.
    double best(const std::string& name) const {
        const auto found = rates_.find(name);
        if (found == rates_.end() || found->second.runs.empty()) {
            return 0;
        }
        return *std::max_element(found->second.runs.begin(), found->second.runs.end());
    }

    // Bytes per second of benchmark `name`, or 0 when it did not run or failed.
    double rate(const std::string& name) const {
        const auto found = rates_.find(name);
        if (found == rates_.end()) {
            return 0;
        }
        if (found->second.median > 0) {
            return found->second.median;
        }
        std::vector<double> runs = found->second.runs;
        if (runs.empty()) {
            return 0;
        }
        std::sort(runs.begin(), runs.end());
        const size_t middle = runs.size() / 2;
        return runs.size() % 2 == 1 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
    }

private:
    struct Rates {
        std::vector<double> runs;
        double median = 0;
    };
    benchmark::BenchmarkReporter* display_;
    std::map<std::string, Rates> rates_;
};

double bench_seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr double BENCH_MIB = 1024.0 * 1024.0;

}  // namespace

int main(int argc, char** argv) {
    // A longer default than the library's 0.5 s: one LZX run over the section takes a good part
    // of a second, and a rate from a single run is noisy.
    std::vector<char*> args(argv, argv + argc);
    static char default_min_time[] = "--benchmark_min_time=2";
    bool min_time_given = false;
    bool console_format = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        min_time_given = min_time_given || arg.starts_with("--benchmark_min_time");
        if (arg.starts_with("--benchmark_format=") && arg != "--benchmark_format=console") {
            console_format = false;
        }
    }
    if (!min_time_given) {
        args.insert(args.begin() + 1, default_min_time);
    }
    int arg_count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&arg_count, args.data());
    if (arg_count > 2) {
        std::fprintf(stderr, "Usage: %s [benchmark flags] [container]\n", args[0]);
        return 1;
    }
    // Our own lines go where they do not spoil a JSON or CSV report on standard output.
    FILE* info = console_format ? stdout : stderr;

    bool explicit_choice = false;
    const std::string path = bench_corpus_path(arg_count == 2 ? args[1] : nullptr, &explicit_choice);
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) {
        if (explicit_choice) {
            std::fprintf(stderr, "bench_decode: no container at %s\n", path.c_str());
            return 1;
        }
        std::fprintf(info,
                     "bench_decode: corpus %s is absent; nothing to measure. Name a container as the last "
                     "argument or in CHMTREE_BENCH_CORPUS.\n",
                     path.c_str());
        return 0;
    }

    BenchData data;
    bench_data = &data;
    std::string error;
    if (!bench_load_section(path, &data.section, &error)) {
        std::fprintf(stderr, "bench_decode: %s\n", error.c_str());
        return 1;
    }
    const BenchSection& section = data.section;
    const size_t decoded_size = section.uncompressed_length;

    // Both buffers are written once here, so no timed run pays for first-touch page faults.
    data.decoded.assign(decoded_size, 0);
    data.output.assign(decoded_size, 0);
    auto start = std::chrono::steady_clock::now();
    const LzxResult first = bench_lzx_decode(section, data.decoded.data());
    const double first_decode_seconds = bench_seconds_since(start);
    if (first != LZX_OK) {
        std::fprintf(stderr, "bench_decode: the LZX decoder failed on %s (result %d)\n", path.c_str(), int(first));
        return 1;
    }

    start = std::chrono::steady_clock::now();
    if (!bench_deflate(data.decoded, &data.deflated)) {
        std::fprintf(stderr, "bench_decode: zlib could not compress the decoded section\n");
        return 1;
    }
    const double deflate_seconds = bench_seconds_since(start);

    // The references must reproduce the decoded bytes, or their rates mean nothing.
    if (!bench_zlib_inflate(data.deflated, data.output.data(), decoded_size) || !bench_output_matches()) {
        std::fprintf(stderr, "bench_decode: zlib's inflate does not reproduce the decoded section\n");
        return 1;
    }
    std::fill(data.output.begin(), data.output.end(), uint8_t(0));
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    const bool libdeflate_ok = decompressor != nullptr &&
                               bench_libdeflate(decompressor, data.deflated, data.output.data(), decoded_size) &&
                               bench_output_matches();
    if (decompressor != nullptr) {
        libdeflate_free_decompressor(decompressor);
    }
    if (!libdeflate_ok) {
        std::fprintf(stderr, "bench_decode: libdeflate does not reproduce the decoded section\n");
        return 1;
    }

    std::fprintf(info, "corpus            %s\n", path.c_str());
    std::fprintf(info, "Content           %u bytes (ResetTable compressed length %u; decoder input %u)\n",
                 section.content_length, section.compressed_length, section.input_length());
    std::fprintf(info, "decoded section   %zu bytes (%.1f MiB)\n", decoded_size, double(decoded_size) / BENCH_MIB);
    std::fprintf(info, "window            code %u = %u bytes (window bits %u)\n", section.window_code,
                 section.window_size(), section.window_bits);
    std::fprintf(info, "raw DEFLATE       %zu bytes (zlib level %d, made in %.2f s)\n", data.deflated.size(),
                 BENCH_DEFLATE_LEVEL, deflate_seconds);
    std::fprintf(info, "first LZX decode  %.3f s; zlib and libdeflate outputs equal the decoded bytes\n\n",
                 first_decode_seconds);
    std::fflush(info);

    benchmark::AddCustomContext("corpus", path);
    benchmark::AddCustomContext("content_bytes", std::to_string(section.content_length));
    benchmark::AddCustomContext("decoded_bytes", std::to_string(decoded_size));
    benchmark::AddCustomContext("window_bytes", std::to_string(section.window_size()));
    benchmark::AddCustomContext("deflate_bytes", std::to_string(data.deflated.size()));

    for (auto [name, function] : {std::pair{"LZX", &bm_lzx}, std::pair{"LZX_intervals", &bm_lzx_intervals},
                                  std::pair{"zlib_inflate", &bm_zlib_inflate},
                                  std::pair{"libdeflate", &bm_libdeflate}, std::pair{"memcpy", &bm_memcpy}}) {
        benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime();
    }

    RateRecorder recorder(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const char* const names[] = {"LZX", "LZX_intervals", "zlib_inflate", "libdeflate", "memcpy"};
    const char* const kinds[] = {"median", "fastest"};
    for (int kind = 0; kind < 2; ++kind) {
        std::fprintf(info, "%srates, %s run (decoded MiB/s):", kind == 0 ? "\n" : "", kinds[kind]);
        for (const char* name : names) {
            const double rate = kind == 0 ? recorder.rate(name) : recorder.best(name);
            if (rate > 0) {
                std::fprintf(info, "  %s %.1f", name, rate / BENCH_MIB);
            }
        }
        std::fprintf(info, "\n");
    }
    for (auto [label, reference] : {std::pair{"zlib", "zlib_inflate"}, std::pair{"libdeflate", "libdeflate"}}) {
        const double median = recorder.rate(reference);
        const double best = recorder.best(reference);
        if (recorder.rate("LZX") > 0 && median > 0) {
            std::fprintf(info, "LZX/%-11s %.3f median, %.3f fastest\n", label, recorder.rate("LZX") / median,
                         recorder.best("LZX") / best);
        } else {
            std::fprintf(info, "LZX/%-11s n/a (a benchmark did not run or failed)\n", label);
        }
    }
    return 0;
}
