#include "diarization/lseend/LSEENDMetadata.hpp"

#include <nlohmann/json.hpp>

#include "diarization/lseend/LSEENDError.hpp"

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
    const auto raw = nlohmann::json::parse(text);
    if (!raw.is_object()) throw std::runtime_error("LS-EEND config is not a JSON object");
    nlohmann::json j = nlohmann::json::object();
    for (auto it = raw.begin(); it != raw.end(); ++it) j[camel(it.key())] = it.value();
    LSEENDMetadata m;
    auto integer = [&](const char* key, std::int64_t& field) {
        if (!j.contains(key)) throw std::runtime_error(std::string("LS-EEND config lacks \"") + key + "\"");
        if (!j[key].is_number_integer()) throw std::runtime_error(std::string("LS-EEND config \"") + key + "\" is not an integer");
        field = j[key].get<std::int64_t>();
    };
    integer("chunkSize", m.chunkSize);
    if (!j.contains("frameDurationSeconds") || !j["frameDurationSeconds"].is_number())
        throw std::runtime_error("LS-EEND config lacks a numeric \"frameDurationSeconds\"");
    m.frameDurationSeconds = j["frameDurationSeconds"].get<float>();
    integer("maxSpeakers", m.maxSpeakers);
    integer("sampleRate", m.sampleRate);
    integer("maxNspks", m.maxNspks);
    integer("hopLength", m.hopLength);
    integer("winLength", m.winLength);
    integer("nMels", m.nMels);
    integer("contextSize", m.contextSize);
    integer("subsampling", m.subsampling);
    integer("convDelay", m.convDelay);
    integer("nUnits", m.nUnits);
    integer("nHeads", m.nHeads);
    integer("encNLayers", m.encNLayers);
    integer("decNLayers", m.decNLayers);
    integer("convKernelSize", m.convKernelSize);
    // Sizes come from the model file: refuse what cannot be allocated or divided.
    const std::int64_t limit = std::int64_t{1} << 24;
    for (std::int64_t v : {m.chunkSize, m.maxSpeakers, m.sampleRate, m.maxNspks, m.hopLength, m.winLength, m.nMels,
                           m.subsampling, m.nUnits, m.nHeads, m.encNLayers, m.decNLayers, m.convKernelSize})
        if (v < 1 || v > limit) throw LSEENDError::initializationFailed("LS-EEND config holds an invalid size");
    if (m.contextSize < 0 || m.contextSize > limit || m.convDelay < 0 || m.convDelay > limit)
        throw LSEENDError::initializationFailed("LS-EEND config holds an invalid size");
    const std::int64_t d = m.headDim();
    if (d < 1 || d > 4096 || m.maxNspks * m.nHeads * d * d * m.decNLayers > (std::int64_t{1} << 32))
        throw LSEENDError::initializationFailed("LS-EEND config holds an invalid size");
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
