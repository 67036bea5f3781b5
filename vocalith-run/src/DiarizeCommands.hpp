#pragma once
// The three diarization commands: "diarize" (transcribe and diarize the file), "diarize-spans"
// (the speaker spans only) and "diarize-segments" (speakers for the caller's timed text). Each
// writes at most one status line and then one result or error line, deletes the input on request
// and leaves no diarizer loaded.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "DiarizationEngines.hpp"
#include "LoadedAsr.hpp"

namespace vocalith_run {

struct DiarizeRequest {
    std::string id;
    std::optional<std::string> filePath;
    bool cleanup = false;
    std::optional<std::int64_t> numSpeakers;
    std::optional<std::int64_t> maxSpeakers;
    DiarizerEngine engine = DiarizerEngine::community1;
    std::optional<std::string> nemotron3Dir;
    Nemotron3Options nemotron3;
};

struct Command;

// "load-diarizer", "unload-diarizer", "diarize", "diarize-spans" and "diarize-segments".
void loadDiarizerCommand(const Command& command);
void unloadDiarizerCommand(const Command& command);
void diarizeCommand(const Command& command);
void diarizeSpansCommand(const Command& command);
void diarizeSegmentsCommand(const Command& command);

void handleDiarize(const DiarizeRequest& request, const LoadedAsr& loadedAsr, DiarizationEngines& engines, bool verbose);
void handleDiarizeSpans(const DiarizeRequest& request, DiarizationEngines& engines);
// `rawSegments` is the request's "segments" as given (null when absent).
void handleDiarizeSegments(const DiarizeRequest& request, const nlohmann::json& rawSegments, DiarizationEngines& engines,
                           bool verbose);

}  // namespace vocalith_run
