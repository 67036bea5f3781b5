// The compiled dictionary files: round trips through the test writer, the checks with their
// messages, and lookups that stay inside damaged files.
#include <gtest/gtest.h>

#include <random>

#include "JapaneseDictionaryWriter.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/g2p/JapaneseMecabDictionary.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

namespace vocalith {
namespace {

using test::FixtureDictionary;
using test::MecabToken;
using Lexicon = JapaneseMecabDictionary::Lexicon;
using Entry = JapaneseMecabDictionary::Entry;

std::string notLoaded(const std::string& detail) { return "KokoroAne model '" + detail + "' not loaded. Call initialize() first."; }

void expectRejected(const std::function<void()>& run, const std::string& detail) {
    try {
        run();
        FAIL() << "accepted; expected: " << detail;
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.errorCase(), KokoroAneError::Case::modelNotLoaded);
        EXPECT_EQ(e.what(), notLoaded(detail));
    }
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

class JapaneseMecabDictionaryTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path p = dir.file(name);
        test::writeBytes(p, bytes);
        return p;
    }
    Lexicon lexicon(const std::map<std::string, std::vector<MecabToken>>& entries, const std::string& name = "sys.dic") {
        return Lexicon(write(name, test::lexiconBytes(entries, 4, 4)));
    }
    tavro::testsupport::TempDir dir;
};

TEST_F(JapaneseMecabDictionaryTest, PrefixSearchFindsEveryKeyShortestFirstWithTokensInOrder) {
    const Lexicon lex = lexicon({
        {"a", {{1, 2, -5, "A,ア,ア"}}},
        {"ab", {{1, 1, 10, "x"}, {2, 2, 20, "y"}, {3, 3, 30, "z"}}},
        {"abd", {{3, 0, 7, "abd"}}},
        {"b", {{0, 0, 1, "b"}}},
        {"東京", {{1, 3, 300, "名詞,トーキョー,トウキョウ"}}},
    });
    const auto hits = lex.commonPrefixSearch("abcd", 0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].second, 1);
    EXPECT_EQ(hits[1].second, 2);
    EXPECT_EQ(hits[1].first % 256, 3);

    const auto entries = lex.entries(std::string_view("xabd"), 1);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], (Entry{1, 1, 2, -5, 0}));
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(entries[k].byteLength, 2);
        EXPECT_EQ(entries[k].cost, 10 * k);
        EXPECT_EQ(lex.feature(entries[k].featureOffset).first, std::string(1, static_cast<char>('x' + k - 1)));
    }
    EXPECT_EQ(entries[4].byteLength, 3);
    EXPECT_EQ(lex.feature(entries[4].featureOffset).first, "abd");

    const auto tokyo = lex.entries(std::string_view("東京都"), 0);
    ASSERT_EQ(tokyo.size(), 1u);
    EXPECT_EQ(tokyo[0].byteLength, 6);
    EXPECT_EQ(lex.feature(tokyo[0].featureOffset),
              (JapaneseMecabDictionary::Feature{"名詞", "トーキョー", "トウキョウ"}));
    EXPECT_TRUE(lex.entries(std::string_view("cab"), 0).empty());
    EXPECT_TRUE(lex.entries(std::string_view("ab"), 2).empty());
}

TEST_F(JapaneseMecabDictionaryTest, ExactKeyIgnoresShorterAndLongerKeys) {
    const Lexicon unk = lexicon({{"DEFAULT", {{1, 1, 100, "d"}}}, {"DEFAULTX", {{2, 2, 200, "dx"}}}, {"DEF", {{3, 3, 1, "e"}}}},
                                "unk.dic");
    const auto entries = unk.entries(std::string_view("DEFAULT"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].leftID, 1);
    EXPECT_EQ(unk.feature(entries[0].featureOffset).first, "d");
    EXPECT_TRUE(unk.entries(std::string_view("DEFAUL")).empty());
}

TEST_F(JapaneseMecabDictionaryTest, FeatureColumns) {
    const std::vector<std::pair<std::string, JapaneseMecabDictionary::Feature>> cases{
        {"名詞,*,カナ", {"名詞", "", "カナ"}},
        {"nocommas", {"nocommas", "", ""}},
        {"a,b,c,d,e", {"a", "b", "c"}},
        {",,", {"", "", ""}},
        {"*,**,*", {"", "**", ""}},
        {"a,b", {"a", "b", ""}},
    };
    std::map<std::string, std::vector<MecabToken>> entries;
    for (std::size_t i = 0; i < cases.size(); ++i) entries["k" + std::to_string(i)] = {{0, 0, 0, cases[i].first}};
    const Lexicon lex = lexicon(entries);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto e = lex.entries(std::string_view("k" + std::to_string(i)));
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(lex.feature(e[0].featureOffset), cases[i].second) << cases[i].first;
    }
    EXPECT_EQ(lex.feature(static_cast<std::int64_t>(lex.featuresLength())), (JapaneseMecabDictionary::Feature{}));
    EXPECT_EQ(lex.feature(-1), (JapaneseMecabDictionary::Feature{}));
}

TEST_F(JapaneseMecabDictionaryTest, WholeDictionaryRoundTripsCategoriesAndCosts) {
    FixtureDictionary fixture = FixtureDictionary::everyday();
    fixture.connections = {{{1, 2}, 77}, {{3, 0}, -9}};
    fixture.write(dir.path());
    const JapaneseMecabDictionary dict(dir.path());
    EXPECT_EQ(dict.categoryNames(), FixtureDictionary::categoryNames());
    EXPECT_EQ(dict.charMapOffset(), 4u + 32u * 8u);
    EXPECT_EQ(dict.leftSize(), 4);
    EXPECT_EQ(dict.rightSize(), 4);
    EXPECT_EQ(dict.system().tokenCount(), fixture.system.size());
    for (char32_t c : {U'a', U'あ', U'ア', U'漢', U' ', U'。', U'\0'})
        EXPECT_EQ(dict.charInfo(c), FixtureDictionary::categoryInfo(c));
    EXPECT_EQ(dict.charInfo(U'\U0001F600'), FixtureDictionary::categoryInfo(0));
    EXPECT_EQ(dict.charInfo(0xFFFF), FixtureDictionary::categoryInfo(0));
    EXPECT_EQ(dict.connectionCost(1, 2), 77);
    EXPECT_EQ(dict.connectionCost(3, 0), -9);
    EXPECT_EQ(dict.connectionCost(2, 1), 0);
    EXPECT_EQ(dict.connectionCost(4, 0), 0);
    EXPECT_EQ(dict.connectionCost(0, 4), 0);
    EXPECT_EQ(dict.connectionCost(-1, 0), 0);
    const auto today = dict.system().entries(std::string_view("今日"));
    ASSERT_EQ(today.size(), 1u);
    EXPECT_EQ(dict.system().feature(today[0].featureOffset).second, "キョー");
}

TEST_F(JapaneseMecabDictionaryTest, CategoryNamesAreCutAtTheirFirstNulOrFillTheSlot) {
    const std::string full(32, 'N');
    std::string bytes = test::charBinBytes({"AB", full, "\xff" "C"}, [](char32_t) { return 0u; });
    FixtureDictionary::everyday().write(dir.path());
    test::writeBytes(std::filesystem::path(dir.path()) / "char.bin", bytes);
    const JapaneseMecabDictionary dict(dir.path());
    EXPECT_EQ(dict.categoryNames(), (std::vector<std::string>{"AB", full, "\uFFFDC"}));
}

TEST_F(JapaneseMecabDictionaryTest, LexiconChecksInOrder) {
    const std::string good = test::lexiconBytes({{"a", {{0, 0, 0, "a"}}}}, 4, 4);
    std::string header72(72, '\0');
    put32(header72, 4, 102);
    std::string oldVersion = good;
    put32(oldVersion, 4, 101);
    std::string misaligned = good;
    put32(misaligned, 28, 17);
    std::string noEntries = good;
    put32(noEntries, 12, 0);
    const std::string implied = std::to_string(good.size());
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"sys.dic", good.substr(0, 71), "MeCab dictionary sys.dic is truncated"},
        {"unk.dic", header72, "MeCab dictionary unk.dic has an empty section"},
        {"sys.dic", oldVersion, "MeCab dictionary sys.dic has version 101, expected 102"},
        {"sys.dic", misaligned, "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", noEntries, "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", good + "x", "MeCab dictionary sys.dic is " + std::to_string(good.size() + 1) + " bytes, header implies " + implied},
        {"unk.dic", good.substr(0, good.size() - 1),
         "MeCab dictionary unk.dic is " + std::to_string(good.size() - 1) + " bytes, header implies " + implied},
    };
    for (const auto& [name, bytes, detail] : cases) {
        const auto path = write(name, bytes);
        expectRejected([&, &name = name] { JapaneseMecabDictionary::validateAsset(name, path); }, detail);
        expectRejected([&] { Lexicon lex(path); }, detail);
    }
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", write("sys.dic", good)));
}

TEST_F(JapaneseMecabDictionaryTest, CharAndMatrixChecks) {
    const std::string oneCategory = test::charBinBytes({"DEFAULT"}, [](char32_t) { return 0u; });
    EXPECT_EQ(oneCategory.size(), 32u + 262144u);
    const std::string matrix = test::matrixBytes(2, 3, [](std::uint16_t, std::uint16_t) { return std::int16_t{1}; });
    std::string zeroCategories = oneCategory;
    put32(zeroCategories, 0, 0);
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"char.bin", "abc", "MeCab char.bin is truncated"},
        {"char.bin", oneCategory + "z", "MeCab char.bin is 262177 bytes with 1 categories"},
        {"char.bin", zeroCategories, "MeCab char.bin is 262176 bytes with 0 categories"},
        {"matrix.bin", "abc", "MeCab matrix.bin is truncated"},
        {"matrix.bin", matrix.substr(0, matrix.size() - 2), "MeCab matrix.bin is 14 bytes for 2\u00D73 contexts"},
        {"matrix.bin", std::string("\0\0\3\0", 4), "MeCab matrix.bin is 4 bytes for 0\u00D73 contexts"},
        {"ja_words.txt", "", "Japanese G2P asset ja_words.txt is empty"},
        {"anything.txt", "", "Japanese G2P asset anything.txt is empty"},
    };
    // Bindings are captured through init-captures: clang 14 cannot capture them by name.
    for (const auto& [name, bytes, detail] : cases)
        expectRejected([&, &name = name, &bytes = bytes] { JapaneseMecabDictionary::validateAsset(name, write(name, bytes)); },
                       detail);
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset("char.bin", write("char.bin", oneCategory)));
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset("matrix.bin", write("matrix.bin", matrix)));
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset("ja_words.txt", write("ja_words.txt", "x")));
    EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", dir.file("missing.dic")),
                 std::filesystem::filesystem_error);
}

TEST_F(JapaneseMecabDictionaryTest, OpeningChecksEachFileThenTheContexts) {
    FixtureDictionary fixture = FixtureDictionary::everyday();
    fixture.write(dir.path());
    test::writeBytes(std::filesystem::path(dir.path()) / "unk.dic", test::lexiconBytes(fixture.unknown, 4, 5));
    expectRejected([&] { JapaneseMecabDictionary d(dir.path()); },
                   "MeCab dictionary contexts 4\u00D75 do not match matrix.bin 4\u00D74");
    test::writeBytes(std::filesystem::path(dir.path()) / "sys.dic", test::lexiconBytes(fixture.system, 3, 4));
    expectRejected([&] { JapaneseMecabDictionary d(dir.path()); },
                   "MeCab dictionary contexts 3\u00D74 do not match matrix.bin 4\u00D74");
    test::writeBytes(std::filesystem::path(dir.path()) / "matrix.bin", "xy");
    expectRejected([&] { JapaneseMecabDictionary d(dir.path()); }, "MeCab matrix.bin is truncated");
    std::filesystem::remove(std::filesystem::path(dir.path()) / "char.bin");
    EXPECT_THROW(JapaneseMecabDictionary d(dir.path()), std::filesystem::filesystem_error);
}

// A trie or token table of a damaged file must end the search or skip the token, never read
// outside the file: every hit stays within the input and every entry is a real token row.
TEST_F(JapaneseMecabDictionaryTest, DamagedTriesAndTokenRangesStayInsideTheFile) {
    std::map<std::string, std::vector<MecabToken>> entries;
    for (const char* key : {"a", "ab", "abc", "b", "ba", "日本", "日本語", "本"})
        entries[key] = {{1, 2, 3, key}, {2, 3, 4, key}};
    const std::string good = test::lexiconBytes(entries, 4, 4);
    const std::size_t dartsBytes = static_cast<unsigned char>(good[24]) | (static_cast<unsigned char>(good[25]) << 8);
    const std::size_t units = dartsBytes / 8;
    std::mt19937 rng(56);
    const std::vector<std::int64_t> wild{-1, -2, -256, 0x7FFFFFFF, static_cast<std::int64_t>(units),
                                         static_cast<std::int64_t>(units) + 1, 1 << 20, -0x7FFFFFFF};
    const std::string input = "xabc日本語ba";
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        for (int edits = 0; edits < 3; ++edits) {
            const std::size_t unit = rng() % units;
            const std::size_t field = rng() % 2;
            const std::int64_t value = rng() % 3 == 0 ? wild[rng() % wild.size()] : static_cast<std::int64_t>(rng() % (units + 4));
            put32(bytes, 72 + unit * 8 + field * 4, static_cast<std::uint32_t>(value));
        }
        const Lexicon lex(write("sys.dic", bytes));
        for (std::size_t start = 0; start <= input.size(); ++start) {
            for (const auto& [value, length] : lex.commonPrefixSearch(input, start))
                EXPECT_LE(static_cast<std::size_t>(length), input.size() - start);
            for (const auto& e : lex.entries(std::string_view(input), start)) {
                EXPECT_TRUE((e.leftID == 1 && e.rightID == 2) || (e.leftID == 2 && e.rightID == 3));
                EXPECT_LT(static_cast<std::size_t>(e.featureOffset), lex.featuresLength());
            }
        }
    }
    // A value that points past the token table yields only the tokens that exist.
    std::map<std::string, std::vector<MecabToken>> one{{"k", {{1, 1, 1, "k"}}}};
    std::string bytes = test::lexiconBytes(one, 4, 4);
    const std::size_t oneUnits = static_cast<unsigned char>(bytes[24]) / 8;
    for (std::size_t u = 0; u < oneUnits; ++u) {
        const std::size_t at = 72 + u * 8;
        const auto base = static_cast<std::int32_t>(static_cast<unsigned char>(bytes[at]) |
                                                    (static_cast<unsigned char>(bytes[at + 1]) << 8) |
                                                    (static_cast<unsigned char>(bytes[at + 2]) << 16) |
                                                    (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24));
        if (base < 0) put32(bytes, at, static_cast<std::uint32_t>(-(0 * 256 + 5) - 1));  // five tokens claimed
    }
    const Lexicon lex(write("sys.dic", bytes));
    EXPECT_EQ(lex.entries(std::string_view("k")).size(), 1u);
}

}  // namespace
}  // namespace vocalith
