#include "tts/supertonic3/Supertonic3Config.hpp"

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"

namespace vocalith {

namespace {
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
    Supertonic3Config config;
    try {
        const auto doc = tavro::JsonDocument::parse(text, "tts.json");
        const auto root = doc.fields();
        const auto ae = root.requireObject("ae");
        const auto ttl = root.requireObject("ttl");
        // The bounds validate() holds every configuration to, refused here by the field's name.
        config.ae.sampleRate = ae.requireInteger("sample_rate", tavro::intBetween(1, 1'000'000));
        config.ae.baseChunkSize = ae.requireInteger("base_chunk_size", tavro::intBetween(1, 1 << 20));
        config.ttl.chunkCompressFactor = ttl.requireInteger("chunk_compress_factor", tavro::intBetween(1, 1024));
        config.ttl.latentDim = ttl.requireInteger("latent_dim", tavro::intBetween(1, 4096));
    } catch (const tavro::JsonFileError& e) {
        throw Supertonic3Error::configLoadFailed(e.what());
    }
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
