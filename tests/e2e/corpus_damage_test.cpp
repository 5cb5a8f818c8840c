// Real containers whose compressed stream has lost its place: a range of the Content removed,
// duplicated, or moved further on, with the Content's length and everything around it kept, as
// when a copy goes wrong inside the file. Whether or not the decoder notices, every file that
// comes out is exact or empty and named, with exit status 1; and every file whose bytes lie
// wholly before the damaged reset interval (before the one ahead of it, where the stream reaches
// the damaged one through a stored block), or after the interval where a moved range puts the
// stream back in its place, comes out exact. Every container with a usable reset table takes
// part; the damage lies inside a reset interval a third of the way in (37 bytes, an odd number),
// and inside the last one (up to 2,466 bytes), where only the stream's end can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "corpus_layout.h"
#include "support/chm_writer.h"
#include "support/content_damage.h"
#include "support/test_env.h"

namespace {

class CorpusDamageTest : public ::testing::TestWithParam<std::tuple<std::string, ChmtDamage>> {};

TEST_P(CorpusDamageTest, GivesExactFilesAndNamesTheRest) {
    const auto& [name, kind] = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    const ChmtCorpusLayout layout = chmt_corpus_layout(chmt_corpus_file(name, ".chm"), true);
    if (!layout.usable) GTEST_SKIP() << name << " has no compressed section with a usable reset table";
    ASSERT_EQ(layout.after_stored.size(), layout.points.size()) << name << ": the sound section does not decode";
    ChmtTree want;
    std::string error;
    ASSERT_TRUE(chmt_parse_manifest(chmt_read_text(chmt_corpus_file(name, ".manifest")), &want, &error)) << error;
    std::vector<uint8_t> sound;
    ASSERT_TRUE(chmt_read_file(chmt_corpus_file(name, ".chm"), &sound));

    const uint32_t intervals = uint32_t(layout.points.size());
    auto interval_end = [&](uint32_t k) {
        return k + 1 < intervals ? layout.points[k + 1] : uint64_t(layout.content_length);
    };
    int runs = 0, exact_total = 0;
    for (const bool last : {false, true}) {
        const uint32_t k = last ? intervals - 1 : intervals / 3;
        if (!last && k == intervals - 1) continue;
        const uint64_t start = layout.points[k], size = interval_end(k) - start;
        {
            const uint64_t count = last ? std::min<uint64_t>(2466, size / 4) : 37;
            // Past the interval's stream header, so that the interval is where the damage lies.
            const uint64_t at = start + (k + 1 < intervals ? size / 2 : size / 3);
            if (count == 0 || at + count > interval_end(k)) continue;
            // A moved range goes in again two intervals on, or further on in the same one.
            uint32_t put_back = k;
            uint64_t to = at + count + (interval_end(k) - at - count) / 2;
            if (k + 2 < intervals) {
                put_back = k + 2;
                to = layout.points[put_back] + (interval_end(put_back) - layout.points[put_back]) / 2;
            }
            const std::string what = name + ": " + std::to_string(count) + " bytes " + chmt_damage_name(kind) +
                                     " at Content offset " + std::to_string(at) + " (interval " + std::to_string(k) + ")";
            std::vector<uint8_t> bytes = sound;
            chmt_damage(bytes, layout.content_at, layout.content_at + layout.content_length, kind, at, count, to);

            // Where the damaged interval is reached through a stored block, the one before it
            // may be lost too.
            const uint64_t sound_up_to = uint64_t(k - (k > 0 && layout.after_stored[k] ? 1 : 0)) * layout.window;
            std::set<std::string> required;
            for (const auto& [path, place] : layout.files) {
                const bool before = place.end <= sound_up_to;
                const bool after = kind == CHMT_DAMAGE_MOVED && put_back > k && place.start >= uint64_t(put_back + 1) * layout.window;
                if ((!place.compressed || before || after) && want.count(path)) required.insert(path);
            }
            ChmtTempDir dir;
            ASSERT_TRUE(chmw_write_file(dir / "damaged.chm", bytes));
            const ChmtRun run = chmt_run(CHMTREE_BIN, {"chmtree", "damaged.chm", "out"}, dir.path);
            exact_total += chmt_expect_exact_or_named(run, dir / "out", want, required, what);
            ++runs;
        }
    }
    RecordProperty("runs", runs);
    RecordProperty("exact_files", exact_total);
}

INSTANTIATE_TEST_SUITE_P(CorpusDamage, CorpusDamageTest,
                         ::testing::Combine(::testing::ValuesIn(chmt_corpus_names()),
                                            ::testing::Values(CHMT_DAMAGE_REMOVED, CHMT_DAMAGE_DUPLICATED, CHMT_DAMAGE_MOVED)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, ChmtDamage>>& info) {
                             return chmt_corpus_test_name(std::get<0>(info.param)) + "_" +
                                    chmt_damage_name(std::get<1>(info.param));
                         });

}  // namespace
