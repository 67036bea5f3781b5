// The Chinese tagger and verbalizer.
#include <array>
#include <string>
#include <string_view>

#include "Common.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

std::string zh_words(int n, bool head = true) {
  if (n == 0) return kHanDigits[0];
  static const std::array<const char*, 4> units{"", "十", "百", "千"};
  std::string out;
  bool zero_pending = false;
  for (int p = 3; p >= 0; --p) {
    int pow10 = 1;
    for (int k = 0; k < p; ++k) pow10 *= 10;
    const int d = (n / pow10) % 10;
    if (d == 0) {
      if (!out.empty()) zero_pending = true;
      continue;
    }
    if (zero_pending) out += kHanDigits[0];
    zero_pending = false;
    // 10..19 are said 十, 十一 ... at the head of the number.
    if (!(head && p == 1 && d == 1 && out.empty())) out += kHanDigits[static_cast<std::size_t>(d)];
    out += units[static_cast<std::size_t>(p)];
  }
  return out;
}

Rule chinese_cardinal() {
  static const char* const kGap = "#";
  std::vector<Group> groups;
  for (const char* unit : {"", "万", "亿", "兆"}) {
    auto lead = [unit](int n) { return zh_words(n) + unit; };
    auto tail = [unit](int n) {
      if (n == 0) return std::string(kGap);
      return std::string(n < 1000 ? "零" : "") + zh_words(n, false) + unit;
    };
    groups.push_back(group_of(4, lead, tail));
  }
  std::vector<Rule> any, nonzero;
  for (const char* c : {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万", "亿", "兆"}) {
    any.push_back(acc(c));
    if (std::string_view(c) != "零") nonzero.push_back(acc(c));
  }
  Rule gaps = delete_bytes(plus(bytes_of(kGap)));
  Rule cleanup = seq({star(alt({alt(any), seq({gaps, acc("零")}), seq({gaps, ins("零"), alt(nonzero)})})), opt(gaps)});
  return optimize(compose(grouped_cardinal(groups, "零"), std::move(cleanup)));
}

}  // namespace

LanguageGrammars chinese() {
  Rule c = with_grouping(chinese_cardinal(), {","});
  auto w = [](int n) { return zh_words(n); };
  Language l{"", w, c, "负", ".", "点", digit_words(w, ""), "一",
             {{{"¥", "￥"}, "元", "元", "分", "分"}, {{"$"}, "美元", "美元", "美分", "美分"}, {{"€"}, "欧元", "欧元", "欧分", "欧分"}},
             han_classes(c, w, true)};
  // Two of something counted is 两: "两个", "两本书", "两点".
  Rule measure_word = any_of({"个", "本", "位", "只", "张", "条", "件", "次", "天", "岁", "点", "辆", "台", "杯", "瓶", "块",
                              "种", "家", "名", "口", "头", "间", "双", "对", "把", "首", "部", "场", "支", "篇", "份",
                              "周", "斤", "公斤", "米", "公里", "小时", "分钟", "年", "月", "元"});
  l.classes.push_back(words_block(seq({cross("2", "两"), measure_word})));
  l.classes.push_back(range_block(c, "到", "比", ""));
  return assemble(std::move(l), true);
}

}  // namespace text_processing::grammars
