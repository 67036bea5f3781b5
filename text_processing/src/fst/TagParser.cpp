#include "fst/driver.hpp"
#include "text.hpp"

namespace text_processing::fst::driver {

namespace {
bool is_name_char(char c) { return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_'; }
}  // namespace

void TagParser::skip_white_space() {
  while (pos_ < s_.size()) {
    const auto b = static_cast<unsigned char>(s_[pos_]);
    if (b < 0x80) {  // most of a tag: no need to decode
      if (b != ' ' && (b < 0x09 || b > 0x0D)) return;
      ++pos_;
      continue;
    }
    std::size_t next = pos_;
    if (!text::is_white_space(text::next_code_point(s_, next))) return;
    pos_ = next;
  }
}

std::string_view TagParser::read_text_value() {
  skip_white_space();
  if (pos_ >= s_.size()) return {};
  if (s_[pos_] == '"') ++pos_;
  const std::size_t begin = pos_;
  // The value ends at the first quote before a space or the end.
  for (std::size_t q = s_.find('"', pos_); q != std::string_view::npos; q = s_.find('"', q + 1)) {
    if (q + 1 == s_.size() || s_[q + 1] == ' ') {
      pos_ = q + 1;
      return s_.substr(begin, q - begin);
    }
  }
  pos_ = s_.size();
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
    const std::string_view between = s_.substr(gap, pos_ - gap);
    const bool glued = !between.empty() && between.find_first_not_of(kGluedGap) == std::string_view::npos;
    const std::size_t name_start = pos_;
    auto add = [&](Field f) {
      if (depth == 0) {
        glued_.push_back(glued);
        written_.push_back(s_.substr(name_start, pos_ - name_start));
      }
      if constexpr (Build) out.push_back(std::move(f));
    };
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    if (pos_ == name_start) break;  // malformed: every level stops here
    const std::string_view name_text = s_.substr(name_start, pos_ - name_start);
    std::string name = Build ? std::string(name_text) : std::string();
    skip_white_space();
    if (name_text == "preserve_order") {
      if (pos_ < s_.size() && s_[pos_] == ':') ++pos_;
      skip_white_space();
      while (pos_ < s_.size() && text::is_ascii_letter(s_[pos_])) ++pos_;
      if constexpr (M == Mode::write) written_to_->append(name_text).append(": true ");
      add({std::move(name), Val::order()});
      continue;
    }
    if (pos_ < s_.size() && s_[pos_] == ':') {
      ++pos_;
      const std::string_view value = read_text_value();
      if constexpr (M == Mode::write) written_to_->append(name_text).append(": \"").append(value).append("\" ");
      add({std::move(name), Val::of_text(Build ? std::string(value) : std::string())});
      continue;
    }
    if (pos_ < s_.size() && s_[pos_] == '{') ++pos_;
    if constexpr (M == Mode::write) written_to_->append(" ").append(name_text).append(" { ");
    FieldList nested = fields_at<M>(depth + 1);
    if (stopped_) break;  // too deep: keep only what was complete before it
    skip_white_space();
    if (pos_ < s_.size() && s_[pos_] == '}') ++pos_;
    if constexpr (M == Mode::write) written_to_->append(" } ");
    add({std::move(name), Val::of_list(std::move(nested))});
  }
  return out;
}

}  // namespace text_processing::fst::driver
