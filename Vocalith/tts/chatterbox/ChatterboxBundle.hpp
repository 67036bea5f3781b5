#pragma once
// The steps both Chatterbox engines load their bundle by: finding it in the cache (or downloading
// it), and loading the tokenizer, the embedding tables and the default voice with their one repair.
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/NameSet.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"
#include "tts/chatterbox/ChatterboxTables.hpp"

namespace vocalith::ChatterboxBundle {

// Runs `download` and `ensureAux` unless `repoDir` holds every one of `models` and `auxFiles`.
// `downloadTitle` and `cacheTitle` name the engine in the two log lines.
void ensureCached(const std::filesystem::path& repoDir, const ModelNames::NameSet& models,
                  std::span<const std::string_view> auxFiles, const std::function<void()>& download,
                  const std::function<void()>& ensureAux, std::string_view downloadTitle, std::string_view cacheTitle,
                  const AppLogger& logger);

// The four stages' model files, each loaded on CPU and GPU.
struct StageFiles {
    std::string_view prefill, decode, flow, vocoder;
};
template <typename Models>
void loadStages(Models& models, const std::filesystem::path& repoDir, const StageFiles& files) {
    models.prefill = ChatterboxMLSupport::loadModel(repoDir, files.prefill);
    models.decode = ChatterboxMLSupport::loadModel(repoDir, files.decode);
    models.flow = ChatterboxMLSupport::loadModel(repoDir, files.flow);
    models.vocoder = ChatterboxMLSupport::loadModel(repoDir, files.vocoder);
}

// Loads the tokenizer (`makeTokenizer()`), the tables (`makeTables()`) and the voice of `voiceFile`
// into `models`, checks them against each other, and on a failure re-fetches the auxiliary files
// (`ensureAux`) and loads once more.
template <typename Models, typename MakeTokenizer, typename MakeTables>
void loadAuxAssets(Models& models, const std::filesystem::path& repoDir, std::span<const std::string_view> auxFiles,
                   std::string_view voiceFile, const AppLogger& logger, const std::function<void()>& ensureAux,
                   MakeTokenizer makeTokenizer, MakeTables makeTables) {
    struct Aux {
        decltype(models.tokenizer) tokenizer;
        decltype(models.tables) tables;
        decltype(models.voice) voice;
    };
    const auto load = [&]() -> Aux {
        auto tokenizer = makeTokenizer();
        auto tables = makeTables();
        auto voice = std::make_shared<const ChatterboxTables::Voice>(ChatterboxTables::loadVoice(repoDir / voiceFile));
        ChatterboxTables::validate(*tables, *voice);
        tokenizer->validate(tables->textEmb.rows);
        return {std::move(tokenizer), std::move(tables), std::move(voice)};
    };
    const std::vector<std::string> files(auxFiles.begin(), auxFiles.end());
    Aux aux = ChatterboxMLSupport::loadAuxWithRecovery<Aux>(repoDir, files, logger, ensureAux, load);
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.voice = std::move(aux.voice);
    models.repoDir = repoDir;
}

}  // namespace vocalith::ChatterboxBundle
