#include "sentence.hpp"

#include "text.hpp"

namespace text_processing::sentence {

namespace {

bool is_edge_punctuation(char32_t c) {
  switch (c) {
    case '!':
    case '"':
    case '(':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case '[':
    case ']':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

bool is_split_mark(char32_t c) {
  switch (c) {
    case '!':
    case '\'':
    case '(':
    case ')':
    case '?':
    case '[':
    case ']':
    case '{':
    case '}':
    case 0x00A7:
    case 0x2013:
      return true;
    default:
      return false;
  }
}

bool is_closing_mark(char32_t c) { return c == '!' || c == ')' || c == '?' || c == ']' || c == '}' || c == 0x2013; }

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view trimmed) {
  std::vector<Pretoken> tokens;
  auto words = text::split_white_space(trimmed);
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string_view word = words[w];
    std::string_view space = w == 0 ? "" : " ";
    auto emit = [&](std::string_view piece) {
      tokens.push_back({std::string(piece), space});
      space = "";
    };
    // Character boundaries of the word.
    std::vector<std::size_t> starts;
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < word.size();) {
      starts.push_back(i);
      cps.push_back(text::next_code_point(word, i));
    }
    starts.push_back(word.size());
    const std::size_t n = cps.size();
    std::size_t lead = 0;
    while (lead < n && is_edge_punctuation(cps[lead])) ++lead;
    if (lead == n) {
      for (std::size_t k = 0; k < n; ++k) emit(word.substr(starts[k], starts[k + 1] - starts[k]));
      continue;
    }
    std::size_t trail = 0;
    while (trail < n - lead && is_edge_punctuation(cps[n - 1 - trail])) ++trail;
    for (std::size_t k = 0; k < lead; ++k) emit(word.substr(starts[k], starts[k + 1] - starts[k]));
    std::size_t piece = lead;
    for (std::size_t k = lead; k < n - trail; ++k) {
      if (!is_split_mark(cps[k])) continue;
      if (k > piece) emit(word.substr(starts[piece], starts[k] - starts[piece]));
      emit(word.substr(starts[k], starts[k + 1] - starts[k]));
      piece = k + 1;
    }
    if (n - trail > piece) emit(word.substr(starts[piece], starts[n - trail] - starts[piece]));
    for (std::size_t k = n - trail; k < n; ++k) emit(word.substr(starts[k], starts[k + 1] - starts[k]));
  }
  return tokens;
}

void push_detokenized(std::string& out, std::string_view space_before, std::string_view piece) {
  if (!space_before.empty()) {
    out += space_before;
  } else if (!out.empty() && is_closing_mark(text::last_code_point(out)) && !piece.empty() &&
             (text::is_ascii_letter(piece[0]) || text::is_ascii_digit(piece[0]))) {
    out += ' ';
  }
  out += piece;
}

Tokens tokenize(std::string_view trimmed) {
  Tokens t;
  t.list = pretokenize(trimmed);
  t.at.reserve(t.list.size());
  t.joined.reserve(trimmed.size());
  for (std::size_t k = 0; k < t.list.size(); ++k) {
    if (k > 0) t.joined += t.list[k].space_before;
    t.at.emplace_back(t.joined.size(), t.joined.size() + t.list[k].text.size());
    t.joined += t.list[k].text;
  }
  return t;
}

std::string run(const Tokens& tokenized, std::uint32_t limit, const Chain& chain) {
  const auto& tokens = tokenized.list;
  const std::size_t count = tokens.size();
  const std::size_t max_span = limit == 0 ? 1 : limit;

  std::string out;
  out.reserve(tokenized.joined.size() + 16);
  std::vector<std::pair<std::size_t, std::size_t>> offsets;
  std::size_t start = 0;
  bool joined = false;     // the last piece joins the next one
  bool rewritten = false;  // the last piece is a rewritten span
  while (start < count) {
    std::size_t longest = std::min(count - start, max_span);
    std::optional<std::pair<Answer, std::size_t>> kept;
    const std::size_t base = tokenized.at[start].first;
    offsets.clear();
    for (std::size_t k = start; k < start + longest; ++k)
      offsets.emplace_back(tokenized.at[k].first - base, tokenized.at[k].second - base);
    // Longest first: the first span that yields a candidate covers the most tokens, and no shorter
    // span from the same start can displace it, so the search stops there.
    for (std::size_t end = start + longest; end > start && !kept; --end) {
      std::string_view span_text = std::string_view(tokenized.joined).substr(base, tokenized.at[end - 1].second - base);
      auto answer =
          chain(Span{span_text, std::span(offsets.data(), end - start), std::span<const Pretoken>(tokens.data(), start),
                     std::span<const Pretoken>(tokens.data() + end, count - end), rewritten});
      if (!answer) continue;
      std::string_view result = text::trim(answer->text);
      if (result.empty() || result == span_text) continue;
      kept.emplace(std::move(*answer), end);
    }
    std::string_view space = joined ? "" : tokens[start].space_before;
    if (kept) {
      const Answer& chosen = kept->first;
      if (chosen.join_before && !out.empty()) {
        out += chosen.text;
      } else {
        push_detokenized(out, space, chosen.text);
      }
      joined = chosen.join_after;
      rewritten = true;
      start = kept->second;
    } else {
      push_detokenized(out, space, tokens[start].text);
      joined = rewritten = false;
      ++start;
    }
  }
  return out;
}

}  // namespace text_processing::sentence
