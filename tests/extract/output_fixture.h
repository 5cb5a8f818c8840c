// Fixture for the tests that run the walk in this process, so that the test seams of the driver
// library can act at fixed points of it: a container of enough files for several threads, its
// plan, and an output directory "out" beside a folder "outside" that nothing may ever reach.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "extract/chmtree_writers.h"
#include "support/chm_writer.h"
#include "support/test_env.h"

// The container, in this table order: the listed folders f0 .. f5 of 50 files each, top.htm,
// 42 files in functions/ (a folder it does not list), and the listed folder deep/sub/ whose parent
// deep/ it does not list, with one file.
inline ChmwBuilder chmt_tree_container() {
    ChmwBuilder b = chmw_builder();
    for (int f = 0; f < 6; ++f) {
        const std::string folder = "/f" + std::to_string(f) + "/";
        chmw_add_dir(b, folder);
        for (int i = 0; i < 50; ++i) {
            chmw_add_file(b, folder + "p" + std::to_string(i) + ".htm", std::string(size_t(100 + i), char('a' + f)));
        }
        if (f == 2) chmw_add_file(b, "/top.htm", "top");
    }
    for (int i = 0; i < 42; ++i) chmw_add_file(b, "/functions/fn" + std::to_string(i) + ".html", "fn" + std::to_string(i));
    chmw_add_dir(b, "/deep/sub/");
    chmw_add_file(b, "/deep/sub/x.htm", "x");
    return b;
}

// The seams of the output layer (ChmtreeHooks), each calling a std::function that the case sets,
// for the walks after install(); all cleared between cases.
struct ChmtHooks {
    static inline std::function<void(const std::string&)> folder_made;
    static inline std::function<void(const std::string&)> file_written;
    static inline std::function<int(int, const std::string&)> close_file;
    static inline void (*file_name)(char* name) = nullptr;  // passed whether installed or not
    static inline bool installed = false;
    static void install() { installed = true; }
    static void clear() {
        folder_made = nullptr;
        file_written = nullptr;
        close_file = nullptr;
        file_name = nullptr;
        installed = false;
    }
    // The record a walk's output carries.
    static ChmtreeHooks record() {
        ChmtreeHooks hooks;
        if (file_name != nullptr) hooks.file_name = [](void*, char* name) { file_name(name); };
        if (!installed) return hooks;
        hooks.folder_made = [](void*, const char* rel) {
            if (folder_made) folder_made(rel);
        };
        hooks.file_written = [](void*, const char* rel) {
            if (file_written) file_written(rel);
        };
        hooks.close = [](void*, int fd, const char* rel) { return close_file ? close_file(fd, rel) : ::close(fd); };
        return hooks;
    }
};

// What a walk left: its lines and fatal message (as the command prints them), and the tree;
// whether the stop flag ended it.
struct ChmtWalk {
    std::string err;
    ChmtTree tree;
    bool stopped = false;
};

class OutputTest : public ::testing::Test {
protected:
    ChmtTempDir dir;
    std::string out = dir / "out";
    std::string outside = dir / "outside";

    void SetUp() override { ChmtHooks::clear(); }
    void TearDown() override { ChmtHooks::clear(); }

    // A fresh, empty out/ and outside/ (holding `victims`: name=content).
    void fresh(const std::vector<std::string>& victims = {}) {
        std::filesystem::remove_all(out);
        std::filesystem::remove_all(outside);
        ::mkdir(out.c_str(), 0777);
        ::mkdir(outside.c_str(), 0777);
        for (const std::string& v : victims) {
            const size_t eq = v.find('=');
            chmw_write_file(outside + "/" + v.substr(0, eq), chmw_bytes(v.substr(eq + 1)));
        }
    }

    // Plans `b` and writes it into out/ on `threads` threads (0: in table order), as the command
    // does, with `stop` as the stop flag; the fatal message is followed by what could not be
    // removed after it.
    ChmtWalk walk(const ChmwBuilder& b, unsigned threads, const volatile sig_atomic_t* stop = nullptr) {
        ChmtWalk result;
        const std::string container = dir / "c.chm";
        EXPECT_TRUE(chmw_write_file(container, chmw_build(b)));
        ChmFile* chm = chm_openfile(container.c_str());
        EXPECT_NE(chm, nullptr);
        if (chm == nullptr) return result;
        ChmtreePlan plan = chmtree_plan(chm);
        ChmtreeOutput root;
        root.root = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
        root.stop = stop;
        root.hooks = ChmtHooks::record();
        ChmtreeTeller tell;
        tell.tell = [](void* context, const ChmtreePlanEntry&, ChmtreeLine, const std::string& text) {
            *static_cast<std::string*>(context) += text;
        };
        tell.context = &result.err;
        EXPECT_GE(root.root, 0);
        ChmtreeFailure left;
        const ChmtreeFailure failure = chmtree_write_tree(chm, plan, root, tell, threads, &left);
        ::close(root.root);
        chm_closefile(chm);
        result.err += chmtree_failure_text(failure) + chmtree_failure_text(left);
        result.stopped = failure.step == CHMTREE_STEP_STOPPED;
        result.tree = chmt_list_tree(out);
        return result;
    }

    // outside/ holds exactly `victims`, and nothing but c.chm, out/ and outside/ is in the temp dir.
    void expect_outside_untouched(const std::vector<std::string>& victims, const std::string& what) {
        EXPECT_EQ(chmt_tree_diff(chmt_tree_of(victims), chmt_list_tree(outside)), "") << what;
        for (const auto& item : std::filesystem::directory_iterator(dir.path)) {
            const std::string name = item.path().filename().string();
            EXPECT_TRUE(name == "c.chm" || name == "out" || name == "outside") << what << ": " << name;
        }
    }
};
