#include <stdexcept>
#include <string>

#include "coreml/MLModelConfiguration.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"
#include "streaming/StreamingEouAsrManager.hpp"
#include "streaming/StreamingModelVariant.hpp"
#include "streaming/StreamingUnifiedAsrManager.hpp"
#include "streaming/UnifiedAsrManager.hpp"

namespace vocalith {

std::unique_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const platform::coreml::MLModelConfiguration* configuration) {
    const platform::coreml::MLModelConfiguration chosen = configuration ? *configuration : platform::coreml::MLModelConfiguration{};
    switch (engineFamily(variant)) {
        case StreamingEngineFamily::parakeetEou:
            return std::make_unique<StreamingEouAsrManager>(chosen, *eouChunkSize(variant), 1280, false);
        case StreamingEngineFamily::nemotron:
            return std::make_unique<StreamingNemotronAsrManager>(chosen, *nemotronChunkSize(variant));
        case StreamingEngineFamily::parakeetUnified:
            break;
    }
    if (rawValue(variant) == "parakeet-unified-offline-15s") {
        UnifiedConfig config;  // 70 / 13 / 13
        return std::make_unique<UnifiedAsrManager>(chosen, config, UnifiedEncoderPrecision::int8);
    }
    return std::make_unique<StreamingUnifiedAsrManager>(chosen, *unifiedConfig(variant), UnifiedEncoderPrecision::int8);
}

}  // namespace vocalith
