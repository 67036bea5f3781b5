#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace tavro {
namespace {

using testsupport::TempDir;

std::string refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonFileError& e) {
        return e.what();
    }
    return "(read)";
}

TEST(JsonFields, AFieldOfTheWrongKindIsRefusedNamingFileFieldAndValue) {
    const auto doc = JsonDocument::parse(
        R"({"chunk_mel_frames": "16", "half": 16.5, "huge": 1e308, "neg": -3, "flag": 1, "name": 7,
            "list": [1, "2"], "whole": 16.0, "big": 18446744073709551615, "inner": {"d_model": true},
            "rate": "fast", "nan_like": [1.5, 2.5]})",
        "metadata.json");
    const auto f = doc.fields();
    struct Case {
        std::function<void()> read;
        std::string message;
    };
    const std::vector<Case> cases{
        {[&] { (void)f.integer("chunk_mel_frames", intBetween(1, 1 << 20)); },
         "metadata.json: \"chunk_mel_frames\": expected an integer, got \"16\""},
        {[&] { (void)f.integerOr("half", 4, intAtLeast(1)); },
         "metadata.json: \"half\": expected a whole number, got 16.5"},
        {[&] { (void)f.integer("huge", intBetween(1, 1 << 20)); },
         "metadata.json: \"huge\": expected 1 to 1048576, got 1e+308"},
        {[&] { (void)f.integer("neg", intAtLeast(0)); }, "metadata.json: \"neg\": expected at least 0, got -3"},
        {[&] { (void)f.integer("big"); },
         "metadata.json: \"big\": expected a 64-bit integer, got 18446744073709551615"},
        {[&] { (void)f.boolean("flag"); }, "metadata.json: \"flag\": expected true or false, got 1"},
        {[&] { (void)f.string("name"); }, "metadata.json: \"name\": expected a string, got 7"},
        {[&] { (void)f.integers("list"); }, "metadata.json: \"list[1]\": expected an integer, got \"2\""},
        {[&] { (void)f.requireObject("inner").requireInteger("d_model"); },
         "metadata.json: \"inner.d_model\": expected an integer, got true"},
        {[&] { (void)f.number("rate"); }, "metadata.json: \"rate\": expected a number, got \"fast\""},
        {[&] { (void)f.numbers("nan_like", numberBetween(0, 2)); },
         "metadata.json: \"nan_like[1]\": expected a number from 0 to 2, got 2.5"},
        {[&] { (void)f.requireInteger("absent"); }, "metadata.json: \"absent\": key not found"},
        {[&] { (void)f.object("whole"); }, "metadata.json: \"whole\": expected an object, got 16.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.read), c.message);
    // A whole number written as a float is that number; only an absent field takes the fallback.
    EXPECT_EQ(f.integer("whole", intBetween(1, 16)), 16);
    EXPECT_EQ(f.integerOr("absent", 9, intAtLeast(1)), 9);
    EXPECT_EQ(f.integer("neg"), -3);
}

TEST(JsonFields, NullIsAbsentAndAFallbackNeverReplacesAPresentValue) {
    const auto doc = JsonDocument::parse(R"({"a": null, "b": 0})", "config.json");
    const auto f = doc.fields();
    EXPECT_FALSE(f.has("a"));
    EXPECT_EQ(f.integerOr("a", 5), 5);
    EXPECT_EQ(f.integerOr("b", 5), 0);
    EXPECT_EQ(refusal([&] { (void)f.integerOr("b", 5, intAtLeast(1)); }),
              "config.json: \"b\": expected at least 1, got 0");
}

TEST(JsonFields, AnEmptyOrBrokenFileOrAnotherTopLevelNamesTheFile) {
    TempDir dir;
    const auto write = [&](const std::string& name, const std::string& body) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << body;
        return path;
    };
    const auto reason = [](const std::filesystem::path& path) {
        try {
            (void)JsonDocument::read(path, input_kind::metadata).fields();
        } catch (const JsonFileError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(path.filename().string() + ": ", 0), 0u) << e.what();
            return e.reason();
        }
        ADD_FAILURE() << path << " was read";
        return JsonFileError::Reason::unreadable;
    };
    EXPECT_EQ(reason(write("metadata.json", "")), JsonFileError::Reason::empty);
    EXPECT_EQ(reason(write("tokenizer.json", " \n\t")), JsonFileError::Reason::empty);
    EXPECT_EQ(reason(write("vocab.json", "{\"a\": ")), JsonFileError::Reason::notJson);
    EXPECT_EQ(reason(write("list.json", "[1, 2]")), JsonFileError::Reason::field);
    // Not a regular file: nothing is known about content, and nothing blocks.
    const std::string fifo = dir.file("fifo.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        (void)JsonDocument::read(fifo, input_kind::metadata);
        ADD_FAILURE() << "a pipe was read";
    } catch (const JsonFileError& e) {
        EXPECT_EQ(e.reason(), JsonFileError::Reason::unreadable);
        EXPECT_FALSE(e.contentDamaged());
        EXPECT_NE(std::string(e.what()).find("fifo.json"), std::string::npos) << e.what();
    }
    EXPECT_EQ(JsonDocument::read(write("ok.json", "{\"x\": [1, 2]}"), input_kind::metadata).fields().integers("x"),
              (std::vector<std::int64_t>{1, 2}));
}

TEST(JsonFields, LongValuesAreCutInTheMessage) {
    const auto doc = JsonDocument::parse("{\"v\": \"" + std::string(500, 'x') + "\"}", "vocab.json");
    const std::string message = refusal([&] { (void)doc.fields().integer("v"); });
    EXPECT_LT(message.size(), 120u) << message;
    EXPECT_NE(message.find("..."), std::string::npos) << message;
    EXPECT_EQ(refusal([&] { (void)doc.fields().strings("v"); }).find("vocab.json: \"v\": expected an array"), 0u);
}

// Text nested `depth` deep: arrays, objects, or both in turn, with a value at the bottom.
std::string nested(std::size_t depth, const std::string& shape) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        const bool object = shape == "object" || (shape == "mixed" && i % 2 == 1);
        open += object ? "{\"k\":" : "[";
        close += object ? "}" : "]";
    }
    return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(JsonFields, NestingPastTheCeilingIsTheFilesErrorAndNothingDeeperIsBuilt) {
    for (const std::string shape : {"array", "object", "mixed"}) {
        SCOPED_TRACE(shape);
        for (const std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}, std::size_t{1000000}}) {
            const std::string text = "{\"vocab_size\": 3, \"deep\": " + nested(depth - 1, shape) + "}";
            try {
                (void)JsonDocument::parse(text, "metadata.json");
                ADD_FAILURE() << depth << " levels were read";
            } catch (const JsonFileError& e) {
                EXPECT_EQ(e.reason(), JsonFileError::Reason::notJson);
                EXPECT_TRUE(e.contentDamaged());
                EXPECT_EQ(std::string(e.what()), "metadata.json: arrays and objects nested more than " +
                                                     std::to_string(kMaxJsonDepth) + " deep");
            }
            EXPECT_FALSE(tryParseJsonText(text).has_value());
        }
        // At the ceiling the value is read whole; a document moved out is not copied.
        auto doc = JsonDocument::parse(nested(kMaxJsonDepth, shape), "metadata.json");
        const nlohmann::json* inner = &doc.root();
        for (std::size_t i = 1; i < kMaxJsonDepth; ++i) inner = inner->is_array() ? &(*inner)[0] : &(*inner)["k"];
        EXPECT_EQ(inner->is_array() ? (*inner)[0] : (*inner)["k"], 1);
        const nlohmann::json* root = &doc.root();
        const JsonDocument moved = std::move(doc);
        EXPECT_EQ(&moved.root(), root);
        EXPECT_EQ(moved.root().is_array(), shape != "object");
    }
}

TEST(JsonFields, AKeyGivenTwiceInOneObjectIsRefusedNamingIt) {
    struct Case {
        std::string text;
        std::string field;
    };
    const std::vector<Case> cases{
        {R"({"1": "a", "2": "b", "1": "c"})", "1"},
        {R"({"x": 1, "x": 1})", "x"},
        {R"({"encoder": {"d_model": 4, "n_heads": 2, "d_model": 8}})", "encoder.d_model"},
        {R"({"list": [{"a": 1}, {"b": 2, "b": 3}]})", "list[1].b"},
        {R"([[], {"t": {"u": 0, "u": 0}}])", "[1].t.u"},
        // The same key however it is written.
        {R"({"a\u0062": 1, "ab": 2})", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)JsonDocument::parse(c.text, "vocab.json");
            ADD_FAILURE() << "read";
        } catch (const JsonFileError& e) {
            EXPECT_EQ(e.file(), "vocab.json");
            EXPECT_EQ(e.field(), c.field);
            EXPECT_EQ(std::string(e.what()), "vocab.json: \"" + c.field + "\": the key is given twice");
        }
        EXPECT_FALSE(tryParseJsonText(c.text).has_value());
    }
    // The same key in different objects is no repeat.
    EXPECT_EQ(
        JsonDocument::parse(R"({"a": {"k": 1}, "b": {"k": 2}, "k": [{"k": 3}, {"k": 4}]})", "x.json").root()["b"]["k"],
        2);
    EXPECT_EQ(tryParseJsonText(" [1, {\"k\": null}] ").value()[1]["k"], nullptr);
    EXPECT_FALSE(tryParseJsonText("[1] [2]").has_value());
}

TEST(JsonFields, AValueIsShownCutShortWhateverItsDepthOrSize) {
    // Built deeper than any file may be, so that only a writer that stops early can show it.
    const nlohmann::json deep = parseJsonText(nested(200000, "mixed"), "deep.json", 300000);
    const std::string shown = jsonValueText(deep);
    EXPECT_EQ(
        shown,
        std::string("[{\"k\":[{\"k\":[{\"k\":[{\"k\":[{\"k\":[{\"k\":[{\"k\":[{\"k\":[{\"k").substr(0, 48) + "...");
    nlohmann::json wide = nlohmann::json::array();
    for (int i = 0; i < 1000000; ++i) wide.push_back(i);
    EXPECT_EQ(jsonValueText(wide),
              std::string("[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19").substr(0, 48) + "...");
    // Short values read as the library writes them.
    for (const char* text : {R"({"a":[1,2.5,"x\u00e9",null,true],"b":{}})", R"([])", R"("\u0001")", "-7"}) {
        const auto v = nlohmann::json::parse(text);
        EXPECT_EQ(jsonValueText(v), v.dump()) << text;
    }
    EXPECT_EQ(
        refusal([] {
            (void)JsonDocument::parse(R"({"f": )" + nested(400, "array") + "}", "config.json").fields().integer("f");
        }),
        "config.json: \"f\": expected an integer, got [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[...");
}

}  // namespace
}  // namespace tavro
