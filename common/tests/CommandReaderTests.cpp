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
        // Nothing may follow the command but white space, a NUL byte and what comes after it included.
        {padded + std::string(1, '\0'), R::notJson},
        {padded + std::string(1, '\0') + "{\"type\":\"quit\"}", R::notJson},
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

// A member's text as received, found the way the parsed value finds it.
TEST(CommandReader, MemberTextIsTheMembersJsonAsReceived) {
    struct Case {
        std::string command;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases = {
        {R"({"type":"ping","id":18446744073709551616})", "18446744073709551616"},
        {" {\t\"id\"\r\n:\n 1e2 , \"type\":\"ping\"}\n", "1e2"},
        {R"({"id":-0})", "-0"},
        {R"({"id":"a,}\"b"})", R"("a,}\"b")"},
        {R"({"id":[1,"]",{"x":"}"}],"type":"ping"})", R"([1,"]",{"x":"}"}])"},
        {R"({"id":1,"id":2.50})", "2.50"},                     // the last of repeated keys, as parsed
        {R"({"\u0069d":3,"type":"ping"})", "3"},               // an escaped key
        {R"({"i\"d":4,"idx":5,"x":{"id":6}})", std::nullopt},  // neither lookalikes nor nested members
        {R"({"x":{"id":6},"id":true})", "true"},
        {R"({})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
    };
    for (const auto& c : cases) {
        nlohmann::json parsed;
        ASSERT_FALSE(tavro::parseCommand(c.command, parsed)) << c.command;
        const auto text = tavro::memberText(c.command, "id");
        EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.id) << c.command;
        if (text) {
            EXPECT_EQ(nlohmann::json::parse(*text), parsed["id"]) << c.command;
        }
    }
}
