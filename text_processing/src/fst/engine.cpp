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

class Walker {
 public:
  explicit Walker(const ::fst::StdFst& g) : g_(g) {}

  std::optional<std::string> run(std::string_view input) {
    nodes_.push_back({g_.Start(), -1, 0, 0.0f});
    improvements_.push_back(0);
    current_.push_back(0);
    for (unsigned char byte : input) {
      if (!close()) return std::nullopt;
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
    if (!close()) return std::nullopt;
    return best_output();
  }

 private:
  // Keeps the cheaper of the node already there and this path; false once a loop keeps improving.
  bool reach(StateId s, std::int32_t prev, std::int32_t label, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return true;  // also drops NaN
    bool inserted = false;
    std::int32_t* slot = table_.find_or_insert(s, inserted);
    if (inserted) {
      *slot = static_cast<std::int32_t>(nodes_.size());
      nodes_.push_back({s, prev, label, cost});
      improvements_.push_back(0);
      current_.push_back(*slot);
      queue_.push({cost, *slot});
      return true;
    }
    Node& n = nodes_[static_cast<std::size_t>(*slot)];
    if (!(cost < n.cost)) return true;
    if (++improvements_[static_cast<std::size_t>(*slot)] > kMaxImprovements) return false;
    n = {s, prev, label, cost};
    queue_.push({cost, *slot});
    return true;
  }

  bool reach_next(StateId s, std::int32_t prev, std::int32_t label, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return true;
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
      queue_.push({nodes_[static_cast<std::size_t>(k)].cost, k});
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
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> improvements_;
  std::vector<std::int32_t> current_;
  std::vector<std::int32_t> next_;
  StateTable table_;
  std::priority_queue<Queued, std::vector<Queued>, std::greater<Queued>> queue_;
};

}  // namespace

std::optional<std::string> apply(const Grammar* grammar, std::string_view input) {
  if (grammar == nullptr) return std::nullopt;
  const ::fst::StdFst& g = *grammar->impl().machine;
  if (g.Start() == ::fst::kNoStateId) return std::nullopt;
  auto out = Walker(g).run(input);
  if (!out || out->empty()) return std::nullopt;
  return out;
}

}  // namespace text_processing::fst::engine
