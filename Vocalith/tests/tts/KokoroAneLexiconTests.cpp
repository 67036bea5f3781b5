#include <gtest/gtest.h>

#include <tuple>

#include "TtsTestSupport.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneLexicon.hpp"

namespace vocalith {
namespace {

using ttstest::writeFile;

class KokoroAneLexiconTest : public ::testing::Test {
protected:
    tavro::testsupport::TempDir dir;
    std::filesystem::path file(const std::string& content, const std::string& name = "fr_lexicon_cache.json") {
        return writeFile(std::filesystem::path(dir.path()) / name, content);
    }
};

TEST_F(KokoroAneLexiconTest, JoinsPiecesAndTreatsMissingOrNullMembersAsEmpty) {
    auto only = KokoroAneLexicon::contentsOf(file(R"({"lower": {"paris": ["p", "a", "ʁ", "i"]}, "other": 1})"));
    EXPECT_EQ(only.lower.at("paris"), "paʁi");
    EXPECT_TRUE(only.caseSensitive.empty());
    EXPECT_TRUE(only.hAspireWords.empty());

    auto nulls = KokoroAneLexicon::contentsOf(
        file(R"({"lower": {}, "caseSensitive": null, "hAspire": ["haricot", "haricot"]})"));
    EXPECT_TRUE(nulls.lower.empty());
    EXPECT_TRUE(nulls.caseSensitive.empty());
    EXPECT_EQ(nulls.hAspireWords, (std::unordered_set<std::string>{"haricot"}));

    auto full = KokoroAneLexicon::contentsOf(file(R"({"lower": {"vide": []}, "caseSensitive": {"Paris": ["pa", "ʁi"]}})"));
    EXPECT_EQ(full.caseSensitive.at("Paris"), "paʁi");
    EXPECT_EQ(full.lower.at("vide"), "");
}

TEST_F(KokoroAneLexiconTest, FailuresNameTheFileAndProduceNoLexicon) {
    const std::string prefix = "KokoroAne input processing failed: Failed to load lexicon cache ";
    // After the file name, the reader's refusal: the file again with the field and its value.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"no_lower.json", R"({"caseSensitive": {}})", "\"lower\": key not found"},
        {"bad_json.json", R"({"lower": {)", "not valid JSON: "},
        {"bad_piece.json", R"({"lower": {"a": [1]}})", "\"lower.a[0]\": expected a string, got 1"},
        {"bad_entry.json", R"({"lower": {"a": "a"}})", "\"lower.a\": expected an array of strings, got \"a\""},
        {"bad_case.json", R"({"lower": {}, "caseSensitive": {"A": [true]}})",
         "\"caseSensitive.A[0]\": expected a string, got true"},
        {"bad_haspire.json", R"({"lower": {}, "hAspire": "h"})", "\"hAspire\": expected an array, got \"h\""},
        {"not_object.json", R"([1, 2])", "expected an object, got an array"},
        {"empty.json", "", "the file is empty"},
    };
    for (const auto& [name, content, why] : cases) {
        try {
            KokoroAneLexicon::contentsOf(file(content, name));
            ADD_FAILURE() << name << " loaded";
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.errorCase(), KokoroAneError::Case::inputProcessingFailed) << name;
            EXPECT_EQ(std::string(e.what()).rfind(prefix + name + ": " + name + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
    // A folder in the file's place is refused as one, not read.
    std::filesystem::create_directories(std::filesystem::path(dir.path()) / "folder.json");
    try {
        KokoroAneLexicon::contentsOf(std::filesystem::path(dir.path()) / "folder.json");
        ADD_FAILURE() << "a folder loaded";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(prefix + "folder.json: ", 0), 0u) << e.what();
    }
    try {
        KokoroAneLexicon::contentsOf(std::filesystem::path(dir.path()) / "missing.json");
        ADD_FAILURE() << "a missing file loaded";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(prefix + "missing.json: ", 0), 0u) << e.what();
    }
}

TEST(KokoroAneLexiconContains, ExactSpellingThenLowerCasedWordNothingElse) {
    const KokoroAneLexicon lexicon({{"nice", "nis"}, {"vide", ""}}, {{"Paris", "paʁi"}});
    EXPECT_TRUE(lexicon.contains("Paris"));
    EXPECT_FALSE(lexicon.contains("paris"));
    EXPECT_TRUE(lexicon.contains("NICE"));
    EXPECT_TRUE(lexicon.contains("Nice"));
    EXPECT_FALSE(lexicon.contains("Nice."));
    EXPECT_FALSE(lexicon.contains(" nice"));
    EXPECT_TRUE(lexicon.contains("vide"));
    EXPECT_FALSE(KokoroAneLexicon::empty().contains("nice"));
}

}  // namespace
}  // namespace vocalith
