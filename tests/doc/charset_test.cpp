// Charsets: a code page's name, labels by the names browsers give them, what a page declares, and
// text converted to UTF-8 by the system's converter, with what happens where it knows no such
// charset.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "doc/doc_charset.h"
#include "doc/doc_sitemap.h"

namespace {

// Checks the charset layer from the bottom up: first the names, then what a page declares, then
// conversion to UTF-8, and last doc_sitemap_text, which picks a charset from those sources and
// converts with it. Inputs are raw byte strings that the bytes helper passes on as unsigned data
// with a separate length. What the system's converter knows differs between systems, so the
// conversion tests ask doc_can_convert before they expect a converted result.
const uint8_t* bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(Charset, CodePagesAndLabelsByTheirNames) {
    // A page number with no known charset gives an empty string, not null, so the result can be
    // compared as text.
    const std::pair<uint32_t, const char*> pages[] = {{1252, "windows-1252"}, {936, "gbk"},    {932, "shift_jis"},
                                                      {950, "big5"},          {949, "euc-kr"}, {1251, "windows-1251"},
                                                      {874, "windows-874"},   {0, ""},         {12345, ""}};
    for (const auto& [page, name] : pages) EXPECT_STREQ(doc_code_page_charset(page), name) << page;
    // Case, surrounding spaces and quotes do not matter, and aliases fold into one name:
    // ISO-8859-1 becomes windows-1252, as browsers treat it. An unknown label that is well formed
    // comes back in lower case, while one with a space or "!" inside gives an empty name.
    const std::pair<const char*, const char*> labels[] = {{"ISO-8859-1", "windows-1252"},
                                                          {" us-ascii ", "windows-1252"},
                                                          {"GB2312", "gbk"},
                                                          {"x-sjis", "shift_jis"},
                                                          {"UTF8", "utf-8"},
                                                          {"'Big5'", "big5"},
                                                          {"latin5", "windows-1254"},
                                                          {"KOI8-R", "koi8-r"},
                                                          {"X-Unknown_1", "x-unknown_1"},
                                                          {"bad label!", ""},
                                                          {"", ""}};
    for (const auto& [label, name] : labels) EXPECT_EQ(doc_charset_name(label), name) << label;
}

TEST(Charset, PagesDeclareTheirCharsets) {
    // A byte-order mark beats a meta element, and a meta element beats the XML declaration. A
    // literal becomes a string only up to its first NUL, so the two UTF-16 pages are 3 and 2 bytes
    // long and the mark alone decides. A meta that names utf-16 gives utf-8, because a page whose
    // markup reads as single bytes cannot be UTF-16. Declarations inside a comment, or after 1100
    // bytes of spaces, are not taken.
    const std::pair<std::string, const char*> cases[] = {
        {"\xEF\xBB\xBF<meta charset=gbk>", "utf-8"},
        {"\xFF\xFE<\0h\0", "utf-16le"},
        {"\xFE\xFF\0<\0h", "utf-16be"},
        {"<html><head><meta charset=\"GB2312\"></head>", "gbk"},
        {"<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=US-ASCII\">", "windows-1252"},
        {"<meta content='text/html;charset=shift_jis' http-equiv=content-type>", "shift_jis"},
        {"<meta http-equiv=\"refresh\" content=\"0; charset=big5\"><meta charset=big5>", "big5"},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><html>", "windows-1251"},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><meta charset=utf-8>", "utf-8"},
        {"<meta charset=utf-16>", "utf-8"},
        {"<!-- <meta charset=gbk> --><p>", ""},
        {"<meta charset=\"no such charset at all\">", ""},
        {std::string(1100, ' ') + "<meta charset=gbk>", ""},
        {"", ""},
    };
    for (const auto& [page, name] : cases) EXPECT_EQ(doc_declared_charset(bytes(page), page.size()), name) << page;
}

TEST(Charset, TextIsConvertedToUtf8) {
    struct Case {
        const char* charset;
        std::string in;
        std::string out;
    };
    // The UTF-16 text needs its length of 4 spelled out, since its second byte is NUL. In the
    // shift_jis case the second byte is 0x5C, a backslash in ASCII, so the pair must be read as
    // one character. The gbk literals are split because "\xFFb" would be read as a single hex
    // escape.
    const Case cases[] = {
        {"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"gbk", "\xB8\xC5\xCA\xF6", "\xE6\xA6\x82\xE8\xBF\xB0"},
        {"shift_jis", "\x95\x5C", "\xE8\xA1\xA8"},
        {"big5", "\xA4\xA4", "\xE4\xB8\xAD"},
        {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"utf-16le", std::string("h\0\x2D\x4E", 4), "h\xE4\xB8\xAD"},
        // A byte that starts no character of the charset, or one cut by the end: U+FFFD, and on.
        {"gbk",
         "a\xFF"
         "b\xB8",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"utf-8", "ok \xC3\xA9 \xC3 \xFF", "ok \xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out = "untouched";
        // Where the system's converter lacks the charset (a static program of a C library that
        // loads its converters at run time), the conversion says so and leaves the text alone.
        if (!doc_can_convert(c.charset)) {
            EXPECT_FALSE(doc_to_utf8(c.charset, bytes(c.in), c.in.size(), &out)) << c.charset;
            EXPECT_EQ(out, "untouched") << c.charset;
            std::printf("the system's converter does not know %s here\n", c.charset);
            continue;
        }
        ASSERT_TRUE(doc_to_utf8(c.charset, bytes(c.in), c.in.size(), &out)) << c.charset;
        EXPECT_EQ(out, c.out) << c.charset;
    }
    EXPECT_TRUE(doc_can_convert("utf-8"));
    std::string untouched = "kept";
    // Even with no bytes to convert, an unknown charset is a failure, so the result tells whether
    // the converter exists and not whether there was work to do.
    EXPECT_FALSE(doc_to_utf8("x-no-such-charset", bytes(untouched), 0, &untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST(Charset, SitemapTextTakesMarkThenDeclarationThenTheFilesCharset) {
    struct Case {
        const char* what;
        std::string in;
        const char* fallback;
        std::string text;
        const char* charset;
    };
    // The same bytes show which charset won: B8 C5 is one character in gbk (E6 A6 82) but two in
    // windows-1252 (C2 B8 and C3 85). The mark is removed from the text, while the meta element
    // stays in it. The UTF-16 input is 10 bytes: the mark and four characters of two bytes each.
    const Case cases[] = {
        {"the help file's code page", "\xB8\xC5", "gbk", "\xE6\xA6\x82", "gbk"},
        {"a declaration wins", "<meta charset=windows-1252>\xB8\xC5", "gbk",
         "<meta charset=windows-1252>\xC2\xB8\xC3\x85", "windows-1252"},
        {"a byte-order mark wins", "\xEF\xBB\xBF<meta charset=gbk>\xC3\xA9", "gbk", "<meta charset=gbk>\xC3\xA9",
         "utf-8"},
        {"UTF-16 by its mark", std::string("\xFF\xFE<\0U\0L\0>\0", 10), "gbk", "<UL>", "utf-16le"},
        // No charset known, or one the converter does not have: UTF-8 where it is, U+FFFD else.
        {"none known", "\xC3\xA9\xB8", "", "\xC3\xA9\xEF\xBF\xBD", ""},
        {"one the converter lacks, then the file's", "<meta charset=x-no-such>\xE9", "windows-1252",
         "<meta charset=x-no-such>\xC3\xA9", "windows-1252"},
        {"none the converter knows", "<meta charset=x-no-such>\xC3\xA9\xB8", "x-nor-this",
         "<meta charset=x-no-such>\xC3\xA9\xEF\xBF\xBD", ""},
    };
    for (const Case& c : cases) {
        // Cases that expect an empty charset need no converter and run on every system.
        if (*c.charset != '\0' && !doc_can_convert(c.charset)) continue;  // see above
        // Starts as a value no case expects, so an empty result shows that the call wrote it.
        std::string charset = "unset";
        EXPECT_EQ(doc_sitemap_text(bytes(c.in), c.in.size(), c.fallback, &charset), c.text) << c.what;
        EXPECT_EQ(charset, c.charset) << c.what;
    }
}

}  // namespace
