// Loading a container's compressed section for the benchmarks. The ControlData, ResetTable and
// Content objects lie in section 0, so chm_retrieve reads them straight from the file and decodes
// nothing.
#include "bench_section.h"

#include <cstdlib>

#include "chm/chm.h"
#include "chm/chm_internal.h"
#include "chm/chm_retrieve.h"
#include "lzxc/chm_reset_table.h"

namespace {

constexpr char BENCH_CONTENT[] = "::DataSpace/Storage/MSCompressed/Content";
constexpr char BENCH_CONTROL[] = "::DataSpace/Storage/MSCompressed/ControlData";
constexpr char BENCH_RESET_TABLE[] =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";

// Builds the value low byte first, so the bytes 00 80 00 00 give 0x8000, or 32768. Each byte is
// widened to uint32_t before its shift, because a top byte of 0x80 or more shifted by 24 as a
// plain int would not fit. The caller must have checked that four bytes are there.
uint32_t bench_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Window codes 1, 2, 4, ..., 64 select windows of 2^15 .. 2^21 bytes; anything else none (0).
uint32_t bench_window_bits(uint32_t code) {
    for (uint32_t bits = 15; bits <= 21; ++bits) {
        // Code 4 matches at bits 17, a window of 131072 bytes; code 3 is no power of two and falls
        // through to 0.
        if (code == uint32_t(1) << (bits - 15)) {
            return bits;
        }
    }
    return 0;
}

// Lets unique_ptr close the container on every return path of bench_load_section.
struct ChmCloser {
    void operator()(ChmFile* chm) const { chm_closefile(chm); }
};

}  // namespace

std::string bench_corpus_path(const char* argument, bool* explicit_choice) {
    *explicit_choice = true;
    // An empty argument counts as not given, just like null, and falls through to the environment.
    if (argument != nullptr && argument[0] != '\0') {
        return argument;
    }
    const char* env = std::getenv("CHMTREE_BENCH_CORPUS");
    if (env != nullptr && env[0] != '\0') {
        return env;
    }
    *explicit_choice = false;
    return CHMTREE_BENCH_CORPUS_DEFAULT;
}

// Fields are filled in as each object is read, so after a false return the section may be partly
// set and must not be used.
bool bench_load_section(const std::string& path, BenchSection* section, std::string* error) {
    std::unique_ptr<ChmFile, ChmCloser> chm(chm_openfile(path.c_str()));
    if (chm == nullptr) {
        *error = "cannot open " + path + " as a container";
        return false;
    }

    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> bytes;
    // The last field read below ends at byte 19, hence the minimum of 20.
    if (chm_retrieve(chm.get(), BENCH_CONTROL, &length, &bytes) != 0 || length < 20) {
        *error = std::string("no usable ") + BENCH_CONTROL + " in " + path;
        return false;
    }
    section->reset_interval = bench_u32(bytes.get() + 12);
    section->window_code = bench_u32(bytes.get() + 16);
    section->window_bits = bench_window_bits(section->window_code);
    if (section->window_bits == 0) {
        *error = "window code " + std::to_string(section->window_code) + " selects no window";
        return false;
    }

    // Bytes 24 to 27 are the last ones read directly here, hence the minimum of 28.
    if (chm_retrieve(chm.get(), BENCH_RESET_TABLE, &length, &bytes) != 0 || length < 28) {
        *error = std::string("no usable ") + BENCH_RESET_TABLE + " in " + path;
        return false;
    }
    section->uncompressed_length = bench_u32(bytes.get() + 16);
    section->compressed_length = bench_u32(bytes.get() + 24);
    const std::unique_ptr<uint8_t[]> reset_table = std::move(bytes);
    const uint32_t reset_table_length = length;

    // A null buffer is refused even when the call reports success.
    if (chm_retrieve(chm.get(), BENCH_CONTENT, &section->content_length, &section->content) != 0 ||
        section->content == nullptr) {
        *error = std::string("no ") + BENCH_CONTENT + " in " + path;
        return false;
    }
    // The decoder takes signed 32-bit lengths.
    if (section->uncompressed_length == 0 || section->uncompressed_length > uint32_t(INT32_MAX) ||
        section->input_length() > uint32_t(INT32_MAX)) {
        *error = "section lengths out of range: decoded " + std::to_string(section->uncompressed_length) +
                 ", compressed " + std::to_string(section->input_length());
        return false;
    }
    // Both lengths go in, since they can differ: with 900 bytes of Content and 1000 stated,
    // input_length() is 900 while compressed_length stays 1000.
    const ChmResetPoints points =
        chm_reset_points(reset_table.get(), reset_table_length, section->window_bits, section->input_length(),
                         section->compressed_length, section->uncompressed_length);
    section->reset_offsets = points.offsets;
    section->table_whole = points.whole;
    return true;
}
