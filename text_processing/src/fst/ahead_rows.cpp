#include "fst/ahead_rows.hpp"

#include <algorithm>

namespace text_processing::fst::engine {

using namespace codes;

// The digit row of `place` (a digit of a number of groups) asked at once with the rows of the
// groups that follow: what follows the last, the kind of marks between them and how many digits
// they hold. Each place's row is made once and each number's groups found once; the last two of
// each are kept, so that a walk that looks ahead to a copied run's end and back finds each once.
Rows<std::uint64_t> AheadRows::with_groups(std::size_t place) {
  const std::size_t first = (place & 1) * words_;
  const Rows<std::uint64_t> made = Rows<std::uint64_t>(buffers_.rows).part(first, words_);
  if (row_at_[place & 1] == place) return made;
  auto within = [place](const KnownSpan& known) { return place >= known.begin && place < known.to; };
  if (!within(known_[last_known_])) last_known_ ^= 1;
  KnownSpan& span = known_[last_known_];
  std::vector<SpanMark>& marks = buffers_.span_marks[last_known_];
  if (!within(span)) {
    const Span found = span_from(input_, place, marks);
    span.begin = place;
    span.to = found.end;
    const auto kind = static_cast<std::size_t>(found.kind);
    span.follows_row = kind * kFollowGroups + static_cast<std::size_t>(follow_group(input_, found.end));
    span.counts_row = kind * 64;
  }
  // The digits left: the bytes left but those of the marks after this place.
  const auto after =
      std::upper_bound(marks.begin(), marks.end(), place, [](std::size_t p, const SpanMark& m) { return p < m.end; });
  const std::size_t marks_before = after == marks.begin() ? 0 : (after - 1)->bytes;
  const std::size_t marks_after = marks.empty() ? 0 : marks.back().bytes - marks_before;
  const std::size_t left = span.to - place - marks_after;
  const Rows<std::uint64_t> follows = row(span_rows_, span.follows_row);
  const Rows<std::uint64_t> counts = row(span_digit_rows_, span.counts_row + std::min<std::size_t>(left, kManyDigits));
  for (std::size_t w = 0; w < words_; ++w) buffers_.rows[first + w] = digit_row_[w] & follows[w] & counts[w];
  row_at_[place & 1] = place;
  return made;
}

}  // namespace text_processing::fst::engine
