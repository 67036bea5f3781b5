#include "tts/chatterbox/ChatterboxModels.hpp"

#include <cstdint>

#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/chatterbox/ChatterboxConstants.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"

namespace vocalith {
namespace {

namespace chatterboxNames = ModelNames::Chatterbox;
namespace fs = std::filesystem;
using ChatterboxMLSupport::loadModel;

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

    bool complete = true;
    for (const std::string& name : chatterboxNames::requiredModels()) complete = complete && fs::exists(repoDir / name);
    for (std::string_view name : chatterboxNames::auxFiles) complete = complete && fs::exists(repoDir / name);
    if (!complete) {
        chatterboxModelsLogger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\xE2\x80\xA6");
        ModelHub::download(Repo::chatterbox, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                           progressHandler);
        ensureAuxAssets(repoDir);
    } else {
        chatterboxModelsLogger().info("Chatterbox assets found in cache at " + repoDir.string());
    }

    ChatterboxModels models;
    models.prefill = loadModel(repoDir, chatterboxNames::prefillFile);
    models.decode = loadModel(repoDir, chatterboxNames::decodeFile);
    models.flow = loadModel(repoDir, chatterboxNames::flowFile);
    models.vocoder = loadModel(repoDir, chatterboxNames::vocoderFile);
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

    struct Aux {
        std::shared_ptr<const ChatterboxTokenizer> tokenizer;
        std::shared_ptr<const ChatterboxTables> tables;
        std::shared_ptr<const ChatterboxTables::Voice> voice;
    };
    const auto loadAux = [&repoDir]() -> Aux {
        auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / chatterboxNames::tokenizerFile);
        auto tables =
            std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / chatterboxNames::tablesFile));
        auto voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(repoDir / chatterboxNames::defaultVoiceFile));
        ChatterboxTables::validate(*tables, *voice);
        tokenizer->validate(tables->textEmb.rows);
        return {std::move(tokenizer), std::move(tables), std::move(voice)};
    };
    const std::vector<std::string> auxFiles(chatterboxNames::auxFiles.begin(), chatterboxNames::auxFiles.end());
    Aux aux = ChatterboxMLSupport::loadAuxWithRecovery<Aux>(
        repoDir, auxFiles, chatterboxModelsLogger(), [&repoDir] { ensureAuxAssets(repoDir); }, loadAux);
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.voice = std::move(aux.voice);
    models.repoDir = repoDir;
    return models;
}

}  // namespace vocalith
