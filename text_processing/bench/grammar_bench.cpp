// Grammar normalization (tp_tn_fst) of mixed running text, per language and text size: the cost per
// kilobyte should stay flat from 1 KB to 50 KB. `--benchmark_filter=BM_GrammarNormalize/en` runs one
// language; each line reports microseconds per kilobyte and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text_processing.h"

namespace {

struct Corpus {
  const char* code;
  std::vector<const char*> sentences;
};

// Ordinary prose with the numbers, amounts, dates and times of everyday writing.
const Corpus kCorpora[] = {
    {"en",
     {"The meeting moved to 10:30 am on Jan 5, 2024, in room 12.",
      "Tickets cost $25.50 each, or $2.5 million for the whole season.",
      "She ran 5 km in 21 minutes and finished 3rd out of 120 runners.",
      "Prices rose 3.5% in 1999 and fell again in the 1990s.",
      "Call 555-123-4567 before 17:00 if the parcel weighs over 2 kg.",
      "We won 3-1 on Saturday, and the crowd of 45,000 went home happy.",
      "Add 1/2 cup of sugar and bake for 25 to 30 minutes.",
      "The report was due on 2024-03-15 but arrived two weeks late.",
      "Nothing about the weather was unusual for a spring afternoon by the sea."}},
    {"de",
     {"Am 5. März 2024 beginnt die Messe um 9:30 Uhr in Halle 3.",
      "Der Eintritt kostet 12,50 € pro Person, Kinder zahlen 1 Euro.",
      "Die Stadt hat 1.250.000 Einwohner und wächst um 2,5 % im Jahr.",
      "Sie wurde 1999 geboren und belegte beim Lauf den 2. Platz.",
      "Das Spiel endete 2:1 nach einem Tor in der 90. Minute.",
      "Wir treffen uns am Montag vor dem Bahnhof und gehen dann gemeinsam essen."}},
    {"es",
     {"El 1 de mayo de 2024 abre la tienda a las 9:30 de la mañana.",
      "La entrada cuesta 12,50 € y los niños pagan 1 euro.",
      "La ciudad tiene 21.000 habitantes y 200 mujeres trabajan en la fábrica.",
      "Nació en 1985 y terminó en el 2.º puesto de la carrera.",
      "El partido terminó 3-1 y el autobús sale a las 21:05.",
      "Nos vemos el lunes delante de la estación y luego vamos a comer juntos."}},
    {"fr",
     {"Le 1er mai 2024, la boutique ouvre à 9h30.",
      "L'entrée coûte 12,50 € et les enfants paient 1 euro.",
      "La ville compte 1 250 000 habitants et 201 personnes travaillent ici.",
      "Elle est née en 1985 et a terminé 2e de la course.",
      "Le match s'est terminé sur le score de 3-1 à 21h05.",
      "Nous nous retrouvons lundi devant la gare puis nous allons déjeuner ensemble."}},
    {"hi",
     {"15 अगस्त 1947 को भारत स्वतंत्र हुआ।",
      "टिकट की कीमत ₹250 है और बच्चों के लिए ₹1 है।",
      "शहर की आबादी 1,40,00,000 है और यह 2.5% की दर से बढ़ रही है।",
      "बैठक 10:30 बजे शुरू होगी और 3 घंटे चलेगी।",
      "वह दौड़ में 2रा स्थान पर रहा।",
      "हम सोमवार को स्टेशन के सामने मिलेंगे और फिर साथ में खाना खाएँगे।"}},
    {"ja",
     {"2024年3月5日の会議は10:30から始まります。",
      "チケットは1,000円で、子どもは500円です。",
      "東京の人口は約1,400万人で、3.5%増えました。",
      "試合は3対1で終わり、2位になりました。",
      "電話番号は03-1234-5678です。",
      "明日は駅の前で待ち合わせをして、みんなで昼ご飯を食べに行きます。"}},
    {"zh",
     {"会议定于2024年3月5日10:30开始。",
      "门票¥0.50，我买了2个苹果和3本书。",
      "这个城市有1,250,000人，增长了3.5%。",
      "比赛以3比1结束，他获得第2名。",
      "请拨打010-12345678联系我们。",
      "明天我们在车站前面见面，然后一起去吃午饭。"}},
};

// Sentences drawn at random (the same draw every run), a line break now and then, up to `bytes`.
std::string make_text(const Corpus& c, std::size_t bytes) {
  std::mt19937 rng(7);
  std::string text;
  const bool spaced = std::string(c.code) != "ja" && std::string(c.code) != "zh";
  while (text.size() < bytes) {
    if (!text.empty()) text += rng() % 5 == 0 ? "\n" : (spaced ? " " : "");
    text += c.sentences[rng() % c.sentences.size()];
  }
  return text;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_GrammarNormalize(benchmark::State& state, const Corpus* c) {
  const std::string text = make_text(*c, static_cast<std::size_t>(state.range(0)) * 1024);
  char* warm = tp_tn_fst("1", c->code);  // the grammars load once, outside the timing
  tp_free_string(warm);
  for (auto _ : state) {
    char* out = tp_tn_fst(text.c_str(), c->code);
    if (out == nullptr) {
      state.SkipWithError("tp_tn_fst gave nothing");
      break;
    }
    benchmark::DoNotOptimize(out);
    tp_free_string(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Seconds per unit of 1e-6 KB, that is microseconds per kilobyte.
  state.counters["us_per_kb"] =
      benchmark::Counter(static_cast<double>(text.size()) / 1024.0 * static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// Texts of one shape only, the kinds that cost most per kilobyte: short unbroken pieces ("$1$1..."),
// amounts that never repeat, a table of percentages, numbers grouped with spaces, chains of numbers
// and dashes, abbreviations, roman numerals, marks, long digit runs, dates, hyphens between letters
// and digits, amounts in every language's writing, tables of measures, runs of dates and times,
// scripts glued together, spaced telephone numbers and digits apart by no-break spaces. Each should
// cost within three times what mixed text of the same size costs (BM_GrammarNormalize/<code>/50).
struct Shape {
  const char* name;
  std::string (*make)(std::size_t bytes);
};

std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += unit;
  return text;
}

std::string percentage_table(std::size_t bytes) {
  std::mt19937 rng(5);
  std::string text;
  while (text.size() < bytes) {
    for (int k = 0; k < 6; ++k) {
      text += std::to_string(rng() % 100) + "." + std::to_string(rng() % 10) + "%";
      text += k == 5 ? "\n" : " ";
    }
  }
  return text;
}

// Amounts all different, glued in runs: a text whose tokens never repeat.
std::string amounts_varied(std::size_t bytes) {
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < bytes) {
    for (int k = 0; k < 6; ++k) {
      text += "$" + std::to_string(rng() % 10000);
      if (rng() % 2 == 0) text += "." + std::to_string(10 + rng() % 90);
    }
    text += " ";
  }
  return text;
}

// Amounts written as each language writes them: grouped by dots, commas, spaces or Indian twos, the
// sign before or after, hundredths or none, all different.
std::string amounts_local(std::size_t bytes) {
  std::mt19937 rng(13);
  const char* signs[] = {"$", "€", "£", "¥", "₹", "Rs. "};
  const char* groupings[] = {",", ".", " ", "\u00A0", "\u202F"};
  std::string text;
  while (text.size() < bytes) {
    const unsigned n = rng() % 10000000;
    const std::string sep = groupings[rng() % 5];
    std::string digits = std::to_string(n), grouped;
    const bool indian = rng() % 4 == 0;
    for (std::size_t k = 0; k < digits.size(); ++k) {
      const std::size_t left = digits.size() - k;
      if (k > 0 && (indian ? (left == 3 || (left > 3 && left % 2 == 1)) : left % 3 == 0)) grouped += indian ? "," : sep;
      grouped += digits[k];
    }
    if (rng() % 2 == 0) grouped += (sep == "," ? "." : ",") + std::to_string(10 + rng() % 90);
    const std::string sign = signs[rng() % 6];
    text += rng() % 2 == 0 ? sign + grouped : grouped + " " + sign;
    text += rng() % 4 == 0 ? ", " : " ";
  }
  return text;
}

// A table of measures: numbers, decimals and signs before units and per-units.
std::string measures_table(std::size_t bytes) {
  std::mt19937 rng(17);
  const char* units[] = {"km", "kg", "ml", "km/h", "m²", "°C", "cm", "mg", "kWh", "GB", "h", "min"};
  std::string text;
  while (text.size() < bytes) {
    for (int k = 0; k < 5; ++k) {
      if (rng() % 5 == 0) text += "-";
      text += std::to_string(rng() % 1000);
      if (rng() % 2 == 0) text += (rng() % 2 == 0 ? "." : ",") + std::to_string(rng() % 100);
      text += std::string(" ") + units[rng() % 12] + (k == 4 ? "\n" : " | ");
    }
  }
  return text;
}

// Long runs of dates and times in their many writings.
std::string dates_times(std::size_t bytes) {
  std::mt19937 rng(19);
  std::string text;
  auto two = [&](unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  while (text.size() < bytes) {
    const unsigned d = 1 + rng() % 28, m = 1 + rng() % 12, y = 1900 + rng() % 150, h = rng() % 24, mi = rng() % 60;
    switch (rng() % 6) {
      case 0: text += two(d) + "." + two(m) + "." + std::to_string(y); break;
      case 1: text += std::to_string(y) + "-" + two(m) + "-" + two(d); break;
      case 2: text += std::to_string(m) + "/" + std::to_string(d) + "/" + two(y % 100); break;
      case 3: text += std::to_string(h) + ":" + two(mi); break;
      case 4: text += std::to_string(h) + "h" + two(mi); break;
      default: text += two(h) + ":" + two(mi) + ":" + two(rng() % 60); break;
    }
    text += rng() % 3 == 0 ? " - " : " ";
  }
  return text;
}

// Scripts, digits and signs glued together.
std::string mixed_scripts(std::size_t bytes) {
  std::mt19937 rng(23);
  const char* pieces[] = {"abc", "Straße", "डॉलर", "東京", "カタカナ", "١٢٣", "Ωμέγα", "5", "42", "3.5", "€", "%", "km", "-", "/"};
  std::string text;
  while (text.size() < bytes) {
    for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) text += pieces[rng() % 15];
    text += " ";
  }
  return text;
}

// Telephone numbers with a country code, their digits in groups of three spaced apart, all different.
std::string telephones_spaced(std::size_t bytes) {
  std::mt19937 rng(29);
  std::string text;
  while (text.size() < bytes) {
    text += "+" + std::to_string(10 + rng() % 90);
    for (int k = 0; k < 3; ++k) text += " " + std::to_string(100 + rng() % 900);
    text += ", ";
  }
  return text;
}

// Single digits, each apart from the next by a no-break space.
std::string digits_no_break_spaced(std::size_t bytes) {
  std::mt19937 rng(31);
  std::string text;
  while (text.size() < bytes) text += std::to_string(rng() % 10) + "\u00A0";
  return text;
}

// Groups of three digits spaced apart without end, all different: no place says where a number ends.
std::string groups_spaced(std::size_t bytes) {
  std::mt19937 rng(37);
  std::string text;
  while (text.size() < bytes) text += std::to_string(100 + rng() % 900) + " ";
  return text;
}

// Amounts with their thousands apart by dots and cents after a comma, all different.
std::string amounts_dotted(std::size_t bytes) {
  std::mt19937 rng(41);
  std::string text;
  while (text.size() < bytes) {
    text += std::to_string(100 + rng() % 900) + "." + std::to_string(100 + rng() % 900) + "." + std::to_string(100 + rng() % 900) +
            "," + std::to_string(10 + rng() % 90) + " € ";
  }
  return text;
}

const Shape kShapes[] = {
    {"dollars_unbroken", [](std::size_t n) { return repeat("$1", n); }},
    {"dollars_runs", [](std::size_t n) { return repeat("$1$1$1$1$1$1$1$1 ", n); }},
    {"dollars_spaced", [](std::size_t n) { return repeat("$1 ", n); }},
    {"amounts_varied", amounts_varied},
    {"percentage_table", percentage_table},
    {"space_grouped", [](std::size_t n) { return repeat("1 000 000 000 ", n); }},
    {"dash_chains", [](std::size_t n) { return repeat("1-2-3-4-5-6-7-8-9-10 ", n); }},
    {"abbreviations", [](std::size_t n) { return repeat("Dr. St. No. etc. ", n); }},
    {"roman_numerals", [](std::size_t n) { return repeat("XIV II IV ", n); }},
    {"marks", [](std::size_t n) { return repeat("!?(.),;:-- ", n); }},
    {"digit_runs", [](std::size_t n) { return repeat("12345678901234567890 ", n); }},
    {"dates", [](std::size_t n) { return repeat("12.03.2024 1/2/99 ", n); }},
    {"letter_digit_hyphens", [](std::size_t n) { return repeat("A-1 B-52 COVID-19 2-for-1 ", n); }},
    {"amounts_local", amounts_local},
    {"measures_table", measures_table},
    {"dates_times", dates_times},
    {"mixed_scripts", mixed_scripts},
    {"telephones_spaced", telephones_spaced},
    {"digits_no_break_spaced", digits_no_break_spaced},
    {"groups_spaced", groups_spaced},
    {"amounts_dotted", amounts_dotted},
};

void BM_GrammarAdversarial(benchmark::State& state, const Corpus* c, const Shape* shape) {
  const std::string text = shape->make(50 * 1024);
  char* warm = tp_tn_fst("1", c->code);
  tp_free_string(warm);
  for (auto _ : state) {
    char* out = tp_tn_fst(text.c_str(), c->code);
    benchmark::DoNotOptimize(out);
    tp_free_string(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["us_per_kb"] =
      benchmark::Counter(static_cast<double>(text.size()) / 1024.0 * static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// Each shape side by side with mixed text: on a shared machine the speed of a run can change by
// half from one second to the next, so a shape's ratio to mixed text is taken within one round (the
// shape between two runs of mixed text), and the median over rounds is kept. Reports the costliest
// shape (its label), its median ratio and the mixed text's median us/KB.
void BM_GrammarShapesAgainstMixed(benchmark::State& state, const Corpus* c) {
  const std::string mixed = make_text(*c, 50 * 1024);
  std::vector<std::string> texts;
  for (const Shape& shape : kShapes) texts.push_back(shape.make(50 * 1024));
  char* warm = tp_tn_fst("1", c->code);
  tp_free_string(warm);
  auto us_per_kb = [&](const std::string& text) {
    const auto t0 = std::chrono::steady_clock::now();
    char* out = tp_tn_fst(text.c_str(), c->code);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out);
    tp_free_string(out);
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / (static_cast<double>(text.size()) / 1024.0);
  };
  std::vector<std::vector<double>> ratios(texts.size());
  std::vector<double> mixed_runs;
  for (auto _ : state) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const double before = us_per_kb(mixed);
      const double shape = us_per_kb(texts[k]);
      const double after = us_per_kb(mixed);
      ratios[k].push_back(2 * shape / (before + after));
      mixed_runs.push_back(before);
      mixed_runs.push_back(after);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::size_t worst = 0;
  for (std::size_t k = 1; k < texts.size(); ++k)
    if (median(ratios[k]) > median(ratios[worst])) worst = k;
  state.counters["worst_ratio"] = median(ratios[worst]);
  state.counters["mixed_us_per_kb"] = median(mixed_runs);
  state.SetLabel(kShapes[worst].name);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const Corpus& c : kCorpora) {
    benchmark::RegisterBenchmark((std::string("BM_GrammarNormalize/") + c.code).c_str(), BM_GrammarNormalize, &c)
        ->Arg(1)
        ->Arg(4)
        ->Arg(16)
        ->Arg(50)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_GrammarShapesAgainstMixed/") + c.code).c_str(),
                                 BM_GrammarShapesAgainstMixed, &c)
        ->Iterations(9)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const Shape& shape : kShapes) {
      benchmark::RegisterBenchmark((std::string("BM_GrammarAdversarial/") + c.code + "/" + shape.name).c_str(),
                                   BM_GrammarAdversarial, &c, &shape)
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
