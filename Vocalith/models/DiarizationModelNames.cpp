#include "models/DiarizationModelNames.hpp"

#include <cstddef>

#include "diarization/SortformerConfig.hpp"

namespace vocalith::ModelNames {

namespace Diarizer {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({segmentationFile, embeddingFile});
    return set;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}
}  // namespace OfflineDiarizer

namespace CampPlus {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({preprocessorFile, modelFile});
    return set;
}
}  // namespace CampPlus

namespace Nemotron3 {
const NameSet& requiredAssets() {
    static const NameSet set = makeSet({silenceEmbeddingFile, preEncodeProjectionFile});
    return set;
}
}  // namespace Nemotron3

namespace Sortformer {
namespace {

// The geometry each variant's compiled model was exported with. The expected span is the chunk
// plus its one left-context frame.
struct VariantRow {
    Variant variant;
    std::string_view name;
    std::int64_t chunkLen;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheUpdatePeriod;
    std::int64_t expectedSpan;
};

constexpr std::array<VariantRow, 7> variantRows{{
    {Variant::fastV2, "Sortformer_v2", 6, 7, 40, 31, 7},
    {Variant::fastV2_1, "Sortformer_v2.1", 6, 7, 40, 31, 7},
    {Variant::balancedV2, "SortformerNvidiaLow_v2", 6, 7, 188, 144, 7},
    {Variant::balancedV2_1, "SortformerNvidiaLow_v2.1", 6, 7, 188, 144, 7},
    {Variant::highContextV2, "SortformerNvidiaHigh_v2", 340, 40, 40, 340, 341},
    {Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1", 340, 40, 40, 340, 341},
    {Variant::efficientV2_1, "SortformerEfficient_v2.1", 25, 7, 40, 31, 26},
}};

constexpr bool variantRowsInCaseOrder() {
    for (std::size_t i = 0; i < variantRows.size(); ++i) {
        if (variantRows[i].variant != static_cast<Variant>(i)) return false;
    }
    return true;
}
static_assert(variantRowsInCaseOrder());

const VariantRow& row(Variant variant) { return variantRows[static_cast<std::size_t>(variant)]; }

constexpr std::int64_t modelSpeakerCacheLen = 188;
constexpr std::int64_t modelSubsampling = 8;

}  // namespace

std::string_view name(Variant variant) { return row(variant).name; }

std::string fileName(Variant variant, ModelPrecision precision) {
    std::string file(subdirectory(precision));
    file.append("/").append(name(variant)).append(".mlmodelc");
    return file;
}

SortformerConfig defaultConfiguration(Variant variant) {
    const VariantRow& r = row(variant);
    return SortformerConfig(variant, ModelPrecision::fp16, r.chunkLen, 1, r.chunkRightContext, r.fifoLen,
                            modelSpeakerCacheLen, r.spkcacheUpdatePeriod, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f,
                            false);
}

bool isCompatible(Variant variant, const SortformerConfig& config) {
    const VariantRow& r = row(variant);
    // Sizes that overflow 64 bits cannot match any model.
    std::int64_t span = 0;
    std::int64_t have = 0;
    if (__builtin_add_overflow(config.chunkLen, config.chunkLeftContext, &span) ||
        __builtin_add_overflow(span, config.chunkRightContext, &span) ||
        __builtin_mul_overflow(span, config.subsamplingFactor, &have)) {
        return false;
    }
    const std::int64_t want = (r.expectedSpan + r.chunkRightContext) * modelSubsampling;
    return have == want && config.fifoLen == r.fifoLen && config.spkcacheLen == modelSpeakerCacheLen;
}

std::string bundle(Variant variant) { return fileName(variant, ModelPrecision::fp16); }

std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

std::optional<std::string> bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}

NameSet requiredModels() {
    NameSet set;
    for (const VariantRow& r : variantRows) set.insert(fileName(r.variant, ModelPrecision::fp16));
    return set;
}

std::string offlineBundle(ModelPrecision precision) {
    std::string file(subdirectory(precision));
    file.append("/").append(offlineModelName).append(".mlmodelc");
    return file;
}

}  // namespace Sortformer

namespace LSEEND {

std::string_view description(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami";
        case Variant::callhome: return "ls_eend_ch";
        case Variant::dihard2: return "ls_eend_dih2";
        case Variant::dihard3: break;
    }
    return "ls_eend_dih3";
}

Repo repo(Variant variant) {
    switch (variant) {
        case Variant::ami: return Repo::lseendAmi;
        case Variant::callhome: return Repo::lseendCallHome;
        case Variant::dihard2: return Repo::lseendDihard2;
        case Variant::dihard3: break;
    }
    return Repo::lseendDihard3;
}

std::string_view description(StepSize step) {
    switch (step) {
        case StepSize::step100ms: return "100ms";
        case StepSize::step200ms: return "200ms";
        case StepSize::step300ms: return "300ms";
        case StepSize::step400ms: return "400ms";
        case StepSize::step500ms: break;
    }
    return "500ms";
}

std::string name(Variant variant, StepSize step) {
    std::string out(description(variant));
    out.append("_").append(description(step));
    return out;
}

std::string fileName(Variant variant, StepSize step) {
    std::string out(description(step));
    out.append("/").append(name(variant, step)).append(".mlmodelc");
    return out;
}

std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }

NameSet requiredModels() {
    NameSet set;
    for (Variant variant : allCases<Variant>) {
        for (StepSize step : allCases<StepSize>) set.insert(fileName(variant, step));
    }
    return set;
}

}  // namespace LSEEND

}  // namespace vocalith::ModelNames
