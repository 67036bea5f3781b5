// The Chinese tagger and verbalizer.
#include <array>
#include <string>
#include <string_view>

#include "Common.hpp"
#include "Han.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

using han::any_bytes;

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

// Two of something counted is 两: "两个", "两点", "两角".
std::string zh_counted(int n) { return n == 2 ? "两" : zh_words(n); }

// Groups of four digits: 万, 亿 and 兆. A lower group below a thousand is read after 零, and so
// is any group that follows a run of all-zero groups (100005000: 一亿零五千). A zero group writes
// a marker that a cleanup pass turns into that one 零, or drops where a 零 follows anyway.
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

// A 2 at the head of a number before 千, 万 or 亿 is said 两 (2000: 两千, 20000: 两万); 二 stays
// in 二十, 二百 and inside a number.
Rule head_two(const Rule& cardinal) {
  Rule big = any_of({"千", "万", "亿", "兆"});
  Rule two_big = seq({cross("二", "两"), big, any_bytes()});
  Rule rest = difference(any_bytes(), seq({acc("二"), big, any_bytes()}));
  return optimize(compose(cardinal, alt({two_big, rest})));
}

// The number before a measure word: 2 alone is 两.
Rule counted_of(const Rule& cardinal) {
  return optimize(compose(cardinal, alt({cross("二", "两"), difference(any_bytes(), acc("二"))})));
}

// Words that count what follows a number; 两 is said before them.
Rule measure_word() {
  return any_of({"个", "本", "位", "只", "张", "条", "件", "次", "天", "岁", "点", "辆", "台", "杯", "瓶", "块", "种",
                 "家", "名", "口", "头", "间", "双", "对", "把", "首", "部", "场", "支", "篇", "份", "周", "斤", "公斤",
                 "米", "公里", "小时", "分钟", "秒", "分", "年", "元", "人", "倍", "成", "碗", "勺", "片", "颗", "粒",
                 "座", "栋", "套", "所", "架", "艘", "匹", "棵", "盒", "包", "袋", "箱", "届", "轮", "局", "盘", "项",
                 "节", "段", "句", "克", "千克", "升", "毫升", "吨", "亩", "队", "万", "亿", "千", "百", "星期", "趟",
                 "遍", "笔", "批", "群", "封", "顿", "场", "道", "门", "层楼"});
}

// "/斤" after an amount or a unit: 每斤.
Rule per_each() {
  Pairs per{{"秒", "秒"}, {"s", "秒"}, {"分钟", "分钟"}, {"min", "分钟"}, {"小时", "小时"}, {"h", "小时"},
            {"天", "天"}, {"日", "日"}, {"周", "周"}, {"月", "月"}, {"年", "年"}, {"斤", "斤"}, {"公斤", "公斤"},
            {"kg", "公斤"}, {"千克", "千克"}, {"克", "克"}, {"人", "人"}, {"个", "个"}, {"件", "件"}, {"次", "次"},
            {"晚", "晚"}, {"间", "间"}, {"平方米", "平方米"}, {"㎡", "平方米"}, {"m²", "平方米"}, {"升", "升"},
            {"L", "升"}, {"度", "度"}, {"吨", "吨"}, {"箱", "箱"}, {"瓶", "瓶"}, {"份", "份"}};
  return seq({alt({del("/"), del("／")}), ins("每"), string_map(per)});
}

struct Money {
  std::vector<std::string> signs;
  std::string unit;
};

void chinese_scores(std::vector<Rule>& classes) {
  // A score where the words around say so: "比分是3-1", "以2-0战胜".
  Rule few = number_map(0, 199, false, [](int n) { return zh_words(n); });
  Rule to = seq({han::range_mark(), ins("比")});
  Rule before = any_of({"比分", "比分是", "比分为", "总比分", "最终比分", "以"});
  Rule after = any_of({"战胜", "击败", "获胜", "取胜", "赢", "输给", "负于", "胜", "负", "落败", "逆转"});
  classes.push_back(words_block(alt({seq({before, few, to, few}), seq({few, to, few, after})})));
}

void chinese_money(const Rule& counted, const Rule& whole_counted, const Rule& decimal, const Rule& neg,
                   std::vector<Rule>& classes) {
  Rule digit = byte_range('0', '9');
  Rule gap = ws_opt();
  // Money. Yuan are read in 元, 角 (tenths) and 分 (hundredths): ¥3.05 -> 三元零五分, ¥0.50 -> 五角.
  Pairs after, alone;
  for (int jiao = 0; jiao < 10; ++jiao) {
    for (int fen = 0; fen < 10; ++fen) {
      std::string read;
      if (jiao > 0) read += zh_words(jiao) + "角";
      if (fen > 0) read += (jiao == 0 ? "零" : "") + zh_words(fen) + "分";
      after.emplace_back("." + std::to_string(jiao) + std::to_string(fen), read);
      if (fen == 0) after.emplace_back("." + std::to_string(jiao), read);
      // Alone, the first unit said counts: 两角, 两分.
      std::string read_alone;
      if (jiao > 0) read_alone += zh_counted(jiao) + "角";
      if (fen > 0) read_alone += (jiao > 0 ? zh_words(fen) : zh_counted(fen)) + "分";
      if (!read_alone.empty()) {
        alone.emplace_back("0." + std::to_string(jiao) + std::to_string(fen), read_alone);
        if (fen == 0) alone.emplace_back("0." + std::to_string(jiao), read_alone);
      }
    }
  }
  // Amounts of a billion yuan and more are written with 亿.
  Rule d8 = seq({byte_range('1', '9'), opt(digit), opt(digit), opt(digit), opt(digit), opt(digit), opt(digit), opt(digit), opt(digit)});
  Rule group = seq({acc(","), digit, digit, digit});
  Rule d8_grouped = seq({byte_range('1', '9'), opt(digit), opt(digit), group, opt(group)});
  Rule nonzero_whole = compose(alt({d8, d8_grouped}), counted);
  Rule yuan = alt({seq({nonzero_whole, ins("元"), opt(string_map(after))}), string_map(alone),
                   seq({cross("0", "零元"), opt(alt({del(".0"), del(".00")}))})});
  Rule scale = any_of({"万", "亿", "千万", "百万", "万亿"});
  Rule scaled = seq({alt({whole_counted, decimal}), scale});
  const std::vector<Money> monies{{{"¥", "￥"}, "元"},  {{"$", "US$"}, "美元"}, {{"HK$"}, "港元"},
                                  {{"€"}, "欧元"},       {{"£"}, "英镑"}};
  std::vector<Rule> forms;
  for (const Money& money : monies) {
    std::vector<Rule> signs;
    for (const std::string& written : money.signs) signs.push_back(del(written));
    Rule sign = alt(std::move(signs));
    Rule amount = money.unit == "元" ? alt({yuan, seq({scaled, ins(money.unit)})})
                                : seq({alt({whole_counted, decimal}), opt(scale), ins(money.unit)});
    // "¥99.9元": the sign and the word say the unit once; "¥30/公斤" is a price for each.
    Rule again = money.unit == "元" ? seq({opt(del("元")), opt(per_each())}) : acc("");
    forms.push_back(seq({neg, sign, gap, amount, again}));
  }
  // "2.50元" without a sign: yuan, jiao and fen, as "¥2.50" is read.
  Rule with_fraction = alt({seq({nonzero_whole, ins("元"), string_map(after)}), string_map(alone)});
  forms.push_back(seq({neg, with_fraction, gap, del("元"), opt(per_each())}));
  classes.push_back(words_block(alt(std::move(forms))));
}

void chinese_measures(const Rule& counted, const Rule& number_counted, const Rule& unsigned_number,
                      std::vector<Rule>& classes) {
  Rule digit = byte_range('0', '9');
  Rule gap = ws_opt();
  // Units of measure after a number, amounts of data by their Chinese names; below zero a
  // temperature is 零下.
  struct UnitWords {
    const char* written;
    const char* spoken;
  };
  const std::vector<UnitWords> counted_units{{"km", "公里"}, {"kg", "公斤"}, {"g", "克"},   {"mg", "毫克"}, {"m", "米"},
                                             {"cm", "厘米"}, {"mm", "毫米"}, {"L", "升"},   {"l", "升"},    {"ml", "毫升"},
                                             {"mL", "毫升"}, {"t", "吨"},    {"km²", "平方公里"}, {"m²", "平方米"},
                                             {"㎡", "平方米"}, {"km/h", "公里每小时"}, {"m/s", "米每秒"}, {"min", "分钟"},
                                             {"h", "小时"}, {"KB", "千字节"}, {"kB", "千字节"}, {"MB", "兆字节"},
                                             {"GB", "吉字节"}, {"TB", "太字节"}, {"PB", "拍字节"}};
  Pairs units;
  for (const UnitWords& unit : counted_units) units.emplace_back(unit.written, unit.spoken);
  // A unit or a price for each of another: "15米/秒", "5元/斤", "3000元/月", "¥30/公斤": 每.
  Rule measured = alt({string_map(units), any_of({"元", "米", "公里", "千米", "克", "公斤", "吨", "升", "度"})});
  Rule each = per_each();
  // After a written "时速" or "秒速" the unit is not said for each again: 时速三百公里.
  Rule speed_value = number_map(1, 999, false, [](int n) { return zh_words(n); });
  Rule speed = alt({seq({acc("时速"), speed_value, gap, cross("km/h", "公里")}),
                    seq({acc("秒速"), speed_value, gap, cross("m/s", "米")})});
  classes.push_back(words_block(alt({seq({number_counted, gap, alt({string_map(units), seq({measured, each})})}), speed})));
  // Ten thousand and more of a unit ("12000kg", "150,000,000km"): the whole cardinal, kept out of
  // the rules above so that they stay small.
  Rule group = seq({acc(","), digit, digit, digit});
  Rule large = alt({seq({byte_range('1', '9'), digit, digit, digit, digit, star(digit)}), seq({byte_range('1', '9'), digit, opt(digit), group, star(group)}),
                    seq({byte_range('1', '9'), group, plus(group)})});
  classes.push_back(words_block(seq({compose(large, counted), gap, string_map(units)})));

  Rule celsius = alt({cross("℃", "摄氏度"), cross("°C", "摄氏度"), cross("°", "度")});
  Rule below = seq({han::minus_sign(), ins("零下")});
  classes.push_back(words_block(seq({opt(below), unsigned_number, gap, celsius})));
}

void chinese_telephone(std::vector<Rule>& classes) {
  Rule gap = ws_opt();
  // Telephone numbers, digit by digit with 1 said 幺: an area code and number ("010-12345678"), a
  // mobile number ("138 0013 8000"), "+86", and any number after the words that ask to call it.
  Rule one = number_map(0, 9, false, [](int n) { return n == 1 ? std::string("幺") : zh_words(n); });
  auto run = [&](int lo, int hi) {
    std::vector<Rule> r;
    for (int k = 0; k < hi; ++k) r.push_back(k < lo ? one : opt(one));
    return seq(std::move(r));
  };
  Rule apart = opt(alt({del("-"), del(" ")}));
  Rule area = seq({cross("0", "零"), run(2, 3), apart, run(7, 8)});
  Rule mobile = seq({cross("1", "幺"), compose(byte_range('3', '9'), one), one, apart, run(4, 4), apart, run(4, 4)});
  Rule service = seq({alt({cross("400", "四零零"), cross("800", "八零零")}), apart, run(3, 4), apart, run(3, 4)});
  Rule national = alt({area, mobile, service});
  Rule plus = seq({alt({cross("+86", "加八六"), cross("+852", "加八五二")}), gap, alt({mobile, run(7, 11)})});
  classes.push_back(words_block(alt({national, plus})));
  Rule ask = any_of({"拨打", "致电", "电话", "热线", "拨", "呼叫", "报警电话", "急救电话", "号码"});
  Rule colon = opt(alt({acc("："), acc(":"), acc("是"), acc("为")}));
  classes.push_back(words_block(seq({ask, colon, gap, run(3, 12)})));
  // The emergency numbers, as their callers say them: "打110", "119火警".
  Rule emergency = compose(any_of({"110", "119", "120", "122", "12110", "12315", "12345"}), run(3, 5));
  // And as what a sentence says it is: "110是报警电话".
  classes.push_back(words_block(alt({seq({any_of({"打", "报警", "求助", "求救"}), emergency}),
                                     seq({emergency, any_of({"报警", "急救", "火警", "求助", "求救", "电话", "热线", "是", "为"})})})));
  // The digits of an e-mail address one by one, as a telephone's: "service@163.com" service@幺六三.com.
  {
    Rule latin = alt({byte_range('a', 'z'), byte_range('A', 'Z')});
    const Rule& spelled_digit = one;
    using grammars::plus;  // not the "+86" rule above
    Rule local = plus(alt({latin, spelled_digit, bytes_of("._-")}));
    Rule label = plus(alt({latin, spelled_digit, acc("-")}));
    classes.push_back(words_block(seq({local, acc("@"), label, plus(seq({acc("."), plus(latin)}))})));
  }
  // A postcode after its label: "邮编100080".
  classes.push_back(words_block(seq({any_of({"邮编", "邮政编码"}), colon, gap, run(6, 6)})));
}

// Years are read digit by digit: 一九四九年; clock times as the hours and minutes they count.
void chinese_dates_and_times(const Words& w, std::vector<Rule>& classes) {
  Rule digit = byte_range('0', '9');
  Rule year_digits = compose(seq({byte_range('1', '2'), digit, digit, digit}), digit_words(w, ""));
  classes.push_back(words_block(seq({year_digits, acc("年")})));
  classes.push_back(words_block(han::ymd_date(year_digits, w, "年")));
  // "1949-1976年": both years digit by digit.
  classes.push_back(words_block(seq({year_digits, han::range_mark(), ins("到"), year_digits, acc("年")})));

  // Clock times: 十点三十分, 两点, 十点零五分十秒; a range of them joined by 到.
  Rule time = han::clock([](int n) { return zh_counted(n) + "点"; },
                         [](int n) { return (n < 10 ? std::string("零") : std::string()) + zh_words(n) + "分"; },
                         [](int n) { return (n < 10 ? std::string("零") : std::string()) + zh_words(n) + "秒"; });
  classes.push_back(words_block(time));
  classes.push_back(words_block(seq({time, han::range_mark(), ins("到"), time})));
}

// Counts, ranks, ranges and scores.
void chinese_counts(const Rule& whole, const Rule& whole_counted, const Rule& number, std::vector<Rule>& classes) {
  Rule gap = ws_opt();
  // Two of something counted: "2个" -> 两个; a range before a measure word: "2-3个" -> 两到三个.
  // Gives way where the 2 belongs to a reading of its own ("#2种子" 二号种子).
  classes.push_back(weighted(words_block(seq({cross("2", "两"), gap, measure_word()})), 0.005f));
  classes.push_back(words_block(seq({whole_counted, han::range_mark(), ins("到"), whole_counted, gap, measure_word()})));
  // A school year is a rank, not a count: "2年级" -> 二年级.
  classes.push_back(words_block(seq({whole, acc("年级")})));
  // Ordinals: 第 and the cardinal, which keeps 二 ("第2个" -> 第二个).
  classes.push_back(words_block(seq({acc("第"), gap, whole, opt(measure_word())})));

  // Ranges and scores: "3-5" -> 三到五, "3:2" -> 三比二 (a clock time wins where both read).
  classes.push_back(words_block(seq({number, han::range_mark(), ins("到"), number})));
  classes.push_back(weighted(words_block(seq({whole, alt({del(":"), del("：")}), ins("比"), whole})), 0.1f));
}

Rule han_character() { return seq({byte_range(0xE4, 0xE9), byte_range(0x80, 0xBF), byte_range(0x80, 0xBF)}); }

// Models and seasons are names: "歼-20" 歼二十, "波音737-800" 波音七三七八百, "A320" A三二零, "CA1234"
// CA幺二三四, "2020-21赛季" 二零二零二一赛季. A hyphen between a character and a number is a minus only
// before a unit ("气温-5℃"), so the designation takes the character that follows it along.
void chinese_designations(const Rule& cardinal, const Words& w, std::vector<Rule>& classes) {
  Rule digit = byte_range('0', '9');
  Rule spelled = number_map(0, 9, false, [](int n) { return n == 1 ? std::string("幺") : zh_words(n); });
  Rule code_digits = plus(spelled);
  Rule not_counting = difference(han_character(), any_of({"度", "摄", "万", "亿", "千", "百", "元", "块", "米", "公", "克",
                                                          "分", "秒", "倍", "成", "点", "角", "余", "多", "左", "円"}));
  Rule named = seq({han_character(), del("-"), compose(seq({byte_range('1', '9'), opt(digit), opt(digit)}), cardinal),
                    not_counting});
  // A model's number after its maker's letters ("RTX 4090" RTX 四零九零) or before what it names
  // ("747客机", "787型"): digit by digit, as a model is said.
  Rule model_digits = seq({byte_range('1', '9'), digit, digit, opt(digit)});
  Rule said = digit_words(w, "");
  Rule upper = byte_range('A', 'Z');
  // Where what follows names a thing, not a unit or a count: "RTX 4090显卡".
  Rule lettered = seq({upper, upper, opt(upper), opt(upper), acc(" "), compose(model_digits, said), not_counting});
  Rule before_kind = seq({compose(model_digits, said), any_of({"客机", "飞机", "型", "系列", "机型"})});
  classes.push_back(words_block(alt({model_number(code_digits, cardinal, ""), letters_and_number(code_digits, cardinal, ""), named,
                                     lettered, before_kind})));
  classes.push_back(season_block([w](int year, int next) {
    std::string out;
    for (char c : std::to_string(year) + pad(next, 2)) out += w(c - '0');
    return out;
  }));
}

// "24/7", "#1", ".5"; a roman numeral after a name, read as the number: "路易XIV" 路易十四.
void chinese_signs_and_numerals(const Words& w, std::vector<Rule>& classes) {
  classes.push_back(words_block(cross("24/7", "全天候")));  // as a reader says it, not digit by digit
  classes.push_back(words_block(seq({del("#"), number_map(1, 999, false, [](int n) { return zh_words(n); }), ins("号")})));
  classes.push_back(words_block(seq({del("."), ins("零点"), digit_words(w, "")})));
  Pairs letters;
  const char* const kRoman[] = {"Ⅰ", "Ⅱ", "Ⅲ", "Ⅳ", "Ⅴ", "Ⅵ", "Ⅶ", "Ⅷ", "Ⅸ", "Ⅹ", "Ⅺ", "Ⅻ"};
  for (int n = 1; n <= 12; ++n) letters.emplace_back(kRoman[n - 1], zh_words(n));
  classes.push_back(words_block(seq({han_character(), alt({roman_numeral(39, w, 2, "IVX"), string_map(letters)})})));
}

LanguageGrammars build() {
  const Words w = [](int n) { return zh_words(n); };
  Rule cardinal = head_two(with_grouping(chinese_cardinal(), {","}));
  Rule counted = counted_of(cardinal);
  Rule whole = han::small(cardinal);
  Rule whole_counted = han::small(counted);
  Rule decimal = han::decimal(whole, w, "点");
  Rule number = han::signed_number(whole, decimal, "负");
  Rule number_counted = han::signed_number(whole_counted, decimal, "负");
  std::vector<Rule> classes;

  chinese_dates_and_times(w, classes);
  chinese_counts(whole, whole_counted, number, classes);
  chinese_scores(classes);

  // Percentages: 百分之三点五, 负百分之二; a range reads both ends: 百分之三到百分之五.
  Rule percent_sign = alt({del("%"), del("％")});
  Rule unsigned_number = alt({whole, decimal});
  Rule neg = opt(seq({han::minus_sign(), ins("负")}));
  classes.push_back(words_block(seq({neg, ins("百分之"), unsigned_number,
                                     opt(seq({opt(percent_sign), han::range_mark(), ins("到百分之"), unsigned_number})),
                                     percent_sign})));

  // Fractions: 三分之一.
  classes.push_back(weighted(words_block(han::fraction(w, "分之")), 0.05f));

  chinese_money(counted, whole_counted, decimal, neg, classes);
  chinese_measures(counted, number_counted, unsigned_number, classes);
  chinese_telephone(classes);
  chinese_designations(cardinal, w, classes);
  chinese_signs_and_numerals(w, classes);

  // A plain number gives way to any other reading of the same digits: "13800138000" is a mobile
  // number, not a count.
  Language language{"", w, weighted(cardinal, 0.01f), "负", ".", "点", digit_words(w, ""), "一", {}, std::move(classes)};
  return assemble(std::move(language), true);
}

}  // namespace

LanguageGrammars chinese() { return build(); }

}  // namespace text_processing::grammars
