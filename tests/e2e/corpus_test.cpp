// Real containers: every NAME.chm of the corpus (corpus.h) that has a NAME.manifest beside it is extracted by
// the binary and the whole tree is compared with the manifest (every path, its type, size and
// SHA-256; nothing extra, nothing missing). The list is read from the directory when the tests are
// listed, so a container added there is tested without a change here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/test_env.h"

namespace {

class CorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusTest, ExtractsExactlyTheManifest) {
    const std::string& name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    const std::string container = chmt_corpus_file(name, ".chm");
    const std::string manifest_path = chmt_corpus_file(name, ".manifest");

    ChmtTree want;
    std::string error;
    ASSERT_TRUE(chmt_parse_manifest(chmt_read_text(manifest_path), &want, &error)) << manifest_path << ": " << error;
    ASSERT_FALSE(want.empty()) << manifest_path;

    ChmtTempDir dir;
    ChmtRun run = chmt_run(CHMTREE_BIN, {"chmtree", container, "out"}, dir.path);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(chmt_tree_diff(want, chmt_list_tree(dir / "out")), "") << name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(chmt_corpus_names()), chmt_corpus_param_name);

}  // namespace
