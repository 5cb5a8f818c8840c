// Fuzz target: the input is a whole container, written to a file in a scratch folder of its own,
// opened, planned and written out twice, by the walk in table order and by the walk in section
// order (on 1 to 4 threads, as the input's first byte says), each into a fresh folder beside it,
// which is then removed. A broken contract aborts, so that libFuzzer keeps the input:
// - nothing appears in the scratch folder but the container and the two output folders;
// - both walks end alike: the same fatal message or none, the same paths, kinds and sizes, and
//   (without a fatal condition) the same losses;
// - a walk without a fatal condition leaves every file of the plan at its length (empty where its
//   bytes could not be had) and every listed folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "driver/chmtree_walk.h"
#include "fuzz_run.h"

namespace {

namespace fs = std::filesystem;

// A container whose files add up to more than this is planned but not written: entries may each
// claim a whole decoded section, and writing the same bytes again only wears the disk.
constexpr uint64_t FUZZ_EXTRACT_BUDGET = uint64_t(32) << 20;

std::string fuzz_scratch;

[[noreturn]] void fuzz_broken(const char* what) {
    std::fprintf(stdout, "fuzz_extract: broken contract: %s\n", what);
    std::fflush(stdout);
    std::abort();
}

// path -> size, or -1 for a folder; anything else is a broken contract.
std::map<std::string, int64_t> fuzz_listing(const std::string& root) {
    std::map<std::string, int64_t> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        const std::string rel = fs::relative(it->path(), root, error).generic_string();
        if (fs::is_directory(status)) {
            tree[rel] = -1;
        } else if (fs::is_regular_file(status)) {
            tree[rel] = int64_t(it->file_size(error));
        } else {
            fuzz_broken("the walk makes only folders and plain files");
        }
    }
    if (error) fuzz_broken("the tree can be listed");
    return tree;
}

// A path as the listing shows it: "a//b" and "a/./b" are "a/b".
std::string fuzz_normal(std::string_view rel) {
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

struct FuzzOutcome {
    std::string fatal;
    std::map<std::string, int64_t> tree;
    std::vector<int> losses;  // every task's loss after the walk, in table order
};

FuzzOutcome fuzz_walk(ChmFile* chm, ChmtreePlan& plan, const std::string& out, unsigned threads) {
    if (::mkdir(out.c_str(), 0777) != 0) fuzz_broken("a fresh output folder can be made");
    const ChmtreeOutput root{::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.root < 0) fuzz_broken("the output folder can be opened");
    const ChmtreeFailure failure = chmtree_write_tree(chm, plan, root, threads);
    ::close(root.root);
    FuzzOutcome outcome{chmtree_failure_text(failure), fuzz_listing(out), {}};
    for (const ChmtreeTask& task : plan.tasks) outcome.losses.push_back(task.loss);
    if (failure && outcome.fatal.empty()) fuzz_broken("a failure has a message");
    if (!failure) {
        for (const ChmtreeTask& task : plan.tasks) {
            if (task.kind == CHMTREE_SKIPPED) continue;
            const std::string rel = fuzz_normal(chmtree_rel(task));
            if (rel.empty()) continue;  // the output folder itself
            const auto found = outcome.tree.find(rel);
            if (found == outcome.tree.end()) fuzz_broken("a complete walk leaves every entry of the plan");
            const int64_t want = task.kind == CHMTREE_DIRECTORY ? -1
                                 : task.loss == CHM_DELIVERED  ? int64_t(task.place.length)
                                                               : 0;
            if (found->second != want) fuzz_broken("a complete walk leaves every file at its length");
        }
    }
    std::error_code error;
    fs::remove_all(out, error);
    if (error) fuzz_broken("the output folder can be removed");
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The driver's and the reader's lines go to the C stream stderr. Point that stream at
    // /dev/null, but leave file descriptor 2 alone: libFuzzer and the sanitizers report through it.
    if (FILE* null = std::fopen("/dev/null", "w")) stderr = null;
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "fuzz_extract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fuzz_broken("a scratch folder can be made");
    fuzz_scratch = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(fuzz_scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string container = fuzz_scratch + "/c.chm";
    FILE* file = std::fopen(container.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        fuzz_broken("the container can be written");
    }
    ChmFile* chm = chm_openfile(container.c_str());
    if (chm == nullptr) return 0;  // too large a directory for the memory there is
    chm->section_limit = FUZZ_SECTION_LIMIT;
    ChmtreePlan plan = chmtree_plan(chm);
    uint64_t bytes = 0;
    for (const ChmtreeTask& task : plan.tasks) bytes += task.kind == CHMTREE_FILE ? task.place.length : 0;
    if (bytes <= FUZZ_EXTRACT_BUDGET) {
        // In table order on this thread, against section order on 1 to 4 threads, each with a
        // plan of its own: a loss found on the way is found in either order.
        ChmtreePlan again = chmtree_plan(chm);
        const unsigned threads = 1 + (size > 0 ? data[0] % 4 : 0);
        const FuzzOutcome one = fuzz_walk(chm, plan, fuzz_scratch + "/one", 0);
        const FuzzOutcome many = fuzz_walk(chm, again, fuzz_scratch + "/many", threads);
        if (one.fatal != many.fatal) fuzz_broken("section order ends with the fatal message of table order");
        if (one.tree != many.tree) fuzz_broken("section order leaves the tree of table order");
        if (one.fatal.empty() && one.losses != many.losses) fuzz_broken("section order finds the losses of table order");
        for (const auto& item : fs::directory_iterator(fuzz_scratch)) {
            if (item.path().filename() != "c.chm") fuzz_broken("nothing is written outside the output folder");
        }
    }
    chm_closefile(chm);
    return 0;
}
