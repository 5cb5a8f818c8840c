// Which compressed sections can be read one reset interval at a time, and their intervals
// (chm_intervals.h).
#include "lzxc/chm_intervals.h"

#include "lzxc/chm_reset_table.h"

namespace {

// The most stream bytes one interval may take: a window's worth stored whole, with the headers of
// its blocks and stored offsets, is far below twice the window. An interval listed as longer is
// not read one at a time (the table is wrong, or the stream is not one these writers make).
constexpr uint64_t chm_interval_max_input(uint32_t window_bits) { return uint64_t(2) << window_bits; }

}  // namespace

bool chm_intervals_layout(bool reset_every_window, const uint8_t* table, uint32_t table_length,
                          uint32_t window_bits, uint32_t output_length, uint32_t compressed_length,
                          uint32_t content_length, bool content_cut, const uint8_t* first_word,
                          ChmIntervals* out) {
    if (!reset_every_window || output_length == 0 || compressed_length < 2 || content_length < 2) return false;
    // The first bit of the stream is the first header's translation flag (the top bit of the first
    // little-endian 16-bit word). A stream that translates calls is decoded as a whole.
    if ((first_word[1] & 0x80) != 0) return false;
    const uint32_t count = chm_interval_count(output_length, window_bits);
    // Every point the table lists, those past what the file holds included: the intervals there
    // are lost for the stream being short, not read in one pass.
    const ChmResetPoints points =
        chm_reset_points(table, table_length, window_bits, compressed_length, compressed_length, output_length);
    if (points.offsets.size() < count) return false;
    out->starts.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        out->starts[k] = uint32_t(points.offsets[k]);
        const uint64_t end = k + 1 < count ? points.offsets[k + 1] : compressed_length;
        if (end - points.offsets[k] > chm_interval_max_input(window_bits)) return false;
    }
    out->end_listed = points.whole;
    out->input_length = std::min(content_length, compressed_length);
    out->compressed_length = compressed_length;
    out->output_length = output_length;
    out->window_bits = window_bits;
    out->short_loss = content_cut ? CHM_LOST_PAST_FILE_END : CHM_LOST_CUT_SHORT;
    out->short_from = output_length;
    for (uint32_t k = 0; k < count; ++k) {
        if (chm_interval_end(*out, k) > out->input_length) {
            out->short_from = uint32_t(uint64_t(k) << window_bits);
            break;
        }
    }
    return true;
}
