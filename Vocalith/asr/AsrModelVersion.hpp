#pragma once
// The batch recognizer's model families and their fixed dimensions and file names.
#include <array>
#include <string>
#include <string_view>

#include "models/NameSet.hpp"
#include "models/ParakeetEncoderPrecision.hpp"
#include "models/RawValue.hpp"
#include "models/Repo.hpp"

namespace vocalith {

enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

template <>
struct CaseList<AsrModelVersion> {
    static constexpr std::array<AsrModelVersion, 4> values{AsrModelVersion::v2, AsrModelVersion::v3,
                                                           AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};
};

// The case name ("v2", "tdtCtc110m"), as verbose lines print a version.
std::string_view caseName(AsrModelVersion version);

Repo repo(AsrModelVersion version);
int blankId(AsrModelVersion version);
int decoderLayers(AsrModelVersion version);
int encoderHiddenSize(AsrModelVersion version);
// The preprocessor runs the encoder too.
bool hasFusedEncoder(AsrModelVersion version);

// Bundle and vocabulary file names; the encoder precision matters only for v3, and the fused
// version has no encoder file (empty).
std::string_view preprocessorFileName(AsrModelVersion version);
std::string_view encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision precision);
std::string_view decoderFileName(AsrModelVersion version);
std::string_view jointFileName(AsrModelVersion version);
std::string_view vocabularyFileName(AsrModelVersion version);
// The required model files of the version (the vocabulary is checked beside them).
ModelNames::NameSet requiredModelNames(AsrModelVersion version, ParakeetEncoderPrecision precision);

}  // namespace vocalith
