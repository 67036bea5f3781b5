// The shared command reader: its length and nesting bounds hold before the JSON library sees the
// text, whatever the text's shape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "tavro/CommandReader.hpp"

namespace {

std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

TEST(CommandReader, BoundsAndParsing) {
    using R = tavro::CommandRefusal;
    struct Case {
        std::string text;
        std::optional<R> refusal;
    };
    const std::string padded = "{\"type\":\"ping\"}";
    const std::vector<Case> cases = {
        {padded, std::nullopt},
        {" \t" + padded + "\r\n", std::nullopt},
        {nested(tavro::kMaxCommandDepth), std::nullopt},
        {nested(tavro::kMaxCommandDepth + 1), R::tooDeep},
        // An "id" nested 100,000 deep (about 200 KB): refused without being parsed.
        {"{\"type\":\"ping\",\"id\":" + nested(100000) + "}", R::tooDeep},
        {std::string(100000, '{'), R::tooDeep},
        // Brackets inside strings are text, escaped quotes included.
        {"{\"id\":\"" + std::string(100000, '[') + "\\\"" + std::string(1000, '{') + "\"}", std::nullopt},
        // Closing brackets first never make room for deeper nesting.
        {std::string(500, ']') + nested(tavro::kMaxCommandDepth + 1), R::tooDeep},
        {padded + std::string(tavro::kMaxCommandBytes - padded.size(), ' '), std::nullopt},
        {padded + std::string(tavro::kMaxCommandBytes - padded.size() + 1, ' '), R::tooLong},
        {"", R::notJson},
        {"{\"type\":", R::notJson},
        {padded + padded, R::notJson},
        {"{\"id\":\"\xff\"}", R::notJson},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        nlohmann::json out = "untouched";
        const auto refusal = tavro::parseCommand(cases[i].text, out);
        EXPECT_EQ(refusal, cases[i].refusal) << i;
        if (refusal) {
            EXPECT_EQ(out, "untouched") << i;
        }
    }
    nlohmann::json out;
    ASSERT_FALSE(tavro::parseCommand(" {\"type\":\"ping\",\"id\":[1,[2]]} ", out));
    EXPECT_EQ(out, nlohmann::json::parse(R"({"type":"ping","id":[1,[2]]})"));
    EXPECT_EQ(tavro::describe(R::tooLong), "command longer than 4194304 bytes");
    EXPECT_EQ(tavro::describe(R::tooDeep), "command nested more than 128 levels deep");
}
