// The library's C interface: every object of every real container read through it equals its
// manifest, whole, in ranges and in any order, from every way of opening; a damaged container gives
// through it exactly the objects and the reasons the command gives; several threads read one
// handle alike; the cache keeps within its cap; and every misuse gets its status.
#include <gtest/gtest.h>

#include <fcntl.h>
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

#include "chmtree.h"
#include "e2e/corpus.h"
#include "lib/chmtree_handle.h"
#include "support/chm_writer.h"
#include "support/sha256.h"
#include "support/test_env.h"

namespace {

struct Closer {
    void operator()(chmtree_file* file) const { chmtree_close(file); }
};
using Handle = std::unique_ptr<chmtree_file, Closer>;

Handle open_path(const std::string& path, const chmtree_options* options = nullptr) {
    chmtree_file* file = nullptr;
    EXPECT_EQ(chmtree_open_path(path.c_str(), options, &file), CHMTREE_OK) << path;
    return Handle(file);
}

// The entry's object read whole: its status and bytes.
std::pair<chmtree_status, std::string> read_whole(chmtree_file* file, size_t index) {
    chmtree_entry entry{};
    EXPECT_EQ(chmtree_entry_at(file, index, &entry), CHMTREE_OK);
    std::string bytes(entry.length, '\0');
    const chmtree_status status = chmtree_read(file, index, 0, bytes.data(), bytes.size());
    if (status != CHMTREE_OK) bytes.clear();
    return {status, bytes};
}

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
        if (entry.name_length < 2) continue;
        out.emplace(std::string(entry.name + 1, entry.name_length - 1), i);
    }
    return out;
}

class CorpusApiTest : public ::testing::TestWithParam<std::string> {};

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
    for (const auto& [path, node] : want) manifest_files += !node.is_dir;
    EXPECT_EQ(checked, manifest_files) << name;

    // Ranges of the largest file, across its intervals, equal the same bytes read whole.
    const auto largest = std::max_element(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return want[a.first].size < want[b.first].size;
    });
    const auto [status, whole] = read_whole(file.get(), largest->second);
    ASSERT_EQ(status, CHMTREE_OK);
    std::mt19937 random(3);
    for (int i = 0; i < 40 && !whole.empty(); ++i) {
        const size_t from = random() % whole.size();
        const size_t length = std::min<size_t>(whole.size() - from, 1 + random() % 200000);
        std::string part(length, '\0');
        ASSERT_EQ(chmtree_read(file.get(), largest->second, from, part.data(), length), CHMTREE_OK);
        ASSERT_EQ(part, whole.substr(from, length)) << name << ": " << from << " + " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusApiTest, ::testing::ValuesIn(chmt_corpus_names()), chmt_corpus_param_name);

// What the command says of a container: every "Couldn't read PATH: REASON".
std::map<std::string, std::string> command_losses(const std::string& container, const ChmtTempDir& dir) {
    const ChmtRun run = chmt_run(CHMTREE_BIN, {"chmtree", container, "out"}, dir.path);
    std::map<std::string, std::string> out;
    std::istringstream lines(run.err);
    std::string line;
    const std::string prefix = "Couldn't read ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t colon = line.rfind(": ");
        out[line.substr(prefix.size(), colon - prefix.size())] = line.substr(colon + 2);
    }
    return out;
}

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
    for (const auto& [path, index] : files) {
        const auto [read, got] = read_whole(file.get(), index);
        EXPECT_EQ(capped_reads[index].first, read) << name << ": " << path << " under a small cache";
        EXPECT_TRUE(capped_reads[index].second == got) << name << ": " << path << " under a small cache";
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

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedApiTest,
                         ::testing::Combine(::testing::ValuesIn(chmt_corpus_names()), ::testing::Values(50, 90, 99, -7)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& info) {
                             const int cut = std::get<1>(info.param);
                             return chmt_corpus_test_name(std::get<0>(info.param)) +
                                    (cut > 0 ? "_cut_" + std::to_string(cut) : std::string("_overwritten"));
                         });

// A small container of every kind of entry, in a stored and a compressed section.
ChmwBytes sample_container() {
    ChmwBuilder b = chmw_builder();
    chmw_add_dir(b, "/Docs/");
    chmw_add_file(b, "/Docs/Stored.htm", "stored bytes");
    chmw_add_file(b, "/#SYSTEM", std::string("\3\0\0\0", 4));
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
    chmw_add_file(b, "/Docs/Big.htm", big, lzx);
    chmw_add_file(b, "/$WWKeywordLinks/Property", "kw", lzx);
    chmw_add_entry(b, "/../outside.htm", 0, 0, 3);
    chmw_compress(b, lzx, 15);
    return chmw_build(b);
}

size_t counted_read(void* context, uint64_t offset, void* buffer, size_t length) {
    const ChmwBytes& bytes = *static_cast<const ChmwBytes*>(context);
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
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "the caller's descriptor stays open";
    ::close(fd);
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &file), CHMTREE_OK);
    seen.push_back(listing(file));
    chmtree_close(file);
    int closed = 0;
    ASSERT_EQ(chmtree_open_callbacks(counted_read, [](void* c) { ++*static_cast<int*>(c); }, &closed, 0, nullptr, &file),
              CHMTREE_NOT_A_HELP_FILE);  // a size of 0: nothing to read
    EXPECT_EQ(closed, 1) << "closed where the open fails";
    struct Both {
        const ChmwBytes* bytes;
        int closed;
    } both{&bytes, 0};
    ASSERT_EQ(chmtree_open_callbacks(
                  [](void* c, uint64_t offset, void* buffer, size_t length) {
                      return counted_read(const_cast<ChmwBytes*>(static_cast<Both*>(c)->bytes), offset, buffer, length);
                  },
                  [](void* c) { ++static_cast<Both*>(c)->closed; }, &both, bytes.size(), nullptr, &file),
              CHMTREE_OK);
    seen.push_back(listing(file));
    chmtree_close(file);
    EXPECT_EQ(both.closed, 1);
    for (const auto& other : seen) EXPECT_EQ(other, seen.front());

    // The flags, as the walk sees the entries.
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &file), CHMTREE_OK);
    const Handle handle(file);
    std::map<std::string, uint32_t> flags;
    for (size_t i = 0; i < chmtree_entry_count(file); ++i) {
        chmtree_entry entry{};
        chmtree_entry_at(file, i, &entry);
        flags[std::string(entry.name, entry.name_length)] = entry.flags;
    }
    EXPECT_EQ(flags["/Docs/"], CHMTREE_ENTRY_FOLDER);
    EXPECT_EQ(flags["/Docs/Stored.htm"], 0u);
    EXPECT_EQ(flags["/Docs/Big.htm"], CHMTREE_ENTRY_COMPRESSED);
    EXPECT_EQ(flags["/#SYSTEM"], CHMTREE_ENTRY_SYSTEM);
    EXPECT_EQ(flags["/$WWKeywordLinks/Property"], CHMTREE_ENTRY_SYSTEM | CHMTREE_ENTRY_COMPRESSED);
    EXPECT_EQ(flags["/../outside.htm"], CHMTREE_ENTRY_UNSAFE);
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
    const Case cases[] = {
        {"/Docs/Big.htm", 0, "/Docs/Big.htm"}, {"/docs/big.htm", 0, nullptr},    {"/docs/big.htm", 1, "/Docs/Big.htm"},
        {"/DOCS/BIG.HTM", 1, "/Docs/Big.htm"}, {"/Docs/Big.ht", 1, nullptr},     {"/docs/", 1, "/Docs/"},
        {"", 0, nullptr},                      {"/Docs/Big.htmx", 1, nullptr},
    };
    for (const Case& c : cases) {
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
    } cases[] = {{0, CHMTREE_OK}, {uint64_t(1) << 20, CHMTREE_OK}, {uint64_t(64) << 10, CHMTREE_NO_MEMORY}};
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

    // Options of an older, smaller record are taken as far as they go.
    chmtree_options older{};
    older.size = offsetof(chmtree_options, threads);
    older.max_memory = 1;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), &older, &file), CHMTREE_OK);
    const Handle handle(file);
    size_t big = 0, folder = 0;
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

// Eight threads read one handle at once, each in an order of its own, with a cache too small for
// the section: every read gives the bytes one thread gives alone, and the cache keeps within its
// cap.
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
                std::vector<size_t> order = indexes;
                std::shuffle(order.begin(), order.end(), std::mt19937(uint32_t(t)));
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
