// The help file's facts from the help compiler's system object "/#SYSTEM": a version, then records
// of a 16-bit code, a 16-bit length and that many bytes. Where it names no contents or index file,
// the first window definition of "/#WINDOWS" may, as an offset into the string table "/#STRINGS".
#include <algorithm>
#include <cstring>

#include "chm/chm_system.h"

#include "chm/chm_internal.h"
#include "chm/chm_retrieve.h"

namespace {

// Record codes of "/#SYSTEM".
constexpr uint16_t CHM_SYSTEM_CONTENTS = 0;  // the contents file (.hhc)
constexpr uint16_t CHM_SYSTEM_INDEX = 1;     // the index file (.hhk)
constexpr uint16_t CHM_SYSTEM_TOPIC = 2;     // the default topic
constexpr uint16_t CHM_SYSTEM_TITLE = 3;     // the title
constexpr uint16_t CHM_SYSTEM_LOCALE = 4;    // the language id in the low 16 bits of the first 32
constexpr uint16_t CHM_SYSTEM_COMPILED = 6;  // the name of the compiled file, as the project gave it
constexpr uint32_t CHM_SYSTEM_HEADER = 4;    // the version that precedes the records

// "/#WINDOWS": a count and the size of each window definition, then the definitions; in each,
// the contents and index files are string-table offsets at these bytes.
constexpr uint32_t CHM_WINDOWS_HEADER = 8;
constexpr uint32_t CHM_WINDOW_CONTENTS = 0x60;
constexpr uint32_t CHM_WINDOW_INDEX = 0x64;

// A string field: its bytes up to the first NUL, or the whole field when it has none.
std::string chm_field_string(const uint8_t* data, size_t length) {
    const uint8_t* end = std::find(data, data + length, uint8_t(0));
    return std::string(reinterpret_cast<const char*>(data), size_t(end - data));
}

// An object's bytes, or none when it cannot be had.
std::vector<uint8_t> chm_object_bytes(ChmFile* chm, const char* name) {
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> buffer;
    if (chm_retrieve_object(chm, name, &length, &buffer) != CHM_DELIVERED) return {};
    return std::vector<uint8_t>(buffer.get(), buffer.get() + length);
}

// The string at `offset` of the string table, "" where there is none.
std::string chm_table_string(const std::vector<uint8_t>& strings, uint32_t offset) {
    if (offset == 0 || offset >= strings.size()) return {};
    return chm_field_string(strings.data() + offset, strings.size() - offset);
}

}  // namespace

uint32_t chm_code_page(uint32_t language) {
    // The ANSI code page of each language, by its primary language id (the low 10 bits), with the
    // languages whose sublanguages write in other scripts taken whole.
    switch (language & 0xFFFF) {
        case 0x0404: case 0x0C04: case 0x1404: return 950;   // Chinese, traditional
        case 0x0804: case 0x1004: return 936;                // Chinese, simplified
        case 0x0C1A: case 0x1C1A: case 0x201A: return 1251;  // Serbian and Bosnian, Cyrillic
        case 0x082C: return 1251;                            // Azeri, Cyrillic
        case 0x0843: return 1251;                            // Uzbek, Cyrillic
        default: break;
    }
    switch (language & 0x3FF) {
        case 0x01: case 0x20: case 0x29: case 0x8C: return 1256;  // Arabic, Urdu, Farsi, Dari
        case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F: case 0x3F: case 0x40: case 0x44: case 0x50:
            return 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian, Kazakh, Kyrgyz, Tatar, Mongolian
        case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1A: case 0x1B: case 0x1C: case 0x24:
            return 1250;  // Czech, Hungarian, Polish, Romanian, Croatian/Serbian, Slovak, Albanian, Slovenian
        case 0x08: return 1253;                      // Greek
        case 0x0D: return 1255;                      // Hebrew
        case 0x11: return 932;                       // Japanese
        case 0x12: return 949;                       // Korean
        case 0x1E: return 874;                       // Thai
        case 0x1F: case 0x2C: case 0x43: return 1254;  // Turkish, Azeri, Uzbek
        case 0x25: case 0x26: case 0x27: return 1257;  // Estonian, Latvian, Lithuanian
        case 0x2A: return 1258;                      // Vietnamese
        case 0x03: case 0x06: case 0x07: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0F: case 0x10:
        case 0x13: case 0x14: case 0x16: case 0x1D: case 0x21: case 0x2D: case 0x36: case 0x38: case 0x3E:
        case 0x41: case 0x56:
            return 1252;  // Western European languages, Indonesian, Malay, Swahili, Afrikaans, Galician
        default: return 0;  // no ANSI code page, or not known
    }
}

ChmSystemInfo chm_system_info(ChmFile* chm) {
    ChmSystemInfo info;
    const std::vector<uint8_t> system = chm_object_bytes(chm, "/#SYSTEM");
    info.found = system.size() >= CHM_SYSTEM_HEADER;
    size_t at = CHM_SYSTEM_HEADER;
    // Records run to the object's end; one that claims more than is left ends them.
    while (info.found && system.size() - at >= 4) {
        const uint16_t code = chm_get_u16(system.data() + at);
        const uint16_t length = chm_get_u16(system.data() + at + 2);
        at += 4;
        if (length > system.size() - at) break;
        const uint8_t* data = system.data() + at;
        switch (code) {
            case CHM_SYSTEM_CONTENTS: info.contents_file = chm_field_string(data, length); break;
            case CHM_SYSTEM_INDEX: info.index_file = chm_field_string(data, length); break;
            case CHM_SYSTEM_TOPIC: info.default_topic = chm_field_string(data, length); break;
            case CHM_SYSTEM_TITLE: info.title = chm_field_string(data, length); break;
            case CHM_SYSTEM_COMPILED: info.compiled_file = chm_field_string(data, length); break;
            case CHM_SYSTEM_LOCALE:
                if (length >= 4) info.language = chm_get_u32(data) & 0xFFFF;
                break;
            default: break;
        }
        at += length;
    }
    info.code_page = chm_code_page(info.language);

    if (info.contents_file.empty() || info.index_file.empty()) {
        const std::vector<uint8_t> windows = chm_object_bytes(chm, "/#WINDOWS");
        if (windows.size() >= CHM_WINDOWS_HEADER) {
            const uint32_t count = chm_get_u32(windows.data());
            const uint32_t size = chm_get_u32(windows.data() + 4);
            if (count > 0 && size >= CHM_WINDOW_INDEX + 4 && windows.size() - CHM_WINDOWS_HEADER >= size) {
                const std::vector<uint8_t> strings = chm_object_bytes(chm, "/#STRINGS");
                const uint8_t* window = windows.data() + CHM_WINDOWS_HEADER;
                if (info.contents_file.empty()) {
                    info.contents_file = chm_table_string(strings, chm_get_u32(window + CHM_WINDOW_CONTENTS));
                }
                if (info.index_file.empty()) {
                    info.index_file = chm_table_string(strings, chm_get_u32(window + CHM_WINDOW_INDEX));
                }
            }
        }
    }
    return info;
}
