// Applying a grammar: the cheapest path of the grammar whose input side reads the text, found by
// walking the text once. At each byte only the grammar states that some path has reached are kept,
// each with the cheapest way there, so the cost follows the text's length times the states alive at
// a byte, and no composed machine is ever built.
#include "fst/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <vector>

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include "fst/GrammarImpl.hpp"
#include "text.hpp"

namespace text_processing::fst::engine {

namespace {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;

// One grammar state reached at one place of the text, by its cheapest path so far.
struct Node {
  StateId state;
  std::int32_t prev;   // the node this path came from, or -1 at the start
  std::int32_t label;  // the output label of the arc that led here
  float cost;
};

// Grammar state -> node of the current place: open addressing, cleared by the slots it used.
class StateTable {
 public:
  std::int32_t* find_or_insert(StateId s, bool& inserted) {
    if ((used_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t i = hash(s) & (slots_.size() - 1);
    while (slots_[i].node >= 0) {
      if (slots_[i].state == s) {
        inserted = false;
        return &slots_[i].node;
      }
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i].state = s;
    used_.push_back(i);
    inserted = true;
    return &slots_[i].node;
  }
  void clear() {
    for (std::size_t i : used_) slots_[i].node = -1;
    used_.clear();
  }

 private:
  struct Slot {
    StateId state = 0;
    std::int32_t node = -1;
  };
  static std::size_t hash(StateId s) { return static_cast<std::size_t>(static_cast<std::uint32_t>(s) * 2654435761u); }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    used_.clear();
    for (const Slot& o : old) {
      if (o.node < 0) continue;
      bool inserted = false;
      *find_or_insert(o.state, inserted) = o.node;
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::size_t> used_;
};

// A path that keeps getting cheaper around a loop (negative weights) is not a grammar we can read.
constexpr std::uint32_t kMaxImprovements = 64;

// What a state can read next, in 121 classes: each printable ASCII byte on its own, control bytes
// by fours, other bytes by eights (0xFF, the driver's boundary mark, shares its class only with bytes
// that UTF-8 never holds), and the end of the text.
constexpr int kEnd = 256;
constexpr int lookahead_class(int symbol) {
  if (symbol == kEnd) return 120;
  if (symbol < 0x20) return symbol >> 2;
  if (symbol < 0x80) return symbol - 0x18;
  return 104 + ((symbol - 0x80) >> 3);
}

using Lookahead = Grammar::Impl::Lookahead;

void add_class(Lookahead& l, int symbol) {
  const int c = lookahead_class(symbol);
  l.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
}

void add_all(Lookahead& l, const Lookahead& o) {
  l.bits[0] |= o.bits[0];
  l.bits[1] |= o.bits[1];
}

bool has_class(const Lookahead& l, int symbol) {
  const int c = lookahead_class(symbol);
  return (l.bits[c >> 6] >> (c & 63)) & 1;
}

// What the state reads on its own arcs, and the end where it is final.
Lookahead own_lookahead(const ::fst::StdFst& g, StateId s) {
  Lookahead l{{0, 0}};
  ::fst::ArcIteratorData<Arc> data;
  g.InitArcIterator(s, &data);
  for (std::size_t k = 0; k < data.narcs; ++k) {
    if (data.arcs[k].ilabel > 0 && data.arcs[k].ilabel < 256) add_class(l, static_cast<int>(data.arcs[k].ilabel));
  }
  if (g.Final(s) != Arc::Weight::Zero()) add_class(l, kEnd);
  return l;
}

class Walker {
 public:
  explicit Walker(const Grammar::Impl& grammar) : g_(*grammar.machine), grammar_(grammar) {}

  std::optional<std::string> run(std::string_view input) {
    nodes_.push_back({g_.Start(), -1, 0, 0.0f});
    improvements_.push_back(0);
    current_.push_back(0);
    for (std::size_t i = 0; i < input.size(); ++i) {
      const auto byte = static_cast<unsigned char>(input[i]);
      ahead_ = byte;
      if (!close()) return std::nullopt;
      ahead_ = i + 1 < input.size() ? static_cast<unsigned char>(input[i + 1]) : kEnd;
      table_.clear();
      next_.clear();
      for (std::int32_t from : current_) {
        ::fst::ArcIteratorData<Arc> data;
        g_.InitArcIterator(nodes_[static_cast<std::size_t>(from)].state, &data);
        const Arc* begin = data.arcs;
        const Arc* end = data.arcs + data.narcs;
        auto lo = std::lower_bound(begin, end, static_cast<Arc::Label>(byte),
                                   [](const Arc& a, Arc::Label l) { return a.ilabel < l; });
        for (const Arc* a = lo; a != end && a->ilabel == byte; ++a) {
          const float cost = nodes_[static_cast<std::size_t>(from)].cost + a->weight.Value();
          if (!reach_next(a->nextstate, from, a->olabel, cost)) return std::nullopt;
        }
      }
      current_.swap(next_);
      if (current_.empty()) return std::nullopt;
    }
    ahead_ = kEnd;
    if (!close()) return std::nullopt;
    return best_output();
  }

 private:
  // False when no path from the state reads the next symbol: such a path can never be finished, and
  // neither can any path that it would lead to, so dropping it changes no result.
  bool alive(StateId s) const {
    const std::int32_t k = grammar_.lookahead_of[static_cast<std::size_t>(s)];
    if (k >= 0) return has_class(grammar_.lookahead[static_cast<std::size_t>(k)], ahead_);
    if (ahead_ == kEnd) return g_.Final(s) != Arc::Weight::Zero();
    ::fst::ArcIteratorData<Arc> data;
    g_.InitArcIterator(s, &data);
    const Arc* end = data.arcs + data.narcs;
    const Arc* lo = std::lower_bound(data.arcs, end, static_cast<Arc::Label>(ahead_),
                                     [](const Arc& a, Arc::Label l) { return a.ilabel < l; });
    return lo != end && lo->ilabel == ahead_;
  }

  // Only a state with arcs that read nothing has anything to follow in close().
  bool reads_nothing_out(StateId s) const { return grammar_.lookahead_of[static_cast<std::size_t>(s)] >= 0; }

  // Keeps the cheaper of the node already there and this path; false once a loop keeps improving.
  bool reach(StateId s, std::int32_t prev, std::int32_t label, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return true;  // also drops NaN
    if (!alive(s)) return true;
    bool inserted = false;
    std::int32_t* slot = table_.find_or_insert(s, inserted);
    if (inserted) {
      *slot = static_cast<std::int32_t>(nodes_.size());
      nodes_.push_back({s, prev, label, cost});
      improvements_.push_back(0);
      current_.push_back(*slot);
      if (reads_nothing_out(s)) queue_.push({cost, *slot});
      return true;
    }
    Node& n = nodes_[static_cast<std::size_t>(*slot)];
    if (!(cost < n.cost)) return true;
    if (++improvements_[static_cast<std::size_t>(*slot)] > kMaxImprovements) return false;
    n = {s, prev, label, cost};
    if (reads_nothing_out(s)) queue_.push({cost, *slot});
    return true;
  }

  bool reach_next(StateId s, std::int32_t prev, std::int32_t label, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return true;
    if (!alive(s)) return true;
    bool inserted = false;
    std::int32_t* slot = table_.find_or_insert(s, inserted);
    if (inserted) {
      *slot = static_cast<std::int32_t>(nodes_.size());
      nodes_.push_back({s, prev, label, cost});
      improvements_.push_back(0);
      next_.push_back(*slot);
      return true;
    }
    Node& n = nodes_[static_cast<std::size_t>(*slot)];
    if (cost < n.cost) n = {s, prev, label, cost};
    return true;
  }

  // Follows the arcs that read nothing from every node of the current place, cheapest first.
  bool close() {
    table_.clear();
    for (std::int32_t k : current_) {
      bool inserted = false;
      *table_.find_or_insert(nodes_[static_cast<std::size_t>(k)].state, inserted) = k;
      if (reads_nothing_out(nodes_[static_cast<std::size_t>(k)].state)) {
        queue_.push({nodes_[static_cast<std::size_t>(k)].cost, k});
      }
    }
    while (!queue_.empty()) {
      const auto [cost, k] = queue_.top();
      queue_.pop();
      if (cost != nodes_[static_cast<std::size_t>(k)].cost) continue;  // improved since
      ::fst::ArcIteratorData<Arc> data;
      g_.InitArcIterator(nodes_[static_cast<std::size_t>(k)].state, &data);
      const Arc* end = data.arcs + data.narcs;
      auto lo = std::lower_bound(data.arcs, end, 0, [](const Arc& a, Arc::Label l) { return a.ilabel < l; });
      for (const Arc* a = lo; a != end && a->ilabel == 0; ++a) {
        if (!reach(a->nextstate, k, a->olabel, cost + a->weight.Value())) {
          queue_ = {};
          return false;
        }
      }
    }
    return true;
  }

  std::optional<std::string> best_output() const {
    std::int32_t best = -1;
    float best_total = std::numeric_limits<float>::infinity();
    for (std::int32_t k : current_) {
      const Node& n = nodes_[static_cast<std::size_t>(k)];
      const float total = n.cost + g_.Final(n.state).Value();
      if (total < best_total) {
        best_total = total;
        best = k;
      }
    }
    if (best < 0) return std::nullopt;
    std::string bytes;
    std::size_t steps = 0;
    for (std::int32_t k = best; k >= 0; k = nodes_[static_cast<std::size_t>(k)].prev) {
      if (++steps > nodes_.size()) return std::nullopt;  // a loop of remembered paths
      const std::int32_t l = nodes_[static_cast<std::size_t>(k)].label;
      if (l != 0) bytes.push_back(static_cast<char>(l & 0xFF));
    }
    std::reverse(bytes.begin(), bytes.end());
    return text::to_valid_utf8(bytes);
  }

  struct Queued {
    float cost;
    std::int32_t node;
    bool operator>(const Queued& o) const { return cost > o.cost || (cost == o.cost && node > o.node); }
  };

  const ::fst::StdFst& g_;
  const Grammar::Impl& grammar_;
  int ahead_ = kEnd;  // the symbol after the current place: a byte, or the end of the text
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> improvements_;
  std::vector<std::int32_t> current_;
  std::vector<std::int32_t> next_;
  StateTable table_;
  std::priority_queue<Queued, std::vector<Queued>, std::greater<Queued>> queue_;
};

}  // namespace

void prepare(Grammar::Impl& impl) {
  const ::fst::StdFst& g = *impl.machine;
  const auto n = static_cast<std::size_t>(::fst::CountStates(g));
  impl.lookahead_of.assign(n, -1);
  impl.lookahead.clear();
  for (std::size_t s = 0; s < n; ++s) {
    if (g.NumInputEpsilons(static_cast<StateId>(s)) == 0) continue;
    impl.lookahead_of[s] = static_cast<std::int32_t>(impl.lookahead.size());
    impl.lookahead.push_back(own_lookahead(g, static_cast<StateId>(s)));
  }
  // A state's lookahead holds those of the states its arcs that read nothing lead to. Those arcs
  // may form loops, so the states are taken by strongly connected parts (Tarjan's order, without
  // recursion): each part gets the union of its members' own and of the parts it reaches.
  const std::size_t m = impl.lookahead.size();
  constexpr std::int32_t kUnseen = -1;
  std::vector<std::int32_t> order(m, kUnseen), low(m, 0);
  std::vector<bool> open(m, false);
  std::vector<std::int32_t> members;
  struct Frame {
    StateId state;
    std::size_t arc;
  };
  std::vector<Frame> calls;
  std::int32_t counter = 0;
  auto entry = [&](StateId s) { return static_cast<std::size_t>(impl.lookahead_of[static_cast<std::size_t>(s)]); };
  auto visit = [&](StateId s) {
    const std::size_t e = entry(s);
    order[e] = low[e] = counter++;
    open[e] = true;
    members.push_back(static_cast<std::int32_t>(e));
    calls.push_back({s, 0});
  };
  for (std::size_t root = 0; root < n; ++root) {
    if (impl.lookahead_of[root] < 0 || order[entry(static_cast<StateId>(root))] != kUnseen) continue;
    visit(static_cast<StateId>(root));
    while (!calls.empty()) {
      Frame& f = calls.back();
      const std::size_t e = entry(f.state);
      ::fst::ArcIteratorData<Arc> data;
      g.InitArcIterator(f.state, &data);
      while (f.arc < data.narcs && data.arcs[f.arc].ilabel != 0) ++f.arc;
      if (f.arc < data.narcs) {
        const StateId t = data.arcs[f.arc++].nextstate;
        if (impl.lookahead_of[static_cast<std::size_t>(t)] < 0) {
          add_all(impl.lookahead[e], own_lookahead(g, t));
        } else if (order[entry(t)] == kUnseen) {
          visit(t);
        } else if (open[entry(t)]) {
          low[e] = std::min(low[e], order[entry(t)]);
        } else {
          add_all(impl.lookahead[e], impl.lookahead[entry(t)]);
        }
        continue;
      }
      if (low[e] == order[e]) {  // e heads a part: its members sit above it
        auto first = members.end();
        while (*(first - 1) != static_cast<std::int32_t>(e)) --first;
        --first;
        Lookahead all{{0, 0}};
        for (auto it = first; it != members.end(); ++it) add_all(all, impl.lookahead[static_cast<std::size_t>(*it)]);
        for (auto it = first; it != members.end(); ++it) {
          impl.lookahead[static_cast<std::size_t>(*it)] = all;
          open[static_cast<std::size_t>(*it)] = false;
        }
        members.erase(first, members.end());
      }
      calls.pop_back();
      if (!calls.empty()) {
        const std::size_t p = entry(calls.back().state);
        low[p] = std::min(low[p], low[e]);
        add_all(impl.lookahead[p], impl.lookahead[e]);
      }
    }
  }
}

std::optional<std::string> apply(const Grammar* grammar, std::string_view input) {
  if (grammar == nullptr) return std::nullopt;
  const ::fst::StdFst& g = *grammar->impl().machine;
  if (g.Start() == ::fst::kNoStateId) return std::nullopt;
  auto out = Walker(grammar->impl()).run(input);
  if (!out || out->empty()) return std::nullopt;
  return out;
}

}  // namespace text_processing::fst::engine
