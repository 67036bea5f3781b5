#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "models/SynthesisModelNames.hpp"
#include "tts/inflect/InflectConstants.hpp"
#include "tts/inflect/InflectError.hpp"
#include "tts/inflect/InflectSymbols.hpp"
#include "tts/inflect/InflectVariant.hpp"
#include "tts/textfront/PhonemeChunker.hpp"

using namespace vocalith;
using Ids = std::vector<std::int32_t>;

TEST(InflectConstants, VariantsAndBucketsAgreeWithTheCatalogue) {
    EXPECT_EQ(fromRawValue<InflectVariant>("micro"), InflectVariant::micro);
    EXPECT_EQ(fromRawValue<InflectVariant>("nano"), InflectVariant::nano);
    EXPECT_FALSE(fromRawValue<InflectVariant>("Micro").has_value());
    EXPECT_EQ(allCases<InflectVariant>.size(), 2u);
    EXPECT_EQ(allCases<InflectVariant>[0], InflectVariant::micro);
    EXPECT_EQ(subdirectory(InflectVariant::nano), "nano");
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::micro), 192);
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::nano), 128);
    EXPECT_EQ(InflectConstants::maxFrames, 2048);
    EXPECT_EQ(folderName(repo(InflectVariant::nano)), "inflect-v2-coreml/nano");
    // The catalogue names one bundle per bucket of ours, and nothing else but the encoder.
    const auto& required = ModelNames::Inflect::requiredModels();
    EXPECT_EQ(required.size(), InflectConstants::frameBuckets.size() + 1);
    for (int b : InflectConstants::frameBuckets) EXPECT_EQ(required.count(ModelNames::Inflect::synthesizerFile(b)), 1u);
}

TEST(InflectError, DescriptionsCarryTheirValues) {
    EXPECT_EQ(std::string(InflectError::durationOverflow(3000, 2048).what()),
              "Predicted duration 3000 frames exceeds the largest bucket (2048); shorten the input chunk.");
    EXPECT_EQ(std::string(InflectError::corruptedModel("encoder.mlmodelc", "bad").what()),
              "Inflect model encoder.mlmodelc failed to load: bad");
    EXPECT_EQ(std::string(InflectError::notInitialized().what()),
              "Inflect backend is not initialized; call initialize() first.");
    EXPECT_EQ(std::string(InflectError::downloadFailed("x").what()), "Inflect model download failed: x");
    EXPECT_EQ(std::string(InflectError::modelFileNotFound("f").what()), "Inflect model file not found: f");
    EXPECT_EQ(std::string(InflectError::phonemizationFailed("p").what()), "Inflect phonemization failed: p");
    EXPECT_EQ(std::string(InflectError::inputProcessingFailed("i").what()), "Inflect input processing failed: i");
    EXPECT_EQ(std::string(InflectError::predictionFailed("q").what()), "Inflect CoreML prediction failed: q");
    EXPECT_EQ(InflectError::durationOverflow(3000, 2048).errorCase(), InflectError::Case::durationOverflow);
}

TEST(InflectSymbols, TableHasItsGroupsInOrder) {
    const auto& s = InflectSymbols::symbols();
    ASSERT_EQ(s.size(), 178u);
    EXPECT_EQ(s[0], U'_');
    EXPECT_EQ(s[16], U' ');
    EXPECT_EQ(s[17], U'A');
    EXPECT_EQ(s[68], U'z');
    EXPECT_EQ(s[69], U'\u0251');
    EXPECT_EQ(s[156], U'\u02C8');
    EXPECT_EQ(s[177], U'\u1D7B');
    const auto& texts = InflectSymbols::symbolTexts();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 177u);
    EXPECT_EQ(texts[83], "\u0259");
}

TEST(InflectSymbols, SequencesAndIntersperse) {
    struct Case {
        std::string text;
        Ids ids;
    };
    const std::vector<Case> cases{
        {"hi", {50, 51}},
        {"a1b", {43, 44}},
        {"'", {176}},
        {"\u0259\u0329", {83, 175}},
        {"a b", {43, 16, 44}},
        {"\u02C8\u0251\u02D0", {156, 69, 158}},
        {"\u00BFQu\u00E9?", {8, 33, 63, 6}},  // the accented letter is not a symbol
        {"123", {}},
        {"a\xff" "b\xe2\x80", {43, 44}},  // malformed bytes are dropped
    };
    for (const auto& c : cases) EXPECT_EQ(InflectSymbols::sequence(c.text), c.ids) << c.text;
    EXPECT_EQ(InflectSymbols::intersperse({50, 51}), (Ids{0, 50, 0, 51, 0}));
    EXPECT_EQ(InflectSymbols::intersperse({}), (Ids{0}));
}

TEST(InflectSymbols, ChunksCountScalarsSoTheirIdsFitTheEncoder) {
    // 200 characters of two scalars each: one character chunk by grapheme count, 400 scalars.
    std::string marked;
    for (int i = 0; i < 200; ++i) marked += "\u0259\u0329";
    ASSERT_EQ(PhonemeChunker::chunk(marked, 240).size(), 1u);  // the reason for counting scalars
    const auto chunks = InflectSymbols::chunk(marked, 240);
    ASSERT_EQ(chunks.size(), 2u);
    std::string joined;
    for (const auto& c : chunks) {
        EXPECT_LE(InflectSymbols::scalarCount(c), 240u);
        EXPECT_LE(InflectSymbols::intersperse(InflectSymbols::sequence(c)).size(), 512u);
        EXPECT_EQ(c.rfind("\u0329"), c.size() - 2);  // a mark stays with its letter
        joined += c;
    }
    EXPECT_EQ(joined, marked);
}

TEST(InflectSymbols, ChunksCutAfterSpacesAndBoundaries) {
    EXPECT_TRUE(InflectSymbols::chunk("   ", 240).empty());
    EXPECT_EQ(InflectSymbols::chunk("  ab  ", 240), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(InflectSymbols::chunk("ab cd ef", 5), (std::vector<std::string>{"ab", "cd ef"}));
    EXPECT_EQ(InflectSymbols::chunk("ab,cdef", 4), (std::vector<std::string>{"ab,", "cdef"}));
    EXPECT_EQ(InflectSymbols::chunk("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
    // A character longer than the limit on its own falls apart into scalars.
    EXPECT_EQ(InflectSymbols::chunk("a\u0329\u0329\u0329", 2),
              (std::vector<std::string>{"a\u0329", "\u0329\u0329"}));
    EXPECT_THROW(InflectSymbols::chunk("a", 0), std::invalid_argument);
}
