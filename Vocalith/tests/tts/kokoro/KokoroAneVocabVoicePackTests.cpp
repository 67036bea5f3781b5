// The phoneme vocabulary, the voice-pack formats and the choice of a style row.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "KokoroTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/kokoro/KokoroAneVocab.hpp"

namespace vocalith {
namespace {

using namespace kokorotest;
using Case = KokoroAneError::Case;

class KokoroVocabTest : public ::testing::Test {
protected:
    tavro::testsupport::TempDir dir;
    fs::path file(const std::string& name, const std::string& content) {
        const fs::path p = fs::path(dir.path()) / name;
        writeText(p, content);
        return p;
    }
};

TEST_F(KokoroVocabTest, LoadsSingleCharacterMembersAndRefusesIdsOfAnotherTypeOrRange) {
    const auto vocab = KokoroAneVocab::load(
        file("vocab.json", R"({"ab": 2, "": 4, "ə": 5, "e\u0301": 6, "c": 7.0, "a": 8, "notes": "x"})"));
    // e + combining acute is one character of two scalars: kept, but never matched. Keys of more
    // than one character are no phonemes and are skipped.
    EXPECT_EQ(vocab.map,
              (std::unordered_map<std::string, std::int32_t>{{"a", 8}, {"ə", 5}, {"e\u0301", 6}, {"c", 7}}));
    EXPECT_EQ(vocab.encode("aəe\u0301"), (std::vector<std::int32_t>{0, 8, 5, 0}));
    const std::pair<const char*, const char*> refused[] = {
        {R"({"b": "3"})", "vocab.json: \"b\": expected an integer, got \"3\""},
        {R"({"c": 7.5})", "vocab.json: \"c\": expected a whole number, got 7.5"},
        {R"({"d": 9999999999})", "vocab.json: \"d\": expected 0 to 2147483647, got 9999999999"},
        {R"({"e": -1})", "vocab.json: \"e\": expected 0 to 2147483647, got -1"},
        {R"({"a": 1, "ab": 2, "a": 8})", "vocab.json: \"a\": the key is given twice"},
        {"", "vocab.json: the file is empty"}};
    for (const auto& [text, why] : refused) {
        const fs::path p = file("vocab.json", text);
        expectError([&] { KokoroAneVocab::load(p); }, KokoroAneError::vocabParseFailed(p, why));
    }
}

TEST_F(KokoroVocabTest, LoadFailures) {
    const fs::path missing = fs::path(dir.path()) / "none.json";
    expectError([&] { KokoroAneVocab::load(missing); }, KokoroAneError::vocabMissing(missing));
    const fs::path array = file("array.json", "[1, 2]");
    expectError([&] { KokoroAneVocab::load(array); },
                KokoroAneError::vocabParseFailed(array, "expected top-level JSON object"));
    try {
        KokoroAneVocab::load(file("bad.json", "{"));
        ADD_FAILURE() << "text that is not JSON loaded";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.errorCase(), KokoroAneError::Case::vocabParseFailed);
        EXPECT_NE(std::string(e.what()).find("is malformed: bad.json: not valid JSON: "), std::string::npos) << e.what();
    }
}

TEST(KokoroVocab, EncodesWithinTheLengthLimit) {
    const KokoroAneVocab vocab({{"a", 3}, {"ˈ", 4}});
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(vocab.encode("xyz"), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(vocab.encode("ˈa?a"), (std::vector<std::int32_t>{0, 4, 3, 3, 0}));
    EXPECT_EQ(KokoroAneVocab::phonemeLength("ˈaə"), 3u);
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
    expectError([&] { vocab.encode(std::string(510, 'q') + "ə"); }, KokoroAneError::phonemeSequenceTooLong(511));
}

TEST_F(KokoroVocabTest, BinaryVoicePacksRoundTripAndRejectWrongSizes) {
    auto storage = voiceStorage();
    storage[5] = -1.25f;
    storage.back() = 3.5f;
    const fs::path bin = fs::path(dir.path()) / "v.bin";
    writeVoice(bin, storage);
    const auto pack = KokoroAneVoicePack::load(bin);
    EXPECT_EQ(pack.storage(), storage);
    const std::string raw = readText(bin);
    ASSERT_EQ(raw.size(), 522240u);
    EXPECT_EQ(pack.binaryData(), std::vector<std::uint8_t>(raw.begin(), raw.end()));
    // Little-endian: -1.25f is 0xBFA00000.
    EXPECT_EQ(static_cast<unsigned char>(raw[5 * 4 + 3]), 0xBF);
    EXPECT_EQ(static_cast<unsigned char>(raw[5 * 4 + 2]), 0xA0);

    writeText(bin, raw.substr(0, 522239));
    expectError([&] { KokoroAneVoicePack::load(bin); },
                KokoroAneError::invalidVoicePack("file size 522239 is not a multiple of sizeof(Float)=4"));
    writeText(bin, raw.substr(0, 522236));
    expectError([&] { KokoroAneVoicePack::load(bin); },
                KokoroAneError::invalidVoicePack("expected 130560 fp32 elements, got 130559"));
    const fs::path missing = fs::path(dir.path()) / "none.bin";
    expectError([&] { KokoroAneVoicePack::load(missing); }, KokoroAneError::voicePackMissing(missing));
}

std::vector<std::uint8_t> jsonPack(const std::function<void(nlohmann::json&)>& edit = {}) {
    nlohmann::json j = nlohmann::json::object();
    for (int i = 1; i <= 510; ++i) {
        std::vector<float> row(256, static_cast<float>(i));
        j[std::to_string(i)] = row;
    }
    j["0"] = "never read";
    if (edit) edit(j);
    const std::string s = j.dump();
    return {s.begin(), s.end()};
}

TEST(KokoroVoicePack, JsonRowsAndTheirFaults) {
    const auto pack = KokoroAneVoicePack::loadFromJSON(jsonPack());
    EXPECT_EQ(pack.storage()[0], 1.0f);
    EXPECT_EQ(pack.storage()[509 * 256 + 255], 510.0f);
    const auto row = [](int i) { return "JSON voice pack row " + std::to_string(i) + " missing or not 256 numbers"; };
    expectError([] { KokoroAneVoicePack::loadFromJSON(jsonPack([](auto& j) { j.erase("510"); })); },
                KokoroAneError::invalidVoicePack(row(510)));
    expectError([] { KokoroAneVoicePack::loadFromJSON(jsonPack([](auto& j) { j["7"].erase(0); })); },
                KokoroAneError::invalidVoicePack(row(7)));
    expectError([] { KokoroAneVoicePack::loadFromJSON(jsonPack([](auto& j) { j["3"][10] = "x"; })); },
                KokoroAneError::invalidVoicePack(row(3)));
    const std::string array = "[1]";
    expectError([&] { KokoroAneVoicePack::loadFromJSON(std::vector<std::uint8_t>(array.begin(), array.end())); },
                KokoroAneError::invalidVoicePack("JSON voice pack is not an object"));
}

TEST(KokoroVoicePack, StyleRowFollowsThePhonemeCountClamped) {
    std::vector<float> s(510 * 256);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i);
    const KokoroAneVoicePack pack(s);
    for (const auto& [count, row] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {510, 509}, {600, 509}}) {
        const auto [styleS, timbre] = pack.slice(count);
        ASSERT_EQ(styleS.size(), 128u);
        ASSERT_EQ(timbre.size(), 128u);
        EXPECT_EQ(timbre.front(), static_cast<float>(row * 256)) << count;
        EXPECT_EQ(styleS.front(), static_cast<float>(row * 256 + 128)) << count;
        EXPECT_EQ(styleS.back(), static_cast<float>(row * 256 + 255)) << count;
    }
    expectError([] { KokoroAneVoicePack(std::vector<float>(3)); },
                KokoroAneError::invalidVoicePack("expected 130560 fp32 elements, got 3"));
}

}  // namespace
}  // namespace vocalith
