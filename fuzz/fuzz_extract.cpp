// Fuzz target: the input is a whole container, extracted by the walk in table order, by the walk in
// section order on 1 to 4 threads and through the library's interface, each into a fresh folder
// in which the same things (longer files, links, folders, sockets, FIFOs) were planted first, in a scratch folder of its own that is removed at the end. The work is
// fuzz_run_extract (fuzz_run_extract.h); a broken contract aborts, so that libFuzzer keeps the
// input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_run_extract.h"

namespace {

FuzzExtractScratch fuzz_scratch;

[[noreturn]] void fuzz_broken(const char* what) {
    std::fprintf(stdout, "fuzz_extract: broken contract: %s\n", what);
    std::fflush(stdout);
    // libFuzzer keeps the input; the scratch folder goes, as it does at a normal end.
    std::error_code ignored;
    if (!fuzz_scratch.folder.empty()) std::filesystem::remove_all(fuzz_scratch.folder, ignored);
    std::abort();
}

// The walk opens what stands at a name without waiting for anyone, so FIFOs are planted too.
constexpr bool fuzz_plant_fifos = true;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The driver's and the reader's lines go to the C stream stderr. Point that stream at
    // /dev/null, but leave file descriptor 2 alone: libFuzzer and the sanitizers report through it.
    if (FILE* null = std::fopen("/dev/null", "w")) stderr = null;
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "fuzz_extract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fuzz_broken("a scratch folder can be made");
    if (!fuzz_extract_scratch(pattern, fuzz_plant_fifos, &fuzz_scratch)) fuzz_broken("the baits can be made");
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fuzz_scratch.folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* broken = fuzz_run_extract(fuzz_scratch, data, size)) fuzz_broken(broken);
    return 0;
}
