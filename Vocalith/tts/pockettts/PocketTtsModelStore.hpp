#pragma once
// Everything one language pack needs at run time: the placement's models, their input and
// output names, the constants, fetched voices, and the voice-cloning encoder and projection.
// Loads once and never unloads. Operations are serialised, except that downloads run outside the
// store's lock: other calls go on meanwhile, and calls that need the same files share one download.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "tts/pockettts/PocketTtsComputeUnits.hpp"
#include "tts/pockettts/PocketTtsConstantsBundle.hpp"
#include "tts/pockettts/PocketTtsLanguage.hpp"
#include "tts/pockettts/PocketTtsLayerKeys.hpp"
#include "tts/pockettts/PocketTtsMimiKeys.hpp"
#include "tts/pockettts/PocketTtsModelPlacement.hpp"
#include "tts/pockettts/PocketTtsPrecision.hpp"
#include "tts/pockettts/PocketTtsStateModels.hpp"
#include "tts/pockettts/PocketTtsVoiceCloner.hpp"
#include "tts/pockettts/PocketTtsVoiceData.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class PocketTtsModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    // `stateModelLoader` opens the state path's model; none uses the model layer's.
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits, PocketTtsStateModelLoader stateModelLoader = {});

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }

    void loadIfNeeded();

    PocketTtsStateModels stateModels() const;
    ModelPtr condStep() const;
    ModelPtr condPrefill() const;
    bool hasCondPrefill() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    ModelPtr flowlmStep() const;
    ModelPtr flowDecoder() const;
    ModelPtr mimiDecoder() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    std::filesystem::path repoDir() const;

    PocketTtsVoiceData voiceData(const std::string& voice);
    void loadMimiEncoderIfNeeded();
    ModelPtr mimiEncoder() const;
    bool isMimiEncoderAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);

    // What the synthesis paths read at their start, taken under the store's lock.
    struct Loaded {
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        ModelPtr condStep, condPrefill, flowlmStep, flowDecoder, mimiDecoder;
        std::optional<PocketTtsLayerKeys> condLayerKeys, condPrefillLayerKeys, flowlmLayerKeys;
        std::optional<PocketTtsMimiKeys> mimiKeys;
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<std::filesystem::path> languageRoot;
    };
    Loaded snapshot() const;

private:
    bool isLoaded() const;
    void loadStatePipeline(const std::filesystem::path& languageRoot);
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::size_t expectedCount) const;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> projectionForCloning();

    AppLogger logger_;
    ModelPtr condStepModel_, condPrefillModel_, flowlmStepModel_, flowDecoderModel_, mimiDecoderModel_, mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
    std::optional<PocketTtsStateModels> stateModelsStore_;
    std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    std::optional<std::filesystem::path> languageRootDirectory_;
    std::optional<PocketTtsLayerKeys> condLayerKeys_, condPrefillLayerKeys_, flowlmLayerKeys_;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeysCache_;
    std::optional<std::filesystem::path> directory_;
    PocketTtsLanguage language_;
    PocketTtsPrecision precision_;
    PocketTtsModelPlacement placement_;
    PocketTtsComputeUnits computeUnits_;
    PocketTtsStateModelLoader stateModelLoader_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace vocalith
