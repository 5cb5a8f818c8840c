// The table of content sections, built from "::DataSpace/NameList".
#include <algorithm>
#include <cstdio>

#include "chm/chm_internal.h"
#include "chm/chm_retrieve.h"

namespace {

constexpr char CHM_COMPRESSED_SECTION[] = "MSCompressed";

}  // namespace

void chm_read_sections(ChmFile* chm) {
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> list;
    // The section table is still absent, so this object is read from content section 0.
    chm_retrieve(chm, "::DataSpace/NameList", &length, &list);

    // The NameList is a sequence of 16-bit units: a length field, the section count, then one
    // record per section: a name length L and L + 1 characters, the last the terminator.
    const uint32_t units = length / 2;
    const uint32_t declared = units >= 2 ? chm_get_u16(list.get() + 2) : 0;
    // Every record takes at least two units (its length and its terminator), so the table is
    // never larger than the object can fill, whatever count it declares.
    const uint32_t room = units >= 2 ? (units - 2) / 2 : 0;
    const uint32_t records = std::min(declared, room);
    auto table = std::make_unique<ChmSectionTable>();
    table->records = std::make_unique<ChmContentSection[]>(records);

    // A NameList shorter than it claims yields the sections it holds whole.
    uint32_t unit = 2;
    int32_t count = 0;
    for (uint32_t i = 0; i < records; ++i) {
        if (unit >= units) {
            break;
        }
        const uint32_t name_length = chm_get_u16(list.get() + 2 * unit);
        if (uint64_t(name_length) + 1 > units - unit - 1) {
            break;
        }
        ++unit;
        ChmContentSection& section = table->records[i];
        // Only the low byte of each character is kept; a longer name is cut to 255 bytes and
        // the name always ends with a NUL.
        const uint32_t kept = std::min<uint32_t>(name_length, CHM_NAME_SIZE - 1);
        for (uint32_t k = 0; k < kept; ++k) {
            section.name[k] = char(list[2 * (unit + k)]);
        }
        section.name[kept] = '\0';
        unit += name_length + 1;
        section.is_compressed = std::strcmp(section.name, CHM_COMPRESSED_SECTION) == 0;
        section.section_offset = 0;
        section.decoded = false;
        section.short_from = 0;
        section.short_loss = CHM_LOST_CUT_SHORT;
        section.no_memory = false;
        if (i > 0) {
            char path[CHM_NAME_SIZE + 64];
            std::snprintf(path, sizeof path, "::DataSpace/Storage/%s/Content", section.name);
            // When several entries bear the name, the last one in table order gives the offset.
            if (const ChmDirEntry* content = chm_find_last_entry(path, chm->entries.get())) {
                section.section_offset = content->offset;
            }
        }
        ++count;
    }
    table->count = count;
    chm->sections = std::move(table);
}
