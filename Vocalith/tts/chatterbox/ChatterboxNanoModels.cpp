#include "tts/chatterbox/ChatterboxNanoModels.hpp"

#include <cstdint>

#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"
#include "tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "tts/chatterbox/SafetensorsFile.hpp"

namespace vocalith {
namespace {

namespace nanoNames = ModelNames::ChatterboxNano;
namespace fs = std::filesystem;
using ChatterboxMLSupport::loadModel;

const AppLogger& nanoModelsLogger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

constexpr const char* nanoRepoFolder = "chatterbox-nano";
constexpr const char* nanoHubRepo = "Zorvex/chatterbox-nano-coreml";

bool isExtended(ChatterboxNanoOutputCapacity capacity) { return capacity == ChatterboxNanoOutputCapacity::extended; }

}  // namespace

fs::path ChatterboxNanoModels::defaultCacheRoot() { return ChatterboxMLSupport::defaultCacheRoot(); }

void ChatterboxNanoModels::ensureAuxAssets(const fs::path& repoDir) {
    ChatterboxMLSupport::fetchMissingFiles(repoDir, nanoHubRepo, nanoNames::auxFiles, "chatterbox-nano",
                                           nanoModelsLogger());
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const ProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / nanoRepoFolder;

    bool complete = true;
    for (const std::string& name : nanoNames::requiredModels(capacity))
        complete = complete && fs::exists(repoDir / name);
    for (std::string_view name : nanoNames::auxFiles) complete = complete && fs::exists(repoDir / name);
    if (!complete) {
        nanoModelsLogger().info("Downloading Chatterbox Nano CoreML assets from HuggingFace\xE2\x80\xA6");
        ModelHub::download(Repo::chatterboxNano, root,
                           isExtended(capacity) ? std::optional<std::string>("extended") : std::nullopt, {},
                           DownloadConfig::defaultConfig(), progressHandler);
        ensureAuxAssets(repoDir);
    } else {
        nanoModelsLogger().info("Chatterbox Nano assets found in cache at " + repoDir.string());
    }

    ChatterboxNanoModels models;
    models.prefill = loadModel(repoDir, nanoNames::prefillFile);
    models.decode = loadModel(repoDir, nanoNames::decodeFile);
    models.flow = loadModel(repoDir, isExtended(capacity) ? nanoNames::flowFileExtended : nanoNames::flowFile);
    models.vocoder = loadModel(repoDir, isExtended(capacity) ? nanoNames::vocoderFileExtended : nanoNames::vocoderFile);
    models.capacity = capacity;
    namespace nc = ChatterboxNanoConstants;
    ChatterboxMLSupport::requireStageOutputs(*models.prefill, "prefill", {"logits", "kv_k", "kv_v"});
    ChatterboxMLSupport::requireStageOutputs(*models.decode, "decode", {"logits"});
    ChatterboxMLSupport::requireStageOutputs(*models.flow, "flow", {"mel"});
    ChatterboxMLSupport::requireStageOutputs(*models.vocoder, "vocoder", {"audio"});
    ChatterboxMLSupport::requireDeclaredSizes({
        {models.prefill.get(), "prefill", "kv_k", 0, nc::layerCount, "layerCount"},
        {models.flow.get(), "flow", "mel", 1, nc::melChannels, "melChannels"},
    });

    struct Aux {
        std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
        std::shared_ptr<const ChatterboxTables::Nano> tables;
        std::shared_ptr<const ChatterboxTables::Voice> voice;
    };
    const auto loadAux = [&repoDir]() -> Aux {
        auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
            repoDir / nanoNames::vocabFile, repoDir / nanoNames::mergesFile, repoDir / nanoNames::addedTokensFile);
        const SafetensorsFile file(repoDir / nanoNames::tablesFile);
        auto tables = std::make_shared<const ChatterboxTables::Nano>(
            ChatterboxTables::Nano{file.table("text_emb"), file.table("speech_emb")});
        auto voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(repoDir / nanoNames::defaultVoiceFile));
        ChatterboxTables::validate(*tables, *voice);
        tokenizer->validate(tables->textEmb.rows);
        return {std::move(tokenizer), std::move(tables), std::move(voice)};
    };
    const std::vector<std::string> auxFiles(nanoNames::auxFiles.begin(), nanoNames::auxFiles.end());
    Aux aux = ChatterboxMLSupport::loadAuxWithRecovery<Aux>(
        repoDir, auxFiles, nanoModelsLogger(), [&repoDir] { ensureAuxAssets(repoDir); }, loadAux);
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.voice = std::move(aux.voice);
    models.repoDir = repoDir;
    return models;
}

}  // namespace vocalith
