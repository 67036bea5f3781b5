#include "tts/neutts/NeuTtsModels.hpp"

#include <span>
#include <system_error>
#include <vector>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "foundation/URL.hpp"
#include "models/AssetDownloader.hpp"
#include "models/HFClient.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelNames.hpp"
#include "models/ModelRegistry.hpp"
#include "models/Repo.hpp"
#include "runtime/AppLogger.hpp"
#include "tavro/AtomicFile.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "tts/neutts/NeuTtsConstants.hpp"
#include "tts/neutts/NeuTtsSynthesisError.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

constexpr const char* kRepoPath = "Zorvex/neutts-2e-coreml";

const AppLogger& neuTtsModelsLogger() {
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

bool itemExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!itemExists(root)) fs::create_directories(root);
    return root;
}

std::vector<std::string> checkList() {
    std::vector<std::string> entries;
    for (const auto& name : ModelNames::NeuTts::requiredModels()) entries.push_back(name);
    entries.emplace_back(ModelNames::NeuTts::tokenizerFile);
    for (const auto speaker : NeuTtsConstants::speakers) entries.push_back("samples/" + std::string(speaker) + ".json");
    return entries;
}

void ensureSpeakerReferences(const fs::path& repoDir) {
    fs::create_directories(repoDir / "samples");
    for (const auto speaker : NeuTtsConstants::speakers) {
        const fs::path dest = NeuTtsModels::speakerFile(repoDir, speaker);
        if (itemExists(dest)) continue;
        const std::string file = "samples/" + std::string(speaker) + ".json";
        const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(kRepoPath) +
                                 "/resolve/main/" + file;
        const auto url = platform::foundation::URL::parse(text);
        if (!url) throw ModelRegistry::Error::invalidURL(text);
        const std::vector<std::uint8_t> data =
            AssetDownloader::fetchData(*url, "neutts " + file, HFClient::session(), neuTtsModelsLogger());
        const std::span<const std::uint8_t> parts[] = {std::span<const std::uint8_t>(data)};
        if (const std::error_code ec = tavro::writeFileAtomically(dest.string(), parts, 0644))
            throw fs::filesystem_error("cannot write speaker reference", dest, ec);
    }
}

// A model whose graph lacks an output the synthesis reads is refused when it loads, naming the
// output, before a synthesis would run up to it.
std::shared_ptr<MLModel> loadModel(const fs::path& repoDir, std::string_view bundle, MLComputeUnits units,
                                   std::initializer_list<std::string_view> outputs) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    auto model = MLModel::load(repoDir / bundle, configuration);
    try {
        platform::coreml::requireOutputs(model->modelDescription(), bundle, outputs);
    } catch (const platform::coreml::ModelOutputError& e) {
        neuTtsModelsLogger().error(e.what());
        throw NeuTtsSynthesisError::missingOutput(e.output());
    }
    return model;
}

}  // namespace

fs::path NeuTtsModels::speakerFile(const fs::path& repoDir, std::string_view speaker) {
    return repoDir / "samples" / (std::string(speaker) + ".json");
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / std::string(folderName(Repo::neuTts));

    bool missing = false;
    for (const auto& entry : checkList()) {
        if (!itemExists(repoDir / entry)) {
            missing = true;
            break;
        }
    }
    if (missing) {
        neuTtsModelsLogger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
        ensureSpeakerReferences(repoDir);
    } else {
        neuTtsModelsLogger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    }

    NeuTtsModels models;
    models.prefill =
        loadModel(repoDir, ModelNames::NeuTts::prefillFile, MLComputeUnits::all, {"logits_last", "kv_k", "kv_v"});
    models.decode = loadModel(repoDir, ModelNames::NeuTts::decodeFile, MLComputeUnits::cpuAndGPU, {"logits"});
    models.codec = loadModel(repoDir, ModelNames::NeuTts::codecFile, MLComputeUnits::cpuAndNeuralEngine, {"audio"});
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
    models.repoDir = repoDir;
    return models;
}

}  // namespace vocalith
