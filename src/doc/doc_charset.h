// Charsets of a help file's text: the name of a Windows code page as browsers and codecs know it,
// the charset a page declares (a byte-order mark, <meta>, an XML declaration), and text converted
// to UTF-8 with the system's converter (iconv).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The charset of a Windows ANSI code page: "windows-1252" for 1252, "gbk" for 936, "shift_jis"
// for 932, "big5" for 950, "euc-kr" for 949, ...; "" for a code page not known here.
const char* doc_code_page_charset(uint32_t code_page);

// A charset label as written in a page ("ISO-8859-1", "gb2312", "x-sjis", "UTF8") by the name
// browsers give its decoder ("windows-1252", "gbk", "shift_jis", "utf-8"); a label not known here
// in lower case when it is a plausible name (letters, digits, "-", "_", ".", ":"), else "".
std::string doc_charset_name(std::string_view label);

// How many bytes of a page are looked at for a declared charset, as browsers do.
inline constexpr size_t DOC_PRESCAN_BYTES = 1024;

// The charset the page whose first bytes are `head` declares, by name as doc_charset_name gives
// it: its byte-order mark ("utf-8", "utf-16le", "utf-16be"), else <meta charset> or <meta
// http-equiv="Content-Type" content="...charset=..."> (a declared UTF-16 in a page read byte by
// byte is UTF-8, as browsers take it), else an XML declaration's encoding; "" when none.
std::string doc_declared_charset(const uint8_t* head, size_t length);

// The bytes of a byte-order mark at the start of `data` (3 for UTF-8, 2 for UTF-16), else 0.
size_t doc_bom_length(const uint8_t* data, size_t length);

// `data` in `charset` (a name as doc_charset_name gives it) converted to UTF-8 into `out`: a
// sequence the charset does not have becomes U+FFFD. false, with `out` untouched, when the
// system's converter does not know the charset.
bool doc_to_utf8(std::string_view charset, const uint8_t* data, size_t length, std::string* out);

// Whether the system's converter knows `charset` (a static program of a C library that loads its
// converters at run time may know only UTF-8 and UTF-16).
bool doc_can_convert(std::string_view charset);

// `data` as UTF-8: what forms UTF-8 is kept, every other byte becomes U+FFFD.
std::string doc_utf8_lenient(const uint8_t* data, size_t length);
