// Outside text of growing size through the readers that once grew with its square or recursed per
// element: SSML, each tokenizer with one long word, the synthesis front ends with the shapes that
// once cost the square of their length, the rescorer's whole pass. Each size runs next to a
// 1 KB input so the growth shows; "peak_MB" is the resident memory a single run adds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "../tests/tts/JapaneseDictionaryWriter.hpp"
#include "recognizers/CanaryManager.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/chatterbox/ChatterboxNanoTokenizer.hpp"
#include "tts/chatterbox/ChatterboxTokenizer.hpp"
#include "tts/g2p/JapaneseCutlet.hpp"
#include "tts/g2p/JapaneseTokenizer.hpp"
#include "tts/g2p/MandarinNumberNormalizer.hpp"
#include "tts/kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "tts/kokoro/KokoroAneLexicon.hpp"
#include "tts/luxtts/LuxTtsEnglishNormalizer.hpp"
#include "tts/luxtts/LuxTtsG2p.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "tts/supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "tts/textfront/EnglishTextNormalizer.hpp"
#include "tts/textfront/SpanishG2P.hpp"
#include "tts/textfront/SSMLProcessor.hpp"
#include "vocabulary/ARPALanguageModel.hpp"
#include "vocabulary/BpeTokenizer.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"
#include "vocabulary/CtcModels.hpp"
#include "vocabulary/VocabularyRescorer.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vocalith;

namespace {

long statusKB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// Resident memory one run of `work` adds, from the kernel's high-water mark reset just before it.
template <typename Work>
double peakGrowthMB(Work work) {
    malloc_trim(0);  // what earlier runs freed goes back, so this run's growth is seen
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKB("VmRSS");
    work();
    return static_cast<double>(statusKB("VmHWM") - before) / 1024.0;
}

template <typename Work>
void runMeasured(benchmark::State& state, std::size_t inputBytes, Work work) {
    state.counters["peak_MB"] = peakGrowthMB(work);
    for (auto _ : state) work();
    state.counters["input_KB"] = static_cast<double>(inputBytes) / 1024.0;
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// --- SSML -------------------------------------------------------------------------------------

std::string repeatedTo(const std::string& unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

void BM_SsmlElements(benchmark::State& state) {
    const std::string text = repeatedTo(
        "Say <phoneme alphabet=\"ipa\" ph=\"t\u0259\u02C8m\u0251\u02D0t\u0259\u028A\">tomato</phoneme> on "
        "<say-as interpret-as=\"characters\">abc</say-as> at <sub alias=\"World Wide Web\">WWW</sub>. ",
        static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(SSMLProcessor::process(text)); });
}
BENCHMARK(BM_SsmlElements)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_SsmlUnclosedSub(benchmark::State& state) {
    const std::string text = repeatedTo("<sub alias=", static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(SSMLProcessor::process(text)); });
}
BENCHMARK(BM_SsmlUnclosedSub)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// --- tokenizers -------------------------------------------------------------------------------

// A word of random letters a-d; the merges join any two letters, then any two of those.
struct LetterMerges {
    std::vector<std::string> merges;  // "left right", best first
    std::vector<std::string> symbols;
    LetterMerges() {
        const std::string letters = "abcd";
        std::vector<std::string> pairs;
        for (char c : letters) symbols.emplace_back(1, c);
        for (char a : letters)
            for (char b : letters) {
                merges.push_back(std::string(1, a) + " " + b);
                pairs.push_back(std::string(1, a) + b);
            }
        for (const auto& p : pairs)
            for (const auto& q : pairs) merges.push_back(p + " " + q), symbols.push_back(p + q);
        symbols.insert(symbols.end(), pairs.begin(), pairs.end());
    }
};

std::string randomWord(std::size_t letters) {
    std::mt19937 rng(5);
    std::string word(letters, 'a');
    for (auto& c : word) c = static_cast<char>('a' + rng() % 4);
    return word;
}

json vocabOf(const std::vector<std::string>& symbols, std::int64_t first) {
    json vocab = json::object();
    for (const auto& s : symbols) vocab[s] = first++;
    return vocab;
}

class TokenizerFiles {
public:
    TokenizerFiles() {
        const LetterMerges m;
        json model = {{"vocab", vocabOf(m.symbols, 10)}, {"merges", m.merges}};
        model["vocab"]["[UNK]"] = 1;
        writeText(dir_.file("tokenizer.json"),
                  json{{"model", model}, {"added_tokens", json::array({{{"content", "[en]"}, {"id", 2}}})}}.dump());
        writeText(dir_.file("vocab.json"), vocabOf(m.symbols, 10).dump());
        std::string lines = "#version: 0.2\n";
        for (const auto& line : m.merges) lines += line + "\n";
        writeText(dir_.file("merges.txt"), lines);
        writeText(dir_.file("added_tokens.json"), json{{"<|endoftext|>", 0}}.dump());
        json ctc = {{"version", "1.0"},
                    {"added_tokens", json::array({{{"id", 0}, {"content", "<unk>"}}})},
                    {"model", {{"type", "BPE"}, {"vocab", vocabOf(m.symbols, 10)}, {"merges", m.merges}}}};
        ctc["model"]["vocab"]["<unk>"] = 0;
        fs::create_directories(dir_.file("ctc"));
        writeText(dir_.file("ctc/tokenizer.json"), ctc.dump());
    }
    fs::path file(const std::string& name) const { return dir_.file(name); }

private:
    tavro::testsupport::TempDir dir_;
};

const TokenizerFiles& tokenizerFiles() {
    static const TokenizerFiles files;
    return files;
}

void BM_ChatterboxTokenizer(benchmark::State& state) {
    const ChatterboxTokenizer tokenizer(tokenizerFiles().file("tokenizer.json"));
    const std::string word = randomWord(static_cast<std::size_t>(state.range(0)));
    runMeasured(state, word.size(), [&] { benchmark::DoNotOptimize(tokenizer.encode(word, "en")); });
}
BENCHMARK(BM_ChatterboxTokenizer)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ChatterboxNanoTokenizer(benchmark::State& state) {
    const auto& f = tokenizerFiles();
    const ChatterboxNanoTokenizer tokenizer(f.file("vocab.json"), f.file("merges.txt"), f.file("added_tokens.json"));
    const std::string word = randomWord(static_cast<std::size_t>(state.range(0)));
    runMeasured(state, word.size(), [&] { benchmark::DoNotOptimize(tokenizer.encode(word)); });
}
BENCHMARK(BM_ChatterboxNanoTokenizer)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_NeuTtsTokenizer(benchmark::State& state) {
    const NeuTtsBpeTokenizer tokenizer(tokenizerFiles().file("tokenizer.json"));
    const std::string word = randomWord(static_cast<std::size_t>(state.range(0)));
    runMeasured(state, word.size(), [&] { benchmark::DoNotOptimize(tokenizer.encode(word)); });
}
BENCHMARK(BM_NeuTtsTokenizer)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A split pattern that cannot close a run of its letters and keeps twenty groups: every start
// backtracks over the rest of the run, each step copying the groups, until the step budget ends
// it as the file's error.
void BM_NeuTtsUnclosableGroupedRun(benchmark::State& state) {
    json root = json::parse(std::ifstream(tokenizerFiles().file("tokenizer.json")));
    std::string groups;
    for (char c = 'b'; c <= 'u'; ++c) groups += std::string("(") + c + ")";
    root["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(?:a|" + groups + ")*z|a"}}}};
    tavro::testsupport::TempDir dir;
    writeText(dir.file("tokenizer.json"), root.dump());
    const NeuTtsBpeTokenizer tokenizer(dir.file("tokenizer.json"));
    const auto half = static_cast<std::size_t>(state.range(0)) / 2;
    const std::string text = std::string(half, 'a') + "!" + std::string(half, 'a');
    runMeasured(state, text.size(), [&] {
        try {
            benchmark::DoNotOptimize(tokenizer.encode(text));
        } catch (const NeuTtsBpeTokenizer::TokenizerError&) {
        }
    });
}
BENCHMARK(BM_NeuTtsUnclosableGroupedRun)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_VocabularyBpeTokenizer(benchmark::State& state) {
    const auto tokenizer = BpeTokenizer::load(tokenizerFiles().file("ctc"));
    const std::string word = randomWord(static_cast<std::size_t>(state.range(0)));
    runMeasured(state, word.size(), [&] { benchmark::DoNotOptimize(tokenizer->encode(word, false, true)); });
}
BENCHMARK(BM_VocabularyBpeTokenizer)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_JapaneseTokenizerKatakana(benchmark::State& state) {
    tavro::testsupport::TempDir dir;
    test::FixtureDictionary fixture = test::FixtureDictionary::everyday();
    fixture.unknown["KATAKANA"] = {{2, 2, 1000, "\u672A\u77E5\u8A9E,\u30DF\u30C1,\u30DF\u30C1"}};
    fixture.write(dir.path());
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(fs::path(dir.path())));
    std::string text;
    for (std::int64_t i = 0; i < state.range(0); ++i) text += i % 2 ? "\u30A4" : "\u30A2";  // イア
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(tokenizer.tokenize(text)); });
}
BENCHMARK(BM_JapaneseTokenizerKatakana)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_CanaryTagStripping(benchmark::State& state) {
    const std::string text = "<|" + randomWord(static_cast<std::size_t>(state.range(0))) + "<|en|> done";
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(CanaryManager::withoutTags(text)); });
}
BENCHMARK(BM_CanaryTagStripping)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// --- the LuxTTS normalizer --------------------------------------------------------------------

// A kilobyte and 64 of text of each shape: prose, abbreviations in and out of their context, roman
// numerals read by the shared front end, numbers, and models, ranges of hours and units that the
// shared front end reads with their words; each should cost what prose costs.
void BM_LuxTtsNormalizeShapes(benchmark::State& state) {
    static const char* const kShapes[] = {
        "The quiet river ran past the old mill and into the wide valley below. ",
        "Dr. Lee met Mrs. Jones on Elm St. near St. Louis, 6 ft away, etc. Gen Z co-founders. ",
        "Louis XIV, Henry VIII, Chapter XII, World War II and the XIX century. ",
        "It cost $1,234.56 on 3/4 of the 21st day, 12.5% more than 1999. ",
        "A Boeing 747, an RTX 4090 in a Ford F-150, open 9 a.m.-5 p.m., 12 yrs. on King Jr. Blvd. and 2 in thick. ",
    };
    const std::string text = repeatedTo(kShapes[state.range(0)], static_cast<std::size_t>(state.range(1)));
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(LuxTtsEnglishNormalizer::normalize(text)); });
}
BENCHMARK(BM_LuxTtsNormalizeShapes)->ArgsProduct({{0, 1, 2, 3, 4}, {1 << 10, 1 << 16}})->Unit(benchmark::kMillisecond);

// --- synthesis front ends --------------------------------------------------------------------

// An everyday sentence again and again: every word is a dictionary word, so the whole text is one
// run of kana words for the word-list merge.
void BM_JapanesePhonemize(benchmark::State& state) {
    tavro::testsupport::TempDir dir;
    test::FixtureDictionary::everyday().write(dir.path());
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(fs::path(dir.path())));
    const std::unordered_set<std::string> words{"\u4ECA\u65E5\u306F", "\u6771\u4EAC\u30BF\u30EF\u30FC"};
    const std::string text = repeatedTo("\u4ECA\u65E5\u306F\u826F\u3044\u5929\u6C17\u3067\u3059\u3002",
                                        static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(),
                [&] { benchmark::DoNotOptimize(JapaneseCutlet::phonemize(text, tokenizer, words)); });
}
BENCHMARK(BM_JapanesePhonemize)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_EnglishNumbers(benchmark::State& state) {
    const std::string text = repeatedTo("Call 5 now, 12 more. ", static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(EnglishTextNormalizer::normalize(text)); });
}
BENCHMARK(BM_EnglishNumbers)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// "cat's's's...": each possessive stands on the one before it.
std::string possessives(std::size_t bytes) { return "cat" + repeatedTo("'s", bytes); }

void BM_KokoroPossessives(benchmark::State& state) {
    KokoroAneEnglishPhonemizer phonemizer;
    phonemizer.wordToPhonemes["cat"] = {"k", "\u00E6", "t"};
    // Past a few endings the word is left to the neural model, absent here: "cat" is what is said.
    const std::string text = "cat " + possessives(static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(phonemizer.phonemize(text, nullptr)); });
}
BENCHMARK(BM_KokoroPossessives)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same chain on a compound: each ending is also read as the compound's parts.
void BM_KokoroHyphenatedPossessives(benchmark::State& state) {
    KokoroAneEnglishPhonemizer phonemizer;
    phonemizer.wordToPhonemes["cat"] = {"k", "\u00E6", "t"};
    phonemizer.wordToPhonemes["well"] = {"w", "\u025B", "l"};
    const std::string text = "cat well-" + possessives(static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(phonemizer.phonemize(text, nullptr)); });
}
BENCHMARK(BM_KokoroHyphenatedPossessives)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_LuxTtsPossessives(benchmark::State& state) {
    static const LuxTtsG2p g2p;  // the package's own lexicon, beside the program
    const std::string text = possessives(static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(g2p.phonemize(text)); });
}
BENCHMARK(BM_LuxTtsPossessives)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SpanishAdverbs(benchmark::State& state) {
    const std::string text = "r\u00E1pida" + repeatedTo("mente", static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(),
                [&] { benchmark::DoNotOptimize(SpanishG2P::phonemize(text, KokoroAneLexicon::empty())); });
}
BENCHMARK(BM_SpanishAdverbs)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_MandarinDigits(benchmark::State& state) {
    const std::string text = repeatedTo("1", static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(MandarinNumberNormalizer::normalize(text)); });
}
BENCHMARK(BM_MandarinDigits)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A duration whose digits close with seconds only: the minutes are looked for all along them.
void BM_SsmlDuration(benchmark::State& state) {
    const std::string text =
        "<say-as interpret-as=\"time\">" + repeatedTo("1", static_cast<std::size_t>(state.range(0))) + "\"</say-as>";
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(SSMLProcessor::process(text)); });
}
BENCHMARK(BM_SsmlDuration)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Supertonic3Preprocess(benchmark::State& state) {
    const std::string text = repeatedTo("Wait . \"\" ", static_cast<std::size_t>(state.range(0)));
    runMeasured(state, text.size(),
                [&] { benchmark::DoNotOptimize(Supertonic3UnicodeProcessor::preprocess(text, "en")); });
}
BENCHMARK(BM_Supertonic3Preprocess)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// --- language models ------------------------------------------------------------------------

// An ARPA file of short unigram lines, many to each read of the file.
void BM_ArpaLoad(benchmark::State& state) {
    tavro::testsupport::TempDir dir;
    const fs::path file = fs::path(dir.path()) / "lm.arpa";
    std::string text = "\\data\\\nngram 1=1\n\n\\1-grams:\n";
    for (int i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i)
        text += "-1.0\tw" + std::to_string(i) + "\n";
    std::ofstream(file, std::ios::binary) << text;
    runMeasured(state, text.size(), [&] { benchmark::DoNotOptimize(ARPALanguageModel::load(file.string())); });
}
BENCHMARK(BM_ArpaLoad)->Arg(1 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// --- the rescorer -----------------------------------------------------------------------------

void BM_VocabularyRescore(benchmark::State& state) {
    constexpr double frame = 0.08;
    constexpr std::int64_t vocabSize = 54, blank = vocabSize;  // the stand-in CTC model's
    const auto spotter = std::make_shared<CtcKeywordSpotter>(
        CtcModels::loadDirect(fs::path(TAVRO_TEST_MODELS_DIR) / "ctc" / "parakeet-ctc-110m-coreml",
                              CtcModelVariant::ctc110m),
        blank);
    const CustomVocabularyTerm term("Kubernetes", std::nullopt, std::nullopt, std::nullopt,
                                    std::vector<std::int64_t>{12, 13, 14});
    const auto rescorer =
        VocabularyRescorer::create(spotter, CustomVocabularyContext{{term}, 0.5f, -12.0f, 0.52f, 0.54f, 3},
                                   VocabularyRescorer::Config{}, tokenizerFiles().file("ctc").string());
    const char* words[] = {"we", "deployed", "it", "on", "cooper", "netties", "today", "again"};
    std::string text;
    std::vector<TokenTiming> tokens;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        const std::string w = words[i % 8];
        text += (i ? " " : "") + w;
        tokens.push_back({" " + w, 0, static_cast<double>(i) * 0.25, static_cast<double>(i) * 0.25 + 0.24, 1.0f});
    }
    const auto frames = static_cast<std::size_t>(static_cast<double>(state.range(0)) * 0.25 / frame) + 1;
    VocabularyRescorer::LogProbs lp(frames, std::vector<float>(vocabSize + 1, -12.0f));
    for (auto& row : lp) row[blank] = -0.01f;
    runMeasured(state, text.size(),
                [&] { benchmark::DoNotOptimize(rescorer.ctcTokenRescore(text, tokens, lp, frame, 4.5f, 0.5, 0.52f)); });
}
BENCHMARK(BM_VocabularyRescore)->Arg(170)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
