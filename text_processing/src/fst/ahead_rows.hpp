// What a walk asks ahead of its current place before it follows an arc: whether the lookahead of
// the state the arc leads to lets a path read on. It asks of the grammar's rows of one bit per
// lookahead (Grammar::Impl): the row of the class of the symbol ahead, and the row of the run of
// digits ahead with what follows it, or of a number's groups. A path that cannot read on can never
// be finished, so dropping it changes no result. Included only by the walk's sources.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fst/digit_groups.hpp"
#include "fst/engine_codes.hpp"
#include "fst/grammar_impl.hpp"

namespace text_processing::fst::engine {

class AheadRows {
 public:
  // Kept from one walk to the next for their memory.
  struct Buffers {
    std::vector<std::uint64_t> rows;  // of two places: the digit row and the span rows, asked at once
    std::vector<codes::SpanMark> span_marks[2];
  };

  AheadRows(const Grammar::Impl& grammar, Buffers& buffers)
      : ahead_bytes_(grammar.ahead_bytes.data()),
        class_rows_(grammar.class_rows.data()),
        digit_rows_(grammar.digit_rows.data()),
        span_rows_(grammar.span_rows.data()),
        span_digit_rows_(grammar.span_digit_rows.data()),
        words_(grammar.ahead_words),
        nothing_row_(class_rows_ + codes::kReadsNothingBit * words_),
        class_row_(class_rows_ + codes::lookahead_class(codes::kEnd) * words_),
        digit_row_(digit_rows_),
        buffers_(buffers) {}

  // A walk of `input` begins. `ask_groups`: a number's groups are asked of too, not only its run
  // of digits; a walk that the next text may take up asks nothing of them, for where it is taken
  // up depends only on the digits and what follows them.
  void start(std::string_view input, bool ask_groups) {
    input_ = input;
    ask_groups_ = ask_groups;
    run_begin_ = run_end_ = 0;
    run_follows_ = 0;
    run_grouped_ = false;
    buffers_.rows.resize(2 * words_);
  }

  // What lies ahead of the paths that read on from `place`: its symbol (a byte, or the end of the
  // text past the last) and the digits in a row from there.
  [[gnu::always_inline]] void at(std::size_t place) {
    look_at(place < input_.size() ? static_cast<unsigned char>(input_[place]) : codes::kEnd);
    digits_from(place);
  }

  // False when no path from a state of this lookahead reads the symbol ahead, the run of digits
  // ahead and what follows it. A state with arcs that read nothing is judged by its class alone;
  // any other by its own arcs. The class and the digits are asked at once, without a branch each.
  bool alive(std::uint32_t ahead) const {
    const std::size_t word = ahead >> 6;
    const unsigned bit = ahead & 63;
    if ((((class_row_[word] & digit_row_[word]) >> bit) & 1) == 0) return false;
    if (exact_ || reads_nothing(ahead)) return true;
    return (ahead_bytes_[ahead][static_cast<std::size_t>(symbol_ >> 6)] >> (symbol_ & 63)) & 1;
  }
  // Whether the states of this lookahead have arcs that read nothing.
  bool reads_nothing(std::uint32_t ahead) const { return (nothing_row_[ahead >> 6] >> (ahead & 63)) & 1; }

 private:
  void look_at(int symbol) {
    symbol_ = symbol;
    class_row_ = class_rows_ + static_cast<std::size_t>(codes::lookahead_class(symbol)) * words_;
    exact_ = codes::exact_class(symbol);
  }
  // The digits in a row from `place`, and then what follows them. The run is found once for all
  // its places.
  [[gnu::noinline]] void digits_from(std::size_t place) {
    // No digits: the row of none, which asks nothing of what follows.
    if (place >= input_.size() || !codes::is_digit_byte(static_cast<unsigned char>(input_[place]))) {
      digit_row_ = digit_rows_;
      return;
    }
    if (place < run_begin_ || place >= run_end_) {
      run_begin_ = run_end_ = place;
      while (run_end_ < input_.size() && codes::is_digit_byte(static_cast<unsigned char>(input_[run_end_]))) ++run_end_;
      run_follows_ = codes::follow_group(input_, run_end_);
      run_grouped_ = codes::groups_go_on(run_follows_);
    }
    const std::size_t digits = std::min<std::size_t>(run_end_ - place, codes::kManyDigits);
    digit_row_ = digit_rows_ + (static_cast<std::size_t>(run_follows_) * 64 + digits) * words_;
    // A number of one run asks nothing more of what follows it than its run does.
    if (digits > 0 && run_grouped_ && ask_groups_) digit_row_ = with_groups(place);
  }
  const std::uint64_t* with_groups(std::size_t place);

  // The grammar's rows (Grammar::Impl).
  const std::array<std::uint64_t, 4>* ahead_bytes_;
  const std::uint64_t* class_rows_;
  const std::uint64_t* digit_rows_;
  const std::uint64_t* span_rows_;
  const std::uint64_t* span_digit_rows_;
  std::size_t words_;
  const std::uint64_t* nothing_row_;  // the lookaheads of states with arcs that read nothing

  std::string_view input_;
  bool ask_groups_ = false;
  int symbol_ = codes::kEnd;        // the symbol ahead: a byte, or the end of the text
  const std::uint64_t* class_row_;  // the lookaheads that can read its class
  bool exact_ = true;               // its class is the symbol alone
  // The lookaheads that can read the digits in a row from the place (kManyDigits for that many or
  // more) and what follows them.
  const std::uint64_t* digit_row_;
  // The run of digits last found: where it begins and ends, its group of what follows, and whether
  // a mark and more digits follow it.
  std::size_t run_begin_ = 0, run_end_ = 0;
  int run_follows_ = 0;
  bool run_grouped_ = false;
  // The groups of the last two numbers found (with_groups()).
  struct KnownSpan {
    std::size_t begin = 0, to = 0;
    const std::uint64_t* follows_row = nullptr;
    const std::uint64_t* counts_row = nullptr;  // of the kind of marks
  };
  KnownSpan known_[2];
  std::size_t last_known_ = 0;
  std::size_t row_at_[2] = {SIZE_MAX, SIZE_MAX};  // the place of each row of the buffer
  Buffers& buffers_;
};

}  // namespace text_processing::fst::engine
