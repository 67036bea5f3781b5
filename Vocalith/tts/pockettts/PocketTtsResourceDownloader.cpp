#include "tts/pockettts/PocketTtsResourceDownloader.hpp"

#include <span>
#include <system_error>
#include <vector>

#include "foundation/TaskCancellation.hpp"
#include "models/AssetDownloader.hpp"
#include "models/DownloadConfig.hpp"
#include "models/HFClient.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "models/Repo.hpp"
#include "models/RetryPolicy.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tavro/AtomicFile.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"

namespace vocalith::PocketTtsResourceDownloader {

namespace {

namespace Names = ModelNames::PocketTTS;
constexpr const char* repoId = "Zorvex/pocket-tts-coreml";
constexpr const char* revision = "main";

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

std::string raw(PocketTtsLanguage language) { return std::string(rawValue(language)); }

std::string precisionName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

std::string describe(const std::exception_ptr& error) { return RetryPolicy::describe(error); }

void writeAtomically(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    const std::span<const std::uint8_t> part(bytes.data(), bytes.size());
    const std::span<const std::span<const std::uint8_t>> parts(&part, 1);
    if (auto ec = tavro::writeFileAtomically(target.string(), parts, 0644))
        throw fs::filesystem_error("Failed to write " + target.filename().string(), target, ec);
}

// Present with exactly the size the engine reads; other sizes are fetched again.
bool hasFileOfSize(const fs::path& path, std::uintmax_t bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    return !ec && size == bytes;
}

std::vector<std::uint8_t> fetch(const std::string& hubPath, const std::string& description) {
    const auto url = ModelRegistry::resolveModel(repoId, hubPath, revision);
    return AssetDownloader::fetchData(url, description, HFClient::session(), logger());
}

void download(const std::string& subdirectory, const fs::path& repoDir, const ProgressHandler& progress,
              const ModelHub::SkipDecision& skip) {
    ModelHub::downloadSubdirectory(Repo::pocketTts, subdirectory, repoDir, DownloadConfig::defaultConfig(), progress,
                                   skip);
}

fs::path baseFolder(const std::optional<fs::path>& directory) {
    return directory ? *directory : TtsCacheDirectory::ensure();
}

// A required entry counts only when whole: bundles with their marker and no partial file, and
// no unfinished download recorded in the pack.
bool packComplete(const fs::path& languageRoot, const ModelNames::NameSet& required) {
    std::error_code ec;
    if (!fs::is_directory(languageRoot, ec)) return false;
    if (!ModelCache::incompleteFiles(languageRoot, required).empty()) return false;
    return !ModelCache::hasUnfinishedDownload(languageRoot);
}

// An encoder bundle counts only when whole, with no unfinished download recorded in it: a
// download stopped between two of its files leaves a bundle that passes the layout check.
bool encoderComplete(const fs::path& repoDir, const std::string& relative) {
    return ModelCache::incompleteFiles(repoDir, ModelNames::NameSet{relative}).empty() &&
           !ModelCache::hasUnfinishedDownload(repoDir / relative);
}

void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot) {
    const auto folder = languageRoot / Names::constantsBinDir;
    const auto target = folder / "bos_before_voice.bin";
    if (hasFileOfSize(target, bosBeforeVoiceBytes)) return;
    fs::create_directories(folder);
    const auto name = raw(language);
    logger().info("Backfilling bos_before_voice.bin for cached " + name + " pack...");
    const auto bytes = fetch(repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin",
                             "bos_before_voice.bin (" + name + ")");
    writeAtomically(target, bytes);
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes.size()) + " bytes)");
}

void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot) {
    const auto name = raw(language);
    try {
        const auto folder = languageRoot / Names::constantsBinDir;
        const auto target = folder / Names::speakerProjWeightFile;
        if (hasFileOfSize(target, projectionBytes)) return;
        fs::create_directories(folder);
        const auto bytes = fetch(repoSubdirectory(language) + "/constants_bin/" + std::string(Names::speakerProjWeightFile),
                                 "speaker_proj_weight.bin (" + name + ")");
        writeAtomically(target, bytes);
        logger().info("Backfilled speaker_proj_weight.bin for " + name + " (" + std::to_string(bytes.size()) + " bytes)");
    } catch (...) {
        logger().debug("No speaker_proj_weight.bin for " + name + " (" + describe(std::current_exception()) +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

void ensureEncoderRecoverPinv(const fs::path& repoDir) {
    const auto target = repoDir / Names::encoderRecoverPinvFile;
    if (hasFileOfSize(target, projectionBytes)) return;
    fs::create_directories(repoDir);
    logger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    const auto bytes = fetch(std::string(Names::encoderRecoverPinvFile), "encoder_recover_pinv.bin");
    writeAtomically(target, bytes);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes.size()) + " bytes)");
}

void tryEnsureEncoderRecoverPinv(const fs::path& repoDir) {
    try {
        ensureEncoderRecoverPinv(repoDir);
    } catch (...) {
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + describe(std::current_exception()) +
                         ". Non-English live voice cloning will not re-project correctly until it is available; "
                         "other paths are unaffected.");
    }
}

}  // namespace

fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    return baseFolder(directory) / PocketTtsConstants::defaultModelsSubdirectory / folderName(Repo::pocketTts);
}

bool shouldSkipAsset(const std::string& path, const ModelNames::NameSet& required) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string last = parts.empty() ? std::string() : parts.back();
    if (last == ".DS_Store" || last == "verify.wav") return true;
    const auto endsWith = [](const std::string& s, std::string_view suffix) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(last, ".mlpackage") || path.find(".mlpackage/") != std::string::npos) return true;
    for (const auto& part : parts) {
        if (endsWith(part, ".mlmodelc")) {
            if (!required.count(part)) return true;
            break;
        }
    }
    for (const auto& part : parts)
        if (part == "constants") return true;
    return false;
}

fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const ProgressHandler& progressHandler) {
    const auto repoDir = repositoryFolder(directory);
    const auto subdirectory = repoSubdirectory(language);
    const auto languageRoot = repoDir / subdirectory;
    const auto required = Names::requiredModels(precision, placement);
    const auto name = raw(language);
    const bool twentyFourLayers = transformerLayers(language) == 24;

    // The other precision's flow step bundle stays: a store of that precision may share this pack.
    if (packComplete(languageRoot, required)) {
        logger().info("PocketTTS " + name + " (" + precisionName(precision) + ") models found in cache");
        try {
            ensureBosBeforeVoice(language, languageRoot);
        } catch (...) {
            if (RetryPolicy::isCancellation(std::current_exception())) throw;
            logger().warning("Failed to backfill bos_before_voice.bin for " + name + ": " +
                             describe(std::current_exception()) +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        if (twentyFourLayers) {
            ensureSpeakerProjWeight(language, languageRoot);
            tryEnsureEncoderRecoverPinv(repoDir);
        }
        return languageRoot;
    }

    logger().info("Downloading PocketTTS " + name + " (" + precisionName(precision) +
                  ") language pack from HuggingFace (" + subdirectory + ")...");
    download(subdirectory, repoDir, progressHandler,
             [required](const std::string& path) { return shouldSkipAsset(path, required); });
    if (placement == PocketTtsModelPlacement::aneState && !fs::exists(languageRoot / Names::pocketStateFile)) {
        throw PocketTTSError::modelNotFound(
            std::string(Names::pocketStateFile) + " is required for the `.aneState` placement but is not published "
            "upstream. Install the Trial 23 multifunction artifact (the PocketTTS state-model converter, "
            "pocket_flowlm_mf_state.mlmodelc) at " + (languageRoot / Names::pocketStateFile).string() + ".");
    }
    if (twentyFourLayers) tryEnsureEncoderRecoverPinv(repoDir);
    return languageRoot;
}

PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language, const fs::path& languageRoot) {
    const auto sanitised = PocketTtsConstantsLoader::sanitiseVoiceName(voice);
    if (sanitised.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + voice);
    const auto file = sanitised + ".safetensors";
    const auto target = languageRoot / Names::constantsBinDir / file;
    if (!fs::exists(target)) {
        const auto name = raw(language);
        logger().info("Downloading voice '" + sanitised + "' for " + name + " from HuggingFace (" + file + ")...");
        const auto bytes = fetch(repoSubdirectory(language) + "/constants_bin/" + file,
                                 sanitised + " voice prompt (" + name + ")");
        writeAtomically(target, bytes);
        logger().info("Downloaded voice '" + sanitised + "' (" + std::to_string(bytes.size() / 1024) + " KB)");
    }
    return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
}

fs::path ensureMimiEncoder(const std::optional<fs::path>& directory) {
    const auto repoDir = repositoryFolder(directory);
    const std::string relative(Names::mimiEncoderFile);
    const auto target = repoDir / relative;
    if (encoderComplete(repoDir, relative)) {
        logger().info("Mimi encoder found in cache");
        return target;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for voice cloning...");
    download(relative, repoDir, {}, {});
    if (encoderComplete(repoDir, relative)) return target;
    throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
}

std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory) {
    const auto name = raw(language);
    try {
        const auto repoDir = repositoryFolder(directory);
        const std::string relative = repoSubdirectory(language) + "/" + std::string(Names::mimiEncoderV3File);
        const auto target = repoDir / relative;
        const auto complete = [&] { return encoderComplete(repoDir, relative); };
        if (complete()) return target;
        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + name + " voice cloning...");
        download(relative, repoDir, {}, {});
        if (complete()) return target;
        logger().warning("Per-language Mimi encoder bundle for " + name +
                         " is corrupt after resume; clearing and re-downloading once...");
        std::error_code ec;
        fs::remove_all(target, ec);
        download(relative, repoDir, {}, {});
        if (complete()) return target;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + name +
                         "; falling back to the shared encoder + reprojection.");
        return std::nullopt;
    } catch (...) {
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + name + ": " +
                         describe(std::current_exception()) + ". Falling back to the shared encoder + reprojection.");
        return std::nullopt;
    }
}

}  // namespace vocalith::PocketTtsResourceDownloader
