#pragma once
// Pieces the two word-level G2P decoders share.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace vocalith::G2PDecoding {

// The arg-max over the scores at [0, position, v] of logits [1, S, V]: the running best starts
// at minus infinity with id 0 and moves only on a strictly greater score, so ties keep the lower
// id and NaN never wins. None when the array (read through the checked reader) is not
// [>=1, >position, V], holds integers, V is 0 or exceeds 32 bits, or the row holds
// plus infinity or no number.
std::optional<std::int32_t> argmaxAt(const std::shared_ptr<platform::coreml::MLMultiArray>& logits,
                                     std::int64_t position);

// The values as an int32 array of shape [1, N].
std::shared_ptr<platform::coreml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values);

// Whether the environment variable CI is present (any value, even empty).
bool inContinuousIntegration();

struct ModelPair {
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::shared_ptr<platform::coreml::MLModel> decoder;
};

// A model file missing, or (`anotherExport`) models whose outputs are not the ones the decoding reads.
class ModelPairRefusal : public std::runtime_error {
public:
    ModelPairRefusal(const std::string& message, bool anotherExport)
        : std::runtime_error(message), anotherExport_(anotherExport) {}
    bool anotherExport() const { return anotherExport_; }

private:
    bool anotherExport_;
};

// The encoder and decoder of `folder`, on the CPU, with the outputs the decoding reads
// (`encoderOutput` and "logits"). Throws ModelPairRefusal; the model loader's errors pass through.
ModelPair readModelPair(const std::filesystem::path& folder, std::string_view encoderFile, std::string_view decoderFile,
                        std::string_view encoderOutput);

// The same, keeping `anotherExport` up to date and refusing with `makeError(message)`.
template <typename MakeError>
ModelPair loadModelPair(const std::filesystem::path& folder, std::string_view encoderFile, std::string_view decoderFile,
                        std::string_view encoderOutput, bool& anotherExport, MakeError makeError) {
    try {
        ModelPair pair = readModelPair(folder, encoderFile, decoderFile, encoderOutput);
        anotherExport = false;
        return pair;
    } catch (const ModelPairRefusal& e) {
        if (e.anotherExport()) anotherExport = true;
        throw makeError(e.what());
    }
}

// Runs `load` and says whether it succeeded. Its failure is thrown on, except in CI for models
// that are missing (not of another export): that is logged with `warning` and returns false.
bool loadOrTolerateInCi(const std::function<void()>& load, const bool& anotherExport, const AppLogger& logger,
                        const std::string& warning);

}  // namespace vocalith::G2PDecoding
