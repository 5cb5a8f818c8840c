// The compressed section's ResetTable: where in the stream each window's bytes begin.
#include "lzxc/chm_reset_table.h"

#include <algorithm>

#include "common/chm_fields.h"

namespace {

// The table's header: the number of entries at 4-7, bytes per entry at 8-11, where the entries
// begin at 12-15, the uncompressed length at 16-19 and the compressed length at 24-27, the bytes
// of output per entry at 32-39; then one 64-bit compressed offset per 32 KB frame of output, the
// first 0.
constexpr uint32_t CHM_RESET_TABLE_HEADER = 40;
constexpr uint32_t CHM_RESET_ENTRY_SIZE = 8;
constexpr uint64_t CHM_FRAME = 32768;

}  // namespace

// The reset points of a window of `window_bits`, as the ResetTable lists them: one every window
// of output, each at the offset of its first 32 KB frame. The table is outside input: its
// entries are used only as far as they are consistent (the first 0, each after the one before,
// none beyond the end of the input), and none when it does not have the layout real writers
// give it.
ChmResetPoints chm_reset_points(const uint8_t* bytes, uint32_t length, uint32_t window_bits, uint32_t input_length,
                                uint32_t stream_length, uint32_t output_length) {
    ChmResetPoints points;
    if (length < CHM_RESET_TABLE_HEADER) {
        return points;
    }
    const uint32_t declared = chm_get_u32(bytes + 4);
    const uint32_t entry_size = chm_get_u32(bytes + 8);
    const uint32_t first = chm_get_u32(bytes + 12);
    const uint64_t frame = chm_get_u64(bytes + 32);
    if (entry_size != CHM_RESET_ENTRY_SIZE || frame != CHM_FRAME || first < CHM_RESET_TABLE_HEADER || first > length) {
        return points;
    }
    const uint64_t entries = std::min<uint64_t>(declared, (length - first) / CHM_RESET_ENTRY_SIZE);
    const uint64_t frames_per_window = (uint64_t(1) << window_bits) / CHM_FRAME;
    // `consistent` counts the entries in order, each after the one before, none beyond the end of
    // the stream as the table gives it; those within the input are the points.
    uint64_t previous = 0;
    uint64_t consistent = 0;
    bool usable = true;
    for (; consistent < entries; ++consistent) {
        const uint64_t offset = chm_get_u64(bytes + first + CHM_RESET_ENTRY_SIZE * consistent);
        const bool fits = consistent == 0 ? offset == 0 : offset > previous && offset <= stream_length;
        if (!fits) {
            break;
        }
        usable &= offset <= input_length;
        if (usable && consistent % frames_per_window == 0) {
            points.offsets.push_back(offset);
        }
        previous = offset;
    }
    // Some writers list the end of the stream as one entry more.
    const uint64_t frames = (uint64_t(output_length) + CHM_FRAME - 1) / CHM_FRAME;
    const bool lists_end = declared == frames + 1 && previous == stream_length;
    points.whole = consistent == declared && (declared == frames || lists_end);
    return points;
}
