// What a file cut short has lost.
#include "doc/doc_cut.h"

#include "chm/chm_internal.h"
#include "chmtree.h"

namespace {

// The directory header follows its header section's offset; the chunks follow it.
constexpr uint64_t DOC_DIR_HEADER_SIZE = 84;

}  // namespace

uint32_t doc_cut_short(const ChmFile* chm) {
    uint32_t cut = 0;
    // The listing as the directory header claims it: chunk count x chunk size from its base.
    const uint64_t dir_base = uint64_t(uint32_t(chm->header_sections[1].offset)) + DOC_DIR_HEADER_SIZE;
    const uint64_t chunk_size = chm_get_u32(chm->dir_header + 16);
    const uint64_t chunk_count = chm_get_u32(chm->dir_header + 44);
    // (Compared by division: the product of two 32-bit numbers may not fit in 64 bits.)
    if (dir_base > chm->file_size || (chunk_size != 0 && chunk_count > (chm->file_size - dir_base) / chunk_size)) {
        cut |= CHMTREE_CUT_DIRECTORY;
    }
    // Every object whose bytes are stored straight in the file: those of the uncompressed
    // sections, the compressed section's Content among them.
    const ChmDirTable& table = *chm->entries;
    for (int32_t i = 0; i < table.count; ++i) {
        const ChmDirEntry& entry = table.entries[i];
        if (entry.length == 0) continue;
        uint64_t section_offset = 0;
        if (entry.section != 0) {
            if (chm->sections == nullptr || entry.section >= uint32_t(chm->sections->count)) continue;
            const ChmContentSection& section = chm->sections->records[entry.section];
            if (section.is_compressed) continue;
            section_offset = section.section_offset;
        }
        const uint64_t position = chm_stored_position(chm, entry, section_offset);
        if (position > chm->file_size || entry.length > chm->file_size - position) {
            cut |= CHMTREE_CUT_SECTIONS;
            break;
        }
    }
    return cut;
}
