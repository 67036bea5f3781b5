#include "fst/driver.hpp"
#include "text.hpp"

namespace text_processing::fst::driver {

namespace {
bool is_name_char(char c) { return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_'; }
}  // namespace

void TagParser::skip_white_space() {
  while (pos_ < s_.size()) {
    std::size_t next = pos_;
    if (!text::is_white_space(text::next_code_point(s_, next))) return;
    pos_ = next;
  }
}

template <bool Build>
std::string TagParser::read_text_value() {
  skip_white_space();
  if (pos_ >= s_.size()) return {};
  if (s_[pos_] == '"') ++pos_;
  std::string value;
  while (pos_ < s_.size()) {
    const char c = s_[pos_++];
    if (c == '"' && (pos_ == s_.size() || s_[pos_] == ' ')) break;
    if constexpr (Build) value.push_back(c);
  }
  return value;
}

FieldList TagParser::fields() { return fields_at<true>(0); }

const std::vector<std::string_view>& TagParser::scan() {
  fields_at<false>(0);
  return written_;
}

template <bool Build>
FieldList TagParser::fields_at(std::size_t depth) {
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
      add({std::move(name), Val::order()});
      continue;
    }
    if (pos_ < s_.size() && s_[pos_] == ':') {
      ++pos_;
      add({std::move(name), Val::of_text(read_text_value<Build>())});
      continue;
    }
    if (pos_ < s_.size() && s_[pos_] == '{') ++pos_;
    FieldList nested = fields_at<Build>(depth + 1);
    if (stopped_) break;  // too deep: keep only what was complete before it
    skip_white_space();
    if (pos_ < s_.size() && s_[pos_] == '}') ++pos_;
    add({std::move(name), Val::of_list(std::move(nested))});
  }
  return out;
}

}  // namespace text_processing::fst::driver
