#include "tts/chatterbox/ChatterboxNanoModels.hpp"

#include <cstdint>

#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/chatterbox/ChatterboxBundle.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"
#include "tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "tts/chatterbox/SafetensorsFile.hpp"

namespace vocalith {
namespace {

namespace nanoNames = ModelNames::ChatterboxNano;
namespace fs = std::filesystem;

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

    const auto ensureAux = [&repoDir] { ensureAuxAssets(repoDir); };
    ChatterboxBundle::ensureCached(
        repoDir, nanoNames::requiredModels(capacity), nanoNames::auxFiles,
        [&] {
            ModelHub::download(Repo::chatterboxNano, root,
                               isExtended(capacity) ? std::optional<std::string>("extended") : std::nullopt, {},
                               DownloadConfig::defaultConfig(), progressHandler);
        },
        ensureAux, "Chatterbox Nano", "Chatterbox Nano", nanoModelsLogger());

    ChatterboxNanoModels models;
    ChatterboxBundle::loadStages(
        models, repoDir,
        {nanoNames::prefillFile, nanoNames::decodeFile,
         isExtended(capacity) ? nanoNames::flowFileExtended : nanoNames::flowFile,
         isExtended(capacity) ? nanoNames::vocoderFileExtended : nanoNames::vocoderFile});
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

    ChatterboxBundle::loadAuxAssets(
        models, repoDir, nanoNames::auxFiles, nanoNames::defaultVoiceFile, nanoModelsLogger(), ensureAux,
        [&] {
            return std::make_shared<const ChatterboxNanoTokenizer>(
                repoDir / nanoNames::vocabFile, repoDir / nanoNames::mergesFile, repoDir / nanoNames::addedTokensFile);
        },
        [&] {
            const SafetensorsFile file(repoDir / nanoNames::tablesFile);
            return std::make_shared<const ChatterboxTables::Nano>(
                ChatterboxTables::Nano{file.table("text_emb"), file.table("speech_emb")});
        });
    return models;
}

}  // namespace vocalith
