// Every input the fuzzers ever found (tests/fuzz_regressions/), replayed through the same path as
// the fuzz target it came from (fuzz/fuzz_run.h, fuzz/fuzz_run_extract.h): a container (.chm) is
// opened (from a file or from memory, as its first byte says), every entry retrieved and the
// container closed; a container for the extraction (extract-*.chm) is extracted in table order, in
// section order and through the library's interface into folders with things planted in them, in
// a scratch folder of its own; an LZX input (.lzx, with the fuzz header) is decoded. Each must
// keep every contract, and under the sanitizer build of the suite read and write nothing outside
// its blocks. What each file held is told by its name; fuzz/README.md says how to add one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_run.h"
#include "../../fuzz/fuzz_run_extract.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The fixtures are small files. The faults they stand for made the reader ask for gigabytes on
// their behalf, so each is held to a bound on what the process may grow to while it runs.
constexpr long k_growth_limit_kb = 256 * 1024;

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzRegressions, EveryFindingKeepsTheContracts) {
    const fs::path dir = fs::path(CHMTREE_SOURCE_DIR) / "tests" / "fuzz_regressions";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        const std::vector<uint8_t> bytes = read_bytes(file);
        const long before = chmt_peak_rss_kb();
        const char* broken = nullptr;
        if (file.extension() == ".chm" && name.rfind("extract-", 0) == 0) {
            // FIFOs are not planted: a walk may still open one for writing before it looks.
            const ChmtTempDir scratch;
            FuzzExtractScratch setup;
            ASSERT_TRUE(fuzz_extract_scratch(scratch.path, true, &setup)) << name;
            broken = fuzz_run_extract(setup, bytes.data(), bytes.size());
        } else if (file.extension() == ".chm") {
            broken = fuzz_run_container(bytes.data(), bytes.size());
        } else if (file.extension() == ".lzx") {
            broken = fuzz_run_lzx(bytes.data(), bytes.size());
        } else {
            ADD_FAILURE() << name << ": a fixture is a container (.chm) or an LZX input (.lzx)";
            continue;
        }
        EXPECT_EQ(broken, nullptr) << name << ": " << broken;
        EXPECT_LE(chmt_peak_rss_kb() - before, k_growth_limit_kb) << name << " made the process grow by "
                                                             << (chmt_peak_rss_kb() - before) / 1024 << " MB";
    }
}

}  // namespace
