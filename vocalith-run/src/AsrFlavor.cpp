#include "AsrFlavor.hpp"

#include <algorithm>
#include <cctype>

namespace vocalith_run {

namespace {

using vocalith::AsrModelVersion;

std::string lowered(std::string_view text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isJapanese(const std::string& v) { return v == "ja" || v == "tdt-ja" || v == "tdtja"; }
bool isMandarin(const std::string& v) { return v == "zh" || v == "zh-cn" || v == "zhcn" || v == "parakeet-zh-cn"; }
bool isQuillet(const std::string& v) { return v == "quillet2" || v == "quillet-2"; }
bool isUltra(const std::string& v) { return v == "ultra" || v == "parakeet-ultra"; }

}  // namespace

AsrFlavor parseAsrFlavor(std::string_view asrVersion) {
    const std::string v = lowered(asrVersion);
    if (v == "v2") return AsrFlavor::tdt(AsrModelVersion::v2);
    if (isJapanese(v) || v == "parakeet-ja") return AsrFlavor::tdt(AsrModelVersion::tdtJa);
    if (isMandarin(v)) return AsrFlavor::mandarinCtc();
    return AsrFlavor::tdt(AsrModelVersion::v3);
}

AsrModelVersion parseAsrVersion(std::string_view asrVersion) {
    const std::string v = lowered(asrVersion);
    if (v == "v2") return AsrModelVersion::v2;
    // "parakeet-ja" names the Japanese flavour for the daemon, but the one-shot modes keep v3.
    if (isJapanese(v)) return AsrModelVersion::tdtJa;
    return AsrModelVersion::v3;
}

bool isLocalOnlyAsr(std::string_view asrVersion) {
    const std::string v = lowered(asrVersion);
    return isQuillet(v) || isUltra(v);
}

std::optional<platform::coreml::MLComputeUnits> localOnlyEncoderUnits(std::string_view asrVersion) {
    if (isQuillet(lowered(asrVersion))) return platform::coreml::MLComputeUnits::cpuOnly;
    return std::nullopt;
}

}  // namespace vocalith_run
