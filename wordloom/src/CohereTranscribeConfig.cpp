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
        CohereTranscribeConfig c;
        // The bounds validate() holds every configuration to, refused here by the field's name.
        constexpr std::int64_t kMillion = std::int64_t{1} << 20;
        if (const auto v = root.integer("vocab_size", tavro::intBetween(1, 1 << 24))) {
            c.vocabSize = *v;
        } else {
            c.vocabSize = root.requireObject("head").requireInteger("num_classes", tavro::intBetween(1, 1 << 24));
        }
        c.sampleRate = root.integerOr("sample_rate", c.sampleRate, tavro::intBetween(1, kMillion));
        c.maxAudioClipS = root.numberOr("max_audio_clip_s", c.maxAudioClipS);
        const auto enc = root.requireObject("encoder");
        c.encoder.dModel = enc.requireInteger("d_model", tavro::intBetween(1, kMillion));
        c.encoder.ffExpansionFactor = enc.requireInteger("ff_expansion_factor", tavro::intBetween(1, 64));
        c.encoder.nHeads = enc.requireInteger("n_heads", tavro::intBetween(1, kMillion));
        c.encoder.convKernelSize = enc.requireInteger("conv_kernel_size", tavro::intBetween(1, 1024));
        c.encoder.nLayers = enc.requireInteger("n_layers", tavro::intBetween(1, 1024));
        c.encoder.posEmbMaxLen = enc.requireInteger("pos_emb_max_len", tavro::intBetween(1, 1 << 16));
        c.encoder.subsamplingConvChannels = enc.requireInteger("subsampling_conv_channels", tavro::intBetween(1, kMillion));
        c.encoder.subsamplingFactor = enc.requireInteger("subsampling_factor", tavro::intBetween(1, 1024));
        c.encoder.featIn = enc.requireInteger("feat_in", tavro::intBetween(1, 4096));
        const auto dict = root.requireObject("transf_decoder").requireObject("config_dict");
        auto& d = c.decoder.configDict;
        d.hiddenSize = dict.requireInteger("hidden_size", tavro::intBetween(1, kMillion));
        d.innerSize = dict.requireInteger("inner_size", tavro::intBetween(1, kMillion));
        d.numAttentionHeads = dict.requireInteger("num_attention_heads", tavro::intBetween(1, kMillion));
        d.numLayers = dict.requireInteger("num_layers", tavro::intBetween(1, 1024));
        d.maxSequenceLength = dict.requireInteger("max_sequence_length", tavro::intBetween(1, 8192));
        if (const auto q = root.object("quantization"))
            c.quantization = CohereQuantization{q->requireInteger("group_size"), q->requireInteger("bits")};
        if (auto languages = root.strings("supported_languages", 4096)) c.supportedLanguages = std::move(*languages);
        return c;
    } catch (const tavro::JsonFileError& e) {
        throw ConfigDecodingError(e.what());
    }
}

std::optional<std::string> CohereTranscribeConfig::validate() const {
    // Sizes that allocate a network are bounded well above any real model, so a typo cannot ask
    // for terabytes; the decoding budget likewise, since every token attends over all before it.
    const auto range = [&](const char* name, std::int64_t v, std::int64_t hi = std::int64_t{1} << 20) -> std::optional<std::string> {
        if (v < 1 || v > hi) return std::string(name) + " is " + std::to_string(v) + ", expected 1 to " + std::to_string(hi);
        return std::nullopt;
    };
    const auto& e = encoder;
    const auto& d = decoder.configDict;
    for (const std::optional<std::string>& check : {range("vocab_size", vocabSize, 1 << 24), range("sample_rate", sampleRate, 1 << 20),
                       range("encoder.d_model", e.dModel), range("encoder.ff_expansion_factor", e.ffExpansionFactor, 64),
                       range("encoder.n_heads", e.nHeads), range("encoder.conv_kernel_size", e.convKernelSize, 1024),
                       range("encoder.n_layers", e.nLayers, 1024), range("encoder.pos_emb_max_len", e.posEmbMaxLen, 1 << 16),
                       range("encoder.subsampling_conv_channels", e.subsamplingConvChannels),
                       range("encoder.subsampling_factor", e.subsamplingFactor, 1024), range("encoder.feat_in", e.featIn, 4096),
                       range("hidden_size", d.hiddenSize), range("inner_size", d.innerSize),
                       range("num_attention_heads", d.numAttentionHeads), range("num_layers", d.numLayers, 1024),
                       range("max_sequence_length", d.maxSequenceLength, 8192)})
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
    const std::int64_t tableRows = 2 * std::max(e.posEmbMaxLen, kMaxEncoderFrames) - 1;
    if (tableRows * e.dModel > kMaxPositionTableValues)
        return "encoder.pos_emb_max_len " + std::to_string(e.posEmbMaxLen) + " with d_model " + std::to_string(e.dModel) +
               " asks for a relative position table of " + std::to_string(tableRows * e.dModel) + " values, more than " +
               std::to_string(kMaxPositionTableValues);
    if (e.dModel % e.nHeads != 0) return "encoder.d_model " + std::to_string(e.dModel) + " is not divisible by n_heads " + std::to_string(e.nHeads);
    if (e.dModel % 2 != 0) return "encoder.d_model must be even (sine and cosine position columns)";
    if (e.convKernelSize % 2 == 0) return "encoder.conv_kernel_size must be odd";
    if (d.hiddenSize % d.numAttentionHeads != 0)
        return "hidden_size " + std::to_string(d.hiddenSize) + " is not divisible by num_attention_heads " + std::to_string(d.numAttentionHeads);
    if (d.hiddenSize % 2 != 0) return "hidden_size must be even (sine and cosine position columns)";
    // Three stride-2 stages leave this many frequency columns; the output projection is sized by
    // feat_in / subsampling_factor and must agree.
    std::int64_t f = e.featIn;
    for (int i = 0; i < 3; ++i) f = (f - 1) / 2 + 1;
    if (e.featIn / e.subsamplingFactor != f)
        return "encoder.feat_in " + std::to_string(e.featIn) + " / subsampling_factor " + std::to_string(e.subsamplingFactor) +
               " does not match the " + std::to_string(f) + " frequency columns the subsampling leaves";
    if (quantization) {
        const auto& q = *quantization;
        const bool bitsOk = q.bits == 2 || q.bits == 3 || q.bits == 4 || q.bits == 5 || q.bits == 6 || q.bits == 8;
        if (!bitsOk) return "quantization.bits " + std::to_string(q.bits) + " is not one of 2, 3, 4, 5, 6, 8";
        if (q.groupSize < 2 || q.groupSize > 4096 || (q.groupSize & (q.groupSize - 1)) != 0)
            return "quantization.group_size " + std::to_string(q.groupSize) + " is not a power of two";
    }
    return std::nullopt;
}

}  // namespace wordloom
