// The library's C interface (chmtree.h) over the container reader and the extraction walk.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/chm_printable.h"
#include "common/chmtree_names.h"
#include "doc/doc_charset.h"
#include "doc/doc_cut.h"
#include "extract/chmtree_writers.h"
#include "lib/chmtree_handle.h"
#include "lib/chmtree_record.h"

namespace {

chmtree_status chmtree_status_of(ChmLoss loss) {
    switch (loss) {
        case CHM_DELIVERED: return CHMTREE_OK;
        case CHM_LOST_NO_ENTRY: return CHMTREE_NOT_FOUND;
        case CHM_LOST_PAST_FILE_END: return CHMTREE_LOST_PAST_FILE_END;
        case CHM_LOST_PAST_SECTION_END: return CHMTREE_LOST_PAST_SECTION_END;
        case CHM_LOST_DAMAGED: return CHMTREE_LOST_DAMAGED;
        case CHM_LOST_CUT_SHORT: return CHMTREE_LOST_CUT_SHORT;
        case CHM_LOST_UNDECODABLE: return CHMTREE_LOST_UNDECODABLE;
        case CHM_LOST_NO_SECTION: return CHMTREE_LOST_NO_SECTION;
        case CHM_LOST_NO_MEMORY: return CHMTREE_NO_MEMORY;
        case CHM_LOST_OVER_LIMIT: return CHMTREE_LOST_OVER_LIMIT;
    }
    return CHMTREE_LOST_DAMAGED;
}

// The least `size` of each record: its fields as the version that brought it (1.1) has them.
constexpr size_t CHMTREE_OPTIONS_LEAST = offsetof(chmtree_options, message_context) + sizeof(void*);
constexpr size_t CHMTREE_INFO_LEAST = offsetof(chmtree_info, code_page) + sizeof(uint32_t);
constexpr size_t CHMTREE_EXTRACT_OPTIONS_LEAST = offsetof(chmtree_extract_options, stop) + sizeof(void*);
constexpr size_t CHMTREE_EXTRACT_RESULT_LEAST = offsetof(chmtree_extract_result, missing) + sizeof(uint64_t);

// The caller's options over the defaults; false for a record too small to be one.
bool chmtree_take_options(const chmtree_options* given, chmtree_options* out) {
    chmtree_options_init(out);
    return given == nullptr || chmtree_take_record(*given, CHMTREE_OPTIONS_LEAST, out);
}

// Decoded data a handle keeps at most, unless the caller says otherwise.
constexpr uint64_t CHMTREE_DEFAULT_CACHE = uint64_t(256) << 20;

// A handle for an opened container, or the reason there is none.
chmtree_status chmtree_adopt(ChmFile* chm, const chmtree_options& options, chmtree_file** file) {
    // errno still has to be the one the open left, so nothing that could change it may come
    // between the open and this test.
    if (chm == nullptr) return errno == ENOMEM ? CHMTREE_NO_MEMORY : CHMTREE_SYSTEM_ERROR;
    // Refusing a missing or empty table here is what lets the other functions use chm->entries of
    // a handle without a null check. This function owns `chm` from the start, so both failing
    // paths below close it.
    if (chm->entries == nullptr || chm->entries->count == 0) {
        chm_closefile(chm);
        return CHMTREE_NOT_A_HELP_FILE;
    }
    chmtree_file* handle = new (std::nothrow) chmtree_file;
    if (handle == nullptr) {
        chm_closefile(chm);
        return CHMTREE_NO_MEMORY;
    }
    // From here the handle's destructor closes the container, so no path after this one may close
    // it as well.
    handle->chm = chm;
    handle->options = options;
    // A max_memory of 0 means the default of 256 MiB (268435456 bytes) for the cache, and leaves
    // the container's section limit as the open set it. A cap that is given also becomes that
    // limit, cut to UINT32_MAX because the field has 32 bits.
    handle->cache.cap = options.max_memory != 0 ? options.max_memory : CHMTREE_DEFAULT_CACHE;
    // A section that can only be decoded whole is kept whole: under a cap, only where it fits (a
    // cap of 4 GiB or more holds any section).
    if (options.max_memory != 0) chm->section_limit = uint32_t(std::min<uint64_t>(options.max_memory, UINT32_MAX));
    chm->message = options.message;
    chm->message_context = options.message_context;
    *file = handle;
    return CHMTREE_OK;
}

// The open functions share their start: outputs cleared, options taken.
template <typename Open>
chmtree_status chmtree_open_with(const chmtree_options* given, chmtree_file** file, Open open) {
    // Without a place for the handle there is nothing to clear and nothing to open. Past this
    // check, a failure leaves the caller's pointer null.
    if (file == nullptr) return CHMTREE_INVALID_ARGUMENT;
    *file = nullptr;
    chmtree_options options;
    if (!chmtree_take_options(given, &options)) return CHMTREE_INVALID_ARGUMENT;
    // The callers of this interface may be C code, so an allocation failure is turned into a
    // status before it can leave the function.
    try {
        // `open` runs only once the options are accepted. An early return above means that
        // whatever the callable would have taken over is still the caller's to release.
        return chmtree_adopt(open(), options, file);
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
}

bool chmtree_ends_with_slash(const ChmDirEntry& entry) { return entry.name_length > 0 && entry.name[entry.name_length - 1] == '/'; }

uint32_t chmtree_flags_of(const ChmFile* chm, const ChmDirEntry& entry) {
    uint32_t flags = 0;
    const char* name = entry.name;
    if (chmtree_ends_with_slash(entry)) flags |= CHMTREE_ENTRY_FOLDER;
    if (entry.name_length == 0 || name[0] != '/') {
        flags |= CHMTREE_ENTRY_INTERNAL;
    } else if (entry.name_length > 1) {
        if (name[1] == '#' || name[1] == '$') flags |= CHMTREE_ENTRY_SYSTEM;
        // What the walk passes over with a line of its own.
        if (chmtree_skip_reason(name, entry.name_length) != nullptr) flags |= CHMTREE_ENTRY_UNSAFE;
    }
    if (chm->sections != nullptr && entry.section < uint32_t(chm->sections->count) &&
        chm->sections->records[entry.section].is_compressed) {
        flags |= CHMTREE_ENTRY_COMPRESSED;
    }
    return flags;
}

// Names compared with ASCII letters in lower case, then by length.
int chmtree_compare_folded(const char* a, size_t a_length, const char* b, size_t b_length) {
    const size_t n = a_length < b_length ? a_length : b_length;
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so that bytes from 0x80 up sort after ASCII whether or not
        // plain char is signed. The sort and the search in chmtree_find both depend on this one
        // order.
        const unsigned char x = static_cast<unsigned char>(chmtree_fold(a[i]));
        const unsigned char y = static_cast<unsigned char>(chmtree_fold(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // Where one name is the start of the other, the shorter comes first: "/Index.htm" against
    // "/index.html" agrees over 10 bytes and gives -1.
    return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

// What the walk tells, as the caller's events.
struct ChmtreeEvents {
    // Points at the full-size copy of the options in chmtree_extract_into, which lives as long as
    // that call.
    const chmtree_extract_options* options;
};

void chmtree_tell_event(void* context, const ChmtreePlanEntry& task, ChmtreeLine line, const std::string& text) {
    const chmtree_extract_options* options = static_cast<ChmtreeEvents*>(context)->options;
    chmtree_event event{};
    event.kind = line == CHMTREE_LINE_MESSAGE ? CHMTREE_EVENT_MESSAGE
                 : line == CHMTREE_LINE_LOST  ? CHMTREE_EVENT_LOST
                                              : CHMTREE_EVENT_SKIPPED;
    event.name = task.name;
    event.status = line == CHMTREE_LINE_LOST ? chmtree_status_of(task.loss) : CHMTREE_OK;
    event.text = text.c_str();
    options->event(options->event_context, &event);
}

// The caller's reader, as the container reader's source of bytes.
struct ChmtreeCallbacks {
    chmtree_read_function read;
    void (*close)(void* context);
    void* context;
};

size_t chmtree_callbacks_read(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
    const ChmtreeCallbacks* callbacks = static_cast<const ChmtreeCallbacks*>(context);
    // The count comes from the caller's function. If it answers 5000 to a request for 4096 bytes,
    // the container reader is told 4096.
    const size_t got = callbacks->read(callbacks->context, offset, buffer, length);
    return got < length ? got : length;  // never more than was asked for
}

// Ends the record made in chmtree_open_callbacks. The caller's close runs first, as its context is
// read from the record, and the record is gone afterwards, so this may run just once for a source.
void chmtree_callbacks_close(void* context) {
    ChmtreeCallbacks* callbacks = static_cast<ChmtreeCallbacks*>(context);
    if (callbacks->close != nullptr) callbacks->close(callbacks->context);
    delete callbacks;
}

// Threads the walk writes with: as the caller asked, or the processors the process may use.
constexpr unsigned CHMTREE_DEFAULT_THREADS = 10;

}  // namespace

extern "C" {

const char* chmtree_version(void) { return CHMTREE_VERSION_STRING; }
int chmtree_version_number(void) { return CHMTREE_VERSION_NUMBER; }

const char* chmtree_status_text(chmtree_status status) {
    switch (status) {
        case CHMTREE_OK: return "success";
        case CHMTREE_LOST_PAST_FILE_END: return chm_loss_text(CHM_LOST_PAST_FILE_END);
        case CHMTREE_LOST_PAST_SECTION_END: return chm_loss_text(CHM_LOST_PAST_SECTION_END);
        case CHMTREE_LOST_DAMAGED: return chm_loss_text(CHM_LOST_DAMAGED);
        case CHMTREE_LOST_CUT_SHORT: return chm_loss_text(CHM_LOST_CUT_SHORT);
        case CHMTREE_LOST_UNDECODABLE: return chm_loss_text(CHM_LOST_UNDECODABLE);
        case CHMTREE_LOST_NO_SECTION: return chm_loss_text(CHM_LOST_NO_SECTION);
        case CHMTREE_NO_MEMORY: return chm_loss_text(CHM_LOST_NO_MEMORY);
        case CHMTREE_NOT_FOUND: return "no such entry";
        case CHMTREE_INVALID_ARGUMENT: return "invalid argument";
        case CHMTREE_NOT_A_HELP_FILE: return "no directory of a help file found in it (not a CHM file, or cut short)";
        case CHMTREE_SYSTEM_ERROR: return "system error";
        case CHMTREE_IS_FOLDER: return "a folder";
        case CHMTREE_EXTRACT_FAILED: return "the extraction met a fatal condition";
        case CHMTREE_EXTRACT_INTERRUPTED: return "the extraction was interrupted";
        case CHMTREE_LOST_OVER_LIMIT: return chm_loss_text(CHM_LOST_OVER_LIMIT);
    }
    return "unknown status";
}

// Returns the length of the whole printable text, not of what was copied, so a result of `size` or
// more means it was cut. A call with a null `out` or a size of 0 just measures. Where memory runs
// out the text is empty and the result is 0.
size_t chmtree_printable(const char* bytes, size_t length, char* out, size_t size) {
    if (bytes == nullptr && length != 0) length = 0;
    std::string text;
    try {
        text = chm_printable(std::string_view(bytes, length));
    } catch (const std::bad_alloc&) {
        // Nothing to show rather than something cut in an unknown place.
    }
    if (out != nullptr && size != 0) {
        // One byte is kept for the terminator: with a size of 8, a text of 7 bytes fits whole,
        // while one of 12 gives 7 bytes and a NUL, and 12 is returned.
        const size_t kept = text.size() < size ? text.size() : size - 1;
        std::memcpy(out, text.data(), kept);
        out[kept] = '\0';
    }
    return text.size();
}

void chmtree_options_init(chmtree_options* options) {
    if (options == nullptr) return;
    *options = chmtree_options{};
    // chmtree_take_options reads this size to learn how much of the record the caller knows, and
    // refuses a record where it is 0.
    options->size = sizeof *options;
}

void chmtree_info_init(chmtree_info* info) {
    if (info == nullptr) return;
    *info = chmtree_info{};
    info->size = sizeof *info;
}

void chmtree_extract_options_init(chmtree_extract_options* options) {
    if (options == nullptr) return;
    *options = chmtree_extract_options{};
    options->size = sizeof *options;
}

void chmtree_extract_result_init(chmtree_extract_result* result) {
    if (result == nullptr) return;
    *result = chmtree_extract_result{};
    result->size = sizeof *result;
}

chmtree_status chmtree_open_path(const char* path, const chmtree_options* options, chmtree_file** file) {
    if (path == nullptr) return file != nullptr ? (*file = nullptr, CHMTREE_INVALID_ARGUMENT) : CHMTREE_INVALID_ARGUMENT;
    const chmtree_status status = chmtree_open_with(options, file, [path] { return chm_openfile(path); });
    if (status == CHMTREE_OK) {
        try {
            const char* slash = std::strrchr(path, '/');
            (*file)->opened_as = slash != nullptr ? slash + 1 : path;
        } catch (const std::bad_alloc&) {
            // Links then know the file by its compiled name alone.
        }
    }
    return status;
}

chmtree_status chmtree_open_fd(int fd, const chmtree_options* options, chmtree_file** file) {
    return chmtree_open_with(options, file, [fd] { return chm_open_descriptor(fd, false); });
}

chmtree_status chmtree_open_memory(const void* data, size_t size, const chmtree_options* options,
                                   chmtree_file** file) {
    // Null data is accepted with a size of 0; that call goes on to the open like other memory.
    if (data == nullptr && size != 0) {
        if (file != nullptr) *file = nullptr;
        return CHMTREE_INVALID_ARGUMENT;
    }
    return chmtree_open_with(options, file, [data, size] { return chm_open_memory(static_cast<const uint8_t*>(data), size); });
}

// The caller hands over `context` with the call, whatever its outcome: the failing paths before
// the source exists call `close` themselves, and later the source does it through
// chmtree_callbacks_close.
chmtree_status chmtree_open_callbacks(chmtree_read_function read, void (*close)(void* context), void* context,
                                      uint64_t size, const chmtree_options* options, chmtree_file** file) {
    chmtree_options taken;
    // The options are tried out here although chmtree_open_with takes them again. If it refused
    // them, or a null `file`, after the record below was made, its open would not run and nothing
    // would release the record or close the context.
    if (read == nullptr || file == nullptr || !chmtree_take_options(options, &taken)) {
        if (close != nullptr) close(context);
        if (file != nullptr) *file = nullptr;
        return CHMTREE_INVALID_ARGUMENT;
    }
    ChmtreeCallbacks* callbacks = new (std::nothrow) ChmtreeCallbacks{read, close, context};
    if (callbacks == nullptr) {
        if (close != nullptr) close(context);
        if (file != nullptr) *file = nullptr;
        return CHMTREE_NO_MEMORY;
    }
    ChmSource source;
    source.read = chmtree_callbacks_read;
    source.close = chmtree_callbacks_close;
    source.context = callbacks;
    source.size = size;
    // From here the source owns the callbacks, and closes them also where the open fails.
    return chmtree_open_with(options, file, [&source] { return chm_open_source(source); });
}

// Deleting null does nothing, so a failed open's null handle may be passed. The strings given out
// by chmtree_get_info live in the handle and end with it.
void chmtree_close(chmtree_file* file) { delete file; }

size_t chmtree_entry_count(const chmtree_file* file) {
    return file != nullptr ? size_t(file->chm->entries->count) : 0;
}

chmtree_status chmtree_entry_at(const chmtree_file* file, size_t index, chmtree_entry* entry) {
    if (file == nullptr || entry == nullptr) return CHMTREE_INVALID_ARGUMENT;
    if (index >= size_t(file->chm->entries->count)) return CHMTREE_NOT_FOUND;
    const ChmDirEntry& e = file->chm->entries->entries[index];
    entry->name = e.name;
    entry->name_length = e.name_length;
    entry->length = e.length;
    entry->section = e.section;
    entry->flags = chmtree_flags_of(file->chm, e);
    return CHMTREE_OK;
}

namespace {

// chmtree_find_exact() returns the index of the first entry named exactly `name`, or
// CHMTREE_NOT_FOUND. The index finds names of up to 255 bytes without a NUL in them, in table
// order among names that read alike up to a NUL; where the first it finds goes on past one (a
// stored name may hold a NUL), and for other names, they are looked for one by one.
chmtree_status chmtree_find_exact(const ChmDirTable& table, const char* name, size_t name_length, size_t* index) {
    if (name_length <= CHM_NAME_MAX && std::memchr(name, '\0', name_length) == nullptr) {
        const ChmDirEntry* found = chm_find_entry(std::string(name, name_length).c_str(), &table);
        if (found == nullptr) return CHMTREE_NOT_FOUND;
        if (found->name_length == name_length) {
            *index = size_t(found - table.entries.get());
            return CHMTREE_OK;
        }
    }
    for (int32_t i = 0; i < table.count; ++i) {
        const ChmDirEntry& e = table.entries[i];
        if (e.name_length == name_length && std::memcmp(e.name, name, name_length) == 0) {
            *index = size_t(i);
            return CHMTREE_OK;
        }
    }
    return CHMTREE_NOT_FOUND;
}

// chmtree_find_folded() returns the index of the first entry, in table order, whose name folds to
// what `name` folds to (ASCII letters), or CHMTREE_NOT_FOUND. The handle's index of folded names
// is built at the first such call, once for every thread.
chmtree_status chmtree_find_folded(chmtree_file* handle, const char* name, size_t name_length, size_t* index) {
    const ChmDirTable& table = *handle->chm->entries;
    std::call_once(handle->folded_once, [handle, &table] {
        handle->folded.resize(size_t(table.count));
        for (uint32_t i = 0; i < uint32_t(table.count); ++i) handle->folded[i] = i;
        const ChmDirEntry* entries = table.entries.get();
        std::stable_sort(handle->folded.begin(), handle->folded.end(), [entries](uint32_t a, uint32_t b) {
            return chmtree_compare_folded(entries[a].name, entries[a].name_length, entries[b].name,
                                          entries[b].name_length) < 0;
        });
    });
    const ChmDirEntry* entries = table.entries.get();
    const auto first = std::lower_bound(handle->folded.begin(), handle->folded.end(), 0u,
                                        [entries, name, name_length](uint32_t i, uint32_t) {
                                            return chmtree_compare_folded(entries[i].name, entries[i].name_length,
                                                                          name, name_length) < 0;
                                        });
    if (first == handle->folded.end() ||
        chmtree_compare_folded(entries[*first].name, entries[*first].name_length, name, name_length) != 0) {
        return CHMTREE_NOT_FOUND;
    }
    *index = *first;  // of one folded name, the first in table order: the sort is stable
    return CHMTREE_OK;
}

}  // namespace

chmtree_status chmtree_find(const chmtree_file* file, const char* name, size_t name_length, int ignore_case,
                            size_t* index) {
    if (file == nullptr || name == nullptr || index == nullptr) return CHMTREE_INVALID_ARGUMENT;
    try {
        if (!ignore_case) return chmtree_find_exact(*file->chm->entries, name, name_length, index);
        return chmtree_find_folded(const_cast<chmtree_file*>(file), name, name_length, index);
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
}

chmtree_status chmtree_read(chmtree_file* file, size_t index, uint64_t offset, void* buffer, size_t length) {
    if (file == nullptr || (buffer == nullptr && length != 0)) return CHMTREE_INVALID_ARGUMENT;
    if (index >= size_t(file->chm->entries->count)) return CHMTREE_NOT_FOUND;
    const ChmDirEntry& entry = file->chm->entries->entries[index];
    if (chmtree_ends_with_slash(entry)) return CHMTREE_IS_FOLDER;
    if (offset > entry.length || length > entry.length - offset) return CHMTREE_INVALID_ARGUMENT;
    if (length == 0) return CHMTREE_OK;
    try {
        return chmtree_status_of(chmtree_read_part(file, entry, offset, length, static_cast<uint8_t*>(buffer)));
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
}

chmtree_status chmtree_get_info(chmtree_file* file, chmtree_info* info) {
    if (file == nullptr || info == nullptr || info->size < CHMTREE_INFO_LEAST) return CHMTREE_INVALID_ARGUMENT;
    try {
        std::call_once(file->info_once, [file] { file->info = chm_system_info(file->chm); });
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
    chmtree_info out{};
    out.size = sizeof out;
    out.title = file->info.title.c_str();
    out.default_topic = file->info.default_topic.c_str();
    out.contents_file = file->info.contents_file.c_str();
    out.index_file = file->info.index_file.c_str();
    out.language = file->info.language;
    out.code_page = file->info.code_page;
    out.charset = doc_code_page_charset(file->info.code_page);
    out.compiled_file = file->info.compiled_file.c_str();
    std::call_once(file->cut_once, [file] { file->cut_short = doc_cut_short(file->chm); });
    out.cut_short = file->cut_short;
    chmtree_give_record(out, info);
    return file->info.found ? CHMTREE_OK : CHMTREE_NOT_FOUND;
}

chmtree_status chmtree_extract_into(chmtree_file* file, int dirfd, const chmtree_extract_options* options,
                                    chmtree_extract_result* result) {
    chmtree_extract_options known;
    chmtree_extract_options_init(&known);
    if (file == nullptr ||
        (options != nullptr && !chmtree_take_record(*options, CHMTREE_EXTRACT_OPTIONS_LEAST, &known)) ||
        (result != nullptr && result->size < CHMTREE_EXTRACT_RESULT_LEAST)) {
        return CHMTREE_INVALID_ARGUMENT;
    }
    const size_t count = size_t(file->chm->entries->count);
    if (known.only != nullptr) {
        for (size_t i = 0; i < known.only_count; ++i) {
            if (known.only[i] >= count) return CHMTREE_INVALID_ARGUMENT;
        }
    }
    try {
        std::vector<bool> only;
        if (known.only != nullptr) {
            only.assign(count, false);
            for (size_t i = 0; i < known.only_count; ++i) only[known.only[i]] = true;
        }
        ChmtreePlan plan;
        {
            // The extraction may start threads: a section it decodes whole has its pages mapped
            // ahead on one meanwhile, as no read does.
            struct ChmtreePrefaulting {
                ChmFile* chm;
                ~ChmtreePrefaulting() { chm->prefault = false; }
            } prefaulting{file->chm};
            file->chm->prefault = true;
            plan = chmtree_plan(file->chm, known.only != nullptr ? &only : nullptr);
        }
        chmtree_cap_plan(plan, known.max_bytes);
        ChmtreeEvents events{&known};
        ChmtreeOutput out;
        out.root = dirfd;
        out.stop = known.stop;
        ChmtreeTeller tell;
        if (known.event != nullptr) {
            tell.tell = chmtree_tell_event;
            tell.context = &events;
        }
        const unsigned processors =
            file->options.threads != 0 ? file->options.threads : chmtree_usable_processors(CHMTREE_DEFAULT_THREADS);
        const unsigned descriptors =
            chmtree_free_descriptors(CHMTREE_MAX_WRITERS * CHMTREE_DESCRIPTORS_PER_WRITER + CHMTREE_DESCRIPTOR_RESERVE);
        // With too few descriptors for even one writer and what it leaves to this thread, the walk
        // goes in table order from the start.
        const unsigned writers = descriptors < CHMTREE_DESCRIPTORS_PER_WRITER + CHMTREE_DESCRIPTOR_RESERVE
                                     ? 0
                                     : chmtree_writer_threads(processors, chmtree_count_files(plan), descriptors);
        ChmtreeFailure left;
        const ChmtreeFailure failure = chmtree_write_tree(file->chm, plan, out, tell, writers, &left);
        if (result != nullptr) {
            chmtree_extract_result made;
            chmtree_extract_result_init(&made);
            made.entries = plan.entries;
            made.missing = chmtree_count_missing(plan);
            chmtree_give_record(made, result);
        }
        if (failure.step == CHMTREE_STEP_STOPPED) return CHMTREE_EXTRACT_INTERRUPTED;
        if (failure) {
            if (known.event != nullptr) {
                // Every fatal condition is the system refusing a step (errno tells which once
                // the call returns); after it, what could not be removed.
                const std::string text = chmtree_failure_text(failure) + chmtree_failure_text(left);
                chmtree_event event{};
                event.kind = CHMTREE_EVENT_FATAL;
                event.status = CHMTREE_SYSTEM_ERROR;
                event.text = text.c_str();
                known.event(known.event_context, &event);
            }
            errno = failure.error;
            return CHMTREE_EXTRACT_FAILED;
        }
        return CHMTREE_OK;
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
}

}  // extern "C"
