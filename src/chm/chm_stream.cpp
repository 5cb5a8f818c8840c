// Decoding a compressed section's LZX stream in one pass, and what is kept of it when the pass
// fails.
//
// A sound stream is decoded whole in one call, as it always was. The container lists, for every
// 32 KB frame of output, where in the stream the frame begins; the decoder resets each time its
// window fills, and writers start a new stream header exactly at the listed offset there, so the
// decoder's position at every reset point can be checked against the table, and a fresh decoder
// can start at any listed reset point. When a pass fails, what it decoded since the last reset
// point whose position agreed with the table is distrusted (damage may have decoded into wrong
// bytes for a while before the decoder noticed), and decoding goes on from a later reset point.
#include <algorithm>
#include <new>
#include <vector>

#include "chm/chm_internal.h"
#include "lzx/lzx.h"

namespace {

// One pass: a fresh decoder from reset point `first` to the end of the section.
struct ChmPass {
    LzxResult result = LZX_OK;
    uint32_t failed_in = 0;       // the reset interval in which the pass stopped
    // The last reset point whose header stood where the table lists it, with no translation
    // size in it or in any header before it: the bytes before it need no call translation.
    int64_t last_matched = -1;
    bool all_matched = true;      // every header at a point the table lists stood there
    bool unwritten_read = false;  // a match in its first interval read bytes from before it
    bool translated = false;      // a header of the pass carried a translation size
};

ChmPass chm_run_pass(const ChmStream& s, uint32_t first, uint32_t intervals, std::vector<LzxHeaderMark>& marks) {
    const uint64_t window = uint64_t(1) << s.window_bits;
    const uint64_t base = first == 0 ? 0 : s.reset_offsets[first];
    const uint64_t out_start = first * window;
    ChmPass pass;
    pass.failed_in = first;
    pass.result = lzx_init(s.window_bits);
    if (pass.result != LZX_OK) {
        return pass;
    }
    lzx_state.header_marks = marks.data();
    lzx_state.header_mark_capacity = uint32_t(marks.size());
    pass.result = lzx_decompress(s.input + base, s.output + out_start, int32_t(s.input_length - base),
                                 int32_t(s.output_length - out_start));
    const uint32_t recorded = std::min(lzx_state.header_mark_count, lzx_state.header_mark_capacity);
    const bool all_recorded = lzx_state.header_mark_count <= lzx_state.header_mark_capacity;
    pass.unwritten_read = lzx_state.unwritten_read != 0;
    lzx_state.header_marks = nullptr;
    lzx_state.header_mark_capacity = 0;

    uint64_t previous_offset = UINT64_MAX;
    for (uint32_t i = 0; i < recorded; ++i) {
        const LzxHeaderMark& mark = marks[i];
        const uint64_t interval = first + mark.output_offset / window;
        pass.failed_in = uint32_t(std::min<uint64_t>(interval, intervals));
        // Blocks of length 0 right after a window fill read a header each: the first one is the
        // reset point's.
        if (mark.output_offset == previous_offset) {
            continue;
        }
        previous_offset = mark.output_offset;
        pass.translated |= mark.translation_size != 0;
        if (interval >= s.reset_count) {
            continue;  // the table does not reach here: nothing to check against
        }
        const bool matched = mark.output_offset % window == 0 &&
                             base * 8 + mark.input_bit == s.reset_offsets[interval] * 8;
        if (matched && !pass.translated) {
            pass.last_matched = int64_t(interval);
        }
        pass.all_matched &= matched;
    }
    if (!all_recorded) {
        // More headers than the section has windows: none of what follows can be placed.
        pass.all_matched = false;
        pass.failed_in = intervals;
    }
    return pass;
}

void chm_trust(std::vector<ChmSpan>& trusted, uint64_t start, uint64_t end) {
    if (end > start) trusted.push_back({uint32_t(start), uint32_t(end)});
}

}  // namespace

ChmStreamResult chm_decode_stream(const ChmStream& s) {
    ChmStreamResult out;
    const uint64_t window = uint64_t(1) << s.window_bits;
    const uint32_t intervals = uint32_t((uint64_t(s.output_length) + window - 1) / window);
    std::vector<LzxHeaderMark> marks;
    try {
        marks.resize(size_t(intervals) + 1);
    } catch (const std::bad_alloc&) {
        out.memory_failed = true;
        return out;
    }

    uint32_t first = 0;
    int64_t previous_failure = -1;
    for (;;) {
        const ChmPass pass = chm_run_pass(s, first, intervals, marks);
        if (pass.result == LZX_ERR_NOMEM) {
            out.memory_failed = first == 0;
            return out;
        }
        // A match that read from before a restart's first byte read bytes the decoder never had.
        const uint64_t start = first * window + (first > 0 && pass.unwritten_read ? window : 0);
        const uint64_t end = pass.last_matched >= 0 ? uint64_t(pass.last_matched) * window : 0;
        if (pass.result == LZX_OK) {
            // A stream that decodes without failure is the section, whatever its table says. A
            // restart is taken whole only where every reset point agreed with the table, and not
            // when it translated calls: positions counted from its own start would be wrong.
            if (first == 0) {
                chm_trust(out.trusted, 0, s.output_length);
            } else if (pass.all_matched && !pass.translated) {
                chm_trust(out.trusted, start, s.output_length);
            } else {
                chm_trust(out.trusted, start, end);
            }
            break;
        }
        chm_trust(out.trusted, start, std::min<uint64_t>(end, s.output_length));
        // A stream that translates calls from its start is translated as a whole, which only a
        // pass that succeeds does: after a failure no fresh start can give its bytes.
        if (!s.restartable || (first == 0 && pass.translated && pass.last_matched < 0)) {
            break;
        }
        // The next pass starts past the last point that agreed, and past where the pass before
        // this one failed, so that no interval is decoded more than twice.
        const int64_t agreed = std::max<int64_t>(pass.last_matched, first);
        const int64_t next = std::max(agreed + 1, previous_failure + 1);
        previous_failure = pass.failed_in;
        if (next >= int64_t(s.reset_count) || uint64_t(next) * window >= s.output_length) {
            break;
        }
        first = uint32_t(next);
    }
    return out;
}
