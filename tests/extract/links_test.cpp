// Links another user puts into a world-writable output directory: at a folder the
// container does not list, at a listed folder, at a file's name, at the parent of a listed
// folder, and in place of a folder the walk has just made (the seam after a folder is made makes
// that race happen at one fixed point). Nothing is ever written through one, on one thread or on
// many; the run stops with the message that names the link's entry.
#include <fcntl.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "output_fixture.h"

namespace {

const std::string k_loop = "Too many levels of symbolic links";

// Moves the folder `rel` of out/ aside (to out/moved) and puts a link to outside/ in its place.
void swap_for_link(const std::string& out, const std::string& outside, const std::string& rel) {
    ASSERT_EQ(std::rename((out + "/" + rel).c_str(), (out + "/moved").c_str()), 0) << rel;
    ASSERT_EQ(::symlink(outside.c_str(), (out + "/" + rel).c_str()), 0) << rel;
}

struct LinkCase {
    const char* what;
    const char* planted;     // a link to outside/ put at this path of out/ before the walk; or null
    const char* swapped;     // a folder swapped for a link to outside/ as soon as it is made; or null
    std::string one;         // what a run in table order prints
    std::string many;        // and in section order, on one thread or several ("" for the same)
    bool hard = false;       // the planted link is a hard link, another name of outside/'s file
};

const LinkCase k_links[] = {
    {"a link at a folder the container does not list", "functions", nullptr,
     "Couldn't open functions/fn0.html\nfopen: " + k_loop + "\n", ""},
    {"a link at a listed folder", "f3", nullptr, "mkdir failed on f3\nmkdir: File exists\n", ""},
    {"a link at a file's name", "top.htm", nullptr, "Couldn't open top.htm\nfopen: " + k_loop + "\n", ""},
    // Emptying it would empty the user's own file of that other name.
    {"a hard link at a file's name", "top.htm", nullptr, "Couldn't open top.htm\nfopen: Too many links\n", "", true},
    {"a link at the unlisted parent of a listed folder", "deep", nullptr,
     "mkdir failed on deep/sub\nmkdir: " + k_loop + "\n", ""},
    {"an unlisted folder swapped for a link once made", nullptr, "functions",
     "Couldn't open functions/fn0.html\nfopen: " + k_loop + "\n", ""},
    // In section order every folder is made before the first file: the files of f2 meet the link,
    // and the walk in table order after the threads meets it at the first of them.
    {"a listed folder swapped for a link once made", nullptr, "f2", "Couldn't open f2/p0.htm\nfopen: " + k_loop + "\n",
     ""},
};

TEST_F(OutputTest, NothingIsWrittenThroughALink) {
    const std::vector<std::string> victims = {"top.htm=the user's own", "fn0.html=the user's own"};
    for (const LinkCase& c : k_links) {
        // 0: in table order from the start; 1 and 4: in section order, undone and run in table
        // order after a failure.
        ChmtTree trees[3];
        for (const unsigned threads : {0u, 1u, 4u}) {
            const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " thread(s)";
            fresh(victims);
            if (c.hard) {
                ASSERT_EQ(::link((outside + "/top.htm").c_str(), (out + "/" + c.planted).c_str()), 0);
            } else if (c.planted != nullptr) {
                ASSERT_EQ(::symlink((outside + (c.planted == std::string("top.htm") ? "/top.htm" : "")).c_str(),
                                    (out + "/" + c.planted).c_str()),
                          0);
            }
            bool swapped = false;
            if (c.swapped != nullptr) {
                ChmtHooks::folder_made = [&](const std::string& rel) {
                    if (rel != c.swapped || swapped) return;
                    swapped = true;
                    swap_for_link(out, outside, rel);
                };
                ChmtHooks::install();
            }
            const ChmtWalk walk = this->walk(chmt_tree_container(), threads);
            ChmtHooks::clear();
            EXPECT_EQ(walk.err, threads > 0 && !c.many.empty() ? c.many : c.one) << what;
            EXPECT_EQ(swapped, c.swapped != nullptr) << what;
            expect_outside_untouched(victims, what);
            trees[std::min(threads, 2u)] = walk.tree;
        }
        EXPECT_EQ(chmt_tree_diff(trees[1], trees[2]), "") << c.what << ": one thread and several";
        if (c.many.empty()) {
            EXPECT_EQ(chmt_tree_diff(trees[0], trees[1]), "") << c.what;
        }
    }
}

// Something that is not a regular file at a file's name (a FIFO that nobody reads, one that
// someone reads, a socket, a device) is never opened to be written, and never waited on: the run
// stops at once with a message that says what is in the way, on one thread and on several. An
// alarm ends the test where the walk would wait.
TEST_F(OutputTest, SpecialFilesInTheWayStopTheRunAtOnce) {
    const std::string refused = "Couldn't open top.htm\nfopen: Not a regular file\n";
    struct Special {
        const char* what;
        int (*make)(const std::string& path, int* held);  // 0, or -1 where this system cannot
    };
    const Special specials[] = {
        {"a FIFO nobody reads", [](const std::string& path, int*) { return ::mkfifo(path.c_str(), 0666); }},
        {"a FIFO someone reads",
         [](const std::string& path, int* held) {
             if (::mkfifo(path.c_str(), 0666) != 0) return -1;
             *held = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
             return *held >= 0 ? 0 : -1;
         }},
        {"a socket",
         [](const std::string& path, int* held) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (path.size() >= sizeof address.sun_path) return -1;
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             *held = ::socket(AF_UNIX, SOCK_STREAM, 0);
             return *held >= 0 && ::bind(*held, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
         }},
        {"a device",
         [](const std::string& path, int*) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)); }},
    };
    for (const Special& special : specials) {
        ChmtTree trees[3];
        for (const unsigned threads : {0u, 1u, 4u}) {
            const std::string what = std::string(special.what) + ", " + std::to_string(threads) + " thread(s)";
            fresh();
            int held = -1;
            if (special.make(out + "/top.htm", &held) != 0) {
                if (held >= 0) ::close(held);
                std::printf("[ SKIPPED  ] %s: cannot be made here (%s)\n", what.c_str(), std::strerror(errno));
                break;
            }
            ::alarm(60);
            const ChmtWalk walk = this->walk(chmt_tree_container(), threads);
            ::alarm(0);
            if (held >= 0) ::close(held);
            EXPECT_EQ(walk.err, refused) << what;
            trees[std::min(threads, 2u)] = walk.tree;
            EXPECT_EQ(walk.tree.count("top.htm"), 1u) << what << ": what was in the way is left";
        }
        EXPECT_EQ(chmt_tree_diff(trees[0], trees[1]), "") << special.what;
        EXPECT_EQ(chmt_tree_diff(trees[1], trees[2]), "") << special.what;
    }
}

}  // namespace
