#include "models/SynthesisModelNames.hpp"

#include "tavro/Trim.hpp"

#include <cctype>
#include <cstdlib>

namespace vocalith::ModelNames {

namespace PocketTTS {
const NameSet& requiredModels() {
    static const NameSet set =
        makeSet({condPrefillFile, flowlmStepFile(), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    return set;
}
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::ane:
            return makeSet({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::aneState:
            return makeSet({pocketStateFile, mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::gpu:
            break;
    }
    return makeSet(
        {condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
}
NameSet requiredModels(PocketTtsPrecision precision) {
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const NameSet& requiredModels() {
    static const NameSet set =
        makeSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
                 fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}
const NameSet& allModels() {
    static const NameSet set = [] {
        NameSet all = requiredModels();
        all.insert({std::string(bertT64File), std::string(bertT128File), std::string(bertT256File),
                    std::string(fusedDiffusionSamplerT64File), std::string(fusedDiffusionSamplerT128File),
                    std::string(fusedDiffusionSamplerT256File)});
        return all;
    }();
    return set;
}
NameSet bucketModels(std::int64_t t) {
    switch (t) {
        case 64: return makeSet({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return makeSet({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return makeSet({bertT256File, fusedDiffusionSamplerT256File});
        default: return {};
    }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<std::int64_t> bucket) {
    std::string out(vectorEstimator);
    if (bucket) out.append("_L").append(std::to_string(*bucket));
    if (precisionSuffix) out.append("_").append(*precisionSuffix);
    return out;
}
std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix, std::optional<std::int64_t> bucket) {
    if (!precisionSuffix && !bucket) return std::string(vectorEstimatorFile());
    std::string out(variantsSubdir);
    out.append("/").append(vectorEstimatorName(precisionSuffix, bucket)).append(".mlmodelc");
    return out;
}
const NameSet& requiredModels() {
    static const NameSet set = makeSet({textEncoderFile, durationPredictorFile, vectorEstimatorFile(), vocoderFile});
    return set;
}
const NameSet& requiredFiles() {
    static const NameSet set = [] {
        NameSet files = requiredModels();
        files.insert({std::string(configFile), std::string(unicodeIndexerFile)});
        return files;
    }();
    return set;
}
const NameSet& sharedModelFiles() {
    static const NameSet set = makeSet({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}
const NameSet& companionFiles() {
    static const NameSet set = makeSet({configFile, unicodeIndexerFile});
    return set;
}
NameSet requiredFiles(std::optional<std::string_view> veVariant) {
    NameSet files = sharedModelFiles();
    files.insert(companionFiles().begin(), companionFiles().end());
    constexpr std::string_view dynamicPrefix = "dyn-";
    constexpr std::string_view anePrefix = "ane-";
    if (veVariant && veVariant->starts_with(dynamicPrefix)) {
        files.insert(vectorEstimatorFile(veVariant->substr(dynamicPrefix.size()), std::nullopt));
    } else if (veVariant && veVariant->starts_with(anePrefix)) {
        for (std::int64_t bucket : aneBuckets) {
            files.insert(vectorEstimatorFile(veVariant->substr(anePrefix.size()), bucket));
        }
    } else {
        files.emplace(vectorEstimatorFile());
    }
    return files;
}
}  // namespace Supertonic3

namespace Inflect {
namespace {
constexpr std::array<std::int64_t, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
}  // namespace
std::string synthesizerFile(std::int64_t frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }
const NameSet& requiredModels() {
    static const NameSet set = [] {
        NameSet names = makeSet({encoderFile});
        for (std::int64_t frames : frameBuckets) names.insert(synthesizerFile(frames));
        return names;
    }();
    return set;
}
}  // namespace Inflect

namespace LuxTts {
std::optional<std::string> variantOverride() {
    const char* raw = std::getenv("VOCALITH_LUXTTS_VARIANT");
    if (raw == nullptr) return std::nullopt;
    // ASCII lowering is enough: no other character lowercases to a letter of "gpu" or "ane".
    std::string value(tavro::trimmedWhiteSpace(raw));
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value == gpuVariant || value == aneVariant) return value;
    return std::nullopt;
}

std::string defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }

std::string textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }

std::string fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }

NameSet requiredFiles(std::optional<std::string_view> variant) {
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    NameSet files = makeSet({vocoder282File, vocoder555File, tokensFile, configFile});
    files.insert(textEncoderFile(chosen));
    files.insert(fmDecoderFile(chosen));
    return files;
}
}  // namespace LuxTts

namespace MultilingualG2P {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({encoderFile, decoderFile});
    return set;
}
}  // namespace MultilingualG2P

namespace G2P {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({encoderFile, decoderFile, vocabularyFile});
    return set;
}
}  // namespace G2P

namespace KokoroAne {
namespace {
NameSet stagesPlus(std::initializer_list<std::string_view> extra) {
    NameSet set = requiredCoreMLModels();
    for (std::string_view name : extra) set.emplace(name);
    return set;
}
}  // namespace
const NameSet& requiredCoreMLModels() {
    static const NameSet set = makeSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}
const NameSet& requiredModels() {
    static const NameSet set = stagesPlus({vocab, defaultVoiceFile});
    return set;
}
const NameSet& requiredModelsZh() {
    static const NameSet set = stagesPlus({vocab, defaultVoiceFileZh, g2pwModelZh});
    return set;
}
const NameSet& requiredModelsJa() {
    static const NameSet set = stagesPlus({vocab, defaultVoiceFileJa});
    return set;
}
}  // namespace KokoroAne

namespace NeuTts {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({prefillFile, decodeFile, codecFile});
    return set;
}
}  // namespace NeuTts

namespace Chatterbox {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}
}  // namespace Chatterbox

namespace ChatterboxNano {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::extended) {
        return makeSet({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    }
    return requiredModels();
}
}  // namespace ChatterboxNano

}  // namespace vocalith::ModelNames
