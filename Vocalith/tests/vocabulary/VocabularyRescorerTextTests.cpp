#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>
#include <map>
#include <random>

#include "VocabTestSupport.hpp"
#include "runtime/StringUtils.hpp"
#include "vocabulary/VocabularyRescorer.hpp"

using namespace vocalith;
using R = VocabularyRescorer;
using vocabtest::tok;
using vocabtest::vocab;

namespace {
R::WordTiming word(const std::string& w, double s, double e) { return {w, s, e, std::nullopt}; }

// The alignment as a memoized search over (word, cursor) states would give it: each word starts
// after a gap without letters or numbers, and only one complete alignment may exist.
std::vector<std::optional<IndexRange>> alignByMemoizedSearch(const std::string& text, const std::vector<std::string>& words) {
    const std::vector<std::optional<IndexRange>> none(words.size());
    if (words.empty()) return {};
    for (const auto& w : words)
        if (w.empty()) return none;
    const auto chars = StringUtils::graphemes(text);
    std::vector<std::size_t> offsets{0};
    for (const auto& c : chars) offsets.push_back(offsets.back() + c.size());
    const auto alnum = [](const std::string& c) {
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(c.size());) {
            UChar32 cp;
            U8_NEXT(reinterpret_cast<const std::uint8_t*>(c.data()), i, static_cast<std::int32_t>(c.size()), cp);
            if (cp >= 0 && (U_GET_GC_MASK(cp) & (U_GC_L_MASK | U_GC_N_MASK))) return true;
        }
        return false;
    };
    const auto clean = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (alnum(chars[k])) return false;
        return true;
    };
    const auto occurs = [&](const std::string& w, std::size_t k) -> std::optional<std::size_t> {
        if (text.compare(offsets[k], w.size(), w) != 0) return std::nullopt;
        const auto it = std::find(offsets.begin(), offsets.end(), offsets[k] + w.size());
        if (it == offsets.end()) return std::nullopt;
        return static_cast<std::size_t>(it - offsets.begin());
    };
    std::map<std::pair<std::size_t, std::size_t>, int> memo;
    std::function<int(std::size_t, std::size_t)> count = [&](std::size_t wi, std::size_t cursor) {
        if (wi == words.size()) return clean(cursor, chars.size()) ? 1 : 0;
        if (auto it = memo.find({wi, cursor}); it != memo.end()) return it->second;
        int total = 0;
        for (std::size_t k = cursor; k < chars.size() && total < 2 && clean(cursor, k); ++k)
            if (auto e = occurs(words[wi], k)) total = std::min(2, total + count(wi + 1, *e));
        return memo[{wi, cursor}] = total;
    };
    if (count(0, 0) != 1) return none;
    std::vector<std::optional<IndexRange>> out;
    std::size_t cursor = 0;
    for (std::size_t wi = 0; wi < words.size(); ++wi)
        for (std::size_t k = cursor; k < chars.size(); ++k)
            if (auto e = occurs(words[wi], k); e && count(wi + 1, *e) == 1) {
                out.push_back(R::lexicalUTF8Range({static_cast<std::int64_t>(offsets[k]), static_cast<std::int64_t>(offsets[*e])}, text));
                cursor = *e;
                break;
            }
    return out;
}
}  // namespace

TEST(VocabularyRescorerText, NormalizeForSimilarity) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello, World!", "hello world"}, {"Dr. Smith", "dr smith"},  {"AT&T", "att"},
        {"3.14", "314"},                  {"e-mail", "e-mail"},       {"  Hello,   World!  ", "hello world"},
        {"rock'n'roll", "rock'n'roll"},   {"A+B", "ab"},              {"a\rb", "ab"},
        {"a\tb", "a b"},                  {"!!!", ""},                {"Café\u00a0Noir", "cafénoir"},
        {"ÉCOLE", "école"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(R::normalizeForSimilarity(in), out) << in;
}

TEST(VocabularyRescorerText, StringSimilarity) {
    EXPECT_NEAR(R::stringSimilarity("kitten", "sitting"), 1 - 3.0 / 7, 1e-4);
    EXPECT_EQ(R::stringSimilarity("", ""), 1.0f);
    EXPECT_EQ(R::stringSimilarity("abc", ""), 0.0f);
    EXPECT_EQ(R::stringSimilarity("ABC", "abc"), 1.0f);
    EXPECT_NEAR(R::stringSimilarity("a.b", "ab"), 2.0 / 3, 1e-4);
    EXPECT_NEAR(R::stringSimilarity("naïve", "naive"), 0.8, 1e-4);  // characters, not bytes
}

TEST(VocabularyRescorerText, NormalizedFormsKeepTheFirstOfEachText) {
    const auto forms = R::normalizedForms("Dr. Smith", {"dr smith", "Doctor Smith", ""});
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0], (R::NormalizedForm{"dr smith", 2, std::nullopt}));
    EXPECT_EQ(forms[1], (R::NormalizedForm{"doctor smith", 2, "Doctor Smith"}));

    // Aliases of every spelling of the same term are gathered, in vocabulary order.
    const R rescorer(nullptr,
                     vocab({CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"K8s"}),
                            CustomVocabularyTerm("kubernetes", std::nullopt, std::vector<std::string>{"kube"}),
                            CustomVocabularyTerm("Helm")}),
                     R::Config{});
    const auto k = rescorer.buildNormalizedForms(CustomVocabularyTerm("KUBERNETES", std::nullopt,
                                                                      std::vector<std::string>{"cube", "kube"}));
    ASSERT_EQ(k.size(), 4u);
    EXPECT_EQ(k[0].text, "kubernetes");
    EXPECT_EQ(k[1].matchedAlias, "K8s");
    EXPECT_EQ(k[2].text, "kube");
    EXPECT_EQ(k[3].text, "cube");
    EXPECT_EQ(rescorer.buildVocabularyNormalizedSet(), (std::set<std::string>{"kubernetes", "k8s", "kube", "helm"}));
}

TEST(VocabularyRescorerText, WordTimingsFromTokens) {
    auto w = R::buildWordTimings({tok("\u2581New", 0.0, 0.2), tok("<blank>", 0.2, 0.3), tok("\u2581York", 0.3, 0.5),
                                  tok("er", 0.5, 0.6)});
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], (R::WordTiming{"New", 0.0, 0.2, IndexRange{0, 1}}));
    EXPECT_EQ(w[1], (R::WordTiming{"Yorker", 0.3, 0.6, IndexRange{2, 4}}));

    w = R::buildWordTimings({tok("\u2581New", 0.0, 0.2), tok("<blank>", 0.2, 0.3), tok("York", 0.3, 0.5)});
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], (R::WordTiming{"NewYork", 0.0, 0.5, std::nullopt}));

    // A lone marker makes no word; a leading non-marker token starts one; a space marker works too.
    w = R::buildWordTimings({tok("<pad>", 0, 0.1), tok("hel", 0.1, 0.2), tok("lo", 0.2, 0.3), tok("\u2581", 0.3, 0.4),
                             tok(" there", 0.4, 0.5)});
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], (R::WordTiming{"hello", 0.1, 0.3, IndexRange{1, 3}}));
    EXPECT_EQ(w[1], (R::WordTiming{"there", 0.4, 0.5, IndexRange{4, 5}}));

    EXPECT_TRUE(R::buildWordTimings({}).empty());
    EXPECT_TRUE(R::buildWordTimings({tok("<pad>", 0, 1), tok("<pad>", 1, 2)}).empty());
}

TEST(VocabularyRescorerText, WordIndicesOfASpan) {
    const R rescorer(nullptr, vocab({}), R::Config{});
    const std::vector<R::WordTiming> words = {word("a", 0.0, 0.5), word("b", 0.6, 1.0), word("c", 1.1, 1.5)};
    EXPECT_EQ(rescorer.wordIndices(words, 0.5, 0.55, 0.0), (std::vector<std::int64_t>{0}));  // touches the end
    EXPECT_EQ(rescorer.wordIndices(words, 0.4, 1.2, 0.0), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(rescorer.wordIndices(words, 0.2, 0.2, 10.0).empty());
    EXPECT_TRUE(rescorer.wordIndices({}, 0.0, 1.0, 10.0).empty());
    // Beyond every word: the nearest one when close enough.
    EXPECT_EQ(rescorer.wordIndices(words, 1.6, 1.8, 0.5), (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(rescorer.wordIndices(words, 1.6, 1.8, 0.3).empty());
    // Out-of-order timings: only the first run of consecutive indices.
    const std::vector<R::WordTiming> odd = {word("x", 5, 6), word("y", 5, 6), word("z", 5, 6),
                                            word("p", 0, 1),   word("q", 1, 2), word("r", 9, 9.5), word("s", 2, 3)};
    EXPECT_EQ(rescorer.wordIndices(odd, 0.5, 5.5, 0), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    const std::vector<R::WordTiming> odd2 = {word("x", 0, 0.1), word("y", 0, 0.1), word("z", 0, 0.1),
                                             word("p", 1, 2),   word("q", 2, 3),   word("r", 0, 0.1), word("s", 3, 4)};
    EXPECT_EQ(rescorer.wordIndices(odd2, 1.5, 3.5, 0), (std::vector<std::int64_t>{3, 4}));
}

TEST(VocabularyRescorerText, TokenRangeOfWords) {
    const std::vector<R::WordTiming> words = {{"a", 0, 1, IndexRange{0, 2}}, {"b", 1, 2, IndexRange{2, 3}},
                                              {"c", 2, 3, std::nullopt},     {"d", 3, 4, IndexRange{5, 6}}};
    EXPECT_EQ(R::tokenRange({0, 1}, words), (IndexRange{0, 3}));
    EXPECT_EQ(R::tokenRange({3}, words), (IndexRange{5, 6}));
    EXPECT_FALSE(R::tokenRange({}, words));
    EXPECT_FALSE(R::tokenRange({0, 2}, words));   // not consecutive
    EXPECT_FALSE(R::tokenRange({1, 2}, words));   // no range
    EXPECT_FALSE(R::tokenRange({4}, words));      // outside
    EXPECT_FALSE(R::tokenRange({-1}, words));
}

TEST(VocabularyRescorerText, SubstringAndLexicalRanges) {
    const std::string t = "\u201cHello,\u201d caf\u00e9";
    EXPECT_EQ(R::substring(t, {0, 3}), "\u201c");
    EXPECT_FALSE(R::substring(t, {0, 2}));           // inside a character
    EXPECT_FALSE(R::substring(t, {3, 2}));
    EXPECT_FALSE(R::substring(t, {0, 100}));
    EXPECT_EQ(R::lexicalUTF8Range({0, 12}, t), (IndexRange{3, 8}));  // “Hello,” -> Hello
    EXPECT_FALSE(R::lexicalUTF8Range({0, 7}, "(Hello)"));
    EXPECT_EQ(R::lexicalUTF8Range({0, 2}, "$5"), (IndexRange{0, 2}));
    EXPECT_FALSE(R::lexicalUTF8Range({0, 2}, "\"\""));
    EXPECT_FALSE(R::lexicalUTF8Range({0, 1}, "."));
    EXPECT_FALSE(R::lexicalUTF8Range({0, 0}, "abc"));
    EXPECT_FALSE(R::lexicalUTF8Range({0, 6}, "Hello?"));
    EXPECT_TRUE(R::isSafeLexicalBoundary("#"));
    EXPECT_TRUE(R::isSafeLexicalBoundary("\u20ac"));
    for (const char* c : {"?", "!", ":", ")", "]"}) EXPECT_FALSE(R::isSafeLexicalBoundary(c)) << c;
    EXPECT_TRUE(R::isDelimiterOnly(""));
    EXPECT_TRUE(R::isDelimiterOnly(" ,. "));
    EXPECT_FALSE(R::isDelimiterOnly(", 3"));
}

TEST(VocabularyRescorerText, AlignsWordsToByteRanges) {
    using Ranges = std::vector<std::optional<IndexRange>>;
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"Hello,", "world."}),
              (Ranges{IndexRange{0, 5}, IndexRange{7, 12}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"Hello", "there"}), (Ranges{std::nullopt, std::nullopt}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"world.", "Hello,"}), (Ranges{std::nullopt, std::nullopt}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello world and more", {"Hello", "world"}),
              (Ranges{std::nullopt, std::nullopt}));  // letters left over
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("a b", {"a", ""}), (Ranges{std::nullopt, std::nullopt}));
    EXPECT_TRUE(R::alignBaseWordsToUTF8Ranges("a b", {}).empty());
    // A punctuation word that could sit at two places is ambiguous.
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("go - - now", {"go", "-", "now"}), (Ranges(3)));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("na\u00efve caf\u00e9", {"na\u00efve", "caf\u00e9"}),
              (Ranges{IndexRange{0, 6}, IndexRange{7, 12}}));
}

TEST(VocabularyRescorerText, AlignmentAgreesWithTheMemoizedSearchOnRandomText) {
    const char* pieces[] = {"a", "bc", "-", ",", "\u201c", "\u201d", "?!", "e\u0301", "1", "--", "a-b", "."};
    std::mt19937 rng(3);
    std::size_t aligned = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> words;
        const int count = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < count; ++i) {
            std::string w;
            const int parts = 1 + static_cast<int>(rng() % 2);
            for (int p = 0; p < parts; ++p) w += pieces[rng() % std::size(pieces)];
            words.push_back(w);
        }
        std::string text;
        for (const auto& w : words) text += (text.empty() ? "" : (rng() % 4 ? " " : " - ")) + w;
        if (rng() % 5 == 0) text += rng() % 2 ? "." : " x";
        if (rng() % 6 == 0) words.erase(words.begin() + static_cast<std::ptrdiff_t>(rng() % words.size()));
        const auto expected = alignByMemoizedSearch(text, words);
        EXPECT_EQ(R::alignBaseWordsToUTF8Ranges(text, words), expected) << text;
        aligned += std::count_if(expected.begin(), expected.end(), [](const auto& r) { return r.has_value(); });
    }
    EXPECT_GT(aligned, 1000u);  // the texts do align
}

TEST(VocabularyRescorerText, AlignmentSearchIsBounded) {
    // Thirty punctuation words over a long run of dashes followed by a letter: no alignment exists, and an
    // unbounded search would try every placement and never return.
    std::string text(200, '-');
    text += " x";
    const std::vector<std::string> words(30, "-");
    const auto r = R::alignBaseWordsToUTF8Ranges(text, words);
    EXPECT_EQ(r, std::vector<std::optional<IndexRange>>(30));
}

// A transcript of hours: every word is aligned, punctuation words included, without a stack frame
// per word.
TEST(VocabularyRescorerText, AlignsAHundredThousandWords) {
    std::string text;
    std::vector<std::string> words;
    std::vector<std::optional<IndexRange>> expected;
    for (int i = 0; i < 100'000; ++i) {
        const std::string word = i % 10 == 9 ? "-" : (i % 7 == 0 ? "w" + std::to_string(i) + "," : "w" + std::to_string(i));
        if (!text.empty()) text += ' ';
        const auto at = static_cast<std::int64_t>(text.size());
        text += word;
        words.push_back(word);
        // A range leaves out the trailing comma, not the dash that is the whole word.
        const auto length = static_cast<std::int64_t>(word.size()) - (word.back() == ',' ? 1 : 0);
        expected.push_back(IndexRange{at, at + length});
    }
    const auto aligned = R::alignBaseWordsToUTF8Ranges(text + ".", words);
    ASSERT_EQ(aligned.size(), words.size());
    EXPECT_EQ(aligned, expected);
}

TEST(VocabularyRescorerText, CandidateBaseTextRange) {
    const std::string text = "we deployed it on cooper netties.";
    const auto aligned = R::alignBaseWordsToUTF8Ranges(text, {"we", "deployed", "it", "on", "cooper", "netties."});
    EXPECT_EQ(R::candidateBaseTextUTF8Range({4, 6}, aligned, text, "cooper netties"), (IndexRange{18, 32}));
    EXPECT_FALSE(R::candidateBaseTextUTF8Range({4, 6}, aligned, text, "cooper nets"));
    EXPECT_FALSE(R::candidateBaseTextUTF8Range({4, 7}, aligned, text, "cooper netties"));
    EXPECT_FALSE(R::candidateBaseTextUTF8Range({4, 4}, aligned, text, ""));
    auto gap = aligned;
    gap[5] = std::nullopt;
    EXPECT_FALSE(R::candidateBaseTextUTF8Range({4, 6}, gap, text, "cooper netties"));
}
