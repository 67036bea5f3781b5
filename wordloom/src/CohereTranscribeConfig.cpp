#include "CohereTranscribeConfig.hpp"

#include <nlohmann/json.hpp>

#include "tavro/AudioLimits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace wordloom {

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw ConfigDecodingError("config.json: " + (path.empty() ? std::string() : "\"" + path + "\": ") + why);
}

const json* member(const json& obj, const char* key) {
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

std::int64_t asInt(const json& v, const std::string& path) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(path, "number does not fit a 64-bit integer");
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::floor(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            fail(path, "number is not a whole 64-bit integer");
        return static_cast<std::int64_t>(d);
    }
    fail(path, "expected an integer");
}

std::int64_t requiredInt(const json& obj, const char* key, const std::string& at) {
    const std::string path = at.empty() ? key : at + "." + key;
    const json* v = member(obj, key);
    if (!v) fail(path, "key not found");
    return asInt(*v, path);
}

const json& requiredObject(const json& obj, const char* key, const std::string& at) {
    const std::string path = at.empty() ? key : at + "." + key;
    const json* v = member(obj, key);
    if (!v) fail(path, "key not found");
    if (!v->is_object()) fail(path, "expected an object");
    return *v;
}

}  // namespace

std::vector<std::string> CohereTranscribeConfig::defaultLanguages() {
    return {"en", "fr", "de", "es", "it", "pt", "nl", "pl", "el", "ar", "ja", "zh", "vi", "ko"};
}

CohereTranscribeConfig CohereTranscribeConfig::decode(const std::string& text) {
    return decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

CohereTranscribeConfig CohereTranscribeConfig::decode(std::span<const std::uint8_t> bytes) {
    json root;
    try {
        root = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) {
        fail("", std::string("not valid JSON: ") + e.what());
    }
    if (!root.is_object()) fail("", "expected an object");
    CohereTranscribeConfig c;
    if (const json* v = member(root, "vocab_size")) {
        c.vocabSize = asInt(*v, "vocab_size");
    } else {
        c.vocabSize = requiredInt(requiredObject(root, "head", ""), "num_classes", "head");
    }
    if (const json* v = member(root, "sample_rate")) c.sampleRate = asInt(*v, "sample_rate");
    if (const json* v = member(root, "max_audio_clip_s")) {
        if (!v->is_number()) fail("max_audio_clip_s", "expected a number");
        c.maxAudioClipS = v->get<double>();
    }
    const json& enc = requiredObject(root, "encoder", "");
    c.encoder.dModel = requiredInt(enc, "d_model", "encoder");
    c.encoder.ffExpansionFactor = requiredInt(enc, "ff_expansion_factor", "encoder");
    c.encoder.nHeads = requiredInt(enc, "n_heads", "encoder");
    c.encoder.convKernelSize = requiredInt(enc, "conv_kernel_size", "encoder");
    c.encoder.nLayers = requiredInt(enc, "n_layers", "encoder");
    c.encoder.posEmbMaxLen = requiredInt(enc, "pos_emb_max_len", "encoder");
    c.encoder.subsamplingConvChannels = requiredInt(enc, "subsampling_conv_channels", "encoder");
    c.encoder.subsamplingFactor = requiredInt(enc, "subsampling_factor", "encoder");
    c.encoder.featIn = requiredInt(enc, "feat_in", "encoder");
    const json& dict = requiredObject(requiredObject(root, "transf_decoder", ""), "config_dict", "transf_decoder");
    const std::string at = "transf_decoder.config_dict";
    auto& d = c.decoder.configDict;
    d.hiddenSize = requiredInt(dict, "hidden_size", at);
    d.innerSize = requiredInt(dict, "inner_size", at);
    d.numAttentionHeads = requiredInt(dict, "num_attention_heads", at);
    d.numLayers = requiredInt(dict, "num_layers", at);
    d.maxSequenceLength = requiredInt(dict, "max_sequence_length", at);
    if (member(root, "quantization")) {
        const json& q = requiredObject(root, "quantization", "");
        c.quantization = CohereQuantization{requiredInt(q, "group_size", "quantization"), requiredInt(q, "bits", "quantization")};
    }
    if (const json* v = member(root, "supported_languages")) {
        if (!v->is_array()) fail("supported_languages", "expected an array of strings");
        c.supportedLanguages.clear();
        for (const auto& s : *v) {
            if (!s.is_string()) fail("supported_languages", "expected an array of strings");
            c.supportedLanguages.push_back(s.get<std::string>());
        }
    }
    return c;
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
