// The command line, the output directory and the container: every way the command refuses to
// start, with its message and status, and the path forms it accepts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/chmtree_command.h"
#include "support/driver_fixture.h"

namespace {

ChmwBytes small_container() {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/index.htm", "<html>index</html>");
    return chmw_build(b);
}

struct UsageCase {
    std::vector<std::string> argv;
    std::string message;
};

TEST_F(DriverTest, WrongArgumentCountPrintsUsageAndCreatesNothing) {
    const UsageCase cases[] = {
        {{"chmtree"}, "Usage: chmtree chmfile outdir\n"},
        {{"chmtree", "c.chm"}, "Usage: chmtree chmfile outdir\n"},
        {{"chmtree", "c.chm", "out", "extra"}, "Usage: chmtree chmfile outdir\n"},
        {{"chmtree", "c.chm", "out", ""}, "Usage: chmtree chmfile outdir\n"},
        {{"/opt/bin/my-chm", "c.chm"}, "Usage: /opt/bin/my-chm chmfile outdir\n"},
        {{"", "c.chm", "out", "x", "y"}, "Usage:  chmfile outdir\n"},
        {{"%s %d", "c.chm"}, "Usage: %s %d chmfile outdir\n"},
    };
    for (const UsageCase& c : cases) {
        fresh();
        ASSERT_TRUE(chmw_write_file(at("c.chm"), small_container()));
        ChmtRun run = run_args(c.argv);
        EXPECT_EQ(run.exit_code, 255) << c.message;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(chmt_list_tree(work), chmt_tree_of({"c.chm=" + chmt_read_text(at("c.chm"))})) << c.message;
    }
}

TEST_F(DriverTest, ExistingOutputDirectoryIsRefused) {
    struct {
        const char* outdir;
        bool make_file;  // a file of that name rather than a directory
    } cases[] = {{"out", false}, {"out/", false}, {"./out", false}, {"out", true}};
    for (const auto& c : cases) {
        fresh();
        if (c.make_file) {
            ASSERT_TRUE(chmw_write_file(at("out"), chmw_bytes("not a dir")));
        } else {
            ASSERT_EQ(::mkdir(at("out").c_str(), 0777), 0);
        }
        // No container at all: it is never opened.
        ChmtRun run = run_args({"chmtree", "missing.chm", c.outdir});
        EXPECT_EQ(run.exit_code, 255) << c.outdir;
        EXPECT_EQ(run.err, std::string("Directory ") + c.outdir +
                               " already exists; you must specify a new directory.\n");
        if (!c.make_file) {
            EXPECT_TRUE(out_tree().empty());
        }
    }
}

TEST_F(DriverTest, OutputDirectoryThatCannotBeCreated) {
    ASSERT_TRUE(chmw_write_file(at("c.chm"), small_container()));
    ChmtRun run = run_args({"chmtree", "c.chm", "no-such-parent/out"});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.err, "mkdir: No such file or directory\n");
    EXPECT_EQ(chmt_list_tree(work).size(), 1u);

    run = run_args({"chmtree", "c.chm", "c.chm/out"});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.err, "mkdir: Not a directory\n");
}

TEST_F(DriverTest, MissingContainerLeavesTheEmptyOutputDirectory) {
    ChmtRun run = run_args({"chmtree", "missing.chm", "out"});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.err, "chm_openfile: No such file or directory\n");
    EXPECT_EQ(chmt_list_tree(work), chmt_tree_of({"out/"}));
}

TEST_F(DriverTest, PathsAreTakenFromTheStartingDirectory) {
    struct {
        std::string container;
        std::string outdir;
        std::string out_path;  // where the tree must appear, relative to the work dir
    } cases[] = {
        {"c.chm", "out", "out"},
        {"./c.chm", "./out", "out"},
        {"", "sub/out", "sub/out"},   // container given as an absolute path
        {"../CASE/c.chm", "o2", "o2"},
        {"c.chm", "", "abs-out"},     // output directory given as an absolute path
    };
    for (auto c : cases) {
        fresh();
        ASSERT_TRUE(chmw_write_file(at("c.chm"), small_container()));
        ::mkdir(at("sub").c_str(), 0777);
        if (c.container.empty()) c.container = at("c.chm");
        if (c.container.find("CASE") != std::string::npos)
            c.container = "../" + work.substr(work.rfind('/') + 1) + "/c.chm";
        if (c.outdir.empty()) c.outdir = at("abs-out");
        ChmtRun run = run_args({"chmtree", c.container, c.outdir});
        EXPECT_EQ(run.exit_code, 0) << c.container << " " << c.outdir << ": " << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(chmt_tree_diff(chmt_tree_of({"index.htm=<html>index</html>"}), chmt_list_tree(at(c.out_path))), "")
            << c.container << " " << c.outdir;
    }
}

}  // namespace

namespace {

// The output directory is made with mode 0777 less the umask; with umask 0777 it cannot be
// entered by anyone but root, so the command runs as an ordinary user.
TEST_F(DriverTest, OutputDirectoryThatCannotBeEnteredIsRemoved) {
    const int nobody = 65534;
    ASSERT_TRUE(chmw_write_file(at("c.chm"), small_container()));
    ::chmod(dir.path.c_str(), 0777);
    ::chmod(at("c.chm").c_str(), 0644);
    ChmtRunOptions options;
    options.umask = 0777;
    options.uid = nobody;
    last = chmt_run(CHMTREE_BIN, {"chmtree", "c.chm", "out"}, work, options);
    if (last.exit_code == 125) GTEST_SKIP() << "cannot run the command as an ordinary user here";
    if (geteuid() == 0 && last.err.find("chm_openfile") != std::string::npos)
        GTEST_SKIP() << "the temp dir is not readable by an ordinary user: " << last.err;
    EXPECT_EQ(last.exit_code, 255);
    EXPECT_EQ(last.out, "");
    EXPECT_EQ(last.err, "chdir: Permission denied\n");
    EXPECT_EQ(chmt_list_tree(work).count("out/"), 0u) << "the empty output directory is removed";
}

}  // namespace

namespace {

// The output directory goes to the library as a descriptor of the directory the run made: the
// working directory never changes, and what stands at the name instead is refused with the
// reason the command's "chdir: REASON" line gives.
TEST_F(DriverTest, OutputDirectoryIsOpenedWithoutChangingTheWorkingDirectory) {
    ASSERT_EQ(::mkdir(at("made").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(at("made").c_str(), at("link").c_str()), 0);
    ASSERT_TRUE(chmw_write_file(at("file"), chmw_bytes("x")));
    struct Case {
        const char* name;
        int error;  // 0: opened
    } cases[] = {{"made", 0}, {"link", ELOOP}, {"file", ENOTDIR}, {"missing", ENOENT}};
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    for (const Case& c : cases) {
        bool moved = true;
        errno = 0;
        const int fd = chmtree_open_outdir(at(c.name).c_str(), &moved);
        char after[4096];
        ASSERT_NE(::getcwd(after, sizeof after), nullptr);
        EXPECT_STREQ(after, before) << c.name;
        EXPECT_FALSE(moved) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_EQ(errno, c.error) << c.name;
            continue;
        }
        ASSERT_GE(fd, 0) << c.name << ": " << std::strerror(errno);
        struct stat opened, named;
        ASSERT_EQ(::fstat(fd, &opened), 0);
        ASSERT_EQ(::stat(at(c.name).c_str(), &named), 0);
        EXPECT_EQ(opened.st_ino, named.st_ino) << c.name;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name << ": not inherited by a child";
        ::close(fd);
    }
}

}  // namespace
