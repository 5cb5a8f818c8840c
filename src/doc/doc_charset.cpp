// Charset names, declared charsets and the conversion to UTF-8.
#include "doc/doc_charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "doc/doc_markup.h"

namespace {

// Turns the charset a page names, or a Windows code page number, into one canonical name, and
// turns bytes in that charset into UTF-8. Names come from doc_code_page_charset, or from
// doc_declared_charset, which passes each label it reads through doc_charset_name. doc_to_utf8
// takes such a name, decodes utf-8 here and hands other charsets to iconv through doc_iconv,
// trying several converter names where the charset has a row for them. The tables are constant and
// each conversion opens its own converter, so calls share no changing state.
char doc_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Labels browsers know, by the decoder they choose; the first of each row is the name.
struct DocCharsetLabels {
    // Only `labels` is searched, so a new row has to repeat its own name there.
    const char* name;
    const char* labels;  // space-separated, lower case
};

// clang-format off
constexpr DocCharsetLabels DOC_CHARSETS[] = {
    {"utf-8", "utf-8 utf8 unicode-1-1-utf-8"},
    {"windows-1252",
     "windows-1252 us-ascii ascii ansi_x3.4-1968 iso-8859-1 iso8859-1 iso_8859-1 iso88591 latin1 l1 cp1252 "
     "x-cp1252 cp819 ibm819 iso-ir-100 csisolatin1"},
    {"gbk", "gbk gb2312 gb_2312 gb_2312-80 chinese csgb2312 x-gbk cp936 windows-936 iso-ir-58 csiso58gb231280"},
    {"gb18030", "gb18030"},
    {"big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5 cp950 windows-950"},
    {"shift_jis", "shift_jis shift-jis sjis ms_kanji x-sjis windows-31j csshiftjis ms932 cp932 windows-932"},
    {"euc-kr",
     "euc-kr cseuckr ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 korean iso-ir-149 csksc56011987 "
     "windows-949 cp949"},
    {"euc-jp", "euc-jp cseucpkdfmtjapanese x-euc-jp"},
    {"iso-2022-jp", "iso-2022-jp csiso2022jp"},
    {"windows-874", "windows-874 dos-874 tis-620 iso-8859-11 iso8859-11 iso885911 cp874"},
    {"windows-1250", "windows-1250 cp1250 x-cp1250"},
    {"windows-1251", "windows-1251 cp1251 x-cp1251"},
    {"windows-1253", "windows-1253 cp1253 x-cp1253"},
    {"windows-1254",
     "windows-1254 cp1254 x-cp1254 iso-8859-9 iso8859-9 iso_8859-9 iso88599 latin5 l5 csisolatin5 iso-ir-148"},
    {"windows-1255", "windows-1255 cp1255 x-cp1255"},
    {"windows-1256", "windows-1256 cp1256 x-cp1256"},
    {"windows-1257", "windows-1257 cp1257 x-cp1257"},
    {"windows-1258", "windows-1258 cp1258 x-cp1258"},
    {"iso-8859-2", "iso-8859-2 iso8859-2 iso_8859-2 iso88592 latin2 l2 csisolatin2 iso-ir-101"},
    {"iso-8859-5", "iso-8859-5 iso8859-5 iso_8859-5 iso88595 cyrillic csisolatincyrillic iso-ir-144"},
    {"iso-8859-7", "iso-8859-7 iso8859-7 iso_8859-7 iso88597 greek greek8 csisolatingreek iso-ir-126"},
    {"iso-8859-15", "iso-8859-15 iso8859-15 iso_8859-15 iso885915 latin-9 l9 csisolatin9"},
    {"koi8-r", "koi8-r koi8_r koi8 koi cskoi8r"},
    {"koi8-u", "koi8-u koi8-ru"},
    {"utf-16le", "utf-16le utf-16 unicode ucs-2 csunicode iso-10646-ucs-2 unicodefeff"},
    {"utf-16be", "utf-16be unicodefffe"},
};
// clang-format on

// The names the system's converter may know a charset by, in the order they are tried: the
// Windows code pages first, since help files were written on Windows and their pages use what
// the Windows decoder adds to the standard one (0x80 as the euro sign in gbk, ...).
struct DocConverterNames {
    // Compared letter for letter with the canonical name, so it has to be spelled as in
    // DOC_CHARSETS. A charset without a row here goes to iconv under its own name in upper case.
    const char* name;
    const char* iconv;  // space-separated
};

// clang-format off
constexpr DocConverterNames DOC_CONVERTERS[] = {
    {"windows-1252", "WINDOWS-1252 CP1252"},
    {"gbk", "CP936 GBK GB18030"},
    {"gb18030", "GB18030"},
    {"big5", "CP950 BIG5 BIG5-HKSCS"},
    {"shift_jis", "CP932 WINDOWS-31J SHIFT_JIS SJIS"},
    {"euc-kr", "CP949 UHC EUC-KR"},
    {"windows-874", "CP874 WINDOWS-874 TIS-620"},
    {"utf-16le", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
};
// clang-format on

bool doc_word_in(std::string_view word, const char* words) {
    const std::string_view all(words);
    size_t at = 0;
    while (at < all.size()) {
        // Whole words are compared, so "l1" is not found inside "latin1". After the last word
        // `end` is the size of the list, which puts `at` past it and ends the loop.
        size_t end = all.find(' ', at);
        if (end == std::string_view::npos) end = all.size();
        if (all.substr(at, end - at) == word) return true;
        at = end + 1;
    }
    return false;
}

// Runs one conversion; false where the converter does not know `from`.
bool doc_iconv(const char* from, const uint8_t* data, size_t length, std::string* out) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == iconv_t(-1)) return false;
    std::string text;
    text.reserve(length + length / 2);
    // iconv takes a pointer to non-const char but does not write to the input.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
    size_t in_left = length;
    char buffer[4096];
    bool failed = false;
    while (in_left > 0) {
        char* next = buffer;
        size_t room = sizeof buffer;
        const size_t done = iconv(cd, &in, &in_left, &next, &room);
        // Appended before the result is looked at: iconv may have converted many characters before
        // it stopped at a bad one, and those are kept.
        text.append(buffer, size_t(next - buffer));
        if (done != size_t(-1)) continue;
        // The buffer was full. `in` and `in_left` already stand at the first unread byte, so the
        // next round goes on from there with an empty buffer.
        if (errno == E2BIG) continue;
        if (errno == EILSEQ || errno == EINVAL) {
            // A byte the charset cannot start a character with here, or a character cut by the
            // end: one U+FFFD, and on from the next byte. Every round takes at least one byte.
            text.append("\xEF\xBF\xBD");
            ++in;
            --in_left;
            // Puts the decoder back in its initial state. In a charset with shift states, such as
            // iso-2022-jp, the bytes that follow are then read as in a fresh text until the next
            // escape sequence.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        failed = true;  // the converter itself failed: keep nothing of it
        break;
    }
    if (!failed) {
        char* next = buffer;
        size_t room = sizeof buffer;
        // With no input this flushes the converter: some decoders hold a character back to see
        // whether the next one combines with it, and the last one would be lost here.
        iconv(cd, nullptr, nullptr, &next, &room);
        text.append(buffer, size_t(next - buffer));
    }
    iconv_close(cd);
    // `*out` is assigned only after a full conversion, so doc_to_utf8 can try another converter
    // name after a false.
    if (failed) return false;
    *out = std::move(text);
    return true;
}

// The length of the UTF-8 sequence at `p` (1..4), or 0 where none starts there.
size_t doc_utf8_sequence(const uint8_t* p, size_t left) {
    // Reads a byte unconditionally, so `left` has to be at least 1.
    const uint8_t b = p[0];
    if (b < 0x80) return 1;
    size_t n;
    // The smallest code point that needs this many bytes. A smaller one is an overlong form and is
    // refused: C0 80 gives 0, below 0x80.
    uint32_t least;
    uint32_t c;
    if ((b & 0xE0) == 0xC0) {
        n = 2, least = 0x80, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, least = 0x800, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, least = 0x10000, c = b & 0x07;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC,
        // the euro sign.
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Surrogates are not characters in UTF-8: ED A0 80 decodes to 0xD800 and is refused, as is
    // anything above 0x10FFFF.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

const char* doc_code_page_charset(uint32_t code_page) {
    switch (code_page) {
        case 874: return "windows-874";
        case 932: return "shift_jis";
        case 936: return "gbk";
        case 949: return "euc-kr";
        case 950: return "big5";
        case 1250: return "windows-1250";
        case 1251: return "windows-1251";
        case 1252: return "windows-1252";
        case 1253: return "windows-1253";
        case 1254: return "windows-1254";
        case 1255: return "windows-1255";
        case 1256: return "windows-1256";
        case 1257: return "windows-1257";
        case 1258: return "windows-1258";
        case 65001: return "utf-8";
        default: return "";
    }
}

std::string doc_charset_name(std::string_view label) {
    // Trimmed of spaces and quotes, in lower case.
    while (!label.empty() && (doc_is_space(label.front()) || label.front() == '"' || label.front() == '\'')) {
        label.remove_prefix(1);
    }
    while (!label.empty() && (doc_is_space(label.back()) || label.back() == '"' || label.back() == '\'')) {
        label.remove_suffix(1);
    }
    // A label with nothing left after trimming, or longer than 64 bytes, names no charset.
    if (label.empty() || label.size() > 64) return {};
    std::string lower(label);
    for (char& c : lower) c = doc_lower(c);
    for (const DocCharsetLabels& row : DOC_CHARSETS) {
        if (doc_word_in(lower, row.labels)) return row.name;
    }
    // An unknown label may still be a name iconv has, so it is passed on when it is plain. A "/"
    // is refused because iconv_open reads what follows it as options, as in "//TRANSLIT".
    for (char c : lower) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!plain) return {};
    }
    return lower;
}

// The mark has to be skipped by the caller if it is not wanted in the text: EF BB BF is valid
// UTF-8, so doc_utf8_lenient keeps it as U+FEFF.
size_t doc_bom_length(const uint8_t* data, size_t length) {
    if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) return 3;
    if (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) return 2;
    return 0;
}

std::string doc_declared_charset(const uint8_t* head, size_t length) {
    // A byte-order mark settles the charset before any markup is read.
    if (length >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return "utf-8";
    if (length >= 2 && head[0] == 0xFF && head[1] == 0xFE) return "utf-16le";
    if (length >= 2 && head[0] == 0xFE && head[1] == 0xFF) return "utf-16be";
    const std::string_view text(reinterpret_cast<const char*>(head),
                                length < DOC_PRESCAN_BYTES ? length : DOC_PRESCAN_BYTES);
    std::string found;
    // An XML declaration stands first: <?xml version="1.0" encoding="..."?>.
    if (text.substr(0, 5) == "<?xml") {
        const size_t end = text.find("?>");
        // Where "?>" is not within the prescanned bytes, `end` is npos and the declaration runs to
        // the end of them.
        const std::string_view declaration = text.substr(0, end);
        const size_t at = declaration.find("encoding");
        if (at != std::string_view::npos) {
            size_t p = at + 8;
            while (p < declaration.size() && doc_is_space(declaration[p])) ++p;
            if (p < declaration.size() && declaration[p] == '=') {
                ++p;
                while (p < declaration.size() && doc_is_space(declaration[p])) ++p;
                if (p < declaration.size() && (declaration[p] == '"' || declaration[p] == '\'')) {
                    const char quote = declaration[p++];
                    const size_t close = declaration.find(quote, p);
                    // Only remembered, not returned, since a <meta> further on may still replace
                    // it.
                    if (close != std::string_view::npos) found = doc_charset_name(declaration.substr(p, close - p));
                }
            }
        }
    }
    // <meta> wins over the XML declaration, as it does in a page read as HTML.
    DocTag tag;
    for (size_t at = 0; at < text.size();) {
        const DocToken token = doc_next_token(text, at, &tag);
        // Moved on before any test, so each `continue` below goes to the next token.
        at = token.end;
        if (token.kind != DOC_TOKEN_START_TAG || !doc_name_is(tag.name, "meta")) continue;
        std::string label;
        const DocAttribute* charset = doc_find_attribute(tag, "charset");
        // A charset attribute hides http-equiv in the same tag: if its label gives no name, the
        // search goes on with the next tag.
        if (charset != nullptr) {
            label = doc_decode_references(charset->value);
        } else {
            const DocAttribute* equiv = doc_find_attribute(tag, "http-equiv");
            const DocAttribute* content = doc_find_attribute(tag, "content");
            if (equiv == nullptr || content == nullptr || !doc_name_is(equiv->value, "content-type")) continue;
            label = doc_content_type_charset(doc_decode_references(content->value));
        }
        std::string name = doc_charset_name(label);
        if (name.empty()) continue;
        // The tag was found by reading single bytes as letters, which a page really in UTF-16
        // would not allow.
        if (name == "utf-16le" || name == "utf-16be") name = "utf-8";
        return name;
    }
    return found;
}

bool doc_to_utf8(std::string_view charset, const uint8_t* data, size_t length, std::string* out) {
    // Needs no iconv, so UTF-8 text can be read whatever converters the system has.
    if (charset == "utf-8") {
        *out = doc_utf8_lenient(data, length);
        return true;
    }
    const std::string name(charset);
    for (const DocConverterNames& row : DOC_CONVERTERS) {
        if (name != row.name) continue;
        const std::string_view names(row.iconv);
        size_t at = 0;
        while (at < names.size()) {
            size_t end = names.find(' ', at);
            if (end == std::string_view::npos) end = names.size();
            // Copied to a string because iconv_open needs a terminated name. For "gbk" this tries
            // CP936, then GBK, then GB18030, and the first one the system knows does the work.
            if (doc_iconv(std::string(names.substr(at, end - at)).c_str(), data, length, out)) return true;
            at = end + 1;
        }
        return false;
    }
    std::string upper = name;
    // iconv lists its charsets in upper case: "koi8-r" is asked for as "KOI8-R". An empty name, as
    // from an unknown code page, gives false.
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return !upper.empty() && doc_iconv(upper.c_str(), data, length, out);
}

bool doc_can_convert(std::string_view charset) {
    std::string out;
    // Only whether a converter opens and runs matters, not the text: for utf-16le the single byte
    // is half a character and becomes U+FFFD, yet the answer is true.
    return doc_to_utf8(charset, reinterpret_cast<const uint8_t*>("a"), 1, &out);
}

std::string doc_utf8_lenient(const uint8_t* data, size_t length) {
    std::string out;
    out.reserve(length);
    size_t at = 0;
    while (at < length) {
        const size_t n = doc_utf8_sequence(data + at, length - at);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            // Only one byte is skipped, so a good character after a broken sequence survives: E2
            // 82 41 gives two U+FFFD and then "A".
            ++at;
        } else {
            out.append(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
    }
    return out;
}
