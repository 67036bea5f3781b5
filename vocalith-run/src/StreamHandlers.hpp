#pragma once
// The handlers of live end-of-utterance streams and of the file commands, called by the
// dispatcher and the daemon loop. Each writes its own replies and never throws.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vocalith_run {

struct DaemonContext;
struct Command;

// "stream-start" and "stream-end" (end-of-utterance and rolling streams).
void streamStartCommand(const Command& command);
void streamEndCommand(const Command& command);
// "transcribe", "load-vad", "unload-vad" and "vad-segment".
void transcribeCommand(const Command& command);
void loadVadCommand(const Command& command);
void unloadVadCommand(const Command& command);
void vadSegmentCommand(const Command& command);

void handleStreamStart(const std::string& id, const nlohmann::json& payload, DaemonContext& context);
void handleStreamEnd(const std::string& id, const nlohmann::json& payload, DaemonContext& context);
void handleAudioChunk(std::uint32_t streamId, std::span<const std::uint8_t> pcm, DaemonContext& context);

void handleTranscribe(const std::string& id, const std::optional<std::string>& filePath, bool cleanup,
                      bool timestamps, DaemonContext& context);
void handleVadSegment(const std::string& id, const std::optional<std::string>& filePath, bool cleanup,
                      DaemonContext& context);

}  // namespace vocalith_run
