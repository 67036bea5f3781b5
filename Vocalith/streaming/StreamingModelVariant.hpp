#pragma once
// The catalogue of live recognition models: eleven variants over three engine families, each with
// its identifier, display name, repository and chunk geometry.
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "models/Repo.hpp"
#include "nemotron/NemotronChunkSize.hpp"
#include "streaming/StreamingChunkSize.hpp"
#include "streaming/UnifiedConfig.hpp"

namespace platform::coreml {
struct MLModelConfiguration;
}

namespace vocalith {

class StreamingAsrManager;

enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

inline constexpr std::array<StreamingModelVariant, 11> allStreamingModelVariants{
    StreamingModelVariant::parakeetEou160ms,      StreamingModelVariant::parakeetEou320ms,
    StreamingModelVariant::parakeetEou1280ms,     StreamingModelVariant::nemotron2240ms,
    StreamingModelVariant::nemotron1120ms,        StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms, StreamingModelVariant::parakeetUnified1120ms,
    StreamingModelVariant::parakeetUnified320ms,  StreamingModelVariant::parakeetUnified640ms,
    StreamingModelVariant::parakeetUnifiedOffline15s,
};

inline constexpr std::array<StreamingEngineFamily, 3> allStreamingEngineFamilies{
    StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron, StreamingEngineFamily::parakeetUnified};

std::string_view rawValue(StreamingModelVariant variant);
std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view raw);
std::string_view displayName(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The streaming unified variants only; the offline one has none, although it is created with 13/13.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

std::string_view rawValue(StreamingEngineFamily family);
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view raw);

// A new, unloaded recognizer of the variant's family; the caller loads it with loadModels().
std::unique_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant, const platform::coreml::MLModelConfiguration* configuration = nullptr);

}  // namespace vocalith
