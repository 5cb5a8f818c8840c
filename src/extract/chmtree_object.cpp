// One object's bytes into its file: straight from a decoded section, from the container file a
// piece at a time, or from its compressed section one reset interval at a time, from the buffer
// the interval is decoded into. An object whose bytes turn out to be lost part way leaves its file
// empty, as one lost from the start does.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "extract/chmtree_object.h"

namespace {

// Stored bytes go through a buffer of at most this many bytes: an object of any size costs no
// more memory than that.
constexpr size_t CHMTREE_STORED_PIECE = size_t(1) << 20;

// The rest of the object after a loss found on the way: nothing.
ChmtreeFailure chmtree_lose(ChmtreePlanEntry& task, ChmLoss loss, ChmtreeOutputFile& file) {
    task.loss = loss;
    return chmtree_file_empty(file);
}

// An object in two intervals is written in one call: its first piece is held (copied into
// `held`) until the second one's interval is decoded and judged. Where that one is lost, the held
// piece is written first all the same, so that what the file system is asked to do, and so every
// failure, is what writing each piece as it comes would give.
ChmtreeFailure chmtree_write_intervals(ChmtreePlanEntry& task, ChmtreeOutputFile& file, ChmtreeObjectReader& reader) {
    const ChmIntervals& iv = *task.place.intervals;
    const uint32_t length = uint32_t(task.place.length);  // inside a compressed section, whose length is 32-bit
    const size_t window = size_t(1) << iv.window_bits;
    const ChmIntervalStore store = chm_interval_pair_store(reader.windows);
    std::vector<uint8_t>& held = reader.buffer;
    ChmHeldInterval interval;
    ChmtreeFailure failure;
    size_t held_size = 0;
    const ChmLoss loss = chm_interval_pieces(
        iv, task.place.offset, length,
        [&](uint32_t k, const uint8_t** bytes) {
            const ChmLoss got = chm_interval_read(iv, store, reader.decoder, k, &interval);
            *bytes = interval != nullptr ? interval->bytes() : nullptr;
            return got;
        },
        [&](const uint8_t* bytes, size_t size, size_t done) {
            if (done == 0 && size < length && length - size <= window) {
                try {
                    held.assign(bytes, bytes + size);
                    held_size = size;
                    return true;
                } catch (const std::bad_alloc&) {
                    // Written as it comes, then.
                }
            }
            failure = held_size != 0 ? chmtree_file_append_two(file, held.data(), held_size, bytes, size)
                                     : chmtree_file_append(file, bytes, size);
            held_size = 0;
            return !failure;
        });
    if (held_size != 0) {
        if (ChmtreeFailure held_failure = chmtree_file_append(file, held.data(), held_size)) return held_failure;
    }
    if (loss != CHM_DELIVERED) return chmtree_lose(task, loss, file);
    return failure;
}

ChmtreeFailure chmtree_write_stored(ChmFile* chm, ChmtreePlanEntry& task, ChmtreeOutputFile& file,
                                    std::vector<uint8_t>& buffer) {
    const ChmObjectPlace& place = task.place;
    try {
        buffer.resize(size_t(std::min<uint64_t>(CHMTREE_STORED_PIECE, place.length)));
    } catch (const std::bad_alloc&) {
        return chmtree_lose(task, CHM_LOST_NO_MEMORY, file);
    }
    for (uint64_t done = 0; done < place.length;) {
        const size_t piece = size_t(std::min<uint64_t>(buffer.size(), place.length - done));
        if (chm_read_file(chm, place.position + done, buffer.data(), piece) != piece) {
            return chmtree_lose(task, CHM_LOST_PAST_FILE_END, file);
        }
        if (ChmtreeFailure failure = chmtree_file_append(file, buffer.data(), piece)) return failure;
        done += piece;
    }
    return {};
}

}  // namespace

ChmtreeFailure chmtree_write_object(ChmFile* chm, ChmtreePlanEntry& task, ChmtreeOutputFile& file,
                                    ChmtreeObjectReader& reader) {
    const ChmObjectPlace& place = task.place;
    if (task.loss != CHM_DELIVERED || place.length == 0) return {};
    if (place.bytes != nullptr) return chmtree_file_append(file, place.bytes, size_t(place.length));
    if (place.intervals != nullptr) return chmtree_write_intervals(task, file, reader);
    return chmtree_write_stored(chm, task, file, reader.buffer);
}

ChmtreeFailure chmtree_open_task(const ChmtreePlanEntry& task, const ChmtreeOutput& out, ChmtreeFolderCache& folder,
                                 ChmtreeMissing missing, bool refuse_existing, ChmtreeOutputFile* file, bool* created) {
    *created = false;
    const std::string_view rel = chmtree_rel(task);
    ChmtreeFailure failure;
    const int dirfd = chmtree_open_folder(out, folder, chmtree_folder(rel), missing, CHMTREE_STEP_OPEN, rel, failure);
    if (dirfd == -1) return failure;
    return chmtree_file_begin(out, dirfd, chmtree_base(rel), rel, file, created, refuse_existing);
}

ChmtreeFailure chmtree_fill_task(ChmFile* chm, ChmtreePlanEntry& task, ChmtreeOutputFile& file,
                                 ChmtreeObjectReader& reader,
                                 bool hand_back, bool* handed_back) {
    *handed_back = false;
    const ChmLoss before = task.loss;
    const ChmtreeFailure failure = chmtree_write_object(chm, task, file, reader);
    if (!failure && hand_back && before == CHM_DELIVERED && task.loss == CHM_LOST_NO_MEMORY) {
        // The file goes, and the task waits for more memory, as it was.
        task.loss = before;
        *handed_back = true;
        chmtree_file_drop(file);
        return file.out->stopped() ? chmtree_stop_failure() : ChmtreeFailure();
    }
    return chmtree_file_end(file, failure);
}

ChmtreeObjectReaderNeeds chmtree_reader_needs(const ChmtreePlan& plan) {
    ChmtreeObjectReaderNeeds needs;
    uint64_t stored = 0;
    uint64_t held = 0;
    std::vector<const ChmIntervals*> seen;
    for (const ChmtreePlanEntry& task : plan.tasks) {
        if (task.kind != CHMTREE_FILE || task.loss != CHM_DELIVERED) continue;
        const ChmIntervals* iv = task.place.intervals;
        if (iv == nullptr) {
            if (task.place.bytes == nullptr) stored = std::max<uint64_t>(stored, task.place.length);
            continue;
        }
        // The first piece of an object in two intervals is held in the same buffer: at most a
        // window, and less than the object.
        held = std::max<uint64_t>(held, std::min<uint64_t>(task.place.length, uint64_t(1) << iv->window_bits));
        if (std::find(seen.begin(), seen.end(), iv) != seen.end()) continue;
        seen.push_back(iv);
        needs.window_bits = std::max(needs.window_bits, iv->window_bits);
        for (size_t k = 0; k < iv->starts.size(); ++k) {
            const uint32_t end = k + 1 < iv->starts.size() ? iv->starts[k + 1] : iv->compressed_length;
            if (end > iv->starts[k]) needs.input = std::max(needs.input, end - iv->starts[k]);
        }
    }
    // Reserved whole when the reader is made, so that nothing on a worker's way asks for memory
    // that may no longer be there: a refusal thrown then cannot always be caught (libc++abi 14
    // gives a misaligned exception from its emergency pool, and the unwinder crashes on it).
    needs.stored = size_t(std::max(std::min<uint64_t>(stored, CHMTREE_STORED_PIECE), held));
    return needs;
}

std::unique_ptr<ChmtreeObjectReader> chmtree_ready_reader(const ChmtreeObjectReaderNeeds& needs) {
    std::unique_ptr<ChmtreeObjectReader> reader(new (std::nothrow) ChmtreeObjectReader);
    if (reader == nullptr) return reader;
    try {
        reader->buffer.reserve(needs.stored);
    } catch (const std::bad_alloc&) {
        reader.reset();
        return reader;
    }
    if (needs.window_bits != 0 && (!chm_interval_pair_reserve(reader->windows, needs.window_bits) ||
                                   !chm_interval_decoder_reserve(reader->decoder, needs.window_bits, needs.input))) {
        reader.reset();
    }
    return reader;
}
