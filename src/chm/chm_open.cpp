// Opening and closing a container: the file header, the header-section table and the order of
// the steps of opening.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "chm/chm_internal.h"

namespace {

// Bytes 88-91 of the file: where content section 0 begins.
constexpr uint64_t CHM_CONTENT_OFFSET_POS = 88;
// The header-section table follows the 56-byte file header.
constexpr uint64_t CHM_HEADER_SECTIONS_POS = 56;

}  // namespace

void chm_read_file_header(ChmFile* chm) {
    chm_read_image(chm->file, 0, chm->file_header, sizeof chm->file_header);
    // A stream that cannot seek past its end (a memory stream) reads zeros here, as a file does.
    uint8_t content_offset[4];
    chm_read_image(chm->file, CHM_CONTENT_OFFSET_POS, content_offset, sizeof content_offset);
    chm->content_offset = chm_get_u32(content_offset);
}

void chm_read_header_sections(ChmFile* chm) {
    // The table follows the file header directly.
    uint8_t image[32];
    chm_read_image(chm->file, CHM_HEADER_SECTIONS_POS, image, sizeof image);
    for (int i = 0; i < 2; ++i) {
        chm->header_sections[i].offset = chm_get_u64(image + 16 * i);
        chm->header_sections[i].length = chm_get_u64(image + 16 * i + 8);
    }
}

ChmFile* chm_openfile(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;  // errno tells the caller why
    }
    // A directory opens for reading on some systems, and then reads as nothing: say what it is.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return chm_openstream(file);
}

ChmFile* chm_openstream(FILE* file) {
    // The directory and the section table are held in memory; a file whose directory does not
    // fit is refused as a whole rather than opened with part of it.
    std::unique_ptr<ChmFile> chm(new (std::nothrow) ChmFile{});
    if (chm == nullptr) {
        std::fclose(file);
        errno = ENOMEM;
        return nullptr;
    }
    chm->file = file;
    try {
        // Every claim the container makes is measured against the real size of the file.
        chm->file_size = chm_stream_size(file);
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
    std::fclose(chm->file);
    // The section caches, the section table and the directory go with the record.
    delete chm;
}
