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
    LSEENDMetadata m;
    try {
        const auto doc = tavro::JsonDocument::parse(text, "metadata \"config\"");
        if (!doc.root().is_object()) throw LSEENDError::initializationFailed("LS-EEND config is not a JSON object");
        // Keys in camel or snake case: the snake spelling is read under its camel name.
        nlohmann::json j = nlohmann::json::object();
        for (auto it = doc.root().begin(); it != doc.root().end(); ++it) j[camel(it.key())] = it.value();
        const tavro::JsonFields f(j, doc.name());
        m.chunkSize = f.requireInteger("chunkSize", size);
        // A frame lasts some time, and less than an hour.
        m.frameDurationSeconds =
            static_cast<float>(f.requireNumber("frameDurationSeconds", tavro::numberBetween(1e-6, 3600.0)));
        m.maxSpeakers = f.requireInteger("maxSpeakers", size);
        m.sampleRate = f.requireInteger("sampleRate", size);
        m.maxNspks = f.requireInteger("maxNspks", size);
        m.hopLength = f.requireInteger("hopLength", size);
        m.winLength = f.requireInteger("winLength", size);
        m.nMels = f.requireInteger("nMels", size);
        m.contextSize = f.requireInteger("contextSize", offset);
        m.subsampling = f.requireInteger("subsampling", size);
        m.convDelay = f.requireInteger("convDelay", offset);
        m.nUnits = f.requireInteger("nUnits", size);
        m.nHeads = f.requireInteger("nHeads", size);
        m.encNLayers = f.requireInteger("encNLayers", size);
        m.decNLayers = f.requireInteger("decNLayers", size);
        m.convKernelSize = f.requireInteger("convKernelSize", size);
    } catch (const tavro::JsonFileError& e) {
        throw LSEENDError::initializationFailed(std::string("LS-EEND ") + e.what());
    }
    const std::int64_t d = m.headDim();
    if (d < 1 || d > 4096 || m.maxNspks * m.nHeads * d * d * m.decNLayers > (std::int64_t{1} << 32))
        throw LSEENDError::initializationFailed("LS-EEND config holds an invalid size: nUnits " + std::to_string(m.nUnits) +
                                                " over nHeads " + std::to_string(m.nHeads));
    return m;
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
