#pragma once
// The one-shot modes: transcribe one file (or piped audio) with the batch recognizer, and fetch
// one version's batch models into the cache.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "asr/AsrModelVersion.hpp"
#include "coreml/MLModelConfiguration.hpp"

namespace vocalith_run {

struct BatchRequest {
    std::string modelPath;  // required on the command line, otherwise unused
    std::optional<std::string> modelDir;
    std::string audioFilePath;  // a path, or "-" for stdin
    std::string language;       // accepted, unused
    std::vector<std::string> vocabulary;
    bool verbose = false;
    bool timestamps = false;
    vocalith::AsrModelVersion asrVersion = vocalith::AsrModelVersion::v3;
    bool localOnly = false;
    std::optional<platform::coreml::MLComputeUnits> localOnlyEncoderUnits;
};

// The text to print: the transcript, or with timestamps the JSON list of timed segments. Audio
// piped on `stdinFd` ("-") is copied into the run's named spool of piped audio first.
std::string transcribeAudio(const BatchRequest& request, int stdinFd = 0);

// Returns the folder that holds the models after printing "Models downloaded to: <folder>".
std::filesystem::path downloadDefaultModel(const std::optional<std::string>& modelDir,
                                           vocalith::AsrModelVersion asrVersion, bool verbose);

}  // namespace vocalith_run
