#pragma once
// Brings the Supertonic-3 repository folder and single voice-style files into the local cache.
#include <filesystem>
#include <optional>
#include <string>

#include "models/DownloadProgress.hpp"
#include "tts/supertonic3/Supertonic3Voice.hpp"
#include "tts/supertonic3/Supertonic3VoiceStyle.hpp"

namespace vocalith::Supertonic3ResourceDownloader {

using Directory = std::optional<std::filesystem::path>;

// The repository folder ("supertonic-3" in the base folder, by default <speech cache>/Models),
// downloaded when a required file of the variant is missing. Throws Supertonic3Error downloadFailed.
std::filesystem::path ensureModels(const Directory& directory, const std::optional<std::string>& veVariant,
                                   const ProgressHandler& progressHandler = {});

// The voice's file in the repository folder, fetched alone when missing.
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice, const Directory& directory,
                                         const ProgressHandler& progressHandler = {});

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const Directory& directory,
                                     const ProgressHandler& progressHandler = {});

}  // namespace vocalith::Supertonic3ResourceDownloader
