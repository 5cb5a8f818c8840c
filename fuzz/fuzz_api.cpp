// Fuzz target: the input is a whole container, opened through the library's interface twice (from
// memory, from the caller's reader, from a descriptor or from a path, each with a cache cap of its
// own, as the input's first and last bytes say), asked for the help file's facts, and read in a
// sequence of lookups and whole or range reads that a generator seeded from the input chooses, the
// two handles in turn. Every read must give what the extraction's reader gives for those bytes on
// a container of its own (the one-pass reader, one interval at a time or the section decoded
// whole, with the same bound on what it may decode): the same loss, or success and the same
// bytes. A broken contract aborts, so that libFuzzer keeps the input:
// - the facts are those that the system object ("/#SYSTEM", and "/#WINDOWS" with "/#STRINGS" for
//   the contents and index files it does not name), as the extraction's reader delivers it, gives
//   when its records are read here, and the same on every call and both handles;
// - a read succeeds exactly when the extraction's reader delivers, with its bytes, and a lost one
//   gives the extraction's reason;
// - an exact lookup finds the first entry of that name, one ignoring case an entry whose name
//   equals it in ASCII letters of either case (and one wherever an exact one is found);
// - a folder reads as one, an index past the last is not found, a range past the end is refused;
// - the cache holds no more than its cap after every read.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_retrieve.h"
#include "chmtree.h"
#include "lib/chmtree_handle.h"

namespace {

// What one input may read in all, so that entries that each claim a whole section do not make it
// copy the same bytes again and again.
constexpr uint64_t FUZZ_API_BUDGET = uint64_t(64) << 20;
constexpr int FUZZ_API_OPERATIONS = 96;

// A folder of its own, for the container opened from a path.
std::string fuzz_scratch;

[[noreturn]] void fuzz_broken(const char* what) {
    std::fprintf(stdout, "fuzz_api: broken contract: %s\n", what);
    std::fflush(stdout);
    // libFuzzer keeps the input; the scratch folder goes, as it does at a normal end.
    std::error_code ignored;
    if (!fuzz_scratch.empty()) std::filesystem::remove_all(fuzz_scratch, ignored);
    std::abort();
}

struct FuzzBytes {
    const uint8_t* data;
    size_t size;
};

size_t fuzz_read_at(void* context, uint64_t offset, void* buffer, size_t length) {
    const FuzzBytes& bytes = *static_cast<const FuzzBytes*>(context);
    if (offset >= bytes.size) return 0;
    const size_t got = size_t(std::min<uint64_t>(length, bytes.size - offset));
    std::memcpy(buffer, bytes.data + offset, got);
    return got;
}

// A handle, the temporary file it may read through, and the reference the extraction's reader
// gives, with the same bound on a section decoded whole.
struct FuzzHandle {
    chmtree_file* file = nullptr;
    FILE* temporary = nullptr;
    ChmFile* reference = nullptr;
    uint64_t cap = 0;
    ~FuzzHandle() {
        chmtree_close(file);
        if (temporary != nullptr) std::fclose(temporary);  // after the handle, which read through it
        chm_closefile(reference);
    }
};

// Bits 1-2 of `choice`: from memory, from the reader above, from a descriptor of a temporary file,
// or from the path of a file in the scratch folder (removed once it is open); bits 3-4: the
// cache's cap, which also bounds a section decoded whole.
void fuzz_open(const uint8_t* data, size_t size, unsigned choice, FuzzBytes* bytes, FuzzHandle* out) {
    static const uint64_t caps[4] = {uint64_t(1) << 20, uint64_t(64) << 10, uint64_t(8) << 20, uint64_t(200) << 10};
    chmtree_options options;
    chmtree_options_init(&options);
    options.max_memory = out->cap = caps[(choice >> 3) & 3];
    chmtree_status status = CHMTREE_SYSTEM_ERROR;
    switch ((choice >> 1) & 3) {
        case 1:
            status = chmtree_open_callbacks(fuzz_read_at, nullptr, bytes, size, &options, &out->file);
            break;
        case 2:
            out->temporary = std::tmpfile();
            if (out->temporary != nullptr && std::fwrite(data, 1, size, out->temporary) == size &&
                std::fflush(out->temporary) == 0) {
                status = chmtree_open_fd(fileno(out->temporary), &options, &out->file);
            }
            break;
        case 3: {
            const std::string path = fuzz_scratch + "/c.chm";
            FILE* file = std::fopen(path.c_str(), "wb");
            if (file == nullptr) fuzz_broken("the container can be written");
            const bool written = std::fwrite(data, 1, size, file) == size;
            if (std::fclose(file) != 0 || !written) fuzz_broken("the container can be written");
            status = chmtree_open_path(path.c_str(), &options, &out->file);
            std::remove(path.c_str());
            break;
        }
        default:
            status = chmtree_open_memory(data, size, &options, &out->file);
    }
    if (status != CHMTREE_OK && out->file != nullptr) fuzz_broken("a failed open gives no handle");
    out->reference = chm_open_memory(data, size);
    if (out->reference == nullptr) fuzz_broken("a container in memory opens");
    out->reference->section_limit = uint32_t(std::min<uint64_t>(out->cap, UINT32_MAX));
}

char fuzz_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool fuzz_same_ignoring_case(const char* a, size_t a_length, const char* b, size_t b_length) {
    if (a_length != b_length) return false;
    for (size_t i = 0; i < a_length; ++i) {
        if (fuzz_lower(a[i]) != fuzz_lower(b[i])) return false;
    }
    return true;
}

// What the extraction's reader gives for `length` bytes at `from` of entry `entry` (nothing to read
// loses nothing: the extraction writes an empty file and counts nothing lost).
ChmLoss fuzz_reference(ChmFile* chm, const ChmDirEntry& entry, uint64_t from, uint64_t length, std::vector<uint8_t>* out) {
    out->clear();
    if (length == 0) return CHM_DELIVERED;
    ChmObjectPlace place;
    ChmLoss loss = chm_locate_part_of(chm, entry, from, length, &place);
    if (loss != CHM_DELIVERED) return loss;
    out->assign(size_t(length), 0);
    return chm_read_place(chm, place, out->data());
}

// The help file's facts as the system objects that `chm` delivers give them (see chm_system.cpp
// for their layout), read here on their own.
struct FuzzInfo {
    bool found = false;
    std::string title, default_topic, contents_file, index_file;
    uint32_t language = 0;
};

std::vector<uint8_t> fuzz_object(ChmFile* chm, const char* name) {
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> buffer;
    if (chm_retrieve_object(chm, name, &length, &buffer) != CHM_DELIVERED) return {};
    return std::vector<uint8_t>(buffer.get(), buffer.get() + length);
}

uint32_t fuzz_u32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Up to the first NUL of `length` bytes, or all of them.
std::string fuzz_field(const uint8_t* p, size_t length) {
    size_t end = 0;
    while (end < length && p[end] != 0) ++end;
    return std::string(reinterpret_cast<const char*>(p), end);
}

FuzzInfo fuzz_reference_info(ChmFile* chm) {
    FuzzInfo info;
    const std::vector<uint8_t> system = fuzz_object(chm, "/#SYSTEM");
    info.found = system.size() >= 4;  // a version, then records of a code, a length and bytes
    for (size_t at = 4; info.found && system.size() - at >= 4;) {
        const unsigned code = system[at] | unsigned(system[at + 1]) << 8;
        const size_t length = system[at + 2] | size_t(system[at + 3]) << 8;
        at += 4;
        if (length > system.size() - at) break;
        const uint8_t* field = system.data() + at;
        if (code == 0) info.contents_file = fuzz_field(field, length);
        if (code == 1) info.index_file = fuzz_field(field, length);
        if (code == 2) info.default_topic = fuzz_field(field, length);
        if (code == 3) info.title = fuzz_field(field, length);
        if (code == 4 && length >= 4) info.language = fuzz_u32(field) & 0xFFFF;
        at += length;
    }
    if (!info.contents_file.empty() && !info.index_file.empty()) return info;
    // The first window definition: a count and a size, then the definitions, whose contents and
    // index files are offsets into the string table at bytes 0x60 and 0x64.
    const std::vector<uint8_t> windows = fuzz_object(chm, "/#WINDOWS");
    if (windows.size() < 8) return info;
    const uint32_t count = fuzz_u32(windows.data()), window_size = fuzz_u32(windows.data() + 4);
    if (count == 0 || window_size < 0x68 || windows.size() - 8 < window_size) return info;
    const std::vector<uint8_t> strings = fuzz_object(chm, "/#STRINGS");
    auto string_at = [&strings](uint32_t offset) {
        return offset == 0 || offset >= strings.size() ? std::string()
                                                        : fuzz_field(strings.data() + offset, strings.size() - offset);
    };
    if (info.contents_file.empty()) info.contents_file = string_at(fuzz_u32(windows.data() + 8 + 0x60));
    if (info.index_file.empty()) info.index_file = string_at(fuzz_u32(windows.data() + 8 + 0x64));
    return info;
}

// The handle's facts: those of the reference, the same again on a second call.
void fuzz_check_info(const FuzzHandle& handle, const FuzzInfo& want, chmtree_info* kept) {
    chmtree_info info{};
    info.size = sizeof info;
    const chmtree_status status = chmtree_get_info(handle.file, &info);
    if (status != (want.found ? CHMTREE_OK : CHMTREE_NOT_FOUND)) {
        fuzz_broken("the facts are found where the system object is");
    }
    if (info.size != sizeof info || info.title == nullptr || info.default_topic == nullptr ||
        info.contents_file == nullptr || info.index_file == nullptr) {
        fuzz_broken("the facts fill the whole record");
    }
    if (info.title != want.title || info.default_topic != want.default_topic ||
        info.contents_file != want.contents_file || info.index_file != want.index_file ||
        info.language != want.language) {
        fuzz_broken("the facts are what the system objects say");
    }
    if (kept->size != 0 &&
        (kept->title != info.title || kept->default_topic != info.default_topic ||
         kept->contents_file != info.contents_file || kept->index_file != info.index_file ||
         kept->language != info.language || kept->code_page != info.code_page)) {
        fuzz_broken("the facts are the same on every call");
    }
    *kept = info;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "fuzz_api-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fuzz_broken("a scratch folder can be made");
    fuzz_scratch = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fuzz_scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzBytes bytes{data, size};
    FuzzHandle handles[2];
    fuzz_open(data, size, data[0], &bytes, &handles[0]);
    fuzz_open(data, size, data[size - 1], &bytes, &handles[1]);
    const ChmFile* reference = handles[0].reference;
    const bool listed = reference->entries != nullptr && reference->entries->count > 0;
    for (const FuzzHandle& handle : handles) {
        if (handle.file != nullptr && !listed) fuzz_broken("a handle opens only on a container with entries");
    }
    if (handles[0].file == nullptr || handles[1].file == nullptr) return 0;
    const ChmDirTable& table = *reference->entries;
    const size_t count = size_t(table.count);
    for (const FuzzHandle& handle : handles) {
        if (chmtree_entry_count(handle.file) != count) fuzz_broken("every handle lists the directory");
    }
    // The facts, from each handle twice, the second after the reads (each under its own cap, which
    // bounds a section decoded whole).
    chmtree_info kept[2] = {};
    const FuzzInfo facts[2] = {fuzz_reference_info(handles[0].reference), fuzz_reference_info(handles[1].reference)};
    for (int h = 0; h < 2; ++h) fuzz_check_info(handles[h], facts[h], &kept[h]);

    uint32_t seed = 0x9E3779B9u;
    for (size_t i = 0; i < size; i += 1 + size / 4096) seed = (seed ^ data[i]) * 16777619u;
    std::mt19937 random(seed);
    uint64_t budget = FUZZ_API_BUDGET;
    std::vector<uint8_t> want, got;
    for (int op = 0; op < FUZZ_API_OPERATIONS && budget > 0; ++op) {
        const FuzzHandle& handle = handles[op & 1];
        chmtree_file* file = handle.file;
        const size_t index = random() % (count + 1);  // one past the last, now and then
        const unsigned kind = random() % 4;
        if (index == count) {
            chmtree_entry entry{};
            uint8_t byte = 0;
            if (chmtree_entry_at(file, index, &entry) != CHMTREE_NOT_FOUND ||
                chmtree_read(file, index, 0, &byte, 0) != CHMTREE_NOT_FOUND) {
                fuzz_broken("an index past the last is not found");
            }
            continue;
        }
        const ChmDirEntry& entry = table.entries[index];
        chmtree_entry listed_entry{};
        if (chmtree_entry_at(file, index, &listed_entry) != CHMTREE_OK || listed_entry.length != entry.length ||
            listed_entry.name_length != entry.name_length ||
            std::memcmp(listed_entry.name, entry.name, entry.name_length) != 0) {
            fuzz_broken("an entry reads as the directory lists it");
        }
        if (kind == 0) {
            // The name as it is shown, whole and cut to a buffer too small for it.
            char shown[64];
            const size_t whole = chmtree_printable(entry.name, entry.name_length, nullptr, 0);
            const size_t room = random() % sizeof shown;
            if (chmtree_printable(entry.name, entry.name_length, shown, room) != whole ||
                (room > 0 && std::strlen(shown) != std::min(whole, room - 1))) {
                fuzz_broken("a name is shown whole or cut to the buffer, NUL-terminated, with its whole length");
            }
            // Lookups of its name, exactly and ignoring case.
            size_t found = SIZE_MAX;
            const chmtree_status exact = chmtree_find(file, entry.name, entry.name_length, 0, &found);
            size_t first = index;
            for (size_t i = 0; i < index; ++i) {
                const ChmDirEntry& other = table.entries[i];
                if (other.name_length == entry.name_length && std::memcmp(other.name, entry.name, entry.name_length) == 0) {
                    first = i;
                    break;
                }
            }
            if (exact != CHMTREE_OK || found != first) {
                std::fprintf(stdout, "fuzz_api: entry %zu (%zu bytes): status %d, found %zu, the first of the name %zu\n",
                             index, size_t(entry.name_length), int(exact), found, first);
                fuzz_broken("an exact lookup finds the first entry of the name");
            }
            std::string flipped(entry.name, entry.name_length);
            for (char& c : flipped) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : fuzz_lower(c);
            size_t folded = SIZE_MAX;
            if (chmtree_find(file, flipped.data(), flipped.size(), 1, &folded) != CHMTREE_OK || folded >= count ||
                !fuzz_same_ignoring_case(table.entries[folded].name, table.entries[folded].name_length, entry.name,
                                         entry.name_length)) {
                fuzz_broken("a lookup ignoring case finds a name equal in either case");
            }
            continue;
        }
        const bool folder = entry.name_length > 0 && entry.name[entry.name_length - 1] == '/';
        uint8_t byte = 0;
        if (folder) {
            if (chmtree_read(file, index, 0, &byte, 0) != CHMTREE_IS_FOLDER) fuzz_broken("a folder reads as one");
            continue;
        }
        // The whole object, or a range of it, or (now and then) a range reaching past its end.
        uint64_t from = 0, length = entry.length;
        if (kind >= 2 && entry.length > 0) {
            from = random() % entry.length;
            length = 1 + random() % (entry.length - from);
            if (random() % 8 == 0) {
                if (chmtree_read(file, index, from, &byte, size_t(entry.length - from) + 1) != CHMTREE_INVALID_ARGUMENT) {
                    fuzz_broken("a range past the object's end is refused");
                }
                continue;
            }
        }
        if (length > budget) continue;
        budget -= length;
        const ChmLoss loss = fuzz_reference(handle.reference, entry, from, length, &want);
        got.assign(size_t(length), 0xA5);
        const chmtree_status status = chmtree_read(file, index, from, got.data(), size_t(length));
        if ((status == CHMTREE_OK) != (loss == CHM_DELIVERED) || (status == CHMTREE_OK && got != want) ||
            (status != CHMTREE_OK && std::strcmp(chmtree_status_text(status), chm_loss_text(loss)) != 0)) {
            std::fprintf(stdout,
                         "fuzz_api: entry %zu (%.*s), bytes %llu + %llu of %llu, cap %llu: \"%s\" where the "
                         "extraction's reader gives \"%s\"\n",
                         index, int(std::min<uint32_t>(entry.name_length, 200)), entry.name, (unsigned long long)from,
                         (unsigned long long)length, (unsigned long long)entry.length, (unsigned long long)handle.cap,
                         chmtree_status_text(status), chm_loss_text(loss));
        }
        if ((status == CHMTREE_OK) != (loss == CHM_DELIVERED)) fuzz_broken("a read succeeds where the extraction delivers");
        if (status == CHMTREE_OK && got != want) fuzz_broken("a read gives the extraction's bytes");
        if (status != CHMTREE_OK && std::strcmp(chmtree_status_text(status), chm_loss_text(loss)) != 0) {
            fuzz_broken("a lost read gives the extraction's reason");
        }
        if (file->cache.held > file->cache.cap) fuzz_broken("the cache stays within its cap");
    }
    for (int h = 0; h < 2; ++h) fuzz_check_info(handles[h], facts[h], &kept[h]);
    return 0;
}
