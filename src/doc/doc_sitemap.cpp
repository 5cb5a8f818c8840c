// The sitemap reader of doc_sitemap.h.
#include "doc/doc_sitemap.h"

#include "doc/doc_charset.h"
#include "doc/doc_markup.h"

namespace {

// One level of lists: the item its items stand under, and the last item put in it so far.
struct DocLevel {
    size_t parent;
    size_t last;
};

// What the reader holds while it goes through the text.
struct DocReader {
    DocSitemap out;
    std::vector<DocLevel> levels{{DOC_NONE, DOC_NONE}};
    // The last item under each item, and at the top: two levels may put their items under the
    // same one (a <UL> that opens before any item of the level around it), so siblings are
    // linked by parent, not by level.
    std::vector<size_t> last_child;
    size_t last_top = DOC_NONE;
    // The object being read: an item (its index), the site properties, or one of another type
    // (whose params are passed over).
    enum { NONE, ITEM, PROPERTIES, OTHER } object = NONE;
    size_t item = DOC_NONE;
    size_t pending_name = DOC_NONE;  // a "Name" after the item's first, waiting for its "Local"
};

// Adds a string; a NUL byte in it becomes U+FFFD, as a browser reads it, so that the C string
// holds all of it.
size_t doc_add_string(DocSitemap& map, std::string_view value) {
    const size_t at = map.text.size();
    for (size_t from = 0; from <= value.size();) {
        const size_t nul = value.find('\0', from);
        map.text.append(value.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
        if (nul == std::string_view::npos) break;
        map.text.append("\xEF\xBF\xBD");
        from = nul + 1;
    }
    map.text.push_back('\0');
    return at;
}

void doc_start_item(DocReader& r) {
    DocSitemap& map = r.out;
    DocLevel& level = r.levels.back();
    const size_t index = map.items.size();
    DocItem item;
    item.parent = level.parent;
    item.first_param = map.params.size();
    item.first_target = map.targets.size();
    if (item.parent != DOC_NONE) {
        DocItem& parent = map.items[item.parent];
        item.depth = parent.depth + 1;
        ++parent.child_count;
    }
    size_t& previous = item.parent == DOC_NONE ? r.last_top : r.last_child[item.parent];
    if (previous != DOC_NONE) map.items[previous].next_sibling = index;
    previous = index;
    level.last = index;
    map.items.push_back(item);
    r.last_child.push_back(DOC_NONE);
    r.object = DocReader::ITEM;
    r.item = index;
    r.pending_name = DOC_NONE;
}

void doc_add_param(DocReader& r, const DocTag& tag) {
    const DocAttribute* name_attribute = doc_find_attribute(tag, "name");
    const DocAttribute* value_attribute = doc_find_attribute(tag, "value");
    DocSitemap& map = r.out;
    const std::string name = name_attribute != nullptr ? doc_decode_references(name_attribute->value) : std::string();
    const std::string value =
        value_attribute != nullptr ? doc_decode_references(value_attribute->value) : std::string();
    const DocParam param{doc_add_string(map, name), doc_add_string(map, value)};
    if (r.object == DocReader::PROPERTIES) {
        map.properties.push_back(param);
        return;
    }
    DocItem& item = map.items[r.item];
    map.params.push_back(param);
    ++item.param_count;
    if (doc_name_is(name, "name")) {
        if (item.name == DOC_NONE) {
            item.name = param.value;
        } else {
            r.pending_name = param.value;
        }
    } else if (doc_name_is(name, "local")) {
        if (item.local == DOC_NONE) item.local = param.value;
        const size_t target_name = r.pending_name != DOC_NONE ? r.pending_name : item.name != DOC_NONE ? item.name : 0;
        map.targets.push_back({target_name, param.value});
        ++item.target_count;
        r.pending_name = DOC_NONE;
    } else if (doc_name_is(name, "see also")) {
        if (item.see_also == DOC_NONE) item.see_also = param.value;
    }
}

}  // namespace

DocSitemap doc_parse_sitemap(std::string_view text) {
    DocReader r;
    r.out.text.reserve(text.size() / 2 + 1);
    r.out.text.push_back('\0');
    DocTag tag;
    size_t at = 0;
    while (at < text.size()) {
        const DocToken token = doc_next_token(text, at, &tag);
        at = token.end;
        if (token.kind == DOC_TOKEN_START_TAG) {
            if (doc_name_is(tag.name, "ul")) {
                const DocLevel& level = r.levels.back();
                r.levels.push_back({level.last != DOC_NONE ? level.last : level.parent, DOC_NONE});
            } else if (doc_name_is(tag.name, "object")) {
                const DocAttribute* type = doc_find_attribute(tag, "type");
                const std::string kind = type != nullptr ? doc_decode_references(type->value) : std::string();
                if (doc_name_is(kind, "text/sitemap")) {
                    doc_start_item(r);
                } else {
                    r.object = doc_name_is(kind, "text/site properties") ? DocReader::PROPERTIES : DocReader::OTHER;
                }
            } else if (doc_name_is(tag.name, "param")) {
                if (r.object == DocReader::ITEM || r.object == DocReader::PROPERTIES) doc_add_param(r, tag);
            } else if (doc_name_is(tag.name, "script") || doc_name_is(tag.name, "style")) {
                at = doc_raw_text_end(text, at, doc_name_is(tag.name, "script") ? "script" : "style");
            }
        } else if (token.kind == DOC_TOKEN_END_TAG) {
            if (doc_name_is(tag.name, "ul")) {
                if (r.levels.size() > 1) r.levels.pop_back();
            } else if (doc_name_is(tag.name, "object")) {
                r.object = DocReader::NONE;
            }
        }
    }
    // Items that say nothing of their name or link get "".
    for (DocItem& item : r.out.items) {
        if (item.name == DOC_NONE) item.name = 0;
        if (item.local == DOC_NONE) item.local = 0;
    }
    r.out.text.shrink_to_fit();
    return std::move(r.out);
}

std::string doc_sitemap_text(const uint8_t* data, size_t length, std::string_view fallback, std::string* charset) {
    const std::string declared = doc_declared_charset(data, length);
    const size_t bom = doc_bom_length(data, length);
    std::string text;
    // A declared charset the converter does not know is passed over, as a browser passes over a
    // label it does not know.
    for (const std::string& chosen : {declared, std::string(fallback)}) {
        if (!chosen.empty() && doc_to_utf8(chosen, data + bom, length - bom, &text)) {
            *charset = chosen;
            return text;
        }
    }
    charset->clear();
    return doc_utf8_lenient(data + bom, length - bom);
}
