// The library's C interface: every object of every real container read through it equals its
// manifest, whole, in ranges and in any order, from every way of opening; a damaged container gives
// through it exactly the objects and the reasons the command gives; several threads read one
// handle alike; the cache keeps within its cap; and every misuse gets its status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lzxc/chm_prefault.h"
#include "chmtree.h"
#include "support/corpus.h"
#include "lib/chmtree_handle.h"
#include "support/chm_writer.h"
#include "support/sha256.h"
#include "support/test_env.h"

namespace {

// The library makes these handles, so they must go back through chmtree_close and not delete;
// unique_ptr never calls the deleter for a null pointer.
struct Closer {
    void operator()(chmtree_file* file) const { chmtree_close(file); }
};
using Handle = std::unique_ptr<chmtree_file, Closer>;

// A failed open is recorded but does not end the test, since ASSERT cannot be used in a function
// that returns a value. The handle may then be null, so callers check it before use.
Handle open_path(const std::string& path, const chmtree_options* options = nullptr) {
    chmtree_file* file = nullptr;
    EXPECT_EQ(chmtree_open_path(path.c_str(), options, &file), CHMTREE_OK) << path;
    return Handle(file);
}

// The entry's object read whole: its status and bytes.
std::pair<chmtree_status, std::string> read_whole(chmtree_file* file, size_t index) {
    chmtree_entry entry{};
    EXPECT_EQ(chmtree_entry_at(file, index, &entry), CHMTREE_OK);
    // The buffer is sized from the entry itself, so an empty object becomes a read of 0 bytes at
    // offset 0.
    std::string bytes(entry.length, '\0');
    const chmtree_status status = chmtree_read(file, index, 0, bytes.data(), bytes.size());
    // Whatever a failed read left in the buffer is dropped, so two failed reads compare equal by
    // status alone and never by leftover bytes.
    if (status != CHMTREE_OK) bytes.clear();
    return {status, bytes};
}

// Takes the name by pointer and length, because a stored name may hold a NUL that would end a C
// string early.
std::string entry_name(chmtree_file* file, size_t index) {
    chmtree_entry entry{};
    chmtree_entry_at(file, index, &entry);
    return std::string(entry.name, entry.name_length);
}

// The files of the tree the command writes, by their path: the first entry of each name.
std::map<std::string, size_t> files_of(chmtree_file* file) {
    std::map<std::string, size_t> out;
    for (size_t i = 0; i < chmtree_entry_count(file); ++i) {
        chmtree_entry entry{};
        chmtree_entry_at(file, i, &entry);
        if ((entry.flags & (CHMTREE_ENTRY_FOLDER | CHMTREE_ENTRY_INTERNAL | CHMTREE_ENTRY_UNSAFE)) != 0) continue;
        // A name of one byte would leave an empty path once its first byte is taken off below.
        if (entry.name_length < 2) continue;
        // The leading slash goes, so "/Docs/Big.htm" becomes "Docs/Big.htm", the form the manifest
        // uses. emplace leaves an existing key alone, and as the indexes rise, the lowest index of
        // a repeated name stays.
        out.emplace(std::string(entry.name + 1, entry.name_length - 1), i);
    }
    return out;
}

class CorpusApiTest : public ::testing::TestWithParam<std::string> {};

// The comparison runs both ways: each file the library gives must be in the manifest with its size
// and hash, and the count at the end shows that no file of the manifest was left out.
TEST_P(CorpusApiTest, EveryObjectEqualsItsManifest) {
    const std::string& name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    ChmtTree want;
    std::string error;
    ASSERT_TRUE(chmt_parse_manifest(chmt_read_text(chmt_corpus_file(name, ".manifest")), &want, &error)) << error;
    const Handle file = open_path(chmt_corpus_file(name, ".chm"));
    ASSERT_NE(file, nullptr);
    const std::map<std::string, size_t> files = files_of(file.get());
    size_t checked = 0;
    // In a shuffled order, so that reads jump about the section.
    std::vector<std::pair<std::string, size_t>> order(files.begin(), files.end());
    // The seed is fixed, so a failure comes back in the same order on the next run.
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (const auto& [path, index] : order) {
        const auto it = want.find(path);
        ASSERT_NE(it, want.end()) << name << ": " << path << " is not in the manifest";
        const auto [status, bytes] = read_whole(file.get(), index);
        ASSERT_EQ(status, CHMTREE_OK) << name << ": " << path;
        ASSERT_EQ(bytes.size(), it->second.size) << name << ": " << path;
        ASSERT_EQ(sha256_hex(bytes.data(), bytes.size()), it->second.sha256) << name << ": " << path;
        ++checked;
    }
    size_t manifest_files = 0;
    // Adds 1 for a file and 0 for a folder. The paths checked are distinct keys, so equal counts
    // mean the two sets of files match.
    for (const auto& [path, node] : want) manifest_files += !node.is_dir;
    EXPECT_EQ(checked, manifest_files) << name;

    // Ranges of the largest file, across its intervals, equal the same bytes read whole.
    const auto largest = std::max_element(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        // The loop above has asserted that each of these paths is in want, so operator[] finds it
        // and adds no empty node.
        return want[a.first].size < want[b.first].size;
    });
    const auto [status, whole] = read_whole(file.get(), largest->second);
    ASSERT_EQ(status, CHMTREE_OK);
    std::mt19937 random(3);
    // The test for an empty object also guards the modulo below, which would otherwise divide by
    // zero.
    for (int i = 0; i < 40 && !whole.empty(); ++i) {
        const size_t from = random() % whole.size();
        // The length is cut to what is left after from: in an object of 1000 bytes with from at
        // 990, at most 10 are read. As from is below the size, at least one byte is asked for.
        const size_t length = std::min<size_t>(whole.size() - from, 1 + random() % 200000);
        std::string part(length, '\0');
        ASSERT_EQ(chmtree_read(file.get(), largest->second, from, part.data(), length), CHMTREE_OK);
        ASSERT_EQ(part, whole.substr(from, length)) << name << ": " << from << " + " << length;
    }
}

// The entries that hold bytes, in the order their bytes lie in their sections.
std::vector<size_t> section_order(chmtree_file* file) {
    std::vector<size_t> order;
    for (size_t i = 0; i < chmtree_entry_count(file); ++i) {
        chmtree_entry entry{};
        chmtree_entry_at(file, i, &entry);
        if ((entry.flags & CHMTREE_ENTRY_FOLDER) == 0) order.push_back(i);
    }
    const ChmDirEntry* entries = file->chm->entries->entries.get();
    std::stable_sort(order.begin(), order.end(), [entries](size_t a, size_t b) {
        return entries[a].section != entries[b].section ? entries[a].section < entries[b].section
                                                        : entries[a].offset < entries[b].offset;
    });
    return order;
}

// Read in section order, every object equals its manifest, and each interval is decoded into the
// reader's own windows, which are used over and over: the shared cache holds none, and the reader
// no more windows than its room.
TEST_P(CorpusApiTest, ReadsInSectionOrderUseTheReadersOwnWindows) {
    const std::string& name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    ChmtTree want;
    std::string error;
    ASSERT_TRUE(chmt_parse_manifest(chmt_read_text(chmt_corpus_file(name, ".manifest")), &want, &error)) << error;
    const Handle file = open_path(chmt_corpus_file(name, ".chm"));
    ASSERT_NE(file, nullptr);
    std::map<size_t, std::string> paths;
    for (const auto& [path, index] : files_of(file.get())) paths[index] = path;
    for (size_t index : section_order(file.get())) {
        const auto [status, bytes] = read_whole(file.get(), index);
        const auto path = paths.find(index);
        if (path == paths.end()) continue;  // not a file of the tree
        ASSERT_EQ(status, CHMTREE_OK) << name << ": " << path->second;
        ASSERT_EQ(sha256_hex(bytes.data(), bytes.size()), want[path->second].sha256) << name << ": " << path->second;
    }
    EXPECT_TRUE(file->cache.recent.empty()) << name << ": the shared cache holds " << file->cache.recent.size();
    ASSERT_LE(file->readers.size(), 1u);
    if (file->readers.empty()) return;
    const ChmIntervalPass& pass = file->readers.front()->pass;
    uint32_t held = 0, window_bits = 0;
    for (const ChmIntervalPass::Slot& slot : pass.slots) {
        held += slot.held;
        if (slot.held) window_bits = slot.decoded.of->window_bits;
    }
    if (held == 0) return;  // no section read by intervals
    const uint64_t room =
        std::clamp<uint64_t>(CHM_INTERVAL_PASS_MEMORY / lzx_window_buffer_size(window_bits), 2, CHM_INTERVAL_PASS_SLOTS);
    EXPECT_LE(held, room) << name;
    EXPECT_LE(held + pass.free.size(), room + 2) << name;
}

// Read in the directory's order at the default cap, which jumps back a few intervals often and
// now and then far: what the shared cache keeps is no more than what it keeps under a cap of a
// few windows (a few intervals decoded again), not the intervals the reader's own windows let go.
TEST_P(CorpusApiTest, ReadsInDirectoryOrderKeepLittleInTheSharedCache) {
    const std::string& name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    const Handle file = open_path(chmt_corpus_file(name, ".chm"));
    ASSERT_NE(file, nullptr);
    for (size_t i = 0; i < chmtree_entry_count(file.get()); ++i) {
        chmtree_entry entry{};
        chmtree_entry_at(file.get(), i, &entry);
        if ((entry.flags & CHMTREE_ENTRY_FOLDER) == 0) read_whole(file.get(), i);
    }
    // The sections read by intervals, known once read.
    uint64_t decoded = 0, window = 0;
    for (int32_t s = 0; s < file->chm->sections->count; ++s) {
        if (const ChmIntervals* iv = file->chm->sections->records[s].intervals.get()) {
            decoded += iv->output_length;
            window = std::max<uint64_t>(window, lzx_window_buffer_size(iv->window_bits));
        }
    }
    EXPECT_LE(file->cache.held, decoded / 16 + 4 * window) << name << ": of " << decoded << " decoded";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusApiTest, ::testing::ValuesIn(chmt_corpus_names()), chmt_corpus_param_name);

// What the command says of a container: every "Couldn't read PATH: REASON".
std::map<std::string, std::string> command_losses(const std::string& container, const ChmtTempDir& dir) {
    // The exit status is not looked at, since a run on a damaged container may well fail; only its
    // messages matter here. The tree goes to "out" inside dir.
    const ChmtRun run = chmt_run(CHMTREE_BIN, {"chmtree", container, "out"}, dir.path);
    std::map<std::string, std::string> out;
    std::istringstream lines(run.err);
    std::string line;
    const std::string prefix = "Couldn't read ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        // The last ": " is taken, so a path that holds one itself stays whole; this relies on no
        // reason holding one. "Couldn't read d/z.bin: beyond the end of the file" gives the key
        // "d/z.bin" and the rest as its reason.
        const size_t colon = line.rfind(": ");
        out[line.substr(prefix.size(), colon - prefix.size())] = line.substr(colon + 2);
    }
    return out;
}

// The parameter is a corpus name and the damage: a positive number is the percentage kept, a
// negative one asks for overwriting and gives the seed.
class DamagedApiTest : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

// Cut to 50, 90 and 99%, or with 64 bytes overwritten at the middle (a negative "percent").
TEST_P(DamagedApiTest, GivesTheObjectsAndReasonsTheCommandGives) {
    const auto& [name, cut] = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(chmt_read_file(chmt_corpus_file(name, ".chm"), &bytes));
    if (cut > 0) {
        bytes.resize(bytes.size() * size_t(cut) / 100);
    } else {
        std::mt19937 random(uint32_t(-cut));
        const size_t at = bytes.size() / 2;
        for (size_t i = 0; i < 64 && at + i < bytes.size(); ++i) bytes[at + i] = uint8_t(random());
    }
    ChmtTempDir dir;
    ASSERT_TRUE(chmw_write_file(dir / "d.chm", bytes));
    const std::map<std::string, std::string> losses = command_losses(dir / "d.chm", dir);
    chmtree_file* opened = nullptr;
    const chmtree_status status = chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened);
    if (status == CHMTREE_NOT_A_HELP_FILE) GTEST_SKIP() << "the cut leaves no directory";
    ASSERT_EQ(status, CHMTREE_OK);
    const Handle file(opened);
    // A second handle whose cache holds a few intervals only, read in a shuffled order: an
    // interval read again after the cap put it out gives what it gave the first time, a lost one
    // its loss, without the reads before it that made it known.
    chmtree_options small;
    chmtree_options_init(&small);
    small.max_memory = uint64_t(1) << 19;
    chmtree_file* opened_small = nullptr;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), &small, &opened_small), CHMTREE_OK);
    const Handle capped(opened_small);
    const std::map<std::string, size_t> files = files_of(file.get());
    std::vector<std::pair<std::string, size_t>> shuffled(files.begin(), files.end());
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    std::map<size_t, std::pair<chmtree_status, std::string>> capped_reads;
    for (const auto& [path, index] : shuffled) capped_reads[index] = read_whole(capped.get(), index);
    // A third read in section order, through the reader's own windows: what it gives does not
    // depend on the store either.
    chmtree_file* opened_in_order = nullptr;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened_in_order), CHMTREE_OK);
    const Handle in_order(opened_in_order);
    std::map<size_t, std::pair<chmtree_status, std::string>> ordered_reads;
    for (size_t index : section_order(in_order.get())) ordered_reads[index] = read_whole(in_order.get(), index);
    for (const auto& [path, index] : files) {
        const auto [read, got] = read_whole(file.get(), index);
        EXPECT_EQ(capped_reads[index].first, read) << name << ": " << path << " under a small cache";
        EXPECT_TRUE(capped_reads[index].second == got) << name << ": " << path << " under a small cache";
        EXPECT_EQ(ordered_reads[index].first, read) << name << ": " << path << " in section order";
        EXPECT_TRUE(ordered_reads[index].second == got) << name << ": " << path << " in section order";
        chmtree_entry entry{};
        chmtree_entry_at(file.get(), index, &entry);
        const auto lost = losses.find(path);
        if (read == CHMTREE_OK || entry.length == 0) {
            EXPECT_EQ(lost, losses.end()) << name << ": " << path << " read through the library, lost by the command";
        } else {
            ASSERT_NE(lost, losses.end()) << name << ": " << path << " lost through the library ("
                                          << chmtree_status_text(read) << "), not by the command";
            EXPECT_EQ(lost->second, chmtree_status_text(read)) << name << ": " << path;
        }
    }
}

// Each container is run with all four kinds of damage, each as a test of its own.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedApiTest,
                         ::testing::Combine(::testing::ValuesIn(chmt_corpus_names()), ::testing::Values(50, 90, 99, -7)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& info) {
                             // The overwritten case gets a word in place of its number, since a
                             // test name may hold only letters, digits and underscores and "-7"
                             // has a minus sign.
                             const int cut = std::get<1>(info.param);
                             return chmt_corpus_test_name(std::get<0>(info.param)) +
                                    (cut > 0 ? "_cut_" + std::to_string(cut) : std::string("_overwritten"));
                         });

// A small container of every kind of entry, in a stored and a compressed section.
ChmwBytes sample_container() {
    ChmwBuilder b = chmw_builder();
    chmw_add_dir(b, "/Docs/");
    chmw_add_file(b, "/Docs/Stored.htm", "stored bytes");
    // The length is given because the text holds NULs: built from the literal alone, the string
    // would end after its first byte.
    chmw_add_file(b, "/#SYSTEM", std::string("\3\0\0\0", 4));
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::string big;
    // Each line is 13 bytes and its number's digits, which comes to 348,890 bytes in all. That is
    // large enough to matter to the small caches used below.
    for (int i = 0; i < 20000; ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
    chmw_add_file(b, "/Docs/Big.htm", big, lzx);
    chmw_add_file(b, "/$WWKeywordLinks/Property", "kw", lzx);
    // Only a directory entry is added, pointing at 3 bytes at the start of section 0. Its name
    // climbs out of the tree, which is what should mark it unsafe.
    chmw_add_entry(b, "/../outside.htm", 0, 0, 3);
    // Comes after the last file of the section, so that all of its content is there to compress.
    chmw_compress(b, lzx, 15);
    return chmw_build(b);
}

// A read callback over a byte vector. It returns how many bytes it gave, which falls short at the
// end: of 10 bytes, a read of 5 at offset 8 gives 2.
size_t counted_read(void* context, uint64_t offset, void* buffer, size_t length) {
    const ChmwBytes& bytes = *static_cast<const ChmwBytes*>(context);
    // Besides ending reads past the end, this keeps the unsigned subtraction below from wrapping
    // to a huge length.
    if (offset >= bytes.size()) return 0;
    const size_t got = std::min<uint64_t>(length, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, got);
    return got;
}

TEST(Api, EveryWayOfOpeningGivesTheSameEntriesAndBytes) {
    ChmtTempDir dir;
    const ChmwBytes bytes = sample_container();
    ASSERT_TRUE(chmw_write_file(dir / "c.chm", bytes));
    std::vector<std::vector<std::string>> seen;
    // Puts each entry's name, flags, status text and bytes into one string, so that comparing two
    // listings compares all of these and the order of the entries too.
    auto listing = [](chmtree_file* file) {
        std::vector<std::string> out;
        for (size_t i = 0; i < chmtree_entry_count(file); ++i) {
            chmtree_entry entry{};
            EXPECT_EQ(chmtree_entry_at(file, i, &entry), CHMTREE_OK);
            const auto [status, got] = read_whole(file, i);
            out.push_back(std::string(entry.name, entry.name_length) + " " + std::to_string(entry.flags) + " " +
                          chmtree_status_text(status) + " " + got);
        }
        return out;
    };
    chmtree_file* file = nullptr;
    ASSERT_EQ(chmtree_open_path((dir / "c.chm").c_str(), nullptr, &file), CHMTREE_OK);
    seen.push_back(listing(file));
    chmtree_close(file);
    const int fd = ::open((dir / "c.chm").c_str(), O_RDONLY);
    ASSERT_EQ(chmtree_open_fd(fd, nullptr, &file), CHMTREE_OK);
    seen.push_back(listing(file));
    chmtree_close(file);
    // F_GETFD gives -1 on a closed descriptor. It gives 0 here because the file was opened without
    // close-on-exec, so this also shows that the library did not set that flag.
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "the caller's descriptor stays open";
    ::close(fd);
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &file), CHMTREE_OK);
    seen.push_back(listing(file));
    chmtree_close(file);
    int closed = 0;
    // The context is the counter and not a byte vector, so counted_read must not be called with
    // it; the size of 0 is what keeps the library from reading.
    ASSERT_EQ(chmtree_open_callbacks(counted_read, [](void* c) { ++*static_cast<int*>(c); }, &closed, 0, nullptr, &file),
              CHMTREE_NOT_A_HELP_FILE);  // a size of 0: nothing to read
    EXPECT_EQ(closed, 1) << "closed where the open fails";
    // The read and close callbacks share one context pointer, so it has to carry both the bytes
    // and the counter.
    struct Both {
        const ChmwBytes* bytes;
        int closed;
    } both{&bytes, 0};
    ASSERT_EQ(chmtree_open_callbacks(
                  [](void* c, uint64_t offset, void* buffer, size_t length) {
                      // The cast only satisfies the void pointer parameter; counted_read turns it
                      // back to const and writes nothing through it.
                      return counted_read(const_cast<ChmwBytes*>(static_cast<Both*>(c)->bytes), offset, buffer, length);
                  },
                  [](void* c) { ++static_cast<Both*>(c)->closed; }, &both, bytes.size(), nullptr, &file),
              CHMTREE_OK);
    seen.push_back(listing(file));
    chmtree_close(file);
    // Exactly one call: closing the handle runs the callback, and the open and the reads before it
    // did not.
    EXPECT_EQ(both.closed, 1);
    for (const auto& other : seen) EXPECT_EQ(other, seen.front());

    // The flags, as the walk sees the entries.
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &file), CHMTREE_OK);
    // From here the handle does the closing, and file stays a plain pointer for the calls below;
    // closing it by hand as well would close it twice.
    const Handle handle(file);
    std::map<std::string, uint32_t> flags;
    for (size_t i = 0; i < chmtree_entry_count(file); ++i) {
        chmtree_entry entry{};
        chmtree_entry_at(file, i, &entry);
        flags[std::string(entry.name, entry.name_length)] = entry.flags;
    }
    // The flags are compared whole and not bit by bit, so an extra flag on an entry fails as well
    // as a missing one.
    EXPECT_EQ(flags["/Docs/"], CHMTREE_ENTRY_FOLDER);
    EXPECT_EQ(flags["/Docs/Stored.htm"], 0u);
    EXPECT_EQ(flags["/Docs/Big.htm"], CHMTREE_ENTRY_COMPRESSED);
    EXPECT_EQ(flags["/#SYSTEM"], CHMTREE_ENTRY_SYSTEM);
    EXPECT_EQ(flags["/$WWKeywordLinks/Property"], CHMTREE_ENTRY_SYSTEM | CHMTREE_ENTRY_COMPRESSED);
    EXPECT_EQ(flags["/../outside.htm"], CHMTREE_ENTRY_UNSAFE);
    // sample_container does not add this entry itself; the builder puts it in.
    EXPECT_EQ(flags["::DataSpace/NameList"], CHMTREE_ENTRY_INTERNAL);
}

TEST(Api, FindsNamesExactlyAndIgnoringCase) {
    const ChmwBytes bytes = sample_container();
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle file(opened);
    struct Case {
        const char* name;
        int ignore_case;
        const char* found;  // null: not found
    };
    // "/Docs/Big.ht" and "/Docs/Big.htmx" are one byte short and one byte long: a lookup that
    // matched by prefix would find one of them.
    const Case cases[] = {
        {"/Docs/Big.htm", 0, "/Docs/Big.htm"}, {"/docs/big.htm", 0, nullptr},    {"/docs/big.htm", 1, "/Docs/Big.htm"},
        {"/DOCS/BIG.HTM", 1, "/Docs/Big.htm"}, {"/Docs/Big.ht", 1, nullptr},     {"/docs/", 1, "/Docs/"},
        {"", 0, nullptr},                      {"/Docs/Big.htmx", 1, nullptr},
    };
    for (const Case& c : cases) {
        // A number far past the few entries here, so that an OK that never set the index would not
        // pass for a match at entry 0.
        size_t index = 12345;
        const chmtree_status status = chmtree_find(file.get(), c.name, std::strlen(c.name), c.ignore_case, &index);
        if (c.found == nullptr) {
            EXPECT_EQ(status, CHMTREE_NOT_FOUND) << c.name;
        } else {
            ASSERT_EQ(status, CHMTREE_OK) << c.name;
            EXPECT_EQ(entry_name(file.get(), index), c.found) << c.name;
        }
    }
}

// A compressed section whose stream cannot be read in parts (its ControlData does not reset
// every window) is decoded whole: with the default cap whatever its size, under a cap given only
// where it fits, else its objects are lost for want of memory.
TEST(Api, ASectionDecodedWholeIsBoundedByAGivenCap) {
    ChmwBuilder b = chmw_builder();
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
    chmw_add_file(b, "/Big.htm", big, lzx);
    chmw_compress(b, lzx, 15);
    b.sections[lzx].reset_interval = 2 * b.sections[lzx].window_code;
    const ChmwBytes bytes = chmw_build(b);
    const struct {
        uint64_t cap;
        chmtree_status want;
    } cases[] = {{0, CHMTREE_OK},
                 {uint64_t(1) << 20, CHMTREE_OK},
                 {uint64_t(64) << 10, CHMTREE_NO_MEMORY},
                 {(uint64_t(1) << 32) + (uint64_t(64) << 10), CHMTREE_OK}};  // above any section, not 64 KiB
    for (const auto& c : cases) {
        chmtree_options options;
        chmtree_options_init(&options);
        options.max_memory = c.cap;
        chmtree_file* opened = nullptr;
        ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), &options, &opened), CHMTREE_OK);
        const Handle file(opened);
        size_t index = 0;
        ASSERT_EQ(chmtree_find(file.get(), "/Big.htm", 8, 0, &index), CHMTREE_OK);
        const auto [status, got] = read_whole(file.get(), index);
        EXPECT_EQ(status, c.want) << c.cap;
        if (c.want == CHMTREE_OK) {
            EXPECT_TRUE(got == big) << c.cap;
        }
        EXPECT_EQ(file->chm->sections->records[lzx].intervals, nullptr) << "decoded whole";
    }
}

// A stored name may hold a NUL: an exact lookup takes every byte, and finds "/a" after "/a\0b".
TEST(Api, FindsNamesThatHoldANulByEveryByte) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, std::string("/a\0b", 4), "first");
    chmw_add_file(b, "/a", "second");
    const ChmwBytes bytes = chmw_build(b);
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle file(opened);
    // A comparison that stopped at the NUL would take the two names for the same and return the
    // first entry for both. entry_name keeps all 4 bytes of the longer one, so the check tells
    // them apart.
    for (const std::string& name : {std::string("/a"), std::string("/a\0b", 4)}) {
        for (int ignore_case : {0, 1}) {
            size_t index = 12345;
            ASSERT_EQ(chmtree_find(file.get(), name.data(), name.size(), ignore_case, &index), CHMTREE_OK);
            EXPECT_EQ(entry_name(file.get(), index), name) << ignore_case;
        }
    }
}

TEST(Api, MisuseGetsItsStatus) {
    const ChmwBytes bytes = sample_container();
    chmtree_file* file = nullptr;
    EXPECT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, nullptr), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_open_path(nullptr, nullptr, &file), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(file, nullptr);
    chmtree_options tiny{};
    tiny.size = 1;
    EXPECT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), &tiny, &file), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_open_path("/no/such/file.chm", nullptr, &file), CHMTREE_SYSTEM_ERROR);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(chmtree_open_path("/", nullptr, &file), CHMTREE_SYSTEM_ERROR);
    EXPECT_EQ(errno, EISDIR);
    const std::string text = "not a help file at all";
    EXPECT_EQ(chmtree_open_memory(text.data(), text.size(), nullptr, &file), CHMTREE_NOT_A_HELP_FILE);
    EXPECT_EQ(file, nullptr);

    chmtree_options options;
    chmtree_options_init(&options);
    options.max_memory = 1;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), &options, &file), CHMTREE_OK);
    const Handle handle(file);
    size_t big = 0, folder = 0;
    EXPECT_EQ(chmtree_find(file, nullptr, 0, 0, &big), CHMTREE_INVALID_ARGUMENT) << "a null name of no bytes";
    EXPECT_EQ(chmtree_find(file, nullptr, 0, 1, &big), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_find(file, nullptr, 3, 0, &big), CHMTREE_INVALID_ARGUMENT);
    ASSERT_EQ(chmtree_find(file, "/Docs/Big.htm", 13, 0, &big), CHMTREE_OK);
    ASSERT_EQ(chmtree_find(file, "/Docs/", 6, 0, &folder), CHMTREE_OK);
    chmtree_entry entry{};
    ASSERT_EQ(chmtree_entry_at(file, big, &entry), CHMTREE_OK);
    char buffer[16];
    EXPECT_EQ(chmtree_read(file, big, entry.length - 4, buffer, 5), CHMTREE_INVALID_ARGUMENT) << "past the object";
    EXPECT_EQ(chmtree_read(file, big, entry.length + 1, buffer, 0), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_read(file, big, entry.length, buffer, 0), CHMTREE_OK);
    EXPECT_EQ(chmtree_read(file, big, 0, nullptr, 4), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_read(file, folder, 0, buffer, 0), CHMTREE_IS_FOLDER);
    EXPECT_EQ(chmtree_read(file, chmtree_entry_count(file), 0, buffer, 0), CHMTREE_NOT_FOUND);
    EXPECT_EQ(chmtree_entry_at(file, chmtree_entry_count(file), &entry), CHMTREE_NOT_FOUND);
    EXPECT_EQ(chmtree_entry_at(file, 0, nullptr), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_entry_count(nullptr), 0u);
    chmtree_info info{};
    EXPECT_EQ(chmtree_get_info(file, &info), CHMTREE_INVALID_ARGUMENT) << "a size of 0";
    info.size = sizeof info;
    EXPECT_EQ(chmtree_get_info(file, &info), CHMTREE_OK);
    EXPECT_STREQ(info.title, "");
    chmtree_close(nullptr);
    EXPECT_STREQ(chmtree_version(), CHMTREE_VERSION_STRING);
    EXPECT_EQ(chmtree_version_number(), CHMTREE_VERSION_NUMBER);
    for (int s = CHMTREE_OK; s <= CHMTREE_EXTRACT_INTERRUPTED; ++s) {
        EXPECT_STRNE(chmtree_status_text(chmtree_status(s)), "unknown status") << s;
    }
    char shown[8];
    EXPECT_EQ(chmtree_printable("a\x1b[2Jb", 6, shown, sizeof shown), 9u);  // a\x1B[2Jb
    EXPECT_STREQ(shown, "a\\x1B[2");
}

// A help file whose reads come short past `limit` (as one cut short while a handle is open), and
// yet fill the whole buffer, as a buffer read into before may hold the right bytes: only the bytes
// a read gave count, and an object whose bytes lie past the cut is lost, never decoded from the
// rest of the buffer.
TEST(Api, AReadCountsOnlyTheBytesTheFileGave) {
    ChmwBuilder b = chmw_builder();
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::string head, body, tail;
    for (int i = 0; i < 300; ++i) head += "<p>head " + std::to_string(i) + "</p>\n";
    for (int i = 0; i < 12000; ++i) body += "<p>line " + std::to_string(i) + "</p>\n";
    for (int i = 0; i < 300; ++i) tail += "<p>tail " + std::to_string(i) + "</p>\n";
    chmw_add_file(b, "/Head.htm", head, lzx);
    chmw_add_file(b, "/Body.htm", body, lzx);
    chmw_add_file(b, "/Tail.htm", tail, lzx);
    chmw_compress(b, lzx, 15);
    struct Source {
        ChmwBytes bytes;
        uint64_t limit = UINT64_MAX;
    } source{chmw_build(b)};
    const auto read = [](void* context, uint64_t offset, void* buffer, size_t length) -> size_t {
        const Source& s = *static_cast<const Source*>(context);
        if (offset >= s.bytes.size()) return 0;
        const size_t there = size_t(std::min<uint64_t>(length, s.bytes.size() - offset));
        std::memcpy(buffer, s.bytes.data() + offset, there);
        return offset >= s.limit ? 0 : size_t(std::min<uint64_t>(there, s.limit - offset));
    };
    // Where the last interval lies, from another handle: the file is to end half way into it,
    // where the tail lies, before this handle reads any of the section's stream.
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_memory(source.bytes.data(), source.bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle alone(opened);
    size_t head_index = 0, tail_index = 0;
    ASSERT_EQ(chmtree_find(alone.get(), "/Head.htm", 9, 0, &head_index), CHMTREE_OK);
    ASSERT_EQ(chmtree_find(alone.get(), "/Tail.htm", 9, 0, &tail_index), CHMTREE_OK);
    ASSERT_EQ(read_whole(alone.get(), tail_index).first, CHMTREE_OK);
    const ChmIntervals* iv = alone->chm->sections->records[lzx].intervals.get();
    ASSERT_NE(iv, nullptr);
    ASSERT_GE(iv->starts.size(), 3u);
    ASSERT_GE(iv->output_length - tail.size(), uint64_t(iv->starts.size() - 1) << iv->window_bits) << "in the last";
    source.limit = iv->input_position + (uint64_t(iv->starts.back()) + iv->compressed_length) / 2;
    ASSERT_EQ(chmtree_open_callbacks(read, nullptr, &source, source.bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle file(opened);
    const auto [tail_status, tail_got] = read_whole(file.get(), tail_index);
    EXPECT_EQ(tail_status, CHMTREE_LOST_DAMAGED) << "decoded from bytes no read gave";
    const auto [head_status, head_got] = read_whole(file.get(), head_index);
    EXPECT_EQ(head_status, CHMTREE_OK) << "in the first interval, wholly before the cut";
    EXPECT_TRUE(head_got == head);
}

// `size` bytes at the end of a page whose next page cannot be touched, so that a byte read or
// written past them faults; filled with `fill`.
struct Guarded {
    void* map = MAP_FAILED;
    size_t span = 0;
    uint8_t* at = nullptr;
    Guarded(size_t size, uint8_t fill) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        span = 2 * page;
        map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        mprotect(static_cast<uint8_t*>(map) + page, page, PROT_NONE);
        at = static_cast<uint8_t*>(map) + page - size;
        std::memset(at, fill, size);
    }
    ~Guarded() {
        if (map != MAP_FAILED) munmap(map, span);
    }
};

// The records that can grow: each init function sets the size and clears the rest; a size too
// small for the record's first fields is refused wherever it is passed, before anything is done;
// a larger one, from a newer caller, is read and filled only as far as the library knows it, the
// bytes past that neither read nor written.
TEST(Api, RecordsThatCanGrowFollowOneRule) {
    const ChmwBytes bytes = sample_container();
    constexpr size_t newer = 64;  // bytes a newer caller's records have past these
    constexpr uint8_t fill = 0xA5;

    // The init functions.
    auto inits = [&](auto* record, void (*init)(decltype(record))) {
        std::memset(record, fill, sizeof *record);
        init(record);
        EXPECT_EQ(record->size, sizeof *record);
        const uint8_t* rest = reinterpret_cast<const uint8_t*>(record) + sizeof record->size;
        for (size_t i = 0; i < sizeof *record - sizeof record->size; ++i) ASSERT_EQ(rest[i], 0) << "byte " << i;
    };
    chmtree_info info;
    inits(&info, chmtree_info_init);
    chmtree_extract_options extract;
    inits(&extract, chmtree_extract_options_init);
    chmtree_extract_result result;
    inits(&result, chmtree_extract_result_init);
    chmtree_options options;
    std::memset(&options, fill, sizeof options);
    chmtree_options_init(&options);
    EXPECT_EQ(options.size, sizeof options);
    EXPECT_EQ(options.max_memory, 0u);

    // Sizes too small: 0, a size alone, and one byte less than the fields of 1.1.
    const size_t options_least = offsetof(chmtree_options, message_context) + sizeof(void*);
    const size_t info_least = offsetof(chmtree_info, code_page) + sizeof(uint32_t);
    const size_t extract_least = offsetof(chmtree_extract_options, stop) + sizeof(void*);
    const size_t result_least = offsetof(chmtree_extract_result, missing) + sizeof(uint64_t);
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle file(opened);
    ChmtTempDir dir;
    const int dirfd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    for (const size_t cut : {size_t(0), sizeof(size_t), size_t(1)}) {
        SCOPED_TRACE("size " + std::to_string(cut) + " (or the least less one)");
        chmtree_options small_options;
        chmtree_options_init(&small_options);
        small_options.size = cut == 1 ? options_least - 1 : cut;
        chmtree_file* refused = nullptr;
        EXPECT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), &small_options, &refused), CHMTREE_INVALID_ARGUMENT);
        EXPECT_EQ(refused, nullptr);
        chmtree_info small_info;
        chmtree_info_init(&small_info);
        small_info.size = cut == 1 ? info_least - 1 : cut;
        EXPECT_EQ(chmtree_get_info(file.get(), &small_info), CHMTREE_INVALID_ARGUMENT);
        chmtree_extract_options small_extract;
        chmtree_extract_options_init(&small_extract);
        small_extract.size = cut == 1 ? extract_least - 1 : cut;
        EXPECT_EQ(chmtree_extract_into(file.get(), dirfd, &small_extract, nullptr), CHMTREE_INVALID_ARGUMENT);
        chmtree_extract_result small_result;
        chmtree_extract_result_init(&small_result);
        small_result.size = cut == 1 ? result_least - 1 : cut;
        EXPECT_EQ(chmtree_extract_into(file.get(), dirfd, nullptr, &small_result), CHMTREE_INVALID_ARGUMENT);
        EXPECT_EQ(small_result.entries, 0u) << "left as it was";
    }
    EXPECT_TRUE(chmt_list_tree(dir.path).empty()) << "nothing extracted for a record refused";

    // A newer caller's records, each at the end of what may be touched.
    Guarded given_options(sizeof(chmtree_options) + newer, fill);
    ASSERT_NE(given_options.at, nullptr);
    chmtree_options known;
    chmtree_options_init(&known);
    known.size = sizeof known + newer;
    known.max_memory = uint64_t(3) << 20;
    known.threads = 2;
    std::memcpy(given_options.at, &known, sizeof known);
    ASSERT_EQ(
        chmtree_open_memory(bytes.data(), bytes.size(), reinterpret_cast<chmtree_options*>(given_options.at), &opened),
        CHMTREE_OK);
    const Handle newer_file(opened);
    EXPECT_EQ(newer_file->options.size, sizeof(chmtree_options)) << "what the library knows of";
    EXPECT_EQ(newer_file->options.max_memory, known.max_memory);
    EXPECT_EQ(newer_file->options.threads, 2u);
    EXPECT_EQ(newer_file->cache.cap, known.max_memory);

    // Records the library fills: the known fields and `size`, nothing past them.
    auto untouched_past = [&](const Guarded& g, size_t known_size) {
        for (size_t i = known_size; i < known_size + newer; ++i) ASSERT_EQ(g.at[i], fill) << "byte " << i;
    };
    Guarded given_info(sizeof(chmtree_info) + newer, fill);
    ASSERT_NE(given_info.at, nullptr);
    chmtree_info* info_of_newer = reinterpret_cast<chmtree_info*>(given_info.at);
    info_of_newer->size = sizeof(chmtree_info) + newer;
    EXPECT_EQ(chmtree_get_info(newer_file.get(), info_of_newer), CHMTREE_OK);
    EXPECT_EQ(info_of_newer->size, sizeof(chmtree_info));
    EXPECT_STREQ(info_of_newer->title, "");
    untouched_past(given_info, sizeof(chmtree_info));

    Guarded given_extract(sizeof(chmtree_extract_options) + newer, fill);
    Guarded given_result(sizeof(chmtree_extract_result) + newer, fill);
    ASSERT_NE(given_extract.at, nullptr);
    ASSERT_NE(given_result.at, nullptr);
    chmtree_extract_options extract_known;
    chmtree_extract_options_init(&extract_known);
    extract_known.size = sizeof extract_known + newer;
    std::memcpy(given_extract.at, &extract_known, sizeof extract_known);
    chmtree_extract_result* result_of_newer = reinterpret_cast<chmtree_extract_result*>(given_result.at);
    result_of_newer->size = sizeof(chmtree_extract_result) + newer;
    EXPECT_EQ(chmtree_extract_into(newer_file.get(), dirfd,
                                   reinterpret_cast<const chmtree_extract_options*>(given_extract.at), result_of_newer),
              CHMTREE_OK);
    EXPECT_EQ(result_of_newer->size, sizeof(chmtree_extract_result));
    EXPECT_EQ(result_of_newer->entries, 6u);  // every entry of the sample whose name begins with "/"
    EXPECT_EQ(result_of_newer->missing, 1u);  // /../outside.htm, passed over
    untouched_past(given_result, sizeof(chmtree_extract_result));
    ::close(dirfd);
}

// A fatal event's status is CHMTREE_SYSTEM_ERROR, and errno tells why when the call returns: here
// the directory given is no descriptor at all.
TEST(Api, AFatalEventIsASystemError) {
    const ChmwBytes bytes = sample_container();
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle file(opened);
    struct Seen {
        int fatal = 0;
        chmtree_status status = CHMTREE_OK;
        std::string text;
    } seen;
    chmtree_extract_options options;
    chmtree_extract_options_init(&options);
    options.event_context = &seen;
    options.event = [](void* context, const chmtree_event* event) {
        if (event->kind != CHMTREE_EVENT_FATAL) return;
        Seen& s = *static_cast<Seen*>(context);
        ++s.fatal;
        s.status = event->status;
        s.text = event->text;
    };
    const int closed = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(closed, 0);
    ::close(closed);
    errno = 0;
    EXPECT_EQ(chmtree_extract_into(file.get(), closed, &options, nullptr), CHMTREE_EXTRACT_FAILED);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(seen.fatal, 1);
    EXPECT_EQ(seen.status, CHMTREE_SYSTEM_ERROR);
    EXPECT_NE(seen.text.find(std::strerror(EBADF)), std::string::npos) << seen.text;
}

// Reads never start a thread, not even where a section is decoded whole and large enough that an
// extraction maps its pages on a helper thread meanwhile, as an extraction of the same file does.
TEST(Api, ReadsStartNoThreadWhereAnExtractionDoes) {
    ChmwBuilder b = chmw_builder();
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::string big;
    for (int i = 0; big.size() < CHM_PREFAULT_MIN_SIZE + (size_t(1) << 20); ++i) {
        big += "<p>line " + std::to_string(i) + "</p>\n";
    }
    chmw_add_file(b, "/Big.htm", big, lzx);
    chmw_compress(b, lzx, 16);
    b.sections[lzx].reset_interval = 2 * b.sections[lzx].window_code;  // decoded whole
    const ChmwBytes bytes = chmw_build(b);
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle reading(opened);
    size_t index = 0;
    ASSERT_EQ(chmtree_find(reading.get(), "/Big.htm", 8, 0, &index), CHMTREE_OK);
    const auto [status, got] = read_whole(reading.get(), index);
    ASSERT_EQ(status, CHMTREE_OK);
    EXPECT_TRUE(got == big);
    ASSERT_EQ(reading->chm->sections->records[lzx].intervals, nullptr) << "decoded whole";
    EXPECT_EQ(reading->chm->prefault_threads, 0u) << "a read started a thread";
#ifdef MADV_POPULATE_WRITE
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle extracting(opened);
    ChmtTempDir dir;
    const int dirfd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    EXPECT_EQ(chmtree_extract_into(extracting.get(), dirfd, nullptr, nullptr), CHMTREE_OK);
    ::close(dirfd);
    EXPECT_EQ(extracting->chm->prefault_threads, 1u) << "the extraction's helper, which a read never starts";
#endif
}

// Eight threads read one handle at once, each in an order of its own (half of them shuffled,
// half in section order, through their readers' own windows, beside the others' cache), with a
// cache too small for the section: every read gives the bytes one thread gives alone, and the
// cache keeps within its cap.
TEST(Api, SeveralThreadsReadOneHandle) {
    std::string path;
    for (const std::string& name : chmt_corpus_names()) {
        if (name == "AutoHotkey" || name == "lcl") path = chmt_corpus_file(name, ".chm");
        if (name == "AutoHotkey") break;
    }
    if (path.empty()) GTEST_SKIP() << "no large container in the corpus";
    const Handle alone = open_path(path);
    ASSERT_NE(alone, nullptr);
    const std::map<std::string, size_t> files = files_of(alone.get());
    std::vector<size_t> indexes;
    std::map<size_t, std::string> want;
    for (const auto& [p, index] : files) {
        indexes.push_back(index);
        want[index] = read_whole(alone.get(), index).second;
    }
    std::vector<size_t> in_section_order;
    for (size_t index : section_order(alone.get())) {
        if (want.count(index) != 0) in_section_order.push_back(index);
    }
    uint32_t window_bits = 0;
    for (int32_t s = 0; s < alone->chm->sections->count; ++s) {
        if (const ChmIntervals* iv = alone->chm->sections->records[s].intervals.get()) {
            window_bits = std::max(window_bits, iv->window_bits);
        }
    }
    ASSERT_NE(window_bits, 0u) << "no section read by intervals";
    // A cap of 1 MiB keeps a few dozen intervals; one with room for two puts out, for every
    // interval decoded, one that another thread has just read, so that a window handed on while a
    // reader still reads it shows at once (under ThreadSanitizer, as a race).
    const uint64_t two_intervals = 2 * (lzx_window_buffer_size(window_bits) + 8192);
    for (const uint64_t cap : {uint64_t(1) << 20, two_intervals}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        chmtree_options options;
        chmtree_options_init(&options);
        options.max_memory = cap;
        const Handle shared = open_path(path, &options);
        ASSERT_NE(shared, nullptr);
        std::vector<std::thread> threads;
        std::vector<int> wrong(8, 0);
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                std::vector<size_t> order = t % 2 == 0 ? indexes : in_section_order;
                if (t % 2 == 0) std::shuffle(order.begin(), order.end(), std::mt19937(uint32_t(t)));
                for (size_t index : order) {
                    if (read_whole(shared.get(), index).second != want[index]) ++wrong[size_t(t)];
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
        EXPECT_LE(shared->cache.held, options.max_memory);
        EXPECT_GT(shared->cache.held, 0u);
    }
}

}  // namespace
