// What the command does when the world around it fails or is hostile: a write that fails part
// way, a symbolic link planted where a file is to go, names holding terminal escapes, a file
// that is no help file at all, and a directory too large for the memory it may use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "extract/chmtree_walk.h"
#include "support/driver_fixture.h"

namespace {

// A write cut short by a file-size limit is fatal: the message names the file and the system
// error, the incomplete file is removed, and nothing after it is written.
// Also for a compressed file, written a reset interval at a time: the write that fails is the
// last one made.
TEST_F(DriverTest, WriteThatFailsIsFatalAndLeavesNoShortFile) {
    struct Case {
        const char* what;
        int window_bits;      // 0: stored
        size_t first_length;  // first.txt, written whole before big.bin
        size_t big_length;
        uint64_t limit;       // the file-size limit
        bool damage_second;   // big.bin's second interval is damaged
    };
    const Case cases[] = {
        {"stored", 0, 13, 200000, 65536, false},
        {"compressed, in many intervals", 15, 13, 200000, 65536, false},
        // 24 KB in the first 64 KB interval and 56 KB in the second, written together: the file
        // reaches the limit part way through that write.
        {"compressed, in two intervals", 16, 40000, 80000, 65536, false},
        // The first piece is written before the loss of the second is acted on, as when each
        // piece was written as it came: the limit stops the run before the loss is known.
        {"compressed, in two intervals, the second damaged", 16, 16000, 80000, 32768, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        ChmwBuilder b = chmw_builder();
        const uint32_t section = c.window_bits != 0 ? chmw_add_section(b, "MSCompressed", true) : 0;
        const std::string first(c.first_length, 'w');
        chmw_add_file(b, "/first.txt", first, section);
        ChmwBytes big(c.big_length);
        for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 2654435761u >> 11);
        chmw_add_file(b, "/big.bin", big, section);
        chmw_add_file(b, "/after.txt", "never reached", section);
        if (c.window_bits != 0) chmw_compress(b, section, c.window_bits);
        if (c.damage_second) {
            ChmwSection& packed = b.sections[section];
            ASSERT_EQ(packed.frame_offsets.size(), 3u);  // the second interval is the last: frame 2 on
            const size_t middle = size_t(packed.frame_offsets[2] + packed.lzx.size()) / 2;
            for (size_t i = 0; i < 64; ++i) packed.lzx[middle + i] = uint8_t(i * 37 + 11);
        }
        ASSERT_TRUE(chmw_write_file(at("c.chm"), chmw_build(b)));
        ChmtRunOptions options;
        options.file_size_limit = c.limit;
        last = chmt_run(CHMTREE_BIN, {"chmtree", at("c.chm"), "out"}, work, options);
        ASSERT_NE(last.exit_code, 125) << "the limit could not be set";
        EXPECT_EQ(last.signal, 0) << "a file-size limit must not kill the run";
        EXPECT_EQ(last.exit_code, 255);
        EXPECT_EQ(last.err, "Couldn't write big.bin\nfwrite: File too large\n");
        expect_out({"first.txt=" + first});
    }
}

// An output file is never written through a symbolic link at its own name: in a world-writable
// output directory another user could plant one pointing at a file of the user's.
TEST_F(DriverTest, FilesAreNotWrittenThroughASymbolicLink) {
    ASSERT_TRUE(chmw_write_file(at("victim"), chmw_bytes("keep me")));
    ASSERT_EQ(::mkdir(at("out").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(at("victim").c_str(), at("out/page.htm").c_str()), 0);
    ChmtreeOutput out;
    out.root = ::open(at("out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(out.root, 0);
    ChmtreeFolderCache folder;
    const uint8_t bytes[] = {'x'};
    const ChmtreeFailure failure = chmtree_write_file(out, folder, "page.htm", bytes, 1, 0);
    ::close(out.root);
    EXPECT_EQ(chmtree_failure_text(failure), "Couldn't open page.htm\nfopen: Too many levels of symbolic links\n");
    EXPECT_EQ(chmt_read_text(at("victim")), "keep me");
}

// Every name printed in a message shows control bytes, C1 controls and bytes that are not UTF-8
// as \xNN; valid UTF-8 names print as they are.
TEST_F(DriverTest, NamesInMessagesCannotReachTheTerminal) {
    ChmwBuilder b = chmw_builder();
    chmw_add_entry(b, "/clear\x1b[2J.htm", 0, 1 << 20, 5);   // beyond the end of the file
    chmw_add_entry(b, "/gr\xc3\xbc\xc3\x9f.htm", 0, 1 << 20, 5);  // "grüß.htm"
    chmw_add_entry(b, "/c1\xc2\x9b" "31m.htm", 0, 1 << 20, 5);
    chmw_add_entry(b, "/bad\xff\xc3.htm", 0, 1 << 20, 5);
    chmw_add_file(b, "/../bell\a", "x");
    chmw_add_file(b, "/tab\t", "a file");
    chmw_add_dir(b, "/tab\t/");
    ChmtRun run = extract(b);
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.err, chmt_lost("clear\\x1B[2J.htm", "beyond the end of the file") +
                           chmt_lost("gr\xc3\xbc\xc3\x9f.htm", "beyond the end of the file") +
                           chmt_lost("c1\\xC2\\x9B31m.htm", "beyond the end of the file") +
                           chmt_lost("bad\\xFF\\xC3.htm", "beyond the end of the file") +
                           chmt_skipped("/../bell\\x07", "leads outside the output directory") +
                           "mkdir failed on tab\\x09\nmkdir: File exists\n");
}

// A file in which no directory can be found says so and ends with status 1, leaving the empty
// output directory; a directory or a pipe given as the container cannot be opened.
TEST_F(DriverTest, FileThatIsNoHelpFile) {
    const std::string no_directory = "c.chm: no directory of a help file found in it (not a CHM file, or cut short)\n";
    const struct {
        const char* what;
        ChmwBytes bytes;
    } cases[] = {
        {"an empty file", {}},
        {"a text file", chmw_bytes("root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                                   "bin:x:2:2:bin:/bin:/usr/sbin/nologin\nsys:x:3:3:sys:/dev:/usr/sbin/nologin\n")},
        {"zeros", ChmwBytes(4096, 0)},
    };
    for (const auto& c : cases) {
        fresh();
        ChmtRun run = extract(c.bytes);
        EXPECT_EQ(run.exit_code, 1) << c.what;
        EXPECT_EQ(run.err, no_directory) << c.what;
        EXPECT_EQ(chmt_list_tree(work).count("out/"), 1u) << c.what;
        EXPECT_TRUE(out_tree().empty()) << c.what;
    }
    fresh();
    ASSERT_EQ(::mkdir(at("c.chm").c_str(), 0777), 0);
    ChmtRun run = run_args({"chmtree", "c.chm", "out"});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.err, "chm_openfile: Is a directory\n");
    // A pipe (a FIFO here, as `chmtree <(cat help.chm) out` gives one) cannot be read at random:
    // said at once, without waiting for anyone to write to it.
    fresh();
    ASSERT_EQ(::mkfifo(at("c.chm").c_str(), 0666), 0);
    run = run_args({"chmtree", "c.chm", "out"});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.err,
              std::string("chm_openfile: ") + std::strerror(ESPIPE) + " (the file cannot be read at random)\n");
    EXPECT_TRUE(out_tree().empty());
}

// A directory of 4 million entries with empty names (16 MB): held in a small multiple of its own
// size, so that the run fits in 600 MB of address space; with far too little, it says so.
TEST_F(DriverTest, HugeDirectoryFitsItsMemoryOrSaysItDoesNot) {
    if (chmt_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here";
    if (chmt_emulated()) GTEST_SKIP() << "under an emulator the address space is the emulator's";
    ChmwImage image;
    image.chunk_size = 4096;
    const uint32_t per_chunk = (4096 - CHMW_CHUNK_HEADER_SIZE) / 4;
    const uint32_t chunks = (4000000 + per_chunk - 1) / per_chunk;
    for (uint32_t k = 0; k < chunks; ++k) {
        ChmwChunk chunk;
        for (uint32_t i = 0; i < per_chunk; ++i) chmw_append(chunk.entries, {0x00, 0x00, 0x00, 0x00});
        chunk.next = k + 1 < chunks ? int32_t(k + 1) : -1;
        image.chunks.push_back(std::move(chunk));
    }
    ASSERT_TRUE(chmw_write_file(at("c.chm"), chmw_render(image)));
    for (const auto& [limit, code, err] : {std::tuple<int64_t, int, std::string>{int64_t(600) << 20, 0, ""},
                                           {int64_t(80) << 20, 255, "chm_openfile: Cannot allocate memory\n"}}) {
        std::string out = "out" + std::to_string(limit);
        ChmtRunOptions options;
        options.address_space_limit = limit;
        last = chmt_run(CHMTREE_BIN, {"chmtree", "c.chm", out}, work, options);
        ASSERT_NE(last.exit_code, 125) << "the limit could not be set";
        EXPECT_EQ(last.signal, 0) << limit;
        EXPECT_EQ(last.exit_code, code) << limit << ": " << last.err;
        EXPECT_EQ(last.err, err) << limit;
    }
}

}  // namespace

// A compressed section far larger than the memory the run may have: read one reset interval at a
// time, its files come out whole, on one processor and on all, where a section decoded whole would
// not fit; a section that can only be decoded whole (its decoder does not reset every window) is
// lost for want of memory under the same limit, and comes out whole without it.
TEST_F(DriverTest, LargeSectionIsExtractedInBoundedMemory) {
    if (chmt_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here";
    if (chmt_emulated()) GTEST_SKIP() << "under an emulator the address space is the emulator's";
    const int64_t limit = int64_t(40) << 20;
    const uint32_t file_size = uint32_t(2) << 20;
    const int files = 24;  // 48 MB decoded, 1536 intervals of 32 KB
    for (const bool split : {true, false}) {
        ChmwBuilder b = chmw_builder();
        const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
        std::vector<std::string> listing;
        for (int f = 0; f < files; ++f) {
            std::string text(file_size, '\0');
            for (uint32_t i = 0; i < file_size; ++i) text[i] = "<p>page</p>\n"[(i + uint32_t(f)) % 12];
            chmw_add_file(b, "/big" + std::to_string(f) + ".htm", text, lzx);
            listing.push_back("big" + std::to_string(f) + ".htm=" + text);
        }
        chmw_compress(b, lzx, 15);
        if (!split) b.sections[lzx].reset_interval = 2;
        ASSERT_TRUE(chmw_write_file(at("c.chm"), chmw_build(b)));
        for (const bool pinned : {true, false}) {
            const std::string what = std::string(split ? "read by intervals" : "decoded whole") + (pinned ? ", one processor" : "");
            const std::string out = std::string("out-") + (split ? "split" : "whole") + (pinned ? "-one" : "-all");
            ChmtRunOptions options;
            options.address_space_limit = limit;
            options.one_processor = pinned && chmt_can_pin();
            last = chmt_run(CHMTREE_BIN, {"chmtree", "c.chm", out}, work, options);
            ASSERT_NE(last.exit_code, 125) << "the limit could not be set";
            EXPECT_EQ(last.signal, 0) << what;
            if (split) {
                EXPECT_EQ(last.exit_code, 0) << what << ": " << last.err;
                EXPECT_EQ(last.err, "") << what;
                EXPECT_EQ(chmt_tree_diff(chmt_tree_of(listing), chmt_list_tree(at(out))), "") << what;
            } else {
                EXPECT_EQ(last.exit_code, 1) << what << ": " << last.err;
                EXPECT_NE(last.err.find("Couldn't read big0.htm: not enough memory\n"), std::string::npos) << what;
            }
        }
        if (!split) {
            last = chmt_run(CHMTREE_BIN, {"chmtree", "c.chm", "out-whole-free"}, work);
            EXPECT_EQ(last.exit_code, 0) << last.err;
            EXPECT_EQ(chmt_tree_diff(chmt_tree_of(listing), chmt_list_tree(at("out-whole-free"))), "");
        }
    }
}
