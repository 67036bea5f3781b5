#include "tts/supertonic3/Supertonic3Error.hpp"

#include "tts/supertonic3/Supertonic3Constants.hpp"

namespace vocalith {

namespace {
std::string str(std::string_view text) { return std::string(text); }
}  // namespace

std::string Supertonic3Error::listText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

Supertonic3Error Supertonic3Error::modelFileNotFound(std::string_view name) {
    return {Case::modelFileNotFound, "Supertonic3 model file not found: " + str(name)};
}
Supertonic3Error Supertonic3Error::corruptedModel(std::string_view name, std::string_view underlying) {
    return {Case::corruptedModel, "Supertonic3 model appears corrupted: " + str(name) + " (" + str(underlying) + ")"};
}
Supertonic3Error Supertonic3Error::downloadFailed(std::string_view detail) {
    return {Case::downloadFailed, "Supertonic3 download failed: " + str(detail)};
}
Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string_view code) {
    std::string joined;
    for (auto l : Supertonic3Constants::availableLanguages) {
        if (!joined.empty()) joined += ", ";
        joined += l;
    }
    return {Case::unsupportedLanguage, "Supertonic3 unsupported language '" + str(code) + "'. Available: " + joined};
}
Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string_view path, std::string_view underlying) {
    return {Case::voiceStyleLoadFailed, "Supertonic3 voice style load failed at " + str(path) + ": " + str(underlying)};
}
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string_view component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
    return {Case::voiceStyleShapeMismatch, "Supertonic3 voice style " + str(component) + " shape mismatch: expected " +
                                               listText(expected) + ", got " + listText(got)};
}
Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string_view detail) {
    return {Case::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + str(detail)};
}
Supertonic3Error Supertonic3Error::configLoadFailed(std::string_view detail) {
    return {Case::configLoadFailed, "Supertonic3 tts.json load failed: " + str(detail)};
}
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    return {Case::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                   " chars; max chunk length is " + std::to_string(maxLength) + "."};
}
Supertonic3Error Supertonic3Error::inferenceFailed(std::string_view stage, std::string_view underlying) {
    return {Case::inferenceFailed, "Supertonic3 " + str(stage) + " inference failed: " + str(underlying)};
}
Supertonic3Error Supertonic3Error::invalidTensorShape(std::string_view stage, std::string_view expected,
                                                      std::string_view got) {
    return {Case::invalidTensorShape,
            "Supertonic3 " + str(stage) + " tensor shape mismatch: expected " + str(expected) + ", got " + str(got)};
}
Supertonic3Error Supertonic3Error::notInitialized() {
    return {Case::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}
Supertonic3Error Supertonic3Error::emptyText() {
    return {Case::emptyText, "Supertonic3 received empty text after normalization."};
}

}  // namespace vocalith
