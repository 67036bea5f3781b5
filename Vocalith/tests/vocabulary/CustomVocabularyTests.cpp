#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../LogCapture.hpp"
#include "VocabTestSupport.hpp"
#include "tavro/InputFile.hpp"
#include "vocabulary/CustomVocabulary.hpp"

using namespace vocalith;
using tavro::testsupport::TempDir;
using vocabtest::writeFile;

namespace {

std::vector<std::string> texts(const CustomVocabularyContext& context) {
    std::vector<std::string> out;
    for (const auto& term : context.terms) out.push_back(term.text);
    return out;
}

void expectDefaults(const CustomVocabularyContext& context) {
    EXPECT_FLOAT_EQ(context.alpha, 0.5f);
    EXPECT_FLOAT_EQ(context.minCtcScore, -12.0f);
    EXPECT_FLOAT_EQ(context.minSimilarity, 0.52f);
    EXPECT_FLOAT_EQ(context.minCombinedConfidence, 0.54f);
    EXPECT_EQ(context.minTermLength, 3);
}

}  // namespace

TEST(CustomVocabularyTerm, KeepsItsInvariants) {
    const CustomVocabularyTerm high("ÉCOLE Straße", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1.7f);
    EXPECT_EQ(high.textLowercased, "école straße");
    EXPECT_EQ(high.minSimilarity, 1.0f);
    EXPECT_EQ(CustomVocabularyTerm("a", {}, {}, {}, {}, -0.2f).minSimilarity, 0.0f);
    EXPECT_EQ(CustomVocabularyTerm("a", {}, {}, {}, {}, std::nanf("")).minSimilarity, 0.0f);
    EXPECT_FALSE(CustomVocabularyTerm("a", {}, {}, {}, {}, std::nullopt).minSimilarity);

    const auto decoded = CustomVocabularyTerm::decodeJson(
        R"({"text":"Kubernetes","weight":2,"aliases":["k8s"],"tokenIds":[1,2],"minSimilarity":-1,)"
        R"("textLowercased":"ignored","ctcTokenIds":null,"extra":true})");
    EXPECT_EQ(decoded.textLowercased, "kubernetes");
    EXPECT_EQ(decoded.minSimilarity, 0.0f);
    EXPECT_FALSE(decoded.ctcTokenIds);
    const auto encoded = nlohmann::json::parse(decoded.encodeJson());
    EXPECT_EQ(encoded, nlohmann::json::parse(
                           R"({"text":"Kubernetes","weight":2.0,"aliases":["k8s"],"tokenIds":[1,2],"minSimilarity":0.0})"));
    EXPECT_EQ(CustomVocabularyTerm::decodeJson(decoded.encodeJson()), decoded);

    for (const char* bad : {R"({"weight":1})", R"({"text":5})", R"({"text":"a","tokenIds":[1.5]})",
                            R"({"text":"a","aliases":"b"})", R"({"text":"a","weight":"heavy"})"})
        EXPECT_THROW(CustomVocabularyTerm::decodeJson(bad), VocabularyDecodingError) << bad;
}

TEST(CustomVocabularyContext, SanitizesTermTexts) {
    struct Case {
        std::string text, sanitized;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"O'Brien-Smith  Jr", "O'Brien-Smith  Jr", {}},
        {"Café", "Café", {"contains diacritics - consider adding ASCII alias"}},
        {"GPT4", "GPT4", {"contains numbers", "contains unusual characters"}},
        {"C++", "C++", {"contains unusual characters"}},
        {"\t", "", {"contains control characters"}},
        {"a\tb\u00A0c d\n", "abc d", {"contains control characters"}},
        {std::string("a\0b", 3), std::string("a\0b", 3), {"contains control characters", "contains unusual characters"}},
        {"zero\u200Bwidth", "zero\u200Bwidth", {"contains control characters", "contains unusual characters"}},
    };
    for (const auto& c : cases) {
        const auto result = CustomVocabularyContext::sanitizeVocabularyTerm(c.text);
        EXPECT_EQ(result.sanitized, c.sanitized) << c.text;
        EXPECT_EQ(result.warnings, c.warnings) << c.text;
    }
}

TEST(CustomVocabularyContext, LoadsTheJsonForm) {
    TempDir dir;
    test::LogCapture log;
    const auto path = writeFile(dir, "vocab.json", R"(

  {"terms":[{"text":"  Zorvex  ","aliases":[]},
            {"text":"Kubernetes","aliases":["k8s","\t",""],"minSimilarity":1.7,"tokenIds":[4,5]},
            {"text":"\t"},
            {"text":"Café"}],
   "minSimilarity":1.7,"alpha":0.25,"minTermLength":2})");
    const auto context = CustomVocabularyContext::loadVocabularyFile(path);
    EXPECT_EQ(texts(context), (std::vector<std::string>{"  Zorvex  ", "Kubernetes", "Café"}));
    EXPECT_FALSE(context.terms[0].aliases);
    EXPECT_FALSE(context.terms[0].weight);
    EXPECT_EQ(context.terms[1].aliases, (std::vector<std::string>{"k8s"}));
    EXPECT_EQ(context.terms[1].minSimilarity, 1.0f);
    EXPECT_EQ(context.terms[1].tokenIds, (std::vector<std::int64_t>{4, 5}));
    EXPECT_FLOAT_EQ(context.minSimilarity, 1.7f);
    EXPECT_FLOAT_EQ(context.alpha, 0.25f);
    EXPECT_FLOAT_EQ(context.minCtcScore, -12.0f);
    EXPECT_EQ(context.minTermLength, 2);
    // The term's control characters reach the log as visible escapes.
    EXPECT_TRUE(log.contains("[CustomVocabulary] Term '\\t': contains control characters"));
    EXPECT_TRUE(log.contains("[CustomVocabulary] Term '\\t' is empty after sanitization, skipping"));
    EXPECT_TRUE(log.contains("[CustomVocabulary] Term 'Café': contains diacritics - consider adding ASCII alias"));
    EXPECT_FALSE(log.contains("Term 'Kubernetes'"));

    const auto empty = CustomVocabularyContext::load(writeFile(dir, "empty.json", R"({"terms":[],"minCtcScore":-3})"));
    EXPECT_TRUE(empty.terms.empty());
    EXPECT_FLOAT_EQ(empty.minCtcScore, -3.0f);

    EXPECT_THROW(CustomVocabularyContext::load(writeFile(dir, "noterms.json", R"({"alpha":1})")), VocabularyDecodingError);
    EXPECT_THROW(CustomVocabularyContext::load(writeFile(dir, "broken.json", R"({"terms":[)")), VocabularyDecodingError);
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(dir.file("missing.txt")), tavro::InputFileError);
}

// A file that is empty, not JSON, or has a field of another type or range is refused naming the
// file and the field with its value; a path that is not a regular file is refused before reading.
TEST(CustomVocabularyContext, RefusalsNameTheFileAndTheField) {
    TempDir dir;
    const auto refusal = [&](const std::string& name, const std::string& body) {
        try {
            (void)CustomVocabularyContext::load(writeFile(dir, name, body));
        } catch (const VocabularyDecodingError& e) {
            return std::string(e.what());
        }
        return std::string("loaded");
    };
    EXPECT_EQ(refusal("empty.json", " \n"), "empty.json: the file is empty");
    EXPECT_EQ(refusal("broken.json", R"({"terms":[)").rfind("broken.json: not valid JSON: ", 0), 0u);
    EXPECT_EQ(refusal("terms.json", R"({"terms":{}})"), "terms.json: \"terms\": expected an array, got {}");
    EXPECT_EQ(refusal("noterms.json", R"({"alpha":1})"), "noterms.json: \"terms\": key not found");
    EXPECT_EQ(refusal("weight.json", R"({"terms":[{"text":"a"},{"text":"b","weight":"heavy"}]})"),
              "weight.json: \"terms[1].weight\": expected a number, got \"heavy\"");
    EXPECT_EQ(refusal("huge.json", R"({"terms":[],"alpha":1e308})").rfind("huge.json: \"alpha\": ", 0), 0u);
    EXPECT_EQ(refusal("ids.json", R"({"terms":[{"text":"a","tokenIds":[1,2.5]}]})"),
              "ids.json: \"terms[0].tokenIds[1]\": expected a whole number, got 2.5");
    EXPECT_EQ(refusal("text.json", R"({"terms":[{"weight":1}]})"), "text.json: \"terms[0].text\": key not found");
    EXPECT_EQ(refusal("length.json", R"({"terms":[],"minTermLength":"3"})"),
              "length.json: \"minTermLength\": expected an integer, got \"3\"");
    EXPECT_EQ(refusal("term.json", R"({"terms":["a"]})"), "term.json: \"terms[0]\": expected an object, got a string");
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(dir.path()), tavro::InputFileError);
    try {
        (void)CustomVocabularyTerm::decodeJson(R"({"text":"a","aliases":"b"})");
        FAIL();
    } catch (const VocabularyDecodingError& e) {
        EXPECT_STREQ(e.what(), "vocabulary term: \"aliases\": expected an array, got \"b\"");
    }
}

TEST(CustomVocabularyContext, LoadsTheSimpleForm) {
    TempDir dir;
    const auto path = writeFile(dir, "vocab.txt",
                                "  # comment\n"
                                "  Zorvex  \r\n"
                                "Kubernetes:\n"
                                ": orphan alias\n"
                                "Postgres: pg:sql , postgresql,, \n"
                                "C#\u2028Tavro\u000B\u00A0Vocalith\u3000\u0085Brimlight\u2029last\r"
                                "Zorvex\n");
    const auto context = CustomVocabularyContext::loadVocabularyFile(path);
    EXPECT_EQ(texts(context), (std::vector<std::string>{"Zorvex", "Kubernetes", "Postgres", "C#", "Tavro", "Vocalith",
                                                        "Brimlight", "last", "Zorvex"}));
    EXPECT_FALSE(context.terms[1].aliases);
    EXPECT_EQ(context.terms[2].aliases, (std::vector<std::string>{"pg:sql", "postgresql"}));
    for (const auto& term : context.terms) {
        EXPECT_EQ(term.weight, 10.0f);
        EXPECT_FALSE(term.tokenIds || term.ctcTokenIds || term.minSimilarity);
    }
    expectDefaults(context);

    for (const std::string blank : {"", " \t\r\n \n"}) {
        const auto none = CustomVocabularyContext::loadVocabularyFile(writeFile(dir, "blank.txt", blank));
        EXPECT_TRUE(none.terms.empty());
        expectDefaults(none);
    }
    EXPECT_ANY_THROW(CustomVocabularyContext::loadFromSimpleFormat(writeFile(dir, "latin1.txt", "caf\xE9\n")));
}

TEST(CustomVocabularyContext, ByteOrderMarkDoesNotChangeTheContent) {
    TempDir dir;
    const std::string bom = "\xEF\xBB\xBF";
    const auto json = CustomVocabularyContext::loadVocabularyFile(
        writeFile(dir, "bom.json", bom + "\n {\"terms\":[{\"text\":\"Zorvex\"}],\"alpha\":0.9}"));
    EXPECT_EQ(texts(json), std::vector<std::string>{"Zorvex"});
    EXPECT_FLOAT_EQ(json.alpha, 0.9f);
    EXPECT_FALSE(json.terms[0].weight);

    const auto simple = CustomVocabularyContext::loadVocabularyFile(writeFile(dir, "bom.txt", bom + "Zorvex: zor vex\n"));
    EXPECT_EQ(texts(simple), std::vector<std::string>{"Zorvex"});
    EXPECT_EQ(simple.terms[0].textLowercased, "zorvex");
}

TEST(CustomVocabularyConfig, WritesOnlyWhatIsPresent) {
    CustomVocabularyConfig config;
    config.minTermLength = 4;
    config.terms.emplace_back("Zorvex", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{1, 2},
                              std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(config.encodeJson()),
              nlohmann::json::parse(R"({"terms":[{"text":"Zorvex","ctcTokenIds":[1,2]}],"minTermLength":4})"));
    const auto back = CustomVocabularyConfig::decodeJson(config.encodeJson());
    EXPECT_EQ(back.terms, config.terms);
    EXPECT_EQ(back.minTermLength, 4);
    EXPECT_FALSE(back.alpha || back.minCtcScore || back.minSimilarity || back.minCombinedConfidence);
    EXPECT_THROW(CustomVocabularyConfig::decodeJson(R"({"terms":[],"minTermLength":2.5})"), VocabularyDecodingError);
    EXPECT_THROW(CustomVocabularyConfig::decodeJson(R"({"terms":{}})"), VocabularyDecodingError);
}
