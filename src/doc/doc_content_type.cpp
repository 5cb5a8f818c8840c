// Content types by extension and by first bytes.
#include "doc/doc_content_type.h"

#include <cstring>

namespace {

struct DocType {
    const char* extension;  // lower case, without the "."
    const char* type;
};

constexpr const char* DOC_OCTETS = "application/octet-stream";

// Extensions found in help files, and the types browsers want for them.
// clang-format off
constexpr DocType DOC_TYPES[] = {
    // Pages; the help compiler's sitemaps are HTML too.
    {"htm", "text/html"}, {"html", "text/html"}, {"shtml", "text/html"}, {"stm", "text/html"},
    {"hhc", "text/html"}, {"hhk", "text/html"}, {"asp", "text/html"}, {"xhtml", "application/xhtml+xml"},
    {"xht", "application/xhtml+xml"}, {"mht", "message/rfc822"}, {"mhtml", "message/rfc822"},
    // Styles and scripts, under their usual names and the long ones some tools give them.
    {"css", "text/css"}, {"stylesheet", "text/css"}, {"js", "text/javascript"}, {"javascript", "text/javascript"},
    {"mjs", "text/javascript"}, {"vbs", "text/vbscript"}, {"json", "application/json"},
    // Images; a cursor is an icon to a browser.
    {"gif", "image/gif"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"},
    {"bmp", "image/bmp"}, {"dib", "image/bmp"}, {"ico", "image/x-icon"}, {"cur", "image/x-icon"},
    {"svg", "image/svg+xml"}, {"svgz", "image/svg+xml"}, {"webp", "image/webp"}, {"tif", "image/tiff"},
    {"tiff", "image/tiff"}, {"wmf", "image/wmf"}, {"emf", "image/emf"}, {"avif", "image/avif"},
    // Fonts.
    {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
    {"eot", "application/vnd.ms-fontobject"},
    // Text and sources shown as they are.
    {"txt", "text/plain"}, {"text", "text/plain"}, {"log", "text/plain"}, {"ini", "text/plain"}, {"inf", "text/plain"},
    {"ahk", "text/plain"}, {"reg", "text/plain"}, {"bat", "text/plain"}, {"cmd", "text/plain"}, {"c", "text/plain"},
    {"h", "text/plain"}, {"cpp", "text/plain"}, {"cs", "text/plain"}, {"pas", "text/plain"}, {"py", "text/plain"},
    {"sh", "text/plain"}, {"csv", "text/csv"}, {"rtf", "application/rtf"}, {"xml", "text/xml"}, {"xsl", "text/xml"},
    {"xslt", "text/xml"}, {"dtd", "application/xml-dtd"},
    // Other documents and media.
    {"pdf", "application/pdf"}, {"zip", "application/zip"}, {"gz", "application/gzip"}, {"chm", "application/vnd.ms-htmlhelp"},
    {"swf", "application/x-shockwave-flash"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"mid", "audio/midi"},
    {"midi", "audio/midi"}, {"ogg", "audio/ogg"}, {"avi", "video/x-msvideo"}, {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"}, {"mp4", "video/mp4"}, {"webm", "video/webm"}, {"wmv", "video/x-ms-wmv"},
};
// clang-format on

bool doc_starts(const uint8_t* head, size_t length, const char* magic, size_t magic_length) {
    return length >= magic_length && std::memcmp(head, magic, magic_length) == 0;
}

char doc_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `text` begins with `lower` (in lower case) with ASCII letters in either case.
bool doc_starts_folded(const uint8_t* text, size_t length, const char* lower) {
    const size_t n = std::strlen(lower);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (doc_lower(char(text[i])) != lower[i]) return false;
    }
    return true;
}

}  // namespace

const char* doc_sniff_content_type(const uint8_t* head, size_t length) {
    if (length > DOC_SNIFF_BYTES) length = DOC_SNIFF_BYTES;
    if (head == nullptr || length == 0) return DOC_OCTETS;
    // Binary formats by their signatures.
    if (doc_starts(head, length, "\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (doc_starts(head, length, "GIF87a", 6) || doc_starts(head, length, "GIF89a", 6)) return "image/gif";
    if (doc_starts(head, length, "\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (doc_starts(head, length, "BM", 2) && length >= 14) return "image/bmp";
    if (doc_starts(head, length, "\0\0\1\0", 4) || doc_starts(head, length, "\0\0\2\0", 4)) return "image/x-icon";
    if (doc_starts(head, length, "RIFF", 4) && length >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0)
        return "image/webp";
    if (doc_starts(head, length, "%PDF-", 5)) return "application/pdf";
    if (doc_starts(head, length, "PK\3\4", 4)) return "application/zip";
    if (doc_starts(head, length, "\x1f\x8b", 2)) return "application/gzip";
    if (doc_starts(head, length, "wOFF", 4)) return "font/woff";
    if (doc_starts(head, length, "wOF2", 4)) return "font/woff2";
    if (doc_starts(head, length, "OTTO", 4)) return "font/otf";
    if (doc_starts(head, length, "\0\1\0\0", 4) || doc_starts(head, length, "true", 4)) return "font/ttf";
    if (doc_starts(head, length, "ITSF", 4)) return "application/vnd.ms-htmlhelp";
    // Text: after a byte-order mark and white space, markup that begins an HTML page or XML;
    // else text when no byte is a control byte other than white space.
    size_t at = 0;
    if (doc_starts(head, length, "\xEF\xBB\xBF", 3)) at = 3;
    while (at < length &&
           (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n' || head[at] == '\f'))
        ++at;
    static const char* const html_starts[] = {
        "<!doctype html", "<html", "<head", "<body", "<script", "<iframe", "<h1",   "<div", "<font", "<table", "<a ",
        "<title",         "<b>",   "<br",   "<p>",   "<p ",     "<style",  "<meta", "<!--"};
    for (const char* start : html_starts) {
        if (doc_starts_folded(head + at, length - at, start)) return "text/html";
    }
    if (doc_starts(head + at, length - at, "<?xml", 5)) return "text/xml";
    if (doc_starts(head, length, "\xFF\xFE", 2) || doc_starts(head, length, "\xFE\xFF", 2)) return "text/plain";
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = head[i];
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1B) return DOC_OCTETS;
    }
    return "text/plain";
}

const char* doc_content_type(std::string_view name, const uint8_t* head, size_t head_length) {
    const size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = last.rfind('.');
    // A name ending in "/" is a folder; a system file of the help compiler ("#SYSTEM", "$FIftiMain")
    // is its own format.
    if (last.empty()) return DOC_OCTETS;
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) {
        if (last[0] == '#' || last[0] == '$') return DOC_OCTETS;
        return doc_sniff_content_type(head, head_length);
    }
    const std::string_view extension = last.substr(dot + 1);
    if (extension.size() <= 16) {
        char lower[17];
        for (size_t i = 0; i < extension.size(); ++i) lower[i] = doc_lower(extension[i]);
        const std::string_view key(lower, extension.size());
        for (const DocType& type : DOC_TYPES) {
            if (key == type.extension) return type.type;
        }
    }
    // An extension not known here tells nothing: the bytes do.
    return doc_sniff_content_type(head, head_length);
}
