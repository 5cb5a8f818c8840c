// write_floor: the least an extraction can cost on this machine's file system. Holds a tree in
// memory, read beforehand from an uncompressed tar archive, and only creates and writes it, the
// way chmtree's writer threads do: directories first in archive order on one thread, then every
// folder's files by one thread, the largest folders first, each file created relative to its
// folder and written in one go. extract_vs_tar.sh sets chmtree's time beside it.
//
//   write_floor [-t THREADS] ARCHIVE.tar OUTDIR
//
//   THREADS  writing threads (default: the processors this process may run on)
//   ARCHIVE  POSIX (ustar, with pax path/size records) or GNU tar, regular files and directories
//            only; long names in either form. Anything else is refused with a message.
//   OUTDIR   must not exist yet; it is made by the timed phase
//
// Only the phase from making OUTDIR to the last file closed is timed (monotonic clock). It prints
//   write_floor: SECONDS s, FILES files, DIRS dirs, BYTES bytes, THREADS threads
// on standard output and exits 0, or says what failed on standard error and exits 1. The counts
// are of what the run made: FILES and BYTES written, DIRS made inside OUTDIR, THREADS that wrote.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// ---- The tree in memory ------------------------------------------------------------------

struct FloorFile {
    std::string name;      // last component
    const uint8_t* bytes;  // inside the archive held in memory
    uint64_t length;
};

// The files of one folder, in archive order; `path` is "" for OUTDIR itself.
struct FloorFolder {
    std::string path;
    std::vector<FloorFile> files;
};

struct FloorTree {
    std::vector<uint8_t> archive;     // the whole archive; file bytes point into it
    std::vector<std::string> dirs;    // to make, parents before children, in archive order
    std::vector<FloorFolder> folders; // largest first once planned
};

// ---- Reading the archive -----------------------------------------------------------------

constexpr size_t FLOOR_BLOCK = 512;

bool floor_read_all(const char* path, std::vector<uint8_t>& out, std::string& error) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    size_t capacity = FLOOR_BLOCK * 64;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (uint64_t(st.st_size) >= uint64_t(std::numeric_limits<size_t>::max())) {
            close(fd);
            error = std::string(path) + " does not fit in memory here";
            return false;
        }
        capacity = size_t(st.st_size) + 1;  // +1: the end shows as a read of 0 without regrowth
    }
    out.resize(capacity);
    size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (out.size() > std::numeric_limits<size_t>::max() / 2) {
                close(fd);
                error = std::string(path) + " does not fit in memory here";
                return false;
            }
            out.resize(out.size() * 2);
        }
        const ssize_t got = read(fd, out.data() + used, out.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read ") + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0) break;
        used += size_t(got);
    }
    close(fd);
    out.resize(used);
    return true;
}

// A numeric header field: octal digits after optional spaces, ended by a space, a NUL or the
// field's end; or, with the top bit of the first byte set, a big-endian base-256 number.
bool floor_number(const uint8_t* field, size_t width, uint64_t& value) {
    value = 0;
    if (field[0] & 0x80) {
        if (field[0] & 0x40) return false;  // negative
        value = field[0] & 0x3f;
        for (size_t i = 1; i < width; ++i) {
            if (value >> 56) return false;
            value = (value << 8) | field[i];
        }
        return true;
    }
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value >> 61) return false;
        value = (value << 3) | uint64_t(field[i] - '0');
    }
    for (; i < width; ++i) {
        if (field[i] != ' ' && field[i] != '\0') return false;
    }
    return true;
}

std::string floor_field(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// The stored checksum against the sum of the header with its checksum field read as spaces;
// some old writers summed signed bytes, so either sum is taken.
bool floor_checksum_ok(const uint8_t* header) {
    uint64_t stored = 0;
    if (!floor_number(header + 148, 8, stored)) return false;
    uint64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    for (size_t i = 0; i < FLOOR_BLOCK; ++i) {
        const uint8_t byte = (i >= 148 && i < 156) ? uint8_t(' ') : header[i];
        unsigned_sum += byte;
        signed_sum += int8_t(byte);
    }
    return stored == unsigned_sum || int64_t(stored) == signed_sum;
}

// The records of a pax extended header ("LENGTH KEY=VALUE\n" each); sets `path` and `size` when
// they are there. False, with the reason in `error`, for a malformed record or a sparse file.
bool floor_pax(std::string_view data, std::string& path, bool& has_path, uint64_t& size, bool& has_size,
               std::string& error) {
    while (!data.empty()) {
        size_t i = 0;
        uint64_t length = 0;
        while (i < data.size() && data[i] >= '0' && data[i] <= '9' && length < data.size()) {
            length = length * 10 + uint64_t(data[i] - '0');
            ++i;
        }
        if (i == 0 || i >= data.size() || data[i] != ' ' || length <= i + 1 || length > data.size() ||
            data[length - 1] != '\n') {
            error = "a malformed pax record";
            return false;
        }
        const std::string_view record = data.substr(i + 1, length - i - 2);
        data.remove_prefix(length);
        const size_t eq = record.find('=');
        if (eq == std::string_view::npos) {
            error = "a pax record without '='";
            return false;
        }
        const std::string_view key = record.substr(0, eq);
        const std::string_view value = record.substr(eq + 1);
        if (key == "path") {
            path.assign(value);
            has_path = true;
        } else if (key == "size") {
            size = 0;
            if (value.empty() || value.size() > 19) {
                error = "a pax size that is not a number";
                return false;
            }
            for (char c : value) {
                if (c < '0' || c > '9') {
                    error = "a pax size that is not a number";
                    return false;
                }
                size = size * 10 + uint64_t(c - '0');
            }
            has_size = true;
        } else if (key.substr(0, 11) == "GNU.sparse.") {
            error = "a sparse file";
            return false;
        }
        // Times, owners, link targets, character sets and extended attributes mean nothing to
        // a tree that is only written.
    }
    return true;
}

// An archive name made relative to OUTDIR: "." components and empty ones (from "./", "a//b" or a
// trailing slash) dropped. False for an absolute name or one that climbs with "..".
bool floor_normalize(const std::string& name, std::string& out) {
    out.clear();
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view part(name.data() + start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = end + 1;
    }
    return true;
}

// Reads the tree out of `tree.archive`: the directories to make and the files grouped by folder.
bool floor_parse(FloorTree& tree, std::string& error) {
    const std::vector<uint8_t>& archive = tree.archive;
    std::unordered_map<std::string, bool> seen;       // path -> is a directory
    std::unordered_map<std::string, size_t> folder_of;  // folder path -> index in tree.folders

    // Makes sure every parent of `rel` is a directory to make; false where a file stands in the way.
    auto parents = [&](const std::string& rel) {
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
            auto [it, added] = seen.try_emplace(rel.substr(0, slash), true);
            if (added) tree.dirs.push_back(it->first);
            if (!it->second) return false;
        }
        return true;
    };

    std::string long_name;  // from a GNU 'L' entry or a pax path, for the next entry
    bool has_long_name = false;
    uint64_t pax_size = 0;
    bool has_pax_size = false;
    bool ended = false;
    size_t at = 0;
    while (at + FLOOR_BLOCK <= archive.size()) {
        const uint8_t* header = archive.data() + at;
        const size_t header_at = at;
        at += FLOOR_BLOCK;
        if (std::all_of(header, header + FLOOR_BLOCK, [](uint8_t b) { return b == 0; })) {
            ended = true;
            break;
        }
        auto fail = [&](const std::string& why) {
            error = "entry at byte " + std::to_string(header_at) + ": " + why;
            return false;
        };
        if (std::memcmp(header + 257, "ustar", 5) != 0) {
            return fail("not a POSIX or GNU tar header (no \"ustar\" magic)");
        }
        if (!floor_checksum_ok(header)) return fail("the header checksum does not match");
        uint64_t size = 0;
        if (!floor_number(header + 124, 12, size)) return fail("the size field is not a number");
        const char type = char(header[156]);
        if (has_pax_size && (type == '0' || type == '\0' || type == '7' || type == '5')) size = pax_size;
        if (size > archive.size() - at) return fail("its data runs past the end of the archive");
        const uint8_t* data = archive.data() + at;
        const size_t padded = size_t((size + FLOOR_BLOCK - 1) / FLOOR_BLOCK * FLOOR_BLOCK);
        at = padded > archive.size() - at ? archive.size() : at + padded;

        if (type == 'L') {  // GNU: the next entry's name
            long_name = floor_field(data, size_t(size));
            has_long_name = true;
            continue;
        }
        if (type == 'x' || type == 'g') {  // pax: records for the next entry, or for all of them
            std::string path;
            bool has_path = false, has_size = false;
            uint64_t value = 0;
            std::string why;
            if (!floor_pax(std::string_view(reinterpret_cast<const char*>(data), size_t(size)), path, has_path,
                           value, has_size, why)) {
                return fail(why);
            }
            if (type == 'g' && (has_path || has_size)) {
                return fail("a global pax header that sets a path or a size");
            }
            if (has_path) {
                long_name = path;
                has_long_name = true;
            }
            if (has_size) {
                pax_size = value;
                has_pax_size = true;
            }
            continue;
        }

        std::string name;
        if (has_long_name) {
            name = long_name;
        } else {
            const std::string prefix = floor_field(header + 345, 155);
            name = floor_field(header, 100);
            // GNU headers use those bytes for other fields; only ustar's "ustar\0" has a prefix.
            if (header[262] == '\0' && !prefix.empty()) name = prefix + "/" + name;
        }
        has_long_name = false;
        has_pax_size = false;

        const bool is_file = type == '0' || type == '\0' || type == '7';
        if (!is_file && type != '5') {
            std::string what;
            switch (type) {
                case '1': what = "a hard link"; break;
                case '2': what = "a symbolic link"; break;
                case '3': what = "a character device"; break;
                case '4': what = "a block device"; break;
                case '6': what = "a FIFO"; break;
                case 'K': what = "a GNU long link name"; break;
                case 'S': what = "a GNU sparse file"; break;
                default: what = std::string("an entry of type '") + type + "'"; break;
            }
            return fail(what + " (" + name + "): only regular files and directories are taken");
        }
        std::string rel;
        if (!floor_normalize(name, rel)) return fail("the name '" + name + "' is absolute or climbs out with ..");
        if (!is_file) {
            if (size != 0) return fail("the directory " + name + " carries data");
            if (rel.empty()) continue;  // OUTDIR itself
            if (!parents(rel)) return fail("a file stands where a parent of " + name + " must go");
            auto [it, added] = seen.try_emplace(rel, true);
            if (added) {
                tree.dirs.push_back(it->first);
            } else if (!it->second) {
                return fail("the directory " + name + " was a file before");
            }
            continue;
        }
        if (rel.empty()) return fail("a file without a name");
        if (!parents(rel)) return fail("a file stands where a parent of " + name + " must go");
        if (!seen.try_emplace(rel, false).second) return fail(name + " is in the archive twice or was a directory");
        const size_t slash = rel.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
        auto [it, added] = folder_of.try_emplace(folder, tree.folders.size());
        if (added) tree.folders.push_back(FloorFolder{folder, {}});
        tree.folders[it->second].files.push_back(
            FloorFile{slash == std::string::npos ? rel : rel.substr(slash + 1), data, size});
    }
    if (has_long_name || has_pax_size) {
        error = "the archive ends after a long name or pax header without its entry";
        return false;
    }
    if (!ended && at != archive.size()) {
        error = "the archive ends inside a header block";
        return false;
    }
    // The largest folders first, so that no thread is left with a large one at the end.
    std::stable_sort(tree.folders.begin(), tree.folders.end(),
                     [](const FloorFolder& a, const FloorFolder& b) { return a.files.size() > b.files.size(); });
    return true;
}

// ---- Writing -----------------------------------------------------------------------------

struct FloorRun {
    int outfd = -1;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<uint64_t> files{0};  // written, summed as each thread ends
    std::atomic<uint64_t> bytes{0};
    std::mutex error_lock;
    std::string error;  // the first failure

    void fail(const std::string& what, const std::string& path, int code) {
        failed = true;
        const std::lock_guard<std::mutex> hold(error_lock);
        if (error.empty()) error = what + " " + (path.empty() ? "." : path) + ": " + std::strerror(code);
    }
};

bool floor_put(int dirfd, const FloorFile& file) {
    const int fd = openat(dirfd, file.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // The whole file is in memory: one write; the loop only matters if the system cuts it short.
    for (uint64_t done = 0; done < file.length;) {
        const uint64_t left = file.length - done;
        const size_t chunk = left > uint64_t(SSIZE_MAX) ? size_t(SSIZE_MAX) : size_t(left);
        const ssize_t wrote = write(fd, file.bytes + done, chunk);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int code = wrote < 0 ? errno : EIO;
            close(fd);
            errno = code;
            return false;
        }
        done += uint64_t(wrote);
    }
    return close(fd) == 0;
}

// Writes the files of folders taken from `run.next` until there are none or one has failed.
void floor_worker(const FloorTree& tree, FloorRun& run) {
    uint64_t files = 0, bytes = 0;
    for (size_t f = run.next++; f < tree.folders.size() && !run.failed; f = run.next++) {
        const FloorFolder& folder = tree.folders[f];
        const int dirfd = openat(run.outfd, folder.path.empty() ? "." : folder.path.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirfd < 0) {
            run.fail("cannot open the folder", folder.path, errno);
            break;
        }
        for (const FloorFile& file : folder.files) {
            if (run.failed) break;
            if (!floor_put(dirfd, file)) {
                run.fail("cannot write", folder.path.empty() ? file.name : folder.path + "/" + file.name, errno);
                break;
            }
            files += 1;
            bytes += file.length;
        }
        close(dirfd);
    }
    run.files += files;
    run.bytes += bytes;
}

// What the timed phase did, for the report: counted as it went, so that a run that wrote less
// than the tree shows it.
struct FloorDone {
    uint64_t dirs = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    unsigned threads = 0;  // that wrote
};

// The timed phase, on at most `threads` threads.
bool floor_write(const FloorTree& tree, const char* outdir, unsigned threads, FloorDone& done, std::string& error) {
    if (mkdir(outdir, 0777) != 0) {
        error = std::string("cannot make ") + outdir + ": " + std::strerror(errno);
        return false;
    }
    FloorRun run;
    run.outfd = open(outdir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run.outfd < 0) {
        error = std::string("cannot open ") + outdir + ": " + std::strerror(errno);
        return false;
    }
    for (const std::string& dir : tree.dirs) {
        if (mkdirat(run.outfd, dir.c_str(), 0777) != 0) {
            error = "cannot make " + dir + ": " + std::strerror(errno);
            close(run.outfd);
            return false;
        }
        done.dirs += 1;
    }
    const unsigned count = unsigned(std::clamp<size_t>(tree.folders.size(), 1, threads));
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 1; i < count; ++i) workers.emplace_back(floor_worker, std::cref(tree), std::ref(run));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are share the folders.
    }
    floor_worker(tree, run);
    for (std::thread& worker : workers) worker.join();
    done.threads = unsigned(workers.size() + 1);
    done.files = run.files;
    done.bytes = run.bytes;
    close(run.outfd);
    if (run.failed) {
        error = run.error;
        return false;
    }
    return true;
}

unsigned floor_processors() {
    long count = 0;
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#endif
#if defined(_SC_NPROCESSORS_ONLN)
    if (count <= 0) count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    if (count <= 0) count = long(std::thread::hardware_concurrency());
    return unsigned(std::clamp<long>(count, 1, 4096));
}

int floor_usage(const char* program) {
    std::fprintf(stderr, "Usage: %s [-t THREADS] ARCHIVE.tar OUTDIR\n", program);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "write_floor";
    unsigned threads = 0;
    for (int option; (option = getopt(argc, argv, "t:h")) != -1;) {
        if (option == 't') {
            char* end = nullptr;
            errno = 0;
            const unsigned long value = std::strtoul(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || optarg[0] == '-' || value == 0 || value > 4096) {
                std::fprintf(stderr, "write_floor: THREADS must be a whole number from 1 to 4096, not '%s'\n", optarg);
                return 1;
            }
            threads = unsigned(value);
        } else {
            return floor_usage(program);
        }
    }
    if (argc - optind != 2) return floor_usage(program);
    const char* archive_path = argv[optind];
    const char* outdir = argv[optind + 1];
    if (threads == 0) threads = floor_processors();

    FloorTree tree;
    std::string error;
    if (!floor_read_all(archive_path, tree.archive, error) || !floor_parse(tree, error)) {
        std::fprintf(stderr, "write_floor: %s: %s\n", archive_path, error.c_str());
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    FloorDone done;
    const bool written = floor_write(tree, outdir, threads, done, error);
    const auto end = std::chrono::steady_clock::now();
    if (!written) {
        std::fprintf(stderr, "write_floor: %s\n", error.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf("write_floor: %.6f s, %llu files, %llu dirs, %llu bytes, %u threads\n", seconds,
                static_cast<unsigned long long>(done.files), static_cast<unsigned long long>(done.dirs),
                static_cast<unsigned long long>(done.bytes), done.threads);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
