// The example programs (examples/list.c, cat.c and toc.c), built as C99 with the library as this
// build's programs link it: on every real container, list shows every object of the manifest with
// its length and a whole read, cat gives objects exactly as stored, by their exact name and in
// either case, and toc the contents as the library reads them; on a container cut short list and
// cat name the lost object with the library's reason; and cat refuses what it cannot give,
// writing nothing to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chmtree.h"
#include "support/corpus.h"
#include "support/chm_writer.h"
#include "support/sha256.h"
#include "support/test_env.h"

namespace {

// One line of list's output: "LENGTH  FLAGS  STATUS  NAME".
struct Listed {
    uint64_t length = 0;
    std::string flags;
    std::string status;
};

// list's lines by name; false with `error` set on a line of another form.
bool parse_list(const std::string& out, std::map<std::string, Listed>* entries, std::string* error) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // The length is right-aligned in 10 columns; the status may hold single blanks.
        const size_t start = line.find_first_not_of(' ');
        const size_t flags = line.find("  ", start);
        const size_t status = flags == std::string::npos ? flags : line.find("  ", flags + 2);
        const size_t name = status == std::string::npos ? status : line.find("  ", status + 2);
        if (start == std::string::npos || name == std::string::npos) {
            *error = "not LENGTH  FLAGS  STATUS  NAME: " + line;
            return false;
        }
        Listed entry;
        const std::string length = line.substr(start, flags - start);
        if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) {
            *error = "no length: " + line;
            return false;
        }
        entry.length = std::stoull(length);
        entry.flags = line.substr(flags + 2, status - flags - 2);
        entry.status = line.substr(status + 2, name - status - 2);
        (*entries)[line.substr(name + 2)] = entry;
    }
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class ExamplesCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ExamplesCorpusTest, ListShowsEveryObjectAndCatGivesItsBytes) {
    CHMT_SKIP_WITHOUT_CORPUS(GetParam());
    const std::string chm = chmt_corpus_file(GetParam(), ".chm");
    ChmtTree manifest;
    std::string error;
    ASSERT_TRUE(chmt_parse_manifest(chmt_read_text(chmt_corpus_file(GetParam(), ".manifest")), &manifest, &error))
        << error;
    ChmtTempDir work;

    const ChmtRun list = chmt_run(CHMTREE_EXAMPLE_LIST, {"list", chm}, work.path);
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.err, "");
    std::map<std::string, Listed> listed;
    ASSERT_TRUE(parse_list(list.out, &listed, &error)) << error;

    // Every object reads whole, and the flags say what the name says.
    for (const auto& [name, entry] : listed) {
        const bool folder = !name.empty() && name.back() == '/';
        const bool internal = name.empty() || name[0] != '/';
        const bool system = name.size() > 1 && name[0] == '/' && (name[1] == '#' || name[1] == '$');
        ASSERT_EQ(entry.flags.size(), 5u) << name;
        EXPECT_EQ(entry.flags[0] == 'd', folder) << name << " " << entry.flags;
        EXPECT_EQ(entry.flags[1] == 'i', internal) << name << " " << entry.flags;
        EXPECT_EQ(entry.flags[2] == 's', system) << name << " " << entry.flags;
        EXPECT_EQ(entry.status, folder ? "folder" : "ok") << name;
    }

    // Every file of the tree is listed with its length; a spread of them, up to 40 by their exact
    // names and as many in upper case where no other name folds to the same, gives its bytes.
    std::map<std::string, int> folded;
    for (const auto& [name, entry] : listed) ++folded[upper(name)];
    std::vector<std::string> files;
    for (const auto& [path, node] : manifest) {
        if (node.is_dir) continue;
        const std::string name = "/" + path;
        const auto found = listed.find(name);
        if (found == listed.end()) {
            ADD_FAILURE() << name << " is not listed";
            continue;
        }
        EXPECT_EQ(found->second.length, node.size) << name;
        files.push_back(path);
    }
    const size_t step = std::max<size_t>(1, files.size() / 40);
    for (size_t i = 0; i < files.size(); i += step) {
        const std::string name = "/" + files[i];
        const ChmtNode& node = manifest[files[i]];
        const ChmtRun exact = chmt_run(CHMTREE_EXAMPLE_CAT, {"cat", chm, name}, work.path);
        EXPECT_EQ(exact.exit_code, 0) << name << ": " << exact.err;
        EXPECT_EQ(exact.err, "") << name;
        EXPECT_EQ(sha256_hex(exact.out.data(), exact.out.size()), node.sha256) << name;
        if (folded[upper(name)] != 1) continue;
        const ChmtRun any_case = chmt_run(CHMTREE_EXAMPLE_CAT, {"cat", "-i", chm, upper(name)}, work.path);
        EXPECT_EQ(any_case.exit_code, 0) << upper(name) << ": " << any_case.err;
        EXPECT_EQ(sha256_hex(any_case.out.data(), any_case.out.size()), node.sha256) << upper(name);
    }
}

// toc prints one line an item of the contents, as the library reads them: indented by its depth,
// its name, and the entry it leads to where it leads to one.
TEST_P(ExamplesCorpusTest, TocShowsTheContentsAsTheLibraryReadsThem) {
    CHMT_SKIP_WITHOUT_CORPUS(GetParam());
    const std::string chm = chmt_corpus_file(GetParam(), ".chm");
    ChmtTempDir work;
    const ChmtRun toc = chmt_run(CHMTREE_EXAMPLE_TOC, {"toc", chm}, work.path);
    chmtree_file* file = nullptr;
    ASSERT_EQ(chmtree_open_path(chm.c_str(), nullptr, &file), CHMTREE_OK);
    size_t index = 0;
    chmtree_sitemap* sitemap = nullptr;
    if (chmtree_find_sitemap(file, CHMTREE_SITEMAP_CONTENTS, &index, nullptr) != CHMTREE_OK) {
        EXPECT_EQ(toc.exit_code, 1);
        EXPECT_EQ(toc.out, "");
        EXPECT_NE(toc.err.find("no contents"), std::string::npos) << toc.err;
        chmtree_close(file);
        return;
    }
    ASSERT_EQ(chmtree_sitemap_open(file, index, &sitemap), CHMTREE_OK);
    EXPECT_EQ(toc.exit_code, 0) << toc.err;
    std::istringstream lines(toc.out);
    std::string line;
    size_t i = 0;
    for (; std::getline(lines, line); ++i) {
        chmtree_sitemap_item item{};
        item.size = sizeof item;
        ASSERT_EQ(chmtree_sitemap_item_at(sitemap, i, &item), CHMTREE_OK) << "more lines than items: " << line;
        EXPECT_EQ(line.substr(0, 2 * item.depth + std::strlen(item.name)), std::string(2 * item.depth, ' ') + item.name);
        chmtree_link link{};
        link.size = sizeof link;
        if (*item.local != '\0' && chmtree_resolve(file, item.local, "/", &link, nullptr, 0) == CHMTREE_OK &&
            link.kind == CHMTREE_LINK_ENTRY) {
            chmtree_entry entry{};
            chmtree_entry_at(file, link.index, &entry);
            EXPECT_EQ(line.substr(line.size() - entry.name_length), std::string(entry.name, entry.name_length)) << line;
        }
    }
    EXPECT_EQ(i, chmtree_sitemap_count(sitemap));
    chmtree_sitemap_close(sitemap);
    chmtree_close(file);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ExamplesCorpusTest, ::testing::ValuesIn(chmt_corpus_names()), chmt_corpus_param_name);

// A container of section 0 only: its NameList first, then /a.txt, the folder /d/, /d/Mixed.HTM
// and, last, /z.bin, which the cut version loses.
struct Fixture {
    ChmwBytes whole;
    size_t cut = 0;  // a length that ends inside /z.bin
};

Fixture make_fixture() {
    ChmwBuilder b = chmw_builder();
    b.namelist = false;
    const ChmwBytes names = chmw_namelist({u"Uncompressed"});
    chmw_place(b, 0, 0, names);
    chmw_add_entry(b, "::DataSpace/NameList", 0, 0, names.size());
    chmw_add_file(b, "/a.txt", "alpha\n");
    chmw_add_dir(b, "/d/");
    chmw_add_file(b, "/d/Mixed.HTM", "<p>mixed</p>\n");
    chmw_add_file(b, "/z.bin", ChmwBytes(5000, 0x5a));
    const ChmwImage image = chmw_layout(b);
    Fixture fixture;
    fixture.whole = chmw_render(image);
    fixture.cut = chmw_content_offset(image) + b.items.back().offset + 100;
    return fixture;
}

TEST(ExamplesTest, ObjectsOfACutFileAreNamedAsLostByBoth) {
    const Fixture fixture = make_fixture();
    ChmtTempDir work;
    ASSERT_TRUE(chmw_write_file(work / "cut.chm", ChmwBytes(fixture.whole.begin(), fixture.whole.begin() + fixture.cut)));

    const ChmtRun list = chmt_run(CHMTREE_EXAMPLE_LIST, {"list", "cut.chm"}, work.path);
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.err, "list: 1 of 4 objects cannot be read\n");
    std::map<std::string, Listed> listed;
    std::string error;
    ASSERT_TRUE(parse_list(list.out, &listed, &error)) << error;
    EXPECT_EQ(listed["/z.bin"].status, "beyond the end of the file");
    EXPECT_EQ(listed["/z.bin"].length, 5000u);
    EXPECT_EQ(listed["/a.txt"].status, "ok");
    EXPECT_EQ(listed["/d/"].status, "folder");

    const ChmtRun lost = chmt_run(CHMTREE_EXAMPLE_CAT, {"cat", "cut.chm", "/z.bin"}, work.path);
    EXPECT_EQ(lost.exit_code, 1);
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err, "cat: /z.bin: beyond the end of the file\n");
    const ChmtRun kept = chmt_run(CHMTREE_EXAMPLE_CAT, {"cat", "cut.chm", "/d/Mixed.HTM"}, work.path);
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_EQ(kept.out, "<p>mixed</p>\n");
}

struct Refusal {
    const char* what;
    std::vector<std::string> argv;
    int exit_code;
    std::string err;
};

TEST(ExamplesTest, CatRefusesWhatItCannotGive) {
    ChmtTempDir work;
    ASSERT_TRUE(chmw_write_file(work / "c.chm", make_fixture().whole));
    ASSERT_TRUE(chmw_write_file(work / "text.chm", chmw_bytes("not a help file at all\n")));
    const Refusal cases[] = {
        {"no such object", {"cat", "c.chm", "/b.txt"}, 1, "cat: c.chm: no object named /b.txt\n"},
        {"another case without -i", {"cat", "c.chm", "/d/mixed.htm"}, 1, "cat: c.chm: no object named /d/mixed.htm\n"},
        {"a folder", {"cat", "c.chm", "/d/"}, 1, "cat: /d/: a folder\n"},
        {"no such file", {"cat", "missing.chm", "/a.txt"}, 2, "cat: missing.chm: No such file or directory\n"},
        {"not a help file", {"cat", "text.chm", "/a.txt"}, 2,
         "cat: text.chm: no directory of a help file found in it (not a CHM file, or cut short)\n"},
        {"no name", {"cat", "c.chm"}, 2, "Usage: cat [-i] FILE.chm NAME\n"},
        {"an option it does not have", {"cat", "-x", "c.chm", "/a.txt"}, 2, "Usage: cat [-i] FILE.chm NAME\n"},
    };
    for (const Refusal& c : cases) {
        const ChmtRun run = chmt_run(CHMTREE_EXAMPLE_CAT, c.argv, work.path);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
    }
    // and what it can: the name in another case with -i
    const ChmtRun any_case = chmt_run(CHMTREE_EXAMPLE_CAT, {"cat", "-i", "c.chm", "/D/MIXED.htm"}, work.path);
    EXPECT_EQ(any_case.exit_code, 0) << any_case.err;
    EXPECT_EQ(any_case.out, "<p>mixed</p>\n");
    const ChmtRun list = chmt_run(CHMTREE_EXAMPLE_LIST, {"list", "missing.chm"}, work.path);
    EXPECT_EQ(list.exit_code, 2);
    EXPECT_EQ(list.err, "list: missing.chm: No such file or directory\n");
    EXPECT_EQ(list.out, "");
}

}  // namespace
