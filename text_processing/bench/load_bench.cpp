// Loading one bundled grammar (inflate, read, check): what the first normalization in a language
// waits for, since each grammar is loaded on first use.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "fst/grammar.hpp"
#include "fst/grammar_assets.hpp"

TP_GRAMMAR_ASSET(de_classify)
TP_GRAMMAR_ASSET(en_classify)
TP_GRAMMAR_ASSET(en_verbalize)
TP_GRAMMAR_ASSET(es_classify)
TP_GRAMMAR_ASSET(fr_classify)
TP_GRAMMAR_ASSET(hi_classify)
TP_GRAMMAR_ASSET(ja_classify)
TP_GRAMMAR_ASSET(zh_classify)

namespace {

void BM_LoadGrammar(benchmark::State& state, const std::uint8_t* begin, const std::uint8_t* end) {
  const auto size = static_cast<std::size_t>(end - begin);
  for (auto _ : state) {
    auto grammar = text_processing::fst::load_gz(begin, size);
    if (!grammar) {
      state.SkipWithError("grammar failed to load");
      break;
    }
    benchmark::DoNotOptimize(grammar.get());
  }
  state.counters["compressed_bytes"] = static_cast<double>(size);
}

#define TP_LOAD(id) \
  BENCHMARK_CAPTURE(BM_LoadGrammar, id, tp_grammar_##id, tp_grammar_##id##_end)->Unit(benchmark::kMillisecond);
TP_LOAD(zh_classify)
TP_LOAD(ja_classify)
TP_LOAD(de_classify)
TP_LOAD(fr_classify)
TP_LOAD(es_classify)
TP_LOAD(hi_classify)
TP_LOAD(en_classify)
TP_LOAD(en_verbalize)
#undef TP_LOAD

}  // namespace
