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
