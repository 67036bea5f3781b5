// The Japanese tagger and verbalizer.
#include <array>
#include <string>
#include <string_view>

#include "Common.hpp"
#include "Han.hpp"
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

// A digit as written in a number read digit by digit: 〇 for zero.
std::string ja_digit(int n) { return n == 0 ? "〇" : kHanDigits[static_cast<std::size_t>(n)]; }

void japanese_telephone(std::vector<Rule>& classes) {
  Rule d = byte_range('0', '9');
  // Telephone numbers, digit by digit with の between the groups: "03-1234-5678".
  Rule digit = han::spelled(ja_digit);
  Rule group = compose(seq({d, plus(d)}), digit);
  Rule trunk = compose(seq({acc("0"), plus(d)}), digit);
  // Also spaced: "090 1234 5678", "03 1234 5678".
  // Spaced, as a number of two to five digits after the trunk zero and then four: "090 1234 5678".
  Rule spaced_trunk = compose(seq({acc("0"), byte_range('1', '9'), opt(d), opt(d), opt(d)}), digit);
  Rule spaced_group = compose(seq({d, d, opt(d), opt(d)}), digit);
  Rule joined = alt({seq({trunk, plus(seq({cross("-", "の"), group}))}),
                     seq({spaced_trunk, cross(" ", "の"), spaced_group, cross(" ", "の"), compose(digits(4), digit)})});
  Rule country = seq({cross("+81", "プラス八一の"), ws_opt(), compose(seq({byte_range('1', '9'), star(d)}), digit),
                      plus(seq({alt({cross("-", "の"), cross(" ", "の")}), group}))});
  classes.push_back(words_block(alt({joined, country})));
}

void japanese_money(const Rule& c, const Rule& whole, const Rule& decimal, std::vector<Rule>& classes) {
  Rule d = byte_range('0', '9');
  // An amount with a scale word: "¥100万" -> 百万円.
  Rule scale = any_of({"万", "億", "兆", "千万", "百万"});
  Rule amount = seq({alt({whole, decimal}), scale});
  // Amounts with grouped digits: "¥3,280".
  Rule group = seq({acc(","), d, d, d});
  Rule grouped = compose(seq({byte_range('1', '9'), opt(d), opt(d), group, opt(group)}), c);
  Rule yen = alt({del("¥"), del("￥")});
  classes.push_back(words_block(seq({yen, grouped, ins("円")})));
  classes.push_back(words_block(alt({seq({yen, amount, ins("円")}),
                                     seq({del("$"), amount, ins("ドル")}), seq({del("€"), amount, ins("ユーロ")})})));
}

void japanese_prices(const Rule& c, std::vector<Rule>& classes) {
  Rule d = byte_range('0', '9');
  // A price for each of a unit: "300円/kg" -> 一キロあたり三百円, "8万円/月" -> ひと月あたり八万円.
  // The reading puts the unit first, so each unit costs a copy of the amount: the common ones.
  Pairs per{{"kg", "一キロ"}, {"月", "ひと月"}, {"人", "一人"}, {"泊", "一泊"}, {"時間", "一時間"}};
  Rule scale = any_of({"万", "億", "千万", "百万"});
  Rule price = compose(alt({acc("0"), seq({byte_range('1', '9'), opt(d), opt(d), opt(d)}),
                            seq({byte_range('1', '9'), opt(d), opt(d), acc(","), d, d, d})}),
                       c);
  Rule yen = seq({price, opt(scale), acc("円")});
  std::vector<Rule> prices;
  for (const auto& [written, spoken] : per) prices.push_back(seq({ins(spoken + "あたり"), yen, del("/" + written)}));
  // A price by weight written before it, "1kg500円" 一キロ五百円, and a rate of exchange, one unit of a
  // currency in yen, "1ドル=155円" 一ドル百五十五円, read as the news says them.
  prices.push_back(seq({price, alt({cross("kg", "キロ"), cross("g", "グラム")}), yen}));
  prices.push_back(seq({cross("1", "一"), alt({acc("ドル"), acc("ユーロ"), acc("ポンド"), acc("元")}), alt({del("="), del("＝")}), yen}));
  classes.push_back(words_block(alt(std::move(prices))));
  // A batting or winning average in 割, 分 and 厘: "打率.312" 打率三割一分二厘.
  auto place = [](const char* unit) {
    Pairs m{{"0", ""}};
    for (int n = 1; n <= 9; ++n) m.emplace_back(std::to_string(n), std::string(kHanDigits[static_cast<std::size_t>(n)]) + unit);
    return string_map(m);
  };
  classes.push_back(words_block(seq({any_of({"打率", "勝率", "出塁率"}), opt(del("0")), del("."), place("割"), place("分"),
                                     place("厘")})));
}

// "#1" read in English, and the roman numerals.
void japanese_numbers_and_romans(const Words& w, std::vector<Rule>& classes) {
  const char* const kEnglish[] = {"ワン", "ツー", "スリー", "フォー", "ファイブ", "シックス", "セブン", "エイト", "ナイン",
                                  "テン", "イレブン", "トゥエルブ"};
  const char* const kRoman[] = {"Ⅰ", "Ⅱ", "Ⅲ", "Ⅳ", "Ⅴ", "Ⅵ", "Ⅶ", "Ⅷ", "Ⅸ", "Ⅹ", "Ⅺ", "Ⅻ"};
  Pairs letters_as_number, letters_as_title;
  for (int n = 1; n <= 12; ++n) {
    letters_as_number.emplace_back(kRoman[n - 1], ja_words(n));
    letters_as_title.emplace_back(kRoman[n - 1], kEnglish[n - 1]);
  }
  auto english = [&](int n) { return std::string(kEnglish[n - 1]); };
  classes.push_back(words_block(seq({alt({del("#"), del("No."), del("No.")}), ins("ナンバー"),
                                     number_map(1, 12, false, english)})));
  // A katakana letter or the long-vowel mark before the numeral.
  Rule katakana = seq({acc("\xE3"), alt({seq({acc("\x82"), byte_range(0xA1, 0xBF)}), seq({acc("\x83"), byte_range(0x80, 0xBC)})})});
  classes.push_back(words_block(alt({seq({acc("第"), alt({roman_numeral(39, w, 1, "IVX"), string_map(letters_as_number)})}),
                                     seq({katakana, alt({roman_numeral(12, english, 1, "IVX"), string_map(letters_as_title)})})})));
}

// The units of measure, read below a hundred million, and the amounts with a sign, as well.
void add_measures(Language& l) {
  Rule d = byte_range('0', '9');
  const Rule& c = l.cardinal;
  std::vector<Unit> units{{"%", "一パーセント", "パーセント"},     {"％", "一パーセント", "パーセント"},
                          {"km", "一キロメートル", "キロメートル"}, {"kg", "一キログラム", "キログラム"},
                          {"g", "一グラム", "グラム"},             {"mg", "一ミリグラム", "ミリグラム"},
                          {"m", "一メートル", "メートル"},         {"cm", "一センチメートル", "センチメートル"},
                          {"mm", "一ミリメートル", "ミリメートル"}, {"L", "一リットル", "リットル"},
                          {"l", "一リットル", "リットル"},         {"ml", "一ミリリットル", "ミリリットル"},
                          {"mL", "一ミリリットル", "ミリリットル"}, {"℃", "一度", "度"},
                          {"m/s", "一メートル毎秒", "メートル毎秒"},
                          {"°C", "一度", "度"},                   {"m²", "一平方メートル", "平方メートル"},
                          {"㎡", "一平方メートル", "平方メートル"}, {"GB", "一ギガバイト", "ギガバイト"},
                          {"MB", "一メガバイト", "メガバイト"},     {"TB", "一テラバイト", "テラバイト"}};
  // Measures are read below a hundred million ("384,400km"), which keeps the grammar small.
  Language measures = l;
  Rule group = seq({acc(","), d, d, d});
  measures.cardinal = compose(alt({acc("0"), seq({byte_range('1', '9'), opt(d), opt(d), opt(d), opt(d), opt(d), opt(d), opt(d)}),
                                   seq({byte_range('1', '9'), opt(d), opt(d), group, opt(group)})}),
                              c);
  l.classes.push_back(measure_block(measures, units));
  // Amounts with a sign, below a hundred million as well ("¥12,800", "$1,500").
  l.money_number = measures.cardinal;
}

}  // namespace

LanguageGrammars japanese() {
  Rule cardinal = with_grouping(japanese_cardinal(), {","});
  auto words = [](int n) { return ja_words(n); };
  Rule whole = han::small(cardinal);
  Rule decimal = han::decimal(whole, ja_digit, "点");
  Rule number = han::signed_number(whole, decimal, "マイナス");
  Rule digit = byte_range('0', '9');
  std::vector<Rule> classes;

  // Dates written with dashes, slashes or dots; the year is read as a number.
  Rule year = compose(seq({byte_range('1', '2'), digit, digit, digit}), cardinal);
  classes.push_back(words_block(han::ymd_date(year, words, "年")));

  // Clock times: 十時三十分, 八時; a range of them: 十時から十八時.
  Rule time = han::clock([](int n) { return ja_words(n) + "時"; }, [](int n) { return ja_words(n) + "分"; },
                         [](int n) { return ja_words(n) + "秒"; });
  classes.push_back(words_block(time));
  classes.push_back(words_block(seq({time, han::range_mark(), ins("から"), time})));

  // Ranges with a wave dash ("3〜5人": 三から五人); a score with a colon, or with a dash before で
  // ("2-1で勝利"). A dash alone between two numbers stays as written: it is a range, a score or a
  // part of an address, which the text does not tell apart.
  Rule wave = alt({del("~"), del("\xEF\xBD\x9E"), del("\xE3\x80\x9C")});
  classes.push_back(words_block(seq({number, wave, ins("から"), number})));
  classes.push_back(weighted(words_block(seq({whole, alt({del(":"), del("：")}), ins("対"), whole})), 0.1f));
  classes.push_back(words_block(seq({whole, del("-"), ins("対"), whole, acc("で")})));
  // A dash between two numbers is a score after the words that name one ("スコアは3-1"), a range
  // before a counter ("10-15分", "3-5人").
  Rule score_words = seq({any_of({"スコア", "得点", "試合", "結果", "最終スコア", "前半", "後半"}), opt(any_of({"は", "が", "で", "の"}))});
  Rule few = number_map(0, 999, false, words);
  classes.push_back(words_block(seq({score_words, few, del("-"), ins("対"), few})));
  // A range of clock hours, each with its 時 or the last only: "9時-18時", "9時～18時", "10-19時".
  Rule dash_or_wave = alt({del("-"), del("\xE2\x80\x93"), wave});
  classes.push_back(words_block(seq({few, acc("時"), dash_or_wave, ins("から"), few, acc("時")})));
  // A roman numeral glyph before what it numbers: "Ⅱ型" 二型, "Ⅲ期".
  {
    Pairs glyphs;
    for (int n = 1; n <= 12; ++n) {
      const char32_t c = 0x2160 + static_cast<char32_t>(n - 1);
      const std::string glyph{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (c & 0x3F))};
      glyphs.emplace_back(glyph, ja_words(n));
    }
    classes.push_back(words_block(seq({string_map(glyphs), any_of({"型", "世", "期", "号", "類", "種", "章", "部"})})));
  }
  Rule counter = any_of({"歳", "人", "分", "時間", "秒", "日", "回", "年", "か月", "ヶ月", "週間", "円", "個", "枚", "本", "冊", "時",
                         "ページ", "頁",
                         "台", "名", "件", "度", "倍", "キロ", "メートル", "グラム", "割", "点", "位", "階", "杯", "社", "校"});
  classes.push_back(words_block(seq({few, del("-"), ins("から"), few, counter})));
  // Block numbers of an address: "6-10-1" -> 六の十の一.
  Rule block = compose(seq({byte_range('1', '9'), opt(digit), opt(digit), opt(digit)}), cardinal);
  classes.push_back(words_block(seq({block, cross("-", "の"), block, plus(seq({cross("-", "の"), block}))})));

  japanese_telephone(classes);

  // Fractions: 三分の一.
  classes.push_back(weighted(words_block(han::fraction(words, "分の")), 0.05f));

  japanese_money(cardinal, whole, decimal, classes);

  // Speed: "100km/h" -> 時速百キロメートル; after a written "時速" or "秒速" the word is not said twice.
  classes.push_back(words_block(alt({seq({alt({acc("時速"), ins("時速")}), alt({whole, decimal}), ws_opt(),
                                          cross("km/h", "キロメートル")}),
                                     seq({acc("秒速"), number_map(1, 999, false, words), ws_opt(), cross("m/s", "メートル")})})));

  japanese_prices(cardinal, classes);

  // "24/7", "#1", ".5"; a roman numeral: after 第 a number ("第Ⅱ章" 第二章), after a name in katakana
  // as a title says it ("ロッキーⅣ" ロッキーフォー).
  classes.push_back(words_block(cross("24/7", "二十四時間年中無休")));
  japanese_numbers_and_romans(words, classes);
  // Models, flights and seasons are names: "ボーイング737-800" 七三七-八百, "A320" A三二〇, "JAL123便" JAL百二十三便,
  // "2020-21シーズン" 二千二十・二十一シーズン.
  Rule spelled = digit_words(ja_digit, "");
  classes.push_back(words_block(alt({model_number(spelled, cardinal, "-"), letters_and_number(spelled, cardinal, ""),
                                     seq({letters_and_number(cardinal, cardinal, ""), acc("便")})})));
  // A model's number after its maker's name in katakana, where a particle or a mark follows it and
  // no counter: "ボーイング787は" ボーイング七八七は, "ボーイング787型".
  Rule katakana = seq({acc("\xE3"), alt({seq({acc("\x82"), byte_range(0xA1, 0xBF)}), seq({acc("\x83"), byte_range(0x80, 0xBC)})})});
  // Three digits not ending in zero: a round number after a katakana noun counts ("レベル100", "ポイント500").
  Rule model_digits = compose(seq({byte_range('1', '9'), digit, byte_range('1', '9')}), spelled);
  Rule after_model = any_of({"は", "が", "の", "を", "に", "で", "と", "も", "へ", "型", "。", "、", "！", "？", " "});
  classes.push_back(words_block(seq({katakana, model_digits, after_model})));
  // After a maker's letters: "RTX 4090" RTX 四〇九〇.
  Rule upper = byte_range('A', 'Z');
  classes.push_back(words_block(seq({upper, upper, opt(upper), opt(upper), acc(" "),
                                     compose(seq({byte_range('1', '9'), digit, digit, opt(digit)}), spelled), after_model})));
  // A postcode after its mark, digit by digit: "〒100-0001" 郵便番号一〇〇の〇〇〇一.
  classes.push_back(words_block(seq({cross("〒", "郵便番号"), ws_opt(), compose(digits(3), spelled), cross("-", "の"),
                                     compose(digits(4), spelled)})));
  classes.push_back(season_block([](int year_number, int next) { return ja_words(year_number) + "・" + ja_words(next); }));
  classes.push_back(words_block(seq({del("."), ins("零点"), digit_words(ja_digit, "")})));

  Language language{"", words, cardinal, "マイナス", ".", "点", digit_words(ja_digit, ""), "一",
                    {{{"¥", "￥"}, "円", "円", "銭", "銭"}, {{"$"}, "ドル", "ドル", "セント", "セント"}, {{"€"}, "ユーロ", "ユーロ", "セント", "セント"}},
                    std::move(classes)};
  add_measures(language);
  return assemble(std::move(language), true);
}

}  // namespace text_processing::grammars
