// Writes the small help files that the Python module's tests read, into a directory:
//
//   make_fixtures OUTDIR
//
// Each NAME.chm is one case; the tests compare what the module gives for it with what the chmtree
// command gives, and check the few facts of each that this file states in its comments.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/chm_writer.h"

namespace {

std::string page(const std::string& title, int repeat) {
    std::string out = "<html><head><title>" + title + "</title></head><body>\n";
    for (int i = 0; i < repeat; i++)
        out += "<p>Paragraph " + std::to_string(i) + " of " + title + ": text that repeats, more or less.</p>\n";
    return out + "</body></html>\n";
}

std::string z(const std::string& text) { return text + std::string(1, '\0'); }

// Section 0: /plain.txt. Section 1, compressed with a 64 KB window: /c1.htm .. /c6.htm, each
// larger than a 32 KB frame, so that the section has several reset intervals.
ChmwBuilder compressed_container() {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/plain.txt", "plain");
    const uint32_t c = chmw_add_section(b, "MSCompressed", true);
    for (int i = 1; i <= 6; i++) chmw_add_file(b, "/c" + std::to_string(i) + ".htm", page("page " + std::to_string(i), 700 + 37 * i), c);
    chmw_compress(b, c, 16);
    return b;
}

struct Fixture {
    const char* name;
    std::function<ChmwBytes()> make;
};

const Fixture k_fixtures[] = {
    // Every kind of name: folders listed and not, the help compiler's system files, the
    // container's bookkeeping, names the extraction passes over, names that are not UTF-8 or
    // hold control bytes, names in UTF-8, mixed case, an empty object, and compressed pages.
    {"names",
     [] {
         ChmwBuilder b = chmw_builder();
         chmw_add_file(b, "/#SYSTEM",
                       chmw_system_object({{4, chmw_locale_record(0x0804)},
                                           {2, z("index.htm")},
                                           {3, z("A \xD6\xD0 title")},
                                           {0, z("Table.hhc")},
                                           {1, z("Index.hhk")}}));
         chmw_add_file(b, "/index.htm", "<html>index</html>");
         chmw_add_dir(b, "/a/");
         chmw_add_file(b, "/a/b.htm", "<html>b</html>");
         chmw_add_file(b, "/Mixed/Case.HTM", "mixed");
         chmw_add_file(b, "/empty.txt", "");
         chmw_add_file(b, "/$WWKeywordLinks/Property", "keywords");
         chmw_add_file(b, "::internal/thing", "bookkeeping");
         chmw_add_file(b, "/../evil.htm", "outside");
         chmw_add_file(b, "//absolute.htm", "outside");
         chmw_add_file(b, "/" + std::string(300, 'x'), "long");
         chmw_add_file(b, "/latin1-\xE9\xFF.htm", "not UTF-8");
         chmw_add_file(b, "/esc-\x1b[31m.htm", "escape");
         chmw_add_file(b, "/c1-\xC2\x85.htm", "C1 control");
         chmw_add_file(b, "/\xE4\xB8\xAD\xE6\x96\x87.htm", "UTF-8");
         const uint32_t c = chmw_add_section(b, "MSCompressed", true);
         chmw_add_file(b, "/big/one.htm", page("one", 900), c);
         chmw_add_file(b, "/big/two.htm", page("two", 80), c);
         chmw_compress(b, c, 16);
         return chmw_build(b);
     }},
    // Objects lost in every way that a table can say: past the end of the file, in a section
    // the file does not have, past the end of the decoded section; the others come out.
    {"lost",
     [] {
         ChmwBuilder b = compressed_container();
         chmw_add_entry(b, "/past-file-end.htm", 0, 1u << 30, 100);
         chmw_add_entry(b, "/no-section.htm", 7, 0, 10);
         chmw_add_entry(b, "/past-section-end.htm", 1, 1u << 24, 10);
         chmw_add_entry(b, "/empty-past-end.htm", 0, 1u << 30, 0);
         chmw_add_entry(b, "/lost-\x1b[2J\xC2\x85.htm", 0, 1u << 30, 5);
         return chmw_build(b);
     }},
    // A compressed section of another method: every object of it is lost, after the message
    // that names the method.
    {"signature",
     [] {
         ChmwBuilder b = compressed_container();
         b.sections[1].signature = "LZXD";
         return chmw_build(b);
     }},
    // A window size LZX does not have.
    {"window",
     [] {
         ChmwBuilder b = compressed_container();
         b.sections[1].window_code = 3;
         return chmw_build(b);
     }},
    // The compressed data overwritten from its fourth reset interval on: the objects before it
    // come out, the others are lost as damaged.
    {"damaged",
     [] {
         ChmwBuilder b = compressed_container();
         ChmwSection& s = b.sections[1];
         const size_t from = s.frame_offsets.size() > 3 ? size_t(s.frame_offsets[3]) : s.lzx.size() / 2;
         for (size_t i = from; i < s.lzx.size() && i < from + 64; i++) s.lzx[i] = uint8_t(0xA5 ^ i);
         return chmw_build(b);
     }},
    // The Content shorter than the ResetTable says: the warning, and what lies past the cut is
    // lost as cut short.
    {"cut-content",
     [] {
         ChmwBuilder b = compressed_container();
         ChmwSection& s = b.sections[1];
         s.compressed_length = uint32_t(s.lzx.size());
         s.lzx.resize(s.lzx.size() / 2);
         return chmw_build(b);
     }},
    // The file cut short inside the compressed section's Content.
    {"truncated",
     [] {
         ChmwImage image = chmw_layout(compressed_container());
         image.truncate = chmw_content_offset(image) + image.content.size() * 3 / 4;
         return chmw_render(image);
     }},
    // A folder listed twice: the extraction stops at the second ("mkdir failed on a").
    {"twice",
     [] {
         ChmwBuilder b = chmw_builder();
         chmw_add_dir(b, "/a/");
         chmw_add_file(b, "/x.txt", "x");
         chmw_add_dir(b, "/a/");
         chmw_add_file(b, "/later.txt", "later");
         return chmw_build(b);
     }},
    // A help file as a document, for the contents, the index, links, charsets and the viewer. Its
    // language is Chinese (code page 936, gbk); the system object names the default topic with a
    // backslash and in another case than its entry (Docs\\Start.htm for /docs/start.htm). The
    // contents (toc.hhc, in gbk without a declaration) lead to the start page in another case,
    // to a page whose name is Chinese (gbk in the sitemap, UTF-8 in the directory), to a child,
    // outside and nowhere; the index has a keyword with two pages, a sub-keyword and a See Also.
    // /docs/start.htm (gbk, no declaration) has an XHTML <title />, a stylesheet named
    // .stylesheet and an image, both linked in another case than their entries, links to a page
    // in another case, through ms-its: into this file and into another, and to a missing page;
    // its script writes into the page what the browser made of the stylesheet and the image, and
    // opened as start.htm#follow, follows the link in another case.
    // /docs/lost.htm lies past the end of the file.
    {"document",
     [] {
         ChmwBuilder b = chmw_builder();
         chmw_add_file(b, "/#SYSTEM",
                       chmw_system_object({{4, chmw_locale_record(0x0804)},
                                           {2, z("Docs\\Start.htm")},
                                           {3, z("Document \xB8\xC5\xCA\xF6")},
                                           {0, z("toc.hhc")},
                                           {1, z("Index.hhk")},
                                           {6, z("document")}}));
         const std::string item_start = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"";
         chmw_add_file(b, "/toc.hhc",
                       "<HTML><BODY><UL>" + item_start + "Start\"><param name=\"Local\" value=\"DOCS/START.HTM\">"
                       "</OBJECT><UL>" + item_start + "Other page\"><param name=\"Local\" "
                       "value=\"docs/other.htm#part\"></OBJECT></UL>" + item_start +
                       "\xB8\xC5\xCA\xF6\"><param name=\"Local\" value=\"docs\\\xB8\xC5\xCA\xF6.htm\"></OBJECT>" +
                       item_start + "Web\"><param name=\"Local\" value=\"http://example.org/\"></OBJECT>" + item_start +
                       "Gone\"><param name=\"Local\" value=\"docs/gone.htm\"></OBJECT>" + item_start +
                       "Heading only\"></OBJECT></UL></BODY></HTML>");
         chmw_add_file(b, "/Index.hhk",
                       "<UL>" + item_start + "pages\"><param name=\"Name\" value=\"The start\"><param name=\"Local\" "
                       "value=\"docs/start.htm\"><param name=\"Name\" value=\"The other\"><param name=\"Local\" "
                       "value=\"docs/other.htm\"></OBJECT><UL>" + item_start + "sub\"><param name=\"Local\" "
                       "value=\"docs/other.htm\"></OBJECT></UL>" + item_start + "elsewhere\"><param name=\"See Also\" "
                       "value=\"pages\"></OBJECT></UL>");
         chmw_add_dir(b, "/docs/");
         chmw_add_file(b, "/docs/start.htm",
                       "<html><head><title /><link rel=\"stylesheet\" href=\"../Style/Main.stylesheet\"></head><body>"
                       "<h1>Start \xB8\xC5\xCA\xF6</h1><img id=\"logo\" src=\"../images/Logo.PNG\">"
                       "<a id=\"case\" href=\"OTHER.HTM#part\">other</a> "
                       "<a id=\"its\" href=\"ms-its:document.chm::/docs/other.htm\">other through ms-its</a> "
                       "<a id=\"foreign\" href=\"ms-its:foreign.chm::/x.htm\">foreign</a> "
                       "<a id=\"missing\" href=\"missing.htm\">missing</a>"
                       "<p id=\"seen\">not run</p><script>window.addEventListener('load', function () {"
                       "var logo = document.getElementById('logo');"
                       "document.getElementById('seen').textContent = 'background ' + "
                       "getComputedStyle(document.body).backgroundColor + ', image ' + logo.naturalWidth + 'x' + "
                       "logo.naturalHeight; if (location.hash === '#follow') document.getElementById('case').click();"
                       "});</script></body></html>");
         chmw_add_file(b, "/docs/other.htm",
                       "<html><head><meta charset=\"utf-8\"><title>Other</title></head><body><h1 id=\"part\">Other "
                       "\xE6\xA6\x82\xE8\xBF\xB0</h1></body></html>");
         chmw_add_file(b, "/docs/\xE6\xA6\x82\xE8\xBF\xB0.htm", "<html><body>\xB8\xC5\xCA\xF6</body></html>");
         chmw_add_file(b, "/style/main.stylesheet", "body { background-color: rgb(1, 2, 3); }");
         chmw_add_file(b, "/images/logo.png", std::string("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x04\x00\x00\x00\xB5\x1C\x0C\x02\x00\x00\x00\x0B\x49\x44\x41\x54\x78\xDA\x63\x64\x60\x00\x00\x00\x06\x00\x02\x30\x81\xD0\x2F\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82", 68));
         chmw_add_file(b, "/readme", "A page without an extension.\n");
         chmw_add_entry(b, "/docs/lost.htm", 0, 1 << 30, 100);
         return chmw_build(b);
     }},
    // No system object: the facts are empty.
    {"bare",
     [] {
         ChmwBuilder b = chmw_builder();
         chmw_add_file(b, "/only.htm", "only");
         return chmw_build(b);
     }},
    // "bare" with its one name changed to another of the same length: a file of the same size
    // with another directory.
    {"bare-renamed",
     [] {
         ChmwBuilder b = chmw_builder();
         chmw_add_file(b, "/only.txt", "only");
         return chmw_build(b);
     }},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_fixtures OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    if (::mkdir(out.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "mkdir %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    for (const Fixture& f : k_fixtures) {
        const std::string path = out + "/" + f.name + ".chm";
        if (!chmw_write_file(path, f.make())) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
