// What a walk of a short text leaves for the next text of the same grammar: the paths at each place
// of its text, so that the next walk starts where the two texts part instead of at their first
// byte (a verbalizer reads token after token that begin alike). Included only by the walk's
// sources; built as C++17 too.
//
// The paths at a place depend only on the text up to there and on what the steps into it looked
// at ahead: the byte there, the run of digits from there and what follows that run. So a walk is
// taken up at the last place that both texts reach alike in all of these. A place inside a copied
// run is never one: the run's nodes depend on where it ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::fst::engine {

class Resumption {
 public:
  // A longer text is walked afresh and leaves nothing.
  static constexpr std::size_t kLongestText = 1024;

  // What a walk has made so far: its nodes and its copied runs.
  struct Made {
    std::size_t nodes;
    std::size_t copies;
  };
  // What the walk had made before a place, and where its paths end among those noted.
  struct Place {
    std::uint32_t nodes;
    std::uint32_t copies;
    std::uint32_t paths_end;  // its paths are those from the place before's end to here
    bool closed;              // noted after the closure at the place: its step comes next
  };

  // A walk of `input` begins; `grammar` is the grammar's id, or 0 where the next walk may not
  // take this one up.
  void begin(std::uint64_t grammar, std::string_view input) {
    grammar_ = grammar;
    if (grammar == 0) return;
    text_.assign(input);
    if (places_.size() <= input.size()) {
      places_.resize(input.size() + 1);
      resumable_.resize(input.size() + 1);
    }
  }
  // Leaves nothing for the next walk.
  void forget() { grammar_ = 0; }

  // How many bytes `input` begins with alike with the last text of `grammar`, among the places
  // noted; 0 where the last walk was of another grammar.
  std::size_t shared_with(std::uint64_t grammar, std::string_view input) const;

  // The place where the last walk, of `grammar`, can be taken up for `input`: the last place both
  // texts reach alike, above 0; 0 where there is none.
  std::size_t find(std::uint64_t grammar, std::string_view input) const;
  // Takes the last walk up at `at` (found by find()): `paths` gets its paths there, and the places
  // after it are noted anew.
  Place take_up(std::size_t at, std::vector<std::int32_t>& paths);
  // Nothing is taken up: every place is noted anew.
  void drop() {
    noted_ = 0;
    paths_.clear();
    taken_.nodes = 0;
  }

  // Notes the paths at place `at`. Only a place reached by a step (`stepped`) can be taken up.
  void note(std::size_t at, bool stepped, Made made, const std::vector<std::int32_t>& paths) {
    if (at < noted_) return;  // taken up here: noted already
    if (stepped) paths_.insert(paths_.end(), paths.begin(), paths.end());
    places_[at] = place_of(made, false);
    resumable_[at] = stepped;
    noted_ = at + 1;
  }
  // Notes at once the places inside a copied run that ends at `to`, whose first byte is `from`:
  // none can be taken up, and only the last is looked at (as the place before the run's end).
  void note_run(std::size_t from, std::size_t to, Made made) {
    from = std::max(from, noted_);
    if (from >= to) return;
    std::memset(resumable_.data() + from, 0, to - from);
    places_[to - 1] = place_of(made, false);
    noted_ = to;
  }
  // Notes instead the paths at place `at` (the last noted) after their closure.
  void note_closed(std::size_t at, Made made, const std::vector<std::int32_t>& paths) {
    paths_.resize(at == 0 ? 0 : places_[at - 1].paths_end);
    paths_.insert(paths_.end(), paths.begin(), paths.end());
    places_[at] = place_of(made, true);
  }
  bool resumable(std::size_t at) const { return resumable_[at] != 0; }
  const Place& place(std::size_t at) const { return places_[at]; }

  // The nodes made before the place the walk was taken up at (0 where it was not): those the
  // walks before made, and whose outputs taken_output() keeps.
  std::size_t taken_nodes() const { return taken_.nodes; }
  // What the path to `node`, one of the paths of the place the walk was taken up at, wrote up to
  // there: found once by `written_from(node, bytes)` (false for a loop of remembered paths) while
  // walks are taken up at that place with the same paths, whose nodes are then the same. Null
  // where `node` is not one of them, or for such a loop.
  template <class WrittenFrom>
  const std::string* taken_output(std::int32_t node, WrittenFrom written_from) {
    const auto it = std::find(taken_.paths.begin(), taken_.paths.end(), node);
    if (it == taken_.paths.end()) return nullptr;
    const auto at = static_cast<std::size_t>(it - taken_.paths.begin());
    if (!taken_.known[at]) {
      if (!written_from(node, taken_.outputs[at])) return nullptr;
      taken_.known[at] = true;
    }
    return &taken_.outputs[at];
  }

 private:
  Place place_of(Made made, bool closed) const {
    return {static_cast<std::uint32_t>(made.nodes), static_cast<std::uint32_t>(made.copies),
            static_cast<std::uint32_t>(paths_.size()), closed};
  }
  // Whether the steps into place `at` of `input` looked at the same ahead as those into the same
  // place of the last text, both alike up to there.
  bool reads_alike(std::string_view input, std::size_t at) const;

  std::uint64_t grammar_ = 0;  // the id of the grammar the places are of; 0 for none
  std::string text_;
  std::vector<Place> places_;  // the first `noted_` are the last walk's
  std::vector<std::uint8_t> resumable_;
  std::size_t noted_ = 0;
  std::vector<std::int32_t> paths_;
  // The place the last walk was taken up at, and the outputs of its paths up to there.
  struct Taken {
    std::size_t at = 0;
    std::size_t nodes = 0;
    std::vector<std::int32_t> paths;
    std::vector<std::string> outputs;
    std::vector<bool> known;
  };
  Taken taken_;
};

}  // namespace text_processing::fst::engine
