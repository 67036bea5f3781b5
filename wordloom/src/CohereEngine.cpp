#include "CohereEngine.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

#include "CohereLoadError.hpp"
#include "mlx/Safetensors.hpp"
#include "tavro/InputFile.hpp"

namespace wordloom {

namespace mx = platform::mlx;
namespace fs = std::filesystem;

CohereTranscribeModel::CohereTranscribeModel(const CohereTranscribeConfig& c)
    : config(c),
      encoder(c.encoder),
      decoder(c),
      lmHead(static_cast<int>(c.decoder.configDict.hiddenSize), static_cast<int>(c.vocabSize)) {
    registerModule("encoder", &encoder);
    registerModule("decoder", &decoder);
    if (c.encoder.dModel != c.decoder.configDict.hiddenSize) {
        bridgeProj = std::make_unique<mx::nn::Linear>(static_cast<int>(c.encoder.dModel),
                                                      static_cast<int>(c.decoder.configDict.hiddenSize));
        registerModule("bridge_proj", bridgeProj.get());
    }
    registerModule("lm_head", &lmHead);
}

namespace {

// A model folder's config.json; a file that is not there, not a regular file or too large is
// named with its path.
std::string readConfig(const fs::path& p) {
    try {
        return tavro::readInputFile(p, tavro::input_kind::metadata);
    } catch (const tavro::InputFileError& e) {
        throw std::runtime_error(e.what());
    }
}

// The sizes of config.json against the tensors that carry them, so a configuration from another
// export is reported by its field rather than as some misshapen parameter deep in the network.
// Tensors that are missing are left to the full verification of the load.
std::optional<std::string> configMismatch(const CohereTranscribeConfig& config, const mx::ArrayMap& weights) {
    struct Sized {
        const char* field;
        std::int64_t value;     // as config.json gives it
        std::int64_t expected;  // the size it makes along `axis` of `key`
        const char* key;
        int rank;  // a tensor of another rank is left to the full verification
        int axis;
    };
    const auto& encoderConfig = config.encoder;
    const auto& decoderConfig = config.decoder.configDict;
    const Sized sized[] = {
        {"encoder.d_model", encoderConfig.dModel, encoderConfig.dModel, "encoder.subsampling.out.bias", 1, 0},
        {"encoder.subsampling_conv_channels", encoderConfig.subsamplingConvChannels,
         encoderConfig.subsamplingConvChannels, "encoder.subsampling.conv0.bias", 1, 0},
        {"encoder.n_heads", encoderConfig.nHeads, encoderConfig.nHeads, "encoder.layers.0.self_attn.pos_bias_u", 2, 0},
        {"encoder.ff_expansion_factor", encoderConfig.ffExpansionFactor,
         encoderConfig.dModel * encoderConfig.ffExpansionFactor, "encoder.layers.0.feed_forward1.linear1.bias", 1, 0},
        {"encoder.conv_kernel_size", encoderConfig.convKernelSize, encoderConfig.convKernelSize,
         "encoder.layers.0.conv.depthwise_conv.weight", 3, 1},
        {"transf_decoder.config_dict.hidden_size", decoderConfig.hiddenSize, decoderConfig.hiddenSize,
         "decoder.core.final_layer_norm.weight", 1, 0},
        {"transf_decoder.config_dict.inner_size", decoderConfig.innerSize, decoderConfig.innerSize,
         "decoder.core.layers.0.third_sub_layer.dense_in.bias", 1, 0},
        {"vocab_size", config.vocabSize, config.vocabSize, "lm_head.bias", 1, 0},
    };
    for (const auto& entry : sized) {
        const auto it = weights.find(entry.key);
        if (it == weights.end() || it->second.ndim() != entry.rank || it->second.shape(entry.axis) == entry.expected)
            continue;
        return std::string("config.json ") + entry.field + " is " + std::to_string(entry.value) +
               ", but the checkpoint's " + entry.key + " has shape " + mx::shapeString(it->second.shape());
    }
    // A quantized layer's packed weight and its scales must agree with the configured bits and
    // group size, or every value would be unpacked from the wrong bits.
    if (config.quantization) {
        const auto& quant = *config.quantization;
        for (const auto& [name, scales] : weights) {
            if (!name.ends_with(".scales")) continue;
            const std::string layer = name.substr(0, name.size() - 7);
            const auto packed = weights.find(layer + ".weight");
            if (packed == weights.end() || packed->second.ndim() != 2 || scales.ndim() != 2) continue;
            const std::int64_t inputs = std::int64_t{packed->second.shape(1)} * 32;
            if (inputs % quant.bits == 0 && inputs / quant.bits == std::int64_t{scales.shape(1)} * quant.groupSize)
                continue;
            return "config.json quantization.bits " + std::to_string(quant.bits) + " and quantization.group_size " +
                   std::to_string(quant.groupSize) + " do not fit " + layer + ", whose weight has shape " +
                   mx::shapeString(packed->second.shape()) + " and scales " + mx::shapeString(scales.shape());
        }
    }
    // Layer counts: the distinct indices below each stack's prefix.
    const auto layersBelow = [&](std::string_view prefix) {
        std::set<std::int64_t> indices;
        for (const auto& [name, array] : weights) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            std::int64_t index = 0;
            const char* first = name.data() + prefix.size();
            const auto [end, ec] = std::from_chars(first, name.data() + name.size(), index);
            if (ec == std::errc() && end != first && *end == '.') indices.insert(index);
        }
        return static_cast<std::int64_t>(indices.size());
    };
    for (const auto& [field, expected, prefix, what] :
         {std::tuple{"encoder.n_layers", encoderConfig.nLayers, "encoder.layers.", "encoder"},
          std::tuple{"transf_decoder.config_dict.num_layers", decoderConfig.numLayers, "decoder.core.layers.",
                     "decoder"}}) {
        const std::int64_t held = layersBelow(prefix);
        if (held != expected)
            return std::string("config.json ") + field + " is " + std::to_string(expected) +
                   ", but the checkpoint holds " + std::to_string(held) + " " + what + " layers";
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<CohereEngine> CohereEngine::load(const std::string& modelDirectory) {
    const fs::path dir(modelDirectory);
    const CohereTranscribeConfig config = CohereTranscribeConfig::decode(readConfig(dir / "config.json"));
    if (const auto why = config.validate()) throw CohereLoadError("invalid config.json: " + *why);
    std::shared_ptr<CohereEngine> engine(new CohereEngine());
    // The prompt and language ids index the model's token table and scores: no more pieces than it
    // has rows, refused before they are copied out of the file.
    engine->tokenizer_ = std::make_unique<CohereTokenizer>((dir / "vocab.json").string(), config.vocabSize);
    // Language scoring decodes the prompt prefix alone; without any of its pieces nothing can be decoded.
    if (engine->tokenizer_->promptPrefixIDs().empty())
        throw CohereLoadError(
            "vocab.json holds none of the prompt pieces <|startofcontext|>, <|startoftranscript|>, <|emo:undefined|>");
    mx::ArrayMap weights = mx::loadSafetensors((dir / "model.safetensors").string());
    const auto fb = weights.find("preprocessor.featurizer.fb");
    const auto win = weights.find("preprocessor.featurizer.window");
    if (fb == weights.end() || win == weights.end())
        throw CohereLoadError("checkpoint is missing the preprocessor filterbank/window");
    engine->frontend_ = std::make_unique<CohereFrontend>(fb->second, win->second);
    weights.erase("preprocessor.featurizer.fb");
    weights.erase("preprocessor.featurizer.window");
    if (engine->frontend_->melBins() != config.encoder.featIn)
        throw CohereLoadError("preprocessor filterbank has " + std::to_string(engine->frontend_->melBins()) +
                              " mel bins but the encoder reads " + std::to_string(config.encoder.featIn));

    // A float checkpoint's tensors are floats; only the packed weights of a quantized layer (those
    // with scales beside them) are integers. An integer tensor elsewhere would be converted quietly.
    for (const auto& [name, array] : weights) {
        if (mx::isFloating(array.dtype()) && array.dtype() != mx::Dtype::complex64) continue;
        const bool packed = array.dtype() == mx::Dtype::uint32 && name.size() > 7 &&
                            name.compare(name.size() - 7, 7, ".weight") == 0 &&
                            weights.count(name.substr(0, name.size() - 7) + ".scales");
        if (!packed)
            throw CohereLoadError("checkpoint tensor " + name + " has element type " + mx::dtypeName(array.dtype()) +
                                  ", not a float type");
    }
    if (const auto why = configMismatch(config, weights))
        throw CohereLoadError("checkpoint does not match the model: " + *why);
    // Every id the decoder scores must be a piece: a vocabulary of a smaller model decodes the ids
    // past its end to nothing.
    if (static_cast<std::int64_t>(engine->tokenizer_->pieces().size()) < config.vocabSize)
        throw CohereLoadError("vocab.json holds " + std::to_string(engine->tokenizer_->pieces().size()) +
                              " pieces, fewer than vocab_size " + std::to_string(config.vocabSize) +
                              " of config.json and the checkpoint");
    engine->model_ = std::make_unique<CohereTranscribeModel>(config);
    try {
        if (config.quantization) {
            const auto q = *config.quantization;
            mx::nn::quantize(
                *engine->model_,
                [&](const std::string& path, mx::nn::Module&) -> std::optional<mx::nn::QuantizationChoice> {
                    if (!weights.count(path + ".scales")) return std::nullopt;
                    return mx::nn::QuantizationChoice{static_cast<int>(q.groupSize), static_cast<int>(q.bits)};
                });
        }
        engine->model_->loadWeights(weights);
    } catch (const mx::Error& e) {
        throw CohereLoadError(std::string("checkpoint does not match the model: ") + e.what());
    }
    engine->model_->setTraining(false);

    const fs::path vadFile = dir / "vad" / "model.safetensors";
    if (fs::exists(vadFile)) engine->vad_ = SileroVAD::load((dir / "vad").string());
    return engine;
}

}  // namespace wordloom
