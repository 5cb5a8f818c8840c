// Decoding a compressed section's LZX stream in one pass, checking it against the container's
// table of reset points, and what is kept of it where the two disagree or the pass fails.
//
// A sound stream is decoded whole in one call, as it always was. The container lists, for every
// 32 KB frame of output, where in the stream the frame begins; the decoder resets each time its
// window fills, and writers start a new stream header exactly at the listed offset there, so the
// decoder's position at every reset point can be checked against the table, and a fresh decoder
// can start at any listed reset point. The table also gives the stream's length, and writers code
// the rest of the section's last frame all the same, where the stream ends.
//
// Where the table is usable, the stream is trusted only as far as it agrees with it. A reset
// point whose stream header does not stand at the listed offset is damage, whether or not the
// pass fails, and so is a stream that does not end where the table says: what the pass decoded
// since the last point that agreed is distrusted (damage may have decoded into wrong bytes for a
// while before the decoder noticed, or without its noticing at all), and decoding goes on from a
// later listed point. Such a restart decodes one interval per call and stops at the first
// interval that fails or does not end where the next point is listed, so that the restarts cover
// stretches that do not overlap: no interval is decoded more than twice, once by the pass and
// once by a restart.
//
// A point that agreed confirms the interval before it only where the stream came to it through
// what it decoded there and a stream really starts there. Where the interval from the point goes
// wrong, the interval before it is lost too if the stream came to the point at the end of a
// stored block (which ends where its length says, whatever became of its bytes), or if a fresh
// decoder cannot decode even the first byte from it (a stream that lost its place may come to a
// listed offset by chance, and then finds no header there).
//
// Where the table says nothing (it is missing, has another layout, or stops being consistent),
// the part it does not reach is taken as the pass decoded it: a pass that decodes without failure
// there is delivered, one that fails gives nothing past the last point that agreed.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "lzx/lzx.h"
#include "lzxc/chm_stream.h"

namespace {

// What one pass made of its stretch of the stream.
struct ChmPass {
    LzxResult result = LZX_OK;
    // The last reset point up to which the pass agreed with the table: every listed point from
    // where it began up to this one stood where the table lists it, so the output before this
    // point holds the section's bytes; the interval from it is where the pass went wrong, unless
    // it is whole. -1: none.
    int64_t agreed = -1;
    // That point was reached at the end of a stored block. Such a block ends where its length
    // says whatever became of its bytes (a range of them removed or duplicated pushes the rest
    // of the stream on, past the point), so the point confirms the stream only up to the
    // interval before it.
    bool agreed_after_stored = false;
    // The pass agreed with the table wherever the table could tell, to the end of the section.
    bool whole = false;
    // Its first interval read window bytes the pass never wrote (a match reaching back before
    // where it began), or a restart's first header carries a translation size the stream does
    // not have: its first interval holds wrong bytes, and so may any that copies from it.
    bool first_damaged = false;
    uint32_t last = 0;  // the last interval the pass decoded, in part or whole
};

// The pass from the start of the stream: one call for the whole section, as a sound stream is
// decoded, then every stream header it read checked against the table, and the stream's end.
ChmPass chm_first_pass(LzxState& state, const ChmStream& s, uint32_t intervals, std::vector<LzxHeaderMark>& marks,
                       bool* translated) {
    const uint64_t window = uint64_t(1) << s.window_bits;
    ChmPass pass;
    pass.result = lzx_init_state(state, s.window_bits);
    if (pass.result != LZX_OK) {
        return pass;
    }
    state.header_marks = marks.data();
    state.header_mark_capacity = uint32_t(marks.size());
    pass.result = lzx_decompress_state(state, s.input, s.output, int32_t(s.input_length), int32_t(s.output_length));
    const uint32_t recorded = std::min(state.header_mark_count, state.header_mark_capacity);
    state.header_marks = nullptr;
    state.header_mark_capacity = 0;
    // A stream that translates calls does so from its first header on; its bytes depend on the
    // whole stream, so no point confirms the bytes before it.
    *translated = recorded > 0 && marks[0].translation_size != 0;
    pass.first_damaged = state.unwritten_read != 0;

    // Headers beyond the room for them cannot be placed: the pass is confirmed up to the last
    // one recorded at most, and where it went on from there is not known.
    const bool unplaced = state.header_mark_count > recorded;
    pass.last = unplaced || pass.result == LZX_OK ? intervals - 1 : 0;
    bool disagreed = false;
    uint64_t previous_offset = UINT64_MAX;
    for (uint32_t i = 0; i < recorded; ++i) {
        const LzxHeaderMark& mark = marks[i];
        // Blocks of length 0 right after a window fill read a header each: the first one is the
        // reset point's.
        if (mark.output_offset == previous_offset) {
            continue;
        }
        previous_offset = mark.output_offset;
        const uint64_t point = mark.output_offset / window;
        pass.last = std::max(pass.last, uint32_t(std::min<uint64_t>(point, intervals - 1)));
        if (disagreed || point >= s.reset_count) {
            continue;  // past a disagreement nothing is confirmed; past the table nothing is checked
        }
        if (mark.output_offset % window != 0 || mark.input_bit != s.reset_offsets[point] * 8) {
            disagreed = true;
        } else if (!*translated) {
            pass.agreed = int64_t(point);
            pass.agreed_after_stored = mark.previous_block_type == LZX_BLOCK_UNCOMPRESSED;
        }
    }
    pass.whole = pass.result == LZX_OK && !disagreed && !unplaced && chm_ends_where_listed(state, s, 0);
    return pass;
}

// A restart: a fresh decoder from listed reset point `first` (not 0), one call per interval,
// each checked against the table before the next is decoded; it stops at the first interval that
// fails or does not end at the next listed point. Where the table ends before the section does,
// the rest is decoded in one call, as the one pass decodes it, with nothing to check it against.
ChmPass chm_restart(LzxState& state, const ChmStream& s, uint32_t intervals, uint32_t first) {
    const uint64_t window = uint64_t(1) << s.window_bits;
    ChmPass pass;
    pass.agreed = first;
    pass.last = first;
    pass.result = lzx_init_state(state, s.window_bits);
    if (pass.result != LZX_OK) {
        return pass;
    }
    uint64_t at = s.reset_offsets[first];
    for (uint32_t k = first;; ++k) {
        // The call's output ends at the next point the table can check, or at the section's end.
        const bool to_end = k + 1 >= intervals || k + 1 >= s.reset_count;
        const uint64_t out_start = k * window;
        const uint64_t out_end = to_end ? s.output_length : out_start + window;
        pass.last = to_end ? intervals - 1 : k;
        pass.result = lzx_decompress_state(state, s.input + at, s.output + out_start, int32_t(s.input_length - at),
                                           int32_t(out_end - out_start));
        if (pass.result != LZX_OK) {
            return pass;
        }
        if (k == first && (state.unwritten_read != 0 || state.e8_declared != 0)) {
            pass.first_damaged = true;
            pass.last = k;
            return pass;
        }
        if (to_end) {
            pass.whole = chm_ends_where_listed(state, s, at);
            return pass;
        }
        if (!chm_stands_at_point(state, s, at, k + 1)) {
            return pass;
        }
        pass.agreed = k + 1;
        pass.agreed_after_stored = state.block_type == LZX_BLOCK_UNCOMPRESSED;
        at += state.end_byte;
    }
}

// Whether a fresh decoder at listed reset point `point` decodes the first byte of its interval,
// with no translation size in its stream header: the least a stream header found there gives.
// A stream that has lost its place may still come to a listed offset by chance, after decoding
// wrong bytes all the way, and what it finds there is then no header.
bool chm_first_byte_decodes(LzxState& state, const ChmStream& s, uint32_t point) {
    if (lzx_init_state(state, s.window_bits) != LZX_OK) {
        return false;
    }
    const uint64_t at = s.reset_offsets[point];
    uint8_t byte = 0;
    return lzx_decompress_state(state, s.input + at, &byte, int32_t(s.input_length - at), 1) == LZX_OK &&
           state.e8_declared == 0;
}

void chm_trust(std::vector<ChmSpan>& trusted, uint64_t start, uint64_t end) {
    if (end > start) trusted.push_back({uint32_t(start), uint32_t(end)});
}

// Counts a pass's decodes of intervals [first, last] into `decodes`.
void chm_count_decodes(std::vector<uint8_t>& decodes, uint32_t first, uint32_t last) {
    for (uint32_t k = first; k <= last && k < decodes.size(); ++k) ++decodes[k];
}

// Decodes `state`'s stream on, past the section's end, to window position `stop` (not before
// where it stands, not past the window's end), a piece at a time into a scratch buffer; each
// call's input goes on at byte `*at` of the stream, which moves with it.
// false when the stream fails or runs out of input first.
bool chm_decode_on(LzxState& state, const uint8_t* input, uint64_t input_length, uint64_t* at, uint32_t stop) {
    // Where the bytes go does not matter: a few KB on the stack, so that a run short of memory
    // never takes a sound end for a damaged one, and the stack stays shallow.
    constexpr uint32_t piece = 4096;
    uint8_t scratch[piece];
    while (state.window_pos < stop) {
        *at += state.end_byte;
        if (*at > input_length) return false;
        const int32_t length = int32_t(std::min(stop - state.window_pos, piece));
        if (lzx_decompress_state(state, input + *at, scratch, int32_t(input_length - *at), length) != LZX_OK) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool chm_stands_at_point(const LzxState& state, const ChmStream& s, uint64_t at, uint32_t point) {
    return state.block_remaining == 0 && state.match_remaining == 0 && state.window_pos == state.window_size &&
           at * 8 + state.end_bit == s.reset_offsets[point] * 8;
}

bool chm_stream_ends_at(LzxState& state, const uint8_t* input, uint64_t input_length, uint64_t at,
                        uint64_t stream_length) {
    // Past the section's end writers code the rest of its last 32 KB frame all the same: in the
    // block in which the section ends, or in further blocks after it. Some end the stream with
    // that block instead, at the section's end or before the frame's; some declare it past the
    // frame's end and code it to its own end. So the stream is decoded on to the end of the block
    // in which the section ends and to the end of the frame, the nearer first, and must end at
    // one of them; neither lies past the window's end (a block never runs on over it), and a
    // stream that runs out before the stop it ends at is refused.
    if (state.block_remaining < 0 || uint32_t(state.block_remaining) > state.window_size - state.window_pos) {
        return false;
    }
    const uint32_t block_end = state.window_pos + uint32_t(state.block_remaining);
    // The realignment unit is the frame, and it divides the window: the frame ends within it.
    const uint32_t frame_end =
        (state.window_pos + LZX_REALIGN_INTERVAL - 1) / LZX_REALIGN_INTERVAL * LZX_REALIGN_INTERVAL;
    const uint64_t stream_bits = uint64_t(stream_length) * 8;
    for (const uint32_t stop : {std::min(block_end, frame_end), std::max(block_end, frame_end)}) {
        if (!chm_decode_on(state, input, input_length, &at, stop)) return false;
        // The stream's last bits lie in its last 16-bit word. (The decoder never reads past its
        // input; only the pad byte it steps over after an odd stored block may lie past the end.)
        const uint64_t end = at * 8 + state.end_bit;
        if (state.match_remaining == 0 && end <= stream_bits + 8 && end + 16 > stream_bits) return true;
    }
    return false;
}

bool chm_ends_where_listed(LzxState& state, const ChmStream& s, uint64_t at) {
    if (!s.end_listed) {
        return true;
    }
    return s.input_length >= s.stream_length && chm_stream_ends_at(state, s.input, s.input_length, at, s.stream_length);
}

ChmStreamResult chm_decode_stream(const ChmStream& s) {
    ChmStreamResult out;
    const uint64_t window = uint64_t(1) << s.window_bits;
    const uint32_t intervals = uint32_t((uint64_t(s.output_length) + window - 1) / window);
    if (intervals == 0) {
        return out;
    }
    // Room for a header at every reset point and as many again: blocks of length 0 right after
    // a window fill read one each. Headers beyond the room cannot be checked.
    std::vector<LzxHeaderMark> marks;
    std::vector<uint8_t> decodes;
    try {
        marks.resize(2 * size_t(intervals) + 1);
        decodes.resize(intervals);
    } catch (const std::bad_alloc&) {
        out.memory_failed = true;
        return out;
    }

    bool translated = false;
    // The decoder's state is this pass's own: several sections may be decoded at once.
    LzxState state{};
    struct ChmStateRelease {
        LzxState& state;
        ~ChmStateRelease() { lzx_release_state(state); }
    } release{state};
    ChmPass pass = chm_first_pass(state, s, intervals, marks, &translated);
    if (pass.result == LZX_ERR_NOMEM) {
        out.memory_failed = true;
        return out;
    }
    chm_count_decodes(decodes, 0, pass.last);
    uint32_t first = 0;
    for (;;) {
        if (pass.whole && !pass.first_damaged) {
            chm_trust(out.trusted, first * window, s.output_length);
            break;
        }
        if (!pass.first_damaged && pass.agreed >= 0) {
            // The interval from the last point that agreed went wrong; whether the point confirms
            // the one before it. Where the table does not say where the interval ends (the
            // Content ends first), the end of the input explains why it went wrong.
            const bool end_listed =
                pass.agreed + 1 < int64_t(s.reset_count) || (s.end_listed && s.input_length >= s.stream_length);
            const bool reached_blind = pass.agreed > int64_t(first) && end_listed &&
                                       (pass.agreed_after_stored || !chm_first_byte_decodes(state, s, uint32_t(pass.agreed)));
            const uint64_t confirmed = uint64_t(pass.agreed) - (reached_blind ? 1 : 0);
            chm_trust(out.trusted, first * window, std::min<uint64_t>(confirmed * window, s.output_length));
        }
        // A stream that translates calls from its start is translated as a whole, which only the
        // one pass does: positions counted from a fresh start would be wrong.
        if (!s.restartable || translated) {
            break;
        }
        // The next restart begins at the point after the last one that agreed, which is past
        // every interval a restart has decoded so far; after a damaged first interval, at the
        // point after it.
        const int64_t next = pass.first_damaged ? int64_t(first) + 1 : std::max<int64_t>(pass.agreed, first) + 1;
        if (next >= int64_t(s.reset_count) || next >= int64_t(intervals)) {
            break;
        }
        first = uint32_t(next);
        pass = chm_restart(state, s, intervals, first);
        if (pass.result == LZX_ERR_NOMEM) {
            break;
        }
        chm_count_decodes(decodes, first, pass.last);
    }
    out.most_decodes = *std::max_element(decodes.begin(), decodes.end());
    return out;
}
