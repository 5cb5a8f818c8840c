// Real containers cut short, as a partial download leaves them: every file that comes out holds
// exactly the bytes its manifest gives, or is empty and named on stderr; nothing else appears;
// the run ends with the summary and exit status 1 exactly when something was named.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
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
    bytes.resize(bytes.size() * size_t(percent) / 100);

    ChmtTempDir dir;
    ASSERT_TRUE(chmw_write_file(dir / "cut.chm", bytes));
    const ChmtRun run = chmt_run(CHMTREE_BIN, {"chmtree", "cut.chm", "out"}, dir.path);
    ASSERT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.out, "");

    std::set<std::string> named;
    std::istringstream lines(run.err);
    std::string line, last;
    const std::string prefix = "Couldn't read ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0) named.insert(line.substr(prefix.size(), line.rfind(": ") - prefix.size()));
        last = line;
    }
    const bool no_directory = run.err.find("no directory of a help file found") != std::string::npos;
    if (run.err.empty()) {
        EXPECT_EQ(run.exit_code, 0);
    } else {
        EXPECT_EQ(run.exit_code, 1) << run.err.substr(0, 2000);
        if (!no_directory) {
            EXPECT_NE(last.find(" files and folders could not be extracted"), std::string::npos) << last;
        }
    }

    int exact = 0;
    for (const auto& [path, node] : chmt_list_tree(dir / "out")) {
        auto it = want.find(path);
        ASSERT_NE(it, want.end()) << path << " is not in the manifest";
        if (node.is_dir || node == it->second) {
            exact += !node.is_dir;
            EXPECT_EQ(named.count(path), 0u) << path << " is whole but named as lost";
            continue;
        }
        EXPECT_EQ(node.size, 0u) << path << " holds wrong bytes";
        EXPECT_EQ(named.count(path), 1u) << path << " is empty without a word";
    }
    for (const std::string& path : named) EXPECT_EQ(want.count(path), 1u) << path;
    RecordProperty("exact_files", exact);
    RecordProperty("named_files", int(named.size()));
}

INSTANTIATE_TEST_SUITE_P(CorpusCut, CorpusCutTest,
                         ::testing::Combine(::testing::ValuesIn(chmt_corpus_names()), ::testing::Values(50, 90, 99)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& info) {
                             return chmt_corpus_test_name(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "_percent";
                         });

}  // namespace
