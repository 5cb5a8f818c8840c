// The real containers of the corpus directory, for the end-to-end tests: every NAME.chm that has
// a NAME.manifest beside it, read from the directory when the tests are listed, so that a
// container added there is tested without a change here.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

// The names, sorted; one empty name when there are none, so that a suite reports a skip instead
// of vanishing.
inline std::vector<std::string> chmt_corpus_names() {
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

// Test names may hold only letters, digits and underscores.
inline std::string chmt_corpus_test_name(const std::string& name) {
    std::string out = name.empty() ? "none" : name;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}
inline std::string chmt_corpus_param_name(const ::testing::TestParamInfo<std::string>& info) {
    return chmt_corpus_test_name(info.param);
}

#define CHMT_SKIP_WITHOUT_CORPUS(name)                                                                        \
    if ((name).empty())                                                                                      \
    GTEST_SKIP() << "no NAME.chm with a NAME.manifest in " << CHMTREE_CORPUS_DIR << " (is ../shared absent?)"
