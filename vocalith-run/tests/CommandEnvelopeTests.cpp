// Reading rules of request values: a key of the wrong JSON kind counts as absent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "NemotronHolder.hpp"

namespace {

using nlohmann::json;
using namespace vocalith_run;

TEST(RequestValuesTest, StreamIds) {
    const std::pair<json, std::optional<std::uint32_t>> cases[] = {
        {json{{"streamId", 7}}, 7u},
        {json{{"streamId", 4294967295u}}, 4294967295u},
        {json{{"streamId", 7.0}}, 7u},
        {json{{"streamId", "7"}}, std::nullopt},
        {json{{"streamId", -1}}, std::nullopt},
        {json{{"streamId", 4294967296ull}}, std::nullopt},
        {json{{"streamId", 1.5}}, std::nullopt},
        {json{{"streamId", true}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& [payload, expected] : cases) EXPECT_EQ(extractStreamId(payload), expected) << payload;
}

TEST(RequestValuesTest, SpeakerCountsFlagsAndTexts) {
    const std::pair<json, std::optional<std::int64_t>> counts[] = {
        {json(3), 3}, {json("3"), 3}, {json("+4"), 4}, {json(0), std::nullopt}, {json(-2), std::nullopt},
        {json("-2"), std::nullopt}, {json("three"), std::nullopt}, {json(2.5), std::nullopt}, {json(nullptr), std::nullopt},
    };
    for (const auto& [value, expected] : counts) EXPECT_EQ(readOptionalPositiveInt(&value), expected) << value;
    EXPECT_EQ(readOptionalPositiveInt(nullptr), std::nullopt);

    const std::pair<json, bool> flags[] = {{json(true), true}, {json(1), true}, {json(false), false},
                                           {json(0), false},   {json(2), false}, {json("true"), false}};
    for (const auto& [value, expected] : flags) EXPECT_EQ(request::flag(json{{"cleanup", value}}, "cleanup"), expected) << value;
    EXPECT_FALSE(request::flag(json::object(), "cleanup"));

    EXPECT_EQ(request::text(json{{"filePath", "/a"}}, "filePath"), "/a");
    EXPECT_EQ(request::text(json{{"filePath", 5}}, "filePath"), std::nullopt);
}

TEST(RequestValuesTest, NemotronVariants) {
    for (const char* text : {"multilingual", "ML", "Multi"}) {
        EXPECT_EQ(parseNemotronVariant(std::string(text)), NemotronVariant::multilingual) << text;
    }
    for (const char* text : {"de", "en", ""}) EXPECT_EQ(parseNemotronVariant(std::string(text)), NemotronVariant::en) << text;
    EXPECT_EQ(parseNemotronVariant(std::nullopt), NemotronVariant::en);
}

}  // namespace
