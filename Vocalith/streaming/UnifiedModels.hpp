#pragma once
// What both unified recognizers hold once loaded, and the load procedure they share.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "asr/Tokenizer.hpp"
#include "coreml/MLModel.hpp"
#include "models/DownloadProgress.hpp"
#include "models/CacheFault.hpp"
#include "runtime/AppLogger.hpp"
#include "streaming/UnifiedConfig.hpp"
#include "streaming/UnifiedEncoderPrecision.hpp"
#include "streaming/UnifiedMelExtractor.hpp"
#include "streaming/UnifiedRnntDecoder.hpp"

namespace vocalith {

// The int8 encoder could not be run here although its files loaded: a limit of the device, which
// a fresh download would not lift. The description is the underlying error's.
class UnifiedEncoderPlanError : public std::runtime_error, public CacheFault {
public:
    using std::runtime_error::runtime_error;
    bool cachedFilesDamaged() const override { return false; }
};

struct UnifiedModels {
    std::shared_ptr<platform::coreml::MLModel> encoder, decoder, jointDecision;
    std::optional<UnifiedRnntDecoder> rnntDecoder;
    std::optional<Tokenizer> tokenizer;
    std::optional<UnifiedMelExtractor> melExtractor;

    void clear();

    struct LoadSpec {
        std::string loadingText;
        std::string encoderFile;
        UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8;
        platform::coreml::MLModelConfiguration configuration;
        UnifiedConfig config;
        std::int64_t melWindowSamples = 0;
        std::string loadedText;
    };
    // Loads encoder, decoder and joint (in that order, each replacing what was held), the
    // tokenizer, the decoder and the mel front end. A failure leaves what was assigned before it.
    void load(const std::filesystem::path& folder, const LoadSpec& spec, const AppLogger& logger);

    // The models' folder under `to` (or the default root), fetched from the hub with `encoderFile`
    // as the encoder and loaded by `loadFolder`, once more after a fresh download if that fails.
    static void loadWithRecovery(std::optional<std::filesystem::path> to, const std::string& encoderFile,
                                 const std::optional<std::string>& variant, const ProgressHandler& progressHandler,
                                 const std::function<void(const std::filesystem::path&)>& loadFolder);
};

// Encoder output: the array and the number of valid frames, or ASRError processingFailed.
struct UnifiedEncoderOutput {
    platform::coreml::MLMultiArrayPtr encoded;
    std::int64_t validFrames = 0;
};
UnifiedEncoderOutput runUnifiedEncoder(const platform::coreml::MLModel& encoder,
                                       const UnifiedMelExtractor::Features& features);
// Encodes `count` samples of `samples` from `from` as one window of `windowSamples`, zero past
// the audio. The mel front end and the encoder must be loaded.
UnifiedEncoderOutput encodeUnifiedWindow(const UnifiedModels& models, const std::vector<float>& samples,
                                         std::int64_t from, std::int64_t count, std::int64_t windowSamples);

// The default model configuration of the unified recognizers.
platform::coreml::MLModelConfiguration defaultUnifiedConfiguration();
// Application Support/Vocalith/Models.
std::filesystem::path defaultUnifiedModelsRoot();

}  // namespace vocalith
