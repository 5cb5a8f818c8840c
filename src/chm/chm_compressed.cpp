// The compressed section: the first object wanted from it decodes the whole section once, from
// its ControlData, ResetTable and Content objects; every object is then cut out of the result.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

#include "chm/chm_internal.h"
#include "chm/chm_prefault.h"
#include "lzx/lzx.h"

namespace {

// Identifier of the LZX transform, as it stands in the ResetTable's path.
constexpr char CHM_LZX_TRANSFORM[] = "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}";
static_assert(sizeof CHM_LZX_TRANSFORM - 1 == 38);

// The ControlData's fields: the signature at bytes 4-7 and the window code at 16-19.
constexpr uint32_t CHM_CONTROL_MIN_SIZE = 20;
// The ResetTable's fields: uncompressed length at 16-19 and compressed length at 24-27.
constexpr uint32_t CHM_RESET_TABLE_MIN_SIZE = 28;

// Window bits for a window code, or 0 when the code selects no window.
uint32_t chm_window_bits(uint32_t code) {
    switch (code) {
        case 1: return 15;
        case 2: return 16;
        case 4: return 17;
        case 8: return 18;
        case 16: return 19;
        case 32: return 20;
        case 64: return 21;
        default: return 0;
    }
}

// The attempts in progress, innermost last. Every message an attempt prints is also recorded in
// each of them, so that a failed attempt can be replayed exactly.
struct ChmAttempt {
    std::string messages;
    bool replayable = true;  // false once the outcome may not repeat (a nested decode, no memory)
};
std::vector<ChmAttempt*> chm_attempts;

void chm_print_text(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    for (ChmAttempt* attempt : chm_attempts) {
        attempt->messages += text;
    }
}

void chm_print(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    chm_print_text(text);
}

// One attempt at decoding `section`: its state while it runs, and its record when it fails.
struct ChmAttemptScope {
    ContentSection& section;
    ChmAttempt attempt;
    explicit ChmAttemptScope(ContentSection& s) : section(s) {
        // A decode inside another one may give the outer section a cache it lacked before.
        for (ChmAttempt* outer : chm_attempts) {
            outer->replayable = false;
        }
        section.decoding = true;
        chm_attempts.push_back(&attempt);
    }
    ~ChmAttemptScope() {
        chm_attempts.pop_back();
        section.decoding = false;
        if (section.cache == nullptr && attempt.replayable) {
            section.failed = true;
            section.failure_messages = std::move(attempt.messages);
        }
    }
    ChmAttemptScope(const ChmAttemptScope&) = delete;
    ChmAttemptScope& operator=(const ChmAttemptScope&) = delete;
};

// Decodes the whole section into its cache; -1 when it cannot.
int chm_decode_section(ChmFile* chm, ContentSection& section, ChmAttempt& attempt) {
    char path[4096];

    uint32_t control_length = 0;
    std::unique_ptr<uint8_t[]> control;
    std::snprintf(path, sizeof path, "::DataSpace/Storage/%s/ControlData", section.name);
    chm_retrieve(chm, path, &control_length, &control);
    if (control == nullptr || control_length < CHM_CONTROL_MIN_SIZE) {
        return -1;
    }
    if (std::memcmp(control.get() + 4, "LZXC", 4) != 0) {
        chm_print("Compression method not LZXC: %-4.4s\n", reinterpret_cast<const char*>(control.get() + 4));
        return -1;
    }
    const uint32_t window_code = chm_get_u32(control.get() + 16);
    control.reset();
    const uint32_t window_bits = chm_window_bits(window_code);
    if (window_bits == 0) {
        chm_print("Window size invalid: %x\n", window_code);
        return -1;
    }

    uint32_t reset_length = 0;
    std::unique_ptr<uint8_t[]> reset_table;
    std::snprintf(path, sizeof path, "::DataSpace/Storage/%s/Transform/%s/InstanceData/ResetTable", section.name,
                  CHM_LZX_TRANSFORM);
    chm_retrieve(chm, path, &reset_length, &reset_table);
    if (reset_table == nullptr || reset_length < CHM_RESET_TABLE_MIN_SIZE) {
        return -1;
    }
    const uint32_t uncompressed_length = chm_get_u32(reset_table.get() + 16);
    const uint32_t compressed_length = chm_get_u32(reset_table.get() + 24);
    reset_table.reset();

    uint32_t content_length = 0;
    std::unique_ptr<uint8_t[]> content;
    std::snprintf(path, sizeof path, "::DataSpace/Storage/%s/Content", section.name);
    chm_retrieve(chm, path, &content_length, &content);
    if (content_length != compressed_length) {
        chm_print("Warning: Content Length not same as Compressed Length (without padding) %d %d \n",
                  int32_t(content_length), int32_t(compressed_length));
    }
    if (content == nullptr) {
        return -1;
    }
    // The decoder takes signed lengths; a section that claims more cannot be decoded.
    const uint32_t input_length = std::min(content_length, compressed_length);
    if (uncompressed_length > uint32_t(INT32_MAX) || input_length > uint32_t(INT32_MAX)) {
        return -1;
    }
#ifdef CHMTREE_FUZZ_MAX_SECTION
    // Fuzz builds only: a few stream bytes can legally claim 2 GB of zeros; past this bound the
    // section is refused as if it did not decode.
    if (uncompressed_length > uint32_t(CHMTREE_FUZZ_MAX_SECTION)) {
        return -1;
    }
#endif
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[uncompressed_length]);
    if (output == nullptr || lzx_init(window_bits) != LZX_OK) {
        attempt.replayable = false;  // short of memory now, perhaps not next time
        return -1;
    }
    // The decoder reads only the bytes it is handed; fetches beyond them read as zero bits. The
    // output's pages are mapped on a second thread meanwhile, which stops when the decoder does:
    // a stream that fails early does not get the whole length it claims mapped.
    ChmPrefault prefault = chm_prefault(output.get(), uncompressed_length);
    const LzxResult result =
        lzx_decompress(content.get(), output.get(), int32_t(input_length), int32_t(uncompressed_length));
    prefault = {};
    content.reset();
    if (result != LZX_OK) {
        return -1;
    }
    section.cache = std::move(output);
    section.cache_length = uncompressed_length;
    return 0;
}

}  // namespace

int chm_retrieve_compressed(ChmFile* chm, const DirEntry& entry, ContentSection& section, uint32_t* length,
                            std::unique_ptr<uint8_t[]>* buffer) {
    if (section.decoding) {
        return -1;  // the section's own description lies inside it
    }
    if (section.failed) {
        // The same attempt would fail the same way: say what it said, without the work.
        chm_print_text(section.failure_messages);
        return -1;
    }
    {
        ChmAttemptScope scope(section);
        if (chm_decode_section(chm, section, scope.attempt) != 0) {
            return -1;
        }
    }
    return chm_copy_from_cache(section, entry, length, buffer) ? 0 : -1;
}
