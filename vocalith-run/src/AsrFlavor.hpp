#pragma once
// The "--asr-version" text and what it selects: the daemon's recognizer flavour, the batch model
// version of the one-shot modes, whether models come from the given folder only, and the encoder
// compute units for such a local-only load.
#include <optional>
#include <string>
#include <string_view>

#include "asr/AsrModelVersion.hpp"
#include "coreml/MLModelConfiguration.hpp"

namespace vocalith_run {

struct AsrFlavor {
    enum class Kind { tdt, mandarinCtc };
    Kind kind = Kind::tdt;
    vocalith::AsrModelVersion version = vocalith::AsrModelVersion::v3;  // meaningful for tdt

    static AsrFlavor tdt(vocalith::AsrModelVersion v) { return {Kind::tdt, v}; }
    static AsrFlavor mandarinCtc() { return {Kind::mandarinCtc, vocalith::AsrModelVersion::v3}; }
    bool operator==(const AsrFlavor&) const = default;
};

AsrFlavor parseAsrFlavor(std::string_view asrVersion);
vocalith::AsrModelVersion parseAsrVersion(std::string_view asrVersion);
bool isLocalOnlyAsr(std::string_view asrVersion);
std::optional<platform::coreml::MLComputeUnits> localOnlyEncoderUnits(std::string_view asrVersion);

}  // namespace vocalith_run
