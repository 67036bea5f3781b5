#include <gtest/gtest.h>

#include <algorithm>

#include "vocabulary/BKTree.hpp"

using namespace vocalith;

namespace {
CustomVocabularyTerm term(const std::string& text) { return {text, std::nullopt, {}, {}, {}, std::nullopt}; }

std::vector<std::pair<std::string, std::int64_t>> found(const BKTree& tree, const std::string& query, std::int64_t max) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& r : tree.search(query, max)) {
        EXPECT_EQ(r.normalizedText, r.term.textLowercased);
        out.emplace_back(r.term.text, r.distance);
    }
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

TEST(BKTree, EmptyTreeFindsNothing) {
    const BKTree tree({});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0);
    EXPECT_TRUE(tree.search("anything", 5).empty());
}

TEST(BKTree, FindsTermsWithinTheDistance) {
    const BKTree tree({term("Zorvex"), term("zorvex"), term("vortex"), term("kubernetes"), term("zorvax"),
                       term("zor"), term("Café")});
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 7);
    using Found = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(found(tree, "ZORVEX", 0), (Found{{"Zorvex", 0}, {"zorvex", 0}}));
    EXPECT_EQ(found(tree, "zorvex", 1), (Found{{"Zorvex", 0}, {"zorvax", 1}, {"zorvex", 0}}));
    EXPECT_EQ(found(tree, "zorvex", 3), (Found{{"Zorvex", 0}, {"vortex", 2}, {"zor", 3}, {"zorvax", 1}, {"zorvex", 0}}));
    EXPECT_EQ(found(tree, "cafe\u0301", 0), (Found{{"Café", 0}}));  // canonically equal
    EXPECT_TRUE(tree.search("zorvex", -1).empty());
    // Every term is found by a search wide enough, however the tree is shaped.
    EXPECT_EQ(tree.search("x", 100).size(), 7u);
}
