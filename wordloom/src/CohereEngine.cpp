#include "CohereEngine.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CohereLoadError.hpp"
#include "mlx/Safetensors.hpp"

namespace wordloom {

namespace mx = platform::mlx;
namespace fs = std::filesystem;

CohereTranscribeModel::CohereTranscribeModel(const CohereTranscribeConfig& c)
    : config(c), encoder(c.encoder), decoder(c),
      lmHead(static_cast<int>(c.decoder.configDict.hiddenSize), static_cast<int>(c.vocabSize)) {
    registerModule("encoder", &encoder);
    registerModule("decoder", &decoder);
    if (c.encoder.dModel != c.decoder.configDict.hiddenSize) {
        bridgeProj = std::make_unique<mx::nn::Linear>(static_cast<int>(c.encoder.dModel), static_cast<int>(c.decoder.configDict.hiddenSize));
        registerModule("bridge_proj", bridgeProj.get());
    }
    registerModule("lm_head", &lmHead);
}

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("could not read " + p.string());
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw std::runtime_error("could not read " + p.string());
    return ss.str();
}

}  // namespace

std::shared_ptr<CohereEngine> CohereEngine::load(const std::string& modelDirectory) {
    const fs::path dir(modelDirectory);
    const CohereTranscribeConfig config = CohereTranscribeConfig::decode(readFile(dir / "config.json"));
    if (const auto why = config.validate()) throw CohereLoadError("invalid config.json: " + *why);
    std::shared_ptr<CohereEngine> engine(new CohereEngine());
    engine->tokenizer_ = std::make_unique<CohereTokenizer>((dir / "vocab.json").string());
    mx::ArrayMap weights = mx::loadSafetensors((dir / "model.safetensors").string());
    const auto fb = weights.find("preprocessor.featurizer.fb");
    const auto win = weights.find("preprocessor.featurizer.window");
    if (fb == weights.end() || win == weights.end()) throw CohereLoadError("checkpoint is missing the preprocessor filterbank/window");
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
    engine->model_ = std::make_unique<CohereTranscribeModel>(config);
    try {
        if (config.quantization) {
            const auto q = *config.quantization;
            mx::nn::quantize(*engine->model_, [&](const std::string& path, mx::nn::Module&) -> std::optional<mx::nn::QuantizationChoice> {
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
