#pragma once
// File names of the diarization and speaker-embedding model families, with the Sortformer and
// LS-EEND variants. Sortformer's default configurations need diarization/SortformerConfig.hpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/NameSet.hpp"
#include "models/RawValue.hpp"
#include "models/Repo.hpp"

namespace vocalith {
struct SortformerConfig;
}

namespace vocalith::ModelNames {

// The chunked pyannote segmentation and WeSpeaker embedding pipeline.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

// The offline diarization pipeline (same repository as Diarizer, variant "offline").
namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

// CAM++ speaker embedding.
namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
const NameSet& requiredModels();
}  // namespace CampPlus

// Assets of the Nemotron-3 diarizer besides its model bundle.
namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
// Marker in the cache folder recording which weights are cached; compared with weightsVersion.
inline constexpr std::string_view weightsVersionFile = ".vocalith-nemotron3-weights";
const NameSet& requiredAssets();
}  // namespace Nemotron3

// Sortformer streaming and offline diarizers.
namespace Sortformer {

enum class ModelPrecision { fp16, palettized };

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };

namespace detail {
inline constexpr std::array<std::pair<ModelPrecision, std::string_view>, 2> precisionRaw{{
    {ModelPrecision::fp16, "fp16"},
    {ModelPrecision::palettized, "palettized"},
}};
}  // namespace detail

constexpr std::string_view rawValue(ModelPrecision precision) {
    return vocalith::detail::rawOf(detail::precisionRaw, precision);
}

constexpr std::string_view subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::palettized ? "v3/palettized" : "v3/fp16";
}

// The variant's model name, without folder or extension.
std::string_view name(Variant variant);
// subdirectory(precision) + "/" + name + ".mlmodelc"
std::string fileName(Variant variant, ModelPrecision precision);
// The variant's shipped settings; needs diarization/SortformerConfig.hpp to be used.
SortformerConfig defaultConfiguration(Variant variant);
// Whether a configuration fits the fixed input shapes of the variant's compiled model.
bool isCompatible(Variant variant, const SortformerConfig& config);

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";

std::string bundle(Variant variant);
std::string bundle(Variant variant, ModelPrecision precision);
// Empty when the configuration names no variant.
std::optional<std::string> bundle(const SortformerConfig& config);
// The fp16 bundles of all seven variants; built afresh on every call.
NameSet requiredModels();
std::string offlineBundle(ModelPrecision precision);

}  // namespace Sortformer

// LS-EEND diarizer.
namespace LSEEND {

enum class Variant { ami, callhome, dihard2, dihard3 };

enum class StepSize : std::int64_t { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };

// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3"
std::string_view description(Variant variant);
Repo repo(Variant variant);

constexpr std::int64_t rawValue(StepSize step) { return static_cast<std::int64_t>(step); }
// "100ms" ... "500ms"
std::string_view description(StepSize step);

// description + "_" + step description, e.g. "ls_eend_ami_100ms"
std::string name(Variant variant, StepSize step);
// step + "/" + name + ".mlmodelc", e.g. "100ms/ls_eend_ami_100ms.mlmodelc"
std::string fileName(Variant variant, StepSize step);
std::vector<std::string> bundle(Variant variant, StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;

std::vector<std::string> defaultBundle();
// Every variant at every step size (twenty bundles); built afresh on every call.
NameSet requiredModels();

}  // namespace LSEEND

}  // namespace vocalith::ModelNames

namespace vocalith {

template <>
inline std::optional<ModelNames::Sortformer::ModelPrecision> fromRawValue<ModelNames::Sortformer::ModelPrecision>(
    std::string_view raw) {
    return detail::lookupRaw(ModelNames::Sortformer::detail::precisionRaw, raw);
}

template <>
inline std::optional<ModelNames::LSEEND::StepSize> fromRawValue<ModelNames::LSEEND::StepSize>(std::int64_t raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<ModelNames::LSEEND::StepSize>(raw);
}

template <>
struct CaseList<ModelNames::Sortformer::ModelPrecision> {
    static constexpr std::array<ModelNames::Sortformer::ModelPrecision, 2> values{
        ModelNames::Sortformer::ModelPrecision::fp16, ModelNames::Sortformer::ModelPrecision::palettized};
};

template <>
struct CaseList<ModelNames::Sortformer::Variant> {
    static constexpr std::array<ModelNames::Sortformer::Variant, 7> values =
        detail::denseCases<ModelNames::Sortformer::Variant, 7>();
};

template <>
struct CaseList<ModelNames::LSEEND::Variant> {
    static constexpr std::array<ModelNames::LSEEND::Variant, 4> values =
        detail::denseCases<ModelNames::LSEEND::Variant, 4>();
};

template <>
struct CaseList<ModelNames::LSEEND::StepSize> {
    static constexpr std::array<ModelNames::LSEEND::StepSize, 5> values{
        ModelNames::LSEEND::StepSize::step100ms, ModelNames::LSEEND::StepSize::step200ms,
        ModelNames::LSEEND::StepSize::step300ms, ModelNames::LSEEND::StepSize::step400ms,
        ModelNames::LSEEND::StepSize::step500ms};
};

}  // namespace vocalith
