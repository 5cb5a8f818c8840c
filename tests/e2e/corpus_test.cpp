// Real containers: every NAME.chm of the corpus that has a NAME.manifest beside it is extracted by
// the binary and the whole tree is compared with the manifest (every path, its type, size and
// SHA-256; nothing extra, nothing missing). The list is read from the directory when the tests are
// listed, so a container added there is tested without a change here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

// The names of the corpus containers that have a manifest, sorted; one empty name when there are
// none, so that the suite reports a skip instead of vanishing.
std::vector<std::string> chmt_corpus_names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(CHMTREE_CORPUS_DIR, error)) {
        const std::filesystem::path& path = item.path();
        if (path.extension() != ".chm") continue;
        std::filesystem::path manifest = path;
        manifest.replace_extension(".manifest");
        if (std::filesystem::exists(manifest)) names.push_back(path.stem().string());
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.emplace_back();
    return names;
}

class CorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusTest, ExtractsExactlyTheManifest) {
    const std::string corpus = CHMTREE_CORPUS_DIR;
    const std::string& name = GetParam();
    if (name.empty()) GTEST_SKIP() << "no NAME.chm with a NAME.manifest in " << corpus << " (is ../shared absent?)";
    const std::string container = corpus + "/" + name + ".chm";
    const std::string manifest_path = corpus + "/" + name + ".manifest";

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

// Test names may hold only letters, digits and underscores.
std::string chmt_test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.empty() ? "none" : info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(chmt_corpus_names()), chmt_test_name);

}  // namespace
