#include "CohereTranscribeConfig.hpp"

#include "tavro/AudioLimits.hpp"
#include "tavro/JsonFields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace wordloom {

std::vector<std::string> CohereTranscribeConfig::defaultLanguages() {
    return {"en", "fr", "de", "es", "it", "pt", "nl", "pl", "el", "ar", "ja", "zh", "vi", "ko"};
}

CohereTranscribeConfig CohereTranscribeConfig::decode(const std::string& text) {
    return decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

CohereTranscribeConfig CohereTranscribeConfig::decode(std::span<const std::uint8_t> bytes) {
    try {
        const auto doc = tavro::JsonDocument::parse(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "config.json");
        const tavro::JsonFields root = doc.fields();
        CohereTranscribeConfig config;
        // The bounds validate() holds every configuration to, refused here by the field's name.
        constexpr std::int64_t kMillion = std::int64_t{1} << 20;
        if (const auto vocabSize = root.integer("vocab_size", tavro::intBetween(1, 1 << 24))) {
            config.vocabSize = *vocabSize;
        } else {
            config.vocabSize = root.requireObject("head").requireInteger("num_classes", tavro::intBetween(1, 1 << 24));
        }
        config.sampleRate = root.integerOr("sample_rate", config.sampleRate, tavro::intBetween(1, kMillion));
        config.maxAudioClipS = root.numberOr("max_audio_clip_s", config.maxAudioClipS);
        const auto enc = root.requireObject("encoder");
        config.encoder.dModel = enc.requireInteger("d_model", tavro::intBetween(1, kMillion));
        config.encoder.ffExpansionFactor = enc.requireInteger("ff_expansion_factor", tavro::intBetween(1, 64));
        config.encoder.nHeads = enc.requireInteger("n_heads", tavro::intBetween(1, kMillion));
        config.encoder.convKernelSize = enc.requireInteger("conv_kernel_size", tavro::intBetween(1, 1024));
        config.encoder.nLayers = enc.requireInteger("n_layers", tavro::intBetween(1, 1024));
        config.encoder.posEmbMaxLen = enc.requireInteger("pos_emb_max_len", tavro::intBetween(1, 1 << 16));
        config.encoder.subsamplingConvChannels = enc.requireInteger("subsampling_conv_channels", tavro::intBetween(1, kMillion));
        config.encoder.subsamplingFactor = enc.requireInteger("subsampling_factor", tavro::intBetween(1, 1024));
        config.encoder.featIn = enc.requireInteger("feat_in", tavro::intBetween(1, 4096));
        const auto dict = root.requireObject("transf_decoder").requireObject("config_dict");
        auto& decoderConfig = config.decoder.configDict;
        decoderConfig.hiddenSize = dict.requireInteger("hidden_size", tavro::intBetween(1, kMillion));
        decoderConfig.innerSize = dict.requireInteger("inner_size", tavro::intBetween(1, kMillion));
        decoderConfig.numAttentionHeads = dict.requireInteger("num_attention_heads", tavro::intBetween(1, kMillion));
        decoderConfig.numLayers = dict.requireInteger("num_layers", tavro::intBetween(1, 1024));
        decoderConfig.maxSequenceLength = dict.requireInteger("max_sequence_length", tavro::intBetween(1, 8192));
        if (const auto quantization = root.object("quantization"))
            config.quantization = CohereQuantization{quantization->requireInteger("group_size"), quantization->requireInteger("bits")};
        if (auto languages = root.strings("supported_languages", 4096)) config.supportedLanguages = std::move(*languages);
        return config;
    } catch (const tavro::JsonFileError& error) {
        throw ConfigDecodingError(error.what());
    }
}

std::optional<std::string> CohereTranscribeConfig::validate() const {
    // Sizes that allocate a network are bounded well above any real model, so a typo cannot ask
    // for terabytes; the decoding budget likewise, since every token attends over all before it.
    const auto range = [&](const char* name, std::int64_t value, std::int64_t hi = std::int64_t{1} << 20) -> std::optional<std::string> {
        if (value < 1 || value > hi) return std::string(name) + " is " + std::to_string(value) + ", expected 1 to " + std::to_string(hi);
        return std::nullopt;
    };
    const auto& encoderConfig = encoder;
    const auto& decoderConfig = decoder.configDict;
    for (const std::optional<std::string>& check : {range("vocab_size", vocabSize, 1 << 24), range("sample_rate", sampleRate, 1 << 20),
                       range("encoder.d_model", encoderConfig.dModel), range("encoder.ff_expansion_factor", encoderConfig.ffExpansionFactor, 64),
                       range("encoder.n_heads", encoderConfig.nHeads), range("encoder.conv_kernel_size", encoderConfig.convKernelSize, 1024),
                       range("encoder.n_layers", encoderConfig.nLayers, 1024), range("encoder.pos_emb_max_len", encoderConfig.posEmbMaxLen, 1 << 16),
                       range("encoder.subsampling_conv_channels", encoderConfig.subsamplingConvChannels),
                       range("encoder.subsampling_factor", encoderConfig.subsamplingFactor, 1024), range("encoder.feat_in", encoderConfig.featIn, 4096),
                       range("hidden_size", decoderConfig.hiddenSize), range("inner_size", decoderConfig.innerSize),
                       range("num_attention_heads", decoderConfig.numAttentionHeads), range("num_layers", decoderConfig.numLayers, 1024),
                       range("max_sequence_length", decoderConfig.maxSequenceLength, 8192)})
        if (check) return check;
    // Every file is resampled to this rate before it is cut into clips.
    if (!tavro::isRecordingSampleRate(static_cast<double>(sampleRate)))
        return "sample_rate is " + std::to_string(sampleRate) + ", not a rate a recording has";
    if (!(maxAudioClipS > 0.0) || !std::isfinite(maxAudioClipS)) return "max_audio_clip_s must be a positive number";
    // Audio is cut into clips of at most this length, each encoded in one piece.
    const double clipSamples = maxAudioClipS * static_cast<double>(sampleRate);
    if (clipSamples >= 9.0e15 || encoderFrames(static_cast<std::int64_t>(clipSamples)) > kMaxEncoderFrames) {
        std::ostringstream clip;
        clip << maxAudioClipS;
        return "max_audio_clip_s " + clip.str() + " at sample_rate " + std::to_string(sampleRate) + " makes clips of more than the " +
               std::to_string(kMaxEncoderFrames) + " frames the encoder attends over at once";
    }
    const std::int64_t tableRows = 2 * std::max(encoderConfig.posEmbMaxLen, kMaxEncoderFrames) - 1;
    if (tableRows * encoderConfig.dModel > kMaxPositionTableValues)
        return "encoder.pos_emb_max_len " + std::to_string(encoderConfig.posEmbMaxLen) + " with d_model " + std::to_string(encoderConfig.dModel) +
               " asks for a relative position table of " + std::to_string(tableRows * encoderConfig.dModel) + " values, more than " +
               std::to_string(kMaxPositionTableValues);
    if (encoderConfig.dModel % encoderConfig.nHeads != 0) return "encoder.d_model " + std::to_string(encoderConfig.dModel) + " is not divisible by n_heads " + std::to_string(encoderConfig.nHeads);
    if (encoderConfig.dModel % 2 != 0) return "encoder.d_model must be even (sine and cosine position columns)";
    if (encoderConfig.convKernelSize % 2 == 0) return "encoder.conv_kernel_size must be odd";
    if (decoderConfig.hiddenSize % decoderConfig.numAttentionHeads != 0)
        return "hidden_size " + std::to_string(decoderConfig.hiddenSize) + " is not divisible by num_attention_heads " + std::to_string(decoderConfig.numAttentionHeads);
    if (decoderConfig.hiddenSize % 2 != 0) return "hidden_size must be even (sine and cosine position columns)";
    // Three stride-2 stages leave this many frequency columns; the output projection is sized by
    // feat_in / subsampling_factor and must agree.
    std::int64_t columns = encoderConfig.featIn;
    for (int i = 0; i < 3; ++i) columns = (columns - 1) / 2 + 1;
    if (encoderConfig.featIn / encoderConfig.subsamplingFactor != columns)
        return "encoder.feat_in " + std::to_string(encoderConfig.featIn) + " / subsampling_factor " + std::to_string(encoderConfig.subsamplingFactor) +
               " does not match the " + std::to_string(columns) + " frequency columns the subsampling leaves";
    if (quantization) {
        const auto& quant = *quantization;
        const bool bitsOk = quant.bits == 2 || quant.bits == 3 || quant.bits == 4 || quant.bits == 5 || quant.bits == 6 || quant.bits == 8;
        if (!bitsOk) return "quantization.bits " + std::to_string(quant.bits) + " is not one of 2, 3, 4, 5, 6, 8";
        if (quant.groupSize < 2 || quant.groupSize > 4096 || (quant.groupSize & (quant.groupSize - 1)) != 0)
            return "quantization.group_size " + std::to_string(quant.groupSize) + " is not a power of two";
    }
    return std::nullopt;
}

}  // namespace wordloom
