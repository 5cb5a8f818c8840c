// Extraction through the library's interface (chmtree_extract_into): into a directory that holds
// something already (a longer file of an entry's name, a hard link, a FIFO), with the stop flag
// set before it starts, with names listed twice whose objects are lost, and with a cap on the
// bytes it writes; on one thread and on four, which give the same events and the same tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "chmtree.h"
#include "support/chm_writer.h"
#include "support/test_env.h"

namespace {

// Enough files in enough folders for four writer threads: f0/ .. f5/, 50 pages each of about
// `words` * 5 bytes, and top.htm after f2/.
ChmwBuilder chmt_pages(uint32_t section = 0, int words = 40) {
    ChmwBuilder b = chmw_builder();
    if (section != 0) chmw_add_section(b, "MSCompressed", true);
    for (int f = 0; f < 6; ++f) {
        const std::string folder = "/f" + std::to_string(f) + "/";
        chmw_add_dir(b, folder);
        for (int i = 0; i < 50; ++i) {
            std::string text = folder + "p" + std::to_string(i) + ".htm ";
            for (int k = 0; k < words; ++k) text += std::to_string(f * 1000 + i * 37 + k) + " ";
            chmw_add_file(b, folder + "p" + std::to_string(i) + ".htm", text, section);
        }
        if (f == 2) chmw_add_file(b, "/top.htm", "the top page", section);
    }
    return b;
}

struct Extracted {
    chmtree_status status = CHMTREE_OK;
    std::vector<std::string> events;  // "KIND NAME STATUS: TEXT"
    uint64_t entries = 0;
    uint64_t missing = 0;
    ChmtTree tree;
};

// Extracts the container at `path` into `out` (made here unless `made`) with `threads` threads.
Extracted chmt_extract(const std::string& path, const std::string& out, unsigned threads,
                       const chmtree_extract_options& given = {}, bool made = false) {
    Extracted got;
    chmtree_options options;
    chmtree_options_init(&options);
    options.threads = threads;
    chmtree_file* file = nullptr;
    EXPECT_EQ(chmtree_open_path(path.c_str(), &options, &file), CHMTREE_OK);
    if (file == nullptr) return got;
    if (!made) {
        EXPECT_EQ(::mkdir(out.c_str(), 0777), 0);
    }
    const int dirfd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
    chmtree_extract_options extract = given;
    extract.size = sizeof extract;
    extract.event = [](void* context, const chmtree_event* event) {
        static_cast<std::vector<std::string>*>(context)->push_back(
            std::to_string(int(event->kind)) + " " + (event->name != nullptr ? event->name : "-") + " " +
            std::to_string(int(event->status)) + ": " + event->text);
    };
    extract.event_context = &got.events;
    chmtree_extract_result result{};
    result.size = sizeof result;
    got.status = chmtree_extract_into(file, dirfd, &extract, &result);
    ::close(dirfd);
    chmtree_close(file);
    got.entries = result.entries;
    got.missing = result.missing;
    got.tree = chmt_list_tree(out);
    return got;
}

// Descriptors this process has open.
int chmt_open_descriptors() {
    int open = 0;
    for (int fd = 0; fd < 4096; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    return open;
}

class ExtractTest : public ::testing::Test {
protected:
    ChmtTempDir dir;
    int cases = 0;
    std::string container(const ChmwBuilder& b) {
        const std::string path = dir / ("c" + std::to_string(cases++) + ".chm");
        EXPECT_TRUE(chmw_write_file(path, chmw_build(b)));
        return path;
    }
    std::string fresh_out() { return dir / ("out" + std::to_string(cases++)); }
};

// What an extraction meets in a directory that holds something already: a regular file of an
// entry's name, longer than its object, is emptied before it is written, so no stale tail is
// left; a hard link there (another name of a file elsewhere) and a FIFO are never written, stop
// the extraction with their message and leave no descriptor open; on one thread and on four.
TEST_F(ExtractTest, IntoADirectoryThatHoldsSomething) {
    const std::string path = container(chmt_pages());
    const std::string victim = dir / "victim";
    ASSERT_TRUE(chmw_write_file(victim, chmw_bytes("the user's own")));
    struct Case {
        const char* what;
        void (*plant)(const std::string& out, const std::string& victim);
        chmtree_status status;
        std::string fatal;  // the fatal event's text
    };
    const Case cases[] = {
        {"a longer file of the name",
         [](const std::string& out, const std::string&) {
             ASSERT_TRUE(chmw_write_file(out + "/top.htm", ChmwBytes(5000, 'z')));
         },
         CHMTREE_OK, ""},
        {"a hard link at a file's name",
         [](const std::string& out, const std::string& victim) {
             ASSERT_EQ(::link(victim.c_str(), (out + "/top.htm").c_str()), 0);
         },
         CHMTREE_EXTRACT_FAILED, "Couldn't open top.htm\nfopen: Too many links\n"},
        {"a FIFO at a file's name",
         [](const std::string& out, const std::string&) {
             ASSERT_EQ(::mkfifo((out + "/top.htm").c_str(), 0666), 0);
         },
         CHMTREE_EXTRACT_FAILED, "Couldn't open top.htm\nfopen: Not a regular file\n"},
    };
    const Extracted clean = chmt_extract(path, fresh_out(), 1);
    ASSERT_EQ(clean.status, CHMTREE_OK);
    for (const Case& c : cases) {
        ChmtTree trees[2];
        for (const unsigned threads : {1u, 4u}) {
            const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " thread(s)";
            const std::string out = fresh_out();
            ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
            c.plant(out, victim);
            const int before = chmt_open_descriptors();
            ::alarm(60);  // where the extraction would wait on the FIFO
            const Extracted got = chmt_extract(path, out, threads, {}, true);
            ::alarm(0);
            EXPECT_EQ(chmt_open_descriptors(), before) << what << ": a descriptor is left open";
            EXPECT_EQ(got.status, c.status) << what;
            if (c.fatal.empty()) {
                EXPECT_EQ(got.events, clean.events) << what;
                EXPECT_EQ(chmt_tree_diff(clean.tree, got.tree), "") << what << ": the file is not its object";
            } else {
                ASSERT_FALSE(got.events.empty()) << what;
                EXPECT_EQ(got.events.back(), "4 - 11: " + c.fatal) << what;
            }
            trees[threads == 1 ? 0 : 1] = got.tree;
        }
        EXPECT_EQ(chmt_tree_diff(trees[0], trees[1]), "") << c.what << ": one thread and four";
    }
    EXPECT_EQ(chmt_read_text(victim), "the user's own");
}

// With the stop flag set before the call, nothing is written and nothing is told: the call says
// it was interrupted, and no fatal event with an empty text comes.
TEST_F(ExtractTest, StopFlagSetBeforeTheCallStopsItAtOnce) {
    const std::string path = container(chmt_pages());
    for (const unsigned threads : {0u, 1u, 4u}) {
        volatile sig_atomic_t stop = 1;
        chmtree_extract_options options{};
        options.stop = &stop;
        const Extracted got = chmt_extract(path, fresh_out(), threads, options);
        EXPECT_EQ(got.status, CHMTREE_EXTRACT_INTERRUPTED) << threads;
        EXPECT_TRUE(got.events.empty()) << threads << ": " << (got.events.empty() ? "" : got.events.front());
        EXPECT_TRUE(got.tree.empty()) << threads;
    }
}

// A file listed twice whose bytes turn out to be lost while it is written (a damaged stretch of
// its compressed section) is named once for each listing, and counted so, as a walk in table
// order names it; on four threads as on one.
TEST_F(ExtractTest, ANameListedTwiceIsLostOncePerListing) {
    ChmwBuilder b = chmt_pages(1, 400);
    const size_t pages = b.items.size();
    for (size_t i = 0; i < pages; ++i) {
        if (b.items[i].name.back() != '/') chmw_add_file(b, b.items[i].name, "listed again", 0);
    }
    chmw_compress(b, 1, 15);
    ChmwSection& packed = b.sections[1];
    ASSERT_GE(packed.frame_offsets.size(), 4u);
    const size_t middle = size_t(packed.frame_offsets[1] + packed.frame_offsets[2]) / 2;
    for (size_t i = 0; i < 64; ++i) packed.lzx[middle + i] = uint8_t(i * 37 + 11);
    const std::string path = container(b);
    std::vector<std::string> events[2];
    for (const unsigned threads : {1u, 4u}) {
        const Extracted got = chmt_extract(path, fresh_out(), threads);
        EXPECT_EQ(got.status, CHMTREE_OK);
        std::map<std::string, int> lost;
        for (const std::string& event : got.events) {
            if (event.rfind("2 ", 0) == 0) ++lost[event.substr(2, event.find(' ', 2) - 2)];
        }
        ASSERT_FALSE(lost.empty()) << "the damage loses nothing";
        for (const auto& [name, times] : lost) EXPECT_EQ(times, 2) << name << ", " << threads << " thread(s)";
        EXPECT_EQ(got.missing, 2 * lost.size()) << threads;
        EXPECT_EQ(got.entries, 6u + 2 * 301u);
        events[threads == 1 ? 0 : 1] = got.events;
    }
    EXPECT_EQ(events[0], events[1]);
}

// 100 entries over one 64 KB object give 6.4 MB from a file of 64 KB. A cap of 1 MB: in table
// order, the files that fit are written and the rest come out empty and are named lost (a small
// one after them still fits); on four threads as on one.
TEST_F(ExtractTest, MaxBytesCapsWhatAnExtractionWrites) {
    ChmwBuilder b = chmt_pages();
    ChmwBytes shared(65536);
    for (size_t i = 0; i < shared.size(); ++i) shared[i] = uint8_t(i * 2654435761u >> 13);
    const uint32_t offset = uint32_t(b.sections[0].data.size());
    chmw_place(b, 0, offset, shared);
    for (int i = 0; i < 100; ++i) chmw_add_entry(b, "/over/o" + std::to_string(i) + ".bin", 0, offset, shared.size());
    chmw_add_file(b, "/small.txt", "small");
    const std::string path = container(b);
    uint64_t pages = 0;
    for (const ChmwItem& item : b.items) {
        if ((item.name.rfind("/f", 0) == 0 || item.name == "/top.htm") && item.name.back() != '/') pages += item.length;
    }
    chmtree_extract_options cap{};
    cap.max_bytes = pages + 5 + 10 * shared.size() + 1000;
    std::vector<std::string> events[2];
    for (const unsigned threads : {1u, 4u}) {
        const Extracted got = chmt_extract(path, fresh_out(), threads, cap);
        EXPECT_EQ(got.status, CHMTREE_OK);
        EXPECT_EQ(got.missing, 90u) << threads;
        uint64_t written = 0;
        for (const auto& [name, node] : got.tree) written += node.size;
        EXPECT_LE(written, cap.max_bytes) << threads;
        EXPECT_EQ(got.tree.at("over/o9.bin").size, shared.size()) << threads;
        EXPECT_EQ(got.tree.at("over/o10.bin").size, 0u) << threads;
        EXPECT_EQ(got.tree.at("small.txt").size, 5u) << threads << ": a small file after the cap still fits";
        ASSERT_EQ(got.events.size(), 90u) << threads;
        EXPECT_EQ(got.events.front(), "2 /over/o10.bin " + std::to_string(int(CHMTREE_LOST_OVER_LIMIT)) +
                                          ": Couldn't read over/o10.bin: over the limit on bytes written\n");
        events[threads == 1 ? 0 : 1] = got.events;
    }
    EXPECT_EQ(events[0], events[1]);
    EXPECT_STREQ(chmtree_status_text(CHMTREE_LOST_OVER_LIMIT), "over the limit on bytes written");
    // Without a cap, every one is written.
    const Extracted all = chmt_extract(path, fresh_out(), 4);
    EXPECT_EQ(all.missing, 0u);
}

// A pipe cannot be read at random: opening one says so (errno ESPIPE), rather than finding no
// help file in it.
TEST_F(ExtractTest, APipeIsNoFileToOpen) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const ChmwBytes bytes = chmw_build(chmt_pages());
    (void)!::write(ends[1], bytes.data(), 4096);
    chmtree_file* file = nullptr;
    errno = 0;
    EXPECT_EQ(chmtree_open_fd(ends[0], nullptr, &file), CHMTREE_SYSTEM_ERROR);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(file, nullptr);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
