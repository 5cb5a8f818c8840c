/*
 * Gives tests their file and process tools: scratch directories, directory snapshots that can be
 * compared, and a way to run a program and collect its output. A tree can come from the disk, from
 * a manifest or from a short listing in the test; all three use the same keys, with directories
 * ending in "/", so chmt_tree_diff can compare any two. chmt_run forks, prepares the child step by
 * step, drains both output pipes and only then reaps the child. The stderr capture works inside
 * the test process and needs its begin and end calls in that order.
 */
#include "support/test_env.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "support/sha256.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Files and trees
// ---------------------------------------------------------------------------------------------

ChmtTempDir::ChmtTempDir() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec).string()) + "/chmtree-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    // If it fails, `path` stays empty and the destructor removes nothing.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path = buf.data();
}

ChmtTempDir::~ChmtTempDir() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

// `out` is cleared before the open, so a file that can't be opened leaves it empty with a false
// result, while an empty file gives true.
bool chmt_read_file(const std::string& path, std::vector<uint8_t>* out) {
    out->clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

std::string chmt_read_text(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!chmt_read_file(path, &bytes)) return "";
    return std::string(bytes.begin(), bytes.end());
}

// Hashes in 64 KB pieces, so file size doesn't drive memory use. A file that can't be opened
// yields a word no digest can equal, so it shows up in a diff. The buffer is static, so calls must
// not overlap between threads.
static std::string file_sha256(const std::string& path, uint64_t* size) {
    FILE* f = std::fopen(path.c_str(), "rb");
    *size = 0;
    if (!f) return "unreadable";
    Sha256 ctx;
    sha256_init(&ctx);
    static uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        sha256_update(&ctx, buf, n);
        *size += n;
    }
    std::fclose(f);
    return sha256_final_hex(&ctx);
}

// Without `contents` the files carry a size but no digest, so such a tree only matches one built
// the same way. An error while advancing ends the walk, and the entries gathered so far are
// returned.
ChmtTree chmt_list_tree(const std::string& root, bool contents) {
    ChmtTree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        std::string rel = fs::relative(p, root, ec).generic_string();
        ChmtNode node;
        // symlink_status looks at the entry itself, so a link is recorded as "special" rather than
        // as the file or directory it points to.
        auto status = it->symlink_status(ec);
        if (fs::is_directory(status)) {
            node.is_dir = true;
            rel += "/";
        } else if (fs::is_regular_file(status)) {
            if (contents) {
                node.sha256 = file_sha256(p.string(), &node.size);
            } else {
                node.size = uint64_t(fs::file_size(p, ec));
            }
        } else {
            node.sha256 = "special";
        }
        tree[rel] = node;
    }
    return tree;
}

// Blank lines are skipped but still counted, so error messages give real line numbers. On failure
// `out` keeps the entries before the bad line; a repeated path keeps its last entry.
bool chmt_parse_manifest(const std::string& text, ChmtTree* out, std::string* error) {
    out->clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        number++;
        if (line.empty()) continue;
        ChmtNode node;
        std::string path;
        if (line.rfind("dir  ", 0) == 0) {
            node.is_dir = true;
            path = line.substr(5);
            if (path.empty() || path.back() != '/') {
                *error = "line " + std::to_string(number) + ": directory without trailing /";
                return false;
            }
        } else {
            // The path is everything after the second double blank: names may hold blanks.
            size_t a = line.find("  ");
            size_t b = a == std::string::npos ? a : line.find("  ", a + 2);
            // The digest must fill exactly 64 columns. With size "12", a is 64, the size sits at
            // 66 and 67, b is 68 and the path starts at 70.
            if (b == std::string::npos || a != 64) {
                *error = "line " + std::to_string(number) + ": not SHA256  SIZE  PATH";
                return false;
            }
            node.sha256 = line.substr(0, a);
            node.size = std::strtoull(line.substr(a + 2, b - a - 2).c_str(), nullptr, 10);
            path = line.substr(b + 2);
        }
        (*out)[path] = node;
    }
    return true;
}

static std::string describe(const ChmtNode& n) {
    return n.is_dir ? std::string("dir") : n.sha256 + "  " + std::to_string(n.size);
}

// An empty result means the trees are equal. Past `limit` lines, differences are only counted: 12
// differences with a limit of 10 give ten lines and "... and 2 more".
std::string chmt_tree_diff(const ChmtTree& want, const ChmtTree& got, int limit) {
    std::string out;
    int lines = 0, more = 0;
    auto note = [&](const std::string& line) {
        if (lines < limit) {
            out += line + "\n";
            lines++;
        } else {
            more++;
        }
    };
    for (const auto& [path, node] : want) {
        auto it = got.find(path);
        if (it == got.end())
            note("missing: " + path + " (" + describe(node) + ")");
        else if (!(it->second == node))
            note("differs: " + path + " want " + describe(node) + ", got " + describe(it->second));
    }
    for (const auto& [path, node] : got)
        if (!want.count(path)) note("extra:   " + path + " (" + describe(node) + ")");
    if (more) out += "... and " + std::to_string(more) + " more\n";
    return out;
}

// "a/b.txt=hello" makes a file of size 5 with the digest of "hello"; an item without "=" is a
// directory and should end in "/" to match the other trees. The first "=" splits, so contents may
// hold more of them but a path can't.
ChmtTree chmt_tree_of(const std::vector<std::string>& listing) {
    ChmtTree tree;
    for (const std::string& item : listing) {
        ChmtNode node;
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            node.is_dir = true;
            tree[item] = node;
        } else {
            std::string content = item.substr(eq + 1);
            node.size = content.size();
            node.sha256 = sha256_hex(content.data(), content.size());
            tree[item.substr(0, eq)] = node;
        }
    }
    return tree;
}

// This is a high-water mark for the whole process and never falls, so it includes whatever ran
// earlier.
long chmt_peak_rss_kb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
    return usage.ru_maxrss / 1024;  // bytes there; KiB on Linux and the BSDs
#else
    return usage.ru_maxrss;
#endif
}

// ---------------------------------------------------------------------------------------------
// Running the binary
// ---------------------------------------------------------------------------------------------

ChmtRun chmt_run(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
                 const ChmtRunOptions& options) {
    ChmtRun run;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        run.err = "pipe failed";
        return run;
    }
    // In a cross build the tests run under an emulator, and the program they start has to run
    // under it as well: `emulator -0 ARGV0 program ARGS...` (qemu-user's form) keeps argv[0].
    std::string path = program;
    std::vector<std::string> command = argv;
#ifdef CHMTREE_EMULATOR
    if (CHMTREE_EMULATOR[0] != '\0') {
        path = CHMTREE_EMULATOR;
        // For argv {"x", "-l"} this gives {emulator, "-0", "x", program, "-l"}.
        command = {path, "-0", argv.empty() ? program : argv[0], program};
        if (!argv.empty()) command.insert(command.end(), argv.begin() + 1, argv.end());
    }
#endif
    // These pointers lead into the strings of `command`, which must stay unchanged until execv.
    std::vector<char*> args;
    for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int closed_pipe[2] = {-1, -1};
    if (options.stderr_closed) {
        if (pipe(closed_pipe) != 0) {
            run.err = "pipe failed";
            return run;
        }
        // With the read end gone before the fork, the child's stderr becomes a pipe without a
        // reader, and its writes there fail.
        close(closed_pipe[0]);
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(options.stderr_closed ? closed_pipe[1] : err_pipe[1], 2);
        close(out_pipe[0]); close(out_pipe[1]);
        close(err_pipe[0]); close(err_pipe[1]);
        if (options.stderr_closed) close(closed_pipe[1]);
        // If descriptor 0 was free, open may have returned it, and then it already is the child's
        // stdin and must stay open.
        if (null_fd > 2) close(null_fd);
        // Setup failures leave through _exit, which doesn't flush stdio buffers copied from the
        // parent. The codes tell the steps apart: 126 for the directory, 125 for limits, processor
        // or user, 127 for execv.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (options.umask >= 0) umask(mode_t(options.umask));
        const std::pair<int, int64_t> limits[] = {{RLIMIT_FSIZE, options.file_size_limit},
                                                  {RLIMIT_AS, options.address_space_limit},
                                                  {RLIMIT_NOFILE, options.descriptor_limit}};
        for (const auto& [resource, value] : limits) {
            // A negative value leaves that limit as inherited. Otherwise soft and hard limits are
            // both set, so an unprivileged program can't raise its own limit again.
            if (value < 0) continue;
            const struct rlimit limit = {rlim_t(value), rlim_t(value)};
            if (setrlimit(resource, &limit) != 0) _exit(125);
        }
#if defined(__linux__) && defined(CPU_SET)
        if (options.one_processor) {
            cpu_set_t allowed, one;
            if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(125);
            CPU_ZERO(&one);
            // Takes the lowest processor the process may already use, since processor 0 can be
            // outside that set: from {2, 3} it picks 2.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            }
            if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(125);
        }
#else
        if (options.one_processor) _exit(125);
#endif
        // Groups and gid must change before the uid, because setuid gives up the privilege they
        // need. The same number serves as uid and gid. Unless the tests run as root, the option
        // has no effect.
        if (options.uid >= 0 && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(gid_t(options.uid)) != 0 || setuid(uid_t(options.uid)) != 0))
            _exit(125);
        // The directory has already changed, so a relative path is resolved from `cwd`; PATH isn't
        // searched.
        execv(path.c_str(), args.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.stderr_closed) close(closed_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        run.err = "fork failed";
        return run;
    }
    // Both pipes are watched together, so the child can't block on a full one while the parent
    // waits on the other. The loop ends once every holder of the write ends, descendants included,
    // has closed them.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other is still read.
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// ---------------------------------------------------------------------------------------------
// Capturing stderr
// ---------------------------------------------------------------------------------------------

void chmt_capture_stderr_begin(ChmtStderrCapture* capture, const std::string& dir) {
    // Text buffered so far belongs to the old stderr, so it is flushed before descriptor 2 is
    // redirected.
    std::fflush(stderr);
    capture->path = dir + "/captured-stderr";
    int fd = open(capture->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    capture->saved_fd = dup(2);
    dup2(fd, 2);
    close(fd);
}

std::string chmt_capture_stderr_end(ChmtStderrCapture* capture) {
    // Flushing first sends the remaining text to the capture file, before descriptor 2 is
    // restored. Setting saved_fd to -1 makes a second call just read the file again.
    std::fflush(stderr);
    if (capture->saved_fd >= 0) {
        dup2(capture->saved_fd, 2);
        close(capture->saved_fd);
        capture->saved_fd = -1;
    }
    return chmt_read_text(capture->path);
}

bool chmt_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Uses the same condition as the one_processor branch in chmt_run; where this is false, a run with
// that option exits with 125.
bool chmt_can_pin() {
#if defined(__linux__) && defined(CPU_SET)
    return true;
#else
    return false;
#endif
}

// True under the same condition that makes chmt_run put the emulator in front of the command.
bool chmt_emulated() {
#ifdef CHMTREE_EMULATOR
    return CHMTREE_EMULATOR[0] != '\0';
#else
    return false;
#endif
}
