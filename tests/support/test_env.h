// Test-side helpers: temporary directories, whole-file reads, a listing of a directory tree in
// the corpus manifest form, running the chmtree binary, and capturing this process's stderr.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A fresh directory under the system temp dir, removed with everything in it on destruction.
struct ChmtTempDir {
    std::string path;
    ChmtTempDir();
    ~ChmtTempDir();
    ChmtTempDir(const ChmtTempDir&) = delete;
    ChmtTempDir& operator=(const ChmtTempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The whole file, or nothing when it cannot be read.
bool chmt_read_file(const std::string& path, std::vector<uint8_t>* out);
std::string chmt_read_text(const std::string& path);  // "" when unreadable

// One path of a tree: a directory, or a file with its size and SHA-256.
struct ChmtNode {
    bool is_dir = false;
    uint64_t size = 0;
    std::string sha256;
    bool operator==(const ChmtNode&) const = default;
};
using ChmtTree = std::map<std::string, ChmtNode>;  // relative path ("a/b.htm", "a/" for a directory)

// Every path below `root` (not `root` itself). Anything but a plain file or directory is
// listed as a file with sha256 "special".
// With `contents` false, files are listed with their sizes only (sha256 empty): cheaper, for
// comparing two trees of a large container where the bytes are checked elsewhere.
ChmtTree chmt_list_tree(const std::string& root, bool contents = true);
// Parses manifest lines "SHA256  SIZE  PATH" and "dir  PATH/". false on a malformed line.
bool chmt_parse_manifest(const std::string& text, ChmtTree* out, std::string* error);
// Human-readable differences (missing, extra, changed), at most `limit` lines; "" when equal.
std::string chmt_tree_diff(const ChmtTree& want, const ChmtTree& got, int limit = 20);

// A tree given as a list: "a/" for a directory, "path=content" for a file.
ChmtTree chmt_tree_of(const std::vector<std::string>& listing);

// The peak resident size of this process so far, in KiB, whatever unit the system reports it in.
long chmt_peak_rss_kb();

struct ChmtRun {
    int exit_code = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, 0 if none
    std::string out;     // everything on stdout
    std::string err;     // everything on stderr
};

struct ChmtRunOptions {
    int umask = -1;         // the child's umask; -1 keeps this process's
    int uid = -1;           // when not -1 and this process is root: the child's user and group id
    int64_t file_size_limit = -1;      // RLIMIT_FSIZE in bytes for the child; -1 leaves it
    int64_t address_space_limit = -1;  // RLIMIT_AS in bytes for the child; -1 leaves it
    bool one_processor = false;        // the child may run on one processor only (where the
                                       // system lets a process choose; see chmt_can_pin)
    int64_t descriptor_limit = -1;     // RLIMIT_NOFILE for the child; -1 leaves it
    bool stderr_closed = false;        // the child's stderr is a pipe that nobody reads: its
                                       // reading end is closed before the child starts
};

// Whether a child can be held to one processor here.
bool chmt_can_pin();

// True when the tests run the program through an emulator (a cross build under qemu-user), which
// lays out the program's memory itself: an address-space limit then says nothing about it.
bool chmt_emulated();

// True when this build runs under AddressSanitizer, which reserves far more address space than
// any limit a test could set.
bool chmt_address_sanitizer();

// Runs `program` with `argv` (argv[0] included, as given) in `cwd`, no stdin, capturing stdout
// and stderr separately. A child that cannot take on `options` exits with 125 before the exec.
// In a cross build whose tests run under an emulator, `program` is started through it.
ChmtRun chmt_run(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
                 const ChmtRunOptions& options = {});

// Collects what this process writes to file descriptor 2 between begin and end.
struct ChmtStderrCapture {
    int saved_fd = -1;
    std::string path;
};
void chmt_capture_stderr_begin(ChmtStderrCapture* capture, const std::string& dir);
std::string chmt_capture_stderr_end(ChmtStderrCapture* capture);
