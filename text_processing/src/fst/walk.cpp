// Applying a grammar: the cheapest path of the grammar whose input side reads the text, found by
// walking the text once. At each byte only the grammar states that some path has reached are kept,
// each with the cheapest way there, so the cost follows the text's length times the states alive at
// a byte, and no composed machine is ever built.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fst/EngineCodes.hpp"
#include "fst/GrammarImpl.hpp"
#include "fst/TextTable.hpp"
#include "fst/engine.hpp"
#include "text.hpp"

namespace text_processing::fst::engine {

namespace {

using namespace codes;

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
// the last): those wait in a plain run. The others (the paths the closure starts from, which come in
// no useful order and are few) wait in a binary heap.
class Queue {
 public:
  bool empty() const { return head_ == run_.size() && heap_.empty(); }
  void push(std::uint64_t key) {
    if (head_ == run_.size()) {
      run_.clear();
      head_ = 0;
    }
    if (run_.empty() || key > run_.back()) {
      run_.push_back(key);
      return;
    }
    seed(key);
  }
  void seed(std::uint64_t key) {
    heap_.push_back(key);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<std::uint64_t>());
  }
  // Only when not empty.
  std::uint64_t pop() {
    if (heap_.empty() || (head_ < run_.size() && run_[head_] < heap_.front())) return run_[head_++];
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<std::uint64_t>());
    const std::uint64_t k = heap_.back();
    heap_.pop_back();
    return k;
  }
  void clear() {
    run_.clear();
    head_ = 0;
    heap_.clear();
  }
  std::size_t capacity() const { return run_.capacity() + heap_.capacity(); }
  void release() {
    std::vector<std::uint64_t>().swap(run_);
    std::vector<std::uint64_t>().swap(heap_);
    head_ = 0;
  }

 private:
  std::vector<std::uint64_t> run_;  // rising
  std::size_t head_ = 0;            // the first of the run still waiting
  std::vector<std::uint64_t> heap_;  // least first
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
  std::vector<std::uint64_t> rows;  // of two places: the digit row and the span rows, asked at once
  std::vector<SpanMark> span_marks[2];

  // The paths of the last short text's walk at each place where a step ended, so that the next text
  // the same grammar reads resumes where the two part (a verbalizer reads token after token that
  // begin alike). The walk up to a place depends only on the text up to there, the byte there and
  // the run of digits from there; a copied run, on what follows it, so no place ends one.
  // Inside a copied run only a place's `resumable` (false) is noted, and the whole place only at the
  // run's last byte, where a place after it looks for where its paths begin.
  struct Place {
    std::uint32_t nodes;        // the nodes made before it
    std::uint32_t copies;       // the runs copied before it
    std::uint32_t paths_end;    // its paths are `paths` from the place before's end to here
    bool closed;  // noted after the closure at the place
  };
  static constexpr std::size_t kResumableSize = 1024;
  std::uint64_t walked = 0;  // the id of the grammar the places are of, if any
  std::string walked_text;
  std::vector<Place> places;  // the first `noted` are the last walk's
  std::vector<std::uint8_t> resumable;  // by place
  std::size_t noted = 0;
  std::vector<std::int32_t> paths;
  // What the paths of the place the last walk was taken up at wrote up to there, each once asked,
  // while walks are taken up at that place: its nodes are then the same. `taken_nodes` were made
  // before them; 0 where the last walk was not taken up.
  std::size_t taken_at = 0;
  std::size_t taken_nodes = 0;
  std::vector<std::int32_t> taken_paths;
  std::vector<std::string> taken_outputs;
  std::vector<bool> taken_known;

  // How walks of texts read in turn ended from a place where a copied run ended: by the grammar, the
  // states and costs of the place's paths in order, and the text left. The walk from such a place
  // depends on nothing else, so a later walk that meets the same there ends alike (a verbalizer's
  // tokens of one kind end alike after their values). Each ending's number is the path the cheapest
  // one left by (-1 where none was finished), its text what that one wrote after the place.
  static constexpr std::size_t kEndingTextSize = 256;
  static constexpr std::size_t kMaxEndings = 4096;  // in the thread's one table (apply())
  // The places of the walk whose endings are not known yet: their key, the nodes made before their
  // paths' successors, and their paths. Kept from walk to walk for their buffers.
  struct Pending {
    std::string key;
    std::uint64_t hash = 0;
    std::size_t first = 0;
    std::vector<std::int32_t> paths;
  };
  static constexpr std::size_t kMaxPending = 16;
  std::vector<Pending> pending;
  std::string ending_written;
  std::string ending_tail;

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

// How many bytes the two texts begin with alike, of the first n: eight at a time.
std::size_t common_prefix(std::string_view a, std::string_view b, std::size_t n) {
  std::size_t same = 0;
  for (; same + 8 <= n; same += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + same, 8);
    std::memcpy(&y, b.data() + same, 8);
    if (x != y) break;
  }
  while (same < n && a[same] == b[same]) ++same;
  return same;
}

class Walker {
 public:
  Walker(const Grammar::Impl& grammar, Scratch& scratch, TextTable& endings)
      : cells_(grammar.cells.data()),
        ahead_bytes_(grammar.ahead_bytes.data()),
        class_rows_(grammar.class_rows.data()),
        digit_rows_(grammar.digit_rows.data()),
        span_rows_(grammar.span_rows.data()),
        span_digit_rows_(grammar.span_digit_rows.data()),
        ahead_words_(grammar.ahead_words),
        nothing_row_(class_rows_ + kReadsNothingBit * ahead_words_),
        byte_index_(grammar.byte_index.data()),
        copied_bytes_(grammar.copied_bytes.data()),
        outputs_(grammar.outputs.data()),
        output_ends_(grammar.output_ends.data()),
        class_row_(class_rows_ + lookahead_class(kEnd) * ahead_words_),
        digit_row_(digit_rows_),
        rows_(scratch.rows),
        nodes_(scratch.nodes),
        current_(scratch.current),
        next_(scratch.next),
        table_(scratch.table),
        queue_(scratch.queue),
        copies_(scratch.copies),
        scratch_(scratch),
        endings_(endings),
        grammar_(&grammar) {}

  std::optional<std::string> run(StateId start, std::string_view input, bool in_turn) {
    const Found found = walk(start, input, in_turn);
    std::optional<std::string> out = found.node < 0 ? std::nullopt : output_of(found.node, found.tail);
    // Last: noting may let go of the ending the tail is of.
    if (pending_ > 0) note_endings(found);
    return out;
  }

 private:
  // The node the cheapest finished path ends at (-1: none), and what that path writes after it.
  struct Found {
    std::int32_t node;
    std::string_view tail;
  };

  Found walk(StateId start, std::string_view input, bool in_turn) {
    input_ = input;
    const bool remember = in_turn && input.size() <= Scratch::kResumableSize;
    std::size_t run_begin = 0, run_end = 0;  // digits all, found last
    int run_follows = 0;                      // what follows them
    rows_.resize(2 * ahead_words_);
    // The digits in a row from `at`, and then what follows them, for the paths that read on from there.
    bool run_grouped = false;  // a mark and more digits follow the run
    auto digits_from = [&](std::size_t at) {
      // No digits: the row of none, which asks nothing of what follows.
      if (at >= input.size() || !is_digit_byte(static_cast<unsigned char>(input[at]))) {
        digit_row_ = digit_rows_;
        return;
      }
      if (at < run_begin || at >= run_end) {
        run_begin = run_end = at;
        while (run_end < input.size() && is_digit_byte(static_cast<unsigned char>(input[run_end]))) ++run_end;
        run_follows = follow_group(input, run_end);
        run_grouped = groups_go_on(run_follows);
      }
      const std::size_t digits = std::min<std::size_t>(run_end - at, kManyDigits);
      digit_row_ = digit_rows_ + (static_cast<std::size_t>(run_follows) * 64 + digits) * ahead_words_;
      // A number of one run asks nothing more of what follows it than its run does. A walk that the
      // next text may take up asks nothing of the number's groups: where it is taken up depends on
      // the digits and what follows them.
      if (digits > 0 && run_grouped && !remember) digit_row_ = with_groups(at);
    };
    std::size_t i = remember ? resume() : 0;
    if (i == 0) {
      scratch_.taken_nodes = 0;
      copies_.clear();
      add_node(start, -1, 0, 0.0f);
      current_.push_back(0);
      bool inserted = false;
      table_.find_or_insert(start, inserted)->node = 0;
    }
    scratch_.walked = remember ? grammar_->id : 0;
    if (remember) {
      scratch_.walked_text.assign(input);
      if (scratch_.places.size() <= input.size()) {
        scratch_.places.resize(input.size() + 1);
        scratch_.resumable.resize(input.size() + 1);
      }
    }
    bool stepped = false;  // the last place was reached by a step, not a copied run
    // Taken up after the closure there: the step is next.
    bool closed = i > 0 && scratch_.places[i].closed;
    for (; i < input.size(); ++i) {
      if (remember) mark_place(i, stepped);
      stepped = true;
      const auto byte = static_cast<unsigned char>(input[i]);
      if (!closed) {
        digits_from(i + 1);
        look_at(i + 1 < input.size() ? static_cast<unsigned char>(input[i + 1]) : kEnd);
        // Paths that all copy the bytes ahead go over the run at once. One path alone whose state
        // reads nothing without a byte (most of a verbalizer's walk): no closure to follow, and where
        // one arc reads the byte, one path on.
        if (const std::size_t end = copy_run(i, digits_from); end > i) {
          if (remember) mark_run(i + 1, end);
          i = end - 1;
          stepped = false;
          if (const TextTable::Entry* e = remember ? ending_at(end) : nullptr) {
            if (e->number < 0) return {-1, {}};
            return {current_[static_cast<std::size_t>(e->number)], endings_.text_of(*e)};
          }
          continue;
        }
        if (current_.size() == 1 && step_alone(byte)) continue;
        look_at(byte);
        digits_from(i);
        if (!close()) return {-1, {}};
        // The closure changes the nodes of the place: a walk taken up here starts after it, which
        // depends on nothing past the byte and its digits either.
        if (remember && seeded_ && scratch_.resumable[i]) note_closed(i);
      }
      closed = false;
      look_at(i + 1 < input.size() ? static_cast<unsigned char>(input[i + 1]) : kEnd);
      digits_from(i + 1);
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
      if (current_.empty()) return {-1, {}};
    }
    look_at(kEnd);
    digit_row_ = digit_rows_;
    if (!close()) return {-1, {}};
    return {best_final(), {}};
  }

  // The digit row of place `at` (a digit of a number of groups) asked at once with the rows of the
  // groups that follow: what follows the last, the kind of marks between them and how many digits
  // they hold. Each place's is made once, each number's groups found once; the last two are kept,
  // so that a walk that looks ahead to a copied run's end and back finds each once.
  __attribute__((noinline)) const std::uint64_t* with_groups(std::size_t at) {
    std::uint64_t* row = rows_.data() + (at & 1) * ahead_words_;
    if (row_at_[at & 1] == at) return row;
    auto within = [at](const KnownSpan& k) { return at >= k.begin && at < k.to; };
    if (!within(known_[last_known_])) last_known_ ^= 1;
    KnownSpan& span = known_[last_known_];
    if (!within(span)) {
      const Span found = span_from(input_, at, scratch_.span_marks[last_known_]);
      span.begin = at;
      span.to = found.end;
      const auto kind = static_cast<std::size_t>(found.kind);
      span.follows_row = span_rows_ + (kind * kFollowGroups + static_cast<std::size_t>(follow_group(input_, found.end))) * ahead_words_;
      span.counts_row = span_digit_rows_ + kind * 64 * ahead_words_;
    }
    // The digits left: the bytes left but those of the marks after this place.
    const std::vector<SpanMark>& marks = scratch_.span_marks[last_known_];
    const auto after = std::upper_bound(marks.begin(), marks.end(), at, [](std::size_t p, const SpanMark& m) { return p < m.end; });
    const std::size_t marks_before = after == marks.begin() ? 0 : (after - 1)->bytes;
    const std::size_t marks_after = marks.empty() ? 0 : marks.back().bytes - marks_before;
    const std::size_t left = span.to - at - marks_after;
    const std::uint64_t* counts = span.counts_row + std::min<std::size_t>(left, kManyDigits) * ahead_words_;
    for (std::size_t w = 0; w < ahead_words_; ++w) row[w] = digit_row_[w] & span.follows_row[w] & counts[w];
    row_at_[at & 1] = at;
    return row;
  }

  // Where a copied run ends, the rest of the walk depends only on the paths there, in order, with
  // their states and costs, and on the text left: the ending of an earlier walk that met the same,
  // if any. Otherwise this place's ending is noted once the walk is done (a token with several
  // values has one for each).
  const TextTable::Entry* ending_at(std::size_t at) {
    if (at >= input_.size() || input_.size() - at > Scratch::kEndingTextSize || pending_ == Scratch::kMaxPending) return nullptr;
    if (scratch_.pending.size() == pending_) scratch_.pending.emplace_back();
    Scratch::Pending& p = scratch_.pending[pending_];
    std::string& key = p.key;
    const std::string_view rest = input_.substr(at);
    const auto paths = static_cast<std::uint32_t>(current_.size());
    key.resize(sizeof grammar_->id + sizeof paths + paths * (sizeof(StateId) + sizeof(float)) + rest.size());
    char* w = key.data();
    auto put = [&w](const auto& v) {
      std::memcpy(w, &v, sizeof v);
      w += sizeof v;
    };
    put(grammar_->id);
    put(paths);
    for (const std::int32_t k : current_) {
      const Node& n = nodes_[static_cast<std::size_t>(k)];
      put(n.state);
      put(n.cost);
    }
    std::memcpy(w, rest.data(), rest.size());
    p.hash = TextTable::hash(key);
    if (const TextTable::Entry* e = endings_.find(key, p.hash)) return e;
    p.first = count_;
    p.paths.assign(current_.begin(), current_.end());
    ++pending_;
    return nullptr;
  }

  // Notes how the walk ended from each place ending_at() found new: the path the cheapest one left it
  // by and what it wrote after it (up to where an earlier walk's ending was taken, then that one's).
  void note_endings(const Found& found) {
    std::string& written = scratch_.ending_written;
    // The tail may be an ending's text, which adding more endings moves.
    std::string& tail = scratch_.ending_tail;
    tail.assign(found.tail);
    for (std::size_t k = 0; k < pending_; ++k) {
      const Scratch::Pending& p = scratch_.pending[k];
      std::int32_t from = -1;
      written.clear();
      if (found.node >= 0) {
        const std::int32_t at = written_from(found.node, p.first, written);
        const auto it = std::find(p.paths.begin(), p.paths.end(), at);
        if (at < 0 || it == p.paths.end()) continue;  // not one of the place's paths: nothing to note
        from = static_cast<std::int32_t>(it - p.paths.begin());
        written.append(tail);
      }
      if (endings_.size() >= Scratch::kMaxEndings) break;  // after the walk, below
      if (endings_.find(p.key, p.hash) == nullptr) endings_.add(p.key, p.hash, written, from);
    }
    pending_ = 0;
    if (endings_.size() >= Scratch::kMaxEndings) endings_.clear();
  }
  // Where the last walk of this grammar can be taken up: the last place both texts reach alike,
  // its paths made current again. 0 (nothing done) where there is none.
  std::size_t resume() {
    std::vector<Scratch::Place>& places = scratch_.places;
    const std::vector<std::uint8_t>& resumable = scratch_.resumable;
    if (scratch_.walked != grammar_->id) {
      scratch_.noted = 0;
      scratch_.paths.clear();
      return 0;
    }
    const std::string_view last = scratch_.walked_text;
    const std::size_t same = common_prefix(last, input_, std::min({last.size(), input_.size(), scratch_.noted}));
    // A place's byte is read by the step after it, but the steps before it looked at it, at the
    // digits from there and at what follows them: a mark and the digits after it.
    auto follows_alike = [&](std::size_t d) { return follow_group(input_, d) == follow_group(last, d); };
    std::size_t at = same;
    while (at > 0) {
      --at;
      if (!resumable[at]) continue;
      if (!is_digit_byte(static_cast<unsigned char>(input_[at]))) {
        // A run that ends close enough before this place was judged by what follows it there.
        bool alike = true;
        for (std::size_t r = at > kFollowReach ? at - kFollowReach : 1; r <= at && alike; ++r) {
          if (is_digit_byte(static_cast<unsigned char>(input_[r - 1])) && !is_digit_byte(static_cast<unsigned char>(input_[r])))
            alike = follows_alike(r);
        }
        if (alike) break;
        continue;
      }
      std::size_t d = at;
      while (d < last.size() && d < input_.size() && d - at < kManyDigits && is_digit_byte(static_cast<unsigned char>(last[d])) &&
             last[d] == input_[d])
        ++d;
      const bool ends_alike = d - at >= kManyDigits ||
                              ((d == input_.size() || !is_digit_byte(static_cast<unsigned char>(input_[d]))) &&
                               (d == last.size() || !is_digit_byte(static_cast<unsigned char>(last[d]))) && follows_alike(d));
      if (ends_alike) break;
    }
    if (at == 0 || !resumable[at]) {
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
    if (scratch_.taken_nodes == 0 || scratch_.taken_at != at || scratch_.taken_nodes != p.nodes || scratch_.taken_paths != current_) {
      scratch_.taken_at = at;
      scratch_.taken_nodes = p.nodes;
      scratch_.taken_paths.assign(current_.begin(), current_.end());
      scratch_.taken_outputs.resize(current_.size());
      scratch_.taken_known.assign(current_.size(), false);
    }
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
                          static_cast<std::uint32_t>(paths.size()), false};
    scratch_.resumable[i] = stepped;
    scratch_.noted = i + 1;
  }

  // Notes the places from `from` to `to` inside a copied run, where no walk is taken up, at once.
  void mark_run(std::size_t from, std::size_t to) {
    from = std::max(from, scratch_.noted);
    if (from >= to) return;
    std::memset(scratch_.resumable.data() + from, 0, to - from);
    scratch_.places[to - 1] = {static_cast<std::uint32_t>(count_), static_cast<std::uint32_t>(copies_.size()),
                               static_cast<std::uint32_t>(scratch_.paths.size()), false};
    scratch_.noted = to;
  }

  // Notes instead the paths at place i (the last noted) after their closure.
  void note_closed(std::size_t i) {
    Scratch::Place& p = scratch_.places[i];
    scratch_.paths.resize(i == 0 ? 0 : scratch_.places[i - 1].paths_end);
    scratch_.paths.insert(scratch_.paths.end(), current_.begin(), current_.end());
    p = {static_cast<std::uint32_t>(count_), static_cast<std::uint32_t>(copies_.size()),
         static_cast<std::uint32_t>(scratch_.paths.size()), true};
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
    text::ByteSet copied = text::ByteSet::all();
    for (const std::int32_t from : current_) {
      const State& st = state(nodes_[static_cast<std::size_t>(from)].state);
      const std::ptrdiff_t count = st.narcs;
      if (st.neps != 0 || count < Grammar::Impl::kWideArcs || count > 0xFFFF) return at;
      copied &= copied_bytes_[st.ahead];
    }
    std::size_t end = text::span_of(copied, input_, at);
    // The run's last arcs are judged by what follows the run, as their steps would judge them; where
    // one would drop its path there, the run stops a byte short, before a byte every state copies.
    auto all_alive = [&](std::size_t e) {
      look_at(e < input_.size() ? static_cast<unsigned char>(input_[e]) : kEnd);
      digits_from(e);
      for (const std::int32_t from : current_) {
        const StateId s = nodes_[static_cast<std::size_t>(from)].state;
        const Arc& last =
            arcs(s)[byte_index_[Grammar::Impl::kIndexSize * state(s).ahead + static_cast<unsigned char>(input_[e - 1])]];
        if (!alive(last.ahead)) return false;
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
    if (!(cost < std::numeric_limits<float>::infinity()) || !alive(a->ahead)) return false;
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
  // The class, the run of digits and what follows it are asked at once, without a branch each.
  bool alive(std::uint32_t ahead) const {
    const std::size_t word = ahead >> 6;
    const unsigned bit = ahead & 63;
    if ((((class_row_[word] & digit_row_[word]) >> bit) & 1) == 0) return false;
    if (ahead_exact_ || reads_nothing(ahead)) return true;
    return (ahead_bytes_[ahead][static_cast<std::size_t>(ahead_ >> 6)] >> (ahead_ & 63)) & 1;
  }
  bool reads_nothing(std::uint32_t ahead) const { return (nothing_row_[ahead >> 6] >> (ahead & 63)) & 1; }

  // The symbol after the current place, and the row of the lookaheads that can read its class.
  void look_at(int symbol) {
    ahead_ = symbol;
    const int c = lookahead_class(symbol);
    class_row_ = class_rows_ + static_cast<std::size_t>(c) * ahead_words_;
    ahead_exact_ = exact_class(symbol);
  }

  void push(float cost, std::int32_t node) { queue_.push(queue_key(cost, node)); }

  // Keeps the cheaper of the node already there and this path; false once a loop keeps improving.
  bool reach(const Arc& a, std::int32_t prev, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return true;  // also drops NaN
    if (!alive(a.ahead)) return true;
    bool inserted = false;
    StateTable::Slot* slot = table_.find_or_insert(a.next, inserted);
    if (inserted) {
      slot->node = add_node(a.next, prev, a.out, cost);
      current_.push_back(slot->node);
      if (reads_nothing(a.ahead)) {
        __builtin_prefetch(&cells_[a.next]);  // read when the node leaves the queue
        push(cost, slot->node);
      }
      return true;
    }
    Node& n = nodes_[static_cast<std::size_t>(slot->node)];
    if (!(cost < n.cost)) return true;
    if (++slot->improvements > kMaxImprovements) return false;
    n = {a.next, prev, a.out, cost};
    if (reads_nothing(a.ahead)) push(cost, slot->node);
    return true;
  }

  void reach_next(const Arc& a, std::int32_t prev, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return;
    if (!alive(a.ahead)) return;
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

  // The final node of the cheapest finished path, or -1.
  std::int32_t best_final() const {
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
    return best;
  }

  // What a node's label writes where it writes more than one byte: a longer output, or a copied run.
  std::string_view written(std::int32_t l) const {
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
  }

  // How much the path to node k wrote in the nodes numbered from `first` on, and the last node
  // before those (-1: the start), or -2 for a loop of remembered paths.
  struct Written {
    std::int32_t before;
    std::size_t size;
  };
  Written measure(std::int32_t k, std::size_t first) const {
    std::size_t size = 0;
    std::size_t steps = 0;
    std::int32_t j = k;
    for (; j >= 0 && static_cast<std::size_t>(j) >= first; j = nodes_[static_cast<std::size_t>(j)].prev) {
      if (++steps > count_) return {-2, 0};
      const std::int32_t l = nodes_[static_cast<std::size_t>(j)].label;
      size += l > 0 && l < kFirstOutput ? 1 : written(l).size();
    }
    return {j, size};
  }
  // Writes what the path to node k wrote after node j, from `end` back.
  void write_back(std::int32_t k, std::int32_t j, char* end) const {
    for (std::int32_t at = k; at != j; at = nodes_[static_cast<std::size_t>(at)].prev) {
      const std::int32_t l = nodes_[static_cast<std::size_t>(at)].label;
      if (l > 0 && l < kFirstOutput) {
        *--end = static_cast<char>(l & 0xFF);
        continue;
      }
      const std::string_view w = written(l);
      end -= w.size();
      if (!w.empty()) std::memcpy(end, w.data(), w.size());
    }
  }
  // Writes into `bytes` what the path to node k wrote in the nodes numbered from `first` on, and
  // `room` bytes after it; gives what measure() gives.
  std::int32_t written_from(std::int32_t k, std::size_t first, std::string& bytes, std::size_t room = 0) const {
    const Written w = measure(k, first);
    if (w.before == -2) return -2;
    bytes.assign(w.size + room, '\0');
    write_back(k, w.before, bytes.data() + w.size);
    return w.before;
  }

  // What the path to node k, one of the paths of the place the walk was taken up at, wrote: found
  // once for that place. Null where k is not one of them, or for a loop of remembered paths.
  const std::string* taken_output(std::int32_t k) const {
    const std::vector<std::int32_t>& paths = scratch_.taken_paths;
    const auto it = std::find(paths.begin(), paths.end(), k);
    if (it == paths.end()) return nullptr;
    const auto at = static_cast<std::size_t>(it - paths.begin());
    if (!scratch_.taken_known[at]) {
      if (written_from(k, 0, scratch_.taken_outputs[at]) == -2) return nullptr;
      scratch_.taken_known[at] = true;
    }
    return &scratch_.taken_outputs[at];
  }

  // The whole path's output to node k, followed by `tail`. The part before the place the walk was
  // taken up at is what an earlier walk found for that place's path.
  std::optional<std::string> output_of(std::int32_t k, std::string_view tail) const {
    Written w = measure(k, scratch_.taken_nodes);
    if (w.before == -2) return std::nullopt;
    const std::string* before = nullptr;
    if (w.before >= 0) {
      before = taken_output(w.before);
      if (before == nullptr) {
        w = measure(k, 0);
        if (w.before == -2) return std::nullopt;
      }
    }
    // Made at its full size at once: what came before, the path's own part and the tail.
    const std::size_t front = before == nullptr ? 0 : before->size();
    std::string bytes(front + w.size + tail.size(), '\0');
    if (front > 0) std::memcpy(bytes.data(), before->data(), front);
    write_back(k, w.before, bytes.data() + front + w.size);
    if (!tail.empty()) std::memcpy(bytes.data() + front + w.size, tail.data(), tail.size());
    if (text::is_valid_utf8(bytes)) return bytes;
    return text::to_valid_utf8(bytes);
  }

  const Grammar::Impl::Cell* cells_;
  const std::array<std::uint64_t, 4>* ahead_bytes_;
  const std::uint64_t* class_rows_;
  const std::uint64_t* digit_rows_;
  const std::uint64_t* span_rows_;
  const std::uint64_t* span_digit_rows_;
  std::size_t ahead_words_;
  const std::uint64_t* nothing_row_;  // the lookaheads of states with arcs that read nothing
  const std::uint16_t* byte_index_;
  const text::ByteSet* copied_bytes_;
  const char* outputs_;
  const std::uint32_t* output_ends_;
  int ahead_ = kEnd;  // the symbol after the current place: a byte, or the end of the text
  const std::uint64_t* class_row_;  // the lookaheads that can read its class (look_at())
  bool ahead_exact_ = true;
  // Those that can read the ASCII digits in a row from there (63 for 63 or more) and what follows them.
  const std::uint64_t* digit_row_;
  // The groups of the last two numbers found (with_groups()).
  struct KnownSpan {
    std::size_t begin = 0, to = 0;
    const std::uint64_t* follows_row = nullptr;
    const std::uint64_t* counts_row = nullptr;  // of the kind of marks
  };
  KnownSpan known_[2];
  std::size_t last_known_ = 0;
  std::size_t row_at_[2] = {SIZE_MAX, SIZE_MAX};
  std::vector<std::uint64_t>& rows_;  // of the last two places asked, by place
  std::vector<Node>& nodes_;
  std::size_t count_ = 0;
  std::vector<std::int32_t>& current_;
  std::vector<std::int32_t>& next_;
  StateTable& table_;
  Queue& queue_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& copies_;
  Scratch& scratch_;
  TextTable& endings_;
  const Grammar::Impl* grammar_;
  bool seeded_ = false;  // the last closure had paths to follow
  std::size_t pending_ = 0;  // the places of scratch_.pending ending_at() found new
  std::string_view input_;
};

// Where a walk of a short text read in turn keeps its places: of a few, the one whose last walk
// begins most like this text, so that tokens of kinds that take turns ("$5 | 3 km | $7") are each
// taken up where the last one of their kind parts from them. A slot that shares less than
// kMinShared bytes would save the walk little, and is kept for its own kind: the text then takes
// the slot used least lately. Other walks have a scratch of their own.
Scratch& scratch_for(std::uint64_t grammar, std::string_view input, bool in_turn) {
  thread_local Scratch alone;
  if (!in_turn || input.size() > Scratch::kResumableSize) return alone;
  constexpr std::size_t kSlots = 4;
  constexpr std::size_t kMinShared = 16;
  struct Slot {
    Scratch scratch;
    std::uint64_t used = 0;
  };
  thread_local std::array<Slot, kSlots> slots;
  thread_local std::uint64_t clock = 0;
  Slot* best = nullptr;
  std::size_t best_same = kMinShared - 1;
  Slot* least = &slots[0];
  for (Slot& slot : slots) {
    if (slot.used < least->used) least = &slot;
    const Scratch& s = slot.scratch;
    if (s.walked != grammar) continue;
    const std::size_t same = common_prefix(s.walked_text, input, std::min({s.walked_text.size(), input.size(), s.noted}));
    if (same > best_same || (same == best_same && best != nullptr && slot.used > best->used)) {
      best = &slot;
      best_same = same;
    }
  }
  if (best == nullptr) best = least;
  best->used = ++clock;
  return best->scratch;
}

}  // namespace

std::optional<std::string> apply(const Grammar* grammar, std::string_view input, bool in_turn) {
  if (grammar == nullptr) return std::nullopt;
  const Grammar::Impl& impl = grammar->impl();
  if (impl.start < 0) return std::nullopt;
  Scratch& scratch = scratch_for(impl.id, input, in_turn);
  scratch.reset();
  // One for every scratch: an ending depends on the grammar, the place's paths and the text left only.
  thread_local TextTable endings;
  auto out = Walker(impl, scratch, endings).run(impl.start, input, in_turn);
  scratch.trim();
  if (!out || out->empty()) return std::nullopt;
  return out;
}


}  // namespace text_processing::fst::engine
