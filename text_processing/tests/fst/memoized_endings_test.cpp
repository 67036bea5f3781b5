// How walks end from a place where a copied run ended: learned once the walk is done, and found by
// a later walk only where the grammar, the paths' states and costs and the text left are the same.
#include "fst/memoized_endings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e = text_processing::fst::engine;
using text_processing::fst::TextTable;

namespace {

constexpr std::uint64_t kGrammar = 3;

// The nodes of a walk: the paths of the place are nodes 1 and 2, and the cheapest finished path
// left the place by node 2 (its node 4 follows node 2).
const std::vector<e::Node> kNodes = {
    {0, -1, 0, 0.0f}, {10, 0, 0, 1.0f}, {11, 0, 0, 1.5f}, {12, 1, 0, 1.0f}, {13, 2, 0, 1.5f}};
const std::vector<std::int32_t> kPaths = {1, 2};

// What the path to node 4 wrote after node 2.
std::int32_t written_from(std::int32_t node, std::size_t first, std::string& bytes) {
  EXPECT_EQ(node, 4);
  EXPECT_EQ(first, 3u);
  bytes = "after";
  return 2;
}

// A place is learned the second time a walk meets it: the first time it is only noted.
void meet_twice(e::MemoizedEndings& endings, const std::string& rest) {
  EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), rest, 3), nullptr);
  EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), rest, 3), nullptr);
}

}  // namespace

TEST(WalkMemoizedEndings, AnEndingIsFoundOnlyForTheSamePathsAndTextLeft) {
  TextTable table;
  e::MemoizedEndings::Buffers buffers;
  {
    e::MemoizedEndings endings(table, buffers);
    EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), "\" } }", 3), nullptr);
    EXPECT_FALSE(endings.learning());  // met once
    endings.learn(4, " tail", written_from);
    EXPECT_EQ(table.size(), 0u);
  }
  {
    e::MemoizedEndings endings(table, buffers);
    EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), "\" } }", 3), nullptr);
    EXPECT_TRUE(endings.learning());
    endings.learn(4, " tail", written_from);
    EXPECT_FALSE(endings.learning());
  }
  e::MemoizedEndings endings(table, buffers);
  const TextTable::Entry* ending = endings.find(kGrammar, kPaths, kNodes.data(), "\" } }", 9);
  ASSERT_NE(ending, nullptr);
  EXPECT_EQ(ending->number, 1);  // left by the place's second path
  EXPECT_EQ(endings.text_of(*ending), "after tail");
  EXPECT_FALSE(endings.learning());
  // Any other grammar, text left, path state or cost, or order of the paths: not the same place.
  std::vector<e::Node> dearer = kNodes;
  dearer[2].cost = 2.0f;
  std::vector<e::Node> elsewhere = kNodes;
  elsewhere[1].state = 20;
  EXPECT_EQ(endings.find(kGrammar + 1, kPaths, kNodes.data(), "\" } }", 9), nullptr);
  EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), "\" }", 9), nullptr);
  EXPECT_EQ(endings.find(kGrammar, kPaths, dearer.data(), "\" } }", 9), nullptr);
  EXPECT_EQ(endings.find(kGrammar, kPaths, elsewhere.data(), "\" } }", 9), nullptr);
  EXPECT_EQ(endings.find(kGrammar, {2, 1}, kNodes.data(), "\" } }", 9), nullptr);
  EXPECT_EQ(endings.find(kGrammar, {1}, kNodes.data(), "\" } }", 9), nullptr);
}

TEST(WalkMemoizedEndings, AWalkThatEndsNowhereOrByAnotherPathTeachesAccordingly) {
  TextTable table;
  e::MemoizedEndings::Buffers buffers;
  e::MemoizedEndings endings(table, buffers);
  // No path finished: the place ends nowhere.
  meet_twice(endings, "!");
  endings.learn(-1, {}, written_from);
  const TextTable::Entry* nowhere = endings.find(kGrammar, kPaths, kNodes.data(), "!", 3);
  ASSERT_NE(nowhere, nullptr);
  EXPECT_EQ(nowhere->number, -1);
  // The cheapest path did not leave the place by one of its paths (it was taken from an ending
  // further on, say): nothing is learned.
  meet_twice(endings, "?");
  endings.learn(4, {}, [](std::int32_t, std::size_t, std::string& bytes) {
    bytes = "x";
    return 0;
  });
  EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), "?", 3), nullptr);
  endings.learn(-1, {}, written_from);
}

TEST(WalkMemoizedEndings, OnlyShortRestsAndAFewPlacesAWalkAreLearnedAndTheTableStaysBounded) {
  TextTable table;
  e::MemoizedEndings::Buffers buffers;
  e::MemoizedEndings endings(table, buffers);
  EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), "", 3), nullptr);
  EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), std::string(e::MemoizedEndings::kLongestRest + 1, 'x'), 3),
            nullptr);
  EXPECT_FALSE(endings.learning());
  const std::string longest(e::MemoizedEndings::kLongestRest, 'x');
  meet_twice(endings, longest);
  EXPECT_TRUE(endings.learning());
  for (std::size_t k = 1; k < e::MemoizedEndings::kMostPending + 4; ++k) {
    endings.find(kGrammar, kPaths, kNodes.data(), std::to_string(k), 3);
    endings.find(kGrammar, kPaths, kNodes.data(), std::to_string(k), 3);
  }
  endings.learn(-1, {}, written_from);
  EXPECT_EQ(table.size(), e::MemoizedEndings::kMostPending);
  EXPECT_NE(endings.find(kGrammar, kPaths, kNodes.data(), std::to_string(e::MemoizedEndings::kMostPending - 1), 3),
            nullptr);
  EXPECT_EQ(endings.find(kGrammar, kPaths, kNodes.data(), std::to_string(e::MemoizedEndings::kMostPending), 3),
            nullptr);
  endings.learn(-1, {}, written_from);
  // Past the most it keeps, the table starts again.
  for (std::size_t k = 0; table.size() > 0 && k < e::MemoizedEndings::kMostEndings; ++k) {
    for (std::size_t j = 0; j < e::MemoizedEndings::kMostPending; ++j) {
      endings.find(kGrammar, kPaths, kNodes.data(), "r" + std::to_string(k * 100 + j), 3);
      endings.find(kGrammar, kPaths, kNodes.data(), "r" + std::to_string(k * 100 + j), 3);
    }
    endings.learn(-1, {}, written_from);
    EXPECT_LE(table.size(), e::MemoizedEndings::kMostEndings);
  }
  EXPECT_EQ(table.size(), 0u);
}

TEST(WalkMemoizedEndings, PlacesMetOnceAreForgottenWhenManyOthersWereMet) {
  e::MemoizedEndings::MetOnce met;
  const std::uint64_t place = TextTable::hash("place");
  EXPECT_FALSE(met.again(place));
  EXPECT_TRUE(met.again(place));
  EXPECT_TRUE(met.again(place));
  for (std::size_t k = 0; k < e::MemoizedEndings::MetOnce::kSlots / 2 - 1; ++k) {
    EXPECT_FALSE(met.again(TextTable::hash("other " + std::to_string(k))));
  }
  EXPECT_TRUE(met.again(place));  // half full: still noted
  EXPECT_FALSE(met.again(TextTable::hash("one more")));
  EXPECT_FALSE(met.again(place));  // started again
  EXPECT_TRUE(met.again(place));
}
