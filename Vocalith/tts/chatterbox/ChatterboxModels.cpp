#include "tts/chatterbox/ChatterboxModels.hpp"

#include <cstdint>

#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"

namespace vocalith {
namespace {

namespace names = ModelNames::Chatterbox;
namespace fs = std::filesystem;
using ChatterboxMLSupport::loadModel;

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

constexpr const char* repoFolder = "chatterbox-multilingual";
constexpr const char* hubRepo = "Zorvex/chatterbox-multilingual-coreml";

}  // namespace

fs::path ChatterboxModels::defaultCacheRoot() { return ChatterboxMLSupport::defaultCacheRoot(); }

void ChatterboxModels::ensureAuxAssets(const fs::path& repoDir) {
    ChatterboxMLSupport::fetchMissingFiles(repoDir, hubRepo, names::auxFiles, "chatterbox", logger());
}

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const ProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / repoFolder;

    bool complete = true;
    for (const std::string& name : names::requiredModels()) complete = complete && fs::exists(repoDir / name);
    for (std::string_view name : names::auxFiles) complete = complete && fs::exists(repoDir / name);
    if (!complete) {
        logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\xE2\x80\xA6");
        ModelHub::download(Repo::chatterbox, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                           progressHandler);
        ensureAuxAssets(repoDir);
    } else {
        logger().info("Chatterbox assets found in cache at " + repoDir.string());
    }

    ChatterboxModels models;
    models.prefill = loadModel(repoDir, names::prefillFile);
    models.decode = loadModel(repoDir, names::decodeFile);
    models.flow = loadModel(repoDir, names::flowFile);
    models.vocoder = loadModel(repoDir, names::vocoderFile);

    struct Aux {
        std::shared_ptr<const ChatterboxTokenizer> tokenizer;
        std::shared_ptr<const ChatterboxTables> tables;
        std::shared_ptr<const ChatterboxTables::Voice> voice;
    };
    const auto loadAux = [&repoDir]() -> Aux {
        auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / names::tokenizerFile);
        auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / names::tablesFile));
        auto voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(repoDir / names::defaultVoiceFile));
        ChatterboxTables::validate(*tables, *voice);
        tokenizer->validate(tables->textEmb.rows);
        return {std::move(tokenizer), std::move(tables), std::move(voice)};
    };
    const std::vector<std::string> auxFiles(names::auxFiles.begin(), names::auxFiles.end());
    Aux aux = ChatterboxMLSupport::loadAuxWithRecovery<Aux>(
        repoDir, auxFiles, logger(), [&repoDir] { ensureAuxAssets(repoDir); }, loadAux);
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.voice = std::move(aux.voice);
    models.repoDir = repoDir;
    return models;
}

}  // namespace vocalith
