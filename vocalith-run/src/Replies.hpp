#pragma once
// A reply the host waits for must arrive: one holding a number JSON cannot carry (not a number,
// an infinity) becomes an error reply with the request's id instead of a line with null in it
// or no line at all.
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace vocalith_run {

bool holdsNonFiniteNumber(const nlohmann::json& value);
// The reply itself, or the error reply that stands in for it.
nlohmann::json encodableReply(const nlohmann::json& reply);
// Writes encodableReply(reply) and returns once it is out.
void writeReply(const nlohmann::json& reply);
// {"id", "type": "error", "message"}.
void writeError(const std::string& id, const std::string& message);

}  // namespace vocalith_run
