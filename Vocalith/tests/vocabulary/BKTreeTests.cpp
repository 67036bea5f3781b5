#include <gtest/gtest.h>

#include <pthread.h>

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

// Distinct single characters are all one edit apart, so each term sits below the one before it.
// Built and torn down on a thread with a small stack, a tree that recursed per level overflows it.
TEST(BKTree, AChainAsDeepAsTheVocabularyNeedsNoDeepStack) {
    std::vector<CustomVocabularyTerm> terms;
    for (char32_t c = 0x4E00; c < 0x4E00 + 600; ++c) {
        std::string s;
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
        terms.push_back(term(s));
    }
    std::size_t hits = 0;
    std::size_t near = 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    struct Job {
        const std::vector<CustomVocabularyTerm>* terms;
        std::size_t* hits;
        std::size_t* near;
    } job{&terms, &hits, &near};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      const BKTree tree(*j->terms);
                      *j->hits = tree.search((*j->terms)[234].text, 0).size();
                      *j->near = tree.search((*j->terms)[234].text, 1).size();
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(near, terms.size());
}
