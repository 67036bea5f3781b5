#pragma once
// Brings the LuxTTS repository into the local cache: nothing happens when every file of the
// variant is there, otherwise the repository's variant is fetched from the model hub.
#include <filesystem>
#include <optional>
#include <string>

#include "models/DownloadProgress.hpp"

namespace vocalith::LuxTtsResourceDownloader {

// The folder "luxtts" under `directory`, or under "Models" of the synthesis cache when none is
// given. A failed download throws LuxTtsError.downloadFailed; a cache folder that cannot be
// created throws its file-system error.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const ProgressHandler& progressHandler = {});

}  // namespace vocalith::LuxTtsResourceDownloader
