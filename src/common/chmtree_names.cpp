// The rules for names that the library and the extraction share (chmtree_names.h).
#include "common/chmtree_names.h"

#include <algorithm>
#include <cstring>

bool chmtree_leaves_outdir(std::string_view rel) {
    if (!rel.empty() && rel.front() == '/') {
        return true;
    }
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        size_t end = slash == std::string_view::npos ? rel.size() : slash;
        if (rel.substr(start, end - start) == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return false;
}

const char* chmtree_skip_reason(const char* name, size_t length) {
    if (length > CHM_NAME_MAX) return "name longer than 255 bytes";
    // What follows a NUL byte is no part of a file name: written, the entry would take the file
    // of the name before it.
    if (std::memchr(name, '\0', length) != nullptr) return "name holds a NUL byte";
    const std::string_view rel(name + 1, length - 1);
    if (chmtree_leaves_outdir(rel)) return "leads outside the output directory";
    // A "." component leads nowhere: "/./" would be the output directory made again, "/a/." the
    // folder a written as a file.
    for (size_t start = 0; start <= rel.size();) {
        const size_t slash = std::min(rel.find('/', start), rel.size());
        if (rel.substr(start, slash - start) == ".") return "name holds a \".\" component";
        start = slash + 1;
    }
    return nullptr;
}
