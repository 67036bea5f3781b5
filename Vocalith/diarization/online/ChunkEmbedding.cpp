#include "diarization/online/ChunkEmbedding.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include "tavro/JsonFields.hpp"

namespace vocalith {

std::string ChunkEmbedding::encodeJSON() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["speakerId"] = speakerId;
    j["chunkIndex"] = chunkIndex;
    j["speakerIndex"] = speakerIndex;
    j["startTimeSeconds"] = startTimeSeconds;
    j["endTimeSeconds"] = endTimeSeconds;
    j["embedding256"] = embedding256;
    j["rho128"] = rho128;
    return j.dump();
}

ChunkEmbedding ChunkEmbedding::decodeJSON(const std::string& text) {
    try {
        const auto j = tavro::parseJsonText(text, "ChunkEmbedding");
        if (!j.is_object()) throw std::invalid_argument("ChunkEmbedding: expected an object");
        ChunkEmbedding out;
        out.speakerId = j.at("speakerId").get<std::string>();
        out.chunkIndex = j.at("chunkIndex").get<std::int64_t>();
        out.speakerIndex = j.at("speakerIndex").get<std::int64_t>();
        out.startTimeSeconds = j.at("startTimeSeconds").get<double>();
        out.endTimeSeconds = j.at("endTimeSeconds").get<double>();
        out.embedding256 = j.at("embedding256").get<std::vector<float>>();
        out.rho128 = j.at("rho128").get<std::vector<double>>();
        return out;
    } catch (const tavro::JsonFileError& e) {
        throw std::invalid_argument(e.what());
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("ChunkEmbedding: ") + e.what());
    }
}

}  // namespace vocalith
