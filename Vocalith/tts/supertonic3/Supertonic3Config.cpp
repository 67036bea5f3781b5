#include "tts/supertonic3/Supertonic3Config.hpp"

#include <nlohmann/json.hpp>

#include "tts/supertonic3/Supertonic3Error.hpp"

namespace vocalith {

namespace {
using nlohmann::json;

const json& member(const json& object, const char* key, const std::string& where) {
    if (!object.is_object()) throw Supertonic3Error::configLoadFailed(where + " is not an object");
    auto it = object.find(key);
    if (it == object.end()) throw Supertonic3Error::configLoadFailed("missing key \"" + std::string(key) + "\"");
    return *it;
}

std::int64_t integer(const json& object, const char* key, const std::string& where) {
    const json& v = member(object, key, where);
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw Supertonic3Error::configLoadFailed("\"" + std::string(key) + "\" is out of range");
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (!v.is_number_integer()) throw Supertonic3Error::configLoadFailed("\"" + std::string(key) + "\" is not an integer");
    return v.get<std::int64_t>();
}

struct Limit {
    const char* key;
    std::int64_t value;
    std::int64_t max;
};
}  // namespace

std::optional<std::string> Supertonic3Config::validate() const {
    const Limit limits[] = {
        {"sample_rate", ae.sampleRate, 1'000'000},
        {"base_chunk_size", ae.baseChunkSize, 1 << 20},
        {"chunk_compress_factor", ttl.chunkCompressFactor, 1024},
        {"latent_dim", ttl.latentDim, 4096},
    };
    for (const auto& l : limits) {
        if (l.value < 1 || l.value > l.max)
            return "\"" + std::string(l.key) + "\" is " + std::to_string(l.value) + ", expected 1 to " +
                   std::to_string(l.max);
    }
    return std::nullopt;
}

Supertonic3Config Supertonic3Config::decode(std::string_view text) {
    json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) throw Supertonic3Error::configLoadFailed("not valid JSON");
    Supertonic3Config config;
    const json& ae = member(root, "ae", "the file");
    const json& ttl = member(root, "ttl", "the file");
    config.ae.sampleRate = integer(ae, "sample_rate", "\"ae\"");
    config.ae.baseChunkSize = integer(ae, "base_chunk_size", "\"ae\"");
    config.ttl.chunkCompressFactor = integer(ttl, "chunk_compress_factor", "\"ttl\"");
    config.ttl.latentDim = integer(ttl, "latent_dim", "\"ttl\"");
    if (auto problem = config.validate()) throw Supertonic3Error::configLoadFailed(*problem);
    return config;
}

std::string Supertonic3Config::encode() const {
    // Keys in declaration order, not sorted.
    nlohmann::ordered_json root;
    root["ae"]["sample_rate"] = ae.sampleRate;
    root["ae"]["base_chunk_size"] = ae.baseChunkSize;
    root["ttl"]["chunk_compress_factor"] = ttl.chunkCompressFactor;
    root["ttl"]["latent_dim"] = ttl.latentDim;
    return root.dump();
}

}  // namespace vocalith
