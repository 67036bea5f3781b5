// The French tagger and verbalizer.
#include <array>
#include <string>

#include "Common.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

// --- French --------------------------------------------------------------------------------------
std::string fr_words(int n) {
  static const std::array<const char*, 20> small{
      "zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf", "dix", "onze",
      "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
  static const std::array<const char*, 7> tens{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};
  if (n < 20) return small[static_cast<std::size_t>(n)];
  if (n < 70) {
    const int u = n % 10;
    std::string t = tens[static_cast<std::size_t>(n / 10)];
    if (u == 0) return t;
    if (u == 1) return t + " et un";
    return t + "-" + small[static_cast<std::size_t>(u)];
  }
  if (n < 80) return n == 71 ? "soixante et onze" : "soixante-" + fr_words(n - 60);
  if (n == 80) return "quatre-vingts";
  if (n < 100) return "quatre-vingt-" + fr_words(n - 80);
  const int h = n / 100;
  const int r = n % 100;
  std::string s = h == 1 ? std::string("cent") : fr_words(h) + (r == 0 ? " cents" : " cent");
  return r == 0 ? s : s + " " + fr_words(r);
}
std::string fr_lead(int n) {
  if (n == 1) return "mille";
  std::string w = fr_words(n);
  // "deux cents mille" loses the plural: "deux cent mille"; so does "quatre-vingts".
  auto ends = [&](const std::string& t) { return w.size() >= t.size() && w.compare(w.size() - t.size(), t.size(), t) == 0; };
  if (ends("cents") || ends("vingts")) w.pop_back();
  return w + " mille";
}
Rule french_cardinal() {
  auto words = [](int n) { return fr_words(n); };
  auto thousands = [](int n) { return fr_lead(n); };
  return grouped_cardinal({group_of(3, words, spaced_tail(words)), group_of(3, thousands, spaced_tail(thousands)),
                           scale_group(words, "un million", "millions"),
                           scale_group(words, "un milliard", "milliards"),
                           scale_group(words, "un billion", "billions")},
                          "zéro");
}

// --- French ---
std::string fr_ordinal(int n) {
  std::string w = fr_words(n);
  const std::size_t cut = w.find_last_of(" -");
  std::string head = cut == std::string::npos ? "" : w.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? w : w.substr(cut + 1);
  if (last == "cinq") last = "cinquième";
  else if (last == "neuf") last = "neuvième";
  else if (last == "vingts" || last == "cents") last = last.substr(0, last.size() - 1) + "ième";
  else if (last.back() == 'e') last = last.substr(0, last.size() - 1) + "ième";
  else last += "ième";
  return head + last;
}
std::vector<Rule> french_classes(const Rule& cardinal) {
  const std::vector<std::string> months{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                        "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
  Pairs ord;
  for (int n = 2; n < 1000; ++n) ord.emplace_back(std::to_string(n), fr_ordinal(n));
  Rule ordinal = class_block(
      "ordinal", field("integer", alt({seq({cross("1", "premier"), del("er")}),
                                       seq({cross("1", "première"), alt({del("re"), del("ère")})}),
                                       seq({string_map(ord), alt({del("e"), del("ème"), del("ᵉ")})})})));
  Rule day = field("day", number_map(1, 31, true, [](int n) { return n == 1 ? std::string("premier") : fr_words(n); }));
  Rule day_text = alt({day, field("day", seq({cross("1", "premier"), del("er")}))});
  auto hour_words = [](int n) {
    std::string w = fr_words(n);
    if (ends_with(w, "un")) w += "e";
    return w + (n < 2 ? " heure" : " heures");
  };
  Rule hours = field("hours", number_map(0, 23, true, hour_words));
  Rule minute_words = field("minutes", number_map(1, 59, true, fr_words));
  Rule h = seq({ws_opt(), alt({del("h"), del("H")}), ws_opt()});
  Rule time = time_block(alt({seq({hours, del(":00")}), seq({hours, del(":"), ins(" "), minute_words}),
                              seq({hours, h, opt(del("00"))}), seq({hours, h, ins(" "), minute_words})}));
  Rule numeric_and_text = day_month_dates(day_text, months, cardinal, "");
  return {numeric_and_text, ordinal, time, range_block(cardinal, "à", "à", " ")};
}

}  // namespace

LanguageGrammars french() {
  Rule c = with_grouping(french_cardinal(), {" ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"});
  Rule short_fraction = compose(seq({byte_range('1', '9'), opt(byte_range('0', '9'))}), c);
  Language l{" ", fr_words, c, "moins", ",", "virgule", alt({short_fraction, weighted(digit_words(fr_words, " "), 0.2f)}), "un",
             {{{"€", "EUR"}, "euro", "euros", "centime", "centimes"}, {{"$", "USD"}, "dollar", "dollars", "cent", "cents"}},
             french_classes(c)};
  return assemble(std::move(l), false);
}

}  // namespace text_processing::grammars
