#include "fst/driver.hpp"
#include <algorithm>
#include <optional>

#include "fst/engine.hpp"
#include "fst/pieces.hpp"
#include "text.hpp"

namespace text_processing::fst::driver {

namespace {

constexpr std::string_view kMarks = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t from = i;
    text::next_code_point(s, i);
    out.emplace_back(s.substr(from, i - from));
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out.append(to);
  }
  out.append(s, at);
  s = std::move(out);
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string post_process_punct(std::string_view input_text, std::string_view output_text) {
  std::string input(input_text);
  if (text::contains(input, "``") && !text::contains(output_text, "``")) replace_all(input, "``", "\"");
  const std::vector<std::string> in = characters(input);
  std::vector<std::string> out = characters(output_text);
  const std::string space = " ";

  // The ASCII marks, then every other mark of the input that stands apart from words ("।", "«").
  std::vector<std::string> marks;
  for (char m : kMarks) marks.emplace_back(1, m);
  for (std::size_t k = 0; k < input.size();) {
    const std::size_t from = k;
    const char32_t c = text::next_code_point(input, k);
    if (c >= 0x80 && pieces::separates(c)) {
      std::string mark = input.substr(from, k - from);
      if (std::find(marks.begin(), marks.end(), mark) == marks.end()) marks.push_back(std::move(mark));
    }
  }
  for (const std::string& mark : marks) {
    const auto in_count = static_cast<std::size_t>(std::count(in.begin(), in.end(), mark));
    if (in_count == 0) continue;
    const bool equal = in_count == static_cast<std::size_t>(std::count(out.begin(), out.end(), mark));
    std::size_t i = 0;
    std::size_t o = 0;
    while (true) {
      auto in_at = std::find(in.begin() + static_cast<std::ptrdiff_t>(std::min(i, in.size())), in.end(), mark);
      if (in_at == in.end()) break;
      auto out_at = std::find(out.begin() + static_cast<std::ptrdiff_t>(std::min(o, out.size())), out.end(), mark);
      if (out_at == out.end()) break;
      o = static_cast<std::size_t>(out_at - out.begin());
      i = static_cast<std::size_t>(in_at - in.begin());
      const bool has_prev = o > 0 && i > 0;
      const bool has_next = o + 1 < out.size() && i + 1 < in.size();
      const bool valid = (has_prev && out[o - 1] == in[i - 1]) || (has_next && out[o + 1] == in[i + 1]);
      if (!equal && !valid) {
        ++i;
        continue;
      }
      if (has_prev) {
        if (out[o - 1] == space && in[i - 1] != space) {
          out[o - 1].clear();
        } else if (out[o - 1] != space && in[i - 1] == space) {
          out[o - 1] += space;
        }
      }
      if (has_next) {
        if (out[o + 1] == space && in[i + 1] != space) {
          out[o + 1].clear();
        } else if (out[o + 1] != space && in[i + 1] == space) {
          out[o] += space;
        }
      }
      ++o;
      ++i;
    }
  }
  std::string result;
  for (const auto& e : out) result += e;
  return result;
}

namespace {

// The pipeline on one piece: nothing when the tagger rejects it.
std::optional<std::string> normalize_piece(const Grammar* tagger, const Grammar* verbalizer, const Grammar* post,
                                           std::string_view input, std::string_view separator) {
  const auto tagged = engine::apply(tagger, pieces::mark_boundaries(input, separator.empty()));
  if (!tagged) return std::nullopt;
  const FieldList tokens = TagParser(*tagged).fields();

  std::string joined;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    std::string spoken;
    for (const std::string& ser : permute(FieldList{tokens[k]})) {
      if (auto v = engine::apply(verbalizer, ser)) {
        spoken = std::move(*v);
        break;
      }
    }
    if (k > 0) joined += separator;
    joined += spoken;
  }

  std::string t(text::trim(collapse_spaces(joined)));
  if (post != nullptr) {
    if (auto p = engine::apply(post, t)) t = std::move(*p);
  }
  for (std::string_view mark : {".", ",", "!", "?", ";", ":"}) {
    replace_all(t, std::string(" ") + std::string(mark), mark);
  }
  return collapse_spaces(post_process_punct(input, t));
}

}  // namespace

std::string normalize(const Grammar* tagger, const Grammar* verbalizer, const Grammar* post, std::string_view input,
                      std::string_view separator) {
  // Pieces are cut where no rule reaches across, so each is read as the whole text would be, and the
  // cost of a text is that of its pieces, each bounded.
  const std::vector<pieces::Piece> parts = pieces::cut(input, separator.empty());
  std::string out;
  bool read = false;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      const std::string_view gap = input.substr(parts[k - 1].end, parts[k].begin - parts[k - 1].end);
      out += pieces::holds_line_break(gap) ? std::string(gap) : gap.empty() ? std::string() : std::string(" ");
    }
    const std::string_view piece = input.substr(parts[k].begin, parts[k].end - parts[k].begin);
    std::optional<std::string> spoken;
    if (!parts[k].verbatim) spoken = normalize_piece(tagger, verbalizer, post, piece, separator);
    read = read || spoken.has_value();
    out += spoken ? *spoken : std::string(piece);
  }
  // A text the tagger reads nowhere comes back as it was, white space and all.
  if (!read) return std::string(input);
  return out;
}

}  // namespace text_processing::fst::driver
