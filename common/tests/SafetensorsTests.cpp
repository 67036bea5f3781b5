// Safetensors headers whose claims do not match the bytes that are really there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"
#include "tavro/Safetensors.hpp"

using namespace tavro::safetensors;
using Fault = Error::Fault;

namespace {

std::vector<std::uint8_t> fileOf(const std::string& header, std::size_t dataBytes) {
    std::vector<std::uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header.size() >> (8 * i));
    out.insert(out.end(), header.begin(), header.end());
    out.resize(out.size() + dataBytes, 0);
    return out;
}

Fault faultOf(const std::vector<std::uint8_t>& file, const Checks& checks = {}) {
    try {
        (void)parse(file, checks);
    } catch (const Error& e) {
        return e.fault();
    }
    ADD_FAILURE() << "accepted";
    return Fault::tooShort;
}

}  // namespace

TEST(Safetensors, IndexesTensorsWithinTheData) {
    const auto file = fileOf(R"({"__metadata__":{"k":"v"},"a":{"dtype":"F32","shape":[2,1],"data_offsets":[0,8]},)"
                             R"("q":{"dtype":"Q4","shape":[9],"data_offsets":[8,11]},)"
                             R"("e":{"dtype":"F16","shape":[0],"data_offsets":[4,4]}})",
                             11);
    const Header h = parse(file, {});
    ASSERT_EQ(h.entries.size(), 3u);
    EXPECT_EQ(h.dataStart, static_cast<std::int64_t>(file.size()) - 11);
    EXPECT_EQ(h.entries.at("a").shape, (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(h.entries.at("q").begin, 8);  // an unknown dtype is not sized
    EXPECT_EQ(h.entries.at("q").end, 11);
}

TEST(Safetensors, RefusesHeadersThatDoNotDescribeTheFile) {
    const auto one = [](const std::string& fields) { return R"({"x":{)" + fields + "}}"; };
    auto huge = fileOf("{}", 0);
    huge[7] = 0x80;
    auto past = fileOf("{}", 0);
    past[0] = 3;
    const std::vector<std::pair<std::vector<std::uint8_t>, Fault>> cases{
        {std::vector<std::uint8_t>(7, 0), Fault::tooShort},
        {huge, Fault::lengthTooLarge},
        {past, Fault::headerPastEnd},
        {fileOf("[1]", 0), Fault::notObject},
        {fileOf(R"({"x":3})", 0), Fault::entryNotObject},
        {fileOf(one(R"("dtype":"U8","shape":[1])"), 1), Fault::malformedEntry},
        {fileOf(one(R"("dtype":"U8","shape":[1],"data_offsets":[0,1,1])"), 1), Fault::malformedEntry},
        {fileOf(one(R"("dtype":"U8","shape":[-1],"data_offsets":[0,1])"), 1), Fault::badShape},
        {fileOf(one(R"("dtype":"U8","shape":[1.0],"data_offsets":[0,1])"), 1), Fault::badShape},
        {fileOf(one(R"("dtype":"U8","shape":[1],"data_offsets":[0.0,1.0])"), 1), Fault::badOffsets},
        {fileOf(one(R"("dtype":"U8","shape":[1],"data_offsets":[-1,0])"), 1), Fault::negativeOffset},
        {fileOf(one(R"("dtype":"U8","shape":[0],"data_offsets":[1,0])"), 1), Fault::reversedSpan},
        {fileOf(one(R"("dtype":"U8","shape":[2],"data_offsets":[0,2])"), 1), Fault::pastData},
        {fileOf(one(R"("dtype":"F32","shape":[2],"data_offsets":[0,4])"), 4), Fault::spanNotShape},
        {fileOf(one(R"("dtype":"F32","shape":[4294967296,4294967296,2],"data_offsets":[0,4])"), 4),
         Fault::spanNotShape},
        {fileOf(R"({"a":{"dtype":"U8","shape":[4],"data_offsets":[0,4]},)"
                R"("b":{"dtype":"U8","shape":[2],"data_offsets":[3,5]}})",
                5),
         Fault::overlap},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(faultOf(cases[i].first), cases[i].second);
    }
    EXPECT_THROW((void)parse(fileOf("{\"x\":", 0), {}), tavro::JsonFileError);
}

TEST(Safetensors, LaxChecksLeaveSizesAndOverlapsToTheReader) {
    const auto file = fileOf(R"({"0":3,"a":{"dtype":"F32","shape":[3],"data_offsets":[0,4]},)"
                             R"("b":{"dtype":"U8","shape":[4],"data_offsets":[0,4]}})",
                             4);
    EXPECT_EQ(faultOf(file), Fault::entryNotObject);
    EXPECT_EQ(faultOf(file, {.skipNonObjects = true}), Fault::spanNotShape);
    EXPECT_EQ(faultOf(file, {.skipNonObjects = true, .sizedSpans = false}), Fault::overlap);
    EXPECT_EQ(parse(file, {.skipNonObjects = true, .sizedSpans = false, .disjointSpans = false}).entries.size(), 2u);
}
