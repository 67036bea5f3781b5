#include "tts/kokoro/KokoroAneModelStore.hpp"

#include <chrono>
#include <system_error>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "tts/g2p/JapaneseG2P.hpp"
#include "tts/g2p/MandarinG2P.hpp"
#include "tts/g2p/MandarinG2pwModel.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneResourceDownloader.hpp"
#include "tts/textfront/FrenchG2P.hpp"
#include "tts/textfront/SynthesisTimingLine.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace cm = platform::coreml;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

cm::MLComputeUnits unitsFor(const KokoroAneComputeUnits& units, KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return units.albert;
        case KokoroAneStage::postAlbert: return units.postAlbert;
        case KokoroAneStage::alignment: return units.alignment;
        case KokoroAneStage::prosody: return units.prosody;
        case KokoroAneStage::noise: return units.noise;
        case KokoroAneStage::vocoder: return units.vocoder;
        case KokoroAneStage::tail: return units.tail;
    }
    return units.albert;
}

}  // namespace

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant)
    : logger_("KokoroAneModelStore"),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      mandarinCustomLexicon_(MandarinCustomLexicon::empty()) {}

KokoroAneModelStore::~KokoroAneModelStore() = default;

namespace {

// A voice-pack row is two styles of half its width each; a stage that declares another width for
// one of them is another export, refused at load instead of failing at its first prediction.
void requireStyleInputs(const cm::MLModel& model, KokoroAneStage stage) {
    constexpr std::int64_t width = KokoroAneConstants::voicePackCols / 2;
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    for (const char* name : {"style_s", "style_timbre"}) {
        const auto it = inputs.find(name);
        if (it == inputs.end() || !it->second.multiArrayConstraint) continue;
        const auto& shape = it->second.multiArrayConstraint->shape;
        if (shape.size() == 2 && (shape[1] < 0 || shape[1] == width)) continue;
        throw KokoroAneError::unexpectedOutputShape(
            rawValue(stage),
            "input '" + std::string(name) + "' of [1, " + std::to_string(width) + "] (half a voice-pack row)",
            cm::shapeText(shape));
    }
}

// The outputs the synthesis reads from each stage: one renamed or missing in the graph is another
// export, refused at load instead of failing every synthesis.
void requireStageOutputs(const cm::MLModel& model, KokoroAneStage stage) {
    using S = KokoroAneStage;
    const std::string name(rawValue(stage));
    try {
        const auto& d = model.modelDescription();
        switch (stage) {
            case S::albert: cm::requireOutputs(d, name, {"bert_dur"}); break;
            case S::postAlbert: cm::requireOutputs(d, name, {"duration", "d", "t_en"}); break;
            case S::alignment: cm::requireOutputs(d, name, {"en", "asr"}); break;
            case S::prosody: cm::requireOutputs(d, name, {"F0", "N"}); break;
            case S::noise: cm::requireOutputs(d, name, {"x_source_0", "x_source_1"}); break;
            case S::vocoder: cm::requireOutputs(d, name, {"x_pre"}); break;
            case S::tail: cm::requireOutputs(d, name, {"audio"}); break;
        }
    } catch (const cm::ModelOutputError& e) {
        throw KokoroAneError::unexpectedOutputShape(name, "the outputs the synthesis reads", e.what());
    }
}

}  // namespace

void KokoroAneModelStore::loadIfNeeded() {
    Lock lock(mutex_);
    if (!models_.empty()) return;
    const fs::path folder = KokoroAneResourceDownloader::ensureModels(variant_, directory_);
    logger_.info("Loading 7 KokoroAne CoreML models from " + folder.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    std::map<KokoroAneStage, std::shared_ptr<cm::MLModel>> loaded;
    for (KokoroAneStage stage : allCases<KokoroAneStage>) {
        const std::string bundle(bundleName(stage));
        const fs::path path = folder / bundle;
        std::error_code ec;
        if (!fs::exists(path, ec)) throw KokoroAneError::modelNotLoaded(bundle);
        cm::MLModelConfiguration configuration;
        configuration.computeUnits = unitsFor(computeUnits_, stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto began = std::chrono::steady_clock::now();
        loaded[stage] = cm::MLModel::load(path, configuration);
        requireStyleInputs(*loaded[stage], stage);
        requireStageOutputs(*loaded[stage], stage);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        logger_.info("  loaded " + bundle + " in " + formatted("%.0f", ms) + " ms");
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("All 7 KokoroAne models loaded in " + formatted("%.2f", total) + "s");
    auto vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / "vocab.json"));
    logger_.info("Loaded vocab (" + std::to_string(vocab->map.size()) + " entries)");
    models_ = std::move(loaded);
    vocab_ = std::move(vocab);
    repoDirectory_ = folder;
    voicePackLocked(std::string(defaultVoice(variant_)));
}

bool KokoroAneModelStore::isLoaded() const {
    Lock lock(mutex_);
    return models_.size() == allCases<KokoroAneStage>.size() && vocab_ != nullptr;
}

std::shared_ptr<cm::MLModel> KokoroAneModelStore::model(KokoroAneStage stage) const {
    Lock lock(mutex_);
    const auto it = models_.find(stage);
    if (it == models_.end()) throw KokoroAneError::modelNotLoaded(bundleName(stage));
    return it->second;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
    Lock lock(mutex_);
    if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
    return vocab_;
}

std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(const std::string& voice) {
    Lock lock(mutex_);
    return voicePackLocked(voice);
}

std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePackLocked(const std::string& voice) {
    if (auto it = voicePacks_.find(voice); it != voicePacks_.end()) return it->second;
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
    const fs::path file = KokoroAneResourceDownloader::ensureVoicePack(voice, *repoDirectory_, variant_);
    auto pack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(file));
    voicePacks_[voice] = pack;
    logger_.info("Loaded voice pack '" + voice + "'");
    return pack;
}

void KokoroAneModelStore::cleanup() {
    Lock lock(mutex_);
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    spanishLexiconRetryAfter_.reset();
}

std::optional<fs::path> KokoroAneModelStore::repoDirectory() const {
    Lock lock(mutex_);
    return repoDirectory_;
}

void KokoroAneModelStore::setClock(Clock clock) {
    Lock lock(mutex_);
    clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point KokoroAneModelStore::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

}  // namespace vocalith
