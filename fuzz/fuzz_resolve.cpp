// Fuzz target: the input is a link, a line end, the name of the page it stands in, a line end, and
// a whole container (which may be empty). The link is taken apart as the library takes it, then
// resolved through the library's interface against the container, whose sitemaps are found and
// read as well. A broken contract aborts, so that libFuzzer keeps the input:
// - a link into a help file means a name that begins with "/" and has no "." or ".." component,
//   which taking the dots again leaves as it is: nothing above the root can be named;
// - a link resolved to an entry names it exactly, or (told so) with ASCII letters in either case;
//   a missing one is found neither way; the path written is the one told, cut to the buffer;
// - a sitemap found opens or says why not, and its items stand after their parents.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chmtree.h"
#include "doc/doc_link.h"

namespace {

[[noreturn]] void fuzz_broken(const char* what) {
    std::fprintf(stdout, "fuzz_resolve: broken contract: %s\n", what);
    std::fflush(stdout);
    std::abort();
}

void fuzz_check(bool holds, const char* what) {
    if (!holds) fuzz_broken(what);
}

char fuzz_fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool fuzz_same_folded(const std::string& a, const char* b, size_t b_length) {
    if (a.size() != b_length) return false;
    for (size_t i = 0; i < b_length; ++i) {
        if (fuzz_fold(a[i]) != fuzz_fold(b[i])) return false;
    }
    return true;
}

void fuzz_check_path(const std::string& path) {
    fuzz_check(!path.empty() && path[0] == '/', "a name without its leading slash");
    for (size_t at = 1; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        fuzz_check(part != "." && part != "..", "a dot component left in a name");
        at = end + 1;
    }
    fuzz_check(doc_remove_dots(path) == path, "taking the dots again changes a name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\n');
    const size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
    const std::string link = input.substr(0, first);
    const std::string base = first == std::string::npos ? std::string() : input.substr(first + 1, second - first - 1);
    const std::vector<uint8_t> container =
        second == std::string::npos ? std::vector<uint8_t>() : std::vector<uint8_t>(data + second + 1, data + size);

    const DocLink parsed = doc_parse_link(link, base);
    if (parsed.form == DOC_LINK_PATH) fuzz_check_path(parsed.path);
    fuzz_check(parsed.fragment == std::string::npos ||
                   (parsed.fragment > 0 && parsed.fragment <= link.size() && link[parsed.fragment - 1] == '#'),
               "a fragment that does not follow a #");

    chmtree_file* file = nullptr;
    if (container.empty() || chmtree_open_memory(container.data(), container.size(), nullptr, &file) != CHMTREE_OK) {
        return 0;
    }
    // As C strings: up to their first NUL.
    const std::string c_link = link.c_str();
    const std::string c_base = base.c_str();
    chmtree_link result{};
    result.size = sizeof result;
    std::vector<char> path(4096);
    const chmtree_status status =
        chmtree_resolve(file, c_link.c_str(), c_base.c_str(), &result, path.data(), path.size());
    fuzz_check(status == CHMTREE_OK || status == CHMTREE_NO_MEMORY, "a resolve that neither resolves nor runs short");
    if (status == CHMTREE_OK) {
        const size_t written = std::strlen(path.data());
        fuzz_check(written <= result.path_length && written < path.size(),
                   "a path longer than told or than the buffer");
        const std::string whole = result.path_length < path.size() ? std::string(path.data(), result.path_length) : "";
        if (result.kind == CHMTREE_LINK_ENTRY) {
            chmtree_entry entry{};
            fuzz_check(chmtree_entry_at(file, result.index, &entry) == CHMTREE_OK, "an entry that is not there");
            if (result.path_length < path.size()) {
                const bool exact =
                    whole.size() == entry.name_length && std::memcmp(whole.data(), entry.name, whole.size()) == 0;
                if ((result.flags & CHMTREE_LINK_IGNORED_CASE) == 0) {
                    fuzz_check(exact, "an entry found exactly under another name");
                } else {
                    fuzz_check(!exact && fuzz_same_folded(whole, entry.name, entry.name_length),
                               "an entry found ignoring case whose name differs in more than case");
                }
                fuzz_check_path(whole);
            }
        } else if (result.kind == CHMTREE_LINK_MISSING) {
            size_t index = 0;
            if (result.path_length < path.size()) {
                fuzz_check(chmtree_find(file, whole.data(), whole.size(), 1, &index) == CHMTREE_NOT_FOUND,
                           "a missing name that is there");
                fuzz_check_path(whole);
            }
        } else {
            fuzz_check(result.kind == CHMTREE_LINK_OTHER_FILE || result.kind == CHMTREE_LINK_OUTSIDE, "a kind unknown");
            if (result.kind == CHMTREE_LINK_OTHER_FILE)
                fuzz_check(result.file_length < result.path_length, "a file longer than its path");
        }
    }
    for (const chmtree_sitemap_kind kind : {CHMTREE_SITEMAP_CONTENTS, CHMTREE_SITEMAP_INDEX}) {
        size_t index = 0;
        if (chmtree_find_sitemap(file, kind, &index, nullptr) != CHMTREE_OK) continue;
        chmtree_entry entry{};
        chmtree_entry_at(file, index, &entry);
        if (entry.length > (uint64_t(8) << 20)) continue;  // a sitemap that claims a whole section
        chmtree_sitemap* sitemap = nullptr;
        if (chmtree_sitemap_open(file, index, &sitemap) != CHMTREE_OK) {
            fuzz_check(sitemap == nullptr, "a sitemap handed out by a failed open");
            continue;
        }
        const size_t count = chmtree_sitemap_count(sitemap);
        for (size_t i = 0; i < count; ++i) {
            chmtree_sitemap_item item{};
            item.size = sizeof item;
            fuzz_check(chmtree_sitemap_item_at(sitemap, i, &item) == CHMTREE_OK, "an item not there");
            fuzz_check(item.parent == CHMTREE_NO_ITEM || item.parent < i, "an item before its parent");
            if (i < 64 && item.target_count > 0) {
                chmtree_link link_of_item{};
                link_of_item.size = sizeof link_of_item;
                chmtree_resolve(file, item.targets[0].local, "/", &link_of_item, nullptr, 0);
            }
        }
        chmtree_sitemap_close(sitemap);
    }
    chmtree_close(file);
    return 0;
}
