// Reading rules of request values: a key of the wrong JSON kind counts as absent.
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "NemotronHolder.hpp"
#include "Replies.hpp"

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
        // Out of range: refused, never wrapped around into a count.
        {json(18446744073709551615ull), std::nullopt}, {json(9223372036854775808ull), std::nullopt},
        {json("99999999999999999999"), std::nullopt}, {json(1e300), std::nullopt},
        {json(9223372036854775807ll), 9223372036854775807ll},
    };
    for (const auto& [value, expected] : counts) EXPECT_EQ(readOptionalPositiveInt(&value), expected) << value;
    EXPECT_EQ(readOptionalPositiveInt(nullptr), std::nullopt);

    const std::pair<json, bool> flags[] = {{json(true), true}, {json(1), true}, {json(false), false},
                                           {json(0), false},   {json(2), false}, {json("true"), false}};
    for (const auto& [value, expected] : flags)
        EXPECT_EQ(request::flag(json{{"timestamps", value}}, "timestamps"), expected) << value;
    EXPECT_FALSE(request::flag(json::object(), "timestamps"));
    // What cannot be undone takes the value true and nothing else.
    for (const json& value : {json(1), json(1.0), json("true"), json(false), json(nullptr)})
        EXPECT_FALSE(request::boolean(json{{"cleanup", value}}, "cleanup")) << value;
    EXPECT_TRUE(request::boolean(json{{"cleanup", true}}, "cleanup"));
    EXPECT_FALSE(request::boolean(json::object(), "cleanup"));

    EXPECT_EQ(request::text(json{{"filePath", "/a"}}, "filePath"), "/a");
    EXPECT_EQ(request::text(json{{"filePath", 5}}, "filePath"), std::nullopt);
}

TEST(RepliesTest, ANonFiniteNumberTurnsTheReplyIntoAnErrorWithItsId) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const json error{{"id", "r7"}, {"type", "error"}, {"message", "Reply could not be encoded: a number in it is not finite"}};
    const std::pair<json, json> cases[] = {
        {json{{"id", "r7"}, {"type", "result"}, {"text", "ok"}}, json{{"id", "r7"}, {"type", "result"}, {"text", "ok"}}},
        {json{{"id", "r7"}, {"type", "vad-segments"}, {"segments", {{{"startMs", nan}, {"endMs", 5}}}}}, error},
        {json{{"id", "r7"}, {"type", "result-segments"}, {"words", {{{"word", " a"}, {"start", 0.5}, {"end", -inf}}}}}, error},
        {json{{"id", "r7"}, {"type", "result"}, {"confidence", 1e308 * 10}}, error},
        {json{{"id", 3}, {"type", "result"}, {"v", inf}}, json{{"id", ""}, {"type", "error"}, {"message", error["message"]}}},
        {json{{"id", "r7"}, {"type", "result"}, {"list", {1.5, -2.0, 0}}}, json{{"id", "r7"}, {"type", "result"}, {"list", {1.5, -2.0, 0}}}},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(encodableReply(reply), expected) << reply;
}

TEST(RequestValuesTest, NemotronVariants) {
    for (const char* text : {"multilingual", "ML", "Multi"}) {
        EXPECT_EQ(parseNemotronVariant(std::string(text)), NemotronVariant::multilingual) << text;
    }
    for (const char* text : {"de", "en", ""}) EXPECT_EQ(parseNemotronVariant(std::string(text)), NemotronVariant::en) << text;
    EXPECT_EQ(parseNemotronVariant(std::nullopt), NemotronVariant::en);
}

}  // namespace
