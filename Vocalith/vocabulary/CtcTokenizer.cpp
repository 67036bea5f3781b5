#include "vocabulary/CtcTokenizer.hpp"

#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;

CtcTokenizerError CtcTokenizerError::tokenizerNotFound(const fs::path& folder) {
    return {Case::tokenizerNotFound, "tokenizer.json not found at " + folder.string()};
}
CtcTokenizerError CtcTokenizerError::missingFile(const std::string& name, const fs::path& folder) {
    return {Case::missingFile, "Missing required file '" + name + "' in " + folder.string()};
}
CtcTokenizerError CtcTokenizerError::initializationFailed(const std::exception& underlying) {
    return {Case::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + std::string(underlying.what())};
}
CtcTokenizerError CtcTokenizerError::applicationSupportNotFound() {
    return {Case::applicationSupportNotFound, "Application Support directory not found"};
}

fs::path CtcTokenizer::getCtcModelDirectory() {
    const fs::path support = MLModelConfigurationUtils::applicationSupportDirectory();
    // Without a home folder the platform has no per-user folder to offer.
    if (!support.is_absolute()) throw Error::applicationSupportNotFound();
    return support / "Vocalith" / "Models" / "parakeet-ctc-110m-coreml";
}

std::shared_ptr<CtcTokenizer> CtcTokenizer::load() { return load(getCtcModelDirectory()); }

std::shared_ptr<CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder / "tokenizer.json", ec)) throw Error::tokenizerNotFound(folder);
    try {
        return std::make_shared<CtcTokenizer>(Key{}, BpeTokenizer::load(folder));
    } catch (const std::exception& e) {
        throw Error::initializationFailed(e);
    }
}

std::vector<std::int64_t> CtcTokenizer::encode(const std::string& text) const {
    return bpeTokenizer_->encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(const std::string& text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(const std::string& text) const {
    auto with = encode(text);
    auto without = encodeWithoutBoundary(text);
    if (with == without) return {std::move(with)};
    return {std::move(with), std::move(without)};
}

}  // namespace vocalith
