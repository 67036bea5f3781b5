#pragma once
// hushkeeper's two channels: one JSON reply line on standard output, bare diagnostic lines on stderr.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace hushkeeper {

void emitJSON(const nlohmann::json& reply);
void logError(std::string_view message);

}  // namespace hushkeeper
