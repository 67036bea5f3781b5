#include <array>
#include <cstdint>
#include <cstring>

#include "fst/driver.hpp"
#include "text.hpp"

namespace text_processing::fst::driver {

namespace {

// What each byte is to the parser: part of a name, white space of one byte, or the first byte of a
// character that may be white space.
enum : std::uint8_t { kOther = 0, kName = 1, kSpace = 2, kWide = 3 };
constexpr std::array<std::uint8_t, 256> kBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kName;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kName;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kName;
  t['_'] = kName;
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[static_cast<std::size_t>(c)] = kSpace;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = kWide;
  return t;
}();
std::uint8_t kind(char c) { return kBytes[static_cast<unsigned char>(c)]; }

}  // namespace

// Most of a tag is ASCII: a character is decoded only where a byte may begin a wider white space.
inline void TagParser::skip_white_space() {
  const std::size_t n = s_.size();
  while (pos_ < n) {
    const std::uint8_t k = kind(s_[pos_]);
    if (k == kSpace) {
      ++pos_;
      continue;
    }
    if (k != kWide) return;
    std::size_t next = pos_;
    if (!text::is_white_space(text::next_code_point(s_, next))) return;
    pos_ = next;
  }
}

std::string_view TagParser::read_text_value() {
  skip_white_space();
  const std::size_t n = s_.size();
  if (pos_ >= n) return {};
  if (s_[pos_] == '"') ++pos_;
  const std::size_t begin = pos_;
  // The value ends at the first quote before a space or the end.
  const char* const data = s_.data();
  for (const char* q = static_cast<const char*>(std::memchr(data + pos_, '"', n - pos_)); q != nullptr;
       q = static_cast<const char*>(std::memchr(q + 1, '"', static_cast<std::size_t>(data + n - q - 1)))) {
    const auto at = static_cast<std::size_t>(q - data);
    if (at + 1 == n || data[at + 1] == ' ') {
      pos_ = at + 1;
      return s_.substr(begin, at - begin);
    }
  }
  pos_ = n;
  return s_.substr(begin);
}

FieldList TagParser::fields() { return fields_at<Mode::build>(0); }

const std::vector<std::string_view>& TagParser::scan() {
  fields_at<Mode::scan>(0);
  return written_;
}

bool TagParser::first_serialization(std::string& out) {
  out.clear();
  written_to_ = &out;
  fields_at<Mode::write>(0);
  written_to_ = nullptr;
  return !stopped_;
}

template <TagParser::Mode M>
FieldList TagParser::fields_at(std::size_t depth) {
  constexpr bool Build = M == Mode::build;
  FieldList out;
  if (depth > kMaxTagDepth) {
    stopped_ = true;
    return out;
  }
  while (!stopped_) {
    const std::size_t gap = pos_;
    skip_white_space();
    if (pos_ >= s_.size() || s_[pos_] == '}') break;
    const std::size_t name_start = pos_;
    // Only the top level's fields are noted, with whether the tagger wrote them glued to the one before.
    auto add = [&]([[maybe_unused]] auto make) {
      if (depth == 0) {
        const std::string_view between = s_.substr(gap, name_start - gap);
        glued_.push_back(!between.empty() && between.find_first_not_of(kGluedGap) == std::string_view::npos);
        written_.push_back(s_.substr(name_start, pos_ - name_start));
      }
      if constexpr (Build) out.push_back(make());
    };
    while (pos_ < s_.size() && kind(s_[pos_]) == kName) ++pos_;
    if (pos_ == name_start) break;  // malformed: every level stops here
    const std::string_view name_text = s_.substr(name_start, pos_ - name_start);
    skip_white_space();
    if (name_text == "preserve_order") {
      if (pos_ < s_.size() && s_[pos_] == ':') ++pos_;
      skip_white_space();
      while (pos_ < s_.size() && text::is_ascii_letter(s_[pos_])) ++pos_;
      if constexpr (M == Mode::write) written_to_->append(name_text).append(": true ");
      add([&] { return Field{std::string(name_text), Val::order()}; });
      continue;
    }
    if (pos_ < s_.size() && s_[pos_] == ':') {
      ++pos_;
      const std::string_view value = read_text_value();
      if constexpr (M == Mode::write) written_to_->append(name_text).append(": \"").append(value).append("\" ");
      add([&] { return Field{std::string(name_text), Val::of_text(std::string(value))}; });
      continue;
    }
    if (pos_ < s_.size() && s_[pos_] == '{') ++pos_;
    if constexpr (M == Mode::write) written_to_->append(" ").append(name_text).append(" { ");
    FieldList nested = fields_at<M>(depth + 1);
    if (stopped_) break;  // too deep: keep only what was complete before it
    skip_white_space();
    if (pos_ < s_.size() && s_[pos_] == '}') ++pos_;
    if constexpr (M == Mode::write) written_to_->append(" } ");
    add([&] { return Field{std::string(name_text), Val::of_list(std::move(nested))}; });
  }
  return out;
}

}  // namespace text_processing::fst::driver
