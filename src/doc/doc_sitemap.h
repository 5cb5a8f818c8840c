// A help file's sitemap (its contents .hhc or index .hhk) read into a tree of items.
//
// A sitemap is HTML: lists (<UL>) of list items (<LI>), each an <OBJECT type="text/sitemap"> of
// <PARAM name=... value=...>. What counts is the order of three things: an object of that type
// starts an item, its params belong to it until </OBJECT> (or the next object), and a <UL> puts
// the items in it under the last item before it at the level that holds it; </UL> goes back up.
// <LI>, </LI>, text and every other tag are read past, so that markup a browser would take (lists
// without items, items never closed, params outside objects) is taken too. An object of type
// "text/site properties" holds the sitemap's own properties.
//
// Time and memory are linear in the text: every byte is looked at a bounded number of times, a
// level is one small record on a stack however deep the lists go, and every string is a copy of
// at most the bytes it was read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where there is none: a string, a parent, a sibling.
inline constexpr size_t DOC_NONE = SIZE_MAX;

// A param as offsets of NUL-terminated strings in DocSitemap::text.
struct DocParam {
    size_t name;
    size_t value;
};

// A page an item leads to, likewise.
struct DocTarget {
    size_t name;
    size_t local;
};

struct DocItem {
    size_t name = DOC_NONE;  // the value of its first "Name" param
    size_t local = DOC_NONE;
    size_t see_also = DOC_NONE;
    size_t depth = 0;
    size_t parent = DOC_NONE;
    size_t child_count = 0;
    size_t next_sibling = DOC_NONE;
    size_t first_param = 0;
    size_t param_count = 0;
    size_t first_target = 0;
    size_t target_count = 0;
};

struct DocSitemap {
    std::string text;              // every string, each followed by a NUL; text[0] is the NUL of ""
    std::vector<DocItem> items;    // in document order
    std::vector<DocParam> params;  // the items' params, each item's together and in order
    std::vector<DocTarget> targets;
    std::vector<DocParam> properties;
};

// Reads the sitemap whose text, in UTF-8, is `text`. Never fails; text that holds no sitemap
// objects gives no items.
DocSitemap doc_parse_sitemap(std::string_view text);

// The sitemap's bytes as UTF-8 text: by their byte-order mark, else in the charset they declare,
// else (or where the system's converter does not know that one) in `fallback`, the help file's
// own charset ("" when not known); `charset` gets the charset taken, "" where none was known or
// the converter knew none of them and the bytes were taken as UTF-8, each byte that is not UTF-8
// as U+FFFD.
std::string doc_sitemap_text(const uint8_t* data, size_t length, std::string_view fallback, std::string* charset);
