// The rules for the names of a help file's objects that the library and the extraction share:
// which names the walk passes over (and the library flags CHMTREE_ENTRY_UNSAFE), and which names
// a file system that ignores letter case takes for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The longest object name that lookups find and the walk writes, in bytes.
inline constexpr uint32_t CHM_NAME_MAX = 255;

// chmtree_leaves_outdir() returns true for a relative path that would lie outside the output
// directory: one that begins with "/" or has a ".." component.
bool chmtree_leaves_outdir(std::string_view rel);

// chmtree_skip_reason() returns why the walk passes over the entry named `name` (`length` bytes,
// beginning with "/"), in the words of its "Skipped NAME: REASON" line, or null for a name it
// writes:
// - a name longer than CHM_NAME_MAX bytes;
// - a name holding a NUL byte;
// - a name that leads outside the output directory (chmtree_leaves_outdir);
// - a name holding a "." component.
const char* chmtree_skip_reason(const char* name, size_t length);

// chmtree_fold() returns an ASCII letter in lower case and any other byte as it is: names
// compared so are those a file system that ignores letter case, or the help viewer resolving a
// link, takes for one.
inline char chmtree_fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
