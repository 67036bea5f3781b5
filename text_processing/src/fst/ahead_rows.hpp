// What a walk asks ahead of its current place before it follows an arc: whether the lookahead of
// the state the arc leads to lets a path read on. It asks of the grammar's rows of one bit per
// lookahead (Grammar::Impl): the row of the class of the symbol ahead, and the row of the run of
// digits ahead with what follows it, or of a number's groups. A path that cannot read on can never
// be finished, so dropping it changes no result. Included only by the walk's sources.
#pragma once

#include <algorithm>
#include <cassert>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fst/digit_groups.hpp"
#include "fst/engine_codes.hpp"
#include "fst/grammar_impl.hpp"

namespace text_processing::fst::engine {

// Rows of the grammar's, or of the buffer's, with their length: what std::span is to the C++20
// sources (these build as C++17 for the transducer library's headers). A build with assertions
// stops at a word asked past the end.
template <class T>
class Rows {
 public:
  Rows() = default;
  explicit Rows(const std::vector<T>& rows) : data_(rows.data()), size_(rows.size()) {}
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return data_[i];
  }
  // `count` of them from `first` on.
  Rows part(std::size_t first, std::size_t count) const {
    assert(first <= size_ && count <= size_ - first);
    return Rows(data_ + first, count);
  }

 private:
  Rows(const T* data, std::size_t size) : data_(data), size_(size) {}
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

class AheadRows {
 public:
  // Kept from one walk to the next for their memory.
  struct Buffers {
    std::vector<std::uint64_t> rows;  // of two places: the digit row and the span rows, asked at once
    std::vector<codes::SpanMark> span_marks[2];
  };

  // The grammar outlives every walk of it and its rows never change; the buffer is resized only
  // by start(), before any row of it is taken.
  AheadRows(const Grammar::Impl& grammar, Buffers& buffers)
      : ahead_bytes_(grammar.ahead_bytes),
        class_rows_(grammar.class_rows),
        digit_rows_(grammar.digit_rows),
        span_rows_(grammar.span_rows),
        span_digit_rows_(grammar.span_digit_rows),
        words_(grammar.ahead_words),
        nothing_row_(row(class_rows_, codes::kReadsNothingBit)),
        class_row_(row(class_rows_, static_cast<std::size_t>(codes::lookahead_class(codes::kEnd)))),
        digit_row_(row(digit_rows_, 0)),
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
    // Nothing found in another text is taken for this one's.
    known_[0] = known_[1] = KnownSpan{};
    row_at_[0] = row_at_[1] = SIZE_MAX;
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
    class_row_ = row(class_rows_, static_cast<std::size_t>(codes::lookahead_class(symbol)));
    exact_ = codes::exact_class(symbol);
  }
  // The digits in a row from `place`, and then what follows them. The run is found once for all
  // its places.
  [[gnu::noinline]] void digits_from(std::size_t place) {
    // No digits: the row of none, which asks nothing of what follows.
    if (place >= input_.size() || !codes::is_digit_byte(static_cast<unsigned char>(input_[place]))) {
      digit_row_ = row(digit_rows_, 0);
      return;
    }
    if (place < run_begin_ || place >= run_end_) {
      run_begin_ = run_end_ = place;
      while (run_end_ < input_.size() && codes::is_digit_byte(static_cast<unsigned char>(input_[run_end_]))) ++run_end_;
      run_follows_ = codes::follow_group(input_, run_end_);
      run_grouped_ = codes::groups_go_on(run_follows_);
    }
    const std::size_t digits = std::min<std::size_t>(run_end_ - place, codes::kManyDigits);
    digit_row_ = row(digit_rows_, static_cast<std::size_t>(run_follows_) * 64 + digits);
    // A number of one run asks nothing more of what follows it than its run does.
    if (digits > 0 && run_grouped_ && ask_groups_) digit_row_ = with_groups(place);
  }
  Rows<std::uint64_t> with_groups(std::size_t place);
  // Row `n` of a table of rows.
  Rows<std::uint64_t> row(const Rows<std::uint64_t>& table, std::size_t n) const {
    return table.part(n * words_, words_);
  }

  // The grammar's rows (Grammar::Impl).
  Rows<std::array<std::uint64_t, 4>> ahead_bytes_;
  Rows<std::uint64_t> class_rows_;
  Rows<std::uint64_t> digit_rows_;
  Rows<std::uint64_t> span_rows_;
  Rows<std::uint64_t> span_digit_rows_;
  std::size_t words_;
  Rows<std::uint64_t> nothing_row_;  // the lookaheads of states with arcs that read nothing

  std::string_view input_;
  bool ask_groups_ = false;
  int symbol_ = codes::kEnd;       // the symbol ahead: a byte, or the end of the text
  Rows<std::uint64_t> class_row_;  // the lookaheads that can read its class
  bool exact_ = true;              // its class is the symbol alone
  // The lookaheads that can read the digits in a row from the place (kManyDigits for that many or
  // more) and what follows them: a row of the grammar's, or of the buffer's (with_groups()).
  Rows<std::uint64_t> digit_row_;
  // The run of digits last found: where it begins and ends, its group of what follows, and whether
  // a mark and more digits follow it.
  std::size_t run_begin_ = 0, run_end_ = 0;
  int run_follows_ = 0;
  bool run_grouped_ = false;
  // The groups of the last two numbers found (with_groups()), and the numbers of their rows.
  struct KnownSpan {
    std::size_t begin = 0, to = 0;
    std::size_t follows_row = 0;  // of span_rows_
    std::size_t counts_row = 0;   // of span_digit_rows_: that of no digits, of the kind of marks
  };
  KnownSpan known_[2];
  std::size_t last_known_ = 0;
  std::size_t row_at_[2] = {SIZE_MAX, SIZE_MAX};  // the place of each row of the buffer
  Buffers& buffers_;
};

}  // namespace text_processing::fst::engine
