// The Hindi tagger, verbalizer and post-processor.
#include <array>
#include <string>

#include "Common.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

// --- Hindi ---------------------------------------------------------------------------------------
std::string hi_words(int n) {
  static const std::array<const char*, 100> small{
      "शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ", "दस", "ग्यारह", "बारह",
      "तेरह", "चौदह", "पंद्रह", "सोलह", "सत्रह", "अठारह", "उन्नीस", "बीस", "इक्कीस", "बाईस", "तेईस",
      "चौबीस", "पच्चीस", "छब्बीस", "सत्ताईस", "अट्ठाईस", "उनतीस", "तीस", "इकतीस", "बत्तीस", "तैंतीस",
      "चौंतीस", "पैंतीस", "छत्तीस", "सैंतीस", "अड़तीस", "उनतालीस", "चालीस", "इकतालीस", "बयालीस",
      "तैंतालीस", "चवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास", "पचास", "इक्यावन",
      "बावन", "तिरेपन", "चौवन", "पचपन", "छप्पन", "सत्तावन", "अट्ठावन", "उनसठ", "साठ", "इकसठ", "बासठ",
      "तिरेसठ", "चौंसठ", "पैंसठ", "छियासठ", "सड़सठ", "अड़सठ", "उनहत्तर", "सत्तर", "इकहत्तर", "बहत्तर",
      "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर", "सतहत्तर", "अठहत्तर", "उन्यासी", "अस्सी", "इक्यासी",
      "बयासी", "तिरासी", "चौरासी", "पचासी", "छियासी", "सत्तासी", "अठासी", "नवासी", "नब्बे", "इक्यानबे",
      "बानबे", "तिरानबे", "चौरानबे", "पंचानबे", "छियानबे", "सत्तानबे", "अट्ठानबे", "निन्यानबे"};
  if (n < 100) return small[static_cast<std::size_t>(n)];
  const int r = n % 100;
  std::string s = std::string(small[static_cast<std::size_t>(n / 100)]) + " सौ";
  return r == 0 ? s : s + " " + small[static_cast<std::size_t>(r)];
}
Rule hindi_cardinal() {
  auto words = [](int n) { return hi_words(n); };
  std::vector<Group> groups{group_of(3, words, spaced_tail(words))};
  for (const char* scale : {"हज़ार", "लाख", "करोड़", "अरब", "खरब"}) {
    auto lead = [scale](int n) { return hi_words(n) + " " + scale; };
    groups.push_back(group_of(2, lead, spaced_tail(lead)));
  }
  return grouped_cardinal(groups, "शून्य");
}

// Groups of four digits: 万, 亿 and 兆. A lower group below a thousand is read after 零, and so
// is any group that follows a run of all-zero groups (100005000: 一亿零五千). A zero group writes
// a marker that a cleanup pass turns into that one 零, or drops where a 零 follows anyway or
// --- Hindi ---
std::vector<Rule> hindi_classes(const Rule& cardinal, const Language& l) {
  const std::vector<std::string> months{"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून",
                                        "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};
  Rule day = field("day", number_map(1, 31, true, hi_words));
  Rule hours = field("hours", number_map(0, 23, true, hi_words));
  Rule time = time_block(alt({seq({hours, del(":00"), ins(" "), field("minutes", ins("बजे"))}),
                              seq({hours, del(":"), ins(" "),
                                   field("minutes", number_map(1, 59, true, [](int n) { return "बजकर " + hi_words(n) + " मिनट"; }))})}));
  // Years of the second millennium are read in hundreds: "उन्नीस सौ सैंतालीस".
  Pairs years;
  for (int y = 1100; y <= 1999; ++y) {
    years.emplace_back(std::to_string(y), hi_words(y / 100) + " सौ" + (y % 100 ? " " + hi_words(y % 100) : std::string()));
  }
  Rule year = alt({string_map(years), compose(seq({acc("2"), digits(3)}), cardinal)});
  Rule in_year = words_block(seq({year, sp(), any_of({"में", "से", "तक", "को", "का", "की", "के"})}));
  Rule dated = date_block(seq({day, sp(), month_field(months, false), sp(), field("year", year)}));
  std::vector<Unit> units{{"%", "एक प्रतिशत", "प्रतिशत"}, {"km", "एक किलोमीटर", "किलोमीटर"},
                          {"kg", "एक किलोग्राम", "किलोग्राम"}, {"°C", "एक डिग्री सेल्सियस", "डिग्री सेल्सियस"}};
  return {weighted(dated, 0.0f), day_month_dates(day, months, cardinal, ""), time, in_year,
          range_block(cardinal, "से", "बटा", " "), measure_block(l, units)};
}

}  // namespace

LanguageGrammars hindi() {
  // Indian grouping: three digits, then twos ("1,40,00,000"); also the international threes.
  Rule plain = hindi_cardinal();
  Rule d = byte_range('0', '9');
  Rule indian = seq({d, opt(d), star(seq({del(","), d, d})), del(","), d, d, d});
  Rule c = optimize(alt({with_grouping(plain, {","}), compose(indian, plain)}));
  Language l{" ", hi_words, c, "ऋण", ".", "दशमलव", digit_words(hi_words, " "), "एक",
             {{{"₹", "रु", "Rs.", "Rs"}, "रुपया", "रुपये", "पैसा", "पैसे"}, {{"$"}, "डॉलर", "डॉलर", "सेंट", "सेंट"}},
             {}};
  l.classes = hindi_classes(c, l);
  LanguageGrammars g = assemble(std::move(l), false);
  g.post = optimize(any_text());
  return g;
}

}  // namespace text_processing::grammars
