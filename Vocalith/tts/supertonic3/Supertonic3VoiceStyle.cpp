#include "tts/supertonic3/Supertonic3VoiceStyle.hpp"

#include <cerrno>
#include <cmath>
#include <limits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tts/supertonic3/Supertonic3Constants.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

namespace {
using nlohmann::json;

const json& member(const json& object, const char* key) {
    if (!object.is_object()) throw std::runtime_error("expected an object");
    auto it = object.find(key);
    if (it == object.end()) throw std::runtime_error("missing key \"" + std::string(key) + "\"");
    return *it;
}

Supertonic3VoiceStyleData::Component component(const json& object, const char* key) {
    const json& c = member(object, key);
    Supertonic3VoiceStyleData::Component out;
    const json& data = member(c, "data");
    const json& dims = member(c, "dims");
    const json& type = member(c, "type");
    if (!data.is_array()) throw std::runtime_error("\"data\" of \"" + std::string(key) + "\" is not an array");
    for (const auto& plane : data) {
        if (!plane.is_array()) throw std::runtime_error("\"data\" of \"" + std::string(key) + "\" is not 3-deep");
        auto& outPlane = out.data.emplace_back();
        for (const auto& row : plane) {
            if (!row.is_array()) throw std::runtime_error("\"data\" of \"" + std::string(key) + "\" is not 3-deep");
            auto& outRow = outPlane.emplace_back();
            outRow.reserve(row.size());
            for (const auto& v : row) {
                if (!v.is_number()) throw std::runtime_error("\"data\" of \"" + std::string(key) + "\" holds a non-number");
                const double d = v.get<double>();
                if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())))
                    throw std::runtime_error("\"data\" of \"" + std::string(key) + "\" holds a number beyond float range");
                outRow.push_back(static_cast<float>(d));
            }
        }
    }
    if (!dims.is_array()) throw std::runtime_error("\"dims\" of \"" + std::string(key) + "\" is not an array");
    for (const auto& d : dims) {
        if (!d.is_number_integer() || (d.is_number_unsigned() && d.get<std::uint64_t>() > INT64_MAX)) throw std::runtime_error("\"dims\" of \"" + std::string(key) + "\" holds a non-integer");
        out.dims.push_back(d.get<std::int64_t>());
    }
    if (!type.is_string()) throw std::runtime_error("\"type\" of \"" + std::string(key) + "\" is not a string");
    out.type = type.get<std::string>();
    return out;
}

nlohmann::ordered_json encodeComponent(const Supertonic3VoiceStyleData::Component& c) {
    nlohmann::ordered_json out;
    out["data"] = c.data;
    out["dims"] = c.dims;
    out["type"] = c.type;
    return out;
}

std::vector<float> flatten(const Supertonic3VoiceStyleData::Component& c) {
    std::int64_t count = 1;
    for (auto d : c.dims) count *= d;
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(count));
    for (const auto& plane : c.data)
        for (const auto& row : plane) out.insert(out.end(), row.begin(), row.end());
    return out;
}
}  // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view text) {
    json root;
    try {
        root = tavro::parseJsonText(text, "voice style");
    } catch (const tavro::JsonFileError& e) {
        throw std::runtime_error(e.what());
    }
    return {component(root, "style_ttl"), component(root, "style_dp")};
}

std::string Supertonic3VoiceStyleData::encode() const {
    nlohmann::ordered_json root;
    root["style_ttl"] = encodeComponent(styleTtl);
    root["style_dp"] = encodeComponent(styleDp);
    return root.dump();
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    std::string bytes;
    {
        try {
            bytes = tavro::readInputFile(file, tavro::input_kind::voice);
        } catch (const tavro::InputFileError& e) {
            throw Supertonic3Error::voiceStyleLoadFailed(
                file.string(), e.reason() == tavro::InputFileError::Reason::cannotOpen ? std::strerror(e.errorNumber()) : e.detail());
        }
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::decode(bytes);
    } catch (const std::exception& e) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + e.what());
    }
    namespace C = Supertonic3Constants;
    const std::vector<std::int64_t> ttl{1, C::ttlStyleTokens, C::ttlStyleDim};
    const std::vector<std::int64_t> dp{1, C::dpStyleTokens, C::dpStyleDim};
    if (data.styleTtl.dims != ttl) throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttl, data.styleTtl.dims);
    if (data.styleDp.dims != dp) throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dp, data.styleDp.dims);
    return {file.stem().string(), flatten(data.styleTtl), data.styleTtl.dims, flatten(data.styleDp),
            data.styleDp.dims};
}

}  // namespace vocalith
