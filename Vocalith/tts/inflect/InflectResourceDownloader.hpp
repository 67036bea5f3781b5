#pragma once
// Makes sure the Inflect repository of one variant is complete in the model cache (or a caller's
// folder), downloading it from the model hub when any required model is missing. Presence only:
// nothing is checked for content, nothing is deleted.
#include <filesystem>
#include <optional>

#include "models/DownloadProgress.hpp"
#include "tts/inflect/InflectVariant.hpp"

namespace vocalith::InflectResourceDownloader {

// The repository folder: <root>/inflect-v2-coreml/<variant>, root being `directory` or
// <TtsCacheDirectory>/Models. A failed download throws InflectError downloadFailed.
std::filesystem::path ensureModels(InflectVariant variant,
                                   const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const ProgressHandler& progressHandler = {});

}  // namespace vocalith::InflectResourceDownloader
