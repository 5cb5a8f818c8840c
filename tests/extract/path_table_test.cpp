// The plan's tables of paths: every key added once is found again, however far the table grew
// from the room it was made with, and the folded table takes names that differ in ASCII case
// alone (and only those) for one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "extract/chmtree_path_table.h"

namespace {

TEST(PathTableTest, KeysAreFoundAgainAfterTheTableGrew) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("folder" + std::to_string(i % 37) + "/page" + std::to_string(i) + ".htm");
    ChmtreePathTable<int, ChmtreeExactHash, ChmtreeExactEqual> table(1);
    for (int i = 0; i < int(names.size()); ++i) {
        const auto [slot, added] = table.try_emplace(names[size_t(i)], i);
        ASSERT_TRUE(added) << names[size_t(i)];
        ASSERT_EQ(slot->value, i);
    }
    for (int i = 0; i < int(names.size()); ++i) {
        const std::string copy = names[size_t(i)];  // found by its bytes, not by where they lie
        const auto [slot, added] = table.try_emplace(copy, -1);
        ASSERT_FALSE(added) << copy;
        ASSERT_EQ(slot->value, i);
    }
}

TEST(PathTableTest, FoldedTableJoinsOnlyNamesThatDifferInAsciiCase) {
    struct Case {
        std::string_view first;
        std::string_view second;
        bool one;
    };
    const Case cases[] = {
        {"HTML/Index.HTM", "html/index.htm", true},
        {"abcdefghijklmnopqrstuvwxyz/ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ/abcdefghijklmnopqrstuvwxyz", true},
        {"a@[`{", "A@[`{", true},      // the bytes beside the letters keep their case
        {"@", "`", false},             // '@' and '`' are 0x20 apart but not letters
        {"[z", "{z", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // beyond ASCII, case counts
        {"\xC1", "\xE1", false},       // 'A' and 'a' with the high bit set are not letters
        {"page1", std::string_view("page1\0", 6), false},  // a padding zero is not a byte of the name
        {"folder/a", "folder/ab", false},
    };
    for (const Case& c : cases) {
        ChmtreePathTable<int, ChmtreeFoldedHash, ChmtreeFoldedEqual> folded(4);
        const std::string_view second = c.second;
        folded.try_emplace(c.first, 1);
        const auto [slot, added] = folded.try_emplace(second, 2);
        EXPECT_EQ(!added, c.one) << c.first << " / " << c.second;
        EXPECT_EQ(slot->value, c.one ? 1 : 2) << c.first << " / " << c.second;

        ChmtreePathTable<int, ChmtreeExactHash, ChmtreeExactEqual> exact(4);
        exact.try_emplace(c.first, 1);
        EXPECT_TRUE(exact.try_emplace(second, 2).second) << c.first << " / " << c.second;
    }
}

}  // namespace
