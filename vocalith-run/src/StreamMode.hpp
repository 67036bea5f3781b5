#pragma once
// Stream mode: raw PCM16 on stdin through one end-of-utterance recognizer, "ready", "partial",
// "eou" and "final" (or "error") lines on stdout.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "EouRecognizer.hpp"

namespace vocalith_run {

// <root>/parakeet-eou-streaming/<chunk folder>; the root defaults to ~/.cache/vocalith/Models.
std::filesystem::path streamingModelFolder(const std::optional<std::string>& modelDir, StreamingChunkSize size);

// Returns after the "final" line has been written; throws CLIError or the recognizer's error.
void runStreamingMode(const std::optional<std::string>& modelDir, std::int64_t chunkMs, bool verbose,
                      const EouRecognizerFactory& makeRecognizer, int inputFd = 0);

}  // namespace vocalith_run
