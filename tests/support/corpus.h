// The real containers for the end-to-end tests: every NAME.chm that has a NAME.manifest beside it,
// in the repository's own tests/corpus and in the directory CHMTREE_CORPUS_DIR names (the
// environment variable when the tests run, else the build setting, by default ../shared/corpus
// beside the source), which may hold more (the large lcl.chm). Both are read when the tests are
// listed, so a container added to either is tested without a change here. Where both hold a
// name, the repository's copy is used.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// The directories searched, the repository's first.
inline std::vector<std::string> chmt_corpus_dirs() {
    const char* env = std::getenv("CHMTREE_CORPUS_DIR");
    return {CHMTREE_REPO_CORPUS_DIR, env != nullptr && *env != '\0' ? env : CHMTREE_CORPUS_DIR};
}

// The names, sorted; one empty name when there are none, so that a suite reports a skip instead
// of vanishing.
inline std::vector<std::string> chmt_corpus_names() {
    std::set<std::string> names;
    for (const std::string& dir : chmt_corpus_dirs()) {
        std::error_code error;
        for (const auto& item : std::filesystem::directory_iterator(dir, error)) {
            const std::filesystem::path& path = item.path();
            if (path.extension() != ".chm") continue;
            std::filesystem::path manifest = path;
            manifest.replace_extension(".manifest");
            if (std::filesystem::exists(manifest)) names.insert(path.stem().string());
        }
    }
    std::vector<std::string> out(names.begin(), names.end());
    if (out.empty()) out.emplace_back();
    return out;
}

// The path of NAME + `extension` (".chm" or ".manifest") in the first directory that has the
// container.
inline std::string chmt_corpus_file(const std::string& name, const std::string& extension) {
    for (const std::string& dir : chmt_corpus_dirs()) {
        if (std::filesystem::exists(dir + "/" + name + ".chm")) return dir + "/" + name + extension;
    }
    return chmt_corpus_dirs().front() + "/" + name + extension;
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

#define CHMT_SKIP_WITHOUT_CORPUS(name)                                                          \
    if ((name).empty())                                                                        \
    GTEST_SKIP() << "no NAME.chm with a NAME.manifest in " << chmt_corpus_dirs().front() << " or " \
                 << chmt_corpus_dirs().back()
