#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <string>

#include "tavro/VocabularyFile.hpp"

namespace tavro {
namespace {

std::optional<std::int64_t> digitsOnly(std::string_view key) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return id;
}

using Pieces = std::map<int, std::string>;

TEST(VocabularyFile, ReadsBothShapesWhereTakenAndSkipsKeysThatAreNoId) {
    struct Case {
        const char* text;
        VocabularyShapes shapes;
        std::optional<Pieces> pieces;
    };
    const std::vector<Case> cases{
        {R"(["a", "b"])", VocabularyShapes::either, Pieces{{0, "a"}, {1, "b"}}},
        {R"(["a", "b"])", VocabularyShapes::array, Pieces{{0, "a"}, {1, "b"}}},
        {R"(["a", "b"])", VocabularyShapes::object, std::nullopt},
        // A note, an id past the map's key type and a negative id: only the ids that fit are kept.
        {R"({"2": "c", "0": "a", "note": "x", "4294967296": "big", "-1": "m"})", VocabularyShapes::either,
         Pieces{{-1, "m"}, {0, "a"}, {2, "c"}}},
        {R"({"0": "a"})", VocabularyShapes::array, std::nullopt},
        {R"("a")", VocabularyShapes::either, std::nullopt},
        {R"([])", VocabularyShapes::either, Pieces{}},
    };
    for (const auto& c : cases) {
        const auto doc = JsonDocument::parse(c.text, "vocab.json");
        EXPECT_EQ(vocabularyPieces<Pieces>(doc, c.shapes, digitsOnly), c.pieces) << c.text;
    }
    const auto wide = vocabularyPieces<std::map<std::int64_t, std::string>>(
        JsonDocument::parse(R"({"4294967296": "big"})", "vocab.json"), VocabularyShapes::object, digitsOnly);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->at(4294967296), "big");
}

TEST(VocabularyFile, APieceThatIsNoStringIsRefusedNamingItsEntry) {
    for (const auto* text : {R"(["a", 3])", R"({"note": 3, "0": "a"})"}) {
        try {
            (void)vocabularyPieces<Pieces>(JsonDocument::parse(text, "vocab.json"), VocabularyShapes::either, digitsOnly);
            ADD_FAILURE() << text << " was read";
        } catch (const JsonFileError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("vocab.json"), std::string::npos) << what;
            EXPECT_NE(what.find(text[0] == '[' ? "[1]" : "note"), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace tavro
