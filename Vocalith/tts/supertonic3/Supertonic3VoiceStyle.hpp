#pragma once
// A voice style: the conditioning tensors of the text encoder / vector estimator ("style_ttl")
// and of the duration predictor ("style_dp"), and the JSON file they are kept in.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith {

struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        std::string type;  // a label; kept, not interpreted
        bool operator==(const Component&) const = default;
    };
    Component styleTtl;
    Component styleDp;

    // Throws std::runtime_error (with the reason) for text that is no voice style file.
    static Supertonic3VoiceStyleData decode(std::string_view json);
    std::string encode() const;
    bool operator==(const Supertonic3VoiceStyleData&) const = default;
};

struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;  // row-major
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Throws Supertonic3Error voiceStyleLoadFailed or voiceStyleShapeMismatch.
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

}  // namespace vocalith
