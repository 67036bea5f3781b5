#include "diarization/lseend/LSEENDMetadata.hpp"

#include <nlohmann/json.hpp>

#include "diarization/lseend/LSEENDError.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

namespace {

std::string camel(const std::string& key) {
    std::string out;
    bool up = false;
    for (char c : key) {
        if (c == '_') {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

}  // namespace

std::int64_t LSEENDMetadata::nFFT() const {
    std::int64_t n = 1;
    while (n < winLength) n *= 2;
    return n;
}

LSEENDMetadata LSEENDMetadata::fromJSON(const std::string& text) {
    // Sizes come from the model file: refuse what cannot be allocated or divided, by the field.
    constexpr std::int64_t limit = std::int64_t{1} << 24;
    const tavro::IntRange size = tavro::intBetween(1, limit);
    const tavro::IntRange offset = tavro::intBetween(0, limit);
    LSEENDMetadata metadata;
    try {
        const auto doc = tavro::JsonDocument::parse(text, "metadata \"config\"");
        if (!doc.root().is_object()) throw LSEENDError::initializationFailed("LS-EEND config is not a JSON object");
        // Keys in camel or snake case: the snake spelling is read under its camel name.
        nlohmann::json camelCased = nlohmann::json::object();
        for (auto it = doc.root().begin(); it != doc.root().end(); ++it) camelCased[camel(it.key())] = it.value();
        const tavro::JsonFields fields(camelCased, doc.name());
        metadata.chunkSize = fields.requireInteger("chunkSize", size);
        // A frame lasts some time, and less than an hour.
        metadata.frameDurationSeconds =
            static_cast<float>(fields.requireNumber("frameDurationSeconds", tavro::numberBetween(1e-6, 3600.0)));
        metadata.maxSpeakers = fields.requireInteger("maxSpeakers", size);
        metadata.sampleRate = fields.requireInteger("sampleRate", size);
        metadata.maxNspks = fields.requireInteger("maxNspks", size);
        metadata.hopLength = fields.requireInteger("hopLength", size);
        metadata.winLength = fields.requireInteger("winLength", size);
        metadata.nMels = fields.requireInteger("nMels", size);
        metadata.contextSize = fields.requireInteger("contextSize", offset);
        metadata.subsampling = fields.requireInteger("subsampling", size);
        metadata.convDelay = fields.requireInteger("convDelay", offset);
        metadata.nUnits = fields.requireInteger("nUnits", size);
        metadata.nHeads = fields.requireInteger("nHeads", size);
        metadata.encNLayers = fields.requireInteger("encNLayers", size);
        metadata.decNLayers = fields.requireInteger("decNLayers", size);
        metadata.convKernelSize = fields.requireInteger("convKernelSize", size);
    } catch (const tavro::JsonFileError& error) {
        throw LSEENDError::initializationFailed(std::string("LS-EEND ") + error.what());
    }
    const std::int64_t headSize = metadata.headDim();
    if (headSize < 1 || headSize > 4096 ||
        metadata.maxNspks * metadata.nHeads * headSize * headSize * metadata.decNLayers > (std::int64_t{1} << 32))
        throw LSEENDError::initializationFailed("LS-EEND config holds an invalid size: nUnits " +
                                                std::to_string(metadata.nUnits) + " over nHeads " +
                                                std::to_string(metadata.nHeads));
    return metadata;
}

std::string LSEENDMetadata::toJSON() const {
    nlohmann::json j{{"chunkSize", chunkSize},     {"frameDurationSeconds", frameDurationSeconds},
                     {"maxSpeakers", maxSpeakers}, {"sampleRate", sampleRate},
                     {"maxNspks", maxNspks},       {"hopLength", hopLength},
                     {"winLength", winLength},     {"nMels", nMels},
                     {"contextSize", contextSize}, {"subsampling", subsampling},
                     {"convDelay", convDelay},     {"nUnits", nUnits},
                     {"nHeads", nHeads},           {"encNLayers", encNLayers},
                     {"decNLayers", decNLayers},   {"convKernelSize", convKernelSize}};
    return j.dump();
}

}  // namespace vocalith
