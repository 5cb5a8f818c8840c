// Bytes from the container made safe for a terminal: what is escaped and what is left alone.
#include <gtest/gtest.h>

#include <string>

#include "common/chm_printable.h"

namespace {

TEST(Printable, EscapesWhatATerminalWouldObeyAndKeepsUtf8) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain/name.htm", "plain/name.htm"},
        {"", ""},
        {"\x1b[2J", "\\x1B[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\n\r\x7f", "\\x09\\x0A\\x0D\\x7F"},
        {" ~", " ~"},
        {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},                      // two-byte characters
        {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},          // three-byte characters
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                          // four bytes
        {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\xC2\\x80\\xC2\\x9B\\xC2\\x9F\xc2\xa0"},  // C1 controls; U+00A0 stays
        {"\xff\xfe", "\\xFF\\xFE"},                                         // never UTF-8
        {"\xc3", "\\xC3"},                                                  // cut short
        {"\xc3\x28", "\\xC3("},                                             // no continuation
        {"\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},              // overlong forms
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                                // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                       // beyond U+10FFFF
        {"\x80x", "\\x80x"},                                                // a lone continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(chm_printable(c.in), c.out) << c.in;
}

}  // namespace
