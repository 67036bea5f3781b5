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

// Ordinals: the first four and the sixth have their own words; the others add -वाँ. The ending
// is kept as written: it carries gender and case (पहला, पहली, पहले; पाँचवाँ, पाँचवीं, पाँचवें).
Rule ordinal_words(const Rule& cardinal) {
  Pairs irregular;
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> kIrregular{
      {"1", {{"ला", "पहला"}, {"ली", "पहली"}, {"ले", "पहले"}}},
      {"2", {{"रा", "दूसरा"}, {"री", "दूसरी"}, {"रे", "दूसरे"}}},
      {"3", {{"रा", "तीसरा"}, {"री", "तीसरी"}, {"रे", "तीसरे"}}},
      {"4", {{"था", "चौथा"}, {"थी", "चौथी"}, {"थे", "चौथे"}}},
      {"6", {{"ठा", "छठा"}, {"ठी", "छठी"}, {"ठे", "छठे"}}}};
  for (const auto& [digit, endings] : kIrregular) {
    for (const auto& [ending, word] : endings) irregular.emplace_back(digit + ending, word);
  }
  Rule d = byte_range('0', '9');
  Rule regular_digits = difference(seq({byte_range('1', '9'), star(d)}), alt({acc("1"), acc("2"), acc("3"), acc("4"), acc("6")}));
  // 100th and 1000th are सौवाँ and हज़ारवाँ, without एक.
  Rule stem = alt({cross("100", "सौ"), cross("1000", "हज़ार"),
                   compose(difference(compose(regular_digits, seq({d, opt(d), opt(d), opt(d)})), alt({acc("100"), acc("1000")})), cardinal)});
  Rule ending = any_of({"वाँ", "वां", "वीं", "वी", "वें", "वे"});
  return alt({string_map(irregular), seq({stem, ending})});
}

// Halves and quarters before a scale word or as a clock hour: डेढ़ (1½), ढाई (2½), साढ़े तीन (3½),
// सवा पाँच (5¼), पौने छह (5¾). `written(n, part)` gives how the text writes n and the part.
Pairs quarter_forms(const std::function<std::string(int, int)>& written, int lo, int hi) {
  Pairs m;
  for (int n = lo; n <= hi; ++n) {
    std::string half = n == 1 ? "डेढ़" : n == 2 ? "ढाई" : "साढ़े " + hi_words(n);
    m.emplace_back(written(n, 2), half);
    m.emplace_back(written(n, 1), "सवा " + hi_words(n));
    m.emplace_back(written(n, 3), "पौने " + hi_words(n + 1));
  }
  return m;
}

// What an amount or a measure is for each of, after a slash: "₹50/किलो" पचास रुपये प्रति किलो.
Pairs hindi_per_units() {
  Pairs per;
  for (const auto& [written, spoken] :
       std::vector<std::pair<std::string, std::string>>{
           {"किलो", "किलो"}, {"kg", "किलो"}, {"किग्रा", "किलो"}, {"लीटर", "लीटर"}, {"l", "लीटर"}, {"L", "लीटर"},
           {"महीना", "महीना"}, {"माह", "माह"}, {"month", "महीना"}, {"दिन", "दिन"}, {"day", "दिन"}, {"घंटा", "घंटा"},
           {"घण्टा", "घंटा"}, {"h", "घंटा"}, {"hr", "घंटा"}, {"साल", "साल"}, {"वर्ष", "वर्ष"}, {"व्यक्ति", "व्यक्ति"},
           {"पीस", "पीस"}, {"नग", "नग"}, {"दर्जन", "दर्जन"}, {"मीटर", "मीटर"}, {"m", "मीटर"}, {"यूनिट", "यूनिट"},
           {"सेकंड", "सेकंड"}, {"s", "सेकंड"}, {"से", "सेकंड"}, {"मिनट", "मिनट"}, {"min", "मिनट"}, {"रात", "रात"}}) {
    per.emplace_back(written, "प्रति " + spoken);
  }
  return per;
}

// The Sanskrit ordinals a ruler's number is said with ("एलिज़ाबेथ द्वितीय"); above ten the ordinal in -वाँ.
std::string hi_regnal(int n) {
  static const std::array<const char*, 11> kFirst{"", "प्रथम", "द्वितीय", "तृतीय", "चतुर्थ", "पंचम",
                                                  "षष्ठ", "सप्तम", "अष्टम", "नवम", "दशम"};
  return n <= 10 ? std::string(kFirst[static_cast<std::size_t>(n)]) : hi_words(n) + "वाँ";
}

// Numbers below ten thousand: what ranges, scores, temperatures and amounts before a scale word
// are written with. Kept to these, the rules that read them stay small.
Rule hindi_whole(const Rule& cardinal) {
  const Rule d = byte_range('0', '9');
  return compose(alt({acc("0"), seq({byte_range('1', '9'), opt(d), opt(d), opt(d)})}), cardinal);
}

// A whole number and its halves and quarters, written as a decimal: "1.5" डेढ़, "3.25" सवा तीन.
Rule hindi_quarter_amount() {
  return string_map(quarter_forms(
      [](int n, int q) { return std::to_string(n) + (q == 1 ? ".25" : q == 2 ? ".5" : ".75"); }, 1, 99));
}

void hindi_times(std::vector<Rule>& classes) {
  Rule digit = byte_range('0', '9');
  // Clock times: "10:30" -> दस बजकर तीस मिनट, "10:00" -> दस बजे. Before बजे the quarters and halves
  // of a twelve-hour clock are said as such: "10:30 बजे" -> साढ़े दस बजे, "1:30 बजे" -> डेढ़ बजे.
  Rule hours = number_map(0, 23, true, hi_words);
  Rule minutes = number_map(1, 59, true, [](int n) { return "बजकर " + hi_words(n) + " मिनट"; });
  Rule padded_minutes = compose(digits(2), minutes);
  Rule on_the_hour = seq({hours, cross(":00", " बजे")});
  Rule past = seq({hours, del(":"), ins(" "), padded_minutes});
  classes.push_back(time_block(field("text", alt({on_the_hour, past}))));
  const std::vector<std::pair<int, std::string>> quarter_minutes{{1, "15"}, {2, "30"}, {3, "45"}};
  auto written = [&](int n, int quarter) { return std::to_string(n) + ":" + quarter_minutes[static_cast<std::size_t>(quarter - 1)].second; };
  Pairs quarter_pairs = quarter_forms(written, 1, 12);
  for (auto& [form, said] : quarter_pairs) {
    if (said == "पौने तेरह") said = "पौने एक";
  }
  Pairs padded;
  for (const auto& [form, said] : quarter_pairs) {
    if (form.size() == 4) padded.emplace_back("0" + form, said);
  }
  quarter_pairs.insert(quarter_pairs.end(), padded.begin(), padded.end());
  Rule baje = seq({sp(), acc("बजे")});
  Rule quarters = seq({string_map(quarter_pairs), baje});
  std::vector<std::string> quarter_times;
  for (const auto& [form, said] : quarter_pairs) quarter_times.push_back(form);
  Rule other = difference(seq({opt(digit), digit, acc(":"), digit, digit}), alt({any_of(quarter_times), seq({opt(digit), digit, acc(":00")})}));
  classes.push_back(words_block(alt({quarters, seq({on_the_hour, del(" "), ws_opt(), del("बजे")}),
                                     seq({compose(other, past), ws_del(), del("बजे")})})));
}

void hindi_years_and_dates(const Rule& cardinal, std::vector<Rule>& classes) {
  const std::vector<std::string> months{"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून",
                                        "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};
  // The other spellings a text writes.
  std::vector<std::string> month_names = months;
  for (const char* spelling : {"फरवरी", "सितम्बर", "अक्तूबर", "नवम्बर", "दिसम्बर", "अप्रेल", "जुलाइ"}) month_names.emplace_back(spelling);
  Rule day = field("day", number_map(1, 31, true, hi_words));
  // Years of the second millennium are read in hundreds: "उन्नीस सौ सैंतालीस".
  Pairs years;
  for (int year_number = 1100; year_number <= 1999; ++year_number) {
    years.emplace_back(std::to_string(year_number), hi_words(year_number / 100) + " सौ" + (year_number % 100 ? " " + hi_words(year_number % 100) : std::string()));
  }
  Rule year = alt({string_map(years), compose(seq({acc("2"), digits(3)}), cardinal)});
  classes.push_back(words_block(seq({year, sp(), any_of({"में", "से", "तक", "को", "का", "की", "के", "ई.", "ईस्वी"})})));
  classes.push_back(words_block(seq({any_of({"सन्", "सन", "वर्ष", "साल"}), sp(), year})));

  // Dates: "15 अगस्त 1947", "26 जनवरी", "15/08/1947".
  Rule month_text = field("month", any_of(month_names));
  classes.push_back(weighted(date_block(seq({day, sp(), month_text, sp(), field("year", year)})), 0.0f));
  classes.push_back(date_block(seq({day, sp(), month_text})));
  for (const char* separator : {"/", ".", "-"}) {
    classes.push_back(date_block(seq({day, del(separator), ins(" "), month_field(months, true), del(separator), ins(" "), field("year", year)})));
  }
  // Ordinals: "2रा" -> दूसरा, "21वीं सदी" -> इक्कीसवीं सदी; written with an English suffix ("1st",
  // "2nd") they are read as the Hindi ordinal, feminine before the feminine nouns that follow them most.
  classes.push_back(words_block(ordinal_words(cardinal)));
  Rule feminine = any_of({"बार", "सदी", "शताब्दी", "कक्षा", "पारी", "मंज़िल", "मंजिल", "तारीख", "तारीख़", "जगह", "पंक्ति", "किताब",
                          "टीम", "रैंक", "वर्षगांठ", "सालगिरह", "लहर", "सीट", "लाइन", "कतार", "श्रेणी", "किस्त", "मैराथन", "फ़िल्म", "फिल्म"});
  Rule suffix = alt({del("st"), del("nd"), del("rd"), del("th")});
  auto stems = [&](bool fem) {
    Pairs stem_pairs{{"1", fem ? "पहली" : "पहला"}, {"2", fem ? "दूसरी" : "दूसरा"}, {"3", fem ? "तीसरी" : "तीसरा"}, {"4", fem ? "चौथी" : "चौथा"},
                     {"6", fem ? "छठी" : "छठा"}};
    for (int n = 5; n < 1000; ++n) {
      if (n == 6) continue;
      stem_pairs.emplace_back(std::to_string(n), hi_words(n) + (fem ? "वीं" : "वाँ"));
    }
    return seq({string_map(stem_pairs), suffix});
  };
  classes.push_back(words_block(alt({stems(false), seq({stems(true), sp(), feminine})})));
}

void hindi_amounts(const Rule& cardinal, const Rule& whole, const Rule& decimal, const Rule& quarter_amount,
                   std::vector<Rule>& classes) {
  Rule d = byte_range('0', '9');
  // Halves and quarters before a scale word: "1.5 लाख" -> डेढ़ लाख, "3.5 करोड़" -> साढ़े तीन करोड़.
  Rule scale = any_of({"हज़ार", "हजार", "लाख", "करोड़", "करोड", "अरब", "खरब"});
  Rule scaled = seq({alt({quarter_amount, whole, decimal}), sp(), scale});
  classes.push_back(words_block(seq({quarter_amount, sp(), scale})));

  // Money with a scale word, and paise alone: "₹5 करोड़" -> पाँच करोड़ रुपये, "₹0.50" -> पचास पैसे.
  Rule rupee = alt({del("₹"), del("रु."), del("रु"), del("Rs."), del("Rs"), del("INR")});
  Pairs paise;
  for (int n = 1; n < 100; ++n) paise.emplace_back("0." + pad(n, 2), n == 1 ? "एक पैसा" : hi_words(n) + " पैसे");
  for (int n = 1; n < 10; ++n) paise.emplace_back("0." + std::to_string(n), hi_words(n * 10) + " पैसे");
  // Amounts with grouped digits, Indian or international: "₹1,250.50", "₹1,00,000".
  Pairs cents;
  for (int n = 1; n < 100; ++n) cents.emplace_back(pad(n, 2), n == 1 ? "एक पैसा" : hi_words(n) + " पैसे");
  Rule grouped = compose(seq({byte_range('1', '9'), opt(d), opt(d), plus(seq({acc(","), d, opt(d), opt(d)}))}), cardinal);
  // A grouped amount before its scale word: "₹2,500 करोड़" दो हज़ार पाँच सौ करोड़ रुपये.
  classes.push_back(words_block(seq({rupee, ws_opt(), grouped, sp(), scale, ins(" रुपये")})));
  classes.push_back(words_block(seq({rupee, ws_opt(), grouped, ins(" रुपये"),
                                     opt(alt({del(".00"), seq({del("."), ins(" "), string_map(cents)})})),
                                     opt(seq({ws_opt(), del("/"), ws_opt(), ins(" "), string_map(hindi_per_units())}))})));
  classes.push_back(words_block(alt({seq({rupee, ws_opt(), scaled, ins(" रुपये")}),
                                     seq({rupee, ws_opt(), string_map(paise)}),
                                     seq({del("$"), ws_opt(), scaled, ins(" डॉलर")})})));
}

void hindi_telephone(std::vector<Rule>& classes) {
  // Telephone numbers, digit by digit: a mobile number ("98765 43210"), "+91", an area code, a toll
  // free number, and a number after the words that ask to call it ("112 पर कॉल करें").
  Rule digit = number_map(0, 9, false, hi_words);
  auto run = [&](int lo, int hi) {
    std::vector<Rule> r;
    for (int k = 0; k < hi; ++k) {
      Rule one = k == 0 ? digit : seq({ins(" "), digit});
      r.push_back(k < lo ? one : opt(one));
    }
    return seq(std::move(r));
  };
  Rule apart = seq({opt(alt({del("-"), del(" ")})), ins(" ")});
  Rule mobile = seq({compose(byte_range('6', '9'), digit), ins(" "), run(4, 4), apart, run(5, 5)});
  Rule country = seq({cross("+91", "प्लस नौ एक"), ws_opt(), opt(del("-")), ins(" "), mobile});
  // A landline with its area code: "011-23456789", "011 2345 6789".
  Rule group = seq({alt({del("-"), del(" ")}), ins(" ")});
  Rule area = seq({cross("0", "शून्य"), ins(" "), run(2, 4), alt({seq({group, run(6, 8)}), seq({group, run(3, 4), group, run(4, 4)})})});
  Rule toll_free = seq({cross("1800", "एक आठ शून्य शून्य"), apart, run(3, 4), apart, run(3, 4)});
  classes.push_back(words_block(alt({mobile, country, area, toll_free})));
  Rule ask = any_of({"हेल्पलाइन", "हेल्पलाइन नंबर", "डायल"});
  classes.push_back(words_block(seq({ask, opt(acc(":")), sp(), run(3, 12)})));
  // After the words that announce one, a number as long as a telephone's: "नंबर 9876543210", "मोबाइल:
  // 98765 43210" (a room's number stays a number: "कमरे का नंबर 204").
  Rule announce = any_of({"नंबर", "नम्बर", "मोबाइल", "फ़ोन", "फोन", "संपर्क", "व्हाट्सऐप", "व्हाट्सएप"});
  Rule spaced_run = seq({run(2, 6), plus(seq({alt({del("-"), del(" ")}), ins(" "), run(2, 6)}))});
  classes.push_back(words_block(seq({announce, opt(acc(":")), sp(), alt({run(6, 12), spaced_run})})));
  // A PIN code is six digits read one by one.
  classes.push_back(words_block(seq({acc("पिन"), alt({sp(), acc("")}), acc("कोड"), opt(acc(":")), sp(), run(6, 6)})));
  classes.push_back(words_block(seq({run(3, 12), sp(), alt({seq({acc("पर"), sp(), any_of({"कॉल", "फ़ोन", "फोन"})}), acc("डायल")})})));
}

void hindi_ranges_and_scores(const Rule& whole, std::vector<Rule>& classes) {
  // Ranges and scores: "10-15 मिनट" -> दस से पंद्रह मिनट; a result before से keeps its dash
  // ("3-1 से जीता" -> तीन-एक से जीता).
  const Rule& small = whole;
  Rule dash = alt({del("-"), del("\xE2\x80\x93")});
  classes.push_back(words_block(seq({small, dash, ins(" से "), small})));
  classes.push_back(words_block(seq({small, acc("-"), small, sp(), acc("से")})));
}

void hindi_fractions(std::vector<Rule>& classes) {
  // Fractions: आधा, एक चौथाई, तीन चौथाई, एक तिहाई, दो तिहाई; with a whole number, the halves and
  // quarters: "1 1/2 कप" -> डेढ़ कप, "2½" -> ढाई.
  Pairs simple{{"1/2", "आधा"}, {"½", "आधा"}, {"1/4", "एक चौथाई"}, {"¼", "एक चौथाई"}, {"3/4", "तीन चौथाई"},
               {"¾", "तीन चौथाई"}, {"1/3", "एक तिहाई"}, {"⅓", "एक तिहाई"}, {"2/3", "दो तिहाई"}, {"⅔", "दो तिहाई"}};
  classes.push_back(words_block(string_map(simple)));
  Pairs mixed;
  for (const char* space : {" ", ""}) {
    for (const auto& [form, said] : quarter_forms(
             [&](int n, int quarter) { return std::to_string(n) + (quarter == 1 ? std::string(space) + "1/4" : quarter == 2 ? std::string(space) + "1/2" : std::string(space) + "3/4"); }, 1, 20)) {
      mixed.emplace_back(form, said);
    }
  }
  for (const auto& [form, said] : quarter_forms([](int n, int quarter) { return std::to_string(n) + (quarter == 1 ? "¼" : quarter == 2 ? "½" : "¾"); }, 1, 20)) {
    mixed.emplace_back(form, said);
  }
  classes.push_back(words_block(string_map(mixed)));
}

void hindi_temperatures(const Rule& whole, const Rule& decimal, std::vector<Rule>& classes) {
  // Temperatures: below zero is माइनस, as the weather report says it.
  Rule celsius = alt({cross("°C", "डिग्री सेल्सियस"), cross("℃", "डिग्री सेल्सियस"), cross("°F", "डिग्री फ़ारेनहाइट"),
                      cross("℉", "डिग्री फ़ारेनहाइट"), cross("°", "डिग्री")});
  Rule minus = opt(seq({alt({del("-"), del("\xE2\x88\x92")}), ins("माइनस ")}));
  classes.push_back(words_block(seq({minus, alt({whole, decimal}), ws_opt(), ins(" "), celsius})));
  // A height in feet and inches: "5'8\"" पाँच फ़ुट आठ इंच.
  Rule feet = compose(byte_range('1', '9'), whole);
  Rule inches = compose(alt({byte_range('0', '9'), seq({acc("1"), byte_range('0', '1')})}), whole);
  classes.push_back(words_block(seq({feet, alt({del("'"), del("′")}), ins(" फ़ुट "), inches, alt({del("\""), del("″")}), ins(" इंच")})));
}

std::vector<Unit> hindi_units() {
  std::vector<Unit> units{{"%", "एक प्रतिशत", "प्रतिशत"},
                          {"km", "एक किलोमीटर", "किलोमीटर"},
                          {"किमी", "एक किलोमीटर", "किलोमीटर"},
                          {"kg", "एक किलोग्राम", "किलोग्राम"},
                          {"किग्रा", "एक किलोग्राम", "किलोग्राम"},
                          {"g", "एक ग्राम", "ग्राम"},
                          {"mg", "एक मिलीग्राम", "मिलीग्राम"},
                          {"m", "एक मीटर", "मीटर"},
                          {"cm", "एक सेंटीमीटर", "सेंटीमीटर"},
                          {"सेमी", "एक सेंटीमीटर", "सेंटीमीटर"},
                          {"mm", "एक मिलीमीटर", "मिलीमीटर"},
                          {"मिमी", "एक मिलीमीटर", "मिलीमीटर"},
                          {"l", "एक लीटर", "लीटर"},
                          {"L", "एक लीटर", "लीटर"},
                          {"ml", "एक मिलीलीटर", "मिलीलीटर"},
                          {"km/h", "एक किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"},
                          {"kmph", "एक किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"},
                          {"कि.मी.", "एक किलोमीटर", "किलोमीटर"},
                          {"मि.ली.", "एक मिलीलीटर", "मिलीलीटर"}};
  // A unit for each of another: "15 किमी/घंटा", "20 m/s" मीटर प्रति सेकंड.
  const std::vector<std::pair<std::string, std::string>> measured{
      {"km", "किलोमीटर"}, {"किमी", "किलोमीटर"}, {"m", "मीटर"}, {"मी", "मीटर"}, {"kg", "किलोग्राम"},
      {"किग्रा", "किलोग्राम"}, {"किलो", "किलो"}, {"g", "ग्राम"}, {"l", "लीटर"}, {"लीटर", "लीटर"}, {"मीटर", "मीटर"}};
  const std::vector<std::pair<std::string, std::string>> over{
      {"घंटा", "घंटा"}, {"घण्टा", "घंटा"}, {"h", "घंटा"}, {"hr", "घंटा"}, {"सेकंड", "सेकंड"}, {"s", "सेकंड"},
      {"से", "सेकंड"}, {"मिनट", "मिनट"}, {"min", "मिनट"}, {"दिन", "दिन"}, {"लीटर", "लीटर"}, {"l", "लीटर"}};
  for (const auto& [mw, ms] : measured) {
    for (const auto& [ow, os] : over) {
      if (mw + "/" + ow == "km/h") continue;
      units.push_back({mw + "/" + ow, "एक " + ms + " प्रति " + os, ms + " प्रति " + os});
    }
  }
  return units;
}

void hindi_measures(const Language& language, const std::vector<Unit>& units, const Rule& quarter_amount,
                    std::vector<Rule>& classes) {
  Rule digit = byte_range('0', '9');
  // Halves and quarters before a unit, as before a scale word: "2.5 किलो" ढाई किलो, "1.5 घंटे" डेढ़ घंटे.
  Pairs measured;
  // A rate is said to its decimal: "5.5%" पाँच दशमलव पाँच प्रतिशत.
  for (const Unit& unit : units) {
    if (unit.many != "प्रतिशत") measured.emplace_back(unit.written, unit.many);
  }
  for (const char* word : {"किलो", "लीटर", "घंटे", "घंटा", "मीटर", "किलोमीटर", "कप", "चम्मच", "साल", "महीने", "दिन",
                           "फुट", "इंच", "गज", "एकड़"}) {
    measured.emplace_back(word, word);
  }
  classes.push_back(words_block(seq({quarter_amount, ws_opt(), ins(" "), string_map(measured)})));

  // Measures are read below a crore ("3,84,400 किमी"), which keeps the grammar small.
  Language measures = language;
  Rule below = alt({acc("0"), seq({byte_range('1', '9'), opt(digit), opt(digit), opt(digit), opt(digit), opt(digit), opt(digit)}),
                    seq({byte_range('1', '9'), opt(digit), opt(digit), acc(","), digit, digit, digit}),
                    seq({byte_range('1', '9'), opt(digit), acc(","), digit, digit, acc(","), digit, digit, digit})});
  measures.cardinal = compose(below, language.cardinal);
  classes.push_back(measure_block(measures, units));
  // A crore or more of a unit: eight digits and more, grouped by the Indian system or not.
  Rule pair = seq({acc(","), digit, digit});
  Rule crores = alt({seq({byte_range('1', '9'), opt(digit), pair, pair, star(pair), acc(","), digit, digit, digit}),
                     seq({byte_range('1', '9'), digit, digit, digit, digit, digit, digit, digit, star(digit)})});
  classes.push_back(large_measure_block(language, units, crores, [](const std::string&) { return std::string(); }));
}

void hindi_abbreviations(const Rule& whole, std::vector<Rule>& classes) {
  // Abbreviations: titles, and those before a number ("नं. 12", "पृ. 5", "#1").
  Pairs before_number{{"नं.", "नंबर"}, {"नं", "नंबर"}, {"पृ.", "पृष्ठ"}, {"क्र.", "क्रमांक"}, {"#", "नंबर"},
                      {"No.", "नंबर"}};
  classes.push_back(words_block(seq({string_map(before_number), ws_opt(), ins(" "), whole})));
  classes.push_back(words_block(string_map(Pairs{{"डॉ.", "डॉक्टर"}, {"डॉ", "डॉक्टर"}, {"प्रो.", "प्रोफ़ेसर"},
                                                  {"कु.", "कुमारी"}, {"स्व.", "स्वर्गीय"}, {"ई.पू.", "ईसा पूर्व"},
                                                  {"ई. पू.", "ईसा पूर्व"}, {"सु.", "सुश्री"}, {"श्री.", "श्री"}})));
  classes.push_back(words_block(cross("24/7", "चौबीसों घंटे सातों दिन")));
  classes.push_back(words_block(seq({del("."), ins("दशमलव "), digit_words(hi_words, " ")})));
}

void hindi_romans(std::vector<Rule>& classes) {
  // Roman numerals: a ruler's number after the name ("लुई XIV" लुई चौदहवाँ), a cardinal after a word
  // that counts ("कक्षा XII", "भाग II").
  Rule rulers = any_of({"लुई", "हेनरी", "चार्ल्स", "जॉर्ज", "जार्ज", "एलिज़ाबेथ", "एलिजाबेथ", "एडवर्ड", "विलियम", "जेम्स",
                        "पॉल", "नेपोलियन", "फ़िलिप", "फिलिप", "रिचर्ड", "जॉन", "बेनेडिक्ट", "फ्रेडरिक", "पीटर", "निकोलस",
                        "अलेक्ज़ेंडर", "विक्टोरिया", "मेरी", "ऐनी", "रामसेस"});
  Rule counting = any_of({"कक्षा", "भाग", "अध्याय", "खंड", "खण्ड", "अनुच्छेद", "अनुसूची", "चरण", "सीज़न", "सीजन", "पार्ट",
                          "श्रेणी", "स्तर", "वर्ग"});
  classes.push_back(words_block(alt({seq({rulers, sp(), roman_numeral(39, hi_regnal)}),
                                     seq({counting, sp(), roman_numeral(39, hi_words)})})));
}

std::vector<Rule> hindi_classes(const Rule& cardinal, const Language& l) {
  const Rule whole = hindi_whole(cardinal);
  const Rule decimal = seq({whole, cross(".", " दशमलव "), digit_words(hi_words, " ")});
  const Rule quarter_amount = hindi_quarter_amount();
  std::vector<Rule> classes;
  hindi_times(classes);
  hindi_years_and_dates(cardinal, classes);
  hindi_amounts(cardinal, whole, decimal, quarter_amount, classes);
  hindi_telephone(classes);
  hindi_ranges_and_scores(whole, classes);
  hindi_fractions(classes);
  hindi_temperatures(whole, decimal, classes);
  hindi_measures(l, hindi_units(), quarter_amount, classes);
  hindi_abbreviations(whole, classes);
  hindi_romans(classes);
  // Models and seasons are names: "बोइंग 737-800", "A320", "वित्त वर्ष 2020-21".
  classes.push_back(words_block(alt({model_number(cardinal, cardinal, " "), letters_and_number(cardinal, cardinal, " ")})));
  classes.push_back(season_block([](int y, int next) {
    const std::string year = y < 2000 ? hi_words(y / 100) + " सौ" + (y % 100 ? " " + hi_words(y % 100) : std::string())
                                      : hi_words(y / 1000) + " हज़ार" + (y % 1000 ? " " + hi_words(y % 1000) : std::string());
    return year + " " + hi_words(next);
  }));
  return classes;
}

}  // namespace

LanguageGrammars hindi() {
  // Indian grouping: three digits, then twos ("1,40,00,000"); also the international threes.
  Rule plain = hindi_cardinal();
  Rule d = byte_range('0', '9');
  Rule indian = seq({d, opt(d), star(seq({del(","), d, d})), del(","), d, d, d});
  Rule c = optimize(alt({with_grouping(plain, {","}), compose(indian, plain)}));
  Language l{" ", hi_words, c, "ऋण", ".", "दशमलव", digit_words(hi_words, " "), "एक",
             {{{"₹", "रु.", "रु", "Rs.", "Rs", "INR"}, "रुपया", "रुपये", "पैसा", "पैसे"}, {{"$"}, "डॉलर", "डॉलर", "सेंट", "सेंट"}},
             {}};
  l.classes = hindi_classes(c, l);
  // A plain number gives way to any other reading of the same digits: "9876543210" is a mobile number.
  l.cardinal = weighted(c, 0.01f);
  l.money_number = c;
  l.per_units = hindi_per_units();
  l.currency_after_amount = true;
  return assemble(std::move(l), false);
}

}  // namespace text_processing::grammars
