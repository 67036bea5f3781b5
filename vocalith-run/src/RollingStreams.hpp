#pragma once
// The handlers and the decode loop of rolling-window streams.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RollingSession.hpp"

namespace vocalith_run {

inline constexpr std::chrono::milliseconds kRollingInterval{600};

// Creates the session (a live session under the id is ended as discarded first, silently),
// starts its loop and answers "stream-started".
void handleRollingStart(const std::string& id, std::uint32_t sid, RollingRegistry& rolling,
                        std::shared_ptr<vocalith::AsrManager> asrManager, bool verbose, BackgroundTasks& tasks,
                        std::chrono::milliseconds interval = kRollingInterval);
// For a session already taken out of the registry: stops its loop, runs the final passes unless
// discarding, and answers "stream-ended".
void handleRollingEnd(const std::string& id, const std::shared_ptr<RollingSession>& session, bool discard, bool verbose);

TaskHandle spawnRollingLoop(const std::shared_ptr<RollingSession>& session, bool verbose, BackgroundTasks& tasks,
                            std::chrono::milliseconds interval = kRollingInterval);
// The words of a window at or after its commit point. Throws the recognizer's errors.
std::vector<RollingWord> rollingDecodeWords(const RollingSession& session, const RollingSession::Snapshot& snapshot);

}  // namespace vocalith_run
