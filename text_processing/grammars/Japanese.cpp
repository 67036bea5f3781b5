// The Japanese tagger and verbalizer.
#include <array>
#include <string>
#include <string_view>

#include "Common.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

std::string ja_words(int n) {
  if (n == 0) return "零";
  static const std::array<const char*, 4> units{"", "十", "百", "千"};
  std::string out;
  for (int p = 3; p >= 0; --p) {
    int pow10 = 1;
    for (int k = 0; k < p; ++k) pow10 *= 10;
    const int d = (n / pow10) % 10;
    if (d == 0) continue;
    if (!(p > 0 && d == 1)) out += kHanDigits[static_cast<std::size_t>(d)];
    out += units[static_cast<std::size_t>(p)];
  }
  return out;
}

Rule japanese_cardinal() {
  std::vector<Group> groups;
  for (const char* unit : {"", "万", "億", "兆"}) {
    auto lead = [unit](int n) { return ja_words(n) + unit; };
    auto tail = [unit](int n) { return n == 0 ? std::string() : ja_words(n) + unit; };
    groups.push_back(group_of(4, lead, tail));
  }
  return grouped_cardinal(groups, "零");
}

}  // namespace

LanguageGrammars japanese() {
  Rule c = with_grouping(japanese_cardinal(), {","});
  auto w = [](int n) { return ja_words(n); };
  Language l{"", w, c, "マイナス", ".", "点", digit_words(w, ""), "一",
             {{{"¥", "￥"}, "円", "円", "銭", "銭"}, {{"$"}, "ドル", "ドル", "セント", "セント"}, {{"€"}, "ユーロ", "ユーロ", "セント", "セント"}},
             han_classes(c, w, false)};
  l.classes.push_back(range_block(c, "から", "対", ""));
  return assemble(std::move(l), true);
}

}  // namespace text_processing::grammars
