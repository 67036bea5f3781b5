// The NeuTTS byte-level tokenizer: what it reads of "tokenizer.json", the split pattern it takes,
// and how text becomes ids.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "NeuTtsTestSupport.hpp"
#include "foundation/NSError.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "tts/textfront/TextFrontText.hpp"

using namespace vocalith;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Every byte symbol as its own id (0 ... 255), a few merges, and the given extras.
json byteLevelFile() {
    const auto symbols = NeuTtsBpeTokenizer::bytesToUnicode();
    json vocab = json::object();
    for (int b = 0; b < 256; ++b) vocab[symbols[static_cast<std::size_t>(b)]] = b;
    vocab["he"] = 256;
    vocab["ll"] = 257;
    vocab["hell"] = 258;
    vocab["\u0120t"] = 259;
    vocab["lo"] = 260;
    json root;
    root["model"] = {{"type", "BPE"},
                     {"vocab", vocab},
                     {"merges", json::array({json::array({"h", "e"}), "l l", "he ll", "\u0120 t", "l o"})}};
    root["added_tokens"] = json::array({{{"id", 300}, {"content", "<|TEXT_PROMPT_START|>"}}});
    return root;
}

class NeuTtsBpeTokenizerTest : public ::testing::Test {
protected:
    std::unique_ptr<NeuTtsBpeTokenizer> load(const json& root) { return loadText(root.dump()); }
    std::unique_ptr<NeuTtsBpeTokenizer> loadText(const std::string& text) {
        const fs::path file = fs::path(dir.path()) / "tokenizer.json";
        neuttstest::writeText(file, text);
        return std::make_unique<NeuTtsBpeTokenizer>(file);
    }
    std::vector<std::string> pieces(const json& root, const std::string& text) { return load(root)->preTokenize(text); }

    tavro::testsupport::TempDir dir;
};

std::string malformedDetail(const std::function<void()>& f) {
    try {
        f();
    } catch (const NeuTtsBpeTokenizer::TokenizerError& e) {
        EXPECT_EQ(std::string(e.what()), "Malformed tokenizer.json: " + e.detail());
        return e.detail();
    }
    return "(no error)";
}

TEST_F(NeuTtsBpeTokenizerTest, ByteTableFollowsTheByteLevelConvention) {
    const auto table = NeuTtsBpeTokenizer::bytesToUnicode();
    EXPECT_EQ(table[33], "!");
    EXPECT_EQ(table[126], "~");
    EXPECT_EQ(table[32], "\u0120");
    EXPECT_EQ(table[10], "\u010A");
    EXPECT_EQ(table[127], "\u0121");
    EXPECT_EQ(table[173], "\u0143");
    EXPECT_EQ(table[0xE9], "\u00E9");
    EXPECT_EQ(std::string(NeuTtsBpeTokenizer::defaultSplitPattern).size(), 110u);
}

TEST_F(NeuTtsBpeTokenizerTest, MergesLowestRankFirstAndDropsUnknownSymbols) {
    const auto tokenizer = load(byteLevelFile());
    // "hello": h e -> he (rank 0), l l -> ll (1), he ll -> hell (2), then "o" alone.
    EXPECT_EQ(tokenizer->encode("hello"), (std::vector<std::int64_t>{258, 'o'}));
    // " to" is one piece; the leading space symbol merges with t.
    EXPECT_EQ(tokenizer->encode("a to"), (std::vector<std::int64_t>{'a', 259, 'o'}));
    // "lll": the leftmost "l l" merges first, leaving "ll" + "l".
    EXPECT_EQ(tokenizer->encode("lll"), (std::vector<std::int64_t>{257, 'l'}));
    // "llo": "l l" (rank 1) beats "l o" (rank 4).
    EXPECT_EQ(tokenizer->encode("llo"), (std::vector<std::int64_t>{257, 'o'}));
    // Multi-byte characters go byte by byte.
    EXPECT_EQ(tokenizer->encode("\u00E9"), (std::vector<std::int64_t>{0xC3, 0xA9}));

    // A merged symbol the vocabulary lacks is dropped, with no fallback id.
    json root = byteLevelFile();
    root["model"]["vocab"].erase("hell");
    EXPECT_EQ(load(root)->encode("hello"), (std::vector<std::int64_t>{'o'}));
}

// A word of 100,000 letters is one piece of the pattern and is merged whole.
TEST_F(NeuTtsBpeTokenizerTest, AHundredThousandLetterWordIsOnePieceMergedWhole) {
    const auto tokenizer = load(byteLevelFile());
    std::string word;
    std::vector<std::int64_t> expected;
    for (int i = 0; i < 20'000; ++i) {
        word += "hello";
        expected.insert(expected.end(), {258, 'o'});
    }
    EXPECT_EQ(tokenizer->preTokenize(word).size(), 1u);
    EXPECT_EQ(tokenizer->encode(word), expected);
    EXPECT_EQ(tokenizer->encode("a " + word).size(), expected.size() + 2);  // "a", and the space on its own
}

// A megabyte of white space between two words is read whole: matching does not stop part way.
TEST_F(NeuTtsBpeTokenizerTest, AMegabyteOfWhiteSpaceIsReadWhole) {
    const auto tokenizer = load(byteLevelFile());
    const std::string spaces(1'000'000, ' '), breaks(1'000'000, '\n');
    EXPECT_EQ(tokenizer->preTokenize("a" + spaces + "b"), (std::vector<std::string>{"a", spaces.substr(1), " b"}));
    EXPECT_EQ(tokenizer->preTokenize("a" + breaks + "b"), (std::vector<std::string>{"a", breaks, "b"}));
    std::string mixed;
    while (mixed.size() < 1'000'000) mixed += "\t ";
    EXPECT_EQ(tokenizer->preTokenize("a" + mixed + "b"),
              (std::vector<std::string>{"a", mixed.substr(0, mixed.size() - 1), " b"}));

    // A pattern from the file that cannot be matched through such a text fails the call as the
    // file's error; it never gives the ids of the text before as if that were all.
    json root = byteLevelFile();
    std::string groups;
    for (char c = 'b'; c <= 'u'; ++c) groups += std::string("(") + c + ")";
    root["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(?:a|" + groups + ")*z|a"}}}};
    EXPECT_THROW(load(root)->encode(std::string(100'000, 'a')), NeuTtsBpeTokenizer::TokenizerError);
}

// A split pattern from the file that cannot close a run (a run of letters must be followed by a
// digit, so every start backtracks over the rest of the run) costs the square of the text: past a
// step budget in proportion to the text it is the file's error, whatever the text's length. So is
// one whose every step costs more: twenty groups the engine copies at each backtracking point, a
// long literal it compares whole, a reference back to a group as long as the run. A short text and
// the usual patterns over a long one, with groups and counted loops of their own, split as before.
TEST_F(NeuTtsBpeTokenizerTest, ASplitPatternThatBacktracksInTheSquareOfTheTextIsTheFilesError) {
    std::string groups, literal(200, 'a');
    for (char c = 'b'; c <= 'u'; ++c) groups += std::string("(") + c + ")";
    const std::pair<const char*, std::string> unclosable[] = {
        {"a run that must end in a digit", "\\p{L}+(?=[0-9])|\\p{L}|[0-9]"},
        {"a run through twenty groups", "(?:a|" + groups + ")*z|a"},
        {"a run of long literals", "(?i:" + literal + "|a)*z|a"},
        {"a run referred back to", "(a*)\\1*z|a"},
    };
    for (const auto& [name, pattern] : unclosable) {
        SCOPED_TRACE(name);
        json root = byteLevelFile();
        root["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", pattern}}}};
        const auto tokenizer = load(root);
        EXPECT_FALSE(tokenizer->preTokenize("aa1a").empty());
        for (const std::size_t letters : {std::size_t{8'000}, std::size_t{32'000}, std::size_t{128'000}}) {
            SCOPED_TRACE(letters);
            // The run is broken half way, so that no start can match through it.
            std::string text(letters, 'a');
            text[letters / 2] = '!';
            try {
                (void)tokenizer->encode(text);
                ADD_FAILURE() << "split";
            } catch (const NeuTtsBpeTokenizer::TokenizerError& e) {
                EXPECT_NE(std::string(e.what()).find("tokenizer.json: the split pattern could not split the text"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
    // The same length of ordinary text, with runs of digits and of blanks before words, through the
    // file's usual pattern, the same pattern with a counted loop of digits, and with its
    // alternatives captured.
    std::string words;
    while (words.size() < 128'000) words += "hello world, it's 20251231 o'clock\n       now ";
    const std::string usual = NeuTtsBpeTokenizer::defaultSplitPattern;
    std::string counted = usual, captured = "(" + usual + ")";
    counted.replace(counted.find("\\p{N}|"), 6, "\\p{N}{1,3}|");
    for (const auto& pattern : {usual, counted, captured}) {
        SCOPED_TRACE(pattern);
        json root = byteLevelFile();
        root["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", pattern}}}};
        std::string joined;
        for (const auto& piece : load(root)->preTokenize(words)) joined += piece;
        EXPECT_EQ(joined, words);
    }
}

TEST_F(NeuTtsBpeTokenizerTest, SpecialTokenTextIsTokenizedAsPlainText) {
    const auto tokenizer = load(byteLevelFile());
    const auto ids = tokenizer->encode("<|TEXT_PROMPT_START|>");
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 300), ids.end());
    EXPECT_FALSE(ids.empty());
    EXPECT_EQ(tokenizer->specialTokenId("<|TEXT_PROMPT_START|>"), 300);
    EXPECT_EQ(tokenizer->specialTokenId("he"), 256);  // the vocabulary is the second place looked in
    EXPECT_EQ(tokenizer->specialTokenId("<|nope|>"), std::nullopt);
}

TEST_F(NeuTtsBpeTokenizerTest, DefaultPatternPieces) {
    const json root = byteLevelFile();
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"IT'S", {"IT", "'S"}},  // the contraction group ignores case
        {"it's", {"it", "'s"}},
        {"pay 123", {"pay", " ", "1", "2", "3"}},  // one digit a piece; the space stands alone
        {"a   word", {"a", "  ", " word"}},        // all spaces but the last, which starts the word
        {"hi!\n\nyo", {"hi", "!\n\n", "yo"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces(root, c.text), c.pieces) << c.text;
}

TEST_F(NeuTtsBpeTokenizerTest, SplitPatternComesFromThePreTokenizer) {
    json root = byteLevelFile();
    EXPECT_EQ(load(root)->splitPattern(), NeuTtsBpeTokenizer::defaultSplitPattern);

    root["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "[a-z]+"}}}, {"behavior", "Isolated"}};
    EXPECT_EQ(load(root)->splitPattern(), "[a-z]+");
    EXPECT_EQ(pieces(root, "ab CD ef"), (std::vector<std::string>{"ab", "ef"}));  // text between matches is dropped

    root["pre_tokenizer"] = {{"type", "Sequence"},
                             {"pretokenizers", json::array({{{"type", "Digits"}},
                                                            {{"type", "Split"}, {"pattern", {{"String", " "}}}},
                                                            {{"type", "Split"}, {"pattern", {{"Regex", "\\d+"}}}},
                                                            {{"type", "Split"}, {"pattern", {{"Regex", "x"}}}}})}};
    EXPECT_EQ(load(root)->splitPattern(), "\\d+");

    root["pre_tokenizer"] = {{"type", "ByteLevel"}};
    EXPECT_EQ(load(root)->splitPattern(), NeuTtsBpeTokenizer::defaultSplitPattern);

    root["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}};
    EXPECT_THROW(load(root), platform::foundation::NSError);
}

TEST_F(NeuTtsBpeTokenizerTest, SkipsMalformedEntriesButRefusesAWrongShape) {
    // An id of another type is refused naming the file and the entry, not skipped.
    json badId = byteLevelFile();
    badId["model"]["vocab"]["oops"] = "not a number";
    EXPECT_EQ(malformedDetail([&] { load(badId); }),
              "tokenizer.json: \"model.vocab.oops\": expected an integer, got \"not a number\"");
    badId = byteLevelFile();
    badId["added_tokens"].push_back({{"content", "<|half|>"}, {"id", 9.5}});
    EXPECT_EQ(malformedDetail([&] { load(badId); }).rfind("tokenizer.json: \"added_tokens[", 0), 0u);

    json root = byteLevelFile();
    root["model"]["merges"] = json::array({42, "l l", json::array({"h", "e", "x"}), json::array({"h", "e"})});
    root["added_tokens"].push_back({{"content", "<|no id|>"}});
    root["added_tokens"].push_back({{"id", 9}, {"content", "<|TEXT_PROMPT_START|>"}});  // a later one wins
    const auto tokenizer = load(root);
    EXPECT_EQ(tokenizer->vocab().at("he"), 256);
    EXPECT_EQ(tokenizer->addedTokens().count("<|no id|>"), 0u);
    EXPECT_EQ(tokenizer->addedTokens().at("<|TEXT_PROMPT_START|>"), 9);
    // Positions 0 and 2 are skipped but keep their ranks: "l l" (1) beats "h e" (3).
    EXPECT_EQ(tokenizer->encode("hell"), (std::vector<std::int64_t>{256, 257}));

    root["added_tokens"] = "not a list";
    EXPECT_TRUE(load(root)->addedTokens().empty());

    json noMerges = byteLevelFile();
    noMerges["model"].erase("merges");
    EXPECT_EQ(malformedDetail([&] { load(noMerges); }), "missing model.merges");
    json mergesObject = byteLevelFile();
    mergesObject["model"]["merges"] = json::object();
    EXPECT_EQ(malformedDetail([&] { load(mergesObject); }), "missing model.merges");
    json noVocab = byteLevelFile();
    noVocab["model"].erase("vocab");
    EXPECT_EQ(malformedDetail([&] { load(noVocab); }), "missing model.vocab");
    EXPECT_EQ(malformedDetail([&] { load(json{{"added_tokens", json::array()}}); }), "missing model.vocab");
    EXPECT_EQ(malformedDetail([&] { load(json::array({1, 2})); }), "root is not an object");
    // Text that is not JSON, none, or no file: refused naming the file.
    EXPECT_EQ(malformedDetail([&] { loadText("{ not json"); }).rfind("tokenizer.json: not valid JSON: ", 0), 0u);
    EXPECT_EQ(malformedDetail([&] { loadText(""); }), "tokenizer.json: the file is empty");
    EXPECT_NE(malformedDetail([&] {
                  NeuTtsBpeTokenizer(fs::path(dir.path()) / "absent.json");
              }).find("absent.json: cannot open"),
              std::string::npos);
}

}  // namespace
