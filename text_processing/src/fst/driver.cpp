#include "fst/driver.hpp"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "fst/text_table.hpp"
#include "fst/engine.hpp"
#include "fst/pieces.hpp"
#include "text.hpp"

namespace text_processing::fst::driver {

namespace {

// The first and the last character of a text: letters or digits, or neither.
bool word_character(char32_t c) { return text::is_letter(c) || (c >= U'0' && c <= U'9'); }
bool begins_with_word_character(std::string_view s) {
  std::size_t i = 0;
  return !s.empty() && word_character(text::next_code_point(s, i));
}
bool ends_with_word_character(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0 && text::is_continuation_byte(s[i - 1])) --i;
  if (i == 0) return false;
  --i;
  return word_character(text::next_code_point(s, i));
}

// Whether two spaces stand together anywhere: eight bytes at a time, with the last of each eight
// carried to the next.
bool has_two_spaces(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  bool after_space = false;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, text.data() + i, 8);
    const std::uint64_t differs = block ^ (kOnes * ' ');
    const std::uint64_t spaces = ((differs - kOnes) & ~differs & (kOnes << 7)) >> 7;  // 1 in each byte that is a space
    if ((spaces & (spaces >> 8)) != 0 || (after_space && (spaces & 1))) return true;
    after_space = (spaces >> 56) != 0;
  }
  for (; i < text.size(); ++i) {
    const bool space = text[i] == ' ';
    if (space && after_space) return true;
    after_space = space;
  }
  return false;
}

// Each run of spaces as one space, written without a branch per byte.
std::string collapse_spaces(std::string_view s) {
  if (!has_two_spaces(s)) return std::string(s);
  std::string out(s.size(), '\0');
  char* o = out.data();
  bool after_space = false;
  for (const char c : s) {
    const bool space = c == ' ';
    *o = c;
    o += !(space && after_space);
    after_space = space;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// What the verbalizer said for each kind of token already spoken in a text, by what the tagger
// wrote for it: a text that repeats its tokens ("$1$1$1...") has each kind spoken once.
class Remembered {
 public:
  // What the verbalizer says for the token, valid until the next call.
  std::string_view speak(const Grammar* verbalizer, std::string_view written) {
    const std::uint64_t h = TextTable::hash(written);
    if (const TextTable::Entry* e = spoken_.find(written, h)) return spoken_.text_of(*e);
    std::string& spoken = last_;
    spoken.clear();
    // Most tokens are taken in the order the tagger wrote them: that one is written straight from
    // the tag, and the fields are built only for the orders after it.
    std::string& first = first_;
    const bool wrote_first = TagParser(written).first_serialization(first);
    if (wrote_first) {
      if (auto v = engine::apply(verbalizer, first, true)) spoken = std::move(*v);
    }
    if (!wrote_first || spoken.empty()) {
      TagParser parser(written);
      const FieldList one = parser.fields();
      first_taken(one, [&](const std::string& ser) {
        if (wrote_first && ser == first) return false;  // refused already
        auto v = engine::apply(verbalizer, ser, true);
        if (v) spoken = std::move(*v);
        return v.has_value();
      });
    }
    if (spoken_.size() < kMaxRemembered && spoken_.bytes() + written.size() + spoken.size() <= kMaxTextBytes) {
      return spoken_.text_of(spoken_.add(written, h, spoken, 0));
    }
    return spoken;
  }

 private:
  static constexpr std::size_t kMaxRemembered = 4096;
  static constexpr std::size_t kMaxTextBytes = std::size_t{1} << 24;
  TextTable spoken_;
  std::string last_;   // the last token's, where it is not remembered
  std::string first_;  // its first serialization
};

// The tokens of a piece the tagger read, spoken and joined as the piece joined them.
std::string speak_piece(const Grammar* verbalizer, const Grammar* post, std::string_view tagged,
                        std::string_view separator, Remembered& remembered) {
  TagParser parser(tagged);
  const std::vector<std::string_view>& tokens = parser.scan();
  const std::vector<bool>& glued = parser.glued();

  // Each spoken token where its written one stood: glued to the one before where the input had no
  // white space between them, so no space is ever put inside a word or before a mark that had none;
  // but two words that meet are spaced.
  std::string joined;
  bool spaced = false;  // white space stood somewhere since the last token spoken
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    spaced = spaced || !(k < glued.size() && glued[k]);
    const std::string_view spoken = remembered.speak(verbalizer, tokens[k]);
    const std::string_view words = text::trim(spoken);
    if (words.empty()) {
      // A token of white space (where words are not spaced) is the space itself.
      if (!spoken.empty() && !joined.empty()) joined += ' ';
      continue;
    }
    // Two spoken tokens glued in the input ("$1$1") are still two words apart.
    const bool apart = spaced || (ends_with_word_character(joined) && begins_with_word_character(words));
    if (!joined.empty() && apart) joined += separator;
    joined += words;
    spaced = false;
  }

  std::string t(text::trim(collapse_spaces(joined)));
  if (post == nullptr) return t;  // no two spaces left to meet
  if (auto p = engine::apply(post, t)) t = std::move(*p);
  return collapse_spaces(t);
}

}  // namespace

std::string normalize(const Grammar* tagger, const Grammar* verbalizer, const Grammar* post, std::string_view input,
                      std::string_view separator) {
  // Pieces are cut where no rule reaches across, so each is read as the whole text would be, and the
  // cost of a text is that of its pieces, each bounded. The tagger reads the pieces of a stretch of
  // the text one after another, and then the verbalizer speaks their tokens, so that each walks its
  // own grammar while its states are still at hand; a stretch holds a bounded amount of tagged text.
  constexpr std::size_t kStretchBytes = std::size_t{1} << 16;
  const std::vector<pieces::Piece> parts = pieces::cut(input, separator.empty());
  std::string out;
  bool read = false;
  Remembered remembered;
  std::vector<std::optional<std::string>> tagged;
  for (std::size_t begin = 0; begin < parts.size();) {
    tagged.clear();
    std::size_t held = 0;
    std::size_t end = begin;
    for (; end < parts.size() && (end == begin || held < kStretchBytes); ++end) {
      const std::string_view piece = input.substr(parts[end].begin, parts[end].end - parts[end].begin);
      tagged.push_back(parts[end].verbatim ? std::nullopt
                                           : engine::apply(tagger, pieces::mark_boundaries(piece, separator.empty())));
      if (tagged.back()) held += tagged.back()->size();
    }
    for (std::size_t k = begin; k < end; ++k) {
      if (k > 0) {
        const std::string_view gap = input.substr(parts[k - 1].end, parts[k].begin - parts[k - 1].end);
        out += pieces::holds_line_break(gap) ? std::string(gap) : gap.empty() ? std::string() : std::string(" ");
      }
      const std::optional<std::string>& piece_tagged = tagged[k - begin];
      read = read || piece_tagged.has_value();
      std::string spoken_piece;
      if (piece_tagged) spoken_piece = speak_piece(verbalizer, post, *piece_tagged, separator, remembered);
      const std::string_view spoken =
          piece_tagged ? std::string_view(spoken_piece) : input.substr(parts[k].begin, parts[k].end - parts[k].begin);
      // A piece cut out of a run of glued tokens is spaced from the one before as two tokens
      // glued inside a piece are.
      if (parts[k].glued && !separator.empty() && ends_with_word_character(out) && begins_with_word_character(spoken)) {
        out += separator;
      }
      out += spoken;
    }
    begin = end;
  }
  // A text the tagger reads nowhere comes back as it was, white space and all.
  if (!read) return std::string(input);
  return out;
}

}  // namespace text_processing::fst::driver
