#include "Replies.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tavro/HostPath.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

bool holdsNonFiniteNumber(const nlohmann::json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (holdsNonFiniteNumber(item)) return true;
        }
    }
    return false;
}

nlohmann::json encodableReply(const nlohmann::json& reply) {
    if (!holdsNonFiniteNumber(reply)) return reply;
    const auto id = reply.find("id");
    return nlohmann::json{{"id", id != reply.end() && id->is_string() ? id->get<std::string>() : std::string()},
                          {"type", "error"},
                          {"message", "Reply could not be encoded: a number in it is not finite"}};
}

void writeReply(const nlohmann::json& reply) { tavro::stdoutWriter().writeLine(encodableReply(reply)); }

void writeError(const std::string& id, const std::string& message) {
    writeReply(nlohmann::json{{"id", id}, {"type", "error"}, {"message", message}});
}

bool refuseUnusablePath(const std::string& id, std::string_view key, const std::optional<std::string>& path) {
    if (!path) return false;
    const auto error = tavro::unusablePath(key, *path);
    if (error) writeError(id, *error);
    return error.has_value();
}

}  // namespace vocalith_run
