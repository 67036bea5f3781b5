#include "tts/supertonic3/Supertonic3Manager.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "coreml/MLModelConfiguration.hpp"
#include "tavro/JsonFields.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/supertonic3/Supertonic3ModelStore.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace cm = platform::coreml;


Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, cm::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator) {}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          cm::MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize();
    return manager;
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void Supertonic3Manager::initialize() {
    {
        std::lock_guard lock(mutex_);
        if (synthesizer_) return;
    }
    // Downloads and loads without holding the manager: other calls keep being served.
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded();
    const auto repo = store->repoDirectory();
    if (!repo) throw Supertonic3Error::notInitialized();
    auto synthesizer = std::make_shared<Supertonic3Synthesizer>();
    synthesizer->store = store;
    synthesizer->processor.indexer = Supertonic3UnicodeProcessor::readIndexer(store->unicodeIndexerURL());

    std::lock_guard lock(mutex_);
    store_ = std::move(store);
    synthesizer_ = std::move(synthesizer);
    logger_.info("Supertonic-3 ready (compute units: " + std::string(cm::computeUnitsName(computeUnits_)) + ")");
}

Supertonic3Synthesis Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                    const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                    float speed, float silenceDuration) const {
    std::shared_ptr<Supertonic3Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw Supertonic3Error::notInitialized();
    // Runs outside the manager, so several syntheses may be in flight.
    return synthesizer->synthesize(text, language, style, totalSteps, speed, silenceDuration);
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

std::shared_ptr<Supertonic3Synthesizer> Supertonic3Manager::synthesizer() const {
    std::lock_guard lock(mutex_);
    return synthesizer_;
}

}  // namespace vocalith
