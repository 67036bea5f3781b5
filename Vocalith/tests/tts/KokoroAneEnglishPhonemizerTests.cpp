// The English phonemizer over a fixture lexicon and a scripted fallback; the last test runs the
// generated stand-in of the neural word model as the fallback.
#include <gtest/gtest.h>

#include <ctime>

#include <stdexcept>

#include "../LogCapture.hpp"
#include "TtsTestSupport.hpp"
#include "tts/kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/textfront/G2PModel.hpp"

namespace vocalith {
namespace {

using P = KokoroAneEnglishPhonemizer;
using Strings = std::vector<std::string>;

P fixture() {
    P p;
    p.wordToPhonemes = {{"hello", {"h", "ə", "l", "ˈO"}},
                        {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
                        {"don't", {"d", "ˈO", "n", "t"}},
                        {"i'm", {"ˌI", "m"}},
                        {"'twas", {"t", "w", "ʌ", "z"}},
                        {"dogs", {"d", "ˈɔ", "ɡ", "z"}},
                        {"us", {"ˈʌ", "s"}},
                        {"john", {"ʤ", "ˈɑ", "n"}},
                        {"cat", {"k", "ˈæ", "t"}},
                        {"boss", {"b", "ˈɔ", "s"}},
                        {"well", {"w", "ˈɛ", "l"}},
                        {"known", {"n", "ˈO", "n"}},
                        {"mary-jane", {"m", "ɛ", "ɹ", "i", "ʤ", "ˈA", "n"}},
                        {"silent", {}},
                        {"90s", {"n", "ˈI", "n", "t", "i", "z"}}};
    p.caseSensitiveWordToPhonemes = {
        {"U", {"j", "ˈu"}}, {"S", {"ˈɛ", "s"}}, {"N", {"ˈɛ", "n"}}, {"A", {"ˈA"}}, {"I", {"ˈI"}}};
    p.customLexicon = {{"tavro", "tˈævɹO"}};
    p.allowedPunctuation = {",", "!", ".", "'", "\""};
    return p;
}

struct Recorder {
    Strings asked;
    std::map<std::string, Strings> answers;
    P::Fallback fallback() {
        return [this](const std::string& w) -> std::optional<Strings> {
            asked.push_back(w);
            if (auto it = answers.find(w); it != answers.end()) return it->second;
            return std::nullopt;
        };
    }
};

std::string errorOf(const P& p, const std::string& text, const P::Fallback& fallback = {}) {
    try {
        p.phonemize(text, fallback);
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.errorCase(), KokoroAneError::Case::inputProcessingFailed);
        return e.what();
    }
    return "(no error)";
}

TEST(KokoroAneEnglishPhonemizerTokens, ApostrophesHyphensAndMarks) {
    EXPECT_EQ(P::splitWords("don't 'twas '90s dogs' well-known, 'x"),
              (Strings{"don't", "'twas", "'", "90s", "dogs", "'", "well-known", ",", "'", "x"}));
    EXPECT_EQ(P::splitWords("a--b  c\n\"d\""), (Strings{"a--b", "c", "\"", "d", "\""}));
    EXPECT_EQ(P::normalizeKey("Well-Known."), "wellknown");
    EXPECT_EQ(P::normalizeKey("Don't"), "don't");
    EXPECT_EQ(P::clitic("kˈæt"), "s");
    EXPECT_EQ(P::clitic("bˈɔs"), "ᵻz");
    EXPECT_EQ(P::clitic("ʤˈɑn"), "z");
    EXPECT_EQ(P::clitic(""), "z");
}

TEST(KokoroAneEnglishPhonemizer, SentencesFromTheLexicon) {
    const P p = fixture();
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Hello, world!", "həlˈO, wˈɜɹld!"},
        {"I’m", "ˌIm"},
        {"I'm", "ˌIm"},
        {"don't", "dˈOnt"},
        {"'twas", "twʌz"},
        {"dogs' well", "dˈɔɡz' wˈɛl"},
        {"\"hello", "\" həlˈO"},
        {"hello ; world", "həlˈO wˈɜɹld"},  // ';' is not in the vocabulary
        {"Tavro hello", "tˈævɹO həlˈO"},
        {"US", "jˈu ˈɛs"},
        {"us", "ˈʌs"},
        {"NASA", "ˈɛn ˈA ˈɛs ˈA"},
        {"John's", "ʤˈɑnz"},
        {"cat's", "kˈæts"},
        {"boss's", "bˈɔsᵻz"},
        {"well-known", "wˈɛl nˈOn"},
        {"Well-Known", "wˈɛl nˈOn"},
        {"Mary-Jane's", "mɛɹiʤˈAnz"},
        {"well-Cat's", "wˈɛl kˈæts"},
        {"'90s", "' nˈIntiz"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(p.phonemize(text, {}), expected) << text;
}

TEST(KokoroAneEnglishPhonemizer, FallbackForUnknownWords) {
    const P p = fixture();
    Recorder r;
    r.answers = {{"tavroish", {"t", "ˈæ", "v"}}, {"silent", {"s", "ˈI", "l"}}};
    test::LogCapture logs;
    EXPECT_EQ(p.phonemize("hello tavroish", r.fallback()), "həlˈO tˈæv");
    EXPECT_EQ(p.phonemize("zzz hello", r.fallback()), "həlˈO");
    EXPECT_TRUE(logs.contains("G2P returned nil for word 'zzz' \u2014 skipping")) << logs.all();
    // An empty lexicon entry is not spoken from the lexicon.
    EXPECT_EQ(p.phonemize("silent", r.fallback()), "sˈIl");
    // Not initialisms: a digit, six letters, an accented capital.
    r.asked.clear();
    EXPECT_EQ(errorOf(p, "NASA1 SANNAS ÉTÉ", r.fallback()),
              "KokoroAne input processing failed: produced no phonemes for input 'NASA1 SANNAS ÉTÉ'");
    EXPECT_EQ(r.asked, (Strings{"nasa1", "sannas", "été"}));
    // A compound with an unknown part goes whole (hyphens removed) to the fallback.
    r.asked.clear();
    EXPECT_EQ(errorOf(p, "well-xyz", r.fallback()),
              "KokoroAne input processing failed: produced no phonemes for input 'well-xyz'");
    EXPECT_EQ(r.asked, (Strings{"xyz", "wellxyz"}));
    // A possessive never sends its base to the fallback; the whole key goes.
    r.asked.clear();
    EXPECT_EQ(errorOf(p, "Zed's", r.fallback()),
              "KokoroAne input processing failed: produced no phonemes for input 'Zed's'");
    EXPECT_EQ(r.asked, (Strings{"zed's"}));
    // Two hyphens: an empty key, no call.
    r.asked.clear();
    EXPECT_EQ(errorOf(p, "--", r.fallback()), "KokoroAne input processing failed: produced no phonemes for input '--'");
    EXPECT_TRUE(r.asked.empty());
}

TEST(KokoroAneEnglishPhonemizer, PossessivesOfPossessivesAreReadAFewDeep) {
    const P p = fixture();
    Recorder r;
    std::string word = "cat", expected = "kˈæt";
    for (int endings = 1; endings <= 8; ++endings) {
        word += "'s";
        expected += endings == 1 ? "s" : "ᵻz";
        EXPECT_EQ(p.phonemize(word, r.fallback()), expected) << word;
    }
    EXPECT_TRUE(r.asked.empty());
    // Fifty thousand endings are not read one by one: the word goes whole to the fallback, once.
    while (word.size() < 100'000) word += "'s";
    r.answers[word] = {"l", "ˈɔ", "ŋ"};
    EXPECT_EQ(p.phonemize("cat " + word, r.fallback()), "kˈæt lˈɔŋ");
    EXPECT_EQ(r.asked.size(), 1u);
    // The same as a part of a compound, which is read part by part.
    r.asked.clear();
    EXPECT_EQ(p.phonemize("well-" + word, r.fallback()), "wˈɛl lˈɔŋ");
    EXPECT_EQ(r.asked, Strings{word});
}

// The processor time a word with `endings` possessive endings costs, per kilobyte of the word.
double secondsPerKilobyte(const KokoroAneEnglishPhonemizer& p, int endings, const std::string& first = "cat") {
    std::string word = first;
    for (int i = 0; i < endings; ++i) word += "'s";
    timespec start{}, end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    EXPECT_THROW((void)p.phonemize(word, nullptr), KokoroAneError);  // no fallback: nothing reads it
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const double seconds = double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec);
    return seconds / (double(word.size()) / 1024.0);
}

// A growing chain of endings costs the same per kilobyte: every ending is read from the word's end,
// and its base's lower case and key come from the word's; on a compound, whose parts are read at
// every ending too, so do the parts'.
TEST(KokoroAneEnglishPhonemizer, APossessiveChainCostsItsLengthWhateverItsLength) {
    const auto p = fixture();
    for (const std::string first : {"cat", "well-cat"}) {
        SCOPED_TRACE(first);
        (void)secondsPerKilobyte(p, 1000, first);  // the tables warm
        const double small = secondsPerKilobyte(p, 10'000, first);
        const double large = secondsPerKilobyte(p, 160'000, first);
        EXPECT_LT(large, 4 * small + 1e-5) << small << " s/KB at 20 KB, " << large << " s/KB at 320 KB";
    }
}

TEST(KokoroAneEnglishPhonemizer, FailuresAndLetterNameWarnings) {
    P p = fixture();
    EXPECT_EQ(errorOf(p, "  "), "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(errorOf(p, " ; "), "KokoroAne input processing failed: produced no phonemes for input ';'");

    test::LogCapture logs;
    const P::Fallback failing = [](const std::string&) -> std::optional<Strings> {
        throw std::runtime_error("model down");
    };
    EXPECT_THROW(p.phonemize("hello qqq", failing), std::runtime_error);
    EXPECT_TRUE(logs.contains("G2P failed on word 'qqq': model down")) << logs.all();

    p.caseSensitiveWordToPhonemes.erase("U");
    EXPECT_EQ(p.phonemize("US", {}), "ˈʌs");
    EXPECT_EQ(
        logs.count("Letter-name override 'US' unspellable (missing per-letter lexicon entries); falling back to the "
                   "bundled pronunciation"),
        1);
}

TEST(KokoroAneEnglishPhonemizer, NeuralWordModelAsFallback) {
    ttstest::ScopedEnv ci("CI", nullptr);
    ttstest::ScratchHome home;
    for (const char* f : {"g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"})
        home.install(ttstest::g2pModels() / "english" / f);
    const P p = fixture();
    const P::Fallback model = [](const std::string& w) { return G2PModel::shared().phonemize(w); };
    EXPECT_EQ(p.phonemize("Hello cab!", model), "həlˈO kæb!");
}

}  // namespace
}  // namespace vocalith
