#include "asr/AsrModelVersion.hpp"

#include "models/RecognitionModelNames.hpp"

namespace vocalith {

std::string_view caseName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return "v2";
        case AsrModelVersion::v3: return "v3";
        case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
        case AsrModelVersion::tdtJa: return "tdtJa";
    }
    return "v3";
}

Repo repo(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return Repo::parakeetV2;
        case AsrModelVersion::v3: return Repo::parakeetV3;
        case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
        case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

int blankId(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3: return 8192;
        case AsrModelVersion::tdtJa: return 3072;
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m: break;
    }
    return 1024;
}

int decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }
int encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }
bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

std::string_view preprocessorFileName(AsrModelVersion) { return ModelNames::ASR::preprocessorFile; }

std::string_view encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    switch (version) {
        case AsrModelVersion::v3: return vocalith::encoderFileName(precision);
        case AsrModelVersion::tdtCtc110m: return {};
        case AsrModelVersion::tdtJa: return ModelNames::TDTJa::encoderFile;
        case AsrModelVersion::v2: break;
    }
    return ModelNames::ASR::encoderFile;
}

std::string_view decoderFileName(AsrModelVersion version) {
    return version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::decoderFile : ModelNames::ASR::decoderFile;
}

std::string_view jointFileName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3: return ModelNames::ASR::jointV3File;
        case AsrModelVersion::tdtJa: return ModelNames::TDTJa::jointFile;
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m: break;
    }
    return ModelNames::ASR::jointFile;
}

std::string_view vocabularyFileName(AsrModelVersion version) {
    return version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::vocabularyFile : ModelNames::ASR::vocabularyFile;
}

ModelNames::NameSet requiredModelNames(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    switch (version) {
        case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(precision);
        case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
        case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
        case AsrModelVersion::v2: break;
    }
    return ModelNames::ASR::requiredModels();
}

}  // namespace vocalith
