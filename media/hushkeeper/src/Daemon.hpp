#pragma once
// The long-running JSON-lines companion of the host, and the status reply it shares with "status".
#include "AdapterPaths.hpp"
#include "DuckMarker.hpp"

#include <nlohmann/json_fwd.hpp>

namespace hushkeeper {

class MediaSessionController;

nlohmann::json statusReply(MediaSessionController& controller);
float duckFraction(const nlohmann::json* duckLevel);
// Ends the process with status 0 at the end of input, on SIGTERM and SIGINT, and when a host that
// closed the input no longer takes the replies, after restoring.
[[noreturn]] void runDaemon(const AdapterPaths& paths, const DuckMarker& marker);

}  // namespace hushkeeper
