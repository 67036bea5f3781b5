#include "tts/textfront/G2PDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith::G2PDecoding {

std::optional<std::int32_t> argmaxAt(const platform::coreml::MLMultiArrayPtr& logits, std::int64_t position) {
    namespace cm = platform::coreml;
    if (!logits || position < 0) return std::nullopt;
    try {
        // Batch 0 is read; the vocabulary must hold an id and fit one.
        static const cm::OutputName name("g2p_decoder", "logits");
        const auto values =
            cm::ModelOutput(logits, name)
                .values<float>({cm::anyDim, cm::atLeast(position + 1), cm::between(1, std::numeric_limits<std::int32_t>::max())},
                               cm::Finite::notChecked);
        const std::int64_t vocabulary = values.dim(2);
        // The row lies where the model left it: one pass along its stride.
        const float* row = values.storage().data() + position * values.strides()[1];
        const std::int64_t step = values.strides()[2];
        float best = -std::numeric_limits<float>::infinity();
        std::int32_t bestId = 0;
        bool anyNumber = false;
        for (std::int64_t v = 0; v < vocabulary; ++v) {
            const float score = row[v * step];
            // No model scores infinity; one that does is damaged, and would win every step.
            if (score == std::numeric_limits<float>::infinity()) return std::nullopt;
            anyNumber = anyNumber || !std::isnan(score);
            if (score > best) {
                best = score;
                bestId = static_cast<std::int32_t>(v);
            }
        }
        // A row with no number in it names no id; id 0 would be a silent guess.
        if (!anyNumber) return std::nullopt;
        return bestId;
    } catch (const cm::ModelOutputError&) {
        return std::nullopt;
    }
}

std::shared_ptr<platform::coreml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
    using platform::coreml::MLMultiArray;
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(values.size())},
                                    platform::coreml::MLMultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array->mutableData<std::int32_t>());
    return array;
}

bool inContinuousIntegration() { return std::getenv("CI") != nullptr; }

ModelPair readModelPair(const std::filesystem::path& folder, std::string_view encoderFile, std::string_view decoderFile,
                        std::string_view encoderOutput) {
    namespace coreml = platform::coreml;
    const std::filesystem::path encoderPath = folder / std::string(encoderFile);
    const std::filesystem::path decoderPath = folder / std::string(decoderFile);
    std::error_code ec;
    if (!std::filesystem::exists(encoderPath, ec))
        throw ModelPairRefusal(std::string(encoderFile) + " not found at " + encoderPath.string(), false);
    if (!std::filesystem::exists(decoderPath, ec))
        throw ModelPairRefusal(std::string(decoderFile) + " not found at " + decoderPath.string(), false);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuOnly;
    ModelPair pair{coreml::MLModel::load(encoderPath, configuration), coreml::MLModel::load(decoderPath, configuration)};
    // Models of another export (an output the reading takes under another name) are refused here,
    // and are a fault even where a missing model is tolerated.
    try {
        coreml::requireOutputs(pair.encoder->modelDescription(), encoderFile, {encoderOutput});
        coreml::requireOutputs(pair.decoder->modelDescription(), decoderFile, {"logits"});
    } catch (const coreml::ModelOutputError& e) {
        throw ModelPairRefusal(e.what(), true);
    }
    return pair;
}

bool loadOrTolerateInCi(const std::function<void()>& load, const bool& anotherExport, const AppLogger& logger,
                        const std::string& warning) {
    try {
        load();
        return true;
    } catch (...) {
        if (!inContinuousIntegration() || anotherExport) throw;
        logger.warning(warning);
        return false;
    }
}

}  // namespace vocalith::G2PDecoding
