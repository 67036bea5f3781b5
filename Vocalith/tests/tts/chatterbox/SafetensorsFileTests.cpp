#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ChatterboxTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tavro/JsonFields.hpp"
#include "tts/chatterbox/SafetensorsFile.hpp"

namespace vocalith {
namespace {

using namespace cbtest;
namespace fs = std::filesystem;

class SafetensorsFileTest : public ::testing::Test {
protected:
    fs::path path(const std::string& name = "t.safetensors") const { return fs::path(dir.path()) / name; }
    tavro::testsupport::TempDir dir;
};

TEST_F(SafetensorsFileTest, ReadsFloatHalfAndIntegerTensorsAndTables) {
    writeSafetensors(path(), {
        {"a", f32({1, 2, 3}, {1, 2, 3, 4, 5, 6})},
        {"h", f16({2, 2}, {0.5f, -1.25f, 3.0f, 65504.0f})},
        {"i", i32({3}, {7, -8, 9})},
        {"vec", f32({192}, std::vector<float>(192, 2.0f))},
        {"one", f32({1, 1, 1}, {4.0f})},
        {"empty", f32({0}, {})},
    });
    const SafetensorsFile file(path());
    EXPECT_EQ(file.entries().size(), 6u);  // "__metadata__" is not an entry
    EXPECT_EQ(file.floatValues("a"), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(file.floatValues("h"), (std::vector<float>{0.5f, -1.25f, 3.0f, 65504.0f}));
    EXPECT_EQ(file.int32Values("i"), (std::vector<std::int32_t>{7, -8, 9}));
    EXPECT_TRUE(file.floatValues("empty").empty());

    const auto a = file.table("a");
    EXPECT_EQ(a.rows, 2);
    EXPECT_EQ(a.cols, 3);
    EXPECT_EQ(a.row(1)[0], 4.0f);
    const auto vec = file.table("vec");
    EXPECT_EQ(vec.rows, 1);
    EXPECT_EQ(vec.cols, 192);
    const auto one = file.table("one");
    EXPECT_EQ(one.rows, 1);
    EXPECT_EQ(one.cols, 1);
    EXPECT_EQ(file.entry("i").shape, (std::vector<std::int64_t>{3}));
}

TEST_F(SafetensorsFileTest, RefusesBrokenFilesWithTheirMessage) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const auto header = [](const nlohmann::json& h, std::size_t dataBytes) {
        return rawSafetensors(h.dump(), std::string(dataBytes, '\x01'));
    };
    const auto entry = [](nlohmann::json offsets) {
        return nlohmann::json{{"x", {{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", offsets}}}};
    };
    std::string hugeLength(8, '\xff');  // 2^64 - 1: negative as a signed length
    std::string tooLong = rawSafetensors("{}", "");
    tooLong[0] = 100;  // promises 100 header bytes, 2 follow
    const std::vector<Case> cases{
        {"short", std::string(5, '\0'), "t.safetensors: truncated header"},
        {"negative length", hugeLength + "{}", "t.safetensors: bad JSON header"},
        {"length past end", tooLong, "t.safetensors: bad JSON header"},
        {"array header", rawSafetensors("[1, 2]", ""), "t.safetensors: bad JSON header"},
        {"begin after end", header(entry({6, 5}), 8), "t.safetensors: entry x"},
        {"negative begin", header(entry({-1, 3}), 8), "t.safetensors: entry x"},
        {"three offsets", header(entry({0, 4, 4}), 8), "t.safetensors: entry x"},
        {"end past data", header(entry({0, 12}), 8), "t.safetensors: entry x"},
        {"float offsets", header(entry({0.0, 4.0}), 8), "t.safetensors: entry x"},
        {"no dtype", header({{"x", {{"shape", {1}}, {"data_offsets", {0, 4}}}}}, 4), "t.safetensors: entry x"},
        {"negative dim", header({{"x", {{"dtype", "F32"}, {"shape", {-1}}, {"data_offsets", {0, 4}}}}}, 4),
         "t.safetensors: entry x"},
        {"entry not object", header({{"x", 3}}, 0), "t.safetensors: entry x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(), c.bytes);
        expectMalformed([&] { SafetensorsFile f(path()); }, c.message);
    }
}

TEST_F(SafetensorsFileTest, EdgeHeaders) {
    // A zero-length header is empty JSON text: the parser's own error.
    writeBytes(path(), rawSafetensors("", ""));
    EXPECT_THROW(SafetensorsFile f(path()), tavro::JsonFileError);
    // Only metadata: no entries. A header filling the file leaves room for empty tensors only.
    writeBytes(path(), rawSafetensors(R"({"__metadata__":{"a":"b"}})", ""));
    EXPECT_TRUE(SafetensorsFile(path()).entries().empty());
    writeBytes(path(), rawSafetensors(R"({"e":{"dtype":"F32","shape":[0],"data_offsets":[0,0]}})", ""));
    EXPECT_TRUE(SafetensorsFile(path()).floatValues("e").empty());
    // [5, 5] is a valid empty tensor inside the data section.
    writeBytes(path(), rawSafetensors(R"({"e":{"dtype":"F32","shape":[0],"data_offsets":[5,5]}})", "12345678"));
    EXPECT_TRUE(SafetensorsFile(path()).floatValues("e").empty());
    // A missing file: the read error.
    EXPECT_THROW(SafetensorsFile f(path("absent.safetensors")), std::filesystem::filesystem_error);
}

TEST_F(SafetensorsFileTest, RefusesTensorsOfTheWrongKindOrSize) {
    const auto odd = rawSafetensors(
        R"({"bf_even":{"dtype":"BF16","shape":[2],"data_offsets":[0,4]},)"
        R"("bf_odd":{"dtype":"BF16","shape":[1],"data_offsets":[0,3]},)"
        R"("f64":{"dtype":"F64","shape":[1],"data_offsets":[0,8]},)"
        R"("f32_odd":{"dtype":"F32","shape":[1],"data_offsets":[0,6]},)"
        R"("i32_odd":{"dtype":"I32","shape":[1],"data_offsets":[0,6]},)"
        R"("mismatch":{"dtype":"F32","shape":[3,2],"data_offsets":[0,8]},)"
        R"("overflow":{"dtype":"F32","shape":[4294967296,4294967296,2],"data_offsets":[0,8]}})",
        std::string(8, '\0'));
    writeBytes(path(), odd);
    const SafetensorsFile file(path());
    expectMalformed([&] { file.floatValues("bf_even"); }, "tensor 'bf_even': unsupported dtype BF16");
    expectMalformed([&] { file.floatValues("bf_odd"); }, "tensor 'bf_odd': 3 bytes not 2-aligned");
    expectMalformed([&] { file.floatValues("f64"); }, "tensor 'f64': unsupported dtype F64");
    expectMalformed([&] { file.floatValues("f32_odd"); }, "tensor 'f32_odd': 6 bytes not 4-aligned");
    expectMalformed([&] { file.int32Values("i32_odd"); }, "tensor 'i32_odd': 6 bytes not 4-aligned");
    expectMalformed([&] { file.int32Values("f64"); }, "tensor 'f64': expected I32, got F64");
    expectMalformed([&] { file.table("mismatch"); }, "tensor 'mismatch' shape/data mismatch");
    expectMalformed([&] { file.table("overflow"); }, "tensor 'overflow': shape overflow");
    expectMalformed([&] { file.entry("nope"); }, "missing tensor 'nope'");
}

}  // namespace
}  // namespace vocalith
