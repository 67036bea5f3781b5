#pragma once
// Puts the StyleTTS2 files in the synthesis model cache (or a caller's folder) before anything is
// loaded: the eight stage models, one token bucket at a time, the English G2P assets and the
// pronunciation lexicon. Checks by presence only and never deletes. The G2P assets and the lexicon
// also serve the other English engines.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "models/DownloadProgress.hpp"

namespace vocalith::StyleTTS2ResourceDownloader {

// Returns <base>/styletts2, base being `directory` or the model cache root.
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                          const ProgressHandler& progressHandler = {});
// The two bundles of bucket `t` (64, 128 or 256) inside the given styletts2 folder.
void ensureBucket(std::int64_t t, const std::filesystem::path& styleTTS2Directory);
// G2PEncoder, G2PDecoder and g2p_vocab.json in <base>/kokoro.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const ProgressHandler& progressHandler = {});
// us_lexicon_cache.json in <base>/kokoro; returns that folder. Without a directory the base is the
// model cache root; with one, the lexicon sits beside the G2P assets downloaded there.
std::filesystem::path ensureLexiconCache(const std::optional<std::filesystem::path>& directory = std::nullopt);
// The English front end of the engines that share it: the G2P assets and the lexicon cache in
// place, and the word reader loaded from beside them. Returns the lexicon's folder.
std::filesystem::path ensureEnglishFrontEnd(const std::optional<std::filesystem::path>& directory);

// <TtsCacheDirectory>/Models, created when missing.
std::filesystem::path defaultCacheRoot();

}  // namespace vocalith::StyleTTS2ResourceDownloader
