// The content type of an object by its name, as a browser must be told it: help files' own habits
// (.hhc and .hhk are HTML, .stylesheet is CSS, .javascript a script, ...), and for a name without
// an extension (or with one not known here), what its first bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// How many of an object's first bytes doc_content_type looks at.
inline constexpr size_t DOC_SNIFF_BYTES = 512;

// The type ("text/html", "image/png", ...), a static string; `head` (may be empty) is the object's
// first bytes, looked at only where the name has no extension, or one not known here.
const char* doc_content_type(std::string_view name, const uint8_t* head, size_t head_length);

// The type of the first bytes of an object ("text/html", "image/gif", "text/plain", ...), else
// "application/octet-stream".
const char* doc_sniff_content_type(const uint8_t* head, size_t length);
