// Text normalisation and chunking. Most cases use a tokenizer with one piece per character, so a
// text of n characters is n + 1 tokens (the leading "▁").
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "PocketTtsTestSupport.hpp"
#include "tts/pockettts/PocketTtsTextChunking.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using namespace vocalith::PocketTtsSynthesizer;
using L = PocketTtsLanguage;

namespace {

const SentencePieceTokenizer& charTokenizer() {
    static const SentencePieceTokenizer tok = [] {
        std::vector<PieceSpec> pieces{{"\u2581", -1.0f}};
        for (char c = 33; c < 127; ++c) pieces.push_back({std::string(1, c), -1.0f});
        return SentencePieceTokenizer(modelFile(pieces));
    }();
    return tok;
}

int normalizedTokens(const std::string& text, bool mid = false) {
    return static_cast<int>(charTokenizer().encode(normalizeText(text, mid, L::english).text).size());
}

std::string joined(const std::vector<TextChunk>& chunks) {
    std::string out;
    for (const auto& c : chunks) out += (out.empty() ? "" : " ") + c.text;
    return out;
}

}  // namespace

TEST(PocketTtsTextChunking, NormalisesEachChunk) {
    struct Case {
        std::string in;
        bool mid;
        L language;
        std::string text;
        int frames;
    };
    const std::string pad(8, ' ');
    const Case cases[] = {
        {"hello world,", false, L::english, pad + "Hello world.", 3},
        {"and then, later", true, L::english, "and then, later", 1},
        {"one two three four five", false, L::english, "One two three four five.", 1},
        {"", false, L::english, pad, 3},
        {"  \u201CHi\u201D  there\n\t\u2018friend\u2019 ", false, L::english, pad + "\"Hi\" there 'friend'.", 3},
        {"list: a, b;:,", false, L::english, pad + "List: a, b.", 3},
        {"\u00DFa b", false, L::english, pad + "SSa b.", 3},
        {"Really?", false, L::english, pad + "Really?", 3},
        {"\u00ABoui\u00BB\u202Fnon", false, L::french24L, pad + "\"oui\" non.", 3},
        {"\u00ABoui\u00BB", false, L::german, pad + "\u00ABoui\u00BB.", 3},
    };
    for (const auto& c : cases) {
        const auto n = normalizeText(c.in, c.mid, c.language);
        EXPECT_EQ(n.text, c.text) << c.in;
        EXPECT_EQ(n.framesAfterEos, c.frames) << c.in;
    }
}

TEST(PocketTtsTextChunking, SplitsSentencesAtTheirEnds) {
    using V = std::vector<std::string>;
    struct Case {
        std::string in;
        L language;
        V out;
    };
    const Case cases[] = {
        {"Dr. Smith met Mr. Jones.", L::english, {"Dr. Smith met Mr. Jones."}},
        {"J. R. R. Smith spoke.", L::english, {"J. R. R. Smith spoke."}},
        {"It costs 3.50 today.", L::english, {"It costs 3.50 today."}},
        {"Wait... what?", L::english, {"Wait.", ".", ".", "what?"}},
        {"M. Dupont arrive. Oui.", L::french24L, {"M. Dupont arrive.", "Oui."}},
        {"M. Dupont arrive. Oui.", L::english, {"M. Dupont arrive.", "Oui."}},
        {"Mme. Curie parle.", L::french24L, {"Mme. Curie parle."}},
        {"Mme. Curie parle.", L::english, {"Mme.", "Curie parle."}},
        {"Hi! Who?  Me. no end", L::english, {"Hi!", "Who?", "Me.", "no end"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitSentences(c.in, c.language), c.out) << c.in;
    EXPECT_EQ(splitAtClauseBoundaries("Prices rose 1,000 points; markets fell"),
              (V{"Prices rose 1,000 points;", "markets fell"}));
    EXPECT_EQ(splitAtClauseBoundaries("a, b: c,"), (V{"a,", "b:", "c,"}));
}

TEST(PocketTtsTextChunking, PacksWordsAndMovesALoneLastWord) {
    using V = std::vector<std::string>;
    // Four words or fewer normalise to 8 spaces + text + "." (length + 10 tokens).
    EXPECT_EQ(splitAtWordBoundaries("aaaa bbbb cccc dddd eeee", charTokenizer(), 22, std::nullopt, L::english),
              (V{"aaaa bbbb", "cccc", "dddd eeee"}));
    // A word that alone is too long stays whole.
    EXPECT_EQ(splitAtWordBoundaries("supercalifragilistic tiny", charTokenizer(), 10, std::nullopt, L::english),
              (V{"supercalifragilistic", "tiny"}));
    EXPECT_EQ(splitAtWordBoundaries("single", charTokenizer(), 1, std::nullopt, L::english), (V{"single"}));
    // Clauses are kept together while they fit.
    EXPECT_EQ(splitOversizedSentence("aaaa, bbbb, cccc dddd eeee ffff", charTokenizer(), 22, std::nullopt, L::english),
              (V{"aaaa, bbbb,", "cccc dddd", "eeee ffff"}));
}

TEST(PocketTtsTextChunking, ChunksWholeTextsSentencesAndOverlongSentences) {
    const auto& tok = charTokenizer();
    EXPECT_EQ(chunkTextWithMetadata("", tok, 100, std::nullopt, std::nullopt, L::english),
              (std::vector<TextChunk>{{"", false}}));
    EXPECT_EQ(chunkTextWithMetadata(" \n ", tok, 100, std::nullopt, std::nullopt, L::english),
              (std::vector<TextChunk>{{"", false}}));
    EXPECT_EQ(chunkTextWithMetadata("  Short  one. ", tok, 100, std::nullopt, std::nullopt, L::english),
              (std::vector<TextChunk>{{"Short one.", false}}));

    // Merged until the raw count would pass the preferred budget of 50.
    const auto merged = chunkTextWithMetadata("One two three. Four five six. Seven eight nine. Ten eleven twelve.", tok,
                                              400, 50, std::nullopt, L::english);
    EXPECT_EQ(merged, (std::vector<TextChunk>{{"One two three. Four five six. Seven eight nine.", false},
                                              {"Ten eleven twelve.", false}}));

    // An over-long sentence comes back in pieces: the first not mid-sentence, the rest mid-sentence,
    // never merged with the sentences around it.
    const std::string longSentence =
        "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma.";
    const auto chunks = chunkTextWithMetadata("Hi there. " + longSentence + " Bye now.", tok, 30, std::nullopt,
                                              std::nullopt, L::english);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front().text.rfind("Hi there. alpha", 0), 0u) << chunks.front().text;
    EXPECT_FALSE(chunks.front().isMidSentence);
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_TRUE(chunks[i].isMidSentence) << chunks[i].text;
    EXPECT_EQ(chunks.back(), (TextChunk{"Bye now.", false}));
    EXPECT_EQ(joined(chunks), "Hi there. " + longSentence + " Bye now.");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
        EXPECT_LE(normalizedTokens(chunks[i].text, chunks[i].isMidSentence), 30) << chunks[i].text;
}

TEST(PocketTtsTextChunking, KeepsRoomInTheCacheForTheFrames) {
    const auto& tok = charTokenizer();
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    // Without the voice the whole text fits; with 400 positions taken, chunks must leave room
    // for their estimated frames.
    EXPECT_EQ(chunkTextWithMetadata(text, tok, 200, std::nullopt, std::nullopt, L::english).size(), 1u);
    const auto chunks = chunkTextWithMetadata(text, tok, 200, std::nullopt, 400, L::english);
    ASSERT_GT(chunks.size(), 1u);
    EXPECT_EQ(joined(chunks), text);
    for (const auto& c : chunks) {
        const auto normalized = normalizeText(c.text, c.isMidSentence, L::english).text;
        const int n = static_cast<int>(tok.encode(normalized).size());
        EXPECT_LE(400 + n + estimateRequiredCacheFrames(normalized), 512) << c.text;
    }
}

TEST(PocketTtsTextChunking, TokenLimitAndFrameEstimates) {
    EXPECT_EQ(effectiveMaxTokensPerChunk(100, 500), 11);
    EXPECT_EQ(effectiveMaxTokensPerChunk(100, 510), 1);
    EXPECT_EQ(effectiveMaxTokensPerChunk(600, 0), 511);
    EXPECT_EQ(effectiveMaxTokensPerChunk(512, 126), 385);
    expectProcessingFailed([] { effectiveMaxTokensPerChunk(100, 511); },
                           "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for "
                           "generation");
    expectProcessingFailed([] { effectiveMaxTokensPerChunk(0, 5); }, "PocketTTS maxTokensPerChunk must be greater than zero");
    expectProcessingFailed([] { effectiveMaxTokensPerChunk(5, -1); }, "PocketTTS voice cache position cannot be negative");

    const std::string ten = "a b c d e f g h i j";
    EXPECT_EQ(estimateRequiredCacheFrames(""), 25);
    EXPECT_EQ(estimateRequiredCacheFrames(ten), 88);
    EXPECT_EQ(estimateRequiredCacheFrames("a\nb"), 38);
    EXPECT_EQ(estimateMaxFrames(""), 25);
    EXPECT_EQ(estimateMaxFrames("one"), 37);
    EXPECT_EQ(estimateMaxFrames(ten), 150);
    EXPECT_EQ(estimateMaxFrames("a\nb"), 37);  // only single spaces separate words here
}

TEST(PocketTtsTextChunking, ChunksWithTheTrainedTokenizer) {
    std::ifstream in(englishPack() / "constants_bin" / "tokenizer.model", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const SentencePieceTokenizer tok(bytes);
    std::string text;
    for (int i = 0; i < 12; ++i) text += "The quick brown fox jumps over the lazy dog. ";
    const auto chunks = chunkTextWithMetadata(text, tok, 400, 50, std::nullopt, L::english);
    ASSERT_GT(chunks.size(), 1u);
    for (const auto& c : chunks) {
        EXPECT_FALSE(c.isMidSentence);
        EXPECT_LE(tok.encode(c.text).size(), 50u) << c.text;
    }
    EXPECT_EQ(joined(chunks) + " ", text);
}
