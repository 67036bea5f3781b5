// Loading a grammar for the walk: its states and arcs copied into flat arrays, runs of states that
// only write joined, and each state's lookahead gathered, so that the walk (walk.cpp) calls no
// transducer library code per byte.
#include "fst/engine.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <functional>
#include <vector>

#include <unordered_map>

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include "fst/BuiltStates.hpp"
#include "fst/DigitFollows.hpp"
#include "fst/EngineCodes.hpp"
#include "fst/GrammarImpl.hpp"
#include "text.hpp"

namespace text_processing::fst::engine {

namespace {

using namespace codes;

using FstArc = ::fst::StdArc;

// An arc that leads into a run of states that each only pass on to the next (one arc, reading
// nothing, weighing nothing, never an end) leads to the end of the run instead, writing all that the
// run writes: the walk then makes one node where it made one for every state of the run, and finds
// the same paths at the same costs. The runs' own arcs stay as they were (a walk that enters a run
// where its arc could not be joined still walks it).
void join_runs(Grammar::Impl& impl, const std::vector<std::uint32_t>& place) {
  Grammar::Impl::Cell* cells = impl.cells.data();
  auto head = [&](std::size_t s) -> const State& { return cells[place[s]].state; };
  auto arcs = [&](std::size_t s) { return &cells[place[s] + 1].arc; };
  auto passes = [&](std::size_t s) {
    const State& st = head(s);
    return st.narcs == 1 && (st.neps & ~kConsecutive) == 1 && st.final == std::numeric_limits<float>::infinity() &&
           arcs(s)[0].weight == 0.0f;
  };
  constexpr std::size_t kMaxOutputs = 0x10000 - kFirstOutput;
  constexpr int kMaxRun = 1024;  // a run that passes on in a loop ends somewhere
  std::unordered_map<std::string, std::uint16_t> numbers;  // each output once
  // What an arc that writes a byte (or nothing) and leads into a run becomes, by the byte and the
  // run's first state: the run's end and the number of all it writes.
  struct Joined {
    std::int32_t end;
    std::uint16_t out;
  };
  std::unordered_map<std::uint64_t, Joined> joined;
  joined.reserve(place.size() / 2);
  std::string written;
  for (std::size_t s = 0; s < place.size(); ++s) {
    // Only arcs from a state that does not pass on: the runs' own arcs are walked no more.
    if (passes(s)) continue;
    Arc* a = arcs(s);
    for (std::size_t k = 0; k < head(s).narcs; ++k) {
      const auto t = static_cast<std::size_t>(a[k].next);
      if (!passes(t)) continue;
      const std::uint64_t key = (static_cast<std::uint64_t>(a[k].out) << 32) | t;
      auto found = joined.find(key);
      if (found == joined.end()) {
        written.clear();
        if (a[k].out != 0) written.push_back(static_cast<char>(a[k].out & 0xFF));
        std::size_t end = t;
        for (int steps = 0; passes(end) && steps < kMaxRun; ++steps) {
          const Arc& b = arcs(end)[0];
          if (b.out != 0) written.push_back(static_cast<char>(b.out & 0xFF));
          end = static_cast<std::size_t>(b.next);
        }
        Joined j{static_cast<std::int32_t>(end), 0};
        if (written.size() == 1) {
          j.out = static_cast<std::uint16_t>(0x100 | static_cast<unsigned char>(written[0]));
        } else if (written.size() > 1) {
          const auto n = numbers.find(written);
          if (n != numbers.end()) {
            j.out = n->second;
          } else if (impl.output_ends.size() < kMaxOutputs) {
            j.out = static_cast<std::uint16_t>(kFirstOutput + impl.output_ends.size());
            impl.outputs += written;
            impl.output_ends.push_back(static_cast<std::uint32_t>(impl.outputs.size()));
            numbers.emplace(written, j.out);
          } else {
            continue;  // no number left for it: the arc stays as it was
          }
        }
        found = joined.emplace(key, j).first;
      }
      a[k].next = found->second.end;
      a[k].out = found->second.out;
    }
  }
}

bool arcs_name_states(const BuiltStates& states) {
  const std::size_t n = states.size();
  for (std::size_t s = 0; s < n; ++s) {
    const Arc* a = states.arcs(s);
    for (std::size_t k = 0; k < states.head(s).narcs; ++k) {
      if (a[k].next < 0 || static_cast<std::size_t>(a[k].next) >= n) return false;
    }
  }
  return true;
}

// The lookaheads of the states with arcs that read nothing, as they are gathered.
struct GatheredLookaheads {
  std::vector<std::int32_t> entry_of;  // per state: its entry, or -1
  std::vector<Classes> entries;
};

// A state's lookahead holds those of the states its arcs that read nothing lead to. Those arcs
// may form loops, so the states are taken by strongly connected parts (Tarjan's order, without
// recursion): each part gets the union of its members' own and of the parts it reaches.
void spread_over_parts(const BuiltStates& states, GatheredLookaheads& gathered) {
  const std::size_t n = states.size();
  std::vector<std::int32_t>& lookahead_of = gathered.entry_of;
  std::vector<Classes>& lookahead = gathered.entries;
  const std::size_t m = lookahead.size();
  constexpr std::int32_t kUnseen = -1;
  std::vector<std::int32_t> order(m, kUnseen), low(m, 0);
  std::vector<bool> open(m, false);
  std::vector<std::int32_t> members;
  struct Frame {
    std::size_t state;
    std::size_t arc;
  };
  std::vector<Frame> calls;
  std::int32_t counter = 0;
  auto entry = [&](std::size_t s) { return static_cast<std::size_t>(lookahead_of[s]); };
  auto visit = [&](std::size_t s) {
    const std::size_t e = entry(s);
    order[e] = low[e] = counter++;
    open[e] = true;
    members.push_back(static_cast<std::int32_t>(e));
    calls.push_back({s, 0});
  };
  for (std::size_t root = 0; root < n; ++root) {
    if (lookahead_of[root] < 0 || order[entry(root)] != kUnseen) continue;
    visit(root);
    while (!calls.empty()) {
      Frame& f = calls.back();
      const std::size_t e = entry(f.state);
      if (f.arc < states.reads_nothing_arcs(f.state)) {
        const auto t = static_cast<std::size_t>(states.arcs(f.state)[f.arc++].next);
        if (lookahead_of[t] < 0) {
          add_all(lookahead[e], states.own(t));
        } else if (order[entry(t)] == kUnseen) {
          visit(t);
        } else if (open[entry(t)]) {
          low[e] = std::min(low[e], order[entry(t)]);
        } else {
          add_all(lookahead[e], lookahead[entry(t)]);
        }
        continue;
      }
      if (low[e] == order[e]) {  // e heads a part: its members sit above it
        auto first = members.end();
        while (*(first - 1) != static_cast<std::int32_t>(e)) --first;
        --first;
        Classes all{{0, 0}};
        for (auto it = first; it != members.end(); ++it) add_all(all, lookahead[static_cast<std::size_t>(*it)]);
        for (auto it = first; it != members.end(); ++it) {
          lookahead[static_cast<std::size_t>(*it)] = all;
          open[static_cast<std::size_t>(*it)] = false;
        }
        members.erase(first, members.end());
      }
      calls.pop_back();
      if (!calls.empty()) {
        const std::size_t p = entry(calls.back().state);
        low[p] = std::min(low[p], low[e]);
        add_all(lookahead[p], lookahead[e]);
      }
    }
  }
}

// Only states with arcs that read nothing take their lookahead from further on.
GatheredLookaheads gather_lookaheads(const BuiltStates& states) {
  GatheredLookaheads gathered{std::vector<std::int32_t>(states.size(), -1), {}};
  for (std::size_t s = 0; s < states.size(); ++s) {
    if (!states.reads_nothing(s)) continue;
    gathered.entry_of[s] = static_cast<std::int32_t>(gathered.entries.size());
    const Lookahead l = states.own(s);
    gathered.entries.push_back({{l.bits[0], l.bits[1]}});
  }
  spread_over_parts(states, gathered);
  return gathered;
}

// Each distinct lookahead once, in `aheads`: the number of each state's.
std::vector<std::uint32_t> number_lookaheads(const BuiltStates& states, GatheredLookaheads gathered,
                                             std::vector<Lookahead>& aheads, std::vector<std::uint64_t>& follow_table) {
  // follow_table: as built, entry by entry.
  struct Hash {
    std::size_t operator()(const Lookahead& l) const {
      std::uint64_t h = 0;
      for (std::uint64_t w : l.bits) h = (h ^ w) * 0x9E3779B97F4A7C15u;
      for (std::uint64_t w : l.bytes) h = (h ^ w) * 0x9E3779B97F4A7C15u;
      h = (h ^ l.digits) * 0x9E3779B97F4A7C15u;
      for (std::uint64_t w : l.spans) h = (h ^ w) * 0x9E3779B97F4A7C15u;
      for (std::uint64_t w : l.span_digits) h = (h ^ w) * 0x9E3779B97F4A7C15u;
      h = (h ^ l.follows) * 0x9E3779B97F4A7C15u;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  struct Equal {
    bool operator()(const Lookahead& a, const Lookahead& b) const {
      return std::equal(a.bits, a.bits + 2, b.bits) && std::equal(a.bytes, a.bytes + 4, b.bytes) && a.digits == b.digits &&
             std::equal(a.spans, a.spans + kSpanKinds, b.spans) &&
             std::equal(a.span_digits, a.span_digits + kSpanKinds, b.span_digits) && a.follows == b.follows;
    }
  };
  std::unordered_map<Lookahead, std::uint32_t, Hash, Equal> numbers;
  std::vector<std::uint32_t> ahead_of(states.size());
  DigitFollows follows = digit_follows(states);
  aheads.clear();
  for (std::size_t s = 0; s < states.size(); ++s) {
    Lookahead l;
    if (gathered.entry_of[s] >= 0) {
      const Classes& c = gathered.entries[static_cast<std::size_t>(gathered.entry_of[s])];
      l = {{c.bits[0], c.bits[1]}, {0, 0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}, 0};  // judged by class alone
      l.bits[1] |= std::uint64_t{1} << (kReadsNothingBit - 64);
    } else {
      l = states.own(s);
    }
    l.follows = follows.entry_of[s];
    l.digits = 0;
    for (std::size_t g = 0; g < kFollowGroups; ++g) l.digits |= follows.table[l.follows * kFollowGroups + g];
    std::copy(follows.spans[s].begin(), follows.spans[s].end(), l.spans);
    std::copy(follows.span_digits[s].begin(), follows.span_digits[s].end(), l.span_digits);
    const auto [it, added] = numbers.emplace(l, static_cast<std::uint32_t>(aheads.size()));
    if (added) aheads.push_back(l);
    ahead_of[s] = it->second;
  }
  follow_table = std::move(follows.table);
  return ahead_of;
}

// The rows of one bit per lookahead that the walk asks (see Grammar::Impl).
void lay_out_rows(Grammar::Impl& impl, const std::vector<Lookahead>& aheads, const std::vector<std::uint64_t>& follows) {
  const std::size_t words = (aheads.size() + 63) / 64;
  impl.ahead_words = words;
  impl.class_rows.assign(128 * words, 0);
  impl.digit_rows.assign(std::size_t{kFollowGroups} * 64 * words, 0);
  impl.span_rows.assign(std::size_t{kSpanKinds} * kFollowGroups * words, 0);
  impl.span_digit_rows.assign(std::size_t{kSpanKinds} * 64 * words, 0);
  auto each_bit = [](std::uint64_t w, auto&& f) {
    for (; w != 0; w &= w - 1) f(static_cast<std::size_t>(__builtin_ctzll(w)));
  };
  for (std::size_t j = 0; j < aheads.size(); ++j) {
    const Lookahead& l = aheads[j];
    const std::size_t word = j >> 6;
    const std::uint64_t bit = std::uint64_t{1} << (j & 63);
    for (std::size_t half = 0; half < 2; ++half)
      each_bit(l.bits[half], [&](std::size_t c) { impl.class_rows[(half * 64 + c) * words + word] |= bit; });
    // Counts of no digits or of more than the counts tell apart pass whatever follows.
    const std::uint64_t any_follow = 1 | (std::uint64_t{1} << kManyDigits);
    for (std::size_t g = 0; g < kFollowGroups; ++g) {
      const std::uint64_t counts = l.digits & (follows[l.follows * kFollowGroups + g] | any_follow);
      each_bit(counts, [&](std::size_t n) { impl.digit_rows[(g * 64 + n) * words + word] |= bit; });
    }
    for (std::size_t kind = 0; kind < kSpanKinds; ++kind)
      each_bit(l.spans[kind], [&](std::size_t g) { impl.span_rows[(kind * kFollowGroups + g) * words + word] |= bit; });
    for (std::size_t kind = 0; kind < kSpanKinds; ++kind)
      each_bit(l.span_digits[kind], [&](std::size_t n) { impl.span_digit_rows[(kind * 64 + n) * words + word] |= bit; });
  }
}

// Heads and arcs take their lookahead's number, and arcs name the state they lead to by its place.
void place_arcs(const BuiltStates& states, const std::vector<std::uint32_t>& ahead_of) {
  for (std::size_t s = 0; s < states.size(); ++s) {
    states.head(s).ahead = ahead_of[s];
    Arc* a = states.arcs(s);
    for (std::size_t k = 0; k < states.head(s).narcs; ++k) {
      const auto t = static_cast<std::size_t>(a[k].next);
      a[k].ahead = ahead_of[t];
      a[k].next = static_cast<std::int32_t>(states.place[t]);
    }
  }
}

// The index of each wide state, in its `ahead` (which the walk does not read for a state).
void index_wide_states(Grammar::Impl& impl, const std::vector<std::uint32_t>& place, const std::vector<Lookahead>& aheads) {
  impl.byte_index.clear();
  impl.copied_bytes.clear();
  std::uint32_t tables = 0;
  for (std::uint32_t p : place) {
    State& st = impl.cells[p].state;
    const std::uint32_t eps = st.neps & ~kConsecutive;
    const std::uint32_t count = st.narcs - eps;
    if ((st.neps & kConsecutive) || count < Grammar::Impl::kWideArcs || count > 0xFFFF) continue;
    const Arc* a = &impl.cells[p + 1 + eps].arc;
    const std::size_t at = impl.byte_index.size();
    impl.byte_index.resize(at + Grammar::Impl::kIndexSize);
    std::uint32_t k = 0;
    for (int b = 0; b < 256; ++b) {
      while (k < count && a[k].ilabel < b) ++k;
      impl.byte_index[at + static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(k);
    }
    impl.byte_index[at + 256] = static_cast<std::uint16_t>(count);
    text::ByteSet copied;
    for (std::uint32_t j = 0; eps == 0 && j < count; ++j) {
      const bool alone = (j == 0 || a[j - 1].ilabel != a[j].ilabel) && (j + 1 == count || a[j + 1].ilabel != a[j].ilabel);
      if (alone && a[j].ilabel < 256 && a[j].next == static_cast<std::int32_t>(p) && a[j].weight == 0.0f &&
          a[j].out == (0x100 | a[j].ilabel) && aheads[a[j].ahead].digits == ~std::uint64_t{0}) {
        copied.add(static_cast<unsigned char>(a[j].ilabel));
      }
    }
    impl.copied_bytes.push_back(copied);
    st.ahead = tables++;
  }
}

}  // namespace

Builder::Builder(Grammar::Impl& impl, std::size_t states, std::size_t arcs) : impl_(impl) {
  impl_.cells.clear();
  impl_.cells.reserve(states + arcs);
  place_.reserve(states);
}

void Builder::state(float final) {
  close_state();
  head_ = impl_.cells.size();
  place_.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(head_, UINT32_MAX)));
  Grammar::Impl::Cell c;
  c.state = {0, final, 0, 0};
  impl_.cells.push_back(c);
}

void Builder::arc(std::int32_t ilabel, std::int32_t olabel, float weight, std::int32_t next) {
  if (ilabel < 0 || ilabel > 255) return;  // no byte reads it
  Grammar::Impl::Cell c;
  c.arc = {next, weight, 0, static_cast<std::uint16_t>(ilabel),
           static_cast<std::uint16_t>(olabel == 0 ? 0 : 0x100 | (olabel & 0xFF))};
  impl_.cells.push_back(c);
}

void Builder::close_state() {
  if (place_.empty()) return;
  State& st = impl_.cells[head_].state;
  const Arc* begin = &impl_.cells[head_ + 1].arc;
  const std::size_t narcs = impl_.cells.size() - head_ - 1;
  std::size_t neps = 0;
  while (neps < narcs && begin[neps].ilabel == 0) ++neps;
  bool consecutive = neps < narcs;
  for (std::size_t k = neps; k < narcs && consecutive; ++k) consecutive = begin[k].ilabel == begin[neps].ilabel + (k - neps);
  st.narcs = static_cast<std::uint32_t>(std::min<std::size_t>(narcs, UINT32_MAX));
  st.neps = static_cast<std::uint32_t>(std::min<std::size_t>(neps, kConsecutive - 1)) | (consecutive ? kConsecutive : 0);
}

bool Builder::finish(std::int64_t start) {
  close_state();
  const std::size_t n = place_.size();
  if (impl_.cells.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  if (start != -1 && (start < 0 || static_cast<std::uint64_t>(start) >= n)) return false;
  const BuiltStates states{impl_.cells.data(), place_};
  if (!arcs_name_states(states)) return false;
  impl_.outputs.clear();
  impl_.output_ends.clear();
  join_runs(impl_, place_);
  std::vector<Lookahead> aheads;
  std::vector<std::uint64_t> follows;
  const std::vector<std::uint32_t> ahead_of = number_lookaheads(states, gather_lookaheads(states), aheads, follows);
  impl_.ahead_bytes.clear();
  for (const Lookahead& l : aheads) impl_.ahead_bytes.push_back({l.bytes[0], l.bytes[1], l.bytes[2], l.bytes[3]});
  lay_out_rows(impl_, aheads, follows);
  place_arcs(states, ahead_of);
  index_wide_states(impl_, place_, aheads);
  impl_.start = start == -1 ? -1 : static_cast<std::int32_t>(place_[static_cast<std::size_t>(start)]);
  return true;
}

bool prepare(Grammar::Impl& impl, const ::fst::StdFst& g) {
  const auto n = static_cast<std::size_t>(::fst::CountStates(g));
  std::size_t arcs = 0;
  for (std::size_t s = 0; s < n; ++s) arcs += g.NumArcs(static_cast<StateId>(s));
  Builder b(impl, n, arcs);
  for (std::size_t s = 0; s < n; ++s) {
    b.state(g.Final(static_cast<StateId>(s)).Value());
    ::fst::ArcIteratorData<FstArc> data;
    g.InitArcIterator(static_cast<StateId>(s), &data);
    for (std::size_t k = 0; k < data.narcs; ++k) {
      const FstArc& a = data.arcs[k];
      b.arc(a.ilabel, a.olabel, a.weight.Value(), a.nextstate);
    }
  }
  return b.finish(g.Start() == ::fst::kNoStateId ? -1 : g.Start());
}


}  // namespace text_processing::fst::engine
