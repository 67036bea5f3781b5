#pragma once
// The batch recognizer's model bundle: the loaded models of one version, the configuration they
// were loaded with and the vocabulary. Finding, checking and loading a set are static operations.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "asr/AsrModelVersion.hpp"
#include "asr/Vocabulary.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "models/DownloadProgress.hpp"
#include "models/NameSet.hpp"
#include "models/ParakeetEncoderPrecision.hpp"

namespace vocalith {

class AsrModelsError : public std::runtime_error {
public:
    enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& url);
    static AsrModelsError downloadFailed(const std::string& text);
    static AsrModelsError loadingFailed(const std::string& text);
    static AsrModelsError modelCompilationFailed(const std::string& text);

    Case errorCase() const { return case_; }
    std::string errorDescription() const { return what(); }

private:
    AsrModelsError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}
    Case case_;
};

struct AsrModels {
    using ModelPtr = std::shared_ptr<const platform::coreml::MLModel>;

    ModelPtr encoder;  // null for the fused version
    ModelPtr preprocessor;
    ModelPtr decoder;
    ModelPtr joint;
    ModelPtr ctcHead;  // null unless the set carries one
    platform::coreml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    // Sets for workers that decode beside each other, kept between transcriptions and shared by
    // every copy of this set. A worker's set has runtime sessions of its own for the models it
    // calls at every decoding step (decoder, joint) and for window models that would use more
    // than one thread; single-threaded window models stay shared. Two predictions on one
    // session wait on each other inside the runtime, and at a step's size that wait is most of
    // the call.
    struct WorkerSets;
    std::shared_ptr<WorkerSets> workerSets = makeWorkerSets();
    static std::shared_ptr<WorkerSets> makeWorkerSets();
    // `count` sets that no one else holds, made when too few are idle (in parallel). A model that
    // cannot be loaded again is shared instead, with a warning. Each set goes back to the idle
    // ones when its last copy is released.
    std::vector<std::shared_ptr<const AsrModels>> takeWorkerSets(std::size_t count) const;
    // Sets made so far, idle or taken (for tests and diagnostics).
    std::size_t workerSetCount() const;

    static const ModelNames::NameSet& requiredModelNames();

    static platform::coreml::MLModelConfiguration defaultConfiguration();
    // cpuOnly when the environment has CI (any value), else cpuAndNeuralEngine.
    static platform::coreml::MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static platform::coreml::MLPredictionOptions optimizedPredictionOptions() { return {}; }
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // Loads the set found in `directory` itself, never downloading. Throws AsrModelsError for
    // missing files and vocabulary problems; the platform's load errors pass through.
    static AsrModels loadLocal(const std::filesystem::path& directory, AsrModelVersion version = AsrModelVersion::v3,
                               std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                               ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                               std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits = std::nullopt);

    // Every required model file and the vocabulary exist in the repository folder beside `url`.
    static bool modelsExist(const std::filesystem::path& url, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
    // The version is read from the path.
    static bool modelsExist(const std::filesystem::path& url);
    static AsrModelVersion inferVersion(const std::filesystem::path& url);

    // The set in the version's default cache folder exists and every model loads.
    static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

    // Makes sure the set and its vocabulary are on disk in the repository folder beside `directory`
    // (the version's default cache folder when none) and returns that directory. `force` first
    // deletes the repository folder it downloads into, never a folder of another name.
    static std::filesystem::path download(std::optional<std::filesystem::path> directory = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                          const ProgressHandler& progressHandler = {});
    // Loads the set through the hub loader, which fetches what is missing.
    static AsrModels load(const std::filesystem::path& directory,
                          std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3,
                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                          std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                          const ProgressHandler& progressHandler = {});
    static AsrModels loadFromCache(std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   const ProgressHandler& progressHandler = {});
    static AsrModels loadWithAutoRecovery(
        std::optional<std::filesystem::path> directory = std::nullopt,
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
        std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
        const ProgressHandler& progressHandler = {});
    static AsrModels downloadAndLoad(std::optional<std::filesystem::path> directory = std::nullopt,
                                     std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                     std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const ProgressHandler& progressHandler = {});
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDir);

    // Where the hub loader keeps repository folders for the folder `url`: its parent, the same for
    // every spelling of the folder (relative, with trailing separators, "." or "..").
    static std::filesystem::path hubDirectory(const std::filesystem::path& url);
    // The repository folder the downloads fill and the checks use: the hub folder of `url` with
    // the version's folder name.
    static std::filesystem::path repositoryDirectory(const std::filesystem::path& url, AsrModelVersion version);
    static std::filesystem::path vocabularyFileURL(AsrModelVersion version, const std::filesystem::path& targetDir);
    // An array of pieces (index = id) or an object of decimal ids to pieces.
    static Vocabulary parseVocabulary(const std::filesystem::path& path);
    // The checks every load path runs on a loaded set, whichever way its folder arrived: a piece
    // for every id below the blank and none past it, the outputs each window and step reads, and
    // the widths the decoder copies by. Throws AsrModelsError::loadingFailed.
    static void requireUsableSet(const AsrModels& models, const std::string& vocabularyFileName);
    static Vocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);
};

// Refuses (as a damaged cache file) a vocabulary that lacks a piece for an id the joint scores below
// `blankId`, or holds one outside them. Pieces: Vocabulary or std::map<int, std::string>.
template <class Pieces>
void requireIdsBelowBlank(const Pieces& vocabulary, int blankId, const std::string& fileName);

}  // namespace vocalith
