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

#include "fst/built_states.hpp"
#include "fst/digit_follows.hpp"
#include "fst/engine_codes.hpp"
#include "fst/grammar_impl.hpp"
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
void join_runs(Grammar::Impl& impl, const BuiltStates& states) {
  auto passes = [&](std::size_t state) {
    const State& head = states.head(state);
    return head.narcs == 1 && (head.neps & ~kConsecutive) == 1 && !states.is_final(state) &&
           states.arcs(state)[0].weight == 0.0f;
  };
  constexpr std::size_t kMaxOutputs = 0x10000 - kFirstOutput;
  constexpr int kMaxRun = 1024;                            // a run that passes on in a loop ends somewhere
  std::unordered_map<std::string, std::uint16_t> numbers;  // each output once
  // What an arc that writes a byte (or nothing) and leads into a run becomes, by the byte and the
  // run's first state: the run's end and the number of all it writes.
  struct Joined {
    std::int32_t end;
    std::uint16_t out;
  };
  std::unordered_map<std::uint64_t, Joined> joined;
  joined.reserve(states.size() / 2);
  std::string written;
  for (std::size_t state = 0; state < states.size(); ++state) {
    // Only arcs from a state that does not pass on: the runs' own arcs are walked no more.
    if (passes(state)) continue;
    Arc* arc = states.arcs(state);
    for (std::size_t k = 0; k < states.head(state).narcs; ++k) {
      const auto first = static_cast<std::size_t>(arc[k].next);
      if (!passes(first)) continue;
      const std::uint64_t key = (static_cast<std::uint64_t>(arc[k].out) << 32) | first;
      auto found = joined.find(key);
      if (found == joined.end()) {
        written.clear();
        if (arc[k].out != 0) written.push_back(static_cast<char>(arc[k].out & 0xFF));
        std::size_t end = first;
        for (int steps = 0; passes(end) && steps < kMaxRun; ++steps) {
          const Arc& on = states.arcs(end)[0];
          if (on.out != 0) written.push_back(static_cast<char>(on.out & 0xFF));
          end = static_cast<std::size_t>(on.next);
        }
        Joined run{static_cast<std::int32_t>(end), 0};
        if (written.size() == 1) {
          run.out = static_cast<std::uint16_t>(0x100 | static_cast<unsigned char>(written[0]));
        } else if (written.size() > 1) {
          const auto number = numbers.find(written);
          if (number != numbers.end()) {
            run.out = number->second;
          } else if (impl.output_ends.size() < kMaxOutputs) {
            run.out = static_cast<std::uint16_t>(kFirstOutput + impl.output_ends.size());
            impl.outputs += written;
            impl.output_ends.push_back(static_cast<std::uint32_t>(impl.outputs.size()));
            numbers.emplace(written, run.out);
          } else {
            continue;  // no number left for it: the arc stays as it was
          }
        }
        found = joined.emplace(key, run).first;
      }
      arc[k].next = found->second.end;
      arc[k].out = found->second.out;
    }
  }
}

bool arcs_name_states(const BuiltStates& states) {
  for (std::size_t state = 0; state < states.size(); ++state) {
    const Arc* arc = states.arcs(state);
    for (std::size_t k = 0; k < states.head(state).narcs; ++k) {
      if (arc[k].next < 0 || static_cast<std::size_t>(arc[k].next) >= states.size()) return false;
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
  std::vector<std::int32_t>& lookahead_of = gathered.entry_of;
  std::vector<Classes>& lookahead = gathered.entries;
  const std::size_t entries = lookahead.size();
  constexpr std::int32_t kUnseen = -1;
  std::vector<std::int32_t> order(entries, kUnseen), low(entries, 0);
  std::vector<bool> open(entries, false);
  std::vector<std::int32_t> members;
  struct Frame {
    std::size_t state;
    std::size_t arc;
  };
  std::vector<Frame> calls;
  std::int32_t counter = 0;
  auto entry = [&](std::size_t state) { return static_cast<std::size_t>(lookahead_of[state]); };
  auto visit = [&](std::size_t state) {
    const std::size_t at = entry(state);
    order[at] = low[at] = counter++;
    open[at] = true;
    members.push_back(static_cast<std::int32_t>(at));
    calls.push_back({state, 0});
  };
  for (std::size_t root = 0; root < states.size(); ++root) {
    if (lookahead_of[root] < 0 || order[entry(root)] != kUnseen) continue;
    visit(root);
    while (!calls.empty()) {
      Frame& frame = calls.back();
      const std::size_t at = entry(frame.state);
      if (frame.arc < states.reads_nothing_arcs(frame.state)) {
        const auto next = static_cast<std::size_t>(states.arcs(frame.state)[frame.arc++].next);
        if (lookahead_of[next] < 0) {
          add_all(lookahead[at], states.own(next));
        } else if (order[entry(next)] == kUnseen) {
          visit(next);
        } else if (open[entry(next)]) {
          low[at] = std::min(low[at], order[entry(next)]);
        } else {
          add_all(lookahead[at], lookahead[entry(next)]);
        }
        continue;
      }
      if (low[at] == order[at]) {  // it heads a part: its members sit above it
        auto first = members.end();
        while (*(first - 1) != static_cast<std::int32_t>(at)) --first;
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
        const std::size_t caller = entry(calls.back().state);
        low[caller] = std::min(low[caller], low[at]);
        add_all(lookahead[caller], lookahead[at]);
      }
    }
  }
}

// Only states with arcs that read nothing take their lookahead from further on.
GatheredLookaheads gather_lookaheads(const BuiltStates& states) {
  GatheredLookaheads gathered{std::vector<std::int32_t>(states.size(), -1), {}};
  for (std::size_t state = 0; state < states.size(); ++state) {
    if (!states.reads_nothing(state)) continue;
    gathered.entry_of[state] = static_cast<std::int32_t>(gathered.entries.size());
    const Lookahead own = states.own(state);
    gathered.entries.push_back({{own.bits[0], own.bits[1]}});
  }
  spread_over_parts(states, gathered);
  return gathered;
}

// Each distinct lookahead once, in `aheads`: the number of each state's.
std::vector<std::uint32_t> number_lookaheads(const BuiltStates& states, GatheredLookaheads gathered,
                                             std::vector<Lookahead>& aheads, std::vector<std::uint64_t>& follow_table) {
  // follow_table: as built, entry by entry.
  struct Hash {
    std::size_t operator()(const Lookahead& lookahead) const {
      std::uint64_t h = 0;
      auto mix = [&h](std::uint64_t word) { h = (h ^ word) * 0x9E3779B97F4A7C15u; };
      for (std::uint64_t word : lookahead.bits) mix(word);
      for (std::uint64_t word : lookahead.bytes) mix(word);
      mix(lookahead.digits);
      for (std::uint64_t word : lookahead.spans) mix(word);
      for (std::uint64_t word : lookahead.span_digits) mix(word);
      mix(lookahead.follows);
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  struct Equal {
    bool operator()(const Lookahead& a, const Lookahead& b) const {
      return std::equal(a.bits, a.bits + 2, b.bits) && std::equal(a.bytes, a.bytes + 4, b.bytes) &&
             a.digits == b.digits && std::equal(a.spans, a.spans + kSpanKinds, b.spans) &&
             std::equal(a.span_digits, a.span_digits + kSpanKinds, b.span_digits) && a.follows == b.follows;
    }
  };
  std::unordered_map<Lookahead, std::uint32_t, Hash, Equal> numbers;
  std::vector<std::uint32_t> ahead_of(states.size());
  DigitFollows follows = digit_follows(states);
  aheads.clear();
  for (std::size_t state = 0; state < states.size(); ++state) {
    Lookahead lookahead;
    if (gathered.entry_of[state] >= 0) {
      const Classes& classes = gathered.entries[static_cast<std::size_t>(gathered.entry_of[state])];
      lookahead = {
          {classes.bits[0], classes.bits[1]}, {0, 0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}, 0};  // judged by class alone
      lookahead.bits[1] |= std::uint64_t{1} << (kReadsNothingBit - 64);
    } else {
      lookahead = states.own(state);
    }
    lookahead.follows = follows.entry_of[state];
    lookahead.digits = 0;
    for (std::size_t group = 0; group < kFollowGroups; ++group)
      lookahead.digits |= follows.table[lookahead.follows * kFollowGroups + group];
    std::copy(follows.spans[state].begin(), follows.spans[state].end(), lookahead.spans);
    std::copy(follows.span_digits[state].begin(), follows.span_digits[state].end(), lookahead.span_digits);
    const auto [it, added] = numbers.emplace(lookahead, static_cast<std::uint32_t>(aheads.size()));
    if (added) aheads.push_back(lookahead);
    ahead_of[state] = it->second;
  }
  follow_table = std::move(follows.table);
  return ahead_of;
}

// The rows of one bit per lookahead that the walk asks (see Grammar::Impl).
void lay_out_rows(Grammar::Impl& impl, const std::vector<Lookahead>& aheads,
                  const std::vector<std::uint64_t>& follows) {
  const std::size_t words = (aheads.size() + 63) / 64;
  impl.ahead_words = words;
  impl.class_rows.assign(128 * words, 0);
  impl.digit_rows.assign(std::size_t{kFollowGroups} * 64 * words, 0);
  impl.span_rows.assign(std::size_t{kSpanKinds} * kFollowGroups * words, 0);
  impl.span_digit_rows.assign(std::size_t{kSpanKinds} * 64 * words, 0);
  auto each = [](std::uint64_t bits, auto&& row) { Bits64(bits).each([&](unsigned n) { row(std::size_t{n}); }); };
  for (std::size_t number = 0; number < aheads.size(); ++number) {
    const Lookahead& lookahead = aheads[number];
    const std::size_t word = number >> 6;
    const std::uint64_t bit = std::uint64_t{1} << (number & 63);
    for (std::size_t half = 0; half < 2; ++half)
      each(lookahead.bits[half],
           [&](std::size_t symbol) { impl.class_rows[(half * 64 + symbol) * words + word] |= bit; });
    // Counts of no digits or of more than the counts tell apart pass whatever follows.
    const std::uint64_t any_follow = (Bits64::of(0) | Bits64::of(kManyDigits)).word();
    for (std::size_t group = 0; group < kFollowGroups; ++group) {
      const std::uint64_t counts = lookahead.digits & (follows[lookahead.follows * kFollowGroups + group] | any_follow);
      each(counts, [&](std::size_t digits) { impl.digit_rows[(group * 64 + digits) * words + word] |= bit; });
    }
    for (std::size_t kind = 0; kind < kSpanKinds; ++kind) {
      each(lookahead.spans[kind],
           [&](std::size_t group) { impl.span_rows[(kind * kFollowGroups + group) * words + word] |= bit; });
      each(lookahead.span_digits[kind],
           [&](std::size_t digits) { impl.span_digit_rows[(kind * 64 + digits) * words + word] |= bit; });
    }
  }
}

// Heads and arcs take their lookahead's number, and arcs name the state they lead to by its place.
void place_arcs(const BuiltStates& states, const std::vector<std::uint32_t>& ahead_of) {
  for (std::size_t state = 0; state < states.size(); ++state) {
    states.head(state).ahead = ahead_of[state];
    Arc* arc = states.arcs(state);
    for (std::size_t k = 0; k < states.head(state).narcs; ++k) {
      const auto next = static_cast<std::size_t>(arc[k].next);
      arc[k].ahead = ahead_of[next];
      arc[k].next = static_cast<std::int32_t>(states.place[next]);
    }
  }
}

// The index of each wide state, in its `ahead` (which the walk does not read for a state).
void index_wide_states(Grammar::Impl& impl, const std::vector<std::uint32_t>& place,
                       const std::vector<Lookahead>& aheads) {
  impl.byte_index.clear();
  impl.copied_bytes.clear();
  std::uint32_t tables = 0;
  for (std::uint32_t head_at : place) {
    State& head = impl.cells[head_at].state;
    const std::uint32_t eps = head.neps & ~kConsecutive;
    const std::uint32_t count = head.narcs - eps;
    if ((head.neps & kConsecutive) || count < Grammar::Impl::kWideArcs || count > 0xFFFF) continue;
    const Arc* arc = &impl.cells[head_at + 1 + eps].arc;
    const std::size_t at = impl.byte_index.size();
    impl.byte_index.resize(at + Grammar::Impl::kIndexSize);
    std::uint32_t k = 0;
    for (int byte = 0; byte < 256; ++byte) {
      while (k < count && arc[k].ilabel < byte) ++k;
      impl.byte_index[at + static_cast<std::size_t>(byte)] = static_cast<std::uint16_t>(k);
    }
    impl.byte_index[at + 256] = static_cast<std::uint16_t>(count);
    // The bytes the state copies: one arc reads the byte, writes it, weighs nothing and leads back.
    text::ByteSet copied;
    for (k = 0; eps == 0 && k < count; ++k) {
      const Arc& copy = arc[k];
      const bool alone =
          (k == 0 || arc[k - 1].ilabel != copy.ilabel) && (k + 1 == count || arc[k + 1].ilabel != copy.ilabel);
      if (alone && copy.ilabel < 256 && copy.next == static_cast<std::int32_t>(head_at) && copy.weight == 0.0f &&
          copy.out == (0x100 | copy.ilabel) && aheads[copy.ahead].digits == ~std::uint64_t{0}) {
        copied.add(static_cast<unsigned char>(copy.ilabel));
      }
    }
    impl.copied_bytes.push_back(copied);
    head.ahead = tables++;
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
  Grammar::Impl::Cell cell;
  cell.state = {0, final, 0, 0};
  impl_.cells.push_back(cell);
}

void Builder::arc(std::int32_t ilabel, std::int32_t olabel, float weight, std::int32_t next) {
  if (ilabel < 0 || ilabel > 255) return;  // no byte reads it
  Grammar::Impl::Cell cell;
  cell.arc = {next, weight, 0, static_cast<std::uint16_t>(ilabel),
              static_cast<std::uint16_t>(olabel == 0 ? 0 : 0x100 | (olabel & 0xFF))};
  impl_.cells.push_back(cell);
}

void Builder::close_state() {
  if (place_.empty()) return;
  State& head = impl_.cells[head_].state;
  const Arc* begin = &impl_.cells[head_ + 1].arc;
  const std::size_t narcs = impl_.cells.size() - head_ - 1;
  std::size_t neps = 0;
  while (neps < narcs && begin[neps].ilabel == 0) ++neps;
  bool consecutive = neps < narcs;
  for (std::size_t k = neps; k < narcs && consecutive; ++k)
    consecutive = begin[k].ilabel == begin[neps].ilabel + (k - neps);
  head.narcs = static_cast<std::uint32_t>(std::min<std::size_t>(narcs, UINT32_MAX));
  head.neps =
      static_cast<std::uint32_t>(std::min<std::size_t>(neps, kConsecutive - 1)) | (consecutive ? kConsecutive : 0);
}

bool Builder::finish(std::int64_t start) {
  close_state();
  if (impl_.cells.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  if (start != -1 && (start < 0 || static_cast<std::uint64_t>(start) >= place_.size())) return false;
  const BuiltStates states{impl_.cells.data(), place_};
  if (!arcs_name_states(states)) return false;
  impl_.outputs.clear();
  impl_.output_ends.clear();
  join_runs(impl_, states);
  std::vector<Lookahead> aheads;
  std::vector<std::uint64_t> follows;
  const std::vector<std::uint32_t> ahead_of = number_lookaheads(states, gather_lookaheads(states), aheads, follows);
  impl_.ahead_bytes.clear();
  for (const Lookahead& ahead : aheads)
    impl_.ahead_bytes.push_back({ahead.bytes[0], ahead.bytes[1], ahead.bytes[2], ahead.bytes[3]});
  lay_out_rows(impl_, aheads, follows);
  place_arcs(states, ahead_of);
  index_wide_states(impl_, place_, aheads);
  impl_.start = start == -1 ? -1 : static_cast<std::int32_t>(place_[static_cast<std::size_t>(start)]);
  return true;
}

bool prepare(Grammar::Impl& impl, const ::fst::StdFst& machine) {
  const auto states = static_cast<std::size_t>(::fst::CountStates(machine));
  std::size_t arcs = 0;
  for (std::size_t state = 0; state < states; ++state) arcs += machine.NumArcs(static_cast<StateId>(state));
  Builder builder(impl, states, arcs);
  for (std::size_t state = 0; state < states; ++state) {
    builder.state(machine.Final(static_cast<StateId>(state)).Value());
    ::fst::ArcIteratorData<FstArc> data;
    machine.InitArcIterator(static_cast<StateId>(state), &data);
    for (std::size_t k = 0; k < data.narcs; ++k) {
      const FstArc& arc = data.arcs[k];
      builder.arc(arc.ilabel, arc.olabel, arc.weight.Value(), arc.nextstate);
    }
  }
  return builder.finish(machine.Start() == ::fst::kNoStateId ? -1 : machine.Start());
}

}  // namespace text_processing::fst::engine
