// The link reader of doc_link.h.
#include "doc/doc_link.h"

#include <vector>

namespace {

char doc_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool doc_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool doc_starts_folded(std::string_view text, std::string_view lower) {
    if (text.size() < lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (doc_lower(text[i]) != lower[i]) return false;
    }
    return true;
}

int doc_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = doc_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The length of the scheme at the start of `text` ("http" of "http://..."), 0 where there is none.
size_t doc_scheme_length(std::string_view text) {
    if (text.empty() || !doc_is_letter(text[0])) return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!doc_is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

void doc_slashes(std::string& text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
}

// `base` with a leading "/" ("b.htm" and "/b.htm" give "/b.htm"). Built by appending: g++ 12
// at -O3 warns (-Wrestrict) on the inlined "/" + std::string.
std::string doc_rooted(std::string_view base) {
    std::string rooted;
    rooted.reserve(base.size() + 1);
    if (base.empty() || base[0] != '/') rooted += '/';
    rooted += base;
    return rooted;
}

// The folder of `base` with its "/" ("/a/" of "/a/b.htm", "/" of "" or "b.htm").
std::string doc_folder(std::string_view base) {
    std::string folder = doc_rooted(base);
    doc_slashes(folder);
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

}  // namespace

std::string doc_unescape(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && doc_hex(path[i + 1]) >= 0 && doc_hex(path[i + 2]) >= 0) {
            out.push_back(char(doc_hex(path[i + 1]) * 16 + doc_hex(path[i + 2])));
            i += 2;
        } else {
            out.push_back(path[i]);
        }
    }
    return out;
}

std::string doc_remove_dots(std::string_view path) {
    // Components kept so far, as (start, length) in `path`; a component is what lies between two
    // slashes. The last one decides whether the result ends in "/".
    std::vector<std::string_view> kept;
    bool folder = false;
    size_t at = path.empty() || path[0] != '/' ? 0 : 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        const bool last = end == path.size();
        if (part == ".") {
            folder = true;
        } else if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            folder = true;
        } else {
            kept.push_back(part);
            folder = false;
        }
        if (last) break;
        at = end + 1;
    }
    std::string out;
    out.reserve(path.size() + 1);
    for (size_t i = 0; i < kept.size(); ++i) {
        out.push_back('/');
        out.append(kept[i]);
    }
    if (folder || out.empty()) out.push_back('/');
    return out;
}

bool doc_names_file(std::string_view file, std::string_view name) {
    const size_t file_slash = file.find_last_of("/\\");
    const size_t name_slash = name.find_last_of("/\\");
    if (file_slash != std::string_view::npos) file.remove_prefix(file_slash + 1);
    if (name_slash != std::string_view::npos) name.remove_prefix(name_slash + 1);
    if (file.empty() || name.empty()) return false;
    // A name given without its extension ("help" for help.chm) names the same file.
    if (file.size() == name.size() + 4 && doc_lower(file[file.size() - 4]) == '.') {
        const std::string_view extension = file.substr(file.size() - 4);
        if (doc_lower(extension[1]) == 'c' && doc_lower(extension[2]) == 'h' && doc_lower(extension[3]) == 'm') {
            file.remove_suffix(4);
        }
    }
    if (file.size() != name.size()) return false;
    for (size_t i = 0; i < file.size(); ++i) {
        if (doc_lower(file[i]) != doc_lower(name[i])) return false;
    }
    return true;
}

DocLink doc_parse_link(std::string_view given, std::string_view base) {
    DocLink link;
    // As a browser reads a URL from an attribute: tabs and line ends dropped, C0 controls and
    // spaces trimmed from both ends. Positions are kept for the fragment, which is told as given.
    size_t first = 0;
    size_t last = given.size();
    while (first < last && static_cast<unsigned char>(given[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(given[last - 1]) <= 0x20) --last;
    std::string text;
    text.reserve(last - first);
    size_t fragment_in_text = std::string::npos;
    for (size_t i = first; i < last; ++i) {
        const char c = given[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '#' && fragment_in_text == std::string::npos) {
            fragment_in_text = text.size();
            link.fragment = i + 1;
        }
        text.push_back(c);
    }
    if (fragment_in_text != std::string::npos) text.erase(fragment_in_text);

    const size_t scheme = doc_scheme_length(text);
    std::string rest;
    if (scheme > 0) {
        const std::string_view name(text.data(), scheme);
        std::string_view after = std::string_view(text).substr(scheme + 1);
        bool its = false;
        if (scheme == 1) {
            link.form = DOC_LINK_OUTSIDE;  // C:\..., Z:/...: a file of the reader's own drive
            return link;
        }
        if (doc_starts_folded(name, "ms-its") && scheme == 6) its = true;
        if (doc_starts_folded(name, "its") && scheme == 3) its = true;
        if (doc_starts_folded(name, "mk") && scheme == 2 && doc_starts_folded(after, "@msitstore:")) {
            its = true;
            after.remove_prefix(11);
        }
        if (!its) {
            link.form = DOC_LINK_OUTSIDE;
            return link;
        }
        // FILE::/path; the query, if any, belongs to the path's end.
        const size_t separator = after.find("::");
        std::string file(after.substr(0, separator));
        doc_slashes(file);
        link.file = doc_unescape(file);
        link.in_file = !link.file.empty();
        rest = separator == std::string_view::npos ? std::string("/") : std::string(after.substr(separator + 2));
        const size_t query = rest.find('?');
        if (query != std::string::npos) rest.erase(query);
        doc_slashes(rest);
        if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
        link.path = doc_remove_dots(doc_unescape(rest));
        return link;
    }
    const size_t query = text.find('?');
    if (query != std::string::npos) text.erase(query);
    doc_slashes(text);
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
        link.form = DOC_LINK_OUTSIDE;  // //host/path: another machine
        return link;
    }
    if (text.empty()) {
        // Only a fragment or a query, or nothing: the page itself.
        std::string self = doc_rooted(base);
        doc_slashes(self);
        link.path = doc_remove_dots(self);
        return link;
    }
    const std::string joined = text[0] == '/' ? text : doc_folder(base) + text;
    link.path = doc_remove_dots(doc_unescape(joined));
    return link;
}
