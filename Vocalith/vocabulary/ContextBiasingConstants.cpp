#include "vocabulary/ContextBiasingConstants.hpp"

#include <cstdlib>
#include <locale.h>

#include "asr/Tokenizer.hpp"
#include "models/TextUtils.hpp"

namespace vocalith {

namespace {
std::optional<std::string> envValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}
}  // namespace

std::optional<std::int64_t> ContextBiasingConstants::envInt(const std::string& name) {
    auto value = envValue(name);
    if (!value) return std::nullopt;
    return Tokenizer::parseTokenId(*value);
}

std::optional<float> ContextBiasingConstants::envFloat(const std::string& name) {
    auto value = envValue(name);
    if (!value || value->empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(value->front());
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    // strtof in the POSIX locale, whatever the process locale is.
    locale_t posix = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (!posix) return std::nullopt;
    char* end = nullptr;
    const float parsed = ::strtof_l(value->c_str(), &end, posix);
    ::freelocale(posix);
    if (end == value->c_str() || *end != '\0') return std::nullopt;
    return parsed;
}

std::optional<bool> ContextBiasingConstants::envBool(const std::string& name) {
    auto value = envValue(name);
    if (!value) return std::nullopt;
    const std::string lower = text::lowercasedASCII(*value);
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    return envInt("VOCA_CBW_TAPER_PIVOT").value_or(1);
}
float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat("VOCA_CBW_TAPER_EXP").value_or(2.0f);
}
float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat("VOCA_SPOTTER_MIN_SIM").value_or(0.0f);
}
float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("VOCA_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}
bool ContextBiasingConstants::defaultSpotterRescueEnabled() { return envBool("VOCA_SPOTTER_RESCUE").value_or(true); }

ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t vocabSize) {
    float minSimilarity = 0.5f;
    if (vocabSize > extraLargeVocabThreshold)
        minSimilarity = 0.6f;
    else if (vocabSize > largeVocabThreshold)
        minSimilarity = 0.55f;
    return {minSimilarity, 4.5f};
}

}  // namespace vocalith
