// The tokenizer of doc_markup.h.
#include "doc/doc_markup.h"

#include "doc/doc_utf8.h"

namespace {

bool doc_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool doc_is_alnum(char c) { return doc_is_letter(c) || (c >= '0' && c <= '9'); }
char doc_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A tag's name and attributes from `at` (just past "<" or "</"); the position past its ">", or
// npos when the text ends inside the tag (which a browser then drops).
size_t doc_read_tag(std::string_view text, size_t at, DocTag* tag) {
    const size_t size = text.size();
    size_t p = at;
    while (p < size && !doc_is_space(text[p]) && text[p] != '/' && text[p] != '>') ++p;
    tag->name = text.substr(at, p - at);
    tag->attributes.clear();
    while (true) {
        while (p < size && (doc_is_space(text[p]) || text[p] == '/')) ++p;
        if (p >= size) return std::string_view::npos;
        if (text[p] == '>') return p + 1;
        // A name: up to white space, "/", ">" or "=" (an "=" may begin it).
        const size_t name_at = p++;
        while (p < size && !doc_is_space(text[p]) && text[p] != '/' && text[p] != '>' && text[p] != '=') ++p;
        DocAttribute attribute{text.substr(name_at, p - name_at), {}};
        size_t q = p;
        while (q < size && doc_is_space(text[q])) ++q;
        if (q < size && text[q] == '=') {
            ++q;
            while (q < size && doc_is_space(text[q])) ++q;
            if (q >= size) return std::string_view::npos;
            if (text[q] == '"' || text[q] == '\'') {
                const char quote = text[q];
                const size_t close = text.find(quote, q + 1);
                if (close == std::string_view::npos) return std::string_view::npos;
                attribute.value = text.substr(q + 1, close - q - 1);
                p = close + 1;
            } else {
                const size_t value_at = q;
                while (q < size && !doc_is_space(text[q]) && text[q] != '>') ++q;
                attribute.value = text.substr(value_at, q - value_at);
                p = q;
            }
        }
        tag->attributes.push_back(attribute);
    }
}

// Past the ">" that ends markup from `at`, or the end of the text.
size_t doc_past(std::string_view text, size_t at, char c) {
    const size_t found = text.find(c, at);
    return found == std::string_view::npos ? text.size() : found + 1;
}

}  // namespace

bool doc_name_is(std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (doc_lower(name[i]) != lower[i]) return false;
    }
    return true;
}

DocToken doc_next_token(std::string_view text, size_t at, DocTag* tag) {
    const size_t size = text.size();
    if (text[at] != '<') {
        const size_t next = text.find('<', at + 1);
        return {DOC_TOKEN_TEXT, next == std::string_view::npos ? size : next};
    }
    if (at + 1 >= size) return {DOC_TOKEN_TEXT, size};
    const char c = text[at + 1];
    if (doc_is_letter(c)) {
        const size_t end = doc_read_tag(text, at + 1, tag);
        if (end == std::string_view::npos) return {DOC_TOKEN_OTHER, size};
        return {DOC_TOKEN_START_TAG, end};
    }
    if (c == '/') {
        if (at + 2 < size && doc_is_letter(text[at + 2])) {
            const size_t end = doc_read_tag(text, at + 2, tag);
            if (end == std::string_view::npos) return {DOC_TOKEN_OTHER, size};
            return {DOC_TOKEN_END_TAG, end};
        }
        return {DOC_TOKEN_OTHER, doc_past(text, at + 2, '>')};  // "</>" and bogus comments
    }
    if (c == '!') {
        if (text.substr(at + 2, 2) == "--") {
            // <!-- ... -->; "<!-->" and "<!--->" end where they stand, as in a browser.
            const size_t body = at + 4;
            if (text.substr(body, 1) == ">") return {DOC_TOKEN_OTHER, body + 1};
            if (text.substr(body, 2) == "->") return {DOC_TOKEN_OTHER, body + 2};
            const size_t close = text.find("-->", body);
            return {DOC_TOKEN_OTHER, close == std::string_view::npos ? size : close + 3};
        }
        return {DOC_TOKEN_OTHER, doc_past(text, at + 2, '>')};  // <!DOCTYPE ...>, <![CDATA[ ...>
    }
    if (c == '?') return {DOC_TOKEN_OTHER, doc_past(text, at + 2, '>')};
    return {DOC_TOKEN_TEXT, at + 1};  // a "<" that begins no markup is text
}

size_t doc_raw_text_end(std::string_view text, size_t at, std::string_view lower_name) {
    for (size_t p = text.find("</", at); p != std::string_view::npos; p = text.find("</", p + 2)) {
        const std::string_view name = text.substr(p + 2, lower_name.size());
        const size_t after = p + 2 + lower_name.size();
        if (doc_name_is(name, lower_name) &&
            (after >= text.size() || doc_is_space(text[after]) || text[after] == '/' || text[after] == '>')) {
            return p;
        }
    }
    return text.size();
}

const DocAttribute* doc_find_attribute(const DocTag& tag, std::string_view lower) {
    for (const DocAttribute& attribute : tag.attributes) {
        if (doc_name_is(attribute.name, lower)) return &attribute;
    }
    return nullptr;
}

std::string doc_decode_references(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    size_t at = 0;
    while (at < value.size()) {
        const size_t amp = value.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(value.substr(at));
            break;
        }
        out.append(value.substr(at, amp - at));
        at = amp + 1;
        if (at < value.size() && value[at] == '#') {
            // &#NNN; or &#xHHH;: the digits may run long, the value is capped as it is read.
            size_t p = at + 1;
            const bool hex = p < value.size() && (value[p] == 'x' || value[p] == 'X');
            if (hex) ++p;
            const size_t digits_at = p;
            unsigned long code = 0;
            while (p < value.size()) {
                const char d = value[p];
                int digit;
                if (d >= '0' && d <= '9') {
                    digit = d - '0';
                } else if (hex && doc_lower(d) >= 'a' && doc_lower(d) <= 'f') {
                    digit = doc_lower(d) - 'a' + 10;
                } else {
                    break;
                }
                code = code * (hex ? 16 : 10) + unsigned(digit);
                if (code > 0x110000) code = 0x110000;
                ++p;
            }
            if (p == digits_at) {
                out.push_back('&');  // "&#" without digits stays as written
                continue;
            }
            if (p < value.size() && value[p] == ';') ++p;
            // What browsers make of the code points no character may have, and of the C1 range,
            // which pages meant as windows-1252.
            static const unsigned short c1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                                  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                code = 0xFFFD;
            } else if (code >= 0x80 && code <= 0x9F) {
                code = c1[code - 0x80];
            }
            doc_append_utf8(out, uint32_t(code));
            at = p;
            continue;
        }
        // A named reference: the longest name of letters and digits, with its ";" where written.
        size_t p = at;
        while (p < value.size() && doc_is_alnum(value[p]) && p - at < 32) ++p;
        const std::string_view name = value.substr(at, p - at);
        const bool closed = p < value.size() && value[p] == ';';
        const unsigned code = name.empty() ? 0 : doc_named_reference(name);
        // In an attribute's value a browser takes a name without its ";" only for the few old
        // ones, and not where a letter, digit or "=" follows.
        const bool legacy = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "nbsp" ||
                            name == "copy" || name == "reg" || name == "AMP" || name == "LT" || name == "GT" ||
                            name == "QUOT";
        const bool followed = p < value.size() && (doc_is_alnum(value[p]) || value[p] == '=');
        if (code == 0 || (!closed && (!legacy || followed))) {
            out.push_back('&');
            continue;
        }
        doc_append_utf8(out, code);
        at = closed ? p + 1 : p;
    }
    return out;
}

std::string doc_content_type_charset(std::string_view content) {
    // The first "charset" after which, past white space, an "=" stands; then the value, quoted
    // or up to a ";" or white space.
    std::string lower(content);
    for (char& c : lower) c = doc_lower(c);
    size_t at = 0;
    while (true) {
        const size_t found = lower.find("charset", at);
        if (found == std::string::npos) return {};
        size_t p = found + 7;
        while (p < lower.size() && doc_is_space(lower[p])) ++p;
        if (p >= lower.size() || lower[p] != '=') {
            at = found + 7;
            continue;
        }
        ++p;
        while (p < lower.size() && doc_is_space(lower[p])) ++p;
        if (p >= lower.size()) return {};
        if (lower[p] == '"' || lower[p] == '\'') {
            const char quote = lower[p];
            const size_t close = content.find(quote, p + 1);
            if (close == std::string_view::npos) return {};
            return std::string(content.substr(p + 1, close - p - 1));
        }
        size_t end = p;
        while (end < content.size() && content[end] != ';' && !doc_is_space(content[end])) ++end;
        return std::string(content.substr(p, end - p));
    }
}
