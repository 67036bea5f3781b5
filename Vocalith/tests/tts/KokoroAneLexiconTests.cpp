#include <gtest/gtest.h>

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
    const std::vector<std::pair<std::string, std::string>> cases{
        {"no_lower.json", R"({"caseSensitive": {}})"},
        {"bad_json.json", R"({"lower": {)"},
        {"bad_piece.json", R"({"lower": {"a": [1]}})"},
        {"bad_entry.json", R"({"lower": {"a": "a"}})"},
        {"bad_haspire.json", R"({"lower": {}, "hAspire": "h"})"},
        {"not_object.json", R"([1, 2])"},
    };
    for (const auto& [name, content] : cases) {
        try {
            KokoroAneLexicon::contentsOf(file(content, name));
            ADD_FAILURE() << name << " loaded";
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.errorCase(), KokoroAneError::Case::inputProcessingFailed) << name;
            EXPECT_EQ(std::string(e.what()).rfind(prefix + name + ": ", 0), 0u) << e.what();
            EXPECT_GT(std::string(e.what()).size(), (prefix + name + ": ").size()) << name;
        }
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
