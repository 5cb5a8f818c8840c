// HTML read as a browser's tokenizer reads it, as far as help files' sitemaps and charset
// declarations need it: text, start and end tags with their attributes, comments and other markup
// passed over. Every call takes time linear in the bytes it passes, and nothing fails: markup that
// is not well formed is read as a browser reads it, or passed over as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// ASCII white space as HTML has it: space, tab, line feed, form feed, carriage return.
inline bool doc_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// `name` equals `lower` (in lower case) with ASCII letters in either case.
bool doc_name_is(std::string_view name, std::string_view lower);

struct DocAttribute {
    std::string_view name;   // as written
    std::string_view value;  // as written, character references not yet decoded
};

struct DocTag {
    std::string_view name;                 // as written
    std::vector<DocAttribute> attributes;  // in order; a name repeated is kept, the first counts
};

enum DocTokenKind {
    DOC_TOKEN_TEXT,       // characters up to the next markup
    DOC_TOKEN_START_TAG,  // <name ...>: the tag in the caller's DocTag
    DOC_TOKEN_END_TAG,    // </name ...>: the tag's name in the caller's DocTag
    DOC_TOKEN_OTHER,      // a comment, a doctype, a processing instruction, a tag cut by the end
};

struct DocToken {
    DocTokenKind kind;
    size_t end;  // where the next token begins; always past `at`
};

// The token at `at` (before text.size()) of `text`. A tag's name and attributes point into `text`.
DocToken doc_next_token(std::string_view text, size_t at, DocTag* tag);

// Where the raw text of a <script> or <style> element that begins at `at` ends: at its end tag
// ("</script"), or at the end of the text.
size_t doc_raw_text_end(std::string_view text, size_t at, std::string_view lower_name);

// The first attribute named `lower` (ASCII letters in either case), or null.
const DocAttribute* doc_find_attribute(const DocTag& tag, std::string_view lower);

// `value` with its character references (&amp;, &#233;, &#x263A;, &eacute;, ...) decoded to UTF-8,
// as a browser decodes an attribute's value: a reference it does not know stays as written.
std::string doc_decode_references(std::string_view value);

// The charset label in a Content-Type value ("text/html; charset=gb2312"), "" where none.
std::string doc_content_type_charset(std::string_view content);

// The code point of the named character reference `name` (without "&" and ";"), or 0 where the
// name is not known.
unsigned doc_named_reference(std::string_view name);
