#pragma once
// A reply the host waits for must arrive: one holding a number JSON cannot carry (not a number,
// an infinity) becomes an error reply with the request's id instead of a line with null in it
// or no line at all.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vocalith_run {

bool holdsNonFiniteNumber(const nlohmann::json& value);
// The reply itself, or the error reply that stands in for it.
nlohmann::json encodableReply(const nlohmann::json& reply);
// Writes encodableReply(reply) and returns once it is out.
void writeReply(const nlohmann::json& reply);
// {"id", "type": "error", "message"}.
void writeError(const std::string& id, const std::string& message);
// A path the host sent is used exactly as sent or refused: true (after writing the error that names
// it) when `path` holds what no path can (a NUL).
bool refuseUnusablePath(const std::string& id, std::string_view key, const std::optional<std::string>& path);

}  // namespace vocalith_run
