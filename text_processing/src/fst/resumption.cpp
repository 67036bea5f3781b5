#include "fst/resumption.hpp"

#include "fst/digit_groups.hpp"

namespace text_processing::fst::engine {

namespace {

using codes::is_digit_byte;

bool digit_at(std::string_view text, std::size_t at) { return is_digit_byte(static_cast<unsigned char>(text[at])); }

// How many bytes the two texts begin with alike, of the first `most`: eight at a time.
std::size_t common_prefix(std::string_view one, std::string_view other, std::size_t most) {
  std::size_t same = 0;
  for (; same + 8 <= most; same += 8) {
    std::uint64_t word, other_word;
    std::memcpy(&word, one.data() + same, 8);
    std::memcpy(&other_word, other.data() + same, 8);
    if (word != other_word) break;
  }
  while (same < most && one[same] == other[same]) ++same;
  return same;
}

}  // namespace

std::size_t Resumption::shared_with(std::uint64_t grammar, std::string_view input) const {
  if (grammar_ != grammar) return 0;
  return common_prefix(text_, input, std::min({text_.size(), input.size(), noted_}));
}

bool Resumption::reads_alike(std::string_view input, std::size_t at) const {
  const std::string_view last = text_;
  // What follows a run of digits that ends at `end`: a mark and the digits after it.
  auto follows_alike = [&](std::size_t end) {
    return codes::follow_group(input, end) == codes::follow_group(last, end);
  };
  if (!digit_at(input, at)) {
    // A run that ends close enough before this place was judged by what follows it there.
    for (std::size_t end = at > codes::kFollowReach ? at - codes::kFollowReach : 1; end <= at; ++end) {
      if (digit_at(input, end - 1) && !digit_at(input, end) && !follows_alike(end)) return false;
    }
    return true;
  }
  // The run of digits from here, up to the longest that the walk tells apart, and what follows it.
  std::size_t end = at;
  while (end < last.size() && end < input.size() && end - at < codes::kManyDigits && digit_at(last, end) &&
         last[end] == input[end])
    ++end;
  if (end - at >= codes::kManyDigits) return true;
  return (end == input.size() || !digit_at(input, end)) && (end == last.size() || !digit_at(last, end)) &&
         follows_alike(end);
}

std::size_t Resumption::find(std::uint64_t grammar, std::string_view input) const {
  if (grammar_ != grammar) return 0;
  const std::size_t same = common_prefix(text_, input, std::min({text_.size(), input.size(), noted_}));
  for (std::size_t at = same; at-- > 1;) {
    if (resumable_[at] && reads_alike(input, at)) return at;
  }
  return 0;
}

Resumption::Place Resumption::take_up(std::size_t at, std::vector<std::int32_t>& paths) {
  const Place place = places_[at];
  const std::uint32_t begin = places_[at - 1].paths_end;
  noted_ = at + 1;
  paths.assign(paths_.begin() + begin, paths_.begin() + place.paths_end);
  paths_.resize(place.paths_end);
  if (taken_.nodes == 0 || taken_.at != at || taken_.nodes != place.nodes || taken_.paths != paths) {
    taken_.at = at;
    taken_.nodes = place.nodes;
    taken_.paths.assign(paths.begin(), paths.end());
    taken_.outputs.resize(paths.size());
    taken_.known.assign(paths.size(), false);
  }
  return place;
}

}  // namespace text_processing::fst::engine
