// Real containers cut short, as a partial download leaves them: every file that comes out holds
// exactly the bytes its manifest gives, or is empty and named on stderr; nothing else appears;
// the run ends with the summary and exit status 1 exactly when something was named. Every file
// whose bytes the cut leaves whole comes out: the stored ones lying before the cut, and the
// compressed ones lying before the last reset point that the Content still holds, as long as the
// directory (and for the compressed ones the section's own objects) lie before the cut.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "corpus_layout.h"
#include "support/chm_writer.h"
#include "support/test_env.h"

namespace {

class CorpusCutTest : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(CorpusCutTest, GivesExactFilesAndNamesTheRest) {
    const auto& [name, percent] = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    ChmtTree want;
    std::string error;
    ASSERT_TRUE(chmt_parse_manifest(chmt_read_text(chmt_corpus_file(name, ".manifest")), &want, &error)) << error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(chmt_read_file(chmt_corpus_file(name, ".chm"), &bytes));
    const ChmtCorpusLayout layout = chmt_corpus_layout(chmt_corpus_file(name, ".chm"));
    const uint64_t cut = bytes.size() * size_t(percent) / 100;
    bytes.resize(cut);

    // What the cut leaves whole.
    std::set<std::string> required;
    if (layout.needed_end <= cut) {
        uint64_t whole_up_to = 0;  // in the decoded section
        if (layout.usable && layout.section_needs_end <= cut && cut > layout.content_at) {
            const uint64_t held = cut - layout.content_at;
            if (held >= layout.content_length) {
                whole_up_to = layout.output_length;
            } else {
                whole_up_to = uint64_t(layout.interval_of(held)) * layout.window;
            }
        }
        for (const auto& [path, place] : layout.files) {
            const bool whole = place.compressed ? place.end <= whole_up_to : place.end <= cut;
            if (whole && want.count(path)) required.insert(path);
        }
    }

    ChmtTempDir dir;
    ASSERT_TRUE(chmw_write_file(dir / "cut.chm", bytes));
    const ChmtRun run = chmt_run(CHMTREE_BIN, {"chmtree", "cut.chm", "out"}, dir.path);
    const int exact = chmt_expect_exact_or_named(run, dir / "out", want, required, name);
    EXPECT_GE(exact, int(required.size()));
    RecordProperty("exact_files", exact);
    RecordProperty("required_files", int(required.size()));
}

INSTANTIATE_TEST_SUITE_P(CorpusCut, CorpusCutTest,
                         ::testing::Combine(::testing::ValuesIn(chmt_corpus_names()), ::testing::Values(50, 90, 99)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& info) {
                             return chmt_corpus_test_name(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "_percent";
                         });

}  // namespace
