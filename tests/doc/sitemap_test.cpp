// The sitemap reader: the tree a sitemap's markup gives, for markup as help compilers write it and
// as hand-written and damaged files have it; an index keyword's several pages; the site
// properties; and markup built to make a reader go quadratic read in one pass.
#include <gtest/gtest.h>

#include <string>

#include "doc/doc_sitemap.h"

namespace {

// The tree as one line: each item as DEPTH:NAME>LOCAL, in document order, joined by " | ".
std::string outline(const DocSitemap& map) {
    std::string out;
    for (const DocItem& item : map.items) {
        if (!out.empty()) out += " | ";
        // Names and locals are offsets into the one text buffer, where each string ends with a
        // NUL. An item lacking either still has a valid offset, to an empty string, so it prints
        // as "0:>" and needs no check here.
        out +=
            std::to_string(item.depth) + ":" + (map.text.c_str() + item.name) + ">" + (map.text.c_str() + item.local);
    }
    return out;
}

// The values go in unescaped, which lets the cases put character references such as &amp; into
// them and see those decoded.
std::string object(const std::string& name, const std::string& local) {
    return "<OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + name + "\"><param name=\"Local\" value=\"" +
           local + "\"></OBJECT>";
}

TEST(Sitemap, MarkupGivesItsTree) {
    struct Case {
        const char* what;
        std::string text;
        const char* tree;
    };
    // Depth follows the items, not the count of open lists: two lists opened in a row after A put
    // B at depth 1, not 2. Surplus closing lists are ignored, and an object outside any list is at
    // depth 0. References are decoded as browsers do: &#128; gives the euro sign, &#0; the
    // replacement character, &amp works without its semicolon and &bogus; stays. %20 in a link is
    // left alone. "<!--->" is a whole comment, so B after it is seen.
    const Case cases[] = {
        {"nested lists as the help compiler writes them",
         "<UL><LI>" + object("A", "a.htm") + "<UL><LI>" + object("B", "b.htm") + "<LI>" + object("C", "c.htm") +
             "</UL><LI>" + object("D", "d.htm") + "</UL>",
         "0:A>a.htm | 1:B>b.htm | 1:C>c.htm | 0:D>d.htm"},
        {"a list after a closed item nests under it",
         "<UL><LI>" + object("A", "a") + "</LI><UL><LI>" + object("B", "b") + "</LI></UL></UL>", "0:A>a | 1:B>b"},
        {"items never closed, lists without items",
         "<ul><li>" + object("A", "a") + "<ul><ul><li>" + object("B", "b") + "</ul></ul><li>" + object("C", "c"),
         "0:A>a | 1:B>b | 0:C>c"},
        {"two lists open at once put their items under one item",
         "<ul><li>" + object("A", "a") + "</li><ul><ul><li>" + object("B", "b") + "</ul></ul></ul></ul>" +
             object("C", "c") + "<UL>" + object("D", "d") + "</UL>" + object("E", "e"),
         "0:A>a | 1:B>b | 0:C>c | 1:D>d | 0:E>e"},
        {"more closing lists than opened", "</UL></UL>" + object("A", "a") + "</UL><UL>" + object("B", "b"),
         "0:A>a | 1:B>b"},
        {"any case of tags, attributes and type",
         "<ul><LI><Object TYPE='TEXT/SITEMAP'><PaRaM NAME=name VALUE=\"X y\"><param Name=LOCAL "
         "value=x.htm></oBjEcT></ul>",
         "0:X y>x.htm"},
        {"params outside objects and in objects of other types",
         "<param name=Name value=lost><UL><LI><OBJECT type=\"text/other\"><param name=Name value=no></OBJECT>" +
             object("A", "a") + "<param name=Name value=after></UL>",
         "0:A>a"},
        {"comments and doctype hide what is in them",
         "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\"><!-- " + object("Hidden", "h") + " --><UL><LI>" +
             object("A", "a") + "<!--->" + object("B", "b") + "</UL>",
         "0:A>a | 0:B>b"},
        {"a > inside a comment does not end it",
         "<UL><!-- if a > b then " + object("Hidden", "h") + " -->" + object("A", "a") + "</UL>", "0:A>a"},
        {"a comment never closed hides the rest", "<UL>" + object("A", "a") + "<!-- " + object("B", "b"), "0:A>a"},
        {"character references in values",
         "<UL>" +
             object("Tom &amp; Jerry &lt;3 &#233;&#xE9;&eacute; &#128;&#0; &bogus; &amp", "a%20b.htm?x=1&amp;y=2") +
             "</UL>",
         "0:Tom & Jerry <3 \xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x82\xAC\xEF\xBF\xBD &bogus; &>a%20b.htm?x=1&y=2"},
        {"a script's text is not markup",
         "<UL><script>document.write('" + object("No", "no") + "')</script>" + object("A", "a") + "</UL>", "0:A>a"},
        {"an object with no name or link, and stray bytes",
         "\xFF\xFE<UL><LI><OBJECT type=\"text/sitemap\"></OBJECT>\x01<>< <=" + object("A", "a") + "</UL>",
         "0:> | 0:A>a"},
        {"an object not closed ends at the next",
         "<UL><OBJECT type=text/sitemap><param name=Name value=A>" + object("B", "b") + "</UL>", "0:A> | 0:B>b"},
        {"a tag cut by the end is dropped", "<UL>" + object("A", "a") + "<OBJECT type=\"text/sitemap", "0:A>a"},
        {"a value cut by the end is dropped", "<UL>" + object("A", "a") + "<param name=\"Name\" value=\"B", "0:A>a"},
        {"no sitemap at all", "<HTML><BODY><!-- http://ndoc.sourceforge.net/ --></BODY></HTML>", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const DocSitemap map = doc_parse_sitemap(c.text);
        EXPECT_EQ(outline(map), c.tree) << c.what;
        // Parents, depths, counts and siblings agree with the order.
        for (size_t i = 0; i < map.items.size(); ++i) {
            const DocItem& item = map.items[i];
            // An item at the top has no parent, and depth 0 goes with that and nothing else.
            if (item.parent == DOC_NONE) {
                EXPECT_EQ(item.depth, 0u) << c.what;
            } else {
                // A parent stands before its children. This rules out cycles, and as an ASSERT it
                // also guards the index into items on the next line.
                ASSERT_LT(item.parent, i) << c.what;
                EXPECT_EQ(item.depth, map.items[item.parent].depth + 1) << c.what;
            }
            size_t children = 0;
            // Children follow their parent, so counting from i + 1 misses none; each match adds 1.
            // For the first case, A, B, C, D at depths 0, 1, 1, 0, A counts 2 and the others 0.
            for (size_t j = i + 1; j < map.items.size(); ++j) children += map.items[j].parent == i;
            EXPECT_EQ(item.child_count, children) << c.what;
            // The next sibling is the first later item with the same parent, found by stepping
            // over what is nested between. In the first case A at 0 leads to D at 3, B at 1 to C
            // at 2, and C and D have none.
            size_t next = i + 1;
            while (next < map.items.size() && map.items[next].parent != item.parent) ++next;
            EXPECT_EQ(item.next_sibling, next < map.items.size() ? next : DOC_NONE) << c.what << ", item " << i;
        }
    }
}

// The first Name of an object is the keyword. Each later Name is the title of the Local that
// follows it, so one keyword can lead to several titled pages.
TEST(Sitemap, IndexKeywordsLeadToTheirPages) {
    const std::string text =
        "<UL><LI><OBJECT type=\"text/sitemap\">"
        "<param name=\"Name\" value=\"open\"><param name=\"Name\" value=\"Opening a file\"><param name=\"Local\" "
        "value=\"open.htm\"><param name=\"Name\" value=\"The open call\"><param name=\"Local\" value=\"api.htm#open\">"
        "</OBJECT><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"read-only\"><param name=\"Local\" "
        "value=\"ro.htm\"><param name=\"ImageNumber\" value=\"11\"></OBJECT></UL>"
        "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"load\"><param name=\"See Also\" "
        "value=\"open\"></OBJECT></UL>";
    const DocSitemap map = doc_parse_sitemap(text);
    ASSERT_EQ(map.items.size(), 3u);
    // Offsets hold for this map's text alone, so the helper is bound to it; the copy it returns
    // lets EXPECT_EQ compare contents, not pointers.
    auto str = [&map](size_t at) { return std::string(map.text.c_str() + at); };
    const DocItem& open = map.items[0];
    EXPECT_EQ(str(open.name), "open");
    // With several pages, the item's own local is that of the first one.
    EXPECT_EQ(str(open.local), "open.htm");
    // Targets of all items share one array, and an item owns target_count of them from
    // first_target on. The count is asserted before it is used to index.
    ASSERT_EQ(open.target_count, 2u);
    EXPECT_EQ(str(map.targets[open.first_target].name), "Opening a file");
    EXPECT_EQ(str(map.targets[open.first_target].local), "open.htm");
    EXPECT_EQ(str(map.targets[open.first_target + 1].name), "The open call");
    EXPECT_EQ(str(map.targets[open.first_target + 1].local), "api.htm#open");
    // Three Names and two Locals: those already turned into the keyword and its targets are still
    // counted as params.
    EXPECT_EQ(open.param_count, 5u);
    // A missing See Also is DOC_NONE, unlike a missing name or local, which is an empty string. It
    // must be tested before it is used as an offset.
    EXPECT_EQ(open.see_also, DOC_NONE);
    // A sub-keyword's one page is named by the keyword itself; every param is kept.
    const DocItem& sub = map.items[1];
    // Items lie flat in document order, so the nested keyword is item 1 and points back to item 0.
    EXPECT_EQ(sub.parent, 0u);
    ASSERT_EQ(sub.target_count, 1u);
    EXPECT_EQ(str(map.targets[sub.first_target].name), "read-only");
    ASSERT_EQ(sub.param_count, 3u);
    // Params keep their order in the object: Name, Local, then ImageNumber as the third. The value
    // stays text, with no conversion to a number.
    EXPECT_EQ(str(map.params[sub.first_param + 2].name), "ImageNumber");
    EXPECT_EQ(str(map.params[sub.first_param + 2].value), "11");
    const DocItem& load = map.items[2];
    // A keyword that just refers to another has no Local and so no pages; its See Also value is
    // kept as text and not followed to the item it names.
    EXPECT_EQ(load.target_count, 0u);
    ASSERT_NE(load.see_also, DOC_NONE);
    EXPECT_EQ(str(load.see_also), "open");
}

TEST(Sitemap, SitePropertiesAreKeptApart) {
    const DocSitemap map = doc_parse_sitemap(
        "<OBJECT type=\"text/site properties\"><param name=\"ImageType\" value=\"Folder\"><param name=\"Window "
        "Styles\" "
        "value=\"0x800025\"></OBJECT><UL>" +
        object("A", "a") + "</UL>");
    // The site properties object makes no item, though it has params like any other. They go to
    // the map itself.
    ASSERT_EQ(map.properties.size(), 2u);
    EXPECT_STREQ(map.text.c_str() + map.properties[0].name, "ImageType");
    EXPECT_STREQ(map.text.c_str() + map.properties[0].value, "Folder");
    ASSERT_EQ(map.items.size(), 1u);
    // Just the Name and Local of A: the two properties before it must not be counted with the
    // first item.
    EXPECT_EQ(map.items[0].param_count, 2u);
}

TEST(Sitemap, NulBytesInValuesStayInTheStrings) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after \0; a plain literal would be cut there when converted to
    // a string. The object is never closed, yet it still gives its item at the end of the text.
    const DocSitemap map = doc_parse_sitemap("<UL><OBJECT type=text/sitemap><param name=Name value=\"a\0b\">"s);
    ASSERT_EQ(map.items.size(), 1u);
    // The NUL comes out as U+FFFD, since a real one would end the string early for readers that go
    // by offset. The literal is split because "\xBDb" would be read as one longer hex escape.
    EXPECT_STREQ(map.text.c_str() + map.items[0].name,
                 "a\xEF\xBF\xBD"
                 "b");
}

// Markup that makes a reader that scans back, or compares every attribute with every other, take
// time that grows with the square of the size: at these sizes such a reader would not end within
// the test's limit, while one pass takes a fraction of a second.
TEST(Sitemap, PathologicalMarkupIsReadInOnePass) {
    // About a million repeats, 1,048,576, of each pattern below.
    const size_t n = 1 << 20;
    std::string deep;
    // No list or item is closed, so each object nests under the one before and the last is at
    // depth n - 1. A reader that called itself once per level would need a million stack frames.
    for (size_t i = 0; i < n; ++i) deep += "<UL><LI>" + object("x", "y");
    const DocSitemap nested = doc_parse_sitemap(deep);
    ASSERT_EQ(nested.items.size(), n);
    EXPECT_EQ(nested.items.back().depth, n - 1);
    // The object tag and then the param tag each carry a million attributes, most of them repeats
    // of one name. Only the number of items is checked, not which of the repeated values wins.
    std::string wide = "<OBJECT type=text/sitemap";
    for (size_t i = 0; i < n; ++i) wide += " a=b";
    wide += "><param name=Name value=w";
    for (size_t i = 0; i < n; ++i) wide += " name=x";
    wide += ">";
    EXPECT_EQ(doc_parse_sitemap(wide).items.size(), 1u);
    // Markup left open: each kind runs to the end once.
    for (const std::string& open : {std::string(n, '<'), "<!--" + std::string(n, '-'), "<!" + std::string(n, '-'),
                                    "<OBJECT type=text/sitemap><param name=\"" + std::string(n, '&'),
                                    "<script>" + std::string(n, '<') + std::string(n, '/'),
                                    "<OBJECT type=text/sitemap><param value=" + std::string(n, '&')}) {
        // Some of these texts open a sitemap object and others have none, so the check allows up
        // to one item; the point is that reading ends in time.
        EXPECT_LE(doc_parse_sitemap(open).items.size(), 1u);
    }
    // Each repeat has a number with more leading zeros than a 64-bit value has hex digits, and an
    // &amp ended by the next & or the closing quote instead of a semicolon.
    std::string references;
    for (size_t i = 0; i < n; ++i) references += "&#x0000000000000000000041;&amp";
    EXPECT_EQ(
        doc_parse_sitemap("<OBJECT type=text/sitemap><param name=Name value=\"" + references + "\">").items.size(), 1u);
}

}  // namespace
