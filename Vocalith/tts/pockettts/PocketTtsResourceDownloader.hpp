#pragma once
// Brings a PocketTTS language pack, its voice prompts and the voice-cloning assets into the cache,
// fetching only what is missing. Keeps no state: everything it knows is on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "models/DownloadProgress.hpp"
#include "models/NameSet.hpp"
#include "tts/pockettts/PocketTtsLanguage.hpp"
#include "tts/pockettts/PocketTtsModelPlacement.hpp"
#include "tts/pockettts/PocketTtsPrecision.hpp"
#include "tts/pockettts/PocketTtsVoiceData.hpp"

namespace vocalith::PocketTtsResourceDownloader {

namespace fs = std::filesystem;

// Sizes of the single constant files the cache must hold exactly; a file of another size is
// fetched again.
inline constexpr std::uintmax_t bosBeforeVoiceBytes = 1024 * 4;
inline constexpr std::uintmax_t projectionBytes = 1024 * 32 * 4;

// "<base>/Models/pocket-tts", the base being `directory` or the speech-synthesis cache folder.
fs::path repositoryFolder(const std::optional<fs::path>& directory);

// The language root ("<repository folder>/v2.1/<language>") holding every required entry.
fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const ProgressHandler& progressHandler = {});

PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language, const fs::path& languageRoot);

// The shared encoder bundle; throws PocketTTSError.downloadFailed when it is still missing.
fs::path ensureMimiEncoder(const std::optional<fs::path>& directory);

// The per-language encoder bundle, or none (use the shared one). Throws only cancellation.
std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory);

// The download filter over hub paths relative to the repository root.
bool shouldSkipAsset(const std::string& path, const ModelNames::NameSet& required);

}  // namespace vocalith::PocketTtsResourceDownloader
