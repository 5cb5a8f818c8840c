// One object's bytes into its file: straight from a decoded section, from the container file a
// piece at a time, or from its compressed section one reset interval at a time, from the buffer
// the interval is decoded into. An object whose bytes turn out to be lost part way leaves its file
// empty, as one lost from the start does.
#include <algorithm>
#include <new>

#include "chm/chm_interval.h"
#include "driver/chmtree_walk.h"

namespace {

// Stored bytes go through a buffer of at most this many bytes: an object of any size costs no
// more memory than that.
constexpr size_t CHMTREE_STORED_PIECE = size_t(1) << 20;

// The rest of the object after a loss found on the way: nothing.
ChmtreeFailure chmtree_lose(ChmtreeTask& task, ChmLoss loss, ChmtreeFile& file) {
    task.loss = loss;
    return chmtree_file_empty(file);
}

// An object in two intervals is written in one call: its first piece is held (copied into
// `held`) until the second one's interval is decoded and judged. Where that one is lost, the held
// piece is written first all the same, so that what the file system is asked to do, and so every
// failure, is what writing each piece as it comes would give.
ChmtreeFailure chmtree_write_intervals(ChmtreeTask& task, ChmtreeFile& file, ChmIntervalReader& reader,
                                       std::vector<uint8_t>& held) {
    const ChmIntervals& iv = *task.place.intervals;
    const uint32_t length = task.place.length;
    const size_t window = size_t(1) << iv.window_bits;
    ChmtreeFailure failure;
    size_t held_size = 0;
    const ChmLoss loss = chm_interval_pieces(
        iv, task.place.offset, length,
        [&](uint32_t k, const uint8_t** bytes) { return chm_interval_bytes(iv, reader, k, bytes); },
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

ChmtreeFailure chmtree_write_stored(ChmFile* chm, ChmtreeTask& task, ChmtreeFile& file, std::vector<uint8_t>& buffer) {
    const ChmObjectPlace& place = task.place;
    try {
        buffer.resize(std::min<size_t>(CHMTREE_STORED_PIECE, place.length));
    } catch (const std::bad_alloc&) {
        return chmtree_lose(task, CHM_LOST_NO_MEMORY, file);
    }
    for (uint32_t done = 0; done < place.length;) {
        const size_t piece = std::min<size_t>(buffer.size(), place.length - done);
        if (chm_read_file(chm, place.position + done, buffer.data(), piece) != piece) {
            return chmtree_lose(task, CHM_LOST_PAST_FILE_END, file);
        }
        if (ChmtreeFailure failure = chmtree_file_append(file, buffer.data(), piece)) return failure;
        done += uint32_t(piece);
    }
    return {};
}

}  // namespace

ChmtreeFailure chmtree_write_object(ChmFile* chm, ChmtreeTask& task, ChmtreeFile& file, ChmtreeReader& reader) {
    const ChmObjectPlace& place = task.place;
    if (task.loss != CHM_DELIVERED || place.length == 0) return {};
    if (place.bytes != nullptr) return chmtree_file_append(file, place.bytes, place.length);
    if (place.intervals != nullptr) return chmtree_write_intervals(task, file, reader.intervals, reader.buffer);
    return chmtree_write_stored(chm, task, file, reader.buffer);
}

ChmtreeFailure chmtree_write_task(ChmFile* chm, ChmtreeTask& task, const ChmtreeOutput& out, ChmtreeFolderCache& folder,
                                  ChmtreeReader& reader, ChmtreeMissing missing, bool* created,
                                  ChmtreeExisting existing) {
    *created = false;
    const std::string_view rel = chmtree_rel(task);
    ChmtreeFailure failure;
    const int dirfd = chmtree_enter(out, folder, chmtree_folder(rel), missing, CHMTREE_STEP_OPEN, rel, failure);
    if (dirfd == -1) return failure;
    ChmtreeFile file;
    failure = chmtree_file_begin(out, dirfd, chmtree_base(rel), rel, &file, created, existing);
    if (failure) return failure;
    return chmtree_file_end(file, chmtree_write_object(chm, task, file, reader));
}
