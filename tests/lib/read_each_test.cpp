// chmtree_read_each: every object of every real container, whole or damaged, given once with the
// bytes or the reason chmtree_read gives it, in section order, on one thread and several, whole
// and in pieces; a caller that says to stop stops it; and every misuse gets its status.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "chmtree.h"
#include "lib/chmtree_handle.h"
#include "support/chm_writer.h"
#include "support/corpus.h"
#include "support/test_env.h"

namespace {

// Checks a whole-container reader against the one-object reader on the same bytes. The callback
// take records in a Given what each run delivers, under a lock because several threads may call
// it, and the tests compare that record with the result of read_one_by_one. Each run opens its own
// handle, and Given.file must be set to it before the run, since take looks up lengths and places
// there. Corpus containers are tried whole, cut and overwritten; a small built one serves for
// chosen entries, stopping and misuse.
struct Closer {
    void operator()(chmtree_file* file) const { chmtree_close(file); }
};
using Handle = std::unique_ptr<chmtree_file, Closer>;

// What one run gave: each object's status and bytes (its pieces put together), its calls in the
// order each thread made them, and faults of order seen.
struct Given {
    std::mutex lock;
    chmtree_file* file = nullptr;
    std::map<size_t, std::pair<chmtree_status, std::string>> objects;
    // Bytes alone cannot show an object delivered twice, because the second delivery replaces the
    // first in objects; this count does.
    std::map<size_t, int> ends;  // calls that ended an object, by index
    std::map<std::thread::id, std::pair<uint32_t, uint64_t>> last_place;  // per thread: section, offset
    std::vector<std::string> faults;
    size_t calls = 0;
    size_t stop_after = 0;  // 0: never
};

int take(void* context, size_t index, chmtree_status status, uint64_t offset, const void* bytes, size_t length) {
    Given& given = *static_cast<Given*>(context);
    std::lock_guard<std::mutex> lock(given.lock);
    ++given.calls;
    const ChmDirEntry& entry = given.file->chm->entries->entries[index];
    // The first call for an index creates its record. Only a loss sets the status, so an object
    // without one keeps the value-initialised status, which is later compared with that of
    // chmtree_read.
    auto& [got_status, got] = given.objects[index];
    if (status != CHMTREE_OK) {
        if (bytes != nullptr || length != 0) given.faults.push_back("a loss with bytes");
        got_status = status;
        got.clear();
        ++given.ends[index];
    } else {
        if (offset == 0) got.clear();  // an object listed twice comes again
        // Pieces must join without gap or overlap: after 777 bytes at offset 0, the next piece has
        // to start at 777.
        if (offset != got.size()) given.faults.push_back("a piece out of order at " + std::to_string(offset));
        got.append(static_cast<const char*>(bytes), length);
        // An object has no end marker, so its end is known by its size reaching the directory
        // length. An empty object ends at its one call with offset 0.
        if (got.size() == entry.length) ++given.ends[index];
    }
    // Each thread's objects come in section order.
    const std::pair<uint32_t, uint64_t> place{entry.section, entry.offset};
    // A thread seen for the first time starts at {0, 0}, so its first object cannot be a fault.
    // Pairs compare by section and then offset, and equal places pass, as the pieces of one object
    // share a place.
    auto& last = given.last_place[std::this_thread::get_id()];
    if (place < last) given.faults.push_back("an object before the one given last on its thread");
    last = place;
    return given.stop_after != 0 && given.calls >= given.stop_after;
}

// chmtree_read of every object that is not a folder.
std::map<size_t, std::pair<chmtree_status, std::string>> read_one_by_one(chmtree_file* file) {
    std::map<size_t, std::pair<chmtree_status, std::string>> out;
    for (size_t i = 0; i < chmtree_entry_count(file); ++i) {
        chmtree_entry entry{};
        chmtree_entry_at(file, i, &entry);
        if ((entry.flags & CHMTREE_ENTRY_FOLDER) != 0) continue;
        std::string bytes(entry.length, '\0');
        const chmtree_status status = chmtree_read(file, i, 0, bytes.data(), bytes.size());
        // A failed read leaves a buffer of the full length; it is emptied to match take, which
        // drops the bytes of a lost object.
        if (status != CHMTREE_OK) bytes.clear();
        out[i] = {status, bytes};
    }
    return out;
}

// Every way of giving the objects (threads, pieces) gives what chmtree_read gives.
void expect_every_way_alike(const std::vector<uint8_t>& bytes, const std::string& what) {
    chmtree_file* opened = nullptr;
    // Damage can keep a container from opening, which leaves nothing to compare. Once this open
    // succeeds, the later opens of the same bytes must too.
    if (chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened) != CHMTREE_OK) return;
    const Handle alone(opened);
    const auto want = read_one_by_one(alone.get());
    for (const auto& [threads, piece] : std::vector<std::pair<unsigned, size_t>>{{0, 0}, {1, 4096}, {4, 0}, {3, 777}}) {
        SCOPED_TRACE(what + ", " + std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
        ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened), CHMTREE_OK);
        const Handle file(opened);
        chmtree_read_each_options options;
        chmtree_read_each_options_init(&options);
        options.threads = threads;
        options.piece = piece;
        Given given;
        given.file = file.get();
        ASSERT_EQ(chmtree_read_each(file.get(), &options, take, &given), CHMTREE_OK);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(given.faults.empty()) << given.faults.front();
        // Extra objects, such as folders, show up here; the loop below looks only at the wanted
        // indexes.
        ASSERT_EQ(given.objects.size(), want.size());
        for (const auto& [index, status_bytes] : want) {
            EXPECT_EQ(given.objects[index].first, status_bytes.first) << index;
            // Compared inside EXPECT_TRUE so that a failure prints the index and not the whole
            // contents.
            EXPECT_TRUE(given.objects[index].second == status_bytes.second) << index;
            EXPECT_EQ(given.ends[index], 1) << index;
        }
    }
}

class ReadEachCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadEachCorpus, GivesWhatReadGivesWholeAndDamaged) {
    const std::string& name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(chmt_read_file(chmt_corpus_file(name, ".chm"), &bytes));
    expect_every_way_alike(bytes, name);
    // Integer division rounds down: 1005 bytes are cut to 904.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() * 9 / 10));
    expect_every_way_alike(cut, name + " cut to 90%");
    std::vector<uint8_t> overwritten = bytes;
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // The second condition keeps short files in bounds: with 100 bytes, only 50 to 99 are
    // overwritten.
    for (size_t i = 0; i < 64 && bytes.size() / 2 + i < bytes.size(); ++i) overwritten[bytes.size() / 2 + i] = uint8_t(random());
    expect_every_way_alike(overwritten, name + " overwritten");
}

INSTANTIATE_TEST_SUITE_P(Corpus, ReadEachCorpus, ::testing::ValuesIn(chmt_corpus_names()), chmt_corpus_param_name);

ChmwBytes small_container() {
    ChmwBuilder b = chmw_builder();
    chmw_add_dir(b, "/Docs/");
    chmw_add_file(b, "/Docs/Stored.htm", "stored bytes");
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::string big;
    // This makes 348,890 bytes, far more than the 1000-byte piece used in the stop test, so a stop
    // at the first call leaves plenty ungiven.
    for (int i = 0; i < 20000; ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
    chmw_add_file(b, "/Docs/Big.htm", big, lzx);
    chmw_add_file(b, "/Docs/Empty.htm", "", lzx);
    chmw_compress(b, lzx, 15);
    return chmw_build(b);
}

TEST(ReadEach, OnlyTheEntriesGivenAndAStopStops) {
    const ChmwBytes bytes = small_container();
    chmtree_file* opened = nullptr;
    ASSERT_EQ(chmtree_open_memory(bytes.data(), bytes.size(), nullptr, &opened), CHMTREE_OK);
    const Handle file(opened);
    size_t big = 0, stored = 0, folder = 0;
    ASSERT_EQ(chmtree_find(file.get(), "/Docs/Big.htm", 13, 0, &big), CHMTREE_OK);
    ASSERT_EQ(chmtree_find(file.get(), "/Docs/Stored.htm", 16, 0, &stored), CHMTREE_OK);
    ASSERT_EQ(chmtree_find(file.get(), "/Docs/", 6, 0, &folder), CHMTREE_OK);
    chmtree_read_each_options options;
    chmtree_read_each_options_init(&options);
    // The repeated index tells distinct objects from deliveries: objects ends with two keys while
    // the end counts add up to three.
    const size_t only[] = {big, stored, big};
    options.only = only;
    options.only_count = 3;
    Given given;
    given.file = file.get();
    ASSERT_EQ(chmtree_read_each(file.get(), &options, take, &given), CHMTREE_OK);
    EXPECT_EQ(given.objects.size(), 2u);
    EXPECT_EQ(given.ends[big], 2) << "listed twice, given twice";
    EXPECT_EQ(given.ends[stored], 1);

    // The caller says to stop at its first call: nothing more is given.
    options.piece = 1000;
    Given stopped;
    stopped.file = file.get();
    stopped.stop_after = 1;
    // take returns nonzero once calls reaches stop_after, here at the first call. The options
    // still hold the list of three entries, so more was due.
    EXPECT_EQ(chmtree_read_each(file.get(), &options, take, &stopped), CHMTREE_EXTRACT_INTERRUPTED);
    EXPECT_EQ(stopped.calls, 1u);

    // Misuse.
    Given unused;
    unused.file = file.get();
    EXPECT_EQ(chmtree_read_each(nullptr, nullptr, take, &unused), CHMTREE_INVALID_ARGUMENT);
    EXPECT_EQ(chmtree_read_each(file.get(), nullptr, nullptr, &unused), CHMTREE_INVALID_ARGUMENT);
    // Each row breaks one rule and keeps the other values valid. An index of SIZE_MAX is a mark
    // for passing a null list, not an index to look up.
    const struct {
        const char* what;
        size_t index;
        size_t count;
        size_t size;
    } misuses[] = {
        {"an index past the last", chmtree_entry_count(file.get()), 1, sizeof options},
        {"a folder", folder, 1, sizeof options},
        {"a count without indexes", SIZE_MAX, 1, sizeof options},
        {"a record too small", big, 1, offsetof(chmtree_read_each_options, piece)},
    };
    for (const auto& misuse : misuses) {
        chmtree_read_each_options bad;
        chmtree_read_each_options_init(&bad);
        // The init call fills the record first, so the size has to be replaced after it.
        bad.size = misuse.size;
        bad.only = misuse.index == SIZE_MAX ? nullptr : &misuse.index;
        bad.only_count = misuse.count;
        EXPECT_EQ(chmtree_read_each(file.get(), &bad, take, &unused), CHMTREE_INVALID_ARGUMENT) << misuse.what;
    }
    // The same record served every refused call, so a zero here shows that none of them reached
    // the callback before being refused.
    EXPECT_EQ(unused.calls, 0u);
}

}  // namespace
