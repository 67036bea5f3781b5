#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/ModelNames.hpp"

using vocalith::Repo;
using vocalith::ModelNames::getRequiredModelNames;
using vocalith::ModelNames::NameSet;

namespace {

struct DispatchCase {
    Repo repo;
    std::optional<std::string> variant;
    NameSet expected;
};

const NameSet kTdtV3Int8{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
const NameSet kEou{"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"};
const NameSet kNemotron{"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                        "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"};
const NameSet kCtc{"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"};
const NameSet kUnifiedBase{"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
                           "vocab.json", "metadata.json"};
const NameSet kOnlineDiarizer{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
const NameSet kOfflineDiarizer{"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
                               "plda-parameters.json"};
const NameSet kKokoroStages{"KokoroAlbert.mlmodelc",  "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                            "KokoroProsody.mlmodelc", "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
                            "KokoroTail_v2.mlmodelc"};
const NameSet kSortformerAll{"v3/fp16/Sortformer_v2.mlmodelc",
                             "v3/fp16/Sortformer_v2.1.mlmodelc",
                             "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",
                             "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
                             "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc",
                             "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
                             "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
const NameSet kStyleRequired{"text_encoder_fp16.mlmodelc",           "bert_fp16.mlmodelc",
                             "ref_encoder_fp16.mlmodelc",            "fused_diffusion_sampler_fp16.mlmodelc",
                             "duration_predictor_fp16.mlmodelc",     "fused_f0n_har_source.mlmodelc",
                             "decoder_pre_fp16.mlmodelc",            "decoder_upsample_fp16.mlmodelc"};
const NameSet kSupertonicBase{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                              "unicode_indexer.json"};
const NameSet kInflect{"encoder.mlmodelc",          "synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",
                       "synthesizer_f512.mlmodelc", "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc",
                       "synthesizer_f896.mlmodelc", "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc"};
const NameSet kNanoStandard{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                            "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};

NameSet plus(NameSet base, std::initializer_list<const char*> extra) {
    for (const char* name : extra) base.emplace(name);
    return base;
}

NameSet lseendAll() {
    NameSet all;
    for (const char* v : {"ami", "ch", "dih2", "dih3"}) {
        for (const char* s : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
            all.insert(std::string(s) + "/ls_eend_" + v + "_" + s + ".mlmodelc");
        }
    }
    return all;
}

std::vector<DispatchCase> cases() {
    const std::optional<std::string> none;
    const NameSet lseend = lseendAll();
    return {
        {Repo::optisel, none, {"optisel_fp16_options32.mlmodelc"}},
        {Repo::optisel, "anything", {"optisel_fp16_options32.mlmodelc"}},
        {Repo::vad, none, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::parakeetV3, none, kTdtV3Int8},
        {Repo::parakeetV3, "int8", kTdtV3Int8},
        {Repo::parakeetV3, "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int8_v2", kTdtV3Int8},
        {Repo::parakeetV3, "INT4", kTdtV3Int8},
        {Repo::parakeetV3, "q8", kTdtV3Int8},
        {Repo::parakeetV3, "", kTdtV3Int8},
        {Repo::parakeetV2, none,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetV2, "int4",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, none, kCtc},
        {Repo::parakeetCtc06b, none, kCtc},
        {Repo::senseVoiceSmall, none, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp16", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::campPlus, none, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
        {Repo::fsmnVad, none, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh, none,
         {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
          "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa, none,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou160, none, kEou},
        {Repo::parakeetEou320, none, kEou},
        {Repo::parakeetEou1280, "320ms", kEou},
        {Repo::nemotronStreaming2240, none, kNemotron},
        {Repo::nemotronStreaming1120, none, kNemotron},
        {Repo::nemotronStreaming560, "int8", kNemotron},
        {Repo::parakeetUnified, none, kUnifiedBase},
        {Repo::parakeetUnified, "streaming", kUnifiedBase},
        {Repo::parakeetUnified, "streaming-fp16", kUnifiedBase},
        {Repo::parakeetUnified, "offline", plus(kUnifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-int8", plus(kUnifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-fp16", plus(kUnifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "offlinefp16", plus(kUnifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "Offline-fp16", kUnifiedBase},
        {Repo::parakeetUnified, "offline-FP16", plus(kUnifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::nemotronMultilingual, none,
         {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, none, kOnlineDiarizer},
        {Repo::diarizer, "offline", kOfflineDiarizer},
        {Repo::diarizer, "Offline", kOnlineDiarizer},
        {Repo::diarizer, "offline ", kOnlineDiarizer},
        {Repo::kokoro, none, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoro, "g2p-only", {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoroAne, none, plus(kKokoroStages, {"vocab.json", "af_heart.bin"})},
        {Repo::kokoroAneZh, none, plus(kKokoroStages, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::kokoroAneJa, none, plus(kKokoroStages, {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer, none, kSortformerAll},
        {Repo::sortformer, "v3/fp16/SortformerOffline_v2.1.mlmodelc", {"v3/fp16/SortformerOffline_v2.1.mlmodelc"}},
        {Repo::sortformer, "", {""}},
        {Repo::nemotron3Diarization, none, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "Nemotron3Diarizer.mlmodelc", {"Nemotron3Diarizer.mlmodelc"}},
        {Repo::lseendAmi, none, lseend},
        {Repo::lseendCallHome, none, lseend},
        {Repo::lseendDihard2, none, lseend},
        {Repo::lseendDihard3, none, lseend},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::lseendDihard3, "500ms/ls_eend_dih3_500ms", {"500ms/ls_eend_dih3_500ms.mlmodelc"}},
        {Repo::pocketTts, none,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
        {Repo::multilingualG2p, none, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m, none, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, none,
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, none,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2, "int4",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2, "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "int8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2, "INT4",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2, "q8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::styletts2, none, kStyleRequired},
        {Repo::styletts2, "all",
         plus(kStyleRequired, {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
                               "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
                               "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
        {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t256", {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
        {Repo::styletts2, "t100", kStyleRequired},
        {Repo::styletts2, "All", kStyleRequired},
        {Repo::supertonic3, none, plus(kSupertonicBase, {"VectorEstimator.mlmodelc"})},
        {Repo::supertonic3, "fp16", plus(kSupertonicBase, {"VectorEstimator.mlmodelc"})},
        {Repo::supertonic3, "dyn-fp16", plus(kSupertonicBase, {"VectorEstimatorVariants/VectorEstimator_fp16.mlmodelc"})},
        {Repo::supertonic3, "ane-int8",
         plus(kSupertonicBase, {"VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc",
                                "VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc",
                                "VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"})},
        {Repo::neuTts, none,
         {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
          "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts, "ane",
         {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::luxtts, " GPU",
         {" GPU/TextEncoder.mlmodelc", " GPU/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::inflectMicro, none, kInflect},
        {Repo::inflectNano, none, kInflect},
        {Repo::chatterbox, none,
         {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc", "Flow-N500-fp16.mlmodelc",
          "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, none, kNanoStandard},
        {Repo::chatterboxNano, "standard", kNanoStandard},
        {Repo::chatterboxNano, "Extended", kNanoStandard},
        {Repo::chatterboxNano, "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
    };
}

}  // namespace

TEST(RequiredModelNames, EveryRepositoryAndVariantGivesItsSet) {
    ::unsetenv("VOCALITH_LUXTTS_VARIANT");
    std::set<Repo> covered;
    for (const DispatchCase& c : cases()) {
        SCOPED_TRACE(std::string(vocalith::rawValue(c.repo)) + " variant " + (c.variant ? "\"" + *c.variant + "\"" : "none"));
        const auto variant = c.variant ? std::optional<std::string_view>(*c.variant) : std::nullopt;
        EXPECT_EQ(getRequiredModelNames(c.repo, variant), c.expected);
        covered.insert(c.repo);
    }
    EXPECT_EQ(covered.size(), vocalith::allCases<Repo>.size());
}

TEST(RequiredModelNames, LuxTtsWithoutVariantFollowsTheEnvironment) {
    const NameSet gpu{"gpu/TextEncoder.mlmodelc",     "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                      "vocoder/Vocoder555.mlmodelc", "tokens.txt",             "config.json"};
    const NameSet ane{"ane/TextEncoder.mlmodelc",     "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                      "vocoder/Vocoder555.mlmodelc", "tokens.txt",             "config.json"};
    ::unsetenv("VOCALITH_LUXTTS_VARIANT");
    EXPECT_EQ(getRequiredModelNames(Repo::luxtts), gpu);
    ::setenv("VOCALITH_LUXTTS_VARIANT", "ane", 1);
    EXPECT_EQ(getRequiredModelNames(Repo::luxtts), ane);
    // An explicit variant wins over the environment.
    EXPECT_EQ(getRequiredModelNames(Repo::luxtts, "gpu"), gpu);
    ::unsetenv("VOCALITH_LUXTTS_VARIANT");
}
