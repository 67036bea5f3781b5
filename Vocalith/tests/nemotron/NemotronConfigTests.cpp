#include <gtest/gtest.h>

#include <fstream>

#include "asr/ASRError.hpp"
#include "nemotron/NemotronChunkSize.hpp"
#include "nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nemotron/NemotronStreamingConfig.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using tavro::testsupport::TempDir;

namespace {

std::filesystem::path writeJson(const TempDir& dir, const std::string& text) {
    const std::filesystem::path file = dir.file("metadata.json");
    std::ofstream(file) << text;
    return file;
}

using Shape = std::vector<std::int64_t>;

}  // namespace

TEST(NemotronChunkSize, CasesRawValuesFoldersAndRepositories) {
    EXPECT_EQ(allNemotronChunkSizes[0], NemotronChunkSize::ms2240);
    EXPECT_EQ(allNemotronChunkSizes[2], NemotronChunkSize::ms560);
    EXPECT_EQ(nemotronChunkSizeFromRawValue(1120), NemotronChunkSize::ms1120);
    EXPECT_FALSE(nemotronChunkSizeFromRawValue(2000));
    EXPECT_EQ(subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(subdirectory(NemotronChunkSize::ms2240), "nemotron_coreml_2240ms");
    EXPECT_EQ(repo(NemotronChunkSize::ms2240), Repo::nemotronStreaming2240);
    EXPECT_EQ(repo(NemotronChunkSize::ms1120), Repo::nemotronStreaming1120);
    EXPECT_EQ(repo(NemotronChunkSize::ms560), Repo::nemotronStreaming560);
}

TEST(NemotronStreamingConfig, DefaultsOfConstructorAndReaderDiffer) {
    const NemotronStreamingConfig plain;
    EXPECT_EQ(plain.chunkMelFrames, 224);
    EXPECT_EQ(plain.chunkMs, 2240);
    EXPECT_EQ(plain.totalMelFrames, 233);
    EXPECT_EQ(plain.chunkSamples(), 35840);

    TempDir dir;
    const NemotronStreamingConfig read(writeJson(dir, "{}"));
    EXPECT_EQ(read.sampleRate, 16000);
    EXPECT_EQ(read.melFeatures, 128);
    EXPECT_EQ(read.chunkMelFrames, 112);
    EXPECT_EQ(read.chunkMs, 1120);
    EXPECT_EQ(read.preEncodeCache, 9);
    EXPECT_EQ(read.totalMelFrames, 121);
    EXPECT_EQ(read.vocabSize, 1024);
    EXPECT_EQ(read.blankIdx, 1024);
    EXPECT_EQ(read.encoderDim, 1024);
    EXPECT_EQ(read.decoderHidden, 640);
    EXPECT_EQ(read.decoderLayers, 2);
    EXPECT_EQ(read.cacheChannelShape, (Shape{1, 24, 70, 1024}));
    EXPECT_EQ(read.cacheTimeShape, (Shape{1, 24, 1024, 8}));
    EXPECT_FALSE(read.validate());
}

TEST(NemotronStreamingConfig, FieldsOfAnotherTypeOrRangeAreRefusedNamingFileFieldAndValue) {
    TempDir dir;
    // A whole number written with a fraction part is that number; only absent keys take defaults.
    const NemotronStreamingConfig read(writeJson(dir, R"({"chunk_mel_frames": 56.0, "cache_channel_shape": [1, 2, 3], "extra": "x"})"));
    EXPECT_EQ(read.chunkMelFrames, 56);
    EXPECT_EQ(read.chunkMs, 1120);
    EXPECT_EQ(read.cacheChannelShape, (Shape{1, 2, 3}));
    struct Row {
        const char* json;
        const char* message;
    };
    const std::vector<Row> rows{
        {R"({"chunk_mel_frames": "16"})", "metadata.json: \"chunk_mel_frames\": expected an integer, got \"16\""},
        {R"({"chunk_mel_frames": 16.5})", "metadata.json: \"chunk_mel_frames\": expected a whole number, got 16.5"},
        {R"({"chunk_mel_frames": 1e308})", "metadata.json: \"chunk_mel_frames\": expected 1 to 1048576, got 1e+308"},
        {R"({"chunk_ms": "560"})", "metadata.json: \"chunk_ms\": expected an integer, got \"560\""},
        {R"({"vocab_size": true})", "metadata.json: \"vocab_size\": expected an integer, got true"},
        {R"({"pre_encode_cache": -3})", "metadata.json: \"pre_encode_cache\": expected 0 to 1048576, got -3"},
        {R"({"cache_time_shape": [1, "x", 3]})", "metadata.json: \"cache_time_shape[1]\": expected an integer, got \"x\""},
        {R"({"cache_time_shape": 7})", "metadata.json: \"cache_time_shape\": expected an array, got 7"},
        {"", "metadata.json: the file is empty"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.json);
        for (const bool multilingual : {false, true}) {
            try {
                if (multilingual) {
                    NemotronMultilingualStreamingConfig bad(writeJson(dir, r.json));
                } else {
                    NemotronStreamingConfig bad(writeJson(dir, r.json));
                }
                ADD_FAILURE() << "read";
            } catch (const ASRError& e) {
                EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
                EXPECT_EQ(e.payload(), r.message);
            }
        }
    }
    try {
        NemotronMultilingualStreamingConfig bad(writeJson(dir, R"({"prompt_dictionary": {"en": 1.5}})"));
        ADD_FAILURE() << "read";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "metadata.json: \"prompt_dictionary.en\": expected a whole number, got 1.5");
    }

    try {
        NemotronStreamingConfig bad(writeJson(dir, "[1, 2]"));
        FAIL() << "an array is no metadata";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
        EXPECT_EQ(e.payload(), "Invalid metadata.json format");
    }
    try {
        NemotronMultilingualStreamingConfig bad(writeJson(dir, "\"text\""));
        FAIL() << "a string is no metadata";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "Invalid multilingual metadata.json format");
    }
    EXPECT_ANY_THROW(NemotronStreamingConfig(writeJson(dir, "{\"chunk_ms\": ")));
    EXPECT_ANY_THROW(NemotronStreamingConfig(dir.file("absent.json")));
}

TEST(NemotronStreamingConfig, ValidationNamesWhatWouldBreakTheRecognizer) {
    struct Row {
        const char* name;
        void (*edit)(NemotronStreamingConfig&);
        const char* needle;
    };
    const std::vector<Row> rows{
        {"zero chunk", [](NemotronStreamingConfig& c) { c.chunkMelFrames = 0; }, "chunk_mel_frames"},
        {"negative chunk ms", [](NemotronStreamingConfig& c) { c.chunkMs = -1; }, "chunk_ms"},
        {"zero total", [](NemotronStreamingConfig& c) { c.totalMelFrames = 0; }, "total_mel_frames"},
        {"cache as large as the window", [](NemotronStreamingConfig& c) { c.preEncodeCache = c.totalMelFrames; },
         "pre_encode_cache"},
        {"negative cache", [](NemotronStreamingConfig& c) { c.preEncodeCache = -1; }, "pre_encode_cache"},
        {"blank beyond 32 bits", [](NemotronStreamingConfig& c) { c.blankIdx = 1LL << 40; }, "blank_idx"},
        {"no mel bands", [](NemotronStreamingConfig& c) { c.melFeatures = 0; }, "mel_features"},
        {"empty cache shape", [](NemotronStreamingConfig& c) { c.cacheTimeShape.clear(); }, "cache_time_shape"},
        {"zero cache dimension", [](NemotronStreamingConfig& c) { c.cacheChannelShape[2] = 0; },
         "cache_channel_shape"},
        {"no decoder layers", [](NemotronStreamingConfig& c) { c.decoderLayers = 0; }, "decoder_layers"},
        {"blank past the scores", [](NemotronStreamingConfig& c) { c.blankIdx = c.vocabSize + 1; }, "blank_idx"},
        {"cache of 2^30 values", [](NemotronStreamingConfig& c) { c.cacheChannelShape = {1, 1 << 10, 1 << 10, 1 << 10}; },
         "cache_channel_shape"},
        {"mel window of 2^30 values", [](NemotronStreamingConfig& c) {
             c.melFeatures = 1 << 12;
             c.totalMelFrames = 1 << 18;
         }, "mel_features x total_mel_frames"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        NemotronStreamingConfig c;
        r.edit(c);
        auto problem = c.validate();
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(r.needle), std::string::npos) << *problem;
    }
    // Prompt ids pick one of the encoder's num_prompts prompts.
    struct PromptRow {
        const char* name;
        void (*edit)(NemotronMultilingualStreamingConfig&);
        const char* needle;
    };
    const std::vector<PromptRow> promptRows{
        {"default beyond 32 bits", [](NemotronMultilingualStreamingConfig& c) { c.defaultPromptId = 1LL << 33; },
         "default_prompt_id"},
        {"default past the prompts", [](NemotronMultilingualStreamingConfig& c) { c.defaultPromptId = c.numPrompts; },
         "default_prompt_id"},
        {"negative entry", [](NemotronMultilingualStreamingConfig& c) { c.promptDictionary["en"] = -1; },
         "prompt_dictionary entry \"en\""},
        {"entry past the prompts", [](NemotronMultilingualStreamingConfig& c) { c.promptDictionary["fr"] = 128; },
         "prompt_dictionary entry \"fr\""},
        {"no prompts", [](NemotronMultilingualStreamingConfig& c) { c.numPrompts = 0; }, "num_prompts"},
        {"tag past the vocabulary", [](NemotronMultilingualStreamingConfig& c) { c.langTagTokenIds = {c.vocabSize}; },
         "lang_tag_token_ids"},
    };
    EXPECT_FALSE(NemotronMultilingualStreamingConfig().validate());
    for (const auto& r : promptRows) {
        SCOPED_TRACE(r.name);
        NemotronMultilingualStreamingConfig m;
        r.edit(m);
        auto problem = m.validate();
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(r.needle), std::string::npos) << *problem;
    }
}

TEST(NemotronMultilingualStreamingConfig, DefaultsAndDerivedDefaults) {
    TempDir dir;
    const NemotronMultilingualStreamingConfig plain;
    EXPECT_EQ(NemotronMultilingualStreamingConfig(writeJson(dir, "{}")), plain);
    EXPECT_EQ(plain.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(plain.langTagTokenIds.empty());
    EXPECT_EQ(plain.cacheChannelShape, (Shape{1, 24, 56, 1024}));
    EXPECT_EQ(plain.blankIdx, 13087);

    const NemotronMultilingualStreamingConfig small(writeJson(dir, R"({"chunk_mel_frames": 56})"));
    EXPECT_EQ(small.chunkMs, 560);
    EXPECT_EQ(small.totalMelFrames, 65);
    EXPECT_EQ(small.chunkSamples(), 8960);

    const NemotronMultilingualStreamingConfig cache(writeJson(dir, R"({"pre_encode_cache": 4})"));
    EXPECT_EQ(cache.totalMelFrames, 121);  // + 9, not + 4

    const NemotronMultilingualStreamingConfig vocab(
        writeJson(dir, R"({"vocab_size": 100, "lang_tag_token_ids": [5, 3, 5], "prompt_dictionary": {"en": 2},
                          "num_prompts": 4, "default_prompt_id": 0})"));
    EXPECT_EQ(vocab.blankIdx, 100);
    EXPECT_EQ(vocab.langTagTokenIds, (std::set<std::int64_t>{3, 5}));
    EXPECT_EQ(vocab.promptDictionary, (std::map<std::string, std::int64_t>{{"en", 2}}));
    EXPECT_EQ(vocab.numPrompts, 4);
    EXPECT_EQ(vocab.defaultPromptId, 0);

    EXPECT_THROW(NemotronMultilingualStreamingConfig(writeJson(dir, R"({"prompt_dictionary": {"en": "x"}})")), ASRError);
}

TEST(NemotronMultilingualStreamingConfig, PromptIdLookupOrder) {
    NemotronMultilingualStreamingConfig c;
    c.promptDictionary = {{"en-US", 5}, {"en", 7}, {"auto", 101}, {"us", 9}};
    c.defaultPromptId = 101;
    struct Row {
        std::optional<std::string> code;
        std::int64_t id;
    };
    for (const Row& r : {Row{"en_US", 5}, Row{"en-us", 5}, Row{"EN", 7}, Row{"en", 7}, Row{"de", 101}, Row{"", 101},
                         Row{std::nullopt, 101}, Row{"-US", 9}, Row{"en--us", 7}, Row{"---", 101}, Row{"auto", 101},
                         Row{"EN_us", 5}}) {
        SCOPED_TRACE(r.code.value_or("<none>"));
        EXPECT_EQ(c.promptId(r.code), r.id);
    }
    c.promptDictionary.clear();
    EXPECT_EQ(c.promptId("en"), 101);
}
