// Where a walk of a text read in turn takes up the last walk of its grammar: the last place that
// both texts reach alike, in their bytes up to there and in what the steps into it looked at ahead.
#include "fst/resumption.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e = text_processing::fst::engine;

namespace {

constexpr std::uint64_t kGrammar = 7;

// A walk of `text` that notes at each place one path, numbered after the place, and as many
// nodes made before it as ten times the place, all reached by steps.
void walk(e::Resumption& places, const std::string& text, std::uint64_t grammar = kGrammar) {
  places.drop();
  places.begin(grammar, text);
  for (std::size_t at = 0; at < text.size(); ++at) {
    places.note(at, true, {10 * at, 0}, {static_cast<std::int32_t>(100 + at)});
  }
}

}  // namespace

TEST(WalkResumption, TakesUpTheLastPlaceBothTextsReachAlike) {
  struct Case {
    const char* last;
    const char* next;
    std::size_t place;
  };
  const Case cases[] = {
      {"ab cd ef", "ab cd eg", 6},  // parting in a word: the place before the byte that parts
      {"ab cd ef", "ab cd ef", 7},  // the same text: its last place
      {"ab cd", "xb cd", 0},        // parting at once
      // Parting in a run of digits: its places looked at the whole run and what follows it.
      {"ab 123 cd", "ab 1234", 2},
      {"ab 123 cd", "ab 124 cd", 2},
      {"ab 123 cd", "ab 123 ce", 7},
      // A run that ends shortly before the place was judged by what follows it: a mark and the
      // digits after it, and what follows those.
      {"ab 12 34 x", "ab 12 345", 2},
      {"ab 12 34 x", "ab 12 34,x", 2},
      {"ab 12 x 34", "ab 12 x 35", 7},
  };
  for (const Case& c : cases) {
    e::Resumption places;
    walk(places, c.last);
    EXPECT_EQ(places.find(kGrammar, c.next), c.place) << c.last << " | " << c.next;
  }
  // 63 digits alike and more are as many as the walk tells apart.
  const std::string digits(80, '5');
  e::Resumption places;
  walk(places, "x " + digits + "1");
  EXPECT_EQ(places.find(kGrammar, "x " + digits + "2"), 2 + digits.size() - 63);
  EXPECT_EQ(places.find(kGrammar, "x " + digits.substr(0, 70)), 2 + 70 - 63);
}

TEST(WalkResumption, TakingUpGivesThePathsOfThePlaceAndNotesTheRestAnew) {
  e::Resumption places;
  walk(places, "ab cd ef");
  EXPECT_EQ(places.find(kGrammar + 1, "ab cd eg"), 0u);  // another grammar's walk
  EXPECT_EQ(places.shared_with(kGrammar + 1, "ab cd eg"), 0u);
  EXPECT_EQ(places.shared_with(kGrammar, "ab cd eg"), 7u);
  std::vector<std::int32_t> paths;
  const e::Resumption::Place place = places.take_up(5, paths);
  EXPECT_EQ(paths, std::vector<std::int32_t>{105});
  EXPECT_EQ(place.nodes, 50u);
  EXPECT_FALSE(place.closed);
  // The next walk notes its places from there on, and only those up to where it went count.
  places.begin(kGrammar, "ab cdxy");
  for (std::size_t at = 5; at < 7; ++at) places.note(at, true, {10 * at + 1, 1}, {static_cast<std::int32_t>(200 + at)});
  EXPECT_EQ(places.find(kGrammar, "ab cdxz"), 5u);
  EXPECT_EQ(places.find(kGrammar, "ab cd ef"), 4u);
  EXPECT_EQ(places.find(kGrammar, "ab cdxyz"), 6u);
  places.take_up(6, paths);
  EXPECT_EQ(paths, std::vector<std::int32_t>{206});
  EXPECT_EQ(places.place(6).copies, 1u);
  // A walk that the next may not take up leaves nothing.
  places.begin(0, "ab cdxy");
  EXPECT_EQ(places.find(kGrammar, "ab cdxz"), 0u);
}

TEST(WalkResumption, PlacesInsideACopiedRunOrAfterAClosureAreTakenUpAsNoted) {
  e::Resumption places;
  const std::string text = "v: \"abcdef\"!";
  places.drop();
  places.begin(kGrammar, text);
  for (std::size_t at = 0; at < 4; ++at) places.note(at, true, {at, 0}, {static_cast<std::int32_t>(at)});
  // A run copied from byte 4 to 10, then a closure noted at the place after it.
  places.note(4, true, {4, 0}, {4});
  places.note_run(5, 10, {5, 1});
  places.note(10, false, {6, 1}, {6});
  places.note(11, true, {7, 1}, {7});
  places.note_closed(11, {9, 1}, {8, 9});
  for (std::size_t at = 5; at <= 10; ++at) EXPECT_FALSE(places.resumable(at)) << at;
  // Parting inside the run: taken up before it.
  EXPECT_EQ(places.find(kGrammar, "v: \"abcxyz\"!"), 4u);
  // Alike to the end: after the closure at the last place, with its paths.
  EXPECT_EQ(places.find(kGrammar, text), 11u);
  std::vector<std::int32_t> paths;
  const e::Resumption::Place place = places.take_up(11, paths);
  EXPECT_TRUE(place.closed);
  EXPECT_EQ(place.nodes, 9u);
  EXPECT_EQ(paths, (std::vector<std::int32_t>{8, 9}));
}

TEST(WalkResumption, TheOutputsOfThePathsTakenUpAreFoundOncePerPlace) {
  e::Resumption places;
  walk(places, "ab cd ef");
  std::vector<std::int32_t> paths;
  places.take_up(4, paths);
  EXPECT_EQ(places.taken_nodes(), 40u);
  int asked = 0;
  auto write = [&](std::int32_t node, std::string& bytes) {
    ++asked;
    bytes = "out" + std::to_string(node);
    return true;
  };
  ASSERT_NE(places.taken_output(104, write), nullptr);
  EXPECT_EQ(*places.taken_output(104, write), "out104");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(places.taken_output(3, write), nullptr);  // no path of the place
  // Taken up at the same place with the same paths again: still known.
  places.begin(kGrammar, "ab cd ef");
  places.take_up(4, paths);
  EXPECT_EQ(*places.taken_output(104, write), "out104");
  EXPECT_EQ(asked, 1);
  // A loop of remembered paths is not kept.
  walk(places, "ab cd ef");
  places.take_up(3, paths);
  EXPECT_EQ(places.taken_output(103, [](std::int32_t, std::string&) { return false; }), nullptr);
  EXPECT_EQ(*places.taken_output(103, write), "out103");
  // A fresh walk takes nothing up.
  places.drop();
  EXPECT_EQ(places.taken_nodes(), 0u);
}
