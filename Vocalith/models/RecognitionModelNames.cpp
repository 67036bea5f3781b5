#include "models/RecognitionModelNames.hpp"

namespace vocalith::ModelNames {

namespace ASR {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
const NameSet& requiredModelsFused() {
    static const NameSet set = makeSet({preprocessorFile, decoderFile, jointFile});
    return set;
}
NameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
    return makeSet({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}
std::string_view vocabulary(Repo) { return vocabularyFile; }
}  // namespace ASR

namespace CTC {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({melSpectrogramPath, audioEncoderPath});
    return set;
}
}  // namespace CTC

namespace TDTJa {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
}  // namespace TDTJa

namespace ParakeetEOU {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({encoderFile, decoderFile, jointFile, vocab});
    return set;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const NameSet& requiredModels() {
    static const NameSet set =
        makeSet({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}
}  // namespace NemotronStreaming

namespace ParakeetUnified {
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    std::string file = "parakeet_unified_encoder_streaming_";
    file.append(contextSuffix);
    file.append(precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
    return file;
}
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}
NameSet requiredModels(std::optional<std::string_view> variant) {
    NameSet set = makeSet({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline")) {
        set.emplace(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    }
    return set;
}
}  // namespace ParakeetUnified

namespace Canary {
NameSet requiredModels(CanaryPrecision precision) {
    std::string_view enc = encoderInt4;
    std::string_view dec = decoderInt4;
    if (precision == CanaryPrecision::fp16) {
        enc = encoder;
        dec = decoder;
    } else if (precision == CanaryPrecision::int8) {
        enc = encoderInt8;
        dec = decoderInt8;
    }
    NameSet set = makeSet({preprocessorFile, projectionFile, vocabularyFile});
    set.emplace(std::string(enc) + ".mlmodelc");
    set.emplace(std::string(dec) + ".mlmodelc");
    return set;
}
}  // namespace Canary

namespace CohereTranscribe {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}
const NameSet& requiredModelsLegacy() {
    static const NameSet set = makeSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}
}  // namespace CohereTranscribe

namespace SenseVoice {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({preprocessorFile, encoderFile});
    return set;
}
NameSet requiredModels(std::optional<std::string_view> precision) {
    std::string_view enc = encoderFile;
    if (precision == "int8") {
        enc = encoderInt8File;
    } else if (precision == "fp32") {
        enc = encoderFp32File;
    }
    return makeSet({preprocessorFile, enc});
}
}  // namespace SenseVoice

namespace ParaformerZh {
const NameSet& requiredModels() {
    static const NameSet set = makeSet(
        {preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}
}  // namespace ParaformerZh

namespace VAD {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({sileroVadFile});
    return set;
}
}  // namespace VAD

namespace FsmnVad {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({preprocessorFile, scorerFile});
    return set;
}
}  // namespace FsmnVad

namespace Optisel {
const NameSet& requiredModels() {
    static const NameSet set = makeSet({modelFile});
    return set;
}
}  // namespace Optisel

}  // namespace vocalith::ModelNames
