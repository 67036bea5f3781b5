// The daemon's request reader: fields, defaults, and the texts of "bad command" replies.
#include <gtest/gtest.h>

#include "command.hpp"

namespace whospoke {
namespace {

std::string parseError(const std::string& text) {
    try {
        parseCommand(text);
    } catch (const CommandParseError& e) {
        return e.what();
    }
    return "(parsed)";
}

TEST(Command, ReadsEveryFieldOfTheObjectForm) {
    const Command c = parseCommand(
        R"({"id":"m1","type":"embed-speakers","filePath":"/tmp/a.wav","numSpeakers":-3,"threshold":1,)"
        R"("cleanup":true,"speakers":[{"id":"s1","spans":[[0.5,1.25],[2,3]]},["s2"],["s3",[[4,5]]]],"extra":{"x":[1,{}]}})");
    EXPECT_EQ(c.id, "m1");
    EXPECT_EQ(c.type, "embed-speakers");
    EXPECT_EQ(c.filePath, "/tmp/a.wav");
    EXPECT_EQ(c.numSpeakers, -3);
    EXPECT_EQ(c.threshold, 1.0f);
    EXPECT_TRUE(c.cleanup);
    ASSERT_EQ(c.speakers.size(), 3u);
    EXPECT_EQ(c.speakers[0].id, "s1");
    ASSERT_EQ(c.speakers[0].spans.size(), 2u);
    EXPECT_EQ(c.speakers[0].spans[0][0], 0.5f);
    EXPECT_EQ(c.speakers[0].spans[1][1], 3.0f);
    EXPECT_TRUE(c.speakers[1].spans.empty());
    EXPECT_EQ(c.speakers[2].spans.at(0)[1], 5.0f);
}

TEST(Command, NullsAndMissingKeysMeanAbsent) {
    for (const char* text : {R"({"type":"diarize"})",
                             R"({"id":null,"type":"diarize","filePath":null,"numSpeakers":null,"threshold":null})"}) {
        const Command c = parseCommand(text);
        EXPECT_FALSE(c.id);
        EXPECT_FALSE(c.filePath);
        EXPECT_FALSE(c.numSpeakers);
        EXPECT_FALSE(c.threshold);
        EXPECT_FALSE(c.cleanup);
        EXPECT_TRUE(c.speakers.empty());
    }
    const Command a = parseCommand(R"([null,"ping"])");
    EXPECT_EQ(a.type, "ping");
    EXPECT_FALSE(a.id);
    const Command b = parseCommand(R"(["7","diarize","/x.wav",2,0.25,true,[]])");
    EXPECT_EQ(b.id, "7");
    EXPECT_EQ(b.numSpeakers, 2);
    EXPECT_EQ(b.threshold, 0.25f);
    EXPECT_TRUE(b.cleanup);
}

TEST(Command, DecodesStringEscapes) {
    const Command c = parseCommand(R"({"type":"p\u0069ng","id":"a\"b\\c\/d\n\u00e9\ud83d\ude00"})");
    EXPECT_EQ(c.type, "ping");
    EXPECT_EQ(c.id, "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Command, RejectsWhatIsNotARequest) {
    struct Case {
        const char* text;
        const char* error;  // without the position
    };
    const Case cases[] = {
        {R"({"id":7,"type":"ping"})", "invalid type: integer `7`, expected a string"},
        {R"({"id":"1"})", "missing field `type`"},
        {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
        {R"({"type":"diarize","numSpeakers":2.0})", "invalid type: floating point `2.0`, expected i32"},
        {R"({"type":"diarize","numSpeakers":3000000000})", "invalid value: integer `3000000000`, expected i32"},
        {R"({"type":"diarize","numSpeakers":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"type":"diarize","numSpeakers":"2"})", "invalid type: string \"2\", expected i32"},
        {R"({"type":"diarize","threshold":"0.5"})", "invalid type: string \"0.5\", expected f32"},
        {R"({"type":"diarize","cleanup":null})", "invalid type: null, expected a boolean"},
        {R"({"type":"diarize","cleanup":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"x","speakers":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"x","speakers":[{"spans":[]}]})", "missing field `id`"},
        {R"({"type":"x","speakers":[{"id":"a","spans":[[1]]}]})", "invalid length 1, expected an array of length 2"},
        {R"({"type":"x","speakers":[{"id":"a","spans":[[1,2,3]]}]})", "trailing characters"},
        {R"({"type":"x","speakers":[{"id":"a","spans":[3]}]})", "invalid type: integer `3`, expected an array of length 2"},
        {R"({"type":"x","speakers":[[]]})", "invalid length 0, expected struct SpeakerSpans with 2 elements"},
        {R"({"type":"x","speakers":[["a",[],1]]})", "trailing characters"},
        {R"({"type":"x","speakers":[5]})", "invalid type: integer `5`, expected struct SpeakerSpans"},
        {R"(["1"])", "invalid length 1, expected struct Command with 7 elements"},
        {R"([])", "invalid length 0, expected struct Command with 7 elements"},
        {R"([null,"ping",null,null,null,false,[],8])", "trailing characters"},
        {R"("ping")", "invalid type: string \"ping\", expected struct Command"},
        {R"({"type":"ping"} {"type":"ping"})", "trailing characters"},
        {R"({"type":"ping")", "EOF while parsing an object"},
        {R"({"type":["a")", "EOF while parsing a list"},
        {R"({"type":"pi)", "EOF while parsing a string"},
        {R"({"type":)", "EOF while parsing a value"},
        {R"({"type" "ping"})", "expected `:`"},
        {R"(["a" "b"])", "expected `,` or `]`"},
        {R"({"type":"ping" "id":null})", "expected `,` or `}`"},
        {R"({"type":"ping","x":nul})", "expected ident"},
        {R"({"type":"ping","x":@})", "expected value"},
        {R"({"type":"a\qb"})", "invalid escape"},
        {R"({"type":"ping","x":01})", "invalid number"},
        {R"({"type":"ping","x":1.})", "invalid number"},
        {R"({"type":"ping","x":1e999})", "number out of range"},
        {"{\"type\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
        {R"({1:2})", "key must be a string"},
        {R"({"type":"ping",})", "trailing comma"},
        {R"({"type":"\udc00"})", "lone leading surrogate in hex escape"},
        {R"({"type":"\ud800x"})", "unexpected end of hex escape"},
    };
    for (const auto& c : cases) {
        const std::string error = parseError(c.text);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
        EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
    }
}

TEST(Command, NestingIsBounded) {
    const std::string deep = R"({"type":"ping","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(parseError(deep).rfind("recursion limit exceeded", 0), 0u);
    const std::string fine = R"({"type":"ping","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_EQ(parseCommand(fine).type, "ping");
}

TEST(Command, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trimUnicodeSpace(" \t\xC2\xA0{}\xE3\x80\x80\xE2\x80\xA8 "), "{}");
    EXPECT_EQ(trimUnicodeSpace("\xC2\x85\x0B\x0C"), "");
    EXPECT_EQ(trimUnicodeSpace("\xC3\xA9 x"), "\xC3\xA9 x");  // é is not white space
}

}  // namespace
}  // namespace whospoke
