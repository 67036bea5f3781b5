#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "asr/ASRError.hpp"
#include "coreml/MLModel.hpp"
#include "models/TextUtils.hpp"
#include "nemotron/NemotronMultilingualChunkProcessor.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLPredictionOptions;

namespace {

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::int32_t clampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A whole floating-point value with nothing around it.
std::optional<float> parseFloat(const char* text) {
    if (!text || !*text || std::isspace(static_cast<unsigned char>(*text))) return std::nullopt;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (end == text || *end != '\0') return std::nullopt;
    return v;
}

// An optional sign and decimal digits only.
std::optional<std::int64_t> parseInteger(const char* text) {
    if (!text || !*text) return std::nullopt;
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (!*p) return std::nullopt;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

bool isOffWord(const std::string& value) {
    const std::string v = text::lowercasedASCII(value);
    return v == "0" || v == "false" || v == "no";
}

}  // namespace

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<MLModelConfiguration> configuration, std::shared_ptr<NemotronMultilingualChunkDecoder> chunkDecoder)
    : audioConverter_(std::make_unique<AudioConverter>(std::nullopt, false)),
      chunkDecoder_(chunkDecoder ? std::move(chunkDecoder) : std::make_shared<NemotronMultilingualChunkProcessor>()),
      mlConfiguration_(configuration ? *configuration : MLModelConfigurationUtils::defaultConfiguration()) {
    s_.decode.lastToken = clampToInt32(s_.config.blankIdx);
    s_.currentPromptId = clampToInt32(s_.config.defaultPromptId);
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

void StreamingNemotronMultilingualAsrManager::setChunkDecoder(std::shared_ptr<NemotronMultilingualChunkDecoder> d) {
    std::lock_guard lock(mutex_);
    chunkDecoder_ = std::move(d);
}

NemotronMultilingualChunkDecoder& StreamingNemotronMultilingualAsrManager::chunkDecoder() {
    if (!chunkDecoder_) throw ASRError::processingFailed("No multilingual chunk decoder is set");
    return *chunkDecoder_;
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    s_.partialCallback = std::move(callback);
}

void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& language) {
    std::lock_guard lock(mutex_);
    s_.currentPromptId = clampToInt32(s_.config.promptId(language));
    s_.currentLanguageCode = language;
    logger_.info("Prompt id set to " + std::to_string(s_.currentPromptId) + " for language " +
                 language.value_or("auto"));
    if (s_.useForcedPrefix) {
        try {
            applyForcedPrefixIfNeeded();
        } catch (const std::exception& e) {
            logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    std::lock_guard lock(mutex_);
    s_.useForcedPrefix = enabled;
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) {
        try {
            applyForcedPrefixIfNeeded();
        } catch (const std::exception& e) {
            logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
        }
    }
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(mutex_);
    return s_.useForcedPrefix;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int32_t promptId) {
    std::lock_guard lock(mutex_);
    s_.currentPromptId = promptId;
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    std::lock_guard lock(mutex_);
    return s_.currentPromptId;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::languageCode() const {
    std::lock_guard lock(mutex_);
    return s_.currentLanguageCode;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(mutex_);
    return s_.decode.firstDetectedLanguage;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool value) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = value;
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return s_.config;
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

NemotronMultilingualDecodeCounters StreamingNemotronMultilingualAsrManager::counters() const {
    std::lock_guard lock(mutex_);
    return s_.counters;
}

std::int64_t StreamingNemotronMultilingualAsrManager::detectedBlankSpanCount() const {
    std::lock_guard lock(mutex_);
    return s_.decode.detectedBlankSpanCount;
}

std::int64_t StreamingNemotronMultilingualAsrManager::blankRescueCount() const {
    std::lock_guard lock(mutex_);
    return s_.decode.blankRescueCount;
}

std::optional<std::filesystem::path> StreamingNemotronMultilingualAsrManager::modelDirectory() const {
    std::lock_guard lock(mutex_);
    return modelDirectory_;
}

std::size_t StreamingNemotronMultilingualAsrManager::pendingSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size() - audioBufferOffset_;
}

std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                             const std::optional<std::string>& language) {
    const std::string trimmed(tavro::trimmedAscii(text));
    if (trimmed.empty()) return text;
    const std::string result = StringUtils::uppercasingFirstCharacter(trimmed);
    static const std::vector<std::string> marks{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
    for (const auto& mark : marks) {
        if (trimmed.size() >= mark.size() && trimmed.compare(trimmed.size() - mark.size(), mark.size(), mark) == 0) {
            return result;
        }
    }
    const bool cjk = language && (language->rfind("zh", 0) == 0 || language->rfind("ja", 0) == 0);
    return result + (cjk ? "\u3002" : ".");
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                  const MLModelConfiguration& base,
                                                                                  const AppLogger& logger) {
    const char* raw = std::getenv(name.c_str());
    if (!raw) return base;
    const std::string value = upper(raw);
    static const std::map<std::string, MLComputeUnits> table{
        {"CPU", MLComputeUnits::cpuOnly},
        {"CPU_ONLY", MLComputeUnits::cpuOnly},
        {"CPU_AND_GPU", MLComputeUnits::cpuAndGPU},
        {"ALL", MLComputeUnits::all},
        {"CPU_AND_NE", MLComputeUnits::cpuAndNeuralEngine},
    };
    auto it = table.find(value);
    if (it == table.end()) {
        logger.warning("Unknown value for " + name + ": " + value + "; ignoring");
        return base;
    }
    MLModelConfiguration chosen;
    chosen.computeUnits = it->second;
    logger.info(name + "=" + value + " \u2192 MLComputeUnits." + std::to_string(platform::coreml::rawValue(it->second)));
    return chosen;
}

const std::vector<std::string>& StreamingNemotronMultilingualAsrManager::loopbackOutputNames() {
    static const std::vector<std::string> names{"h_out", "c_out", "cache_channel_out", "cache_time_out",
                                                "cache_len_out", "mel_cache_out"};
    return names;
}

const std::vector<std::string>& StreamingNemotronMultilingualAsrManager::keptOutputNames() {
    // The encoder's frames outlive its prediction: a prefetched chunk's output is decoded after the
    // next encoder run, so a reused backing would overwrite it.
    static const std::vector<std::string> names{"encoded", "encoder_proj"};
    return names;
}

std::optional<MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(const MLModel* model) {
    if (!model) return std::nullopt;
    auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    MLPredictionOptions options;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
        if (listed(loopbackOutputNames(), name) || listed(keptOutputNames(), name)) continue;
        if (!description.multiArrayConstraint) continue;
        const auto& constraint = *description.multiArrayConstraint;
        // A declared shape is the model's claim: a backing is made, and zero-filled, only for
        // sizes a decode step really gives (the batched scores of a real model hold about 10^5).
        constexpr std::int64_t maxBacking = std::int64_t(1) << 24;
        bool fixed = true;
        std::int64_t count = 1;
        for (auto d : constraint.shape) {
            fixed = fixed && d >= 1 && d <= maxBacking / count;
            if (!fixed) break;
            count *= d;
        }
        if (!fixed) continue;
        try {
            options.outputBackings.emplace(name, MLMultiArray::make(constraint.shape, constraint.dataType));
        } catch (const std::exception&) {
            // Left without a backing.
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

float StreamingNemotronMultilingualAsrManager::parseRescueRmsThreshold(const char* value) {
    return parseFloat(value).value_or(0.0025f);
}

bool StreamingNemotronMultilingualAsrManager::parseBlankRescueEnabled(const char* value) {
    return value == nullptr || isOffWord(value);
}

float StreamingNemotronMultilingualAsrManager::parseVadRmsThreshold(const char* value) {
    auto v = parseFloat(value);
    return v && *v > 0.0f && *v < 1.0f ? *v : 0.0f;
}

std::int64_t StreamingNemotronMultilingualAsrManager::parseVadHangoverChunks(const char* value) {
    auto v = parseInteger(value);
    return v && *v >= 1 ? *v : std::int64_t(2);
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    static const float value = parseRescueRmsThreshold(std::getenv("VOCALITH_RESCUE_RMS_THRESHOLD"));
    return value;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    static const bool value = parseBlankRescueEnabled(std::getenv("VOCALITH_DISABLE_BLANK_RESCUE"));
    return value;
}

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
    static const float value = parseVadRmsThreshold(std::getenv("VOCALITH_VAD_RMS_THRESHOLD"));
    return value;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
    static const std::int64_t value = parseVadHangoverChunks(std::getenv("VOCALITH_VAD_HANGOVER_CHUNKS"));
    return value;
}

}  // namespace vocalith
