#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NamePairs.hpp"
#include "models/ModelNames.hpp"

namespace MN = vocalith::ModelNames;
using MN::NameSet;
using vocalith::ChatterboxNanoOutputCapacity;
using vocalith::PocketTtsModelPlacement;
using vocalith::PocketTtsPrecision;

namespace {
using modelnames_test::expectAll;
using modelnames_test::NamePair;

// Sets VOCALITH_LUXTTS_VARIANT (or clears it) for one scope.
class LuxVariantEnv {
public:
    explicit LuxVariantEnv(const char* value) {
        if (value) {
            ::setenv(kName, value, 1);
        } else {
            ::unsetenv(kName);
        }
    }
    ~LuxVariantEnv() { ::unsetenv(kName); }
    LuxVariantEnv(const LuxVariantEnv&) = delete;
    LuxVariantEnv& operator=(const LuxVariantEnv&) = delete;

private:
    static constexpr const char* kName = "VOCALITH_LUXTTS_VARIANT";
};
}  // namespace

TEST(SynthesisModelNames, PocketTtsNames) {
    expectAll({
        {MN::PocketTTS::condStep, "cond_step"},
        {MN::PocketTTS::condPrefill, "cond_prefill"},
        {MN::PocketTTS::condPrefillAne, "cond_prefill_ane"},
        {MN::PocketTTS::flowlmStep, "flowlm_step"},
        {MN::PocketTTS::flowlmStepV2, "flowlm_stepv2"},
        {MN::PocketTTS::flowlmStepAne, "flowlm_step_ane"},
        {MN::PocketTTS::flowDecoder, "flow_decoder"},
        {MN::PocketTTS::flowDecoderFused, "flow_decoder_fused"},
        {MN::PocketTTS::pocketState, "pocket_state"},
        {MN::PocketTTS::mimiDecoder, "mimi_decoder"},
        {MN::PocketTTS::mimiEncoder, "mimi_encoderv2"},
        {MN::PocketTTS::mimiEncoderV3, "mimi_encoderv3"},
        {MN::PocketTTS::condStepFile, "cond_step.mlmodelc"},
        {MN::PocketTTS::condPrefillFile, "cond_prefill.mlmodelc"},
        {MN::PocketTTS::condPrefillAneFile, "cond_prefill_ane.mlmodelc"},
        {MN::PocketTTS::flowlmStepFile(), "flowlm_step.mlmodelc"},
        {MN::PocketTTS::flowlmStepV2File, "flowlm_stepv2.mlmodelc"},
        {MN::PocketTTS::flowlmStepAneFile, "flowlm_step_ane.mlmodelc"},
        {MN::PocketTTS::flowDecoderFile, "flow_decoder.mlmodelc"},
        {MN::PocketTTS::flowDecoderFusedFile, "flow_decoder_fused.mlmodelc"},
        {MN::PocketTTS::pocketStateFile, "pocket_state.mlmodelc"},
        {MN::PocketTTS::mimiDecoderFile, "mimi_decoder.mlmodelc"},
        {MN::PocketTTS::mimiEncoderFile, "mimi_encoderv2.mlmodelc"},
        {MN::PocketTTS::mimiEncoderV3File, "mimi_encoderv3.mlmodelc"},
        {MN::PocketTTS::constantsBinDir, "constants_bin"},
        {MN::PocketTTS::speakerProjWeightFile, "speaker_proj_weight.bin"},
        {MN::PocketTTS::encoderRecoverPinvFile, "encoder_recover_pinv.bin"},
        {MN::PocketTTS::StateFunction::writeState, "write_state"},
        {MN::PocketTTS::StateFunction::prefill, "prefill"},
        {MN::PocketTTS::StateFunction::generate, "generate"},
        {MN::PocketTTS::flowlmStepFile(PocketTtsPrecision::fp16), "flowlm_step.mlmodelc"},
        {MN::PocketTTS::flowlmStepFile(PocketTtsPrecision::int8), "flowlm_stepv2.mlmodelc"},
    });
}

TEST(SynthesisModelNames, PocketTtsFileSetsByPlacement) {
    const NameSet gpuFp16{"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                          "mimi_decoder.mlmodelc", "constants_bin"};
    const NameSet gpuInt8{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                          "mimi_decoder.mlmodelc", "constants_bin"};
    const NameSet ane{"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                      "mimi_decoder.mlmodelc", "constants_bin"};
    const NameSet aneState{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"};
    struct Case {
        PocketTtsPrecision precision;
        PocketTtsModelPlacement placement;
        const NameSet* expected;
    };
    const Case cases[] = {
        {PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, &gpuFp16},
        {PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu, &gpuInt8},
        {PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane, &ane},
        {PocketTtsPrecision::int8, PocketTtsModelPlacement::ane, &ane},
        {PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState, &aneState},
        {PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState, &aneState},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MN::PocketTTS::requiredModels(c.precision, c.placement), *c.expected) << rawValue(c.placement);
    }
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::int8), gpuInt8);
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::fp16), gpuFp16);
    EXPECT_EQ(MN::PocketTTS::requiredModels(), gpuFp16);
}

TEST(SynthesisModelNames, StyleTts2Buckets) {
    expectAll({
        {MN::StyleTTS2::textEncoder, "text_encoder_fp16"},
        {MN::StyleTTS2::bert, "bert_fp16"},
        {MN::StyleTTS2::refEncoder, "ref_encoder_fp16"},
        {MN::StyleTTS2::fusedDiffusionSampler, "fused_diffusion_sampler_fp16"},
        {MN::StyleTTS2::durationPredictor, "duration_predictor_fp16"},
        {MN::StyleTTS2::fusedF0nHarSource, "fused_f0n_har_source"},
        {MN::StyleTTS2::decoderPre, "decoder_pre_fp16"},
        {MN::StyleTTS2::decoderUpsample, "decoder_upsample_fp16"},
        {MN::StyleTTS2::textEncoderFile, "text_encoder_fp16.mlmodelc"},
        {MN::StyleTTS2::bertFile, "bert_fp16.mlmodelc"},
        {MN::StyleTTS2::bertT64File, "bert_fp16_t64.mlmodelc"},
        {MN::StyleTTS2::bertT128File, "bert_fp16_t128.mlmodelc"},
        {MN::StyleTTS2::bertT256File, "bert_fp16_t256.mlmodelc"},
        {MN::StyleTTS2::refEncoderFile, "ref_encoder_fp16.mlmodelc"},
        {MN::StyleTTS2::fusedDiffusionSamplerFile, "fused_diffusion_sampler_fp16.mlmodelc"},
        {MN::StyleTTS2::fusedDiffusionSamplerT64File, "fused_diffusion_sampler_fp16_t64.mlmodelc"},
        {MN::StyleTTS2::fusedDiffusionSamplerT128File, "fused_diffusion_sampler_fp16_t128.mlmodelc"},
        {MN::StyleTTS2::fusedDiffusionSamplerT256File, "fused_diffusion_sampler_fp16_t256.mlmodelc"},
        {MN::StyleTTS2::durationPredictorFile, "duration_predictor_fp16.mlmodelc"},
        {MN::StyleTTS2::fusedF0nHarSourceFile, "fused_f0n_har_source.mlmodelc"},
        {MN::StyleTTS2::decoderPreFile, "decoder_pre_fp16.mlmodelc"},
        {MN::StyleTTS2::decoderUpsampleFile, "decoder_upsample_fp16.mlmodelc"},
    });
    EXPECT_EQ(MN::StyleTTS2::bucketModels(64),
              (NameSet{"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}));
    EXPECT_EQ(MN::StyleTTS2::bucketModels(256),
              (NameSet{"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}));
    for (std::int64_t t : {0, 63, 100, 512, -64}) EXPECT_TRUE(MN::StyleTTS2::bucketModels(t).empty()) << t;
    EXPECT_EQ(MN::StyleTTS2::requiredModels().size(), 8u);
    EXPECT_EQ(MN::StyleTTS2::allModels().size(), 14u);
}

TEST(SynthesisModelNames, Supertonic3VectorEstimatorChoice) {
    expectAll({
        {MN::Supertonic3::textEncoder, "TextEncoder"},
        {MN::Supertonic3::durationPredictor, "DurationPredictor"},
        {MN::Supertonic3::vectorEstimator, "VectorEstimator"},
        {MN::Supertonic3::vocoder, "Vocoder"},
        {MN::Supertonic3::textEncoderFile, "TextEncoder.mlmodelc"},
        {MN::Supertonic3::durationPredictorFile, "DurationPredictor.mlmodelc"},
        {MN::Supertonic3::vectorEstimatorFile(), "VectorEstimator.mlmodelc"},
        {MN::Supertonic3::vocoderFile, "Vocoder.mlmodelc"},
        {MN::Supertonic3::configFile, "tts.json"},
        {MN::Supertonic3::unicodeIndexerFile, "unicode_indexer.json"},
        {MN::Supertonic3::variantsSubdir, "VectorEstimatorVariants"},
    });
    EXPECT_EQ(MN::Supertonic3::aneBuckets, (std::array<std::int64_t, 3>{128, 256, 512}));
    EXPECT_EQ(MN::Supertonic3::requiredModels(), (NameSet{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc",
                                                          "VectorEstimator.mlmodelc", "Vocoder.mlmodelc"}));
    EXPECT_EQ(MN::Supertonic3::requiredFiles(),
              (NameSet{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "VectorEstimator.mlmodelc",
                       "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json"}));
    EXPECT_EQ(MN::Supertonic3::sharedModelFiles(),
              (NameSet{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc"}));
    EXPECT_EQ(MN::Supertonic3::companionFiles(), (NameSet{"tts.json", "unicode_indexer.json"}));

    using MN::Supertonic3::vectorEstimatorFile;
    using MN::Supertonic3::vectorEstimatorName;
    EXPECT_EQ(vectorEstimatorName(std::nullopt, std::nullopt), "VectorEstimator");
    EXPECT_EQ(vectorEstimatorName("int8", 256), "VectorEstimator_L256_int8");
    EXPECT_EQ(vectorEstimatorName(std::nullopt, 128), "VectorEstimator_L128");
    EXPECT_EQ(vectorEstimatorName("fp16", std::nullopt), "VectorEstimator_fp16");
    EXPECT_EQ(vectorEstimatorFile("int8", 256), "VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc");
    EXPECT_EQ(vectorEstimatorFile(std::nullopt, 512), "VectorEstimatorVariants/VectorEstimator_L512.mlmodelc");
    EXPECT_EQ(vectorEstimatorFile("", std::nullopt), "VectorEstimatorVariants/VectorEstimator_.mlmodelc");
    EXPECT_EQ(vectorEstimatorFile(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");

    // Edge of the prefix rule: the bare prefix leaves an empty suffix.
    const NameSet base = MN::Supertonic3::requiredFiles(std::nullopt);
    EXPECT_EQ(base.size(), 6u);
    NameSet dynEmpty = MN::Supertonic3::sharedModelFiles();
    dynEmpty.insert({"tts.json", "unicode_indexer.json", "VectorEstimatorVariants/VectorEstimator_.mlmodelc"});
    EXPECT_EQ(MN::Supertonic3::requiredFiles("dyn-"), dynEmpty);
    EXPECT_EQ(MN::Supertonic3::requiredFiles("DYN-fp16"), base);
    EXPECT_EQ(MN::Supertonic3::requiredFiles("ane-int8").size(), 8u);
}

TEST(SynthesisModelNames, InflectLuxTtsG2pKokoroNeuTts) {
    EXPECT_EQ(MN::Inflect::encoderFile, "encoder.mlmodelc");
    EXPECT_EQ(MN::Inflect::synthesizerFile(256), "synthesizer_f256.mlmodelc");
    EXPECT_EQ(MN::Inflect::synthesizerFile(2048), "synthesizer_f2048.mlmodelc");
    EXPECT_EQ(MN::Inflect::requiredModels().size(), 9u);
    EXPECT_EQ(MN::Inflect::requiredModels().count("synthesizer_f2048.mlmodelc"), 1u);

    expectAll({
        {MN::LuxTts::gpuVariant, "gpu"},
        {MN::LuxTts::aneVariant, "ane"},
        {MN::LuxTts::tokensFile, "tokens.txt"},
        {MN::LuxTts::configFile, "config.json"},
        {MN::LuxTts::vocoder282File, "vocoder/Vocoder282.mlmodelc"},
        {MN::LuxTts::vocoder555File, "vocoder/Vocoder555.mlmodelc"},
        {MN::MultilingualG2P::encoder, "MultilingualG2PEncoder"},
        {MN::MultilingualG2P::decoder, "MultilingualG2PDecoder"},
        {MN::MultilingualG2P::encoderFile, "MultilingualG2PEncoder.mlmodelc"},
        {MN::MultilingualG2P::decoderFile, "MultilingualG2PDecoder.mlmodelc"},
        {MN::G2P::encoder, "G2PEncoder"},
        {MN::G2P::decoder, "G2PDecoder"},
        {MN::G2P::vocabulary, "g2p_vocab"},
        {MN::G2P::encoderFile, "G2PEncoder.mlmodelc"},
        {MN::G2P::decoderFile, "G2PDecoder.mlmodelc"},
        {MN::G2P::vocabularyFile, "g2p_vocab.json"},
        {MN::KokoroAne::albert, "KokoroAlbert.mlmodelc"},
        {MN::KokoroAne::postAlbert, "KokoroPostAlbert.mlmodelc"},
        {MN::KokoroAne::alignment, "KokoroAlignment.mlmodelc"},
        {MN::KokoroAne::prosody, "KokoroProsody.mlmodelc"},
        {MN::KokoroAne::noise, "KokoroNoise_v2.mlmodelc"},
        {MN::KokoroAne::vocoder, "KokoroVocoder.mlmodelc"},
        {MN::KokoroAne::tail, "KokoroTail_v2.mlmodelc"},
        {MN::KokoroAne::vocab, "vocab.json"},
        {MN::KokoroAne::defaultVoiceFile, "af_heart.bin"},
        {MN::KokoroAne::defaultVoiceFileZh, "voices/zf_001.bin"},
        {MN::KokoroAne::defaultVoiceFileJa, "voices/jf_alpha.bin"},
        {MN::KokoroAne::g2pwModelZh, "g2pw/g2pw.mlmodelc"},
        {MN::NeuTts::prefillFile, "LM-Prefill-T768-M2048-fp16.mlmodelc"},
        {MN::NeuTts::decodeFile, "LM-Decode-M2048-fp16-stateful.mlmodelc"},
        {MN::NeuTts::codecFile, "NeuCodec-Decoder-fp16.mlmodelc"},
        {MN::NeuTts::tokenizerFile, "tokenizer.json"},
    });
    EXPECT_EQ(MN::LuxTts::textEncoderFile("ane"), "ane/TextEncoder.mlmodelc");
    EXPECT_EQ(MN::LuxTts::fmDecoderFile("gpu"), "gpu/FmDecoder.mlmodelc");
    EXPECT_EQ(MN::NeuTts::requiredModels().count("tokenizer.json"), 0u);

    // The Kokoro sets are the stage bundles plus each language's extras.
    const NameSet& stages = MN::KokoroAne::requiredCoreMLModels();
    EXPECT_EQ(stages.size(), 7u);
    auto with = [&stages](std::initializer_list<const char*> extra) {
        NameSet s = stages;
        for (const char* e : extra) s.emplace(e);
        return s;
    };
    EXPECT_EQ(MN::KokoroAne::requiredModels(), with({"vocab.json", "af_heart.bin"}));
    EXPECT_EQ(MN::KokoroAne::requiredModelsZh(), with({"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}));
    EXPECT_EQ(MN::KokoroAne::requiredModelsJa(), with({"vocab.json", "voices/jf_alpha.bin"}));
}

TEST(SynthesisModelNames, LuxTtsVariantFromTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        std::optional<std::string> override;
        const char* defaultVariant;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, "gpu"},
        {"ane", "ane", "ane"},
        {"gpu", "gpu", "gpu"},
        {" ANE\n", "ane", "ane"},
        {"\t\r\nGpU \v\f", "gpu", "gpu"},
        {"\xC2\xA0" "ane" "\xE2\x80\xA8", "ane", "ane"},       // no-break space, line separator
        {"\xE3\x80\x80" "Ane" "\xC2\x85", "ane", "ane"},       // ideographic space, next line
        {"metal", std::nullopt, "gpu"},
        {"", std::nullopt, "gpu"},
        {"a ne", std::nullopt, "gpu"},
        {"ane-state", std::nullopt, "gpu"},
        {"\xE2\x80\x8B" "ane", std::nullopt, "gpu"},           // zero-width space is not white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("unset"));
        LuxVariantEnv env(c.value);
        EXPECT_EQ(MN::LuxTts::variantOverride(), c.override);
        EXPECT_EQ(MN::LuxTts::defaultVariant(), c.defaultVariant);
        const NameSet files = MN::LuxTts::requiredFiles(std::nullopt);
        EXPECT_EQ(files.count(std::string(c.defaultVariant) + "/TextEncoder.mlmodelc"), 1u);
        EXPECT_EQ(files.size(), 6u);
    }
    // An explicit variant is taken as given.
    LuxVariantEnv env("ane");
    EXPECT_EQ(MN::LuxTts::requiredFiles(" GPU"),
              (NameSet{" GPU/TextEncoder.mlmodelc", " GPU/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                       "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}));
}

TEST(SynthesisModelNames, ChatterboxFamiliesShareTablesVoiceAndVocoder) {
    expectAll({
        {MN::Chatterbox::prefillFile, "T3-Prefill-T256-M1024-fp16.mlmodelc"},
        {MN::Chatterbox::decodeFile, "T3-Decode-M1024-fp16-stateful.mlmodelc"},
        {MN::Chatterbox::flowFile, "Flow-N500-fp16.mlmodelc"},
        {MN::Chatterbox::vocoderFile, "HiFT-T1000-fp16.mlmodelc"},
        {MN::Chatterbox::tablesFile, "tables/tables.safetensors"},
        {MN::Chatterbox::defaultVoiceFile, "tables/voice-default.safetensors"},
        {MN::Chatterbox::tokenizerFile, "tokenizer/grapheme_mtl_merged_expanded_v1.json"},
        {MN::ChatterboxNano::prefillFile, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc"},
        {MN::ChatterboxNano::decodeFile, "T3Nano-Decode-M1536-fp16-stateful.mlmodelc"},
        {MN::ChatterboxNano::flowFile, "FlowMean-N500-fp16.mlmodelc"},
        {MN::ChatterboxNano::vocoderFile, "HiFT-T1000-fp16.mlmodelc"},
        {MN::ChatterboxNano::flowFileExtended, "FlowMean-N1000-fp16.mlmodelc"},
        {MN::ChatterboxNano::vocoderFileExtended, "HiFT-T2000-fp16.mlmodelc"},
        {MN::ChatterboxNano::tablesFile, "tables/tables.safetensors"},
        {MN::ChatterboxNano::defaultVoiceFile, "tables/voice-default.safetensors"},
        {MN::ChatterboxNano::vocabFile, "tokenizer/vocab.json"},
        {MN::ChatterboxNano::mergesFile, "tokenizer/merges.txt"},
        {MN::ChatterboxNano::addedTokensFile, "tokenizer/added_tokens.json"},
    });
    EXPECT_EQ(MN::Chatterbox::auxFiles, (std::array<std::string_view, 3>{
                                            "tables/tables.safetensors", "tables/voice-default.safetensors",
                                            "tokenizer/grapheme_mtl_merged_expanded_v1.json"}));
    EXPECT_EQ(MN::ChatterboxNano::auxFiles,
              (std::array<std::string_view, 5>{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                               "tokenizer/vocab.json", "tokenizer/merges.txt",
                                               "tokenizer/added_tokens.json"}));
    EXPECT_EQ(MN::ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::standard),
              MN::ChatterboxNano::requiredModels());
    EXPECT_EQ(MN::ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended),
              (NameSet{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                       "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}));
}
