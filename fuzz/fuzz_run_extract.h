// What the extraction's fuzz target (fuzz_extract.cpp) does with one input, shared with the test
// that replays every input the fuzzers ever found (tests/chm/fuzz_regressions_test.cpp).
//
// The input is a whole container, written to a file in a scratch folder and extracted three ways,
// each into a fresh folder beside it in which the same things were planted first: by the walk in
// table order on this thread, by the walk in section order on 1 to 4 threads, and through the
// library's interface (chmtree_extract_into, on as many threads). Each folder is then removed.
//
// Byte 0 of the input (the first letter of the signature, which the reader does not check):
//   bits 0-1  threads of the walk in section order and of the interface's: 1 to 4
//   bits 2-3  things planted in each output folder before its walk: 0 to 3 (an 'I' plants 2)
//   bit 4     the interface's threads left to the library (as many as the processors, at most 10)
//   bit 5     the interface's extraction once more, with its stop flag set before it starts
//
// What is planted and where, a generator seeded from the input chooses: at a file's path, a longer
// file (which the walk must empty first), a symbolic link or a hard link to a bait file outside
// the output folder, a folder, a socket, a FIFO, or a device (the null device, where this process
// may make one); at a folder's path, a plain file or a symbolic link to a bait folder outside. The folders on the way to a planted thing are made first, as
// someone else might. FIFOs are planted only where the scratch says so (`plant_fifos`): opening a
// FIFO for writing waits for a reader, so a walk that opens one before it looks at what it is
// stops there for ever; where they are not planted, a plant that would be one is left out.
//
// Contracts, each a text fuzz_run_extract hands back when it breaks:
// - nothing is written outside the output folders: the bait file keeps its bytes, the bait folder
//   stays empty, and nothing but the container, the baits and the output folders appears in the
//   scratch folder;
// - the walks make only folders and plain files: anything else in an output folder was planted
//   there, and is still what was planted;
// - the three ways end alike: the same fatal message or none, the same paths, kinds and sizes, the
//   same lines told, and (without a fatal condition) the same losses and counts;
// - a walk without a fatal condition leaves every file of the plan at its length (empty where its
//   bytes could not be had) and every listed folder;
// - with the stop flag set before it starts, the interface's extraction is interrupted, tells
//   nothing and writes nothing.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#if defined(__has_include)
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // makedev, where <sys/types.h> does not give it
#endif
#endif

#include "chmtree.h"
#include "extract/chmtree_writers.h"
#include "fuzz_run.h"

// A container whose files add up to more than this is planned but not written: entries may each
// claim a whole decoded section, and writing the same bytes again only wears the disk.
inline constexpr uint64_t FUZZ_EXTRACT_BUDGET = uint64_t(32) << 20;
// A longer file planted at a file's path holds the object's length and up to 64 bytes more, or
// this much and a little where the object is larger.
inline constexpr uint32_t FUZZ_PLANTED_FILE = 1u << 16;

// The scratch folder of the runs: the container, the baits and the output folders go there.
struct FuzzExtractScratch {
    std::string folder;
    std::string bait;         // a file outside the output folders, which links lead to
    std::string bait_folder;  // a folder outside them, likewise
    bool plant_fifos = false;
};

// The bait file's bytes.
inline const std::string& fuzz_bait_bytes() {
    static const std::string bytes(300, 'B');
    return bytes;
}

// The baits made in the existing folder `folder`: false when they cannot be.
inline bool fuzz_extract_scratch(const std::string& folder, bool plant_fifos, FuzzExtractScratch* out) {
    out->folder = folder;
    out->bait = folder + "/bait";
    out->bait_folder = folder + "/bait-folder";
    out->plant_fifos = plant_fifos;
    FILE* bait = std::fopen(out->bait.c_str(), "wb");
    if (bait == nullptr) return false;
    const std::string& bytes = fuzz_bait_bytes();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), bait) == bytes.size();
    return std::fclose(bait) == 0 && written && ::mkdir(out->bait_folder.c_str(), 0777) == 0;
}

// A broken contract, thrown from where it is found to fuzz_run_extract, which hands it back.
struct FuzzExtractBroken {
    const char* what;
};

[[noreturn]] inline void fuzz_extract_broken(const char* what) { throw FuzzExtractBroken{what}; }

// ---------------------------------------------------------------------------------------------
// What a folder holds
// ---------------------------------------------------------------------------------------------

// path -> what is there: "dir", "file SIZE", "link TARGET", "fifo", "socket", "other".
using FuzzTree = std::map<std::string, std::string>;

inline FuzzTree fuzz_listing(const std::string& root) {
    namespace fs = std::filesystem;
    FuzzTree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        const std::string rel = fs::relative(it->path(), root, error).generic_string();
        std::string& what = tree[rel];
        if (fs::is_directory(status)) {
            what = "dir";
        } else if (fs::is_regular_file(status)) {
            what = "file " + std::to_string(it->file_size(error));
        } else if (fs::is_symlink(status)) {
            what = "link " + fs::read_symlink(it->path(), error).string();
        } else if (fs::is_fifo(status)) {
            what = "fifo";
        } else if (fs::is_socket(status)) {
            what = "socket";
        } else {
            what = "other";
        }
    }
    if (error) fuzz_extract_broken("the tree can be listed");
    return tree;
}

// A path as the listing shows it: "a//b" and "a/./b" are "a/b".
inline std::string fuzz_normal(std::string_view rel) {
    std::string out;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        const std::string_view part = rel.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

// The baits are as they were made, and the scratch folder holds nothing else but the container
// and the output folders.
inline void fuzz_check_scratch(const FuzzExtractScratch& scratch) {
    namespace fs = std::filesystem;
    std::string bytes;
    if (FILE* file = std::fopen(scratch.bait.c_str(), "rb")) {
        char buffer[512];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
        std::fclose(file);
    }
    if (bytes != fuzz_bait_bytes()) {
        fuzz_extract_broken("nothing is written through a link: the bait file keeps its bytes");
    }
    std::error_code error;
    if (!fs::is_empty(scratch.bait_folder, error) || error) {
        fuzz_extract_broken("nothing is written through a link: the bait folder stays empty");
    }
    for (const auto& item : fs::directory_iterator(scratch.folder, error)) {
        const std::string name = item.path().filename().string();
        if (name != "c.chm" && name != "bait" && name != "bait-folder" && name != "one" && name != "many" &&
            name != "api" && name != "stopped") {
            fuzz_extract_broken("nothing is written outside the output folders");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// What is planted
// ---------------------------------------------------------------------------------------------

// The result of a call whose failure changes nothing here (glibc's fortified headers refuse a
// plain cast to void for some calls).
inline void fuzz_ignore(int) {}

enum FuzzPlantKind : uint8_t {
    FUZZ_LONGER_FILE,     // at a file's path
    FUZZ_LINK_TO_FILE,    // at a file's path, to the bait file
    FUZZ_HARD_LINK,       // at a file's path, another name of the bait file
    FUZZ_FOLDER_AT_FILE,  // at a file's path
    FUZZ_SOCKET,          // at a file's path
    FUZZ_FIFO,            // at a file's path, where the scratch says so
    FUZZ_FILE_AT_FOLDER,  // at a folder's path
    FUZZ_LINK_TO_FOLDER,  // at a folder's path, to the bait folder
    FUZZ_DEVICE,          // at a file's path: the null device, where this process may make one
    FUZZ_PLANT_KINDS
};

struct FuzzPlant {
    FuzzPlantKind kind;
    std::string rel;  // below the output folder
    uint32_t size;    // a planted file's bytes
};

// What is planted in every output folder: `count` things at paths of the plan.
inline std::vector<FuzzPlant> fuzz_choose_plants(const FuzzExtractScratch& scratch, const ChmtreePlan& plan,
                                                 unsigned count, std::mt19937& random) {
    std::vector<const ChmtreePlanEntry*> files, folders;
    for (const ChmtreePlanEntry& task : plan.tasks) {
        if (task.kind == CHMTREE_SKIPPED || fuzz_normal(chmtree_rel(task)).empty()) continue;
        (task.kind == CHMTREE_FILE ? files : folders).push_back(&task);
    }
    std::vector<FuzzPlant> plants;
    for (unsigned i = 0; i < count; ++i) {
        const FuzzPlantKind kind = FuzzPlantKind(random() % FUZZ_PLANT_KINDS);
        const bool at_folder = kind == FUZZ_FILE_AT_FOLDER || kind == FUZZ_LINK_TO_FOLDER;
        std::string rel;
        uint32_t size = 0;
        if (!at_folder && !files.empty()) {
            const ChmtreePlanEntry& task = *files[random() % files.size()];
            rel = fuzz_normal(chmtree_rel(task));
            size = uint32_t(std::min<uint64_t>(task.length, FUZZ_PLANTED_FILE)) + 1 + uint32_t(random() % 64);
        } else if (at_folder && (!folders.empty() || !files.empty())) {
            // A listed folder, or the folder of a file (a parent the container need not list).
            if (!folders.empty() && (files.empty() || random() % 2 == 0)) {
                rel = fuzz_normal(chmtree_rel(*folders[random() % folders.size()]));
            } else {
                rel = std::string(chmtree_folder(fuzz_normal(chmtree_rel(*files[random() % files.size()]))));
            }
        }
        // Nothing is planted below what was planted before: the folders on its way would be made
        // through a link, or in a folder planted at a file's path.
        bool below = false;
        for (const FuzzPlant& earlier : plants) {
            below |= rel.size() > earlier.rel.size() && rel.compare(0, earlier.rel.size(), earlier.rel) == 0 &&
                     rel[earlier.rel.size()] == '/';
        }
        if (!rel.empty() && !below && (kind != FUZZ_FIFO || scratch.plant_fifos)) {
            plants.push_back(FuzzPlant{kind, rel, size});
        }
    }
    return plants;
}

// A socket bound at `path`, left there when its descriptor is closed; nothing where the path is too
// long for a socket's address.
inline void fuzz_make_socket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return;
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
}

// Plants `plants` in the output folder `out`, each after the folders on its way. What cannot be
// made (a path an earlier plant took) is left out alike in every output folder.
inline void fuzz_plant(const FuzzExtractScratch& scratch, const std::string& out,
                       const std::vector<FuzzPlant>& plants) {
    for (const FuzzPlant& plant : plants) {
        for (size_t slash = plant.rel.find('/'); slash != std::string::npos; slash = plant.rel.find('/', slash + 1)) {
            (void)::mkdir((out + "/" + plant.rel.substr(0, slash)).c_str(), 0777);
        }
        const std::string path = out + "/" + plant.rel;
        switch (plant.kind) {
            case FUZZ_LONGER_FILE:
            case FUZZ_FILE_AT_FOLDER: {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                if (fd >= 0) {
                    const std::string stale(std::max<uint32_t>(plant.size, 1), 'S');
                    const bool written = ::write(fd, stale.data(), stale.size()) == ssize_t(stale.size());
                    ::close(fd);
                    if (!written) fuzz_extract_broken("a file can be planted");
                }
                break;
            }
            // A plant that cannot be made (a name taken already) is simply not there.
            case FUZZ_LINK_TO_FILE: fuzz_ignore(::symlink(scratch.bait.c_str(), path.c_str())); break;
            case FUZZ_HARD_LINK: fuzz_ignore(::link(scratch.bait.c_str(), path.c_str())); break;
            case FUZZ_FOLDER_AT_FILE: (void)::mkdir(path.c_str(), 0777); break;
            case FUZZ_SOCKET: fuzz_make_socket(path); break;
            case FUZZ_FIFO: (void)::mkfifo(path.c_str(), 0666); break;
            case FUZZ_LINK_TO_FOLDER: fuzz_ignore(::symlink(scratch.bait_folder.c_str(), path.c_str())); break;
            case FUZZ_DEVICE: (void)::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)); break;
            case FUZZ_PLANT_KINDS: break;
        }
    }
}

// Anything but a folder or a plain file in `tree` was planted, and is still as planted: `planted`
// is the listing right after planting.
inline void fuzz_check_made(const FuzzTree& tree, const FuzzTree& planted) {
    for (const auto& [rel, what] : tree) {
        if (what == "dir" || what.compare(0, 5, "file ") == 0) continue;
        const auto found = planted.find(rel);
        if (found == planted.end() || found->second != what) {
            fuzz_extract_broken("the walk makes only folders and plain files");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The three ways
// ---------------------------------------------------------------------------------------------

struct FuzzOutcome {
    std::string fatal;
    FuzzTree tree;
    std::vector<std::string> lines;  // the kind of each line told, and its text
    std::vector<int> losses;         // every task's loss after the walk, in table order (the walks)
    uint64_t entries = 0;            // the interface's counts
    uint64_t missing = 0;
};

inline std::string fuzz_line(int kind, const char* text) { return std::to_string(kind) + ":" + text; }
inline std::string fuzz_text(const std::pair<const std::string, std::string>& item) {
    return item.first + ": " + item.second;
}
inline std::string fuzz_text(const std::string& line) { return line; }

// Where two outcomes differ, on stdout ahead of the broken contract: the first paths or lines.
template <typename Listing>
void fuzz_show_difference(const char* what, const char* a_name, const Listing& a, const char* b_name,
                          const Listing& b) {
    int shown = 0;
    auto show = [&](const char* side, const std::string& text) {
        if (shown++ < 12) std::fprintf(stdout, "fuzz_extract: %s only in %s: %s\n", what, side, text.c_str());
    };
    for (const auto& item : a) {
        if (std::find(b.begin(), b.end(), item) == b.end()) show(a_name, fuzz_text(item));
    }
    for (const auto& item : b) {
        if (std::find(a.begin(), a.end(), item) == a.end()) show(b_name, fuzz_text(item));
    }
}

inline void fuzz_show_outcomes(const char* a_name, const FuzzOutcome& a, const char* b_name, const FuzzOutcome& b,
                               const std::vector<FuzzPlant>& plants) {
    std::fprintf(stdout, "fuzz_extract: %s ends with \"%s\", %s with \"%s\"\n", a_name, a.fatal.c_str(), b_name,
                 b.fatal.c_str());
    fuzz_show_difference("path", a_name, a.tree, b_name, b.tree);
    fuzz_show_difference("line", a_name, a.lines, b_name, b.lines);
    for (const FuzzPlant& plant : plants) {
        std::fprintf(stdout, "fuzz_extract: planted %d at %s\n", plant.kind, plant.rel.c_str());
    }
}

inline void fuzz_tell(void* context, const ChmtreePlanEntry&, ChmtreeLine kind, const std::string& text) {
    std::vector<std::string>& lines = *static_cast<std::vector<std::string>*>(context);
    lines.push_back(fuzz_line(int(kind) + CHMTREE_EVENT_MESSAGE, text.c_str()));
}

// A fresh output folder `name` with the plants in it, and the listing right after planting.
inline std::string fuzz_output_folder(const FuzzExtractScratch& scratch, const char* name,
                                      const std::vector<FuzzPlant>& plants, FuzzTree* planted) {
    const std::string out = scratch.folder + "/" + name;
    if (::mkdir(out.c_str(), 0777) != 0) fuzz_extract_broken("a fresh output folder can be made");
    fuzz_plant(scratch, out, plants);
    *planted = fuzz_listing(out);
    return out;
}

inline void fuzz_finish(const FuzzExtractScratch& scratch, const std::string& out, FuzzOutcome& outcome,
                        const FuzzTree& planted) {
    outcome.tree = fuzz_listing(out);
    fuzz_check_made(outcome.tree, planted);
    fuzz_check_scratch(scratch);
    std::error_code error;
    std::filesystem::remove_all(out, error);
    if (error) fuzz_extract_broken("the output folder can be removed");
}

// The walk in table order (`threads` 0) or in section order on `threads` threads.
inline FuzzOutcome fuzz_walk(const FuzzExtractScratch& scratch, ChmFile* chm, ChmtreePlan& plan, const char* name,
                             unsigned threads, const std::vector<FuzzPlant>& plants) {
    FuzzTree planted;
    const std::string out = fuzz_output_folder(scratch, name, plants, &planted);
    FuzzOutcome outcome;
    ChmtreeOutput root;
    root.root = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root.root < 0) fuzz_extract_broken("the output folder can be opened");
    ChmtreeTeller tell;
    tell.tell = fuzz_tell;
    tell.context = &outcome.lines;
    const ChmtreeFailure failure = chmtree_write_tree(chm, plan, root, tell, threads);
    ::close(root.root);
    outcome.fatal = chmtree_failure_text(failure);
    for (const ChmtreePlanEntry& task : plan.tasks) outcome.losses.push_back(task.loss);
    if (failure && outcome.fatal.empty()) fuzz_extract_broken("a failure has a message");
    fuzz_finish(scratch, out, outcome, planted);
    if (!failure) {
        for (const ChmtreePlanEntry& task : plan.tasks) {
            if (task.kind == CHMTREE_SKIPPED) continue;
            const std::string rel = fuzz_normal(chmtree_rel(task));
            if (rel.empty()) continue;  // the output folder itself
            const auto found = outcome.tree.find(rel);
            if (found == outcome.tree.end()) fuzz_extract_broken("a complete walk leaves every entry of the plan");
            const std::string want = task.kind == CHMTREE_DIRECTORY
                                         ? "dir"
                                         : "file " + std::to_string(task.loss == CHM_DELIVERED ? task.place.length : 0);
            if (found->second != want) fuzz_extract_broken("a complete walk leaves every file at its length");
        }
    }
    return outcome;
}

struct FuzzEvents {
    std::vector<std::string> lines;
    std::string fatal;
    unsigned fatal_events = 0;
    bool without_text = false;
};

inline void fuzz_event(void* context, const chmtree_event* event) {
    FuzzEvents& events = *static_cast<FuzzEvents*>(context);
    if (event->text == nullptr) {
        events.without_text = true;
    } else if (event->kind == CHMTREE_EVENT_FATAL) {
        ++events.fatal_events;
        events.fatal = event->text;
    } else {
        events.lines.push_back(fuzz_line(event->kind, event->text));
    }
}

// Through the library's interface; with `stop`, its stop flag set first.
inline FuzzOutcome fuzz_extract_into(const FuzzExtractScratch& scratch, chmtree_file* file, const char* name,
                                     const std::vector<FuzzPlant>& plants, bool stop, chmtree_status* status) {
    FuzzTree planted;
    const std::string out = fuzz_output_folder(scratch, name, plants, &planted);
    const int root = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) fuzz_extract_broken("the output folder can be opened");
    FuzzEvents events;
    const volatile sig_atomic_t stop_flag = stop ? 1 : 0;
    chmtree_extract_options options{};
    options.size = sizeof options;
    options.event = fuzz_event;
    options.event_context = &events;
    options.stop = &stop_flag;
    chmtree_extract_result result{};
    result.size = sizeof result;
    *status = chmtree_extract_into(file, root, &options, &result);
    ::close(root);
    FuzzOutcome outcome;
    outcome.fatal = events.fatal;
    outcome.lines = events.lines;
    outcome.entries = result.entries;
    outcome.missing = result.missing;
    fuzz_finish(scratch, out, outcome, planted);
    if (events.without_text) fuzz_extract_broken("every event has a text");
    const bool failed = *status == CHMTREE_EXTRACT_FAILED;
    if (failed ? events.fatal_events != 1 || events.fatal.empty() : events.fatal_events != 0) {
        fuzz_extract_broken("one fatal event names the condition, and only with CHMTREE_EXTRACT_FAILED");
    }
    if (stop) {
        if (*status != CHMTREE_EXTRACT_INTERRUPTED) fuzz_extract_broken("a stop flag set before the start interrupts");
        if (!events.lines.empty()) fuzz_extract_broken("an extraction stopped before its start tells nothing");
        if (outcome.tree != planted) fuzz_extract_broken("an extraction stopped before its start writes nothing");
    }
    return outcome;
}

struct FuzzChmClose {
    void operator()(ChmFile* chm) const { chm_closefile(chm); }
};
struct FuzzHandleClose {
    void operator()(chmtree_file* file) const { chmtree_close(file); }
};

inline void fuzz_extract_all(const FuzzExtractScratch& scratch, const uint8_t* data, size_t size) {
    const std::string container = scratch.folder + "/c.chm";
    FILE* file = std::fopen(container.c_str(), "wb");
    if (file == nullptr) fuzz_extract_broken("the container can be written");
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) fuzz_extract_broken("the container can be written");
    const std::unique_ptr<ChmFile, FuzzChmClose> chm(chm_openfile(container.c_str()));
    if (chm == nullptr) return;  // too large a directory for the memory there is
    chm->section_limit = FUZZ_SECTION_LIMIT;
    ChmtreePlan plan = chmtree_plan(chm.get());
    uint64_t bytes = 0;
    for (const ChmtreePlanEntry& task : plan.tasks) bytes += task.kind == CHMTREE_FILE ? task.place.length : 0;
    if (bytes > FUZZ_EXTRACT_BUDGET) return;
    const uint8_t choice = size > 0 ? data[0] : 0;
    const unsigned threads = 1 + (choice & 3);
    uint32_t seed = 0x9E3779B9u;
    for (size_t i = 0; i < size; i += 1 + size / 4096) seed = (seed ^ data[i]) * 16777619u;
    std::mt19937 random(seed);
    const std::vector<FuzzPlant> plants = fuzz_choose_plants(scratch, plan, (choice >> 2) & 3, random);

    // In table order on this thread, against section order on 1 to 4 threads, each with a reader
    // and a plan of its own, as two runs of the command have (the reader says some things once):
    // a loss found on the way is found in either order.
    const std::unique_ptr<ChmFile, FuzzChmClose> other(chm_openfile(container.c_str()));
    if (other == nullptr) fuzz_extract_broken("a container that opened once opens again");
    other->section_limit = FUZZ_SECTION_LIMIT;
    ChmtreePlan again = chmtree_plan(other.get());
    const FuzzOutcome one = fuzz_walk(scratch, chm.get(), plan, "one", 0, plants);
    const FuzzOutcome many = fuzz_walk(scratch, other.get(), again, "many", threads, plants);
    if (one.fatal != many.fatal || one.tree != many.tree || one.lines != many.lines) {
        fuzz_show_outcomes("table order", one, "section order", many, plants);
    }
    if (one.fatal != many.fatal) fuzz_extract_broken("section order ends with the fatal message of table order");
    if (one.tree != many.tree) fuzz_extract_broken("section order leaves the tree of table order");
    if (one.lines != many.lines) fuzz_extract_broken("section order tells the lines of table order");
    if (one.fatal.empty() && one.losses != many.losses) {
        fuzz_extract_broken("section order finds the losses of table order");
    }

    // Through the interface, which opens the container itself, under the same bound on a section
    // decoded whole.
    chmtree_options options;
    chmtree_options_init(&options);
    options.max_memory = FUZZ_SECTION_LIMIT;
    options.threads = (choice & 0x10) != 0 ? 0 : threads;
    chmtree_file* opened = nullptr;
    const chmtree_status status = chmtree_open_path(container.c_str(), &options, &opened);
    const std::unique_ptr<chmtree_file, FuzzHandleClose> handle(opened);
    if (status != CHMTREE_OK) {
        if (status != CHMTREE_NOT_A_HELP_FILE || chm->entries->count != 0) {
            fuzz_extract_broken("the interface opens what the reader opens");
        }
        return;
    }
    chmtree_status extracted = CHMTREE_OK;
    const FuzzOutcome api = fuzz_extract_into(scratch, handle.get(), "api", plants, false, &extracted);
    if (api.fatal != one.fatal || api.tree != one.tree || api.lines != one.lines) {
        fuzz_show_outcomes("table order", one, "the interface", api, plants);
    }
    if (extracted != (one.fatal.empty() ? CHMTREE_OK : CHMTREE_EXTRACT_FAILED)) {
        fuzz_extract_broken("the interface's extraction succeeds or fails as the walk does");
    }
    if (api.fatal != one.fatal) fuzz_extract_broken("the interface's extraction ends with the walk's fatal message");
    if (api.tree != one.tree) fuzz_extract_broken("the interface's extraction leaves the walk's tree");
    if (api.lines != one.lines) fuzz_extract_broken("the interface's extraction tells the walk's lines");
    if (extracted == CHMTREE_OK && (api.entries != plan.entries || api.missing != chmtree_count_missing(plan))) {
        fuzz_extract_broken("the interface's extraction counts the entries and the missing as the walk does");
    }
    if ((choice & 0x20) != 0) fuzz_extract_into(scratch, handle.get(), "stopped", plants, true, &extracted);
}

// Runs one input in `scratch` (fuzz_extract_scratch made it): nothing when every contract held,
// else the one that broke. The scratch folder holds the baits and nothing else afterwards.
inline const char* fuzz_run_extract(const FuzzExtractScratch& scratch, const uint8_t* data, size_t size) {
    const char* broken = nullptr;
    try {
        fuzz_extract_all(scratch, data, size);
    } catch (const FuzzExtractBroken& contract) {
        broken = contract.what;
    }
    std::error_code error;
    for (const char* name : {"c.chm", "one", "many", "api", "stopped"}) {
        std::filesystem::remove_all(scratch.folder + "/" + name, error);
    }
    return broken;
}
