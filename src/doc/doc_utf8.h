// UTF-8 forms of code points, for text the document layer builds.
#pragma once

#include <cstdint>
#include <string>

// doc_append_utf8() appends the UTF-8 form of `code_point` to `out` (U+FFFD for a surrogate or a
// value past U+10FFFF).
void doc_append_utf8(std::string& out, uint32_t code_point);
