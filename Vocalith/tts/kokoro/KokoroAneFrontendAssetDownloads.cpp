// The front-end asset operations of KokoroAneResourceDownloader.
#include <system_error>
#include <vector>

#include "models/AssetDownloader.hpp"
#include "models/HFClient.hpp"
#include "models/HFTreeLister.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/g2p/JapaneseDictionaryAssets.hpp"
#include "tts/kokoro/KokoroAneCacheEntry.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneResourceDownloader.hpp"
#include "tts/kokoro/KokoroAneResourceDownloaderLog.hpp"
#include "tts/textfront/LexiconAssetCache.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace K = KokoroAneConstants;
using Path = KokoroAneResourceDownloader::Path;

namespace {

const std::string remoteRepo(K::g2pRemoteRepo);
constexpr const char* emDash = " \u2014 ";

Path prepareFolder(const Path& repoDirectory, std::string_view sub) {
    const Path folder = repoDirectory / std::string(sub);
    if (!kokoroAneCacheEntryPresent(folder)) fs::create_directories(folder);
    return folder;
}

// One file of the repository into `local`, written atomically.
void fetchSingle(const std::string& remoteFolder, const std::string& file, const std::string& description,
                 const Path& local) {
    const auto& log = kokoroAneDownloaderLogger();
    const auto url = ModelRegistry::resolveModel(remoteRepo, remoteFolder + "/" + file, "main");
    const auto data = AssetDownloader::fetchData(url, description, HFClient::session(), log);
    AssetDownloader::defaultDataWriter(data, local);
    log.info("Cached " + local.filename().string() + " (" + std::to_string(data.size() / 1024) + " KB)");
}

Path ensureRootFile(const std::string& fileName, const KokoroAneResourceDownloader::Folder& directory) {
    // A caller's name stays one file of the folder: nothing that climbs out, is absolute or
    // names a sub-folder reaches a path or an address.
    if (!HFTreeLister::isSafeRelativePath(fileName) || fileName.find('/') != std::string::npos)
        throw KokoroAneError::downloadFailed("Invalid lexicon name: " + fileName);
    const Path kokoro = KokoroAneResourceDownloader::modelsRoot(directory) / "kokoro";
    fs::create_directories(kokoro);
    const Path local = kokoro / fileName;
    if (kokoroAneCacheEntryPresent(local)) return local;
    AssetDownloader::Descriptor descriptor{fileName, ModelRegistry::resolveModel(remoteRepo, fileName, "main"), local,
                                           true, AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)};
    AssetDownloader::ensure(descriptor, HFClient::session(), kokoroAneDownloaderLogger());
    return local;
}

}  // namespace

Path KokoroAneResourceDownloader::ensureMandarinG2P(const Path& repoDirectory, const ProgressHandler&) {
    const Path folder = prepareFolder(repoDirectory, K::g2pSubdir);
    for (std::string_view file : {K::g2pPinyinPhrasesFile, K::g2pPinyinSingleFile}) {
        const std::string name(file);
        if (kokoroAneCacheEntryPresent(folder / name)) continue;
        kokoroAneDownloaderLogger().info("Downloading Mandarin G2P asset '" + name +
                                         "' from Zorvex/kokoro-82m-coreml/ANE-zh/assets/...");
        fetchSingle(std::string(K::g2pRemoteSubdir), name, "Mandarin G2P asset " + name, folder / name);
    }
    return folder;
}

std::optional<Path> KokoroAneResourceDownloader::ensureMandarinJiebaHmm(const Path& repoDirectory) {
    const auto& log = kokoroAneDownloaderLogger();
    Path folder;
    try {
        folder = prepareFolder(repoDirectory, K::g2pSubdir);
    } catch (const std::exception& e) {
        log.warning(std::string("Could not create jieba HMM cache dir: ") + e.what());
        return std::nullopt;
    }
    for (std::string_view file : {K::jiebaHmmStartFile, K::jiebaHmmTransFile, K::jiebaHmmEmitFile}) {
        const std::string name(file);
        if (kokoroAneCacheEntryPresent(folder / name)) continue;
        log.info("Downloading jieba HMM asset '" + name + "' from Zorvex/kokoro-82m-coreml/ANE-zh/assets/...");
        try {
            fetchSingle(std::string(K::g2pRemoteSubdir), name, "jieba HMM asset " + name, folder / name);
        } catch (const std::exception& e) {
            log.warning("Jieba HMM asset '" + name + "' unavailable (" + e.what() + "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<Path> KokoroAneResourceDownloader::ensureMandarinG2pw(const Path& repoDirectory) {
    const auto& log = kokoroAneDownloaderLogger();
    Path folder;
    try {
        folder = prepareFolder(repoDirectory, K::g2pwSubdir);
    } catch (const std::exception& e) {
        log.info(std::string("g2pW assets unavailable (could not create cache dir: ") + e.what() + ")");
        return std::nullopt;
    }
    for (std::string_view file : {K::g2pwVocabFile, K::g2pwPolyphonicCharsFile}) {
        const std::string name(file);
        if (kokoroAneCacheEntryPresent(folder / name)) continue;
        try {
            fetchSingle(std::string(K::g2pwRemoteSubdir), name, "Mandarin g2pW asset " + name, folder / name);
        } catch (const std::exception& e) {
            log.info("g2pW asset '" + name + "' unavailable (" + e.what() + ")" + emDash + "Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    const Path bundle = folder / std::string(K::g2pwModelBundle);
    if (!kokoroAneCacheEntryPresent(bundle)) {
        log.info("g2pW CoreML bundle missing at " + bundle.string() + emDash + "Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

Path KokoroAneResourceDownloader::ensureJapaneseG2P(const Path& repoDirectory) {
    const auto& log = kokoroAneDownloaderLogger();
    const auto fetch = [&log](const std::string& name, const fs::path& destination) {
        log.info("Downloading Japanese G2P asset '" + name + "' from Zorvex/kokoro-82m-coreml/ANE-ja/assets/...");
        AssetDownloader::Descriptor descriptor{
            "Japanese G2P asset " + name,
            ModelRegistry::resolveModel(remoteRepo, std::string(K::japaneseG2PRemoteSubdir) + "/" + name, "main"),
            destination, true, AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)};
        AssetDownloader::ensure(descriptor, HFClient::session(), log);
    };
    return JapaneseDictionaryAssets::ensureAll(repoDirectory / std::string(K::g2pSubdir), fetch, log);
}

Path KokoroAneResourceDownloader::ensureLexiconCache(const std::string& fileName, const Folder& directory) {
    return ensureRootFile(fileName, directory);
}

std::optional<Path> KokoroAneResourceDownloader::ensureEnglishLexicon(const Folder& directory) {
    try {
        return ensureRootFile(LexiconAssetCache::fileName, directory);
    } catch (const std::exception& e) {
        kokoroAneDownloaderLogger().warning(std::string("English lexicon cache unavailable (") + e.what() + ")" +
                                            emDash + "falling back to BART G2P only");
        return std::nullopt;
    }
}

void KokoroAneResourceDownloader::ensureG2PAssets(const Folder& directory, const ProgressHandler& progress) {
    const Path root = modelsRoot(directory);
    const Path kokoro = root / "kokoro";
    bool complete = true;
    for (const auto& name : ModelNames::G2P::requiredModels())
        complete = complete && kokoroAneCacheEntryPresent(kokoro / name);
    if (complete) return;
    kokoroAneDownloaderLogger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(), progress);
}

void KokoroAneResourceDownloader::ensureMultilingualG2PAssets(const Folder& directory, const ProgressHandler& progress) {
    const Path kokoro = modelsRoot(directory) / "kokoro";
    for (const auto& name : ModelNames::MultilingualG2P::requiredModels()) {  // ascending
        bool complete = true;
        for (std::string_view file : compiledBundleFiles)
            complete = complete && kokoroAneCacheEntryPresent(kokoro / name / std::string(file));
        if (complete) continue;
        kokoroAneDownloaderLogger().info("Downloading " + name + " from HuggingFace...");
        ModelHub::downloadSubdirectory(Repo::kokoro, name, kokoro, DownloadConfig::defaultConfig(), progress);
    }
}

}  // namespace vocalith
