// The compressed section, opened the first time an object of it is wanted, from its ControlData,
// ResetTable and Content objects: read one reset interval at a time where its stream allows it
// (chm_interval.h), else decoded whole once, every object then cut out of the result.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "chm/chm_internal.h"
#include "common/chm_printable.h"
#include "lzxc/chm_intervals.h"
#include "lzxc/chm_prefault.h"
#include "lzxc/chm_reset_table.h"
#include "lzxc/chm_stream.h"

namespace {

// Identifier of the LZX transform, as it stands in the ResetTable's path.
constexpr char CHM_LZX_TRANSFORM[] = "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}";
static_assert(sizeof CHM_LZX_TRANSFORM - 1 == 38);

// The ControlData's fields: the signature at bytes 4-7, the reset interval (in 32 KB frames) at
// 12-15 and the window code (the window in 32 KB frames) at 16-19.
constexpr uint32_t CHM_CONTROL_MIN_SIZE = 20;
// The ResetTable (see chm_reset_table.cpp) must hold its uncompressed length at 16-19 and its
// compressed length at 24-27 (both 64-bit fields, of which the low halves are used).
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


// One of the section's own objects, which lie stored in an uncompressed section, so that reading
// them can never start another decode: its entry, and the section that holds it.
const ChmDirEntry* chm_find_description(ChmFile* chm, const char* path, const ChmContentSection** holder) {
    const ChmDirEntry* entry = chm_find_entry(path, chm->entries.get());
    if (entry == nullptr || entry->section >= uint32_t(chm->sections->count)) {
        return nullptr;
    }
    *holder = &chm->sections->records[entry->section];
    return (*holder)->is_compressed ? nullptr : entry;
}

// Such an object read whole, or only its first `most` bytes (see chm_read_stored for
// `keep_short`).
ChmLoss chm_read_description(ChmFile* chm, const char* path, bool keep_short, ChmBytes* out,
                             uint64_t most = UINT64_MAX) {
    const ChmContentSection* holder = nullptr;
    const ChmDirEntry* found = chm_find_description(chm, path, &holder);
    if (found == nullptr) {
        return CHM_LOST_UNDECODABLE;
    }
    ChmDirEntry entry = *found;
    entry.length = std::min(entry.length, most);
    return chm_read_stored(chm, entry, holder->section_offset, keep_short, out);
}

// Where the Content lies: its first byte's file offset, and how many of its bytes the file holds
// (`cut`: fewer than its entry says).
struct ChmContentPlace {
    uint64_t position = 0;
    uint64_t length = 0;
    bool cut = false;
};

bool chm_locate_content(ChmFile* chm, const char* path, ChmContentPlace* out) {
    const ChmContentSection* holder = nullptr;
    const ChmDirEntry* entry = chm_find_description(chm, path, &holder);
    if (entry == nullptr) {
        return false;
    }
    out->position = chm_stored_position(chm, *entry, holder->section_offset);
    const uint64_t held = out->position < chm->file_size ? chm->file_size - out->position : 0;
    out->length = std::min(entry->length, held);
    out->cut = out->length < entry->length;
    return true;
}

}  // namespace

// What the ControlData says of a section: its window, and whether its stream starts afresh at
// every window (a reset interval of one window), so that a fresh decoder may start at a reset
// point. A ControlData too short to hold them, a method other than LZX or a window LZX does not
// have: the section cannot be decoded.
struct ChmControl {
    uint32_t window_bits = 0;
    bool resets_every_window = false;
};

static ChmLoss chm_read_control(ChmFile* chm, const ChmContentSection& section, ChmControl* out) {
    char path[CHM_NAME_SIZE + 64];
    std::snprintf(path, sizeof path, "::DataSpace/Storage/%s/ControlData", section.name);
    ChmBytes control;
    if (chm_read_description(chm, path, false, &control) == CHM_LOST_NO_MEMORY) {
        return CHM_LOST_NO_MEMORY;
    }
    if (control.data == nullptr || control.length < CHM_CONTROL_MIN_SIZE) {
        return CHM_LOST_UNDECODABLE;
    }
    const char* signature = reinterpret_cast<const char*>(control.data.get() + 4);
    if (std::memcmp(signature, "LZXC", 4) != 0) {
        // The four bytes as they are, up to a NUL, made safe to show and padded to four columns.
        const std::string tag = chm_printable(std::string_view(signature, strnlen(signature, 4)));
        chm_note(chm, "Compression method not LZXC: %-4s\n", tag.c_str());
        return CHM_LOST_UNDECODABLE;
    }
    const uint32_t reset_interval = chm_get_u32(control.data.get() + 12);
    const uint32_t window_code = chm_get_u32(control.data.get() + 16);
    out->window_bits = chm_window_bits(window_code);
    if (out->window_bits == 0) {
        chm_note(chm, "Window size invalid: %x\n", window_code);
        return CHM_LOST_UNDECODABLE;
    }
    out->resets_every_window = reset_interval == window_code;
    return CHM_DELIVERED;
}

// The section's ResetTable as read for decoding: its bytes, and the lengths it gives.
struct ChmResetRead {
    ChmBytes table;
    uint32_t uncompressed_length = 0;
    uint32_t compressed_length = 0;
};

static ChmLoss chm_read_reset_table(ChmFile* chm, const ChmContentSection& section, ChmResetRead* out) {
    char path[4096];
    std::snprintf(path, sizeof path, "::DataSpace/Storage/%s/Transform/%s/InstanceData/ResetTable", section.name,
                  CHM_LZX_TRANSFORM);
    if (chm_read_description(chm, path, false, &out->table) == CHM_LOST_NO_MEMORY) {
        return CHM_LOST_NO_MEMORY;
    }
    if (out->table.data == nullptr || out->table.length < CHM_RESET_TABLE_MIN_SIZE) {
        return CHM_LOST_UNDECODABLE;
    }
    out->uncompressed_length = chm_get_u32(out->table.data.get() + 16);
    out->compressed_length = chm_get_u32(out->table.data.get() + 24);
    return CHM_DELIVERED;
}

// Where the section's Content lies, as far as the file holds it: a file cut short inside it still
// gives the objects that decode from what is there. A Content whose length is not the
// ResetTable's compressed length is warned about (and `note` gets the warning). false where there
// is no Content.
static bool chm_place_content(ChmFile* chm, const char* path, uint32_t compressed_length, ChmContentPlace* place,
                              std::string* note) {
    const bool content_found = chm_locate_content(chm, path, place);
    if (place->length != compressed_length) {
        // The message gives both as signed 32-bit numbers, as it always has: the ResetTable gives
        // the compressed length in 32 bits.
        char warning[128];
        std::snprintf(warning, sizeof warning,
                      "Warning: Content Length not same as Compressed Length (without padding) %d %d \n",
                      int32_t(uint32_t(place->length)), int32_t(compressed_length));
        chm_note(chm, "%s", warning);
        *note = warning;
    }
    return content_found;
}

// The section set up to be read one interval at a time, where its stream allows it: nothing of
// the stream is read now but its first word. false where it does not.
static bool chm_set_up_intervals(ChmFile* chm, ChmContentSection& section, const ChmControl& control,
                                 const ChmResetRead& reset, const ChmContentPlace& place, uint32_t input_length) {
    uint8_t first_word[2] = {0, 0};
    if (place.length < 2 || chm_read_file(chm, place.position, first_word, 2) != 2) {
        return false;
    }
    auto intervals = std::make_unique<ChmIntervals>();
    if (!chm_intervals_layout(control.resets_every_window, reset.table.data.get(), reset.table.length,
                              control.window_bits, reset.uncompressed_length, reset.compressed_length, input_length,
                              place.cut, first_word, intervals.get())) {
        return false;
    }
    intervals->source = &chm->source;
    intervals->input_position = place.position;
    section.intervals = std::move(intervals);
    section.decoded = true;
    return true;
}

// The section decoded whole in one pass into its cache (chm_decode_stream), reading only the
// stream's own bytes: the decoder never looks past the compressed length. The ResetTable's bytes
// are let go of before the decode.
static ChmLoss chm_decode_whole(ChmFile* chm, ChmContentSection& section, const ChmControl& control,
                                ChmResetRead& reset, const char* path, uint32_t input_length) {
    const uint32_t window_bits = control.window_bits;
    const uint32_t uncompressed_length = reset.uncompressed_length;
    const uint32_t compressed_length = reset.compressed_length;
    ChmBytes content;
    if (chm_read_description(chm, path, true, &content, compressed_length) == CHM_LOST_NO_MEMORY) {
        return CHM_LOST_NO_MEMORY;
    }
    if (content.data == nullptr) {
        return CHM_LOST_UNDECODABLE;
    }
    std::unique_ptr<uint8_t[]> output;
    if (uncompressed_length <= chm->section_limit) {
        output.reset(new (std::nothrow) uint8_t[uncompressed_length]);
    }
    if (output == nullptr) {
        return CHM_LOST_NO_MEMORY;
    }
    const ChmResetPoints points = chm_reset_points(reset.table.data.get(), reset.table.length, window_bits,
                                                   input_length, compressed_length, uncompressed_length);
    reset.table = ChmBytes();

    ChmStream stream;
    stream.input = content.data.get();
    stream.input_length = input_length;
    stream.stream_length = compressed_length;
    stream.output = output.get();
    stream.output_length = uncompressed_length;
    stream.window_bits = window_bits;
    stream.reset_offsets = points.offsets.data();
    stream.reset_count = uint32_t(points.offsets.size());
    stream.restartable = control.resets_every_window;
    stream.end_listed = points.whole;
    // Where the caller allows a thread, the output's pages are mapped on a second thread
    // meanwhile (prefault), which stops when the decoder does: a stream that fails early does not
    // get the whole length it claims mapped.
    ChmPrefault prefault = chm->prefault ? chm_prefault(output.get(), uncompressed_length) : ChmPrefault();
    chm->prefault_threads += prefault.thread.joinable();
    ChmStreamResult result = chm_decode_stream(stream);
    prefault = ChmPrefault();
    if (result.memory_failed) {
        return CHM_LOST_NO_MEMORY;
    }

    section.cache = std::move(output);
    section.cache_length = uncompressed_length;
    section.trusted = std::move(result.trusted);
    // A stream shorter than the table says loses what comes after its last sound stretch for
    // that reason: the file ends inside the Content, or the Content itself is too short.
    section.short_from = uncompressed_length;
    section.short_loss = content.cut ? CHM_LOST_PAST_FILE_END : CHM_LOST_CUT_SHORT;
    if (content.length < compressed_length) {
        section.short_from = section.trusted.empty() ? 0 : section.trusted.back().end;
    }
    section.decoded = true;
    return CHM_DELIVERED;
}

// chm_decode_attempt() makes one attempt at decoding the section: its ControlData, its
// ResetTable, where its Content lies; then the section is read one interval at a time where its
// stream allows it, else decoded whole. `note` gets the warning about the Content's length, when
// the attempt prints one.
static ChmLoss chm_decode_attempt(ChmFile* chm, ChmContentSection& section, std::string* note) {
    ChmControl control;
    const ChmLoss control_read = chm_read_control(chm, section, &control);
    if (control_read != CHM_DELIVERED) {
        return control_read;
    }
    ChmResetRead reset;
    const ChmLoss reset_read = chm_read_reset_table(chm, section, &reset);
    if (reset_read != CHM_DELIVERED) {
        return reset_read;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "::DataSpace/Storage/%s/Content", section.name);
    ChmContentPlace place;
    if (!chm_place_content(chm, path, reset.compressed_length, &place, note)) {
        return CHM_LOST_UNDECODABLE;
    }
    // The decoder takes signed lengths; a section that claims more cannot be decoded.
    const uint32_t input_length = uint32_t(std::min<uint64_t>(place.length, reset.compressed_length));
    if (reset.uncompressed_length > uint32_t(INT32_MAX) || input_length > uint32_t(INT32_MAX)) {
        return CHM_LOST_UNDECODABLE;
    }
    if (chm_set_up_intervals(chm, section, control, reset, place, input_length)) {
        return CHM_DELIVERED;
    }
    return chm_decode_whole(chm, section, control, reset, path, input_length);
}

ChmLoss chm_decode_section(ChmFile* chm, ChmContentSection& section) {
    if (section.decoded) {
        return CHM_DELIVERED;
    }
    // Every attempt would read the whole Content again only to fail the same way.
    if (section.no_memory) {
        if (!section.no_memory_note.empty()) {
            chm_note(chm, "%s", section.no_memory_note.c_str());
        }
        return CHM_LOST_NO_MEMORY;
    }
    std::string note;
    const ChmLoss loss = chm_decode_attempt(chm, section, &note);
    if (loss == CHM_LOST_NO_MEMORY) {
        section.no_memory = true;
        section.no_memory_note = std::move(note);
    }
    return loss;
}

ChmLoss chm_place_in_section(const ChmContentSection& section, const ChmDirEntry& entry, ChmObjectPlace* place) {
    if (entry.offset > section.cache_length || entry.length > section.cache_length - entry.offset) {
        return CHM_LOST_PAST_SECTION_END;
    }
    const uint64_t end = entry.offset + entry.length;
    // An empty object holds nothing that could have been lost.
    const bool sound = entry.length == 0 ||
                       std::any_of(section.trusted.begin(), section.trusted.end(), [&](const ChmSpan& span) {
                           return span.start <= entry.offset && end <= span.end;
                       });
    if (!sound) {
        return end > section.short_from ? ChmLoss(section.short_loss) : CHM_LOST_DAMAGED;
    }
    place->bytes = section.cache.get() + entry.offset;
    place->position = 0;
    place->length = entry.length;
    return CHM_DELIVERED;
}
