// How walks of texts read in turn ended from the places where a copied run ended. From such a place
// the rest of a walk depends only on the grammar, on the place's paths (their states and costs, in
// order) and on the text left, so a later walk that meets the same there ends alike: a verbalizer's
// tokens of one kind end alike after their values. Included only by the walk's sources; built as
// C++17 too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fst/state_table.hpp"
#include "fst/text_table.hpp"

namespace text_processing::fst::engine {

class MemoizedEndings {
 public:
  // A place with more text left is walked on.
  static constexpr std::size_t kLongestRest = 256;
  // The endings a thread keeps before it starts again.
  static constexpr std::size_t kMostEndings = 4096;
  // The places of one walk whose endings are learned.
  static constexpr std::size_t kMostPending = 16;

  // A place whose ending is not known yet: its key, the nodes made before its paths' successors,
  // and its paths.
  struct Pending {
    std::string key;
    std::uint64_t hash = 0;
    std::size_t first = 0;
    std::vector<std::int32_t> paths;
  };
  // The places met once and not learned, by their keys' hashes: most places of a text whose values
  // never repeat are met only once, and learning each would cost more than the walk it saves. A
  // place is learned the second time it is met.
  class MetOnce {
   public:
    // The slots of its table; past half of them full it starts again.
    static constexpr std::size_t kSlots = std::size_t{1} << 12;
    // Whether the hash was noted before; notes it.
    bool again(std::uint64_t hash) {
      if (slots_.empty()) slots_.assign(kSlots, 0);
      std::size_t at = hash & (kSlots - 1);
      for (; slots_[at] != 0; at = (at + 1) & (kSlots - 1)) {
        if (slots_[at] == hash) return true;
      }
      if (++count_ * 2 > kSlots) {  // full: start again
        std::fill(slots_.begin(), slots_.end(), 0);
        count_ = 1;
        at = hash & (kSlots - 1);
      }
      slots_[at] = hash;
      return false;
    }

   private:
    std::vector<std::uint64_t> slots_;  // 0 for a free slot; the hashes are never 0
    std::size_t count_ = 0;
  };
  // Kept from one walk to the next for their memory.
  struct Buffers {
    std::vector<Pending> pending;
    std::string written;
    std::string tail;
    MetOnce met_once;
  };

  // `endings`, the thread's one table, maps a place (the key) to its ending: the number of the
  // path that the cheapest finished path left it by (-1 where none was finished), and the text
  // that path wrote after it.
  MemoizedEndings(TextTable& endings, Buffers& buffers) : endings_(endings), buffers_(buffers) {}

  // The ending of an earlier walk of `grammar` that met these paths with this text left, if any.
  // Otherwise a place met before is kept, and its ending learned once the walk is done.
  const TextTable::Entry* find(std::uint64_t grammar, const std::vector<std::int32_t>& paths, const Node* nodes,
                               std::string_view rest, std::size_t nodes_made);
  std::string_view text_of(const TextTable::Entry& ending) const { return endings_.text_of(ending); }

  bool learning() const { return pending_ > 0; }
  // Once the walk is done, the ending of each place find() kept: `found` is the node the cheapest
  // finished path ends at (-1: none) and `tail` what that path writes after it (an ending taken
  // from the table). `written_from(node, first, bytes)` writes into `bytes` what the path to `node`
  // wrote in the nodes numbered from `first` on, and gives the last node before them (below 0 for
  // none).
  template <class WrittenFrom>
  void learn(std::int32_t found, std::string_view tail, WrittenFrom written_from) {
    std::string& written = buffers_.written;
    // The tail may be an ending's text, which adding more endings moves.
    buffers_.tail.assign(tail);
    for (std::size_t k = 0; k < pending_; ++k) {
      const Pending& place = buffers_.pending[k];
      std::int32_t from = -1;
      written.clear();
      if (found >= 0) {
        const std::int32_t left_by = written_from(found, place.first, written);
        const auto it = std::find(place.paths.begin(), place.paths.end(), left_by);
        if (left_by < 0 || it == place.paths.end()) continue;  // not one of the place's paths: nothing to learn
        from = static_cast<std::int32_t>(it - place.paths.begin());
        written.append(buffers_.tail);
      }
      if (endings_.size() >= kMostEndings) break;  // cleared below
      if (endings_.find(place.key, place.hash) == nullptr) endings_.add(place.key, place.hash, written, from);
    }
    pending_ = 0;
    if (endings_.size() >= kMostEndings) endings_.clear();
  }

 private:
  TextTable& endings_;
  Buffers& buffers_;
  std::size_t pending_ = 0;  // the places of buffers_.pending that find() kept
};

}  // namespace text_processing::fst::engine
