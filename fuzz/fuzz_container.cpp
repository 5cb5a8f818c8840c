// Fuzz target: the input is a whole container. It is opened from a temporary file or from memory
// (the input's first byte chooses), every entry of its directory is retrieved by name in table
// order (objects of compressed sections included, one reset interval at a time or the section
// decoded whole), and the container is closed. The work is fuzz_run_container (fuzz_run.h); a broken contract aborts, so that
// libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader tells nothing unless given a sink, but the C stream stderr is pointed at
    // /dev/null all the same, should anything print there; file descriptor 2 stays open for
    // libFuzzer and the sanitizers.
    if (FILE* null = std::fopen("/dev/null", "w")) stderr = null;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* broken = fuzz_run_container(data, size)) {
        std::fprintf(stdout, "fuzz_container: broken contract: %s\n", broken);
        std::fflush(stdout);
        std::abort();
    }
    return 0;
}
