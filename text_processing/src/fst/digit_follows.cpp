// The follows of runs of digits, gathered at load in steps: which marks and bytes each state reads
// itself, how many digits a state can read before them (grown backwards over the arcs until nothing
// changes), the spans of a number's groups, and last the few distinct follow sets, numbered.
#include "fst/digit_follows.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "text.hpp"

namespace text_processing::fst::engine {

namespace {

using namespace codes;

// Arcs backwards: for each state t, the arcs that lead to it are entries first[t] to first[t + 1]
// of `from`, each the state the arc leaves and whether it counts (see grow()), in one word.
struct Backwards {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> from;

  static std::uint32_t entry(std::size_t state, bool counts) {
    return static_cast<std::uint32_t>(state << 1) | (counts ? 1u : 0u);
  }
  static std::uint32_t state_of(std::uint32_t entry) { return entry >> 1; }
  static bool counts(std::uint32_t entry) { return (entry & 1) != 0; }
};

// The arcs that read nothing or a byte of `taken`; those that read a byte of `counted` count.
Backwards backwards(const BuiltStates& states, const text::ByteSet& taken, const text::ByteSet& counted) {
  const std::size_t n = states.size();
  Backwards back{std::vector<std::uint32_t>(n + 1, 0), {}};
  auto each_arc = [&](auto&& visit) {
    for (std::size_t s = 0; s < n; ++s) {
      const Arc* arc = states.arcs(s);
      for (std::size_t k = 0; k < states.head(s).narcs; ++k) {
        const int label = arc[k].ilabel;
        if (label == 0 || (label < 256 && taken.has(static_cast<unsigned char>(label)))) visit(s, arc[k]);
      }
    }
  };
  each_arc([&](std::size_t, const Arc& arc) { ++back.first[static_cast<std::size_t>(arc.next) + 1]; });
  for (std::size_t s = 0; s < n; ++s) back.first[s + 1] += back.first[s];
  back.from.resize(back.first[n]);
  std::vector<std::uint32_t> fill(back.first.begin(), back.first.end() - 1);
  each_arc([&](std::size_t s, const Arc& arc) {
    const bool counts = arc.ilabel != 0 && counted.has(static_cast<unsigned char>(arc.ilabel));
    back.from[fill[static_cast<std::size_t>(arc.next)]++] = Backwards::entry(s, counts);
  });
  return back;
}

// Takes each state queued, and for each arc backwards that leads to it asks `relax(s, t, counts)`
// (s the arc's state, t the one it leads to) whether s changed, queueing s where it did, until no
// state is queued.
template <class Relax>
void settle(const Backwards& back, std::vector<std::uint32_t> todo, Relax relax) {
  std::vector<bool> queued(back.first.size() - 1, false);
  for (const std::uint32_t t : todo) queued[t] = true;
  while (!todo.empty()) {
    const std::uint32_t t = todo.back();
    todo.pop_back();
    queued[t] = false;
    for (std::uint32_t k = back.first[t]; k < back.first[t + 1]; ++k) {
      const std::uint32_t s = Backwards::state_of(back.from[k]);
      if (relax(s, t, Backwards::counts(back.from[k])) && !queued[s]) {
        queued[s] = true;
        todo.push_back(s);
      }
    }
  }
}

// What an arc that counts does as grow() goes over it.
enum class Counted { kOneMore, kSkipped, kAsAnyOther };

// Grows each state's counts, group by group (bit n: it can read n of what counts, then what the
// group was seeded with), from those of the states its arcs lead to, one more over an arc that
// counts, until none changes; each can change at most 64 times.
template <std::size_t G>
void grow(const Backwards& back, std::vector<std::array<Bits64, G>>& counts, Counted counted) {
  std::vector<std::uint32_t> todo;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    Bits64 any;
    for (const Bits64 group : counts[s]) any |= group;
    if (!any.empty()) todo.push_back(static_cast<std::uint32_t>(s));
  }
  settle(back, std::move(todo), [&](std::uint32_t s, std::uint32_t t, bool counts_arc) {
    if (counts_arc && counted == Counted::kSkipped) return false;
    const bool more = counts_arc && counted == Counted::kOneMore;
    bool grew = false;
    for (std::size_t g = 0; g < G; ++g) {
      const Bits64 grown = counts[s][g] | (more ? one_digit_more(counts[t][g]) : counts[t][g]);
      grew = grew || grown != counts[s][g];
      counts[s][g] = grown;
    }
    return grew;
  });
}

text::ByteSet digit_bytes() {
  text::ByteSet digits;
  for (int b = '0'; b <= '9'; ++b) digits.add(static_cast<unsigned char>(b));
  return digits;
}

// The bytes of the wide spaces by where they stand in one.
struct WideSpaceBytes {
  text::ByteSet lasts, middles, leads_of_two, leads_of_three;

  WideSpaceBytes() {
    for (std::string_view space : kWideSpaces) {
      lasts.add(static_cast<unsigned char>(space.back()));
      (space.size() == 2 ? leads_of_two : leads_of_three).add(static_cast<unsigned char>(space[0]));
      if (space.size() == 3) middles.add(static_cast<unsigned char>(space[1]));
    }
  }
  bool leads(unsigned char byte) const { return leads_of_two.has(byte) || leads_of_three.has(byte); }
  bool holds(unsigned char byte) const { return lasts.has(byte) || middles.has(byte) || leads(byte); }
};

// For each state, by the class of what follows (kAfterClasses): the counts of digits it can read
// and then read something of that class, or end.
using Afters = std::array<Bits64, kAfterClasses>;

// What a mark asks of the state it leads to. A byte that may begin a wide space is taken as both
// a space and anything else.
std::vector<Afters> counts_then_afters(const BuiltStates& states, const Backwards& back, const WideSpaceBytes& wide) {
  std::vector<Afters> afters(states.size(), Afters{});
  for (std::size_t s = 0; s < states.size(); ++s) {
    const Arc* arc = states.arcs(s);
    for (std::size_t k = 0; k < states.head(s).narcs; ++k) {
      const int label = arc[k].ilabel;
      if (label == 0 || is_digit_byte(label)) continue;
      if (label == 0xFF || label == 0xFE) {
        afters[s][0].add(0);
      } else if (ascii_mark(label) == 0) {
        afters[s][1].add(0);
      } else {
        afters[s][2].add(0);
        if (wide.leads(static_cast<unsigned char>(label))) afters[s][1].add(0);
      }
    }
    if (states.is_final(s)) afters[s][0].add(0);
  }
  grow(back, afters, Counted::kOneMore);
  return afters;
}

// The same after a byte of `bytes`, the bytes of a wide space that follow its first: a state that
// reads one (after arcs that read nothing) takes the counts of where that arc leads in `after`.
// Bytes of different spaces are not kept apart, which only keeps a path a little longer.
std::vector<Afters> counts_through(const BuiltStates& states, const Backwards& back, const std::vector<Afters>& after,
                                   const text::ByteSet& bytes) {
  std::vector<Afters> through(states.size(), Afters{});
  for (std::size_t s = 0; s < states.size(); ++s) {
    const Arc* arc = states.arcs(s);
    for (std::size_t k = 0; k < states.head(s).narcs; ++k) {
      if (arc[k].ilabel == 0 || arc[k].ilabel >= 256 || !bytes.has(static_cast<unsigned char>(arc[k].ilabel))) continue;
      const Afters& next = after[static_cast<std::size_t>(arc[k].next)];
      for (std::size_t x = 0; x < kAfterClasses; ++x) through[s][x] |= next[x];
    }
  }
  grow(back, through, Counted::kSkipped);
  return through;
}

// The counts of digits that the states after a mark or a wide space's first byte can read.
struct AfterMarks {
  std::vector<Afters> after_any;     // after any mark but a wide space
  std::vector<Afters> after_last;    // after a wide space of two bytes
  std::vector<Afters> after_middle;  // after a wide space of three
};

// The groups that a state reads itself, or ends with: each mark it reads by how many digits the
// state after it can read and what those can be followed by.
Bits64 own_groups(const BuiltStates& states, std::size_t s, const AfterMarks& after, const WideSpaceBytes& wide) {
  Bits64 groups;
  if (states.is_final(s)) groups.add(single_group(kEnd));
  const Arc* arc = states.arcs(s);
  for (std::size_t k = 0; k < states.head(s).narcs; ++k) {
    const int label = arc[k].ilabel;
    if (label == 0 || is_digit_byte(label)) continue;
    const auto next = static_cast<std::size_t>(arc[k].next);
    const Afters* counts_after = nullptr;
    int mark = ascii_mark(label);
    if (mark >= 0) {
      counts_after = &after.after_any[next];
    } else {
      groups.add(single_group(label));
      const auto byte = static_cast<unsigned char>(label);
      if (wide.leads_of_two.has(byte)) counts_after = &after.after_last[next];
      if (wide.leads_of_three.has(byte)) counts_after = &after.after_middle[next];
      mark = kWideSpace;
    }
    if (counts_after == nullptr) continue;
    const Afters& counts = *counts_after;
    for (unsigned digits = 0; digits < kMarkCounts; ++digits) {
      if (!after_counts(mark, digits)) {
        if (reads_digits_after(counts[0] | counts[1] | counts[2], digits)) groups.add(mark_group(mark, digits, 0));
        continue;
      }
      for (int x = 0; x < kAfterClasses; ++x) {
        if (reads_digits_after(counts[static_cast<std::size_t>(x)], digits)) groups.add(mark_group(mark, digits, x));
      }
    }
  }
  return groups;
}

std::vector<Bits64> own_groups(const BuiltStates& states, const Backwards& back, const WideSpaceBytes& wide) {
  AfterMarks after;
  after.after_any = counts_then_afters(states, back, wide);
  after.after_last = counts_through(states, back, after.after_any, wide.lasts);
  after.after_middle = counts_through(states, back, after.after_last, wide.middles);
  std::vector<Bits64> own(states.size());
  for (std::size_t s = 0; s < states.size(); ++s) own[s] = own_groups(states, s, after, wide);
  return own;
}

// Spans: the groups a state reads itself, grown over arcs that read nothing, a digit or a byte of
// a mark of the kind; and how many digits it can read so, then what may follow a number's last
// group (no mark before digits).
void add_spans(const BuiltStates& states, const std::vector<Bits64>& own, const WideSpaceBytes& wide,
               DigitFollows& follows) {
  const std::size_t n = states.size();
  text::ByteSet ascii_spaces, ascii_marks, wide_bytes;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if (ascii_mark(b) == 0) ascii_spaces.add(byte);
    if (ascii_mark(b) >= 0) ascii_marks.add(byte);
    if (wide.holds(byte)) wide_bytes.add(byte);
  }
  text::ByteSet kind_bytes[kSpanKinds] = {ascii_spaces, wide_bytes, ascii_marks};
  kind_bytes[2] |= wide_bytes;
  const text::ByteSet digits = digit_bytes();
  constexpr Bits64 kEndingGroups = groups_that_end();
  follows.spans.assign(n, {});
  follows.span_digits.assign(n, {});
  for (std::size_t kind = 0; kind < kSpanKinds; ++kind) {
    text::ByteSet taken = digits;
    taken |= kind_bytes[kind];
    const Backwards across = backwards(states, taken, digits);
    std::vector<std::array<Bits64, 1>> spans(n), span_digits(n);
    for (std::size_t s = 0; s < n; ++s) {
      spans[s][0] = own[s];
      span_digits[s][0] = (own[s] & kEndingGroups).empty() ? Bits64() : Bits64::of(0);
    }
    grow(across, spans, Counted::kAsAnyOther);
    grow(across, span_digits, Counted::kOneMore);
    for (std::size_t s = 0; s < n; ++s) {
      follows.spans[s][kind] = spans[s][0].word();
      follows.span_digits[s][kind] = span_digits[s][0].word();
    }
  }
}

// The follow set of a state: for each group, the counts of digits it can read and then read what
// the group stands for.
using Follows = std::array<Bits64, kFollowGroups>;

// Numbers each distinct value it is given in the order first given, in a flat table of places that
// doubles before it is half full.
template <class Value>
class Numbering {
 public:
  // The value's number; a new one is added to values().
  std::uint32_t number(const Value& value) {
    if (2 * (values_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(value) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == kFree) {
        slots_[at] = static_cast<std::uint32_t>(values_.size());
        values_.push_back(value);
        return slots_[at];
      }
      if (same(values_[slots_[at]], value)) return slots_[at];
    }
  }
  const std::vector<Value>& values() const { return values_; }

 private:
  static constexpr std::uint32_t kFree = UINT32_MAX;
  static std::size_t hash(const Value& value) {
    std::uint64_t h = 0;
    for (const Bits64 word : value) h = (h ^ word.word()) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  // Word by word: a library call for each would cost more than the words.
  static bool same(const Value& a, const Value& b) {
    bool alike = true;
    for (std::size_t k = 0; k < a.size(); ++k) alike &= a[k] == b[k];
    return alike;
  }
  void grow() {
    slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), kFree);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < values_.size(); ++k) {
      std::size_t at = hash(values_[k]) & mask;
      while (slots_[at] != kFree) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(k);
    }
  }
  std::vector<std::uint32_t> slots_;
  std::vector<Value> values_;
};

// The follow sets numbered, and each merge of two numbers found once: a grammar holds few
// distinct follow sets, so each state holds the number of its own.
class FollowMerges {
 public:
  // A grammar made to hold more than this asks nothing of what follows its runs instead: the walk
  // then keeps paths a little longer, and the load's memory stays bounded.
  static constexpr std::size_t kMostValues = std::size_t{1} << 16;

  std::uint32_t number(const Follows& follows) { return values_.number(follows); }
  // The number of the follows of `into` with those of `from` added, one digit on where `digit`.
  std::uint32_t merge(std::uint32_t into, std::uint32_t from, bool digit) {
    const std::uint64_t key = (std::uint64_t{into} << 33) | (std::uint64_t{from} << 1) | (digit ? 1u : 0u);
    const auto found = merged_.find(key);
    if (found != merged_.end()) return found->second;
    Follows merged = values_.values()[into];
    const Follows& added = values_.values()[from];
    for (std::size_t g = 0; g < kFollowGroups; ++g) merged[g] |= digit ? one_digit_more(added[g]) : added[g];
    const std::uint32_t number = values_.number(merged);
    merged_.emplace(key, number);
    return number;
  }
  bool too_many() const { return values_.values().size() > kMostValues; }
  const std::vector<Follows>& values() const { return values_.values(); }

 private:
  Numbering<Follows> values_;
  std::unordered_map<std::uint64_t, std::uint32_t> merged_;
};

// Each state's own groups at no digits, grown backwards over arcs that read nothing or a digit
// into its follow set, which `follows` gets by number with the table of all of them.
void number_follows(const Backwards& back, const std::vector<Bits64>& own, DigitFollows& follows) {
  const std::size_t n = own.size();
  FollowMerges merges;
  std::vector<std::uint32_t>& number = follows.entry_of;
  number.assign(n, 0);
  for (std::size_t s = 0; s < n; ++s) {
    Follows first{};
    own[s].each([&](unsigned group) { first[group] = Bits64::of(0); });
    number[s] = s > 0 && own[s] == own[s - 1] ? number[s - 1] : merges.number(first);
  }
  std::vector<std::uint32_t> todo(n);
  for (std::size_t s = 0; s < n; ++s) todo[s] = static_cast<std::uint32_t>(s);
  settle(back, std::move(todo), [&](std::uint32_t s, std::uint32_t t, bool digit) {
    if (merges.too_many()) return false;
    const std::uint32_t merged = merges.merge(number[s], number[t], digit);
    if (merged == number[s]) return false;
    number[s] = merged;
    return true;
  });
  follows.table.clear();
  if (merges.too_many()) {
    follows.table.assign(kFollowGroups, ~std::uint64_t{0});
    std::fill(number.begin(), number.end(), 0);
    return;
  }
  for (const Follows& value : merges.values()) {
    for (const Bits64 counts : value) follows.table.push_back(counts.word());
  }
}

}  // namespace

DigitFollows digit_follows(const BuiltStates& states) {
  const Backwards back = backwards(states, digit_bytes(), digit_bytes());
  const WideSpaceBytes wide;
  DigitFollows follows;
  const std::vector<Bits64> own = own_groups(states, back, wide);
  add_spans(states, own, wide, follows);
  number_follows(back, own, follows);
  return follows;
}

}  // namespace text_processing::fst::engine
