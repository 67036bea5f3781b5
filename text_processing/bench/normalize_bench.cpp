// Sentences per second of the sentence drivers over mixed English corpora of 12-word sentences:
// spoken forms for the spoken-to-written driver, written forms for the written-to-spoken one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "itn_driver.hpp"
#include "text_processing.h"
#include "tn_driver.hpp"

namespace {

// Each template has 12 words once its slot is filled; most words are ordinary prose, as in dictation.
const char* const kTemplates[] = {
    "I think we should meet again next week to talk about {}",
    "please send the report to the whole team before {} today",
    "the new budget for the project came out at {} this year",
    "she said the train would leave the station at {} sharp",
    "we need {} more chairs for the meeting in the big room",
    "my phone number changed so please write down {} for now",
    "the temperature outside dropped to {} overnight and the roads froze",
    "our team finished {} in the regional tournament last spring again",
    "can you email {} with the final draft of the plan",
    "the recipe calls for {} of sugar and a pinch of salt",
};

const char* const kSlots[] = {
    "twenty one",
    "five dollars and twenty cents",
    "seven thirty p m",
    "the first of march",
    "three point five percent",
    "minus ten degrees celsius",
    "second",
    "john dot smith at example dot com",
    "three quarters of a cup",
    "nineteen eighty four",
    "five five five one two three four",
    "the budget",
    "doctor smith",
    "one hundred kilometers per hour",
    "twenty five",
};

// The same sentences as typed text.
const char* const kWrittenSlots[] = {
    "21",
    "$5.20",
    "7:30 pm",
    "March 1st",
    "3.5%",
    "-10 \u00B0C",
    "2nd",
    "john.smith@example.com",
    "3/4 cup",
    "1984",
    "555-1234",
    "the budget",
    "Dr. Smith",
    "100 km/h",
    "(555) 123-4567",
    "Louis XIV",
    "123 Main St, Springfield, IL 62704",
    "1990-2000",
    "AT&T",
    "Jan 5, 2020",
};

template <std::size_t N>
std::vector<std::string> make_corpus(std::size_t n, const char* const (&slots)[N]) {
  std::mt19937 rng(42);
  std::vector<std::string> corpus;
  corpus.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = kTemplates[rng() % std::size(kTemplates)];
    s.replace(s.find("{}"), 2, slots[rng() % N]);
    if (rng() % 2) s += ".";
    corpus.push_back(std::move(s));
  }
  return corpus;
}

void BM_NormalizeSentence(benchmark::State& state) {
  const auto corpus = make_corpus(400, kSlots);
  std::size_t i = 0;
  for (auto _ : state) {
    char* out = tp_normalize_sentence(corpus[i].c_str());
    benchmark::DoNotOptimize(out);
    tp_free_string(out);
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["sentences_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizeSentence);

// The same sentences through the driver that asks every class about every span: the cost that the
// screens save, side by side in one run.
void BM_NormalizeSentenceAskingEveryClass(benchmark::State& state) {
  const auto corpus = make_corpus(400, kSlots);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_processing::normalize_sentence_unscreened(corpus[i], 16, false, false));
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["sentences_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizeSentenceAskingEveryClass);

// The driver itself, without the C interface's copies: beside it the same driver as it was before
// its prose rules (commit e9694b1), built from that commit's sources, on the same sentences.
void BM_ItnSentenceDriver(benchmark::State& state) {
  const auto corpus = make_corpus(400, kSlots);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_processing::normalize_sentence_inner(corpus[i], 16, false, false));
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["sentences_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ItnSentenceDriver);

#ifdef TP_ITN_REFERENCE
}  // namespace
namespace TP_ITN_REFERENCE {
std::string normalize_sentence_inner(std::string_view input, std::uint32_t span_limit, bool aviation_numbers,
                                     bool keep_second);
}  // namespace TP_ITN_REFERENCE
namespace {

void BM_ItnSentenceDriverAtE9694b1(benchmark::State& state) {
  const auto corpus = make_corpus(400, kSlots);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TP_ITN_REFERENCE::normalize_sentence_inner(corpus[i], 16, false, false));
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["sentences_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ItnSentenceDriverAtE9694b1);
#endif

void BM_Normalize(benchmark::State& state) {
  const auto corpus = make_corpus(400, kSlots);
  std::size_t i = 0;
  for (auto _ : state) {
    char* out = tp_normalize(corpus[i].c_str());
    benchmark::DoNotOptimize(out);
    tp_free_string(out);
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Normalize);

void BM_TnNormalizeSentence(benchmark::State& state) {
  const auto corpus = make_corpus(400, kWrittenSlots);
  std::size_t i = 0;
  for (auto _ : state) {
    char* out = tp_tn_normalize_sentence(corpus[i].c_str());
    benchmark::DoNotOptimize(out);
    tp_free_string(out);
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["sentences_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TnNormalizeSentence);

void BM_TnNormalizeSentenceAskingEveryClass(benchmark::State& state) {
  const auto corpus = make_corpus(400, kWrittenSlots);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_processing::tn_normalize_sentence_unscreened(corpus[i], 16));
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["sentences_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TnNormalizeSentenceAskingEveryClass);

void BM_TnNormalize(benchmark::State& state) {
  const auto corpus = make_corpus(400, kWrittenSlots);
  std::size_t i = 0;
  for (auto _ : state) {
    char* out = tp_tn_normalize(corpus[i].c_str());
    benchmark::DoNotOptimize(out);
    tp_free_string(out);
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TnNormalize);

// What a kilobyte of spoken text costs the spoken-to-written driver by its shape: prose in ASCII and
// with letters beyond it, and one spoken word repeated, as a long dictation can hold it. A shape
// costs per kilobyte what ASCII prose costs, at 1 KB as at 16 KB.
struct ItnShape {
  const char* name;
  const char* unit;  // repeated, one space apart, up to the size
};

const ItnShape kItnShapes[] = {
    {"ascii", "the meeting went well and we agreed to talk again next week about the plan"},
    {"accents",
     "the caf\u00e9 meeting went well and Jos\u00e9 agreed to talk again next week about the na\u00efve plan"},
    {"cjk", "we met at the \u6771\u4eac office and \u7530\u4e2d\u3055\u3093 agreed to talk again about \u8a08\u753b"},
    {"emoji", "the meeting went well \U0001F600 and we agreed \U0001F44D to talk again next week \U0001F389 about it"},
    {"dot", "dot"},
    {"point", "point"},
    {"percent", "percent"},
    {"cents", "cents"},
    {"doctor", "doctor"},
    {"www", "w w w"},
};

// The shape's unit repeated, one space apart, up to the benchmark's size in kilobytes.
std::string shape_text(const benchmark::State& state, const ItnShape* shape) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0)) * 1024) {
    if (!text.empty()) text += ' ';
    text += shape->unit;
  }
  return text;
}

// Seconds per unit of 1e-3 KB, that is milliseconds per kilobyte.
void count_ms_per_kb(benchmark::State& state, std::size_t bytes) {
  state.counters["ms_per_kb"] =
      benchmark::Counter(static_cast<double>(bytes) / 1024.0 * static_cast<double>(state.iterations()) * 1e-3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ItnPerKilobyte(benchmark::State& state, const ItnShape* shape) {
  const std::string text = shape_text(state, shape);
  for (auto _ : state) benchmark::DoNotOptimize(text_processing::normalize_sentence_inner(text, 16, false, false));
  count_ms_per_kb(state, text.size());
}

// Each shape of `shapes` as its own benchmark, at each size in kilobytes.
template <std::size_t N>
bool register_shapes(const char* name, void (*run)(benchmark::State&, const ItnShape*), const ItnShape (&shapes)[N],
                     std::initializer_list<std::int64_t> sizes) {
  for (const ItnShape& shape : shapes) {
    auto* b = benchmark::RegisterBenchmark((std::string(name) + "/" + shape.name).c_str(), run, &shape);
    for (std::int64_t kb : sizes) b->Arg(kb);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return true;
}

[[maybe_unused]] const bool kItnShapesRegistered =
    register_shapes("BM_ItnPerKilobyte", BM_ItnPerKilobyte, kItnShapes, {1, 4, 16});

// What a kilobyte of written text costs the written-to-spoken sentence driver by its shape, against
// plain prose of the same size: a shape may cost up to three times what prose costs.
const ItnShape kTnShapes[] = {
    {"prose", "The meeting went well and we agreed to talk again next week about the plan."},
    {"mixed", "The meeting moved to 10:30 am on Jan 5, 2024, and tickets cost $25.50 each for 3 kg of 1/2 price."},
    {"amounts", "She paid $12.75, then 3.10 pounds, then 0.99 euros and $1,250.00 for it."},
    {"numbers", "Call 911 or ext. 3120, see the RTX 4090 on 5/6, No. 12 and 1,234,567 of 42 in 2019."},
    {"abbreviations", "Mr. and Mrs. Lee met Dr. Patel on Fri. at the health dept. on King Jr. Blvd. vs. Sr. Ruiz."},
};

void BM_TnPerKilobyte(benchmark::State& state, const ItnShape* shape) {
  const std::string text = shape_text(state, shape);
  for (auto _ : state) {
    char* out = tp_tn_normalize_sentence(text.c_str());
    benchmark::DoNotOptimize(out);
    tp_free_string(out);
  }
  count_ms_per_kb(state, text.size());
}

[[maybe_unused]] const bool kTnShapesRegistered =
    register_shapes("BM_TnPerKilobyte", BM_TnPerKilobyte, kTnShapes, {1, 16});

// Each shape side by side with prose of its size, as the grammar shapes are: in every round the
// shape runs between two runs of prose, and the median of the rounds' ratios is kept, so that the
// shape and its reference see the same load. A run of a short text is a few calls in a row.
void BM_TnShapeAgainstProse(benchmark::State& state, const ItnShape* shape) {
  const std::string text = shape_text(state, shape);
  const std::string prose = shape_text(state, &kTnShapes[0]);
  const int calls = std::max<int>(1, static_cast<int>(16 / state.range(0)));
  auto ms_per_kb = [&](const std::string& t) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; ++k) {
      char* out = tp_tn_normalize_sentence(t.c_str());
      benchmark::DoNotOptimize(out);
      tp_free_string(out);
    }
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / calls /
           (static_cast<double>(t.size()) / 1024.0);
  };
  std::vector<double> ratios, prose_runs;
  for (auto _ : state) {
    const double before = ms_per_kb(prose);
    const double own = ms_per_kb(text);
    const double after = ms_per_kb(prose);
    ratios.push_back(2 * own / (before + after));
    prose_runs.push_back(before);
    prose_runs.push_back(after);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["prose_ms_per_kb"] = median(prose_runs);
}

[[maybe_unused]] const bool kTnSideBySideRegistered = [] {
  for (const ItnShape& shape : kTnShapes) {
    if (std::string_view(shape.name) == "prose") continue;
    benchmark::RegisterBenchmark((std::string("BM_TnShapeAgainstProse/") + shape.name).c_str(), BM_TnShapeAgainstProse,
                                 &shape)
        ->Arg(1)
        ->Arg(16)
        ->Iterations(15)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

// The console report, then how many times faster each screened sentence driver ran than the one
// that asks every class, and the spoken-to-written driver than it was at e9694b1.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("sentences_per_s");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_NormalizeSentence", "BM_NormalizeSentenceAskingEveryClass"},
        {"BM_TnNormalizeSentence", "BM_TnNormalizeSentenceAskingEveryClass"},
        {"BM_ItnSentenceDriver", "BM_ItnSentenceDriverAtE9694b1"},
    };
    for (const auto& [fast, slow] : pairs) {
      auto f = rates_.find(fast), s = rates_.find(slow);
      if (f == rates_.end() || s == rates_.end() || s->second <= 0) continue;
      std::printf("%s: %.0f sentences/s, %.2fx the %.0f sentences/s of %s\n", fast, f->second, f->second / s->second,
                  s->second, slow);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
