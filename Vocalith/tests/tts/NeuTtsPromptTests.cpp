// The NeuTTS prompt: ids built from transcript, text, emotion and reference codes, its errors and
// their messages, the speaker reference file, and codes taken back out of generated ids.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "NeuTtsTestSupport.hpp"
#include "tavro/JsonFields.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "tts/neutts/NeuTtsConstants.hpp"
#include "tts/neutts/NeuTtsPrompt.hpp"
#include "tts/neutts/NeuTtsSynthesisError.hpp"

using namespace vocalith;
using Ids = std::vector<std::int64_t>;
using NeuTtsPrompt::SpeakerReference;

namespace {

constexpr std::int64_t kStart = 300, kEnd = 301, kSpeech = 302, kHappy = 307;

const NeuTtsBpeTokenizer& tokenizer() {
    static const NeuTtsBpeTokenizer instance(neuttstest::variant("standard") / "tokenizer.json");
    return instance;
}

Ids concat(std::initializer_list<Ids> parts) {
    Ids out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

NeuTtsPromptError promptError(const std::function<void()>& f) {
    try {
        f();
    } catch (const NeuTtsPromptError& e) {
        return e;
    }
    ADD_FAILURE() << "no prompt error";
    return NeuTtsPromptError::promptTooLong(0, 0);
}

}  // namespace

TEST(NeuTtsErrorsTest, MessagesAndConstants) {
    EXPECT_STREQ(NeuTtsPromptError::unknownSpeaker("bob").what(),
                 "Unknown speaker 'bob'. Available: emily, paul, sophie, steven");
    EXPECT_STREQ(NeuTtsPromptError::unknownEmotion("calm").what(),
                 "Unknown emotion 'calm'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    EXPECT_STREQ(NeuTtsPromptError::missingSpecialToken("<|speech_0|>").what(),
                 "Special token <|speech_0|> missing from tokenizer vocabulary");
    EXPECT_STREQ(NeuTtsPromptError::promptTooLong(812, 768).what(),
                 "Prompt is 812 tokens; prefill window is 768. Use shorter text.");
    EXPECT_STREQ(NeuTtsSynthesisError::missingOutput("unexpected dataType 65600").what(),
                 "Model output 'unexpected dataType 65600' missing or has unexpected type");
    EXPECT_STREQ(NeuTtsSynthesisError::noSpeechGenerated().what(), "The language model produced no speech tokens");
    EXPECT_EQ(NeuTtsPromptError::unknownSpeaker("bob").errorCase(), NeuTtsPromptError::Case::unknownSpeaker);
    EXPECT_EQ(NeuTtsConstants::layerCacheElements, 1048576);
    EXPECT_EQ(NeuTtsConstants::sampleRate / NeuTtsConstants::hopLength, 50);
}

TEST(NeuTtsPromptTest, NeutralPromptIsOneStringThenTheReferenceCodes) {
    const SpeakerReference reference{{0, 5, 65535}, "Hello there."};
    const Ids ids = NeuTtsPrompt::buildIds(tokenizer(), "Bye", reference, "neutral");
    const Ids expected = concat({{kStart}, tokenizer().encode("Hello there. Bye"), {kEnd, kSpeech},
                                 {neuttstest::s0 + 0, neuttstest::s0 + 5, neuttstest::s0 + 65535}});
    EXPECT_EQ(ids, expected);
    // An empty text still makes a prompt: the transcript and one space.
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer(), "", reference, "neutral"),
              concat({{kStart}, tokenizer().encode("Hello there. "), {kEnd, kSpeech},
                      {neuttstest::s0, neuttstest::s0 + 5, neuttstest::s0 + 65535}}));
}

TEST(NeuTtsPromptTest, OtherEmotionsTokenizeBothTextsApartAroundTheMarker) {
    const SpeakerReference reference{{7}, "Hi."};
    const Ids ids = NeuTtsPrompt::buildIds(tokenizer(), "hello", reference, "happy");
    EXPECT_EQ(ids, concat({{kStart}, tokenizer().encode("Hi."), {kHappy}, tokenizer().encode("hello"), {kEnd, kSpeech},
                           {neuttstest::s0 + 7}}));
    for (const std::string emotion : {"Neutral", "ANGRY", "calm", ""}) {
        const auto e = promptError([&] { NeuTtsPrompt::buildIds(tokenizer(), "x", reference, emotion); });
        EXPECT_EQ(e.errorCase(), NeuTtsPromptError::Case::unknownEmotion) << emotion;
        EXPECT_EQ(e.payload(), emotion);
    }
}

TEST(NeuTtsPromptTest, CurlyQuotesAndCompatibilityFormsFoldBeforeEncoding) {
    const SpeakerReference reference{{}, "\u2018it\u2019s\u2019 \u201Cyes\u201D"};
    const SpeakerReference straight{{}, "'it's' \"yes\""};
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer(), "\uFF28\uFF49 \uFB01", reference, "neutral"),
              NeuTtsPrompt::buildIds(tokenizer(), "Hi fi", straight, "neutral"));
    EXPECT_EQ(NeuTtsPrompt::normalizedText("\u201Ca\u201D \u2460"), "\"a\" 1");
}

TEST(NeuTtsPromptTest, LengthLimitCountsTheReferenceCodes) {
    // 3 framing ids + encode("a ") (2 ids) + codes.
    const auto withCodes = [](std::size_t count) { return SpeakerReference{Ids(count, 1), "a"}; };
    ASSERT_EQ(tokenizer().encode("a ").size(), 2u);
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer(), "", withCodes(763), "neutral").size(), 768u);
    const auto e = promptError([&] { NeuTtsPrompt::buildIds(tokenizer(), "", withCodes(764), "neutral"); });
    EXPECT_EQ(e.errorCase(), NeuTtsPromptError::Case::promptTooLong);
    EXPECT_STREQ(e.what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST(NeuTtsPromptTest, MissingSpecialTokensAreNamedInLookupOrder) {
    tavro::testsupport::TempDir dir;
    const nlohmann::json root = nlohmann::json::parse(neuttstest::readText(neuttstest::variant("standard") / "tokenizer.json"));
    const auto without = [&](std::initializer_list<const char*> drop) {
        nlohmann::json copy = root;
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& t : copy["added_tokens"]) {
            bool dropped = false;
            for (const char* d : drop) dropped = dropped || t["content"] == d;
            if (!dropped) kept.push_back(t);
        }
        copy["added_tokens"] = kept;
        const auto file = std::filesystem::path(dir.path()) / "tokenizer.json";
        neuttstest::writeText(file, copy.dump());
        return std::make_unique<NeuTtsBpeTokenizer>(file);
    };
    const SpeakerReference reference{{1}, "a"};
    const auto missing = [&](std::initializer_list<const char*> drop, const std::string& emotion) {
        const auto t = without(drop);
        return promptError([&] { NeuTtsPrompt::buildIds(*t, "b", reference, emotion); }).payload();
    };
    EXPECT_EQ(missing({"<|SAD|>", "<|speech_0|>"}, "sad"), "<|SAD|>");
    EXPECT_EQ(missing({"<|speech_0|>", "<|TEXT_PROMPT_START|>"}, "neutral"), "<|speech_0|>");
    EXPECT_EQ(missing({"<|TEXT_PROMPT_START|>", "<|SPEECH_GENERATION_START|>"}, "neutral"), "<|TEXT_PROMPT_START|>");
    EXPECT_EQ(missing({"<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"}, "neutral"), "<|TEXT_PROMPT_END|>");
    EXPECT_EQ(missing({"<|SPEECH_GENERATION_START|>"}, "neutral"), "<|SPEECH_GENERATION_START|>");
    // The emotion is checked before any lookup.
    EXPECT_EQ(missing({"<|speech_0|>"}, "bored"), "bored");
    const auto noSpeech = without({"<|speech_0|>"});
    EXPECT_EQ(promptError([&] { NeuTtsPrompt::extractCodes(*noSpeech, {1}); }).payload(), "<|speech_0|>");
}

TEST(NeuTtsPromptTest, ExtractCodesKeepsOnlyTheSpeechRangeInOrder) {
    const std::int64_t s0 = neuttstest::s0;
    EXPECT_EQ(NeuTtsPrompt::extractCodes(tokenizer(), {s0 - 1, s0, s0 + 65535, s0 + 65536}), (Ids{0, 65535}));
    EXPECT_EQ(NeuTtsPrompt::extractCodes(tokenizer(), {s0 + 9, neuttstest::endId, s0 + 2, 5}), (Ids{9, 2}));
    EXPECT_TRUE(NeuTtsPrompt::extractCodes(tokenizer(), {}).empty());
}

TEST(NeuTtsPromptTest, SpeakerReferenceFile) {
    const auto reference = SpeakerReference::decode(R"({"text": "Hi.", "codes": [0, 65535], "extra": true})");
    EXPECT_EQ(reference, (SpeakerReference{{0, 65535}, "Hi."}));
    EXPECT_EQ(reference.encode(), R"({"codes":[0,65535],"text":"Hi."})");
    EXPECT_EQ(SpeakerReference::decode(reference.encode()), reference);
    using Error = SpeakerReference::DecodingError;
    for (const char* bad : {R"({"codes": [1]})", R"({"text": "a"})", R"({"codes": "1", "text": "a"})",
                            R"({"codes": [1.5], "text": "a"})", R"({"codes": [65536], "text": "a"})",
                            R"({"codes": [-1], "text": "a"})", R"([1, 2])"}) {
        EXPECT_THROW(SpeakerReference::decode(bad), Error) << bad;
    }
    EXPECT_THROW(SpeakerReference::decode("{"), tavro::JsonFileError);
}
