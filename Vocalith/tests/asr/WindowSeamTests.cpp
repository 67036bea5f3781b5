// Word pieces at a window seam and the reconciliation of a re-decoded window with the previous one.
#include <gtest/gtest.h>

#include "AsrTestSupport.hpp"
#include "asr/AsrManager.hpp"

using namespace vocalith;
using asrtest::M;
using Pieces = std::vector<std::string>;

TEST(WindowSeamTest, WordPieceRules) {
    EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "the", M + "cat", "s"}), 1u);
    EXPECT_FALSE(AsrManager::trailingWordStartIndex({M + "word", "ing"}));
    EXPECT_FALSE(AsrManager::trailingWordStartIndex({"a", "b"}));
    EXPECT_EQ(AsrManager::wordExtent({M + "don", "'", "t", M + "go"}, 0), 3u);
    EXPECT_EQ(AsrManager::wordExtent({M + "end", ",", M + "next"}, 0), 1u);
    EXPECT_TRUE(AsrManager::startsWordPiece({M + "-", "based"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({M + "-", M + "x"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({M + ","}, 0));
    EXPECT_EQ(AsrManager::wordCore({M + "Don", "\u2019", "t", "."}), "don't");
    EXPECT_TRUE(AsrManager::isPunctuationPiece(M + "."));
    EXPECT_FALSE(AsrManager::isPunctuationPiece(M));
    EXPECT_EQ(AsrManager::words({"x", M + "the", M + "Cat", "s", "."}, {1, 2, 3, 4, 5}, 5),
              (std::vector<AsrManager::WordEntry>{{"the", 2}, {"cats", 3}}));
    EXPECT_EQ(AsrManager::firstWordPieces({"ing", M + "walk", "ed", M + "on"}), (Pieces{M + "walk", "ed"}));
    EXPECT_TRUE(AsrManager::firstWordPieces({"ing", "."}).empty());
}

TEST(WindowSeamTest, RedecodePlan) {
    using Plan = AsrManager::RedecodePlan;
    EXPECT_EQ(AsrManager::redecodePlan(true, {1, 2, 3}, std::vector<int>{10, 20, 30}, 12, std::nullopt), (Plan{0, 13}));
    EXPECT_EQ(AsrManager::redecodePlan(true, {1, 2, 3}, std::vector<int>{10, 20, 30}, 12, 14), (Plan{0, 0}));
    EXPECT_EQ(AsrManager::redecodePlan(false, {1, 2, 3}, std::vector<int>{10, 20, 30}, 12, 14), (Plan{}));
    EXPECT_EQ(AsrManager::redecodePlan(true, {}, std::vector<int>{}, 0, std::nullopt), (Plan{}));
    EXPECT_EQ(AsrManager::redecodePlan(true, {1}, std::nullopt, 0, std::nullopt), (Plan{}));
}

TEST(WindowSeamTest, FinalWindowReconciliation) {
    using Drops = AsrManager::SeamDrops;
    struct Window {
        std::vector<int> tokens, frames;
        Pieces pieces;
    };
    // Previous window "we walk", its trailing word at frame 50 (index 1); jitter 5, tolerance 10.
    const Window we_walk{{1, 2}, {40, 50}, {M + "we", M + "walk"}};
    const auto run = [](const Window& prev, const Window& cur, const Window& suppressed = {}) {
        const auto t = AsrManager::trailingWordStartIndex(prev.pieces);
        return AsrManager::reconcileFinalWindowSeam(prev.tokens, prev.frames, t ? static_cast<int>(*t) : 0, cur.tokens,
                                                    cur.frames, cur.pieces, prev.pieces, suppressed.pieces,
                                                    suppressed.frames, 5, 10);
    };
    struct Case {
        const char* name;
        Window prev, cur, suppressed;
        Drops expected;
    };
    const std::vector<Case> cases{
        {"continuation pieces of the previous word go", we_walk, {{9, 3}, {51, 60}, {"ing", M + "on"}}, {}, {0, 1}},
        {"a window of continuations goes whole", we_walk, {{9, 9}, {51, 52}, {"ing", "s"}}, {}, {0, 2}},
        {"a longer re-decode of the tail replaces it", we_walk, {{4, 3}, {50, 70}, {M + "walking", M + "on"}}, {},
         {1, 0}},
        {"the tail again near T0 goes, with its repeated full stop", {{1, 2, 7}, {40, 50, 51}, {M + "we", M + "walk", "."}},
         {{2, 7, 3}, {52, 53, 70}, {M + "walk", ".", M + "on"}}, {}, {0, 2}},
        {"the tail again, not heard before, goes", we_walk, {{2, 3}, {58, 70}, {M + "walk", M + "on"}}, {}, {0, 1}},
        {"the tail again, already heard there, stays", we_walk, {{2, 3}, {58, 70}, {M + "walk", M + "on"}},
         {{2}, {49}, {M + "walk"}}, {0, 0}},
        {"an earlier word at its frame goes", we_walk, {{1, 3}, {41, 70}, {M + "we", M + "on"}}, {}, {0, 1}},
        {"an earlier word after T0 + J stays", {{5, 1, 2}, {30, 48, 50}, {M + "a", M + "we", M + "walk"}},
         {{1, 3}, {58, 70}, {M + "we", M + "on"}}, {}, {0, 0}},
        {"an earlier word up to T0 + J goes", {{5, 1, 2}, {30, 48, 50}, {M + "a", M + "we", M + "walk"}},
         {{1, 3}, {52, 70}, {M + "we", M + "on"}}, {}, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.prev, c.cur, c.suppressed), c.expected) << c.name;
    // Inputs that do not fit drop nothing.
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam({1, 2}, {40, 50}, 0, {1}, {1}, {M + "a"}, we_walk.pieces, {}, {}, 5, 10),
              (Drops{}));
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam({1, 2}, {40, 50}, 1, {}, {}, {}, we_walk.pieces, {}, {}, 5, 10),
              (Drops{}));
}
