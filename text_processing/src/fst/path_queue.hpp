// The paths that a walk's closure has yet to follow, cheapest first. Included only by the walk's
// sources; built as C++17 too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace text_processing::fst::engine {

// A path in the queue as one number that orders as (cost, node) does: the cost's bits turned so
// that they sort as the float does (both zeros as one), then the node.
inline std::uint64_t queue_key(float cost, std::int32_t node) {
  std::uint32_t bits;
  const float positive_zero = cost + 0.0f;  // -0 becomes +0
  std::memcpy(&bits, &positive_zero, sizeof bits);
  bits = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
  return (std::uint64_t{bits} << 32) | static_cast<std::uint32_t>(node);
}
inline float key_cost(std::uint64_t key) {
  auto bits = static_cast<std::uint32_t>(key >> 32);
  bits = (bits & 0x80000000u) ? (bits & 0x7FFFFFFFu) : ~bits;
  float cost;
  std::memcpy(&cost, &bits, sizeof cost);
  return cost;
}
inline std::int32_t key_node(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }

// Arcs that read nothing mostly weigh nothing, so the paths a closure makes mostly join the queue
// in rising order (no cheaper than the path they leave, each new node numbered past the last): those
// wait in a plain run. The others (the paths the closure starts from, which come in no useful order
// and are few) wait in a binary heap.
class PathQueue {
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
    const std::uint64_t key = heap_.back();
    heap_.pop_back();
    return key;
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
  std::vector<std::uint64_t> run_;   // rising
  std::size_t head_ = 0;             // the first of the run still waiting
  std::vector<std::uint64_t> heap_;  // least first
};

}  // namespace text_processing::fst::engine
