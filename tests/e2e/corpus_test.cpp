// Real containers: each NAME.chm of the corpus is extracted by the binary and the whole tree is
// compared with NAME.manifest (every path, its type, size and SHA-256; nothing extra, nothing
// missing).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace {

class CorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusTest, ExtractsExactlyTheManifest) {
    const std::string corpus = CHMTREE_CORPUS_DIR;
    const std::string name = GetParam();
    const std::string container = corpus + "/" + name + ".chm";
    const std::string manifest_path = corpus + "/" + name + ".manifest";
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "corpus directory " << corpus << " is absent";
    if (!std::filesystem::exists(container) || !std::filesystem::exists(manifest_path))
        GTEST_SKIP() << name << ".chm or its manifest is absent from " << corpus;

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

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::Values("clam", "OpenMCDF", "lcl"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
