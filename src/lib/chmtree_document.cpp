// The library's C interface to the help file as a document (chmtree.h, "since 1.2"): the
// sitemaps, links, content types and declared charsets, over the handle's public calls and the
// doc_ modules.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "doc/doc_charset.h"
#include "doc/doc_content_type.h"
#include "doc/doc_cut.h"
#include "doc/doc_link.h"
#include "doc/doc_sitemap.h"
#include "lib/chmtree_handle.h"
#include "lib/chmtree_record.h"

// Holds an opened sitemap: the parsed map, the charset its text was read in, and arrays of C
// records that point into the map's text. chmtree_sitemap_open fills it once, the item and
// property calls hand out pointers into it without copying, and chmtree_sitemap_close ends the
// life of all of them together.
struct chmtree_sitemap {
    DocSitemap map;
    std::string charset;
    // The C views of map's params, targets and properties, pointing into map.text; made once the
    // record has its place, and never moved after.
    std::vector<chmtree_param> params;
    std::vector<chmtree_target> targets;
    std::vector<chmtree_param> properties;
};

namespace {

// Copies `text` into `out` (at most `size` bytes, NUL-terminated where `size` is not 0).
void chmtree_put_text(const std::string& text, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    // Leaves one byte for the NUL: with size 4, "abc" is kept whole (3 < 4), while "abcdef" is cut
    // to 3 bytes.
    const size_t kept = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), kept);
    out[kept] = '\0';
}

// The help file's facts as chmtree_get_info gives them (it reads them once).
chmtree_info chmtree_facts(chmtree_file* file) {
    chmtree_info info{};
    // The record carries its own size, so this has to be set before the call below.
    info.size = sizeof info;
    chmtree_get_info(file, &info);
    return info;
}

// Only the letters of `name` are folded, so `lower` must already be in lower case. For "Toc.HHC"
// and ".hhc" the comparison starts at index 7 - 4 = 3.
bool chmtree_ends_with_folded(const char* name, size_t length, const char* lower) {
    const size_t n = std::strlen(lower);
    // Without this, length - n below would wrap around for a name shorter than the suffix.
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[length - n + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Looks `name` up exactly, then with ASCII letters in either case: CHMTREE_OK with *folded telling
// which, CHMTREE_NOT_FOUND, CHMTREE_NO_MEMORY.
chmtree_status chmtree_look_up(chmtree_file* file, const std::string& name, size_t* index, bool* folded) {
    *folded = false;
    chmtree_status status = chmtree_find(file, name.data(), name.size(), 0, index);
    // Running out of memory ends the search here as well; only a plain miss is worth the second
    // look.
    if (status != CHMTREE_NOT_FOUND) return status;
    status = chmtree_find(file, name.data(), name.size(), 1, index);
    *folded = status == CHMTREE_OK;
    return status;
}

}  // namespace

extern "C" {

// Tries the file the help file names for this kind first, then the first entry with the usual
// extension. `index` and `how` are written only on success, and `how` may be null.
chmtree_status chmtree_find_sitemap(chmtree_file* file, chmtree_sitemap_kind kind, size_t* index, int* how) {
    if (file == nullptr || index == nullptr || (kind != CHMTREE_SITEMAP_CONTENTS && kind != CHMTREE_SITEMAP_INDEX)) {
        return CHMTREE_INVALID_ARGUMENT;
    }
    try {
        const chmtree_info info = chmtree_facts(file);
        const char* named = kind == CHMTREE_SITEMAP_CONTENTS ? info.contents_file : info.index_file;
        // The system object's strings are in the help file's code page, the directory's names
        // in UTF-8 (as far as the help compilers go): the name as stored, then converted.
        std::string converted;
        // With no name or no charset `converted` stays empty, and the loop below passes over it.
        if (named != nullptr && *named != '\0' && *info.charset != '\0') {
            doc_to_utf8(info.charset, reinterpret_cast<const uint8_t*>(named), std::strlen(named), &converted);
        }
        for (const char* name : {named, converted.c_str()}) {
            // `name != named` compares pointers, so it is true only for the converted name, which
            // is skipped when its text equals the stored one. The emptiness tests must come first:
            // when `named` is null, `converted` is empty and is never compared with it.
            if (name == nullptr || *name == '\0' || (name != named && converted == named)) continue;
            chmtree_link link{};
            link.size = sizeof link;
            // The base "/" makes a bare name count from the root. No path is wanted, hence the
            // null buffer with size 0.
            const chmtree_status status = chmtree_resolve(file, name, "/", &link, nullptr, 0);
            if (status != CHMTREE_OK) return status;
            // A name that leads to no entry is not an error: the next spelling is tried, then the
            // extensions.
            if (link.kind == CHMTREE_LINK_ENTRY) {
                *index = link.index;
                if (how != nullptr) *how = CHMTREE_SITEMAP_NAMED;
                return CHMTREE_OK;
            }
        }
        const char* extension = kind == CHMTREE_SITEMAP_CONTENTS ? ".hhc" : ".hhk";
        const size_t count = chmtree_entry_count(file);
        for (size_t i = 0; i < count; ++i) {
            chmtree_entry entry{};
            if (chmtree_entry_at(file, i, &entry) != CHMTREE_OK) break;
            // Folders and internal entries can't be the sitemap, even if their names end the right
            // way.
            if ((entry.flags & (CHMTREE_ENTRY_FOLDER | CHMTREE_ENTRY_INTERNAL)) != 0) continue;
            if (chmtree_ends_with_folded(entry.name, entry.name_length, extension)) {
                *index = i;
                if (how != nullptr) *how = CHMTREE_SITEMAP_BY_EXTENSION;
                return CHMTREE_OK;
            }
        }
        return CHMTREE_NOT_FOUND;
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
}

// Reads the whole entry, turns it into text, parses that and builds the C views. On success the
// caller owns the result and ends it with chmtree_sitemap_close; on failure after the first check
// *sitemap is null.
chmtree_status chmtree_sitemap_open(chmtree_file* file, size_t index, chmtree_sitemap** sitemap) {
    if (sitemap == nullptr) return CHMTREE_INVALID_ARGUMENT;
    *sitemap = nullptr;
    if (file == nullptr) return CHMTREE_INVALID_ARGUMENT;
    try {
        chmtree_entry entry{};
        chmtree_status status = chmtree_entry_at(file, index, &entry);
        if (status != CHMTREE_OK) return status;
        if ((entry.flags & CHMTREE_ENTRY_FOLDER) != 0) return CHMTREE_IS_FOLDER;
        // The entry's length can exceed what size_t holds on a 32-bit platform; the cast below
        // would then cut it.
        if (entry.length > SIZE_MAX) return CHMTREE_NO_MEMORY;
        std::vector<uint8_t> bytes(size_t(entry.length));
        status = chmtree_read(file, index, 0, bytes.data(), bytes.size());
        if (status != CHMTREE_OK) return status;
        const chmtree_info info = chmtree_facts(file);
        // Owned here until the end, so that an allocation failing further down frees the
        // half-built record.
        std::unique_ptr<chmtree_sitemap> out(new chmtree_sitemap);
        const std::string text = doc_sitemap_text(bytes.data(), bytes.size(), info.charset, &out->charset);
        // Gives the raw bytes back before parsing, so they and the parsed map are not held at
        // once; clear() would keep the storage.
        bytes = std::vector<uint8_t>();
        out->map = doc_parse_sitemap(text);
        const DocSitemap& map = out->map;
        // Taken only now that the map is in its final place: moving a short std::string can change
        // the address of its characters.
        const char* strings = map.text.c_str();
        out->params.reserve(map.params.size());
        // The views keep the order of the map's own arrays, so an item's first_param and
        // first_target index both alike.
        for (const DocParam& p : map.params) out->params.push_back({strings + p.name, strings + p.value});
        out->targets.reserve(map.targets.size());
        for (const DocTarget& t : map.targets) out->targets.push_back({strings + t.name, strings + t.local});
        out->properties.reserve(map.properties.size());
        for (const DocParam& p : map.properties) out->properties.push_back({strings + p.name, strings + p.value});
        *sitemap = out.release();
        return CHMTREE_OK;
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
}

void chmtree_sitemap_close(chmtree_sitemap* sitemap) { delete sitemap; }

size_t chmtree_sitemap_count(const chmtree_sitemap* sitemap) {
    return sitemap != nullptr ? sitemap->map.items.size() : 0;
}

void chmtree_sitemap_item_init(chmtree_sitemap_item* item) {
    if (item == nullptr) return;
    *item = chmtree_sitemap_item{};
    item->size = sizeof *item;
}

void chmtree_link_init(chmtree_link* link) {
    if (link == nullptr) return;
    *link = chmtree_link{};
    link->size = sizeof *link;
}

chmtree_status chmtree_sitemap_item_at(const chmtree_sitemap* sitemap, size_t index, chmtree_sitemap_item* item) {
    // The caller must have set item->size, as chmtree_sitemap_item_init does; a smaller record is
    // refused.
    if (sitemap == nullptr || item == nullptr || item->size < sizeof *item) return CHMTREE_INVALID_ARGUMENT;
    if (index >= sitemap->map.items.size()) return CHMTREE_NOT_FOUND;
    const DocItem& from = sitemap->map.items[index];
    const char* strings = sitemap->map.text.c_str();
    chmtree_sitemap_item out{};
    out.size = sizeof out;
    out.name = strings + from.name;
    out.local = strings + from.local;
    // A missing see_also is given as null, unlike name and local, which always point into the
    // text.
    out.see_also = from.see_also != DOC_NONE ? strings + from.see_also : nullptr;
    out.depth = from.depth;
    out.parent = from.parent != DOC_NONE ? from.parent : CHMTREE_NO_ITEM;
    out.child_count = from.child_count;
    out.next_sibling = from.next_sibling != DOC_NONE ? from.next_sibling : CHMTREE_NO_ITEM;
    // An item's params are a run of the shared array: first_param 4 and param_count 3 give
    // elements 4 to 6.
    out.params = from.param_count != 0 ? sitemap->params.data() + from.first_param : nullptr;
    out.param_count = from.param_count;
    out.targets = from.target_count != 0 ? sitemap->targets.data() + from.first_target : nullptr;
    out.target_count = from.target_count;
    chmtree_give_record(out, item);
    return CHMTREE_OK;
}

const char* chmtree_sitemap_charset(const chmtree_sitemap* sitemap) {
    return sitemap != nullptr ? sitemap->charset.c_str() : "";
}

// Either output may be null. A null sitemap and one without properties both give a null pointer
// and a count of 0.
void chmtree_sitemap_properties(const chmtree_sitemap* sitemap, const chmtree_param** params, size_t* count) {
    const bool any = sitemap != nullptr && !sitemap->properties.empty();
    if (params != nullptr) *params = any ? sitemap->properties.data() : nullptr;
    if (count != nullptr) *count = any ? sitemap->properties.size() : 0;
}

// Sorts a link into outside, another help file, an entry of this one, or missing. A missing target
// still returns CHMTREE_OK, with the answer in result->kind; `result` is filled only on that
// return.
chmtree_status chmtree_resolve(chmtree_file* file, const char* link, const char* base, chmtree_link* result, char* path,
                               size_t size) {
    if (file == nullptr || link == nullptr || result == nullptr || result->size < sizeof *result ||
        (path == nullptr && size != 0)) {
        return CHMTREE_INVALID_ARGUMENT;
    }
    try {
        const DocLink parsed = doc_parse_link(link, base != nullptr ? base : "");
        chmtree_link out{};
        out.size = sizeof out;
        // Points into the caller's own `link`, so it lasts no longer than that string.
        out.fragment = parsed.fragment != std::string_view::npos ? link + parsed.fragment : nullptr;
        std::string shown;
        bool here = parsed.form == DOC_LINK_PATH && !parsed.in_file;
        // A link that names a help file may still mean this one, under its compiled name or the
        // name it was opened by.
        if (parsed.form == DOC_LINK_PATH && parsed.in_file) {
            const chmtree_info info = chmtree_facts(file);
            here = doc_names_file(parsed.file, info.compiled_file) || doc_names_file(parsed.file, file->opened_as);
        }
        if (parsed.form == DOC_LINK_OUTSIDE) {
            out.kind = CHMTREE_LINK_OUTSIDE;
            shown = link;
        } else if (!here) {
            out.kind = CHMTREE_LINK_OTHER_FILE;
            shown = parsed.file + "::" + parsed.path;
            // Lets the caller split the text: "other.chm::/a.htm" has file_length 9, and the path
            // starts at 9 + 2 = 11.
            out.file_length = parsed.file.size();
        } else {
            size_t index = 0;
            bool folded = false;
            const chmtree_status status = chmtree_look_up(file, parsed.path, &index, &folded);
            if (status == CHMTREE_NO_MEMORY) return status;
            if (status == CHMTREE_OK) {
                out.kind = CHMTREE_LINK_ENTRY;
                out.index = index;
                if (folded) out.flags |= CHMTREE_LINK_IGNORED_CASE;
            } else {
                out.kind = CHMTREE_LINK_MISSING;
                // Worked out at the first missing link and shared by all threads using the handle.
                // If it throws, the once_flag stays unset and a later call tries again.
                std::call_once(file->cut_once, [file] { file->cut_short = doc_cut_short(file->chm); });
                // With part of the directory lost, the name may have stood there, so the flag
                // marks this miss as uncertain.
                if ((file->cut_short & CHMTREE_CUT_DIRECTORY) != 0) out.flags |= CHMTREE_LINK_CUT_SHORT;
            }
            shown = parsed.path;
        }
        // The full length, even where the buffer is too small: a 17-byte path with size 10 gives
        // 17 here and 9 bytes plus the NUL in `path`.
        out.path_length = shown.size();
        chmtree_put_text(shown, path, size);
        chmtree_give_record(out, result);
        return CHMTREE_OK;
    } catch (const std::bad_alloc&) {
        return CHMTREE_NO_MEMORY;
    }
}

const char* chmtree_content_type(const char* name, size_t length, const void* head, size_t head_length) {
    // A null pointer counts as empty whatever length came with it, so neither argument is read
    // through null.
    if (name == nullptr) length = 0;
    if (head == nullptr) head_length = 0;
    return doc_content_type(std::string_view(name != nullptr ? name : "", length), static_cast<const uint8_t*>(head),
                            head_length);
}

// Returns the full length of the declared charset's name, 0 for none; a result of `size` or more
// means `out` did not get all of it.
size_t chmtree_page_charset(const void* head, size_t length, char* out, size_t size) {
    if (head == nullptr) length = 0;
    std::string name;
    try {
        name = doc_declared_charset(static_cast<const uint8_t*>(head), length);
    } catch (const std::bad_alloc&) {
        // None declared, as far as can be told.
    }
    chmtree_put_text(name, out, size);
    return name.size();
}

}  // extern "C"
