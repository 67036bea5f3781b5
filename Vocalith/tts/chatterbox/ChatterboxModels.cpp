#include "tts/chatterbox/ChatterboxModels.hpp"

#include <cstdint>

#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/chatterbox/ChatterboxBundle.hpp"
#include "tts/chatterbox/ChatterboxConstants.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"

namespace vocalith {
namespace {

namespace chatterboxNames = ModelNames::Chatterbox;
namespace fs = std::filesystem;

const AppLogger& chatterboxModelsLogger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

constexpr const char* chatterboxRepoFolder = "chatterbox-multilingual";
constexpr const char* chatterboxHubRepo = "Zorvex/chatterbox-multilingual-coreml";

}  // namespace

fs::path ChatterboxModels::defaultCacheRoot() { return ChatterboxMLSupport::defaultCacheRoot(); }

void ChatterboxModels::ensureAuxAssets(const fs::path& repoDir) {
    ChatterboxMLSupport::fetchMissingFiles(repoDir, chatterboxHubRepo, chatterboxNames::auxFiles, "chatterbox",
                                           chatterboxModelsLogger());
}

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const ProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / chatterboxRepoFolder;

    const auto ensureAux = [&repoDir] { ensureAuxAssets(repoDir); };
    ChatterboxBundle::ensureCached(
        repoDir, chatterboxNames::requiredModels(), chatterboxNames::auxFiles,
        [&] {
            ModelHub::download(Repo::chatterbox, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                               progressHandler);
        },
        ensureAux, "Chatterbox Multilingual", "Chatterbox", chatterboxModelsLogger());

    ChatterboxModels models;
    ChatterboxBundle::loadStages(models, repoDir,
                                 {chatterboxNames::prefillFile, chatterboxNames::decodeFile, chatterboxNames::flowFile,
                                  chatterboxNames::vocoderFile});
    namespace cb = ChatterboxConstants;
    ChatterboxMLSupport::requireStageOutputs(*models.prefill, "prefill", {"logits", "align_attn", "kv_k", "kv_v"});
    ChatterboxMLSupport::requireStageOutputs(*models.decode, "decode", {"logits", "align_attn"});
    ChatterboxMLSupport::requireStageOutputs(*models.flow, "flow", {"mel"});
    ChatterboxMLSupport::requireStageOutputs(*models.vocoder, "vocoder", {"audio"});
    ChatterboxMLSupport::requireDeclaredSizes({
        {models.prefill.get(), "prefill", "logits", 2, cb::outputVocabSize, "outputVocabSize"},
        {models.prefill.get(), "prefill", "align_attn", 2, cb::maxContext, "maxContext"},
        {models.prefill.get(), "prefill", "kv_k", 0, cb::layerCount, "layerCount"},
        {models.decode.get(), "decode", "logits", 2, cb::outputVocabSize, "outputVocabSize"},
        {models.flow.get(), "flow", "mel", 1, cb::melChannels, "melChannels"},
        {models.flow.get(), "flow", "mel", 2, cb::melFrameBucket, "melFrameBucket"},
    });

    ChatterboxBundle::loadAuxAssets(
        models, repoDir, chatterboxNames::auxFiles, chatterboxNames::defaultVoiceFile, chatterboxModelsLogger(),
        ensureAux, [&] { return std::make_shared<const ChatterboxTokenizer>(repoDir / chatterboxNames::tokenizerFile); },
        [&] {
            return std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / chatterboxNames::tablesFile));
        });
    return models;
}

}  // namespace vocalith
