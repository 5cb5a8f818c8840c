// Opening and closing a container: the file header, the header-section table and the order of
// the steps of opening.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "chm/chm_internal.h"

namespace {

// Bytes 88-91 of the file: where content section 0 begins.
constexpr uint64_t CHM_CONTENT_OFFSET_POS = 88;
// The header-section table follows the 56-byte file header.
constexpr uint64_t CHM_HEADER_SECTIONS_POS = 56;

}  // namespace

void chm_read_file_header(ChmFile* chm) {
    chm_read_image(chm, 0, chm->file_header, sizeof chm->file_header);
    uint8_t content_offset[4];
    chm_read_image(chm, CHM_CONTENT_OFFSET_POS, content_offset, sizeof content_offset);
    chm->content_offset = chm_get_u32(content_offset);
}

void chm_read_header_sections(ChmFile* chm) {
    // The table follows the file header directly.
    uint8_t image[32];
    chm_read_image(chm, CHM_HEADER_SECTIONS_POS, image, sizeof image);
    for (int i = 0; i < 2; ++i) {
        chm->header_sections[i].offset = chm_get_u64(image + 16 * i);
        chm->header_sections[i].length = chm_get_u64(image + 16 * i + 8);
    }
}

namespace {

// A file read through its descriptor, at positions, never through a shared offset: several
// threads may read at once.
struct ChmDescriptor {
    int fd;
    bool owned;
};

size_t chm_descriptor_read(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
    const int fd = static_cast<ChmDescriptor*>(context)->fd;
    // A position the host's file offsets cannot hold lies beyond any file it can read.
    const off_t start = off_t(offset);
    if (start < 0 || uint64_t(start) != offset) return 0;
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, buffer + done, length - done, start + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

void chm_descriptor_close(void* context) {
    ChmDescriptor* descriptor = static_cast<ChmDescriptor*>(context);
    if (descriptor->owned) (void)close(descriptor->fd);
    delete descriptor;
}

struct ChmMemory {
    const uint8_t* data;
    size_t size;
};

size_t chm_memory_read(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
    const ChmMemory* memory = static_cast<const ChmMemory*>(context);
    if (offset >= memory->size) return 0;
    const size_t got = size_t(std::min<uint64_t>(length, memory->size - offset));
    // A read of nothing may come with no buffer (an empty vector's data()), which memcpy must not
    // be given even for 0 bytes.
    if (got != 0) std::memcpy(buffer, memory->data + offset, got);
    return got;
}

void chm_memory_close(void* context) { delete static_cast<ChmMemory*>(context); }

}  // namespace

ChmFile* chm_openfile(const char* path) {
    // Without waiting for a writer where the path names a FIFO: it cannot be read at random anyway.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;  // errno tells the caller why
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return chm_open_descriptor(fd, true);
}

ChmFile* chm_open_descriptor(int fd, bool owned) {
    // A directory opens for reading on some systems, and then reads as nothing: say what it is.
    struct stat info;
    const bool known = fstat(fd, &info) == 0;
    if (known && S_ISDIR(info.st_mode)) {
        if (owned) (void)close(fd);
        errno = EISDIR;
        return nullptr;
    }
    ChmDescriptor* descriptor = new (std::nothrow) ChmDescriptor{fd, owned};
    if (descriptor == nullptr) {
        if (owned) (void)close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    ChmSource source;
    source.read = chm_descriptor_read;
    source.close = chm_descriptor_close;
    source.context = descriptor;
    // Every claim the container makes is measured against the real size of the file. A device
    // tells its size only by seeking; something that cannot seek (a pipe) has none to read from.
    if (known && S_ISREG(info.st_mode)) {
        source.size = uint64_t(info.st_size);
    } else {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0 && errno == ESPIPE) {
            // A pipe or a socket (`chmtree <(cat help.chm) out`): its bytes come once, in order,
            // and a help file is read at the places its directory names.
            chm_descriptor_close(descriptor);
            errno = ESPIPE;
            return nullptr;
        }
        source.size = end > 0 ? uint64_t(end) : 0;
    }
    return chm_open_source(source);
}

ChmFile* chm_open_memory(const uint8_t* data, size_t size) {
    ChmMemory* memory = new (std::nothrow) ChmMemory{data, size};
    if (memory == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    ChmSource source;
    source.read = chm_memory_read;
    source.close = chm_memory_close;
    source.context = memory;
    source.size = size;
    return chm_open_source(source);
}

ChmFile* chm_open_source(const ChmSource& source) {
    // The directory and the section table are held in memory; a file whose directory does not
    // fit is refused as a whole rather than opened with part of it.
    std::unique_ptr<ChmFile> chm(new (std::nothrow) ChmFile{});
    if (chm == nullptr) {
        if (source.close != nullptr) source.close(source.context);
        errno = ENOMEM;
        return nullptr;
    }
    chm->source = source;
    chm->file_size = source.size;
    try {
        chm_read_file_header(chm.get());
        chm_read_header_sections(chm.get());
        chm_read_directory(chm.get());
        chm_read_sections(chm.get());
    } catch (const std::bad_alloc&) {
        chm_closefile(chm.release());
        errno = ENOMEM;
        return nullptr;
    }
    return chm.release();
}

void chm_closefile(ChmFile* chm) {
    if (chm == nullptr) {
        return;
    }
    if (chm->source.close != nullptr) chm->source.close(chm->source.context);
    // The section caches, the section table and the directory go with the record.
    delete chm;
}
