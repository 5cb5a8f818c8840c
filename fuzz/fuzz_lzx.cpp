// Fuzz target: the input is an LZX stream behind an 11-byte header that picks the window size,
// the output length (up to 4 MB) and whether the stream is decoded in one call or two, split
// where; the layout is described in fuzz_run.h. Input, output and window each lie in a block of exactly their size.
// A broken contract aborts, so that libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* broken = fuzz_run_lzx(data, size)) {
        std::fprintf(stdout, "fuzz_lzx: broken contract: %s\n", broken);
        std::fflush(stdout);
        std::abort();
    }
    return 0;
}
