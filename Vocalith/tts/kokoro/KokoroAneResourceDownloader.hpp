#pragma once
// Makes sure what the Kokoro engine needs is in the local model cache and fetches what is missing
// from the model hub: a variant's stage models, vocabulary and voice packs, and the assets of the
// language front ends. No state besides the disk: present files cost one existence test, a failed
// fetch is simply tried again by the next call.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/DownloadProgress.hpp"
#include "tts/kokoro/KokoroAneVariant.hpp"

namespace vocalith {

struct KokoroAneResourceDownloader {
    using Path = std::filesystem::path;
    using Folder = std::optional<Path>;

    static constexpr std::string_view modelsSubdirectory = "Models";
    // The files that make one of our compiled bundles complete, relative to the bundle: the marker
    // and the graph (platform/coreml). A bundle lacking either is fetched again.
    static constexpr std::string_view compiledBundleFiles[] = {"coremldata.bin", "model.onnx"};

    // `directory`, else the "Models" folder of the synthesis cache. Creates no folder of its own
    // (beyond the cache root that TtsCacheDirectory makes).
    static Path modelsRoot(const Folder& directory);
    static Path repositoryDirectory(KokoroAneVariant variant, const Folder& directory);

    // Runs the cache migration, then downloads the repository unless every required name is present.
    static Path ensureModels(KokoroAneVariant variant, const Folder& directory, const ProgressHandler& progress = {});
    // The voice's raw pack in the repository folder, fetched (or converted from the JSON form for
    // the shared English/Spanish/French folder) when missing. Throws KokoroAneError
    // (downloadFailed for a name without letters, digits or "_"; voiceNotFound).
    static Path ensureVoicePack(const std::string& voice, const Path& repoDirectory, KokoroAneVariant variant);
    // Letters, numbers and "_" of the name, in order.
    static std::string sanitizedVoiceName(const std::string& voice);

    // Front-end assets. The required ones throw; the optional ones log why and return nothing.
    static Path ensureMandarinG2P(const Path& repoDirectory, const ProgressHandler& progress = {});
    static std::optional<Path> ensureMandarinJiebaHmm(const Path& repoDirectory);
    static std::optional<Path> ensureMandarinG2pw(const Path& repoDirectory);
    // Present files are checked and a rejected one is fetched again; a copy that fails its check is
    // never left in place.
    static Path ensureJapaneseG2P(const Path& repoDirectory);
    static Path ensureLexiconCache(const std::string& fileName, const Folder& directory);
    static std::optional<Path> ensureEnglishLexicon(const Folder& directory);
    static void ensureG2PAssets(const Folder& directory, const ProgressHandler& progress = {});
    static void ensureMultilingualG2PAssets(const Folder& directory, const ProgressHandler& progress = {});
};

}  // namespace vocalith
