// The walk over the directory: which entries become directories and files, names that would
// leave the output directory, parents made on demand, and the fatal conditions of the walk.
#include "support/driver_fixture.h"

namespace {

using Listing = std::vector<std::string>;

// A container of these entries in this order: "/x/" a directory, anything else a file holding its
// own name.
ChmwBuilder builder_of(const Listing& entries, uint32_t chunk_size = 4096) {
    ChmwBuilder b = chmw_builder();
    b.chunk_size = chunk_size;
    for (const std::string& e : entries) e.back() == '/' ? chmw_add_dir(b, e) : chmw_add_file(b, e, e);
    return b;
}

TEST_F(DriverTest, CompleteRunWritesEveryEntryThatBeginsWithASlash) {
    ChmwBuilder b = chmw_builder();
    chmw_add_dir(b, "/");
    chmw_add_file(b, "/#SYSTEM", "system");
    chmw_add_file(b, "/$FIftiMain", "");
    chmw_add_file(b, "/index.htm", "<html>index</html>");
    chmw_add_dir(b, "/a/");
    chmw_add_dir(b, "/a/b/");
    chmw_add_file(b, "/a/b/c.htm", "c");
    chmw_add_file(b, "/a/style.css", "body {}");
    chmw_add_file(b, "/with blank.htm", "blank");
    chmw_add_file(b, "#TOPICS", "not written: no leading slash");
    chmw_add_file(b, "a.htm", "not written either");
    chmw_add_file(b, "::DataSpace/Other", "internal");
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    expect_out({"#SYSTEM=system", "$FIftiMain=", "index.htm=<html>index</html>", "a/", "a/b/", "a/b/c.htm=c",
                "a/style.css=body {}", "with blank.htm=blank"});
    expect_nothing_outside_out();
}

TEST_F(DriverTest, EmptyContainerGivesAnEmptyDirectory) {
    ChmwBuilder b = chmw_builder();
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(out_tree().empty());
}

TEST_F(DriverTest, BytesAreWrittenUnchanged) {
    ChmwBytes all;
    for (int i = 0; i < 256; i++) all.push_back(uint8_t(i));
    ChmwBytes big(1 << 20);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 2654435761u >> 13);
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/all.bin", all);
    chmw_add_file(b, "/big.bin", big);
    uint32_t two = chmw_add_section(b, "Second");
    chmw_add_file(b, "/second.txt", "from the second section", two);
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    std::vector<uint8_t> got;
    ASSERT_TRUE(chmt_read_file(at("out/all.bin"), &got));
    EXPECT_EQ(got, all);
    ASSERT_TRUE(chmt_read_file(at("out/big.bin"), &got));
    EXPECT_EQ(got, big);
    EXPECT_EQ(chmt_read_text(at("out/second.txt")), "from the second section");
}

// ---------------------------------------------------------------------------------------------
// Names that would lead outside the output directory
// ---------------------------------------------------------------------------------------------

TEST_F(DriverTest, NamesLeavingTheOutputDirectoryArePassedOver) {
    const char* hostile[] = {
        "/../x", "/../x/", "//x", "//x/", "///", "/a/../../x/", "/a/..", "/a/../", "/..", "/../",
        "/a/b/../../../x", "/a//../x", "/../../x", "/a/../b", "/x/..",
    };
    for (const char* name : hostile) {
        fresh();
        ChmwBuilder b = chmw_builder();
        chmw_add_dir(b, "/a/");  // so that a/.. and friends would resolve
        if (std::string(name).back() == '/')
            chmw_add_dir(b, name);
        else
            chmw_add_file(b, name, "escaped");
        chmw_add_file(b, "/after.txt", "the walk goes on");
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 1) << name << ": " << run.err;
        EXPECT_EQ(run.err, chmt_skipped(name, "leads outside the output directory") + chmt_summary(1, 3)) << name;
        expect_out({"a/", "after.txt=the walk goes on"}, name);
        expect_nothing_outside_out(name);
    }
}

TEST_F(DriverTest, DotsThatAreNotAComponentAreOrdinaryNames) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/..x", "1");
    chmw_add_file(b, "/x..", "2");
    chmw_add_dir(b, "/a..b/");
    chmw_add_file(b, "/a..b/...", "3");
    chmw_add_file(b, "/.hidden", "4");
    chmw_add_file(b, "/x.", "5");
    chmw_add_dir(b, "/.d/");
    chmw_add_file(b, "/.d/.x", "6");
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    expect_out({"..x=1", "x..=2", "a..b/", "a..b/...=3", ".hidden=4", "x.=5", ".d/", ".d/.x=6"});
}

// A "." component names the folder it stands in: "/./" would make the output directory again and
// "/a/." write the folder a as a file, each stopping the run. Such a name leads nowhere, and is
// passed over as one leading outside is; the walk goes on.
TEST_F(DriverTest, NamesWithADotComponentArePassedOver) {
    const char* dotted[] = {"/./", "/.", "/./x.htm", "/sub/./", "/sub/.", "/sub/./x.htm", "/sub/./deeper/"};
    for (const char* name : dotted) {
        fresh();
        ChmwBuilder b = chmw_builder();
        chmw_add_dir(b, "/sub/");
        if (std::string(name).back() == '/')
            chmw_add_dir(b, name);
        else
            chmw_add_file(b, name, "nowhere");
        chmw_add_file(b, "/after.txt", "the walk goes on");
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 1) << name << ": " << run.err;
        EXPECT_EQ(run.err, chmt_skipped(name, "name holds a \".\" component") + chmt_summary(1, 3)) << name;
        expect_out({"sub/", "after.txt=the walk goes on"}, name);
    }
}

// What follows a NUL byte in a name is no part of a file name: "/index.htm\0evil" listed before
// "/index.htm" would be written as index.htm with its own bytes, and the real index.htm would find
// that object too. It is passed over, and index.htm gets its own object.
TEST_F(DriverTest, NamesHoldingANulBytePassedOverWithoutTakingAnotherFile) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, std::string("/index.htm\0evil", 15), "the evil bytes");
    chmw_add_file(b, "/index.htm", "the real page");
    chmw_add_dir(b, std::string("/sub\0/", 6));
    chmw_add_file(b, "/after.txt", "after");
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, chmt_skipped("/index.htm\\x00evil", "name holds a NUL byte") +
                           chmt_skipped("/sub\\x00/", "name holds a NUL byte") + chmt_summary(2, 4));
    expect_out({"index.htm=the real page", "after.txt=after"});
}

// ---------------------------------------------------------------------------------------------
// Parent directories
// ---------------------------------------------------------------------------------------------

struct ParentCase {
    const char* what;
    Listing entries;  // "/x/" a directory, anything else a file holding its own name
    Listing expected;
};

const ParentCase k_parents[] = {
    {"file whose parent has no entry", {"/p/x.htm"}, {"p/", "p/x.htm=/p/x.htm"}},
    {"file two levels down", {"/p/q/x.htm"}, {"p/", "p/q/", "p/q/x.htm=/p/q/x.htm"}},
    {"directory whose parent has no entry", {"/m/n/"}, {"m/", "m/n/"}},
    {"some levels listed, some not", {"/a/", "/a/b/c/d.txt"}, {"a/", "a/b/", "a/b/c/", "a/b/c/d.txt=/a/b/c/d.txt"}},
    {"existing parents are fine", {"/d/", "/d/e/", "/d/f.txt", "/d/e/g.txt"},
     {"d/", "d/e/", "d/f.txt=/d/f.txt", "d/e/g.txt=/d/e/g.txt"}},
    {"siblings under one made parent", {"/s/1.txt", "/s/2.txt"}, {"s/", "s/1.txt=/s/1.txt", "s/2.txt=/s/2.txt"}},
};

TEST_F(DriverTest, MissingParentsAreMadeLevelByLevel) {
    for (const ParentCase& c : k_parents) {
        fresh();
        ChmwBuilder b = builder_of(c.entries);
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        expect_out(c.expected, c.what);
    }
}

struct FatalCase {
    const char* what;
    Listing entries;
    std::string message;  // the whole of stderr
    Listing expected;        // what out/ holds afterwards
};

const FatalCase k_fatal[] = {
    {"directory listed twice", {"/a/", "/x.txt", "/a/", "/later.txt"},
     "mkdir failed on a\nmkdir: File exists\n", {"a/", "x.txt=/x.txt"}},
    {"nested directory listed twice", {"/a/b/", "/a/b/"}, "mkdir failed on a/b\nmkdir: File exists\n", {"a/", "a/b/"}},
    {"directory listed after a file inside it made it", {"/p/x.htm", "/p/"},
     "mkdir failed on p\nmkdir: File exists\n", {"p/", "p/x.htm=/p/x.htm"}},
    {"directory entry where a file was written", {"/f", "/f/"}, "mkdir failed on f\nmkdir: File exists\n",
     {"f=/f"}},
    {"file entry where a directory was made", {"/d/", "/d", "/later.txt"},
     "Couldn't open d\nfopen: Is a directory\n", {"d/"}},
    {"file entry over a made parent", {"/d/e.txt", "/d"}, "Couldn't open d\nfopen: Is a directory\n",
     {"d/", "d/e.txt=/d/e.txt"}},
};

TEST_F(DriverTest, FatalConditionsOfTheWalk) {
    for (const FatalCase& c : k_fatal) {
        fresh();
        ChmwBuilder b = builder_of(c.entries);
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 255) << c.what;
        EXPECT_EQ(run.err, c.message) << c.what;
        expect_out(c.expected, c.what);
    }
}

struct BlockedCase {
    const char* what;
    Listing entries;
    std::string parent;  // the parent that cannot be made
    Listing expected;
};

const BlockedCase k_blocked[] = {
    {"file under a file", {"/f", "/f/g.htm"}, "f", {"f=/f"}},
    {"directory under a file", {"/f", "/f/g/"}, "f", {"f=/f"}},
    {"deep directory under a file", {"/f", "/f/g/h/i/"}, "f", {"f=/f"}},
    {"file under a nested file", {"/d/", "/d/e", "/d/e/x/y.txt"}, "d/e", {"d/", "d/e=/d/e"}},
};

TEST_F(DriverTest, ParentBlockedByAFileIsAFailedCreation) {
    for (const BlockedCase& c : k_blocked) {
        fresh();
        ChmwBuilder b = builder_of(c.entries);
        chmw_add_file(b, "/later.txt", "not reached");
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, 255) << c.what;
        const std::string first = "mkdir failed on " + c.parent + "\n";
        EXPECT_EQ(run.err.substr(0, first.size()), first) << c.what << ": " << run.err;
        const std::string second = run.err.substr(std::min(first.size(), run.err.size()));
        EXPECT_EQ(second.rfind("mkdir: ", 0), 0u) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << c.what << ": " << run.err;
        expect_out(c.expected, c.what);
    }
}

// ---------------------------------------------------------------------------------------------
// A directory whose chunk chain loops
// ---------------------------------------------------------------------------------------------

struct LoopCase {
    const char* what;
    Listing entries;        // "/x/" a directory, anything else a file holding its own name
    bool to_itself;         // the last chunk names itself; else it leads back to chunk 0
    int exit_code;
    std::string message;    // the whole of stderr
    Listing expected;
};

const LoopCase k_loops[] = {
    {"back to the first chunk, files only", {"/a.txt", "/b/c.txt", "/d.txt", "/e.txt"}, false, 0, "",
     {"a.txt=/a.txt", "b/", "b/c.txt=/b/c.txt", "d.txt=/d.txt", "e.txt=/e.txt"}},
    {"last chunk naming itself, files only", {"/a.txt", "/b/c.txt", "/d.txt", "/e.txt"}, true, 0, "",
     {"a.txt=/a.txt", "b/", "b/c.txt=/b/c.txt", "d.txt=/d.txt", "e.txt=/e.txt"}},
    // The directory entry comes round again, as if it were listed twice.
    {"back to the first chunk, with a directory entry", {"/a.txt", "/b/", "/b/c.txt", "/d.txt"}, false, 255,
     "mkdir failed on b\nmkdir: File exists\n", {"a.txt=/a.txt", "b/", "b/c.txt=/b/c.txt", "d.txt=/d.txt"}},
};

TEST_F(DriverTest, LoopingChunkChainRewritesItsFilesAndStopsAtADirectory) {
    for (const LoopCase& c : k_loops) {
        fresh();
        ChmwBuilder b = builder_of(c.entries, 48);  // room for 28 bytes of entries: at most a few per chunk
        ChmwImage image = chmw_layout(b);
        ASSERT_GE(image.chunks.size(), 3u) << c.what;
        image.chunks.back().next = c.to_itself ? int32_t(image.chunks.size() - 1) : 0;
        image.chunk_count = 0xFFFFFFFF;
        ChmtRun run = extract(chmw_render(image));
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, c.message) << c.what;
        expect_out(c.expected, c.what);
    }
}

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------

TEST_F(DriverTest, ObjectsThatCannotBeDeliveredBecomeEmptyFiles) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/zero.txt", "");
    chmw_add_entry(b, "/past-end.txt", 0, 1 << 20, 10);
    chmw_add_entry(b, "/no-section.txt", 5, 0, 10);
    chmw_add_entry(b, "/zero-past-end.txt", 0, 1 << 20, 0);
    chmw_add_file(b, "/after.txt", "still written");
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 1);
    // An object of length 0 holds nothing that could be lost, wherever its entry points.
    EXPECT_EQ(run.err, chmt_lost("past-end.txt", "beyond the end of the file") +
                           chmt_lost("no-section.txt", "no such section") + chmt_summary(2, 5));
    expect_out({"zero.txt=", "past-end.txt=", "no-section.txt=", "zero-past-end.txt=", "after.txt=still written"});
}

// Also where a clash later in the listing keeps the whole walk to table order, which writes the
// file again for the second entry.
TEST_F(DriverTest, TwoEntriesOfOneNameBothWriteTheFirst) {
    for (const bool clash : {false, true}) {
        fresh();
        ChmwBuilder b = chmw_builder();
        chmw_add_file(b, "/same.htm", "the first, longer one");
        chmw_add_file(b, "/other.htm", "other");
        chmw_add_file(b, "/same.htm", "second");
        if (clash) chmw_add_dir(b, "/other.htm/");
        ChmtRun run = extract(b);
        EXPECT_EQ(run.exit_code, clash ? 255 : 0);
        EXPECT_EQ(run.err, clash ? "mkdir failed on other.htm\nmkdir: File exists\n" : "");
        expect_out({"same.htm=the first, longer one", "other.htm=other"});
    }
}

TEST_F(DriverTest, LongNames) {
    const std::string c199(199, 'c'), c200(200, 'd'), c253(253, 'e'), f254(254, 'f');
    const std::string a100(100, 'a'), b150(150, 'b'), g120(120, 'g'), h120(120, 'h');
    ChmwBuilder b = chmw_builder();
    chmw_add_dir(b, "/" + c199 + "/");                  // 199-character relative path
    chmw_add_dir(b, "/" + c200 + "/");                  // 200
    chmw_add_dir(b, "/" + c253 + "/");                  // 253: the longest a name allows
    chmw_add_dir(b, "/" + a100 + "/" + b150 + "/");     // 251 over two levels
    chmw_add_file(b, "/" + f254, "254");                // a 255-byte name
    chmw_add_file(b, "/" + g120 + "/" + h120, "deep");  // parent made on demand
    chmw_add_file(b, "/" + std::string(255, 'x'), "256-byte name, stepped over");
    chmw_add_dir(b, "/" + std::string(254, 'y') + "/");
    chmw_add_file(b, "/after.txt", "after");
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, chmt_skipped("/" + std::string(255, 'x'), "name longer than 255 bytes") +
                           chmt_skipped("/" + std::string(254, 'y') + "/", "name longer than 255 bytes") +
                           chmt_summary(2, 9));
    expect_out({c199 + "/", c200 + "/", c253 + "/", a100 + "/", a100 + "/" + b150 + "/", f254 + "=254",
                g120 + "/", g120 + "/" + h120 + "=deep", "after.txt=after"});
}

}  // namespace
