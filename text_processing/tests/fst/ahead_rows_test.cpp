// What the walk's look ahead drops, checked against what the grammar's states can really read: a
// state reached by an arc is dropped only when no path from it reads the rest of the text, and it
// is dropped whenever it cannot read the symbol ahead, or the run of digits ahead as long as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "GrammarFixtures.hpp"
#include "fst/ahead_rows.hpp"

namespace g = text_processing::grammars;
namespace tf = text_processing::fst;
namespace e = text_processing::fst::engine;
using Impl = tf::Grammar::Impl;

namespace {

// The grammar's states read without the walk: a state is the place of its head among the cells.
class Reader {
 public:
  explicit Reader(const Impl& grammar) : grammar_(grammar) {
    for (std::size_t at = 0; at < grammar.cells.size(); at += 1 + grammar.cells[at].state.narcs) heads_.push_back(at);
  }
  const std::vector<std::size_t>& states() const { return heads_; }
  const Impl::State& state(std::size_t s) const { return grammar_.cells[s].state; }
  const Impl::Arc* arcs(std::size_t s) const { return &grammar_.cells[s + 1].arc; }
  bool final(std::size_t s) const { return std::isfinite(state(s).final); }
  bool reads_nothing(std::size_t s) const {
    for (std::uint32_t k = 0; k < state(s).narcs; ++k)
      if (arcs(s)[k].ilabel == 0) return true;
    return false;
  }

  // The states reached from `from` by arcs that read nothing, with `from` itself.
  std::vector<bool> closure(std::vector<bool> from) const {
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t s : heads_) {
        if (!from[s]) continue;
        for (std::uint32_t k = 0; k < state(s).narcs; ++k) {
          const Impl::Arc& arc = arcs(s)[k];
          if (arc.ilabel == 0 && !from[static_cast<std::size_t>(arc.next)])
            grew = from[static_cast<std::size_t>(arc.next)] = true;
        }
      }
    }
    return from;
  }
  // One byte of those `reads` allows, then the closure.
  template <class Reads>
  std::vector<bool> step(const std::vector<bool>& from, Reads reads) const {
    std::vector<bool> to(grammar_.cells.size(), false);
    for (std::size_t s : heads_) {
      if (!from[s]) continue;
      for (std::uint32_t k = 0; k < state(s).narcs; ++k)
        if (arcs(s)[k].ilabel != 0 && reads(arcs(s)[k].ilabel)) to[static_cast<std::size_t>(arcs(s)[k].next)] = true;
    }
    return closure(std::move(to));
  }
  std::vector<bool> only(std::size_t s) const {
    std::vector<bool> set(grammar_.cells.size(), false);
    set[s] = true;
    return closure(std::move(set));
  }
  static bool any(const std::vector<bool>& set) {
    for (bool b : set)
      if (b) return true;
    return false;
  }

  // Whether a path from `s` reads all of `text` from `place` and ends there.
  bool finishes(std::size_t s, const std::string& text, std::size_t place) const {
    std::vector<bool> at = only(s);
    for (std::size_t i = place; i < text.size() && any(at); ++i)
      at = step(at, [&](int label) { return label == static_cast<unsigned char>(text[i]); });
    for (std::size_t t : heads_)
      if (at[t] && final(t)) return true;
    return false;
  }
  // Whether a path from `s` reads the byte at `place` (or ends, past the last).
  bool reads_next(std::size_t s, const std::string& text, std::size_t place) const {
    const std::vector<bool> at = only(s);
    for (std::size_t t : heads_) {
      if (!at[t]) continue;
      if (place == text.size() ? final(t) : reads_byte(t, static_cast<unsigned char>(text[place]))) return true;
    }
    return false;
  }
  // Whether a path from `s` reads `digits` digits, any, and then ends or reads a byte that is no digit.
  bool reads_digits(std::size_t s, std::size_t digits) const {
    std::vector<bool> at = only(s);
    for (std::size_t i = 0; i < digits; ++i) at = step(at, [](int label) { return label >= '0' && label <= '9'; });
    for (std::size_t t : heads_) {
      if (!at[t]) continue;
      if (final(t)) return true;
      for (std::uint32_t k = 0; k < state(t).narcs; ++k)
        if (arcs(t)[k].ilabel != 0 && !(arcs(t)[k].ilabel >= '0' && arcs(t)[k].ilabel <= '9')) return true;
    }
    return false;
  }

 private:
  bool reads_byte(std::size_t s, int byte) const {
    for (std::uint32_t k = 0; k < state(s).narcs; ++k)
      if (arcs(s)[k].ilabel == byte) return true;
    return false;
  }
  const Impl& grammar_;
  std::vector<std::size_t> heads_;
};

g::Rule digits(int n) { return g::seq(std::vector<g::Rule>(static_cast<std::size_t>(n), g::bytes_of("0123456789"))); }

struct Tally {
  int by_symbol = 0;  // dead ends the symbol ahead shows
  int by_digits = 0;  // dead ends that read the digit ahead but not the run's length
};

// Asks at every place of `text`, of every arc of the grammar, what the walk would: keeps the state
// it leads to or drops it. Returns the dead ends that the look ahead must see.
Tally check(const Impl& grammar, const std::string& text, bool ask_groups) {
  const Reader reader(grammar);
  e::AheadRows::Buffers buffers;
  e::AheadRows ahead(grammar, buffers);
  ahead.start(text, ask_groups);
  Tally tally;
  for (std::size_t place = 0; place <= text.size(); ++place) {
    ahead.at(place);
    std::size_t run = 0;
    while (place + run < text.size() && text[place + run] >= '0' && text[place + run] <= '9') ++run;
    for (std::size_t s : reader.states()) {
      for (std::uint32_t k = 0; k < reader.state(s).narcs; ++k) {
        const Impl::Arc& arc = reader.arcs(s)[k];
        const auto to = static_cast<std::size_t>(arc.next);
        const bool alive = ahead.alive(arc.ahead);
        SCOPED_TRACE(text + " at " + std::to_string(place) + ", state " + std::to_string(to));
        EXPECT_EQ(ahead.reads_nothing(arc.ahead), reader.reads_nothing(to));
        if (!alive) {
          EXPECT_FALSE(reader.finishes(to, text, place)) << "dropped a path that finishes";
        }
        // Only ASCII here: the class of the symbol ahead is the symbol itself.
        if (!reader.reads_next(to, text, place)) {
          ++tally.by_symbol;
          EXPECT_FALSE(alive) << "kept a state that cannot read the symbol ahead";
        } else if (run > 0 && run < e::codes::kManyDigits && !reader.reads_digits(to, run)) {
          ++tally.by_digits;
          EXPECT_FALSE(alive) << "kept a state that cannot read " << run << " digits";
        }
      }
    }
  }
  return tally;
}

}  // namespace

TEST(WalkAheadRows, DropsExactlyThePathsThatCannotReadWhatLiesAhead) {
  // Words that part late, numbers of a fixed length that part only by their length, and numbers
  // in groups of three.
  const g::Rule words = g::alt({g::cross("cat", "C"), g::cross("car", "R"), g::cross("dog", "D")});
  const g::Rule lengths = g::alt({g::seq({g::acc("a"), digits(3), g::cross("x", "3")}),
                                  g::seq({g::acc("a"), digits(5), g::cross("y", "5")}),
                                  g::seq({g::acc("b "), g::plus(digits(1)), g::opt(g::acc("."))})});
  const g::Rule groups = g::seq(
      {g::alt({digits(1), digits(2), digits(3)}), g::star(g::seq({g::acc(","), digits(3)})), g::opt(g::acc(" km"))});
  struct Case {
    const char* name;
    const g::Rule& rule;
    std::vector<std::string> texts;
    bool digit_dead_ends;  // some state reads a digit ahead but not as many as there are
  };
  const Case cases[] = {
      {"words", words, {"car", "dog", "cab", "ca"}, false},
      {"lengths", lengths, {"a123x", "a12345y", "a1234x", "a123y", "b 77.", "b 7"}, true},
      {"groups", groups, {"1,234,567 km", "12,34", "1234", "999,999"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grammar = tf::testing::load(c.rule);
    ASSERT_TRUE(grammar);
    Tally all;
    for (const std::string& text : c.texts) {
      for (bool ask_groups : {false, true}) {
        const Tally t = check(grammar->impl(), text, ask_groups);
        all.by_symbol += t.by_symbol;
        all.by_digits += t.by_digits;
      }
    }
    // Each grammar has dead ends to see, or the checks above would hold of a look ahead that drops nothing.
    EXPECT_GT(all.by_symbol, 0);
    EXPECT_EQ(all.by_digits > 0, c.digit_dead_ends) << all.by_digits;
  }
}
