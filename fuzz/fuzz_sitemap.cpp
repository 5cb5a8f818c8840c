// Fuzz target: the input is a sitemap's bytes behind one byte that chooses the help file's charset
// (UTF-8, windows-1252, gbk, shift_jis, UTF-16, none, one no converter knows). The bytes are taken
// to UTF-8 as the library takes a sitemap (byte-order mark, declared charset, the file's charset,
// iconv), then read into a tree. A broken contract aborts, so that libFuzzer keeps the input:
// - the text is UTF-8 wherever the conversion was the library's own (no charset known);
// - every item stands after its parent, one level below it; the child counts and sibling links
//   agree with the parents; the params and targets of each item lie together, in order, within
//   their arrays; every string starts inside the text, after a NUL;
// - what the tree holds grows linearly with the text: its strings take at most three bytes for
//   each byte read (a NUL byte becomes U+FFFD), and every item and param stands for markup bytes.
// The time limit of the run catches a reader that goes quadratic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doc/doc_charset.h"
#include "doc/doc_markup.h"
#include "doc/doc_sitemap.h"

namespace {

[[noreturn]] void fuzz_broken(const char* what) {
    std::fprintf(stdout, "fuzz_sitemap: broken contract: %s\n", what);
    std::fflush(stdout);
    std::abort();
}

void fuzz_check(bool holds, const char* what) {
    if (!holds) fuzz_broken(what);
}

bool fuzz_is_utf8(const std::string& text) {
    const std::string again = doc_utf8_lenient(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return again == text;
}

// A string offset: 0 (the empty string) or just past a NUL, inside the text.
bool fuzz_string_at(const DocSitemap& map, size_t at) {
    return at < map.text.size() && (at == 0 || map.text[at - 1] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const charsets[] = {"utf-8", "windows-1252", "gbk", "shift_jis", "utf-16le", "", "x-none"};
    const char* fallback = charsets[data[0] % (sizeof charsets / sizeof charsets[0])];
    std::string charset;
    const std::string text = doc_sitemap_text(data + 1, size - 1, fallback, &charset);
    if (charset.empty() || charset == "utf-8") fuzz_check(fuzz_is_utf8(text), "text taken as UTF-8 is not UTF-8");

    const DocSitemap map = doc_parse_sitemap(text);
    fuzz_check(!map.text.empty() && map.text[0] == '\0', "no empty string at the start of the text");
    fuzz_check(map.text.size() <= 3 * text.size() + 1, "the strings outgrow the text");
    fuzz_check(map.items.size() <= text.size() / 20, "more items than the markup can hold");
    fuzz_check(map.params.size() + map.properties.size() <= text.size() / 7, "more params than the markup can hold");
    fuzz_check(map.targets.size() <= map.params.size(), "more targets than params");
    std::vector<size_t> children(map.items.size(), 0);
    std::vector<size_t> last_child(map.items.size(), DOC_NONE);
    size_t last_top = DOC_NONE;
    size_t params = 0;
    size_t targets = 0;
    for (size_t i = 0; i < map.items.size(); ++i) {
        const DocItem& item = map.items[i];
        if (item.parent == DOC_NONE) {
            fuzz_check(item.depth == 0, "an item at the top below the top");
            if (last_top != DOC_NONE) fuzz_check(map.items[last_top].next_sibling == i, "a sibling link skips");
            last_top = i;
        } else {
            fuzz_check(item.parent < i, "an item before its parent");
            fuzz_check(item.depth == map.items[item.parent].depth + 1, "an item not one level below its parent");
            ++children[item.parent];
            const size_t previous = last_child[item.parent];
            if (previous != DOC_NONE) fuzz_check(map.items[previous].next_sibling == i, "a sibling link skips");
            last_child[item.parent] = i;
        }
        fuzz_check(item.first_param == params, "an item's params apart from the others");
        fuzz_check(item.first_target == targets, "an item's targets apart from the others");
        params += item.param_count;
        targets += item.target_count;
        fuzz_check(item.target_count <= item.param_count, "an item with more targets than params");
        fuzz_check(fuzz_string_at(map, item.name) && fuzz_string_at(map, item.local), "a string outside the text");
        if (item.see_also != DOC_NONE) fuzz_check(fuzz_string_at(map, item.see_also), "a string outside the text");
    }
    fuzz_check(params == map.params.size() && targets == map.targets.size(), "params or targets no item holds");
    for (size_t i = 0; i < map.items.size(); ++i) {
        fuzz_check(map.items[i].child_count == children[i], "a child count that is not the children's");
        if (last_child[i] != DOC_NONE)
            fuzz_check(map.items[last_child[i]].next_sibling == DOC_NONE, "a last child with a sibling");
    }
    if (last_top != DOC_NONE) fuzz_check(map.items[last_top].next_sibling == DOC_NONE, "a last item with a sibling");
    for (const DocParam& p : map.params)
        fuzz_check(fuzz_string_at(map, p.name) && fuzz_string_at(map, p.value), "a param outside the text");
    for (const DocTarget& t : map.targets)
        fuzz_check(fuzz_string_at(map, t.name) && fuzz_string_at(map, t.local), "a target outside the text");
    for (const DocParam& p : map.properties)
        fuzz_check(fuzz_string_at(map, p.name) && fuzz_string_at(map, p.value), "a property outside the text");

    // The same bytes as a page's head, and as a value with references.
    const std::string declared = doc_declared_charset(data + 1, size - 1);
    fuzz_check(declared.size() <= 64, "a declared charset longer than a label");
    const std::string decoded = doc_decode_references(text);
    fuzz_check(decoded.size() <= 3 * text.size(), "references that outgrow their text");
    return 0;
}
