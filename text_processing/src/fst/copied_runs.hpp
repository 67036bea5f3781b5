// Runs of the text that a walk's paths copy whole. Where every path of a place stays in a state that
// copies each byte it reads (a value in a verbalizer's token, say), the walk makes one node per path
// for the whole run instead of one per byte; the node's label names the run, whose output is the
// text itself. Included only by the walk's sources; built as C++17 too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "text.hpp"

namespace text_processing::fst::engine {

class CopiedRuns {
 public:
  // Where the run that paths copying `copied` bytes read from `at` ends, or `at` where there is
  // none worth a node: a run of fewer than two bytes is stepped over byte by byte. The last arcs of
  // a run are judged by what follows the run, as their steps would judge them: where
  // `alive_before(end)` says a path would be dropped there, the run stops a byte short, before a
  // byte every path copies.
  template <class AliveBefore>
  static std::size_t run_end(const text::ByteSet& copied, std::string_view input, std::size_t at,
                             AliveBefore alive_before) {
    std::size_t end = text::span_of(copied, input, at);
    if (end - at < 2) return at;
    if (!alive_before(end) && (--end - at < 2 || !alive_before(end))) return at;
    return end;
  }

  // A node that stands for a run has a label below 0; written labels are 0 and above.
  static bool names_run(std::int32_t label) { return label < 0; }

  // Notes the run of `length` bytes from `at`; gives the label of a node that stands for it.
  std::int32_t add(std::size_t at, std::size_t length) {
    const auto label = -1 - static_cast<std::int32_t>(runs_.size());
    runs_.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(length));
    return label;
  }
  // What the node labelled so wrote: its run of `input`.
  std::string_view text(std::int32_t label, std::string_view input) const {
    const auto [at, length] = runs_[static_cast<std::size_t>(-1 - label)];
    return input.substr(at, length);
  }

  std::size_t size() const { return runs_.size(); }
  // A walk taken up at a place keeps the runs copied before it.
  void keep(std::size_t count) { runs_.resize(count); }
  void clear() { runs_.clear(); }
  std::size_t capacity() const { return runs_.capacity(); }
  void release() { std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(runs_); }

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_;  // where each begins, how long
};

}  // namespace text_processing::fst::engine
