// The walk on several threads: how many threads it gets, that it is taken at all, and how it ends
// when something fails part way, so that the walk in table order after the threads meets the
// failure where one thread meets it and removes what the threads wrote beyond it: a folder made
// by someone else before the walk makes it, a link in place of a folder the walk writes in, a
// link planted in a folder the walk made, a write error on close, a folder made read-only part
// way, and a folder that cannot be removed because something else is in it.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "output_fixture.h"

namespace {

struct ThreadsCase {
    unsigned processors;
    size_t files;
    unsigned descriptors;
    unsigned threads;
};

TEST(WriterThreads, AsManyAsTheProcessorsAndTheDescriptorsAllow) {
    const unsigned per = CHMTREE_DESCRIPTORS_PER_WRITER;
    const unsigned reserve = CHMTREE_DESCRIPTOR_RESERVE;
    const size_t enough = CHMTREE_PARALLEL_MIN_FILES;
    const ThreadsCase cases[] = {
        {1, 100000, 1000, 1},                 // one processor: this thread alone
        {2, 100000, 1000, 2},
        {10, 100000, 1000, 10},
        {64, 100000, 1000, CHMTREE_MAX_WRITERS},  // never more than the file system takes
        {8, enough - 1, 1000, 1},             // too few files to be worth it
        {8, enough, 1000, 8},
        {8, 100000, 0, 1},                    // the descriptors cannot be told
        {8, 100000, reserve + 2 * per - 1, 1},  // not enough for two
        {8, 100000, reserve + 2 * per, 2},
        {8, 100000, reserve + 3 * per + 1, 3},
        {8, 100000, reserve + 8 * per, 8},
        {8, 100000, reserve - 1, 1},
    };
    for (const ThreadsCase& c : cases) {
        EXPECT_EQ(chmtree_writer_threads(c.processors, c.files, c.descriptors), c.threads)
            << c.processors << " processors, " << c.files << " files, " << c.descriptors << " descriptors";
    }
}

// Each descriptor opened is one fewer free; the count stops where it is asked to.
TEST(WriterThreads, FreeDescriptorsAreCountedUnderTheLimit) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = -1;
    unsigned in_use = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) {
            highest = fd;
            ++in_use;
        }
    }
    struct rlimit lower = saved;
    lower.rlim_cur = rlim_t(highest + 1 + 20);
    ASSERT_LE(lower.rlim_cur, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
    const unsigned free = unsigned(highest + 1 + 20) - in_use;
    EXPECT_EQ(chmtree_free_descriptors(1000), free);
    EXPECT_EQ(chmtree_free_descriptors(5), 5u);
    const int fds[3] = {::dup(0), ::dup(0), ::dup(0)};
    EXPECT_EQ(chmtree_free_descriptors(1000), free - 3);
    for (const int fd : fds) ::close(fd);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// The walk on several threads really runs on several: the files are written by more than one.
// The first thread to write a file waits (for a while at most) until another one writes, so that
// one fast thread cannot take every folder before the others start (it did under qemu).
TEST_F(OutputTest, SeveralThreadsWriteTheFiles) {
    for (const unsigned threads : {1u, 4u}) {
        fresh();
        std::mutex lock;
        std::condition_variable another;
        std::set<std::thread::id> writers;
        bool waited = false;
        ChmtHooks::file_written = [&](const std::string&) {
            std::unique_lock<std::mutex> hold(lock);
            writers.insert(std::this_thread::get_id());
            another.notify_all();
            if (threads > 1 && !waited) {
                waited = true;
                another.wait_for(hold, std::chrono::seconds(30), [&] { return writers.size() > 1; });
            }
        };
        ChmtHooks::install();
        const ChmtWalk walk = this->walk(chmt_tree_container(), threads);
        ChmtHooks::clear();
        EXPECT_EQ(walk.err, "");
        EXPECT_EQ(walk.tree.size(), 6u * 51 + 1 + 1 + 42 + 3);
        if (threads == 1) {
            EXPECT_EQ(writers, std::set<std::thread::id>{std::this_thread::get_id()});
        } else {
            EXPECT_GT(writers.size(), 1u) << "the walk on several threads was not taken";
        }
    }
}

struct UndoCase {
    const char* what;
    std::function<void(OutputTest&, bool& acted)> arm;  // sets the seams
    std::vector<std::string> victims;                    // outside/ before and after
    std::string one;                                     // what a run in table order prints
    std::string many;                                    // and in section order ("" for the same, and the same tree)
    std::string absent = "";                             // a path that must not be left
};

// A link to outside/fn0.html .. : the user's own files, which the walk must not touch.
std::vector<std::string> function_victims() {
    std::vector<std::string> victims;
    for (int i = 0; i < 42; ++i) victims.push_back("fn" + std::to_string(i) + ".html=the user's own");
    return victims;
}

class UndoTest : public OutputTest {
public:
    std::string out_path() const { return out; }
    std::string outside_path() const { return outside; }

    // The case in table order from the start (0) and in section order on one thread and on four:
    // what each prints, and that several threads leave what one does, and where `many` is "",
    // what a walk in table order leaves. The container lists f0/p0.htm again at its end: the file
    // of its first listing stays where a failure comes between the two.
    void expect_as_on_one_thread(const UndoCase& c) {
        ChmtTree trees[3];
        for (const unsigned threads : {0u, 1u, 4u}) {
            const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " thread(s)";
            // A folder a case made read-only is writable again, to be emptied.
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(out, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0777);
            }
            fresh(c.victims);
            bool acted = false;
            c.arm(*this, acted);
            ChmtHooks::install();
            ChmwBuilder b = chmt_tree_container();
            chmw_add_file(b, "/f0/p0.htm", "listed again");
            const ChmtWalk walk = this->walk(b, threads);
            ChmtHooks::clear();
            EXPECT_TRUE(acted) << what << ": the seam was never reached";
            EXPECT_EQ(walk.err, threads > 0 && !c.many.empty() ? c.many : c.one) << what;
            expect_outside_untouched(c.victims, what);
            if (!c.absent.empty()) {
                EXPECT_EQ(walk.tree.count(c.absent), 0u) << what << ": the incomplete file is left";
            }
            trees[std::min(threads, 2u)] = walk.tree;
        }
        EXPECT_EQ(chmt_tree_diff(trees[1], trees[2]), "") << c.what << ": one thread and several";
        if (c.many.empty()) {
            EXPECT_EQ(chmt_tree_diff(trees[0], trees[1]), "") << c.what;
        }
    }
};

TEST_F(UndoTest, FailuresPartWayEndAsOnOneThread) {
    const std::string loop = "Too many levels of symbolic links";
    const UndoCase cases[] = {
        {"a folder made by someone else before the walk makes it",
         [](OutputTest& t, bool& acted) {
             const std::string out = static_cast<UndoTest&>(t).out_path();
             ChmtHooks::folder_made = [out, &acted](const std::string& rel) {
                 if (rel == "f1" && !acted) acted = ::mkdir((out + "/f2").c_str(), 0777) == 0;
             };
         },
         {}, "mkdir failed on f2\nmkdir: File exists\n", ""},
        // The folder functions/ goes aside with four of its files, a link to outside/ takes its
        // place, and a link at the sixth file's name stops the walk: files of that folder are
        // written through the descriptor held of it, the walk in table order meets the link in
        // the folder's place, and none of the user's files of those names is touched.
        {"a link in place of a folder the walk writes in",
         [](OutputTest& t, bool& acted) {
             const std::string out = static_cast<UndoTest&>(t).out_path();
             const std::string outside = static_cast<UndoTest&>(t).outside_path();
             ChmtHooks::file_written = [out, outside, &acted](const std::string& rel) {
                 if (rel != "functions/fn3.html" || acted) return;
                 acted = true;
                 ASSERT_EQ(std::rename((out + "/functions").c_str(), (out + "/moved").c_str()), 0);
                 ASSERT_EQ(::symlink(outside.c_str(), (out + "/functions").c_str()), 0);
                 ASSERT_EQ(::symlink((outside + "/fn5.html").c_str(), (out + "/moved/fn5.html").c_str()), 0);
             };
         },
         function_victims(), "Couldn't open functions/fn5.html\nfopen: " + loop + "\n", ""},
        // Another's link inside a folder this run made, as soon as the folder is there: the files
        // before it in that folder stay, those after it and the folders after it do not.
        {"a link planted in a folder the walk made",
         [](OutputTest& t, bool& acted) {
             const std::string out = static_cast<UndoTest&>(t).out_path();
             const std::string outside = static_cast<UndoTest&>(t).outside_path();
             ChmtHooks::folder_made = [out, outside, &acted](const std::string& rel) {
                 if (rel != "f3" || acted) return;
                 acted = true;
                 ASSERT_EQ(::symlink((outside + "/top.htm").c_str(), (out + "/f3/p20.htm").c_str()), 0);
             };
         },
         {"top.htm=the user's own"}, "Couldn't open f3/p20.htm\nfopen: " + loop + "\n", ""},
        // A FIFO in place of a file, as soon as its folder is there: refused without waiting for
        // a reader, and the run ends there as on one thread.
        {"a FIFO planted in a folder the walk made",
         [](OutputTest& t, bool& acted) {
             const std::string out = static_cast<UndoTest&>(t).out_path();
             ChmtHooks::folder_made = [out, &acted](const std::string& rel) {
                 if (rel != "f1" || acted) return;
                 acted = true;
                 ASSERT_EQ(::mkfifo((out + "/f1/p7.htm").c_str(), 0666), 0);
             };
         },
         {}, "Couldn't open f1/p7.htm\nfopen: Not a regular file\n", ""},
        {"a write error on close",
         [](OutputTest&, bool& acted) {
             ChmtHooks::close_file = [&acted](int fd, const std::string& rel) {
                 const int closed = ::close(fd);
                 if (rel != "f3/p10.htm") return closed;
                 acted = true;
                 errno = EIO;
                 return -1;
             };
         },
         {}, "Couldn't write f3/p10.htm\nfclose: Input/output error\n", "", "f3/p10.htm"},
        // Something of another's in a folder made ahead of its place, and a link that stops the
        // walk before it: the folder cannot be removed, and is named after the fatal condition.
        // On one thread in table order, the link comes after top.htm is written, and cannot be
        // made.
        {"a folder made ahead that cannot be removed",
         [](OutputTest& t, bool& acted) {
             const std::string out = static_cast<UndoTest&>(t).out_path();
             const std::string outside = static_cast<UndoTest&>(t).outside_path();
             ChmtHooks::folder_made = [out, outside, &acted](const std::string& rel) {
                 if (rel != "f4" || acted) return;
                 acted = true;
                 ASSERT_TRUE(chmw_write_file(out + "/f4/intruder", chmw_bytes("another's")));
                 const int planted = ::symlink((outside + "/top.htm").c_str(), (out + "/top.htm").c_str());
                 (void)planted;
             };
         },
         {}, "", "Couldn't open top.htm\nfopen: " + loop + "\nCouldn't remove f4\nremove: Directory not empty\n"},
    };
    ::alarm(120);  // where a walk would wait on the FIFO
    for (const UndoCase& c : cases) expect_as_on_one_thread(c);
    ::alarm(0);
}

// The user makes a folder that the walk made read-only while its files are written: the run
// stops at the first file that cannot be made there, as on one thread, and leaves what one
// thread leaves. As root a mode stops nothing: the case runs as an ordinary user, in a process of
// its own.
TEST_F(UndoTest, AFolderMadeReadOnlyPartWayEndsAsOnOneThread) {
    const UndoCase c{"a folder made read-only part way",
                     [](OutputTest& t, bool& acted) {
                         const std::string out = static_cast<UndoTest&>(t).out_path();
                         ChmtHooks::file_written = [out, &acted](const std::string& rel) {
                             if (rel != "f3/p10.htm" || acted) return;
                             acted = ::chmod((out + "/f3").c_str(), 0555) == 0;
                         };
                     },
                     {}, "Couldn't open f3/p11.htm\nfopen: Permission denied\n", ""};
    if (::geteuid() != 0) {
        expect_as_on_one_thread(c);
        return;
    }
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    EXPECT_EXIT(
        {
            const int nobody = 65534;
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) std::_Exit(3);
            ::dup2(2, 1);  // what fails is told on the standard error, which the test shows
            expect_as_on_one_thread(c);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "(exit status 3: the case could not be run as an ordinary user)";
}

// A file that was in the output directory before the walk, at a name that a run on one thread
// does not reach (it stops at a link before): the walk in section order, which would come to it
// first, leaves it as it is too, and so does its undo, as a run on one thread does.
TEST_F(UndoTest, AFileThatWasThereIsLeftWhereARunOnOneThreadLeavesIt) {
    ChmwBuilder b = chmw_builder();
    const uint32_t c = chmw_add_section(b, "MSCompressed", true);
    // In table order first; in section order after the stored files of its folder.
    chmw_add_file(b, "/linked.htm", std::string(900, 'c'), c);
    chmw_add_file(b, "/stored.htm", "stored");
    chmw_compress(b, c, 15);
    const std::string own = "the user's own, longer than the object";
    for (const unsigned threads : {0u, 1u, 4u}) {
        const std::string what = std::to_string(threads) + " thread(s)";
        fresh({"linked.htm=the user's own"});
        ASSERT_TRUE(chmw_write_file(out + "/stored.htm", chmw_bytes(own)));
        ASSERT_EQ(::symlink((outside + "/linked.htm").c_str(), (out + "/linked.htm").c_str()), 0);
        const ChmtWalk walk = this->walk(b, threads);
        EXPECT_EQ(walk.err, "Couldn't open linked.htm\nfopen: Too many levels of symbolic links\n") << what;
        EXPECT_EQ(chmt_read_text(out + "/stored.htm"), own) << what;
        expect_outside_untouched({"linked.htm=the user's own"}, what);
    }
}

}  // namespace

// A reader made ready for a plan holds, from the start, the buffer for the first piece of an
// object in two intervals, however small the stored objects are: a worker then asks for no memory
// on its way, where a refusal could no longer be handed back safely.
TEST_F(OutputTest, AReadyReaderHoldsTheFirstPieceOfAnObjectInTwoIntervals) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/plain.txt", "plain");
    const uint32_t c = chmw_add_section(b, "MSCompressed", true);
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + " of a page in two intervals\n";
    chmw_add_file(b, "/two.htm", text, c);
    chmw_compress(b, c, 16);
    const std::string container = dir / "c.chm";
    ASSERT_TRUE(chmw_write_file(container, chmw_build(b)));
    ChmFile* chm = chm_openfile(container.c_str());
    ASSERT_NE(chm, nullptr);
    const ChmtreePlan plan = chmtree_plan(chm);
    const std::unique_ptr<ChmtreeObjectReader> reader = chmtree_ready_reader(chmtree_reader_needs(plan));
    ASSERT_NE(reader, nullptr);
    EXPECT_GE(reader->buffer.capacity(), size_t(65536));  // the object's bytes in its first interval
    chm_closefile(chm);
}
