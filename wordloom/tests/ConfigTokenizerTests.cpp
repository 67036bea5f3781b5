#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "CohereTokenizer.hpp"
#include "CohereTranscribeConfig.hpp"

using namespace wordloom;
using nlohmann::json;

namespace {

json baseConfig() {
    return json::parse(R"({
        "vocab_size": 40,
        "encoder": {"d_model": 16, "ff_expansion_factor": 2, "n_heads": 2, "conv_kernel_size": 3, "n_layers": 1,
                    "pos_emb_max_len": 20, "subsampling_conv_channels": 4, "subsampling_factor": 8, "feat_in": 16},
        "transf_decoder": {"config_dict": {"hidden_size": 16, "inner_size": 32, "num_attention_heads": 2,
                                           "num_layers": 1, "max_sequence_length": 64}}
    })");
}

CohereTranscribeConfig decode(const json& j) { return CohereTranscribeConfig::decode(j.dump()); }

}  // namespace

TEST(CohereTranscribeConfig, DefaultsNullsAndTheHeadFallback) {
    const CohereTranscribeConfig c = decode(baseConfig());
    EXPECT_EQ(c.vocabSize, 40);
    EXPECT_EQ(c.sampleRate, 16000);
    EXPECT_EQ(c.maxAudioClipS, 35.0);
    EXPECT_FALSE(c.quantization);
    EXPECT_EQ(c.supportedLanguages.size(), 14u);
    EXPECT_EQ(c.supportedLanguages.front(), "en");
    EXPECT_EQ(c.supportedLanguages.back(), "ko");
    EXPECT_EQ(c.encoder.featIn, 16);
    EXPECT_EQ(c.decoder.configDict.maxSequenceLength, 64);
    EXPECT_FALSE(c.validate());

    json nulls = baseConfig();
    nulls["sample_rate"] = nullptr;
    nulls["max_audio_clip_s"] = nullptr;
    nulls["quantization"] = nullptr;
    nulls["supported_languages"] = nullptr;
    nulls["unknown"] = {{"deep", 1}};
    nulls["encoder"]["extra"] = "ignored";
    const auto n = decode(nulls);
    EXPECT_EQ(n.sampleRate, 16000);
    EXPECT_EQ(n.maxAudioClipS, 35.0);
    EXPECT_FALSE(n.quantization);
    EXPECT_EQ(n.supportedLanguages, CohereTranscribeConfig::defaultLanguages());

    json head = baseConfig();
    head.erase("vocab_size");
    head["head"] = {{"num_classes", 77}};
    EXPECT_EQ(decode(head).vocabSize, 77);
    json both = baseConfig();
    both["head"] = "malformed, never read";
    EXPECT_EQ(decode(both).vocabSize, 40);

    json empty = baseConfig();
    empty["supported_languages"] = json::array();
    EXPECT_TRUE(decode(empty).supportedLanguages.empty());

    json q = baseConfig();
    q["quantization"] = {{"group_size", 8}, {"bits", 4}};
    q["sample_rate"] = 8000;
    q["max_audio_clip_s"] = 12.5;
    const auto qc = decode(q);
    ASSERT_TRUE(qc.quantization);
    EXPECT_EQ(qc.quantization->groupSize, 8);
    EXPECT_EQ(qc.quantization->bits, 4);
    EXPECT_EQ(qc.sampleRate, 8000);
    EXPECT_EQ(qc.maxAudioClipS, 12.5);
}

TEST(CohereTranscribeConfig, DecodingFailures) {
    std::vector<std::pair<std::string, json>> cases;
    json noVocab = baseConfig();
    noVocab.erase("vocab_size");
    cases.emplace_back("no vocab_size and no head", noVocab);
    json noBits = baseConfig();
    noBits["quantization"] = {{"group_size", 8}};
    cases.emplace_back("quantization without bits", noBits);
    json noEncoderKey = baseConfig();
    noEncoderKey["encoder"].erase("feat_in");
    cases.emplace_back("encoder key missing", noEncoderKey);
    json fraction = baseConfig();
    fraction["encoder"]["d_model"] = 16.5;
    cases.emplace_back("fractional integer", fraction);
    json text = baseConfig();
    text["transf_decoder"]["config_dict"]["num_layers"] = "1";
    cases.emplace_back("string for an integer", text);
    json huge = baseConfig();
    huge["vocab_size"] = 18446744073709551615ull;
    cases.emplace_back("integer beyond 64 bits", huge);
    json langs = baseConfig();
    langs["supported_languages"] = {"en", 3};
    cases.emplace_back("language that is not a string", langs);
    for (const auto& [what, j] : cases) EXPECT_THROW(decode(j), ConfigDecodingError) << what;
    EXPECT_THROW(CohereTranscribeConfig::decode(std::string("{not json")), ConfigDecodingError);
    EXPECT_THROW(CohereTranscribeConfig::decode(std::string("[]")), ConfigDecodingError);
    // A whole number written with a fraction part is still a whole number.
    json whole = baseConfig();
    whole["encoder"]["n_layers"] = 1.0;
    EXPECT_EQ(decode(whole).encoder.nLayers, 1);
}

// Sizes that would build a broken network are refused before anything is built.
TEST(CohereTranscribeConfig, ValidationRefusesZeroNegativeAndNonDivisibleSizes) {
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        const char* reason = nullptr;  // how the refusal begins, where it matters
    };
    const std::vector<Case> cases = {
        {"zero d_model", [](json& j) { j["encoder"]["d_model"] = 0; }},
        {"negative heads", [](json& j) { j["encoder"]["n_heads"] = -2; }},
        {"zero layers", [](json& j) { j["transf_decoder"]["config_dict"]["num_layers"] = 0; }},
        {"zero vocabulary", [](json& j) { j["vocab_size"] = 0; }},
        {"negative sequence length", [](json& j) { j["transf_decoder"]["config_dict"]["max_sequence_length"] = -1; }},
        {"d_model not divisible by heads", [](json& j) { j["encoder"]["n_heads"] = 3; }},
        {"hidden size not divisible by heads",
         [](json& j) { j["transf_decoder"]["config_dict"]["num_attention_heads"] = 5; }},
        {"even kernel", [](json& j) { j["encoder"]["conv_kernel_size"] = 4; }},
        {"subsampling width mismatch", [](json& j) { j["encoder"]["subsampling_factor"] = 4; }},
        {"zero sample rate", [](json& j) { j["sample_rate"] = 0; }},
        {"sample rate no recording has", [](json& j) { j["sample_rate"] = 1 << 20; }, "sample_rate is 1048576"},
        {"negative clip length", [](json& j) { j["max_audio_clip_s"] = -1.0; }},
        {"unusable bits",
         [](json& j) {
             j["quantization"] = {{"group_size", 8}, {"bits", 7}};
         }},
        {"group size zero",
         [](json& j) {
             j["quantization"] = {{"group_size", 0}, {"bits", 4}};
         }},
        {"absurd width", [](json& j) { j["transf_decoder"]["config_dict"]["inner_size"] = 1ll << 40; }},
        {"position table too wide", [](json& j) { j["encoder"]["d_model"] = 16384; },
         "encoder.pos_emb_max_len 20 with d_model 16384"},
        {"decoding budget without end",
         [](json& j) { j["transf_decoder"]["config_dict"]["max_sequence_length"] = 1 << 20; },
         "config.json: \"transf_decoder.config_dict.max_sequence_length\": expected 1 to 8192, got 1048576"},
        {"zero heads", [](json& j) { j["encoder"]["n_heads"] = 0; },
         "config.json: \"encoder.n_heads\": expected 1 to 1048576, got 0"},
    };
    // A field outside its own range is refused as the file is read, by its name; sizes that only
    // disagree with each other when the configuration is validated.
    for (const auto& c : cases) {
        json j = baseConfig();
        c.edit(j);
        std::optional<std::string> why;
        try {
            why = decode(j).validate();
        } catch (const ConfigDecodingError& e) {
            why = e.what();
        }
        EXPECT_TRUE(why.has_value()) << c.what;
        if (why && c.reason) {
            EXPECT_EQ(why->rfind(c.reason, 0), 0u) << c.what << ": " << *why;
        }
    }
}

namespace {

std::vector<std::string> vocabulary() {
    return {"<unk>",
            "<pad>",
            "<s>",
            "</s>",
            "<|startofcontext|>",
            "<|startoftranscript|>",
            "<|emo:undefined|>",
            "<|en|>",
            "<|fr|>",
            "<|pnc|>",
            "<|nopnc|>",
            "<|noitn|>",
            "<|notimestamp|>",
            "<|nodiarize|>",
            "<|endoftext|>",
            "<|nospeech|>",
            "\xE2\x96\x81hello",
            "\xE2\x96\x81world",
            "<0xE2>",
            "<0x96>",
            "<0x81>",
            "<0xZZ>",
            "lo",
            "lo"};
}

}  // namespace

TEST(CohereTokenizer, PromptsAndLookups) {
    const CohereTokenizer t(vocabulary());
    EXPECT_EQ(t.promptPrefixIDs(), (std::vector<std::int32_t>{4, 5, 6}));
    EXPECT_EQ(t.promptIDs("en", true), (std::vector<std::int32_t>{4, 5, 6, 7, 7, 9, 11, 12, 13}));
    EXPECT_EQ(t.promptIDs("fr", false), (std::vector<std::int32_t>{4, 5, 6, 8, 8, 10, 11, 12, 13}));
    // A language without a token loses positions 4 and 5.
    EXPECT_EQ(t.promptIDs("de", true), (std::vector<std::int32_t>{4, 5, 6, 9, 11, 12, 13}));
    EXPECT_EQ(t.languageTokenID("fr"), 8);
    EXPECT_FALSE(t.languageTokenID("de"));
    EXPECT_EQ(t.endOfTextID(), 14);
    EXPECT_EQ(t.tokenID("<|nospeech|>"), 15);
    EXPECT_EQ(t.tokenID("lo"), 23);  // the highest id of a repeated piece wins

    auto v = vocabulary();
    v[11] = "noitn-gone";
    const CohereTokenizer u(v);
    EXPECT_EQ(u.promptIDs("en", true).size(), 8u);
}

// The pieces the engine stops at or builds its prompt from: the end of the text must be there, and
// none of them may stand at a second id; either fault is the vocabulary's error when it is made.
TEST(CohereTokenizer, SpecialPiecesMissingOrDoubledAreTheVocabularysError) {
    struct Case {
        const char* name;
        std::size_t at;
        const char* piece;
        const char* message;
    };
    const std::vector<Case> cases{
        {"end renamed", 14, "zz15", "vocab.json: \"<|endoftext|>\" is missing"},
        {"end doubled", 17, "<|endoftext|>", "vocab.json: \"<|endoftext|>\" is also at id 17"},
        {"no-speech doubled", 0, "<|nospeech|>", "vocab.json: \"<|nospeech|>\" is also at id 15"},
        {"prompt piece doubled", 22, "<|startoftranscript|>", "vocab.json: \"<|startoftranscript|>\" is also at id 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = vocabulary();
        v[c.at] = c.piece;
        try {
            const CohereTokenizer t(v);
            ADD_FAILURE() << "made";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(CohereTokenizer, DecodeTable) {
    const CohereTokenizer t(vocabulary());
    const std::vector<std::pair<std::vector<std::int32_t>, std::string>> cases = {
        {{16, 17}, "hello world"},
        {{0, 1, 2, 3, 4, 7, 14, 15, 16}, "hello"},
        {{-1, 24, 1000, 17}, "world"},
        {{18, 19, 20}, "\xE2\x96\x81"},  // bytes are not subject to the marker replacement
        {{18}, "\xEF\xBF\xBD"},          // a lone lead byte
        {{21}, "<0xZZ>"},                // not hexadecimal: its own text
        {{18, 22}, "\xEF\xBF\xBDlo"},
        {{}, ""},
    };
    for (const auto& [ids, text] : cases) EXPECT_EQ(t.decode(ids), text);
}

// Decoding follows Unicode: an overlong or surrogate sequence is as many U+FFFD as it has maximal
// ill-formed subparts, and every White_Space character (U+3000, U+00A0, U+2028...) is trimmed.
TEST(CohereTokenizer, DecodesAndTrimsByUnicodesRules) {
    auto v = vocabulary();
    const auto at = static_cast<std::int32_t>(v.size());
    for (const char* piece :
         {"<0xE0>", "<0x80>", "<0xED>", "<0xA0>", "<0xF0>", "<0x9F>", "\u3000", "\u00A0", "\u2028", "<0xC0>", "<0xAF>"})
        v.emplace_back(piece);
    const std::int32_t e0 = at, x80 = at + 1, ed = at + 2, xa0 = at + 3, f0 = at + 4, x9f = at + 5;
    const std::int32_t ideographicSpace = at + 6, noBreakSpace = at + 7, lineSeparator = at + 8, c0 = at + 9,
                       xaf = at + 10;
    const std::string fffd = "\xEF\xBF\xBD";
    const CohereTokenizer t(v);
    const std::vector<std::pair<std::vector<std::int32_t>, std::string>> cases = {
        {{16, e0, x80, x80}, "hello" + fffd + fffd + fffd},  // overlong U+0000: three subparts
        {{16, ed, xa0, x80}, "hello" + fffd + fffd + fffd},  // the surrogate U+D800
        {{16, c0, xaf}, "hello" + fffd + fffd},              // overlong "/"
        {{16, f0, x9f, 17}, "hello" + fffd + " world"},      // a truncated sequence is one subpart
        {{ideographicSpace, 16, ideographicSpace}, "hello"},
        {{noBreakSpace, 16, 17, lineSeparator}, "hello world"},
        {{lineSeparator, noBreakSpace, ideographicSpace}, ""},
        {{16, ideographicSpace, 17}, "hello\u3000 world"},  // inside the text it stays
    };
    for (const auto& [ids, text] : cases) EXPECT_EQ(t.decode(ids), text) << ids.size() << " ids, first " << ids.front();
}

TEST(CohereTokenizer, VocabularyFileErrors) {
    char tmpl[] = "/tmp/wordloom-vocab-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::ofstream(dir / "ok.json") << R"(["<unk>", "\u2581a", "<|endoftext|>"])";
    EXPECT_EQ(CohereTokenizer((dir / "ok.json").string()).decode({1}), "a");
    std::ofstream(dir / "obj.json") << R"({"a": 1})";
    std::ofstream(dir / "mixed.json") << R"(["a", 2])";
    std::ofstream(dir / "broken.json") << R"(["a")";
    std::ofstream(dir / "no-end.json") << R"(["<unk>", "\u2581a", "<|endoftext|"])";
    for (const char* f : {"obj.json", "mixed.json", "broken.json", "missing.json", "no-end.json"})
        EXPECT_THROW(CohereTokenizer((dir / f).string()), std::runtime_error) << f;
    std::filesystem::remove_all(dir);
}
