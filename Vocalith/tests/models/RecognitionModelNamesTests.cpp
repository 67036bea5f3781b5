#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "NamePairs.hpp"
#include "models/ModelNames.hpp"

namespace MN = vocalith::ModelNames;
using MN::NameSet;
using vocalith::ParakeetEncoderPrecision;
using vocalith::UnifiedEncoderPrecision;

namespace {
using modelnames_test::expectAll;
using modelnames_test::NamePair;
}  // namespace

TEST(RecognitionModelNames, ParakeetTdtNames) {
    expectAll({
        {MN::ASR::preprocessor, "Preprocessor"},
        {MN::ASR::encoder, "Encoder"},
        {MN::ASR::decoder, "Decoder"},
        {MN::ASR::joint, "JointDecision"},
        {MN::ASR::ctcHead, "CtcHead"},
        {MN::ASR::preprocessorFile, "Preprocessor.mlmodelc"},
        {MN::ASR::encoderFile, "Encoder.mlmodelc"},
        {MN::ASR::encoderV2File, "Encoder_v2.mlmodelc"},
        {MN::ASR::encoderInt4File, "EncoderInt4.mlmodelc"},
        {MN::ASR::decoderFile, "Decoder.mlmodelc"},
        {MN::ASR::jointFile, "JointDecision.mlmodelc"},
        {MN::ASR::jointV3File, "JointDecisionv3.mlmodelc"},
        {MN::ASR::ctcHeadFile, "CtcHead.mlmodelc"},
        {MN::ASR::vocabularyFile, "parakeet_vocab.json"},
        {MN::TDTJa::preprocessor, "Preprocessor"},
        {MN::TDTJa::encoder, "Encoder"},
        {MN::TDTJa::decoder, "Decoderv2"},
        {MN::TDTJa::joint, "Jointerv2"},
        {MN::TDTJa::preprocessorFile, "Preprocessor.mlmodelc"},
        {MN::TDTJa::encoderFile, "Encoder.mlmodelc"},
        {MN::TDTJa::decoderFile, "Decoderv2.mlmodelc"},
        {MN::TDTJa::jointFile, "Jointerv2.mlmodelc"},
        {MN::TDTJa::vocabularyFile, "vocab.json"},
        {MN::CTC::melSpectrogram, "MelSpectrogram"},
        {MN::CTC::audioEncoder, "AudioEncoder"},
        {MN::CTC::melSpectrogramPath, "MelSpectrogram.mlmodelc"},
        {MN::CTC::audioEncoderPath, "AudioEncoder.mlmodelc"},
        {MN::CTC::vocabularyPath, "vocab.json"},
    });
    EXPECT_EQ(MN::ASR::requiredModels(),
              (NameSet{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    EXPECT_EQ(MN::ASR::requiredModelsFused(),
              (NameSet{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    EXPECT_EQ(MN::TDTJa::requiredModels(),
              (NameSet{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}));
    // The batch vocabulary keeps its one name even for the Japanese repository.
    for (vocalith::Repo repo : vocalith::allCases<vocalith::Repo>) {
        EXPECT_EQ(MN::ASR::vocabulary(repo), "parakeet_vocab.json");
    }
}

TEST(RecognitionModelNames, ParakeetEncoderPrecisionChoosesTheV3Encoder) {
    const std::pair<ParakeetEncoderPrecision, const char*> rows[] = {
        {ParakeetEncoderPrecision::int8, "Encoder.mlmodelc"},
        {ParakeetEncoderPrecision::int8V2, "Encoder_v2.mlmodelc"},
        {ParakeetEncoderPrecision::int4, "EncoderInt4.mlmodelc"},
    };
    for (const auto& [precision, encoder] : rows) {
        EXPECT_EQ(vocalith::encoderFileName(precision), encoder);
        EXPECT_EQ(MN::ASR::requiredModelsV3(precision),
                  (NameSet{"Preprocessor.mlmodelc", encoder, "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
    }
}

TEST(RecognitionModelNames, StreamingFamilies) {
    expectAll({
        {MN::ParakeetEOU::encoder, "streaming_encoder"},
        {MN::ParakeetEOU::decoder, "decoder"},
        {MN::ParakeetEOU::joint, "joint_decision"},
        {MN::ParakeetEOU::vocab, "vocab.json"},
        {MN::ParakeetEOU::encoderFile, "streaming_encoder.mlmodelc"},
        {MN::ParakeetEOU::decoderFile, "decoder.mlmodelc"},
        {MN::ParakeetEOU::jointFile, "joint_decision.mlmodelc"},
        {MN::NemotronStreaming::preprocessor, "preprocessor"},
        {MN::NemotronStreaming::encoder, "encoder"},
        {MN::NemotronStreaming::decoder, "decoder"},
        {MN::NemotronStreaming::joint, "joint"},
        {MN::NemotronStreaming::tokenizer, "tokenizer.json"},
        {MN::NemotronStreaming::metadata, "metadata.json"},
        {MN::NemotronStreaming::preprocessorFile, "preprocessor.mlmodelc"},
        {MN::NemotronStreaming::encoderFile, "encoder.mlmodelc"},
        {MN::NemotronStreaming::encoderInt8File, "encoder/encoder_int8.mlmodelc"},
        {MN::NemotronStreaming::decoderFile, "decoder.mlmodelc"},
        {MN::NemotronStreaming::jointFile, "joint.mlmodelc"},
        {MN::NemotronStreaming::decoderJointFile, "decoder_joint.mlmodelc"},
        {MN::NemotronMultilingualStreaming::preprocessor, "preprocessor"},
        {MN::NemotronMultilingualStreaming::encoder, "encoder"},
        {MN::NemotronMultilingualStreaming::decoder, "decoder"},
        {MN::NemotronMultilingualStreaming::joint, "joint"},
        {MN::NemotronMultilingualStreaming::tokenizer, "tokenizer.json"},
        {MN::NemotronMultilingualStreaming::metadata, "metadata.json"},
        {MN::NemotronMultilingualStreaming::preprocessorFile, "preprocessor.mlmodelc"},
        {MN::NemotronMultilingualStreaming::encoderFile, "encoder.mlmodelc"},
        {MN::NemotronMultilingualStreaming::decoderFile, "decoder.mlmodelc"},
        {MN::NemotronMultilingualStreaming::jointFile, "joint.mlmodelc"},
        {MN::NemotronMultilingualStreaming::preprocessorPackage, "preprocessor.mlpackage"},
        {MN::NemotronMultilingualStreaming::encoderPackage, "encoder.mlpackage"},
        {MN::NemotronMultilingualStreaming::decoderPackage, "decoder.mlpackage"},
        {MN::NemotronMultilingualStreaming::jointPackage, "joint.mlpackage"},
        {MN::ParakeetUnified::decoderFile, "parakeet_unified_decoder.mlmodelc"},
        {MN::ParakeetUnified::jointDecisionFile, "parakeet_unified_joint_decision_single_step.mlmodelc"},
        {MN::ParakeetUnified::vocab, "vocab.json"},
        {MN::ParakeetUnified::metadata, "metadata.json"},
        {MN::ParakeetUnified::streamingEncoderInt8File, "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"},
        {MN::ParakeetUnified::streamingEncoderFp16File, "parakeet_unified_encoder_streaming_70_13_13.mlmodelc"},
        {MN::ParakeetUnified::offlineEncoderInt8File, "parakeet_unified_encoder_int8.mlmodelc"},
        {MN::ParakeetUnified::offlineEncoderFp16File, "parakeet_unified_encoder.mlmodelc"},
    });
    EXPECT_EQ(MN::ParakeetEOU::requiredModels(), (NameSet{"streaming_encoder.mlmodelc", "decoder.mlmodelc",
                                                          "joint_decision.mlmodelc", "vocab.json"}));
    EXPECT_EQ(MN::NemotronStreaming::requiredModels(),
              (NameSet{"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                       "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}));
}

TEST(RecognitionModelNames, UnifiedEncoderFilesFollowPrecisionAndContext) {
    using MN::ParakeetUnified::offlineEncoderFile;
    using MN::ParakeetUnified::streamingEncoderFile;
    EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderFp16File);
    EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_2_2"),
              "parakeet_unified_encoder_streaming_70_2_2_int8.mlmodelc");
    EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::fp16, ""), "parakeet_unified_encoder_streaming_.mlmodelc");
    EXPECT_EQ(offlineEncoderFile(UnifiedEncoderPrecision::int8), "parakeet_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");
}

TEST(RecognitionModelNames, OtherRecognizersAndDetectors) {
    expectAll({
        {MN::Canary::preprocessor, "Preprocessor"},
        {MN::Canary::projection, "Projection"},
        {MN::Canary::encoder, "Encoder"},
        {MN::Canary::encoderInt4, "EncoderInt4"},
        {MN::Canary::encoderInt8, "EncoderInt8"},
        {MN::Canary::decoder, "Decoder"},
        {MN::Canary::decoderInt4, "DecoderInt4"},
        {MN::Canary::decoderInt8, "DecoderInt8"},
        {MN::Canary::preprocessorFile, "Preprocessor.mlmodelc"},
        {MN::Canary::projectionFile, "Projection.mlmodelc"},
        {MN::Canary::vocabularyFile, "vocab.json"},
        {MN::CohereTranscribe::encoder, "cohere_encoder"},
        {MN::CohereTranscribe::decoderCacheExternal, "cohere_decoder_cache_external"},
        {MN::CohereTranscribe::decoderCacheExternalV2, "cohere_decoder_cache_external_v2"},
        {MN::CohereTranscribe::vocab, "vocab.json"},
        {MN::CohereTranscribe::encoderCompiledFile, "cohere_encoder.mlmodelc"},
        {MN::CohereTranscribe::decoderCacheExternalCompiledFile, "cohere_decoder_cache_external.mlmodelc"},
        {MN::CohereTranscribe::decoderCacheExternalV2CompiledFile, "cohere_decoder_cache_external_v2.mlmodelc"},
        {MN::SenseVoice::preprocessor, "SenseVoicePreprocessor"},
        {MN::SenseVoice::encoder, "SenseVoiceSmall"},
        {MN::SenseVoice::encoderInt8, "SenseVoiceSmall_int8"},
        {MN::SenseVoice::encoderFp32, "SenseVoiceSmall_fp32"},
        {MN::SenseVoice::preprocessorFile, "SenseVoicePreprocessor.mlmodelc"},
        {MN::SenseVoice::encoderFile, "SenseVoiceSmall.mlmodelc"},
        {MN::SenseVoice::encoderInt8File, "SenseVoiceSmall_int8.mlmodelc"},
        {MN::SenseVoice::encoderFp32File, "SenseVoiceSmall_fp32.mlmodelc"},
        {MN::SenseVoice::vocabularyFile, "vocab.json"},
        {MN::ParaformerZh::preprocessor, "ParaformerPreprocessor"},
        {MN::ParaformerZh::encoder, "ParaformerEncoder"},
        {MN::ParaformerZh::encoderInt8, "ParaformerEncoder_int8"},
        {MN::ParaformerZh::cifAlphas, "ParaformerCifAlphas"},
        {MN::ParaformerZh::decoder, "ParaformerDecoder"},
        {MN::ParaformerZh::decoderInt8, "ParaformerDecoder_int8"},
        {MN::ParaformerZh::preprocessorFile, "ParaformerPreprocessor.mlmodelc"},
        {MN::ParaformerZh::encoderFile, "ParaformerEncoder.mlmodelc"},
        {MN::ParaformerZh::encoderInt8File, "ParaformerEncoder_int8.mlmodelc"},
        {MN::ParaformerZh::cifAlphasFile, "ParaformerCifAlphas.mlmodelc"},
        {MN::ParaformerZh::decoderFile, "ParaformerDecoder.mlmodelc"},
        {MN::ParaformerZh::decoderInt8File, "ParaformerDecoder_int8.mlmodelc"},
        {MN::ParaformerZh::vocabularyFile, "vocab.json"},
        {MN::VAD::sileroVad, "silero-vad-unified-256ms-v6.2.1"},
        {MN::VAD::sileroVadFile, "silero-vad-unified-256ms-v6.2.1.mlmodelc"},
        {MN::FsmnVad::preprocessor, "FsmnVadPreprocessor"},
        {MN::FsmnVad::scorer, "FsmnVad"},
        {MN::FsmnVad::preprocessorFile, "FsmnVadPreprocessor.mlmodelc"},
        {MN::FsmnVad::scorerFile, "FsmnVad.mlmodelc"},
        {MN::Optisel::model, "optisel_fp16_options32"},
        {MN::Optisel::modelFile, "optisel_fp16_options32.mlmodelc"},
    });
    EXPECT_EQ(MN::CohereTranscribe::requiredModelsLegacy(),
              (NameSet{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}));
    EXPECT_EQ(MN::SenseVoice::requiredModels(),
              (NameSet{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}));
    EXPECT_EQ(MN::SenseVoice::requiredModels(std::nullopt),
              (NameSet{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}));
}

TEST(RecognitionModelNames, StaticSetsAreBuiltOnceAndShared) {
    // Readers on several threads see the one set, fully built.
    std::vector<const NameSet*> seen(8, nullptr);
    {
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            readers.emplace_back([&seen, i] { seen[i] = &MN::CohereTranscribe::requiredModels(); });
        }
        for (auto& t : readers) t.join();
    }
    for (const NameSet* s : seen) {
        EXPECT_EQ(s, seen.front());
        EXPECT_EQ(s->size(), 3u);
    }
}
