#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VocabTestSupport.hpp"
#include "vocabulary/BpeTokenizer.hpp"

using namespace vocalith;
using tavro::testsupport::TempDir;
using vocabtest::M;
using vocabtest::writeFile;

namespace {

// A tokenizer.json with the given vocabulary and merges (and added tokens).
std::string tokenizerJson(const nlohmann::json& vocab, const nlohmann::json& merges,
                          const nlohmann::json& added = nlohmann::json::array(), const std::string& type = "BPE") {
    return nlohmann::json{{"version", "1.0"},
                          {"added_tokens", added},
                          {"model", {{"type", type}, {"vocab", vocab}, {"merges", merges}}}}
        .dump();
}

std::shared_ptr<BpeTokenizer> load(const TempDir& dir, const std::string& content) {
    writeFile(dir, "tokenizer.json", content);
    return BpeTokenizer::load(dir.path());
}

BpeTokenizerError::Case failure(const TempDir& dir, const std::string& content, std::string* payload = nullptr) {
    try {
        load(dir, content);
    } catch (const BpeTokenizerError& e) {
        if (payload) *payload = e.payload();
        return e.kind();
    }
    ADD_FAILURE() << "no error for " << content;
    return BpeTokenizerError::Case::invalidJSON;
}

}  // namespace

TEST(BpeTokenizer, EncodesWithMergesByRank) {
    TempDir dir;
    const nlohmann::json vocab = {{"<unk>", 0}, {M, 1},      {"h", 2},       {"e", 3},   {"l", 4},    {"o", 5},
                                  {"he", 6},    {"ll", 7},   {"hell", 8},    {M + "hello", 9}, {"a", 10}, {"aa", 11},
                                  {"x", 12},    {M + "x", 13}, {"w", 14}, {M + "hell", 15}};
    const nlohmann::json merges = {"h e", "l l", "he ll", M + " hell", M + "hell o", "a a", M + " x", "  ", "nospace"};
    const auto tokenizer = load(dir, tokenizerJson(vocab, merges, nlohmann::json::array({{{"content", "<unk>"}, {"id", 0}},
                                                                                         {{"content", "ww"}, {"id", 99}},
                                                                                         {{"content", "bad"}}})));
    EXPECT_EQ(tokenizer->merges().size(), 7u);
    struct Case {
        std::string text;
        bool boundary;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {"", false, {}},
        {"", true, {1}},
        {"h", false, {2}},
        {"hello", true, {9}},
        {"HELLO", true, {9}},
        {"hello", false, {8, 5}},
        {"aaa", false, {11, 10}},
        {"x x", false, {12, 13}},
        {"\uFF58", true, {13}},  // full-width x folds to x under NFKC
        {"zq", false, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenizer->encode(c.text, true, c.boundary), c.ids) << c.text << " " << c.boundary;
    EXPECT_EQ(tokenizer->addedTokens().at("ww"), 99);
}

// One word of a hundred thousand letters that takes thousands of different merges, as a long word
// does with a real merge table: every pair of it is joined.
TEST(BpeTokenizer, AHundredThousandLetterWordWithThousandsOfMerges) {
    TempDir dir;
    const auto letter = [](int i) {
        std::string out;
        const char32_t c = U'\u4E00' + static_cast<char32_t>(i);  // one ideograph per index
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
        return out;
    };
    constexpr int distinct = 5'000;
    nlohmann::json vocab = {{"<unk>", 0}};
    nlohmann::json merges = nlohmann::json::array();
    std::string round;
    std::vector<std::int64_t> roundIds;
    for (int i = 0; i < distinct; i += 2) {
        const std::string pair = letter(i) + letter(i + 1);
        vocab[pair] = i / 2 + 1;
        merges.push_back(letter(i) + " " + letter(i + 1));
        round += pair;
        roundIds.push_back(i / 2 + 1);
    }
    const auto tokenizer = load(dir, tokenizerJson(vocab, merges));
    std::string word;
    std::vector<std::int64_t> expected;
    for (int r = 0; r < 20; ++r) {
        word += round;
        expected.insert(expected.end(), roundIds.begin(), roundIds.end());
    }
    EXPECT_EQ(tokenizer->encode(word, false, false), expected);
}

TEST(BpeTokenizer, UnknownPiecesWithoutAnUnknownTokenAreZero) {
    TempDir dir;
    const auto tokenizer = load(dir, tokenizerJson({{"a", 3}}, {"a b", "  b c"}));
    EXPECT_EQ(tokenizer->encode("qaq", false, false), (std::vector<std::int64_t>{0, 3, 0}));
    ASSERT_EQ(tokenizer->merges().size(), 2u);
    EXPECT_EQ(tokenizer->merges()[1], (std::pair<std::string, std::string>{"b", "c"}));
}

TEST(BpeTokenizer, MergeEntryKeepsTheRestAfterTheFirstSpace) {
    TempDir dir;
    const auto tokenizer = load(dir, tokenizerJson({{"a", 1}}, {"a  b"}));
    ASSERT_EQ(tokenizer->merges().size(), 1u);
    EXPECT_EQ(tokenizer->merges()[0], (std::pair<std::string, std::string>{"a", " b"}));
}

TEST(BpeTokenizer, LoadErrors) {
    TempDir dir;
    try {
        BpeTokenizer::load(dir.path());
        ADD_FAILURE();
    } catch (const BpeTokenizerError& e) {
        EXPECT_EQ(e.kind(), BpeTokenizerError::Case::fileNotFound);
        EXPECT_EQ(std::string(e.what()), "tokenizer.json not found at " + dir.file("tokenizer.json"));
    }
    using C = BpeTokenizerError::Case;
    std::string payload;
    EXPECT_EQ(failure(dir, "[1]"), C::invalidJSON);
    EXPECT_EQ(failure(dir, R"({"model":[]})", &payload), C::missingField);
    EXPECT_EQ(payload, "model");
    EXPECT_EQ(failure(dir, R"({"model":{"vocab":{}}})", &payload), C::missingField);
    EXPECT_EQ(payload, "model.type");
    EXPECT_EQ(failure(dir, tokenizerJson({{"a", 1}}, {"a b"}, nlohmann::json::array(), "bpe"), &payload),
              C::unsupportedTokenizerType);
    EXPECT_EQ(payload, "bpe");
    EXPECT_EQ(failure(dir, tokenizerJson({{"a", 1.5}}, {"a b"}), &payload), C::missingField);
    EXPECT_EQ(payload, "model.vocab");
    EXPECT_EQ(failure(dir, tokenizerJson({{"a", 1}}, {{"a", "b"}}), &payload), C::missingField);
    EXPECT_EQ(payload, "model.merges");
    try {
        load(dir, tokenizerJson({}, {}, {}, "WordPiece"));
        ADD_FAILURE();
    } catch (const BpeTokenizerError& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported.");
    }
    EXPECT_EQ(failure(dir, "{not json", &payload), C::invalidJSON);
    EXPECT_EQ(payload.rfind("tokenizer.json: not valid JSON: ", 0), 0u) << payload;
    EXPECT_EQ(failure(dir, "", &payload), C::invalidJSON);
    EXPECT_EQ(payload, "tokenizer.json: the file is empty");
}
