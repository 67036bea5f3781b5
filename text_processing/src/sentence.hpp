// Sentence machinery shared by the spoken-to-written and written-to-spoken drivers: the tokenizer,
// the detokenizer and the longest-span search over a class chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::sentence {

struct Pretoken {
  std::string text;               // never empty
  std::string_view space_before;  // "" or " "
};

std::vector<Pretoken> pretokenize(std::string_view trimmed);
void push_detokenized(std::string& out, std::string_view space_before, std::string_view piece);

// One span as the class chain sees it: its text and, for each of its tokens, where that token's
// text lies in it (begin, end byte offsets); and the tokens of the input before and after it, for
// the readings that depend on the words around the span.
struct Span {
  std::string_view text;
  std::span<const std::pair<std::size_t, std::size_t>> tokens;
  std::span<const Pretoken> before;
  std::span<const Pretoken> after;
  bool after_rewrite = false;  // the token before the span ends a span the chain rewrote
};

// What the first answering class of the chain gave, untrimmed, with that class's priority. A mark
// written as text is joins the word before it ("really?") or the one after it ("(aside").
struct Answer {
  std::string text;
  std::uint8_t priority = 0;
  bool join_before = false;
  bool join_after = false;
};

using Chain = std::function<std::optional<Answer>(const Span&)>;

// The tokens of a trimmed text and the text they make when joined again, each token with its
// space before it: every span's text is a view of `joined`, token k lying at `at[k]`.
struct Tokens {
  std::vector<Pretoken> list;
  std::string joined;
  std::vector<std::pair<std::size_t, std::size_t>> at;
};
Tokens tokenize(std::string_view trimmed);

// From each token, keeps the longest span (up to `limit` tokens; 0 counts as 1) whose chain answer
// changes the text.
std::string run(const Tokens& tokens, std::uint32_t limit, const Chain& chain);

}  // namespace text_processing::sentence
