#include "streaming/StreamingModelVariant.hpp"

namespace vocalith {
namespace {

struct VariantRow {
    StreamingModelVariant variant;
    std::string_view raw;
    std::string_view display;
    StreamingEngineFamily family;
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    std::int64_t unifiedChunk;  // 0: no unified streaming geometry
    std::int64_t unifiedRight;
};

using V = StreamingModelVariant;
using F = StreamingEngineFamily;
constexpr auto none = std::nullopt;

const std::array<VariantRow, 11> rows{{
    {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160,
     StreamingChunkSize::ms160, none, 0, 0},
    {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320,
     StreamingChunkSize::ms320, none, 0, 0},
    {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou,
     Repo::parakeetEou1280, StreamingChunkSize::ms1280, none, 0, 0},
    {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240, none,
     NemotronChunkSize::ms2240, 0, 0},
    {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120, none,
     NemotronChunkSize::ms1120, 0, 0},
    {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560, none,
     NemotronChunkSize::ms560, 0, 0},
    {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified,
     Repo::parakeetUnified, none, none, 13, 13},
    {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified,
     Repo::parakeetUnified, none, none, 7, 7},
    {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified,
     Repo::parakeetUnified, none, none, 2, 2},
    {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified,
     Repo::parakeetUnified, none, none, 7, 1},
    {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     F::parakeetUnified, Repo::parakeetUnified, none, none, 0, 0},
}};

const VariantRow& row(StreamingModelVariant variant) {
    for (const auto& r : rows) {
        if (r.variant == variant) return r;
    }
    return rows.front();
}

}  // namespace

std::string_view rawValue(StreamingModelVariant variant) { return row(variant).raw; }

std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view raw) {
    for (const auto& r : rows) {
        if (r.raw == raw) return r.variant;
    }
    return std::nullopt;
}

std::string_view displayName(StreamingModelVariant variant) { return row(variant).display; }
StreamingEngineFamily engineFamily(StreamingModelVariant variant) { return row(variant).family; }
Repo repo(StreamingModelVariant variant) { return row(variant).repo; }
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) { return row(variant).eou; }
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) { return row(variant).nemotron; }

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    const auto& r = row(variant);
    if (r.unifiedChunk == 0) return std::nullopt;
    UnifiedConfig config;
    config.leftFrames = 70;
    config.chunkFrames = r.unifiedChunk;
    config.rightFrames = r.unifiedRight;
    return config;
}

std::string_view rawValue(StreamingEngineFamily family) {
    switch (family) {
        case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
        case StreamingEngineFamily::nemotron: return "nemotron";
        case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
    }
    return "parakeet-eou";
}

std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view raw) {
    for (auto family : allStreamingEngineFamilies) {
        if (rawValue(family) == raw) return family;
    }
    return std::nullopt;
}

}  // namespace vocalith
