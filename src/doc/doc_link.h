// Links as a help file's pages and sitemaps write them, taken apart as the help viewer takes them:
// what is a URL outside help files, what names an object of a help file (ms-its:FILE::/path), and
// the name a relative link means inside this one, joined to the page it stands in as a browser
// joins it. Nothing here looks at the help file itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum DocLinkForm {
    DOC_LINK_PATH,     // a name of this help file, or of the one FILE names (`file`)
    DOC_LINK_OUTSIDE,  // a URL of another scheme, a drive's path, a host's path (//host/x)
};

struct DocLink {
    DocLinkForm form = DOC_LINK_PATH;
    bool in_file = false;  // written as ms-its:FILE::/path (or mk:@MSITStore:, its:) with FILE not empty
    std::string file;      // FILE as written, %-escapes undone and backslashes as slashes
    std::string path;      // the name it means, beginning with "/", "." and ".." taken
    size_t fragment = std::string_view::npos;  // where the fragment begins in the link as given (past "#")
};

// Takes `link` apart; `base` is the name of the page it stands in ("/a/b.htm"; "" for the root).
DocLink doc_parse_link(std::string_view link, std::string_view base);

// FILE names the help file known by `name` (the name it was compiled to, or the one it was
// opened by): its last component is `name`'s last component, ASCII letters in either case, or
// that with ".chm" after it.
bool doc_names_file(std::string_view file, std::string_view name);

// `path` with %-escapes undone ("%20" as a space; a "%" not followed by two hex digits stays).
std::string doc_unescape(std::string_view path);

// `path` (beginning with "/") with its "." and ".." components taken as a browser takes them; a
// ".." at the root stays at the root.
std::string doc_remove_dots(std::string_view path);
