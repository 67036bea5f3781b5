// Applying a grammar: the cheapest path of the grammar whose input side reads the text, found by
// walking the text once. At each byte only the grammar states that some path has reached are kept,
// each with the cheapest way there, so the cost follows the text's length times the states alive at
// a byte, and no composed machine is ever built.
//
// Around the walk: AheadRows drops the paths that cannot read what lies ahead, CopiedRuns goes over
// a run of bytes that every path copies at once, Resumption takes a walk up where the last text of
// the same grammar parted from this one, and MemoizedEndings ends a walk as an earlier one ended
// from the same paths with the same text left.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fst/ahead_rows.hpp"
#include "fst/copied_runs.hpp"
#include "fst/engine_codes.hpp"
#include "fst/grammar_impl.hpp"
#include "fst/memoized_endings.hpp"
#include "fst/path_queue.hpp"
#include "fst/resumption.hpp"
#include "fst/state_table.hpp"
#include "fst/text_table.hpp"
#include "fst/engine.hpp"
#include "text.hpp"

namespace text_processing::fst::engine {

namespace {

using namespace codes;

// A path that keeps getting cheaper around a loop (negative weights) is not a grammar we can read.
constexpr std::uint32_t kMaxImprovements = 64;

// What measure() gives for a loop of remembered paths.
constexpr std::int32_t kLoop = -2;

// The buffers of a walk, kept by each thread from one text to the next so that a short text costs no
// allocation; a text far longer than usual gives its memory back when it is done.
struct Scratch {
  std::vector<Node> nodes;
  std::vector<std::int32_t> current;
  std::vector<std::int32_t> next;
  StateTable table;
  PathQueue queue;
  CopiedRuns copies;
  AheadRows::Buffers ahead;
  Resumption places;
  MemoizedEndings::Buffers endings;
  // The path back from the last walk's end, as learning its endings walked it.
  struct PathBack {
    std::vector<std::int32_t> nodes;   // from the end back, the node left last (-1: the start) at the back
    std::vector<std::int32_t> lowest;  // the lowest node number up to each of them
    std::vector<std::size_t> sizes;    // what the nodes before each of them wrote
    std::string bytes;                 // what all but the last wrote
  } back;

  // The runs copied stay: a walk taken up keeps those made before its place.
  void reset() {
    current.clear();
    next.clear();
    table.clear();
    queue.clear();
  }
  void trim() {
    constexpr std::size_t kKeptNodes = std::size_t{1} << 20;
    if (nodes.capacity() > kKeptNodes || copies.capacity() > kKeptNodes) places.forget();  // nothing to take up
    if (nodes.capacity() > kKeptNodes) std::vector<Node>().swap(nodes);
    if (back.nodes.capacity() > kKeptNodes) back = {};
    if (current.capacity() > kKeptNodes) std::vector<std::int32_t>().swap(current);
    if (next.capacity() > kKeptNodes) std::vector<std::int32_t>().swap(next);
    if (copies.capacity() > kKeptNodes) copies.release();
    if (queue.capacity() > kKeptNodes) queue.release();
    if (table.capacity() > kKeptNodes) table.release();
  }
};

class Walker {
 public:
  Walker(const Grammar::Impl& grammar, Scratch& scratch, TextTable& endings)
      : cells_(grammar.cells.data()),
        byte_index_(grammar.byte_index.data()),
        copied_bytes_(grammar.copied_bytes.data()),
        outputs_(grammar.outputs.data()),
        output_ends_(grammar.output_ends.data()),
        grammar_id_(grammar.id),
        ahead_(grammar, scratch.ahead),
        nodes_(scratch.nodes),
        current_(scratch.current),
        next_(scratch.next),
        table_(scratch.table),
        queue_(scratch.queue),
        copies_(scratch.copies),
        places_(scratch.places),
        endings_(endings, scratch.endings),
        back_(scratch.back) {}

  std::optional<std::string> run(StateId start, std::string_view input, bool in_turn) {
    const Found found = walk(start, input, in_turn);
    std::optional<std::string> out = found.node < 0 ? std::nullopt : output_of(found.node, found.tail);
    // Last: learning may let go of the ending the tail is of.
    if (endings_.learning()) {
      back_.nodes.clear();
      endings_.learn(found.node, found.tail, [this](std::int32_t node, std::size_t first, std::string& bytes) {
        return written_after(node, first, bytes);
      });
    }
    return out;
  }

 private:
  // The node the cheapest finished path ends at (-1: none), and what that path writes after it.
  struct Found {
    std::int32_t node;
    std::string_view tail;
  };

  Found walk(StateId start, std::string_view input, bool in_turn) {
    std::size_t i = begin(start, input, in_turn);
    bool stepped = false;  // the last place was reached by a step, not a copied run
    // Taken up after the closure there: the step is next.
    bool closed = i > 0 && places_.place(i).closed;
    for (; i < input.size(); ++i) {
      if (remember_) places_.note(i, stepped, made(), current_);
      stepped = true;
      if (closed) {
        closed = false;
      } else {
        // Paths that all copy the bytes ahead go over the run at once. One path alone whose state
        // reads nothing without a byte (most of a verbalizer's walk): no closure to follow, and where
        // one arc reads the byte, one path on.
        ahead_.at(i + 1);
        if (const std::size_t end = copy_run(i); end > i) {
          if (const TextTable::Entry* ending = remember_ ? after_run(i, end) : nullptr) return ending_of(*ending);
          i = end - 1;
          stepped = false;
          continue;
        }
        if (current_.size() == 1 && step_alone(static_cast<unsigned char>(input[i]))) continue;
        if (!close_at(i)) return {-1, {}};
      }
      if (!step(i)) return {-1, {}};
    }
    ahead_.at(input.size());
    if (!close()) return {-1, {}};
    return {best_final(), {}};
  }

  // Starts the walk at the place where the last walk of the grammar can be taken up, or at the
  // start of the text; gives the place.
  std::size_t begin(StateId start, std::string_view input, bool in_turn) {
    input_ = input;
    remember_ = in_turn && input.size() <= Resumption::kLongestText;
    ahead_.start(input, !remember_);
    const std::size_t at = remember_ ? take_up() : 0;
    if (at == 0) {
      places_.drop();
      copies_.clear();
      add_node(start, -1, 0, 0.0f);
      current_.push_back(0);
      table_.set(start, 0);
    }
    places_.begin(remember_ ? grammar_id_ : 0, input);
    return at;
  }
  // The last walk's paths made current again where this text parts from its text; 0 (nothing
  // done) where there is no such place.
  std::size_t take_up() {
    const std::size_t at = places_.find(grammar_id_, input_);
    if (at == 0) return 0;
    const Resumption::Place place = places_.take_up(at, current_);
    count_ = place.nodes;
    copies_.keep(place.copies);
    if (place.closed) return at;
    // The table held each path's state for the closure at the place.
    for (const std::int32_t k : current_) table_.set(nodes_[static_cast<std::size_t>(k)].state, k);
    return at;
  }
  Resumption::Made made() const { return {count_, copies_.size()}; }

  // The places of a copied run from `at` to `end` are noted; where the run ends, the rest of the walk
  // depends only on its paths and on the text left: the ending of an earlier walk that met the same.
  const TextTable::Entry* after_run(std::size_t at, std::size_t end) {
    places_.note_run(at + 1, end, made());
    return endings_.find(grammar_id_, current_, nodes_.data(), input_.substr(end), count_);
  }
  Found ending_of(const TextTable::Entry& ending) const {
    if (ending.number < 0) return {-1, {}};
    return {current_[static_cast<std::size_t>(ending.number)], endings_.text_of(ending)};
  }

  // Where every path of the current place stays in a state that copies each byte of a run (its
  // values' bytes, say): one node per path for the whole run, that writes the run, at the same cost;
  // the walk goes on at the run's end. Each path stays in its own state through the run, so no two
  // meet and none drops out before the run's last byte. `at` itself where there is no such run.
  std::size_t copy_run(std::size_t at) {
    if (current_.empty()) return at;
    text::ByteSet copied = text::ByteSet::all();
    for (const std::int32_t from : current_) {
      const State& head = state(nodes_[static_cast<std::size_t>(from)].state);
      const std::ptrdiff_t count = head.narcs;
      if (head.neps != 0 || count < Grammar::Impl::kWideArcs || count > 0xFFFF) return at;
      copied &= copied_bytes_[head.ahead];
    }
    const std::size_t end =
        CopiedRuns::run_end(copied, input_, at, [this](std::size_t run_end) { return all_read_on(run_end); });
    if (end == at) return at;
    table_.clear();
    const std::int32_t label = copies_.add(at, end - at);
    for (std::int32_t& from : current_) {
      const Node& node = nodes_[static_cast<std::size_t>(from)];
      from = add_node(node.state, from, label, node.cost);
    }
    return end;
  }
  // Whether the last arc of every path's run, ending at `end`, lets it read what lies ahead there.
  bool all_read_on(std::size_t end) {
    ahead_.at(end);
    const auto last_byte = static_cast<unsigned char>(input_[end - 1]);
    for (const std::int32_t from : current_) {
      const StateId s = nodes_[static_cast<std::size_t>(from)].state;
      const Arc& last = arcs(s)[byte_index_[Grammar::Impl::kIndexSize * state(s).ahead + last_byte]];
      if (!ahead_.alive(last.ahead)) return false;
    }
    return true;
  }

  // The step from the one path of the current place when its state has no arcs that read nothing
  // and at most one arc reads the byte: what the closure and the step would find, without them.
  // False (nothing done) in every other case.
  bool step_alone(unsigned char byte) {
    const std::int32_t from = current_[0];
    const Node& path = nodes_[static_cast<std::size_t>(from)];
    const State& head = state(path.state);
    if ((head.neps & ~kConsecutive) != 0) return false;
    const Arc* arc = arcs(path.state);
    const Arc* end = arc + head.narcs;
    if (head.neps & kConsecutive) {
      const int offset = static_cast<int>(byte) - arc->ilabel;
      if (offset < 0 || offset >= end - arc) return false;
      arc += offset;
    } else {
      const auto [first, last] = reading(head, arc, end, byte);
      if (last - first != 1) return false;
      arc = first;
    }
    const float cost = path.cost + arc->weight;
    if (!(cost < std::numeric_limits<float>::infinity()) || !ahead_.alive(arc->ahead)) return false;
    // The table holds the states of the new place; only a closure reads it.
    table_.clear();
    const std::int32_t node = add_node(arc->next, from, arc->out, cost);
    if ((state(arc->next).neps & ~kConsecutive) != 0) table_.set(arc->next, node);
    current_[0] = node;
    return true;
  }

  // The closure at place `at`, before the step over its byte.
  bool close_at(std::size_t at) {
    ahead_.at(at);
    if (!close()) return false;
    // The closure changes the nodes of the place: a walk taken up here starts after it, which
    // depends on nothing past the byte and its digits either.
    if (remember_ && seeded_ && places_.resumable(at)) places_.note_closed(at, made(), current_);
    return true;
  }

  // The step over the byte at `at`: each path on over each arc that reads it. False when no path
  // is left.
  bool step(std::size_t at) {
    const auto byte = static_cast<unsigned char>(input_[at]);
    ahead_.at(at + 1);
    table_.clear();
    next_.clear();
    for (std::int32_t from : current_) {
      const Node& path = nodes_[static_cast<std::size_t>(from)];
      const State& head = state(path.state);
      const float base = path.cost;
      const Arc* arc = arcs(path.state) + (head.neps & ~kConsecutive);
      const Arc* end = arcs(path.state) + head.narcs;
      if (arc == end) continue;
      if (head.neps & kConsecutive) {
        const int offset = static_cast<int>(byte) - arc->ilabel;
        if (offset < 0 || offset >= end - arc) continue;
        arc += offset;
        reach_next(*arc, from, base + arc->weight);
        continue;
      }
      const auto [first, last] = reading(head, arc, end, byte);
      for (arc = first; arc != last; ++arc) reach_next(*arc, from, base + arc->weight);
    }
    current_.swap(next_);
    return !current_.empty();
  }

  const State& state(StateId s) const { return cells_[s].state; }
  const Arc* arcs(StateId s) const { return &cells_[s + 1].arc; }

  // The arcs among [arc, end) (those that read bytes, sorted, not all consecutive) that read `byte`.
  std::pair<const Arc*, const Arc*> reading(const State& head, const Arc* arc, const Arc* end,
                                            unsigned char byte) const {
    const std::ptrdiff_t count = end - arc;
    if (count >= Grammar::Impl::kWideArcs && count <= 0xFFFF) {
      const std::uint16_t* index = byte_index_ + Grammar::Impl::kIndexSize * head.ahead;
      return {arc + index[byte], arc + index[byte + 1]};
    }
    // The first arc that reads the byte or a later one, by halving without branches.
    for (std::ptrdiff_t left = count; left > 1;) {
      const std::ptrdiff_t half = left / 2;
      arc = arc[half].ilabel < byte ? arc + half : arc;
      left -= half;
    }
    arc += arc != end && arc->ilabel < byte;
    const Arc* last = arc;
    while (last != end && last->ilabel == byte) ++last;
    return {arc, last};
  }

  // The nodes keep their size from one text to the next; only the first `count_` are this walk's.
  std::int32_t add_node(StateId s, std::int32_t prev, std::int32_t label, float cost) {
    if (count_ == nodes_.size()) nodes_.resize(std::max<std::size_t>(256, nodes_.size() * 2));
    nodes_[count_] = {s, prev, label, cost};
    return static_cast<std::int32_t>(count_++);
  }

  void push(float cost, std::int32_t node) { queue_.push(queue_key(cost, node)); }

  // Keeps the cheaper of the node already there and this path; false once a loop keeps improving.
  bool reach(const Arc& arc, std::int32_t prev, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return true;  // also drops NaN
    if (!ahead_.alive(arc.ahead)) return true;
    bool inserted = false;
    StateTable::Slot* slot = table_.find_or_insert(arc.next, inserted);
    if (inserted) {
      slot->node = add_node(arc.next, prev, arc.out, cost);
      current_.push_back(slot->node);
      if (ahead_.reads_nothing(arc.ahead)) {
        __builtin_prefetch(&cells_[arc.next]);  // read when the node leaves the queue
        push(cost, slot->node);
      }
      return true;
    }
    Node& node = nodes_[static_cast<std::size_t>(slot->node)];
    if (!(cost < node.cost)) return true;
    if (++slot->improvements > kMaxImprovements) return false;
    node = {arc.next, prev, arc.out, cost};
    if (ahead_.reads_nothing(arc.ahead)) push(cost, slot->node);
    return true;
  }

  void reach_next(const Arc& arc, std::int32_t prev, float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return;
    if (!ahead_.alive(arc.ahead)) return;
    bool inserted = false;
    StateTable::Slot* slot = table_.find_or_insert(arc.next, inserted);
    if (inserted) {
      slot->node = add_node(arc.next, prev, arc.out, cost);
      next_.push_back(slot->node);
      __builtin_prefetch(&cells_[arc.next]);  // read at the next place
      return;
    }
    Node& node = nodes_[static_cast<std::size_t>(slot->node)];
    if (cost < node.cost) node = {arc.next, prev, arc.out, cost};
  }

  // Follows the arcs that read nothing from every node of the current place, cheapest first.
  // The table already maps the states of the current place to their nodes: the step that reached
  // them filled it.
  bool close() {
    queue_.clear();  // its buckets start from the lowest key
    seeded_ = false;
    for (std::int32_t k : current_) {
      const Node& path = nodes_[static_cast<std::size_t>(k)];
      if ((state(path.state).neps & ~kConsecutive) != 0) {
        queue_.seed(queue_key(path.cost, k));
        seeded_ = true;
      }
    }
    while (!queue_.empty()) {
      const std::uint64_t key = queue_.pop();
      const float cost = key_cost(key);
      const std::int32_t from = key_node(key);
      const Node& path = nodes_[static_cast<std::size_t>(from)];
      if (cost != path.cost) continue;  // improved since
      const StateId s = path.state;     // not `path`: reach() may move the nodes
      for (const Arc *arc = arcs(s), *end = arc + (state(s).neps & ~kConsecutive); arc != end; ++arc) {
        if (!reach(*arc, from, cost + arc->weight)) {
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
      const Node& path = nodes_[static_cast<std::size_t>(k)];
      const float total = path.cost + state(path.state).final;
      if (total < best_total) {
        best_total = total;
        best = k;
      }
    }
    return best;
  }

  // What a node's label writes where it writes more than one byte: a longer output, or a copied run.
  std::string_view written(std::int32_t label) const {
    if (CopiedRuns::names_run(label)) return copies_.text(label, input_);
    if (label >= kFirstOutput) {
      const auto output = static_cast<std::size_t>(label - kFirstOutput);
      const std::uint32_t begin = output == 0 ? 0 : output_ends_[output - 1];
      return {outputs_ + begin, output_ends_[output] - begin};
    }
    return {};
  }
  // How many bytes a node's label writes: one byte of its own, or what written() gives.
  std::size_t written_size(std::int32_t label) const {
    return label > 0 && label < kFirstOutput ? 1 : written(label).size();
  }

  // How much the path to `node` wrote in the nodes numbered from `first` on, and the last node
  // before those (-1: the start), or kLoop for a loop of remembered paths.
  struct Written {
    std::int32_t before;
    std::size_t size;
  };
  Written measure(std::int32_t node, std::size_t first) const {
    std::size_t size = 0;
    std::size_t steps = 0;
    std::int32_t at = node;
    for (; at >= 0 && static_cast<std::size_t>(at) >= first; at = nodes_[static_cast<std::size_t>(at)].prev) {
      if (++steps > count_) return {kLoop, 0};
      size += written_size(nodes_[static_cast<std::size_t>(at)].label);
    }
    return {at, size};
  }
  // Writes what the path to `node` wrote after node `before`, from `end` back.
  void write_back(std::int32_t node, std::int32_t before, char* end) const {
    for (std::int32_t at = node; at != before; at = nodes_[static_cast<std::size_t>(at)].prev) {
      const std::int32_t label = nodes_[static_cast<std::size_t>(at)].label;
      if (label > 0 && label < kFirstOutput) {
        *--end = static_cast<char>(label & 0xFF);
        continue;
      }
      const std::string_view bytes = written(label);
      end -= bytes.size();
      if (!bytes.empty()) std::memcpy(end, bytes.data(), bytes.size());
    }
  }
  // Writes into `bytes` what the path to `node` wrote in the nodes numbered from `first` on; gives
  // what measure() gives.
  std::int32_t written_from(std::int32_t node, std::size_t first, std::string& bytes) const {
    const Written part = measure(node, first);
    if (part.before == kLoop) return kLoop;
    bytes.assign(part.size, '\0');
    write_back(node, part.before, bytes.data() + part.size);
    return part.before;
  }

  // What written_from() gives, for the places of one walk in the order they were met (`first` never
  // less than the last time): the path back is walked and written once, for the first place, and
  // each later place's part is the end of that, found by halving. Without this, learning the
  // endings of a long reading wrote it once for every place.
  std::int32_t written_after(std::int32_t node, std::size_t first, std::string& bytes) {
    if (back_.nodes.empty() || back_.nodes[0] != node || static_cast<std::size_t>(back_.lowest.back()) >= first) {
      back_.nodes.clear();
      back_.lowest.clear();
      back_.sizes.clear();
      std::size_t size = 0;
      std::int32_t at = node;
      std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
      for (; at >= 0 && static_cast<std::size_t>(at) >= first; at = nodes_[static_cast<std::size_t>(at)].prev) {
        if (back_.nodes.size() >= count_) {
          back_.nodes.clear();
          return kLoop;
        }
        lowest = std::min(lowest, at);
        back_.nodes.push_back(at);
        back_.lowest.push_back(lowest);
        back_.sizes.push_back(size);
        size += written_size(nodes_[static_cast<std::size_t>(at)].label);
      }
      back_.nodes.push_back(at);
      back_.lowest.push_back(std::min(lowest, at));
      back_.sizes.push_back(size);
      back_.bytes.assign(size, '\0');
      write_back(node, at, back_.bytes.data() + size);
    }
    // The first node below `first` on the way back: the lowest numbers never grow along it.
    const auto cut = static_cast<std::size_t>(
        std::partition_point(back_.lowest.begin(), back_.lowest.end(),
                             [first](std::int32_t low) { return low >= 0 && static_cast<std::size_t>(low) >= first; }) -
        back_.lowest.begin());
    const std::size_t size = back_.sizes[cut];
    bytes.assign(back_.bytes, back_.bytes.size() - size, size);
    return back_.nodes[cut];
  }

  // The whole path's output to `node`, followed by `tail`. The part before the place the walk was
  // taken up at is what an earlier walk found for that place's path.
  std::optional<std::string> output_of(std::int32_t node, std::string_view tail) const {
    Written own = measure(node, places_.taken_nodes());
    if (own.before == kLoop) return std::nullopt;
    const std::string* before = nullptr;
    if (own.before >= 0) {
      before = places_.taken_output(own.before, [this](std::int32_t taken, std::string& bytes) {
        return written_from(taken, 0, bytes) != kLoop;
      });
      if (before == nullptr) {
        own = measure(node, 0);
        if (own.before == kLoop) return std::nullopt;
      }
    }
    // Made at its full size at once: what came before, the path's own part and the tail.
    const std::size_t front = before == nullptr ? 0 : before->size();
    std::string bytes(front + own.size + tail.size(), '\0');
    if (front > 0) std::memcpy(bytes.data(), before->data(), front);
    write_back(node, own.before, bytes.data() + front + own.size);
    if (!tail.empty()) std::memcpy(bytes.data() + front + own.size, tail.data(), tail.size());
    if (text::is_valid_utf8(bytes)) return bytes;
    return text::to_valid_utf8(bytes);
  }

  // The grammar's arrays (Grammar::Impl).
  const Grammar::Impl::Cell* cells_;
  const std::uint16_t* byte_index_;
  const text::ByteSet* copied_bytes_;
  const char* outputs_;
  const std::uint32_t* output_ends_;
  std::uint64_t grammar_id_;

  AheadRows ahead_;
  std::vector<Node>& nodes_;
  std::size_t count_ = 0;
  std::vector<std::int32_t>& current_;
  std::vector<std::int32_t>& next_;
  StateTable& table_;
  PathQueue& queue_;
  CopiedRuns& copies_;
  Resumption& places_;
  MemoizedEndings endings_;
  Scratch::PathBack& back_;
  std::string_view input_;
  bool remember_ = false;  // the next text may take this walk up
  bool seeded_ = false;    // the last closure had paths to follow
};

// Where a walk of a short text read in turn keeps its places: of a few, the one whose last walk
// begins most like this text, so that tokens of kinds that take turns ("$5 | 3 km | $7") are each
// taken up where the last one of their kind parts from them. A slot that shares less than
// kMinShared bytes would save the walk little, and is kept for its own kind: the text then takes
// the slot used least lately. Other walks have a scratch of their own.
Scratch& scratch_for(std::uint64_t grammar, std::string_view input, bool in_turn) {
  thread_local Scratch alone;
  if (!in_turn || input.size() > Resumption::kLongestText) return alone;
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
    const std::size_t same = slot.scratch.places.shared_with(grammar, input);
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
