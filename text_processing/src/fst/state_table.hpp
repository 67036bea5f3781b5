// The paths a walk keeps at one place of the text: one node per grammar state reached, found by its
// state. Included only by the walk's sources; built as C++17 too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace text_processing::fst::engine {

using StateId = std::int32_t;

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
  // On every arc a walk follows: kept inline, with its growth out of the way.
  [[gnu::always_inline]] Slot* find_or_insert(StateId state, bool& inserted) {
    if (used_.size() >= limit_) grow();
    std::size_t at = hash(state) & mask_;
    while (slots_[at].node >= 0) {
      if (slots_[at].state == state) {
        inserted = false;
        return &slots_[at];
      }
      at = (at + 1) & mask_;
    }
    slots_[at].state = state;
    slots_[at].improvements = 0;
    used_.push_back(static_cast<std::uint32_t>(at));
    inserted = true;
    return &slots_[at];
  }
  // Maps the state to the node, whether it was there or not.
  void set(StateId state, std::int32_t node) {
    bool inserted = false;
    find_or_insert(state, inserted)->node = node;
  }
  void clear() {
    for (std::uint32_t at : used_) slots_[at].node = -1;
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
  static std::size_t hash(StateId state) {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(state) * 2654435761u);
  }
  [[gnu::noinline]] void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    mask_ = slots_.size() - 1;
    limit_ = slots_.size() / 2;  // at most half full
    used_.clear();
    for (const Slot& slot : old) {
      if (slot.node < 0) continue;
      bool inserted = false;
      *find_or_insert(slot.state, inserted) = slot;
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> used_;
  std::size_t mask_ = 0;
  std::size_t limit_ = 0;  // the slots in use that make it grow
};

}  // namespace text_processing::fst::engine
