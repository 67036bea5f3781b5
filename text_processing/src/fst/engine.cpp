// Applying a grammar: the cheapest path of the grammar whose input side reads the text, found by
// walking the text once. At each byte only the grammar states that some path has reached are kept,
// each with the cheapest way there, so the cost follows the text's length times the states alive at
// a byte, and no composed machine is ever built.
#include "fst/engine.hpp"

#include <algorithm>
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

#include "fst/GrammarImpl.hpp"
#include "text.hpp"

namespace text_processing::fst::engine {

namespace {

using FstArc = ::fst::StdArc;
using StateId = std::int32_t;
using Arc = Grammar::Impl::Arc;
using State = Grammar::Impl::State;

// One grammar state reached at one place of the text, by its cheapest path so far.
struct Node {
  StateId state;
  std::int32_t prev;   // the node this path came from, or -1 at the start
  std::int32_t label;  // the output label of the arc that led here
  float cost;
};

// Grammar state -> node of the current place, and how often that node was made cheaper there:
// open addressing, cleared by the slots it used.
class StateTable {
 public:
  struct Slot {
    StateId state = 0;
    std::int32_t node = -1;
    std::uint32_t improvements = 0;
  };
  Slot* find_or_insert(StateId s, bool& inserted) {
    if (used_.size() >= limit_) grow();
    std::size_t i = hash(s) & mask_;
    while (slots_[i].node >= 0) {
      if (slots_[i].state == s) {
        inserted = false;
        return &slots_[i];
      }
      i = (i + 1) & mask_;
    }
    slots_[i].state = s;
    slots_[i].improvements = 0;
    used_.push_back(static_cast<std::uint32_t>(i));
    inserted = true;
    return &slots_[i];
  }
  void clear() {
    for (std::uint32_t i : used_) slots_[i].node = -1;
    used_.clear();
  }
  std::size_t capacity() const { return slots_.size(); }
  void release() {
    std::vector<Slot>().swap(slots_);
    std::vector<std::uint32_t>().swap(used_);
    mask_ = 0;
    limit_ = 0;
  }

 private:
  static std::size_t hash(StateId s) { return static_cast<std::size_t>(static_cast<std::uint32_t>(s) * 2654435761u); }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    mask_ = slots_.size() - 1;
    limit_ = slots_.size() / 2;  // at most half full
    used_.clear();
    for (const Slot& o : old) {
      if (o.node < 0) continue;
      bool inserted = false;
      *find_or_insert(o.state, inserted) = o;
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> used_;
  std::size_t mask_ = 0;
  std::size_t limit_ = 0;  // the slots in use that make it grow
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
// A class of one byte (or the end) needs no second look at the arcs.
constexpr bool exact_class(int symbol) { return symbol >= 0x20 && (symbol < 0x80 || symbol == kEnd); }
// The spare bit past the classes marks a state with arcs that read nothing.
constexpr int kReadsNothingBit = 127;

using Lookahead = Grammar::Impl::Lookahead;

constexpr std::uint32_t kConsecutive = std::uint32_t{1} << 31;

// A lookahead's digit counts: bit n for a run of n digits, bit kManyDigits for that many or more.
constexpr unsigned kManyDigits = 63;
constexpr bool is_digit_byte(int b) { return b >= '0' && b <= '9'; }

// The counts of digits in a row that a state can read, from those of the state one digit on.
constexpr std::uint64_t one_digit_more(std::uint64_t counts) {
  return (counts << 1) | (counts & (std::uint64_t{1} << kManyDigits));
}

// For each state (by number): how many ASCII digits in a row it can read, through arcs that read
// nothing too, before it ends or reads another byte. Grows each state's counts from those of the
// states its arcs lead to until none changes; each can change at most 64 times.
std::vector<std::uint64_t> digit_counts(const Grammar::Impl::Cell* cells, const std::vector<std::uint32_t>& place) {
  const std::size_t n = place.size();
  auto head = [&](std::size_t s) -> const State& { return cells[place[s]].state; };
  auto arcs = [&](std::size_t s) { return &cells[place[s] + 1].arc; };
  std::vector<std::uint64_t> counts(n, 0);
  // The arcs that read nothing or a digit, backwards: from each state to those that lead to it.
  std::vector<std::uint32_t> first(n + 1, 0);
  for (std::size_t s = 0; s < n; ++s) {
    const Arc* a = arcs(s);
    for (std::size_t k = 0; k < head(s).narcs; ++k) {
      if (a[k].ilabel == 0 || is_digit_byte(a[k].ilabel)) {
        ++first[static_cast<std::size_t>(a[k].next) + 1];
      } else {
        counts[s] |= 1;  // reads another byte
      }
    }
    if (!(head(s).final == std::numeric_limits<float>::infinity())) counts[s] |= 1;
  }
  for (std::size_t s = 0; s < n; ++s) first[s + 1] += first[s];
  std::vector<std::uint32_t> from(first[n]);  // the state, shifted, and whether its arc reads a digit
  {
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t s = 0; s < n; ++s) {
      const Arc* a = arcs(s);
      for (std::size_t k = 0; k < head(s).narcs; ++k) {
        if (a[k].ilabel != 0 && !is_digit_byte(a[k].ilabel)) continue;
        from[fill[static_cast<std::size_t>(a[k].next)]++] =
            static_cast<std::uint32_t>(s << 1) | (a[k].ilabel != 0 ? 1u : 0u);
      }
    }
  }
  std::vector<std::uint32_t> todo;
  std::vector<bool> queued(n, false);
  for (std::size_t s = 0; s < n; ++s) {
    if (counts[s] != 0) {
      todo.push_back(static_cast<std::uint32_t>(s));
      queued[s] = true;
    }
  }
  while (!todo.empty()) {
    const std::uint32_t t = todo.back();
    todo.pop_back();
    queued[t] = false;
    for (std::uint32_t k = first[t]; k < first[t + 1]; ++k) {
      const std::uint32_t s = from[k] >> 1;
      const std::uint64_t grown = counts[s] | ((from[k] & 1) ? one_digit_more(counts[t]) : counts[t]);
      if (grown == counts[s]) continue;
      counts[s] = grown;
      if (!queued[s]) {
        queued[s] = true;
        todo.push_back(s);
      }
    }
  }
  return counts;
}

// An arc's output of more than one byte: kFirstOutput + its number.
constexpr std::int32_t kFirstOutput = 0x200;

void add_class(Lookahead& l, int symbol) {
  const int c = lookahead_class(symbol);
  l.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
}

void add_byte(Lookahead& l, int byte) { l.bytes[byte >> 6] |= std::uint64_t{1} << (byte & 63); }

// The classes alone, while lookaheads are gathered from state to state at load.
struct Classes {
  std::uint64_t bits[2];
};

template <class To, class From>
void add_all(To& l, const From& o) {
  l.bits[0] |= o.bits[0];
  l.bits[1] |= o.bits[1];
}

bool has_class(const Lookahead& l, int symbol) {
  const int c = lookahead_class(symbol);
  return (l.bits[c >> 6] >> (c & 63)) & 1;
}

bool reads_nothing_out(const Lookahead& l) { return (l.bits[1] >> (kReadsNothingBit - 64)) & 1; }

// A path in the queue as one number that orders as (cost, node) does: the cost's bits turned so
// that they sort as the float does (both zeros as one), then the node.
std::uint64_t queue_key(float cost, std::int32_t node) {
  std::uint32_t u;
  const float c = cost + 0.0f;  // -0 becomes +0
  std::memcpy(&u, &c, sizeof u);
  u = (u & 0x80000000u) ? ~u : (u | 0x80000000u);
  return (std::uint64_t{u} << 32) | static_cast<std::uint32_t>(node);
}
float key_cost(std::uint64_t key) {
  auto u = static_cast<std::uint32_t>(key >> 32);
  u = (u & 0x80000000u) ? (u & 0x7FFFFFFFu) : ~u;
  float c;
  std::memcpy(&c, &u, sizeof c);
  return c;
}
std::int32_t key_node(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }

// Cheapest first. Arcs that read nothing mostly weigh nothing, so the paths a closure makes mostly
// join the queue in rising order (no cheaper than the path they leave, each new node numbered past
// the last): those wait in a plain run. The others wait in
// buckets by the highest bit where they differ from the last one taken from the buckets (a radix
// heap), or, below that one (a weight below zero, or a tie won by an older node), in a small binary
// heap, which holds less than every bucket.
class Queue {
 public:
  bool empty() const { return head_ == run_.size() && mask_ == 0 && bucket0_.empty() && below_.empty(); }
  void push(std::uint64_t key) {
    if (head_ == run_.size()) {
      run_.clear();
      head_ = 0;
    }
    if (run_.empty() || key > run_.back()) {
      run_.push_back(key);
      return;
    }
    place(key);
  }
  // A path the closure starts from: these come in no useful order, so they leave the run to the
  // paths the closure makes.
  void seed(std::uint64_t key) { place(key); }
  // Only when not empty.
  std::uint64_t pop() {
    const bool in_run = head_ < run_.size();
    if (!below_.empty()) {
      if (in_run && run_[head_] < below_.front()) return run_[head_++];
      std::pop_heap(below_.begin(), below_.end(), std::greater<std::uint64_t>());
      const std::uint64_t k = below_.back();
      below_.pop_back();
      return k;
    }
    if (bucket0_.empty() && mask_ != 0) {
      std::vector<std::uint64_t>& from = buckets_[__builtin_ctzll(mask_)];
      mask_ &= mask_ - 1;
      last_ = *std::min_element(from.begin(), from.end());
      for (std::uint64_t k : from) place(k);  // all land in lower buckets
      from.clear();
    }
    if (bucket0_.empty() || (in_run && run_[head_] < last_)) return run_[head_++];
    bucket0_.pop_back();
    return last_;
  }
  void clear() {
    run_.clear();
    head_ = 0;
    for (; mask_ != 0; mask_ &= mask_ - 1) buckets_[__builtin_ctzll(mask_)].clear();
    bucket0_.clear();
    below_.clear();
    last_ = 0;
  }
  std::size_t capacity() const {
    std::size_t n = run_.capacity() + bucket0_.capacity() + below_.capacity();
    for (const auto& b : buckets_) n += b.capacity();
    return n;
  }
  void release() {
    clear();
    for (auto& b : buckets_) std::vector<std::uint64_t>().swap(b);
    std::vector<std::uint64_t>().swap(bucket0_);
    std::vector<std::uint64_t>().swap(below_);
    std::vector<std::uint64_t>().swap(run_);
  }

 private:
  void place(std::uint64_t key) {
    if (key < last_) {
      below_.push_back(key);
      std::push_heap(below_.begin(), below_.end(), std::greater<std::uint64_t>());
      return;
    }
    if (key == last_) {
      bucket0_.push_back(key);
      return;
    }
    const int b = 63 - __builtin_clzll(key ^ last_);
    buckets_[b].push_back(key);
    mask_ |= std::uint64_t{1} << b;
  }

  std::vector<std::uint64_t> run_;  // rising
  std::size_t head_ = 0;            // the first of the run still waiting
  std::uint64_t last_ = 0;
  std::uint64_t mask_ = 0;  // the buckets that hold keys
  std::vector<std::uint64_t> bucket0_;  // keys equal to the last taken
  std::vector<std::uint64_t> buckets_[64];
  std::vector<std::uint64_t> below_;  // a heap, least first
};

// The buffers of a walk, kept by each thread from one text to the next so that a short text costs no
// allocation; a text far longer than usual gives its memory back when it is done.
struct Scratch {
  std::vector<Node> nodes;
  std::vector<std::int32_t> current;
  std::vector<std::int32_t> next;
  StateTable table;
  Queue queue;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> copies;  // runs of input copied: where, how long

  // The paths of the last short text's walk at each place where a step ended, so that the next text
  // the same grammar reads resumes where the two part (a verbalizer reads token after token that
  // begin alike). The walk up to a place depends only on the text up to there, the byte there and
  // the run of digits from there; a copied run, on what follows it, so no place ends one.
  struct Place {
    std::uint32_t nodes;        // the nodes made before it
    std::uint32_t copies;       // the runs copied before it
    std::uint32_t paths_end;    // its paths are `paths` from the place before's end to here
    bool resumable;
    bool closed;  // noted after the closure at the place
  };
  static constexpr std::size_t kResumableSize = 1024;
  std::uint64_t walked = 0;  // the id of the grammar the places are of, if any
  std::string walked_text;
  std::vector<Place> places;  // the first `noted` are the last walk's
  std::size_t noted = 0;
  std::vector<std::int32_t> paths;

  // The runs copied stay: a walk taken up keeps those made before its place.
  void reset() {
    current.clear();
    next.clear();
    table.clear();
    queue.clear();
  }
  void trim() {
    constexpr std::size_t kKeptNodes = std::size_t{1} << 20;
    if (nodes.capacity() > kKeptNodes || copies.capacity() > kKeptNodes) walked = 0;  // nothing to take up
    if (nodes.capacity() > kKeptNodes) std::vector<Node>().swap(nodes);
    if (current.capacity() > kKeptNodes) std::vector<std::int32_t>().swap(current);
    if (next.capacity() > kKeptNodes) std::vector<std::int32_t>().swap(next);
    if (copies.capacity() > kKeptNodes) std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(copies);
    if (queue.capacity() > kKeptNodes) queue.release();
    if (table.capacity() > kKeptNodes) table.release();
  }
};

class Walker {
 public:
  Walker(const Grammar::Impl& grammar, Scratch& scratch)
      : cells_(grammar.cells.data()),
        aheads_(grammar.aheads.data()),
        byte_index_(grammar.byte_index.data()),
        copied_bytes_(grammar.copied_bytes.data()),
        outputs_(grammar.outputs.data()),
        output_ends_(grammar.output_ends.data()),
        nodes_(scratch.nodes),
        current_(scratch.current),
        next_(scratch.next),
        table_(scratch.table),
        queue_(scratch.queue),
        copies_(scratch.copies),
        scratch_(scratch),
        grammar_(&grammar) {}

  std::optional<std::string> run(StateId start, std::string_view input, bool in_turn) {
    input_ = input;
    std::size_t run_begin = 0, run_end = 0;  // digits all, found last
    auto digits_from = [&](std::size_t at) -> unsigned {
      if (at < run_begin || at >= run_end) {
        run_begin = run_end = at;
        while (run_end < input.size() && is_digit_byte(static_cast<unsigned char>(input[run_end]))) ++run_end;
      }
      return static_cast<unsigned>(std::min<std::size_t>(run_end - at, kManyDigits));
    };
    const bool remember = in_turn && input.size() <= Scratch::kResumableSize;
    std::size_t i = remember ? resume() : 0;
    if (i == 0) {
      copies_.clear();
      add_node(start, -1, 0, 0.0f);
      current_.push_back(0);
      bool inserted = false;
      table_.find_or_insert(start, inserted)->node = 0;
    }
    scratch_.walked = remember ? grammar_->id : 0;
    if (remember) {
      scratch_.walked_text.assign(input);
      if (scratch_.places.size() <= input.size()) scratch_.places.resize(input.size() + 1);
    }
    bool stepped = false;  // the last place was reached by a step, not a copied run
    // Taken up after the closure there: the step is next.
    bool closed = i > 0 && scratch_.places[i].closed;
    for (; i < input.size(); ++i) {
      if (remember) mark_place(i, stepped);
      stepped = true;
      const auto byte = static_cast<unsigned char>(input[i]);
      if (!closed) {
        digits_ahead_ = digits_from(i + 1);
        ahead_ = i + 1 < input.size() ? static_cast<unsigned char>(input[i + 1]) : kEnd;
        // Paths that all copy the bytes ahead go over the run at once. One path alone whose state
        // reads nothing without a byte (most of a verbalizer's walk): no closure to follow, and where
        // one arc reads the byte, one path on.
        if (const std::size_t end = copy_run(i, digits_from); end > i) {
          for (; remember && i + 1 < end; ++i) mark_place(i + 1, false);
          i = end - 1;
          stepped = false;
          continue;
        }
        if (current_.size() == 1 && step_alone(byte)) continue;
        ahead_ = byte;
        digits_ahead_ = digits_from(i);
        if (!close()) return std::nullopt;
        // The closure changes the nodes of the place: a walk taken up here starts after it, which
        // depends on nothing past the byte and its digits either.
        if (remember && seeded_ && scratch_.places[i].resumable) note_closed(i);
      }
      closed = false;
      ahead_ = i + 1 < input.size() ? static_cast<unsigned char>(input[i + 1]) : kEnd;
      digits_ahead_ = digits_from(i + 1);
      table_.clear();
      next_.clear();
      for (std::int32_t from : current_) {
        const Node& n = nodes_[static_cast<std::size_t>(from)];
        const State& st = state(n.state);
        const float base = n.cost;
        const Arc* a = arcs(n.state) + (st.neps & ~kConsecutive);
        const Arc* end = arcs(n.state) + st.narcs;
        if (a == end) continue;
        if (st.neps & kConsecutive) {
          const int k = static_cast<int>(byte) - a->ilabel;
          if (k < 0 || k >= end - a) continue;
          a += k;
          reach_next(*a, from, base + a->weight);
          continue;
        }
        const auto [first, last] = reading(st, a, end, byte);
        for (a = first; a != last; ++a) reach_next(*a, from, base + a->weight);
      }
      current_.swap(next_);
      if (current_.empty()) return std::nullopt;
    }
    ahead_ = kEnd;
    digits_ahead_ = 0;
    if (!close()) return std::nullopt;
    return best_output();
  }

 private:
  // Where the last walk of this grammar can be taken up: the last place both texts reach alike,
  // its paths made current again. 0 (nothing done) where there is none.
  std::size_t resume() {
    std::vector<Scratch::Place>& places = scratch_.places;
    if (scratch_.walked != grammar_->id) {
      scratch_.noted = 0;
      scratch_.paths.clear();
      return 0;
    }
    const std::string_view last = scratch_.walked_text;
    std::size_t same = 0;
    const std::size_t common = std::min({last.size(), input_.size(), scratch_.noted});
    while (same < common && last[same] == input_[same]) ++same;
    // A place's byte is read by the step after it, but the step before it looked at it and at the
    // digits from there.
    std::size_t at = same;
    while (at > 0) {
      --at;
      if (!places[at].resumable) continue;
      if (!is_digit_byte(static_cast<unsigned char>(input_[at]))) break;
      std::size_t d = at;
      while (d < last.size() && d < input_.size() && d - at < kManyDigits && is_digit_byte(static_cast<unsigned char>(last[d])) &&
             last[d] == input_[d])
        ++d;
      const bool ends_alike = d - at >= kManyDigits ||
                              ((d == input_.size() || !is_digit_byte(static_cast<unsigned char>(input_[d]))) &&
                               (d == last.size() || !is_digit_byte(static_cast<unsigned char>(last[d]))));
      if (ends_alike) break;
    }
    if (at == 0 || !places[at].resumable) {
      scratch_.noted = 0;
      scratch_.paths.clear();
      return 0;
    }
    const Scratch::Place p = places[at];
    const std::uint32_t begin = places[at - 1].paths_end;
    scratch_.noted = at + 1;
    count_ = p.nodes;
    copies_.resize(p.copies);
    current_.assign(scratch_.paths.begin() + begin, scratch_.paths.begin() + p.paths_end);
    scratch_.paths.resize(p.paths_end);
    if (p.closed) return at;
    // The table held each path's state for the closure at the place.
    for (const std::int32_t k : current_) {
      bool inserted = false;
      table_.find_or_insert(nodes_[static_cast<std::size_t>(k)].state, inserted)->node = k;
    }
    return at;
  }

  // Notes the paths at place i, where the walk can be taken up by the next text when `stepped`.
  void mark_place(std::size_t i, bool stepped) {
    if (i < scratch_.noted) return;  // taken up here: noted already
    std::vector<std::int32_t>& paths = scratch_.paths;
    if (stepped) {
      for (const std::int32_t k : current_) paths.push_back(k);
    }
    scratch_.places[i] = {static_cast<std::uint32_t>(count_), static_cast<std::uint32_t>(copies_.size()),
                          static_cast<std::uint32_t>(paths.size()), stepped, false};
    scratch_.noted = i + 1;
  }

  // Notes instead the paths at place i (the last noted) after their closure.
  void note_closed(std::size_t i) {
    Scratch::Place& p = scratch_.places[i];
    scratch_.paths.resize(i == 0 ? 0 : scratch_.places[i - 1].paths_end);
    scratch_.paths.insert(scratch_.paths.end(), current_.begin(), current_.end());
    p = {static_cast<std::uint32_t>(count_), static_cast<std::uint32_t>(copies_.size()),
         static_cast<std::uint32_t>(scratch_.paths.size()), true, true};
  }

  // The nodes keep their size from one text to the next; only the first `count_` are this walk's.
  std::int32_t add_node(StateId s, std::int32_t prev, std::int32_t label, float cost) {
    if (count_ == nodes_.size()) nodes_.resize(std::max<std::size_t>(256, nodes_.size() * 2));
    nodes_[count_] = {s, prev, label, cost};
    return static_cast<std::int32_t>(count_++);
  }

  const State& state(StateId s) const { return cells_[s].state; }

  // The arcs among [a, end) (those that read bytes, sorted, not all consecutive) that read `byte`.
  std::pair<const Arc*, const Arc*> reading(const State& st, const Arc* a, const Arc* end, unsigned char byte) const {
    const std::ptrdiff_t count = end - a;
    if (count >= Grammar::Impl::kWideArcs && count <= 0xFFFF) {
      const std::uint16_t* index = byte_index_ + Grammar::Impl::kIndexSize * st.ahead;
      return {a + index[byte], a + index[byte + 1]};
    }
    // The first arc that reads the byte or a later one, by halving without branches.
    for (std::ptrdiff_t len = count; len > 1;) {
      const std::ptrdiff_t half = len / 2;
      a = a[half].ilabel < byte ? a + half : a;
      len -= half;
    }
    a += a != end && a->ilabel < byte;
    const Arc* last = a;
    while (last != end && last->ilabel == byte) ++last;
    return {a, last};
  }

  // Where every path of the current place stays in a state that copies each byte of a run (its
  // values' bytes, say): one node per path for the whole run, that writes the run, at the same cost;
  // the walk goes on at the run's end. Each path stays in its own state through the run, so no two
  // meet and none drops out before the run's last byte. `at` itself where there is no such run.
  template <class DigitsFrom>
  std::size_t copy_run(std::size_t at, DigitsFrom& digits_from) {
    if (current_.empty()) return at;
    std::uint64_t copied[4] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
    for (const std::int32_t from : current_) {
      const State& st = state(nodes_[static_cast<std::size_t>(from)].state);
      const std::ptrdiff_t count = st.narcs;
      if (st.neps != 0 || count < Grammar::Impl::kWideArcs || count > 0xFFFF) return at;
      const std::uint64_t* own = copied_bytes_ + 4 * std::size_t{st.ahead};
      for (int w = 0; w < 4; ++w) copied[w] &= own[w];
    }
    auto copies = [&](std::size_t k) {
      const auto b = static_cast<unsigned char>(input_[k]);
      return (copied[b >> 6] >> (b & 63)) & 1;
    };
    std::size_t end = at;
    while (end < input_.size() && copies(end)) ++end;
    // The run's last arcs are judged by what follows the run, as their steps would judge them; where
    // one would drop its path there, the run stops a byte short, before a byte every state copies.
    auto all_alive = [&](std::size_t e) {
      ahead_ = e < input_.size() ? static_cast<unsigned char>(input_[e]) : kEnd;
      digits_ahead_ = digits_from(e);
      for (const std::int32_t from : current_) {
        const StateId s = nodes_[static_cast<std::size_t>(from)].state;
        const Arc& last =
            arcs(s)[byte_index_[Grammar::Impl::kIndexSize * state(s).ahead + static_cast<unsigned char>(input_[e - 1])]];
        if (!alive(aheads_[last.ahead])) return false;
      }
      return true;
    };
    if (end - at < 2) return at;
    if (!all_alive(end) && (--end - at < 2 || !all_alive(end))) return at;
    table_.clear();
    const auto label = -1 - static_cast<std::int32_t>(copies_.size());
    copies_.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at));
    for (std::int32_t& from : current_) {
      const Node& n = nodes_[static_cast<std::size_t>(from)];
      from = add_node(n.state, from, label, n.cost);
    }
    return end;
  }

  // The step from the one path of the current place when its state has no arcs that read nothing
  // and at most one arc reads the byte: what the closure and the step would find, without them.
  // False (nothing done) in every other case.
  bool step_alone(unsigned char byte) {
    const std::int32_t from = current_[0];
    const Node& n = nodes_[static_cast<std::size_t>(from)];
    const State& st = state(n.state);
    if ((st.neps & ~kConsecutive) != 0) return false;
    const Arc* a = arcs(n.state);
    const Arc* end = a + st.narcs;
    if (st.neps & kConsecutive) {
      const int k = static_cast<int>(byte) - a->ilabel;
      if (k < 0 || k >= end - a) return false;
      a += k;
    } else {
      const auto [first, last] = reading(st, a, end, byte);
      if (last - first != 1) return false;
      a = first;
    }
    const float cost = n.cost + a->weight;
    if (!(cost < std::numeric_limits<float>::infinity()) || !alive(aheads_[a->ahead])) return false;
    // The table holds the states of the new place; only a closure reads it.
    table_.clear();
    const std::int32_t node = add_node(a->next, from, a->out, cost);
    if ((state(a->next).neps & ~kConsecutive) != 0) {
      bool inserted = false;
      table_.find_or_insert(a->next, inserted)->node = node;
    }
    current_[0] = node;
    return true;
  }
  const Arc* arcs(StateId s) const { return &cells_[s + 1].arc; }

  // False when no path from the state reads the next symbol: such a path can never be finished, and
  // neither can any path that it would lead to, so dropping it changes no result. A state with arcs
  // that read nothing is judged by its class alone; any other by its own arcs.
  bool alive(const Lookahead& l) const {
    if (!has_class(l, ahead_)) return false;
    if (!((l.digits >> digits_ahead_) & 1)) return false;
    if (exact_class(ahead_) || reads_nothing_out(l)) return true;
    return (l.bytes[ahead_ >> 6] >> (ahead_ & 63)) & 1;
  }

  void push(float cost, std::int32_t node) { queue_.push(queue_key(cost, node)); }

  // Keeps the cheaper of the node already there and this path; false once a loop keeps improving.
  bool reach(const Arc& a, std::int32_t prev, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return true;  // also drops NaN
    const Lookahead& l = aheads_[a.ahead];
    if (!alive(l)) return true;
    bool inserted = false;
    StateTable::Slot* slot = table_.find_or_insert(a.next, inserted);
    if (inserted) {
      slot->node = add_node(a.next, prev, a.out, cost);
      current_.push_back(slot->node);
      if (reads_nothing_out(l)) {
        __builtin_prefetch(&cells_[a.next]);  // read when the node leaves the queue
        push(cost, slot->node);
      }
      return true;
    }
    Node& n = nodes_[static_cast<std::size_t>(slot->node)];
    if (!(cost < n.cost)) return true;
    if (++slot->improvements > kMaxImprovements) return false;
    n = {a.next, prev, a.out, cost};
    if (reads_nothing_out(l)) push(cost, slot->node);
    return true;
  }

  void reach_next(const Arc& a, std::int32_t prev, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return;
    if (!alive(aheads_[a.ahead])) return;
    bool inserted = false;
    StateTable::Slot* slot = table_.find_or_insert(a.next, inserted);
    if (inserted) {
      slot->node = add_node(a.next, prev, a.out, cost);
      next_.push_back(slot->node);
      __builtin_prefetch(&cells_[a.next]);  // read at the next place
      return;
    }
    Node& n = nodes_[static_cast<std::size_t>(slot->node)];
    if (cost < n.cost) n = {a.next, prev, a.out, cost};
  }

  // Follows the arcs that read nothing from every node of the current place, cheapest first.
  // The table already maps the states of the current place to their nodes: the step that reached
  // them filled it.
  bool close() {
    struct Queued {
      float cost;
      std::int32_t node;
    };
    queue_.clear();  // its buckets start from the lowest key
    seeded_ = false;
    for (std::int32_t k : current_) {
      const Node& n = nodes_[static_cast<std::size_t>(k)];
      if ((state(n.state).neps & ~kConsecutive) != 0) {
        queue_.seed(queue_key(n.cost, k));
        seeded_ = true;
      }
    }
    while (!queue_.empty()) {
      const std::uint64_t key = queue_.pop();
      const Queued top{key_cost(key), key_node(key)};
      const Node& n = nodes_[static_cast<std::size_t>(top.node)];
      if (top.cost != n.cost) continue;  // improved since
      const StateId s = n.state;  // not `n`: reach() may move the nodes
      for (const Arc *a = arcs(s), *end = a + (state(s).neps & ~kConsecutive); a != end; ++a) {
        if (!reach(*a, top.node, top.cost + a->weight)) {
          queue_.clear();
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
      const float total = n.cost + state(n.state).final;
      if (total < best_total) {
        best_total = total;
        best = k;
      }
    }
    if (best < 0) return std::nullopt;
    // What each node writes, then the whole: first how long, then written from the end back.
    auto written = [&](std::int32_t l) -> std::string_view {
      if (l < 0) {
        const auto [at, length] = copies_[static_cast<std::size_t>(-1 - l)];
        return input_.substr(at, length);
      }
      if (l >= kFirstOutput) {
        const auto o = static_cast<std::size_t>(l - kFirstOutput);
        const std::uint32_t begin = o == 0 ? 0 : output_ends_[o - 1];
        return {outputs_ + begin, output_ends_[o] - begin};
      }
      return {};
    };
    std::size_t size = 0;
    std::size_t steps = 0;
    for (std::int32_t k = best; k >= 0; k = nodes_[static_cast<std::size_t>(k)].prev) {
      if (++steps > count_) return std::nullopt;  // a loop of remembered paths
      const std::int32_t l = nodes_[static_cast<std::size_t>(k)].label;
      size += l > 0 && l < kFirstOutput ? 1 : written(l).size();
    }
    std::string bytes(size, '\0');
    for (std::int32_t k = best; k >= 0; k = nodes_[static_cast<std::size_t>(k)].prev) {
      const std::int32_t l = nodes_[static_cast<std::size_t>(k)].label;
      if (l > 0 && l < kFirstOutput) {
        bytes[--size] = static_cast<char>(l & 0xFF);
        continue;
      }
      const std::string_view w = written(l);
      size -= w.size();
      if (!w.empty()) std::memcpy(bytes.data() + size, w.data(), w.size());
    }
    if (text::is_valid_utf8(bytes)) return bytes;
    return text::to_valid_utf8(bytes);
  }

  const Grammar::Impl::Cell* cells_;
  const Lookahead* aheads_;
  const std::uint16_t* byte_index_;
  const std::uint64_t* copied_bytes_;
  const char* outputs_;
  const std::uint32_t* output_ends_;
  int ahead_ = kEnd;  // the symbol after the current place: a byte, or the end of the text
  unsigned digits_ahead_ = 0;  // the ASCII digits in a row from there (63 for 63 or more)
  std::vector<Node>& nodes_;
  std::size_t count_ = 0;
  std::vector<std::int32_t>& current_;
  std::vector<std::int32_t>& next_;
  StateTable& table_;
  Queue& queue_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& copies_;
  Scratch& scratch_;
  const Grammar::Impl* grammar_;
  bool seeded_ = false;  // the last closure had paths to follow
  std::string_view input_;
};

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

// The states being built, by number: each one's head and arcs in the cells.
struct BuiltStates {
  Grammar::Impl::Cell* cells;
  const std::vector<std::uint32_t>& place;

  std::size_t size() const { return place.size(); }
  State& head(std::size_t s) const { return cells[place[s]].state; }
  Arc* arcs(std::size_t s) const { return &cells[place[s] + 1].arc; }
  std::size_t reads_nothing_arcs(std::size_t s) const { return head(s).neps & ~kConsecutive; }
  bool reads_nothing(std::size_t s) const { return reads_nothing_arcs(s) != 0; }
  // What the state reads on its own arcs, and the end where it is final.
  Lookahead own(std::size_t s) const {
    Lookahead l{{0, 0}, {0, 0, 0, 0}, 0};
    const Arc* a = arcs(s);
    for (std::size_t k = reads_nothing_arcs(s); k < head(s).narcs; ++k) {
      add_class(l, a[k].ilabel);
      add_byte(l, a[k].ilabel);
    }
    if (!(head(s).final == std::numeric_limits<float>::infinity())) add_class(l, kEnd);
    return l;
  }
};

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
                                             std::vector<Lookahead>& aheads) {
  struct Hash {
    std::size_t operator()(const Lookahead& l) const {
      std::uint64_t h = 0;
      for (std::uint64_t w : l.bits) h = (h ^ w) * 0x9E3779B97F4A7C15u;
      for (std::uint64_t w : l.bytes) h = (h ^ w) * 0x9E3779B97F4A7C15u;
      h = (h ^ l.digits) * 0x9E3779B97F4A7C15u;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  struct Equal {
    bool operator()(const Lookahead& a, const Lookahead& b) const {
      return std::equal(a.bits, a.bits + 2, b.bits) && std::equal(a.bytes, a.bytes + 4, b.bytes) && a.digits == b.digits;
    }
  };
  std::unordered_map<Lookahead, std::uint32_t, Hash, Equal> numbers;
  std::vector<std::uint32_t> ahead_of(states.size());
  const std::vector<std::uint64_t> digits = digit_counts(states.cells, states.place);
  aheads.clear();
  for (std::size_t s = 0; s < states.size(); ++s) {
    Lookahead l;
    if (gathered.entry_of[s] >= 0) {
      const Classes& c = gathered.entries[static_cast<std::size_t>(gathered.entry_of[s])];
      l = {{c.bits[0], c.bits[1]}, {0, 0, 0, 0}, 0};  // judged by class alone
      l.bits[1] |= std::uint64_t{1} << (kReadsNothingBit - 64);
    } else {
      l = states.own(s);
    }
    l.digits = digits[s];
    const auto [it, added] = numbers.emplace(l, static_cast<std::uint32_t>(aheads.size()));
    if (added) aheads.push_back(l);
    ahead_of[s] = it->second;
  }
  return ahead_of;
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
void index_wide_states(Grammar::Impl& impl, const std::vector<std::uint32_t>& place) {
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
    std::uint64_t copied[4] = {0, 0, 0, 0};
    for (std::uint32_t j = 0; eps == 0 && j < count; ++j) {
      const bool alone = (j == 0 || a[j - 1].ilabel != a[j].ilabel) && (j + 1 == count || a[j + 1].ilabel != a[j].ilabel);
      if (alone && a[j].next == static_cast<std::int32_t>(p) && a[j].weight == 0.0f && a[j].out == (0x100 | a[j].ilabel) &&
          impl.aheads[a[j].ahead].digits == ~std::uint64_t{0}) {
        copied[a[j].ilabel >> 6] |= std::uint64_t{1} << (a[j].ilabel & 63);
      }
    }
    impl.copied_bytes.insert(impl.copied_bytes.end(), copied, copied + 4);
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
  const std::vector<std::uint32_t> ahead_of = number_lookaheads(states, gather_lookaheads(states), impl_.aheads);
  place_arcs(states, ahead_of);
  index_wide_states(impl_, place_);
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

std::optional<std::string> apply(const Grammar* grammar, std::string_view input, bool in_turn) {
  if (grammar == nullptr) return std::nullopt;
  const Grammar::Impl& impl = grammar->impl();
  if (impl.start < 0) return std::nullopt;
  thread_local Scratch scratch;
  scratch.reset();
  auto out = Walker(impl, scratch).run(impl.start, input, in_turn);
  scratch.trim();
  if (!out || out->empty()) return std::nullopt;
  return out;
}

}  // namespace text_processing::fst::engine
