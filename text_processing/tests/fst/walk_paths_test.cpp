// The walk's own containers: the queue of a closure, the table of the states at a place, and the
// runs copied whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "fst/copied_runs.hpp"
#include "fst/path_queue.hpp"
#include "fst/state_table.hpp"

namespace e = text_processing::fst::engine;

TEST(WalkPathQueue, PopsByCostThenNodeHoweverThePathsArrive) {
  // Rising runs (as a closure mostly makes them), falls, seeds and pops in between, with costs
  // below zero, both zeros, and infinity: every pop is the least (cost, node) still waiting.
  std::mt19937 rng(3);
  const float costs[] = {-2.5f, -0.0f, 0.0f, 0.25f, 1.0f, 1.0f, 7.5f, std::numeric_limits<float>::infinity()};
  e::PathQueue queue;
  std::vector<std::pair<float, std::int32_t>> waiting;
  std::int32_t node = 0;
  for (int round = 0; round < 2000; ++round) {
    const unsigned what = rng() % 4;
    if (what < 2 || waiting.empty()) {
      const float cost = what == 0 && !waiting.empty() ? waiting.back().first + 0.5f : costs[rng() % 8];
      (rng() % 3 == 0 ? queue.seed(e::queue_key(cost, node)) : queue.push(e::queue_key(cost, node)));
      waiting.emplace_back(cost == 0.0f ? 0.0f : cost, node++);
      continue;
    }
    ASSERT_FALSE(queue.empty());
    const auto least = std::min_element(waiting.begin(), waiting.end());
    const std::uint64_t key = queue.pop();
    EXPECT_EQ(e::key_node(key), least->second);
    EXPECT_EQ(e::key_cost(key), least->first);
    EXPECT_FALSE(std::signbit(e::key_cost(key)) && e::key_cost(key) == 0.0f);  // -0 comes back as +0
    waiting.erase(least);
  }
  queue.clear();
  EXPECT_TRUE(queue.empty());
}

TEST(WalkStateTable, FindsEveryStateItHoldsAcrossGrowthAndForgetsThemWhenCleared) {
  e::StateTable table;
  constexpr std::int32_t kStates = 5000;
  // States far apart and close together, so that their slots collide.
  auto state = [](std::int32_t k) { return k % 2 == 0 ? k * 64 : k; };
  for (std::int32_t k = 0; k < kStates; ++k) {
    bool inserted = false;
    e::StateTable::Slot* slot = table.find_or_insert(state(k), inserted);
    ASSERT_TRUE(inserted) << k;
    slot->node = k;
    slot->improvements = 3;
  }
  for (std::int32_t k = 0; k < kStates; ++k) {
    bool inserted = true;
    const e::StateTable::Slot* slot = table.find_or_insert(state(k), inserted);
    EXPECT_FALSE(inserted) << k;
    EXPECT_EQ(slot->node, k);
    EXPECT_EQ(slot->improvements, 3u);
  }
  table.clear();
  bool inserted = false;
  e::StateTable::Slot* slot = table.find_or_insert(state(7), inserted);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(slot->improvements, 0u);  // a state new to the place starts unimproved
  table.set(state(7), 42);
  table.set(state(7), 43);
  EXPECT_EQ(table.find_or_insert(state(7), inserted)->node, 43);
  EXPECT_FALSE(inserted);
}

TEST(WalkCopiedRuns, ANodesLabelNamesItsRunAndARunStopsWhereAPathWouldBeDropped) {
  e::CopiedRuns runs;
  const std::string_view input = "v: \"abcdef\" and \"xy\"";
  const std::int32_t first = runs.add(4, 6);
  const std::int32_t second = runs.add(17, 2);
  EXPECT_TRUE(e::CopiedRuns::names_run(first));
  EXPECT_FALSE(e::CopiedRuns::names_run(0));
  EXPECT_FALSE(e::CopiedRuns::names_run(0x141));
  EXPECT_EQ(runs.text(first, input), "abcdef");
  EXPECT_EQ(runs.text(second, input), "xy");
  // A walk taken up after the first run keeps it, and its next run takes the second's label.
  runs.keep(1);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.add(12, 3), second);
  EXPECT_EQ(runs.text(second, input), "and");

  text_processing::text::ByteSet letters;
  for (char c = 'a'; c <= 'z'; ++c) letters.add(static_cast<unsigned char>(c));
  // (text, where the run starts, the places after which a path reads on, where the run ends)
  struct Case {
    std::string_view text;
    std::size_t at;
    std::vector<std::size_t> alive;
    std::size_t end;
  };
  const Case cases[] = {
      {"\"abcdef\"", 1, {7}, 7},                    // to the quote
      {"\"abcdef\"", 1, {6}, 6},                    // a byte short, where the last byte would be dropped
      {"\"abcdef\"", 1, {}, 1},                     // dropped both at the end and a byte short: stepped
      {"\"ab\"", 1, {3}, 3},                        // two bytes are a run
      {"\"ab\"", 1, {2}, 1},                        // but one byte short of the end they would be one
      {"\"a\"", 1, {1, 2, 3}, 1},                   // one byte is stepped
      {"\"\"", 1, {1, 2}, 1},                       // nothing to copy
      {"abcdefghijklmnopqrstuvwxyz", 3, {26}, 26},  // to the end of the text
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> asked;
    const std::size_t end = e::CopiedRuns::run_end(letters, c.text, c.at, [&](std::size_t before) {
      asked.push_back(before);
      return std::find(c.alive.begin(), c.alive.end(), before) != c.alive.end();
    });
    EXPECT_EQ(end, c.end) << c.text << " " << c.alive.size();
    for (std::size_t before : asked) EXPECT_GE(before, c.at + 2) << c.text;  // never asked of a run too short
  }
}
