#include "asr/Tokenizer.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "asr/PieceText.hpp"
#include "runtime/FileContents.hpp"

namespace vocalith {

std::optional<std::int64_t> Tokenizer::parseTokenId(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes "-" but not "+"; parse the digits and apply the sign ourselves.
    std::string_view body = key.front() == '+' ? key.substr(1) : key;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return value;
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    std::string text;
    try {
        text = readFileContents(vocabPath);
    } catch (const std::filesystem::filesystem_error&) {
        throw TokenizerError(TokenizerError::Kind::fileUnreadable, "Cannot read vocabulary file " + vocabPath.string());
    }
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw TokenizerError(TokenizerError::Kind::invalidJSON, e.what());
    }
    if (!json.is_object()) {
        throw TokenizerError(TokenizerError::Kind::unexpectedFormat, "Vocabulary file is not a JSON object");
    }
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            throw TokenizerError(TokenizerError::Kind::unexpectedFormat,
                                 "Vocabulary entry \"" + key + "\" is not a string");
        }
        vocab_.emplace(key, value.get<std::string>());
    }
    for (const auto& [key, value] : vocab_) {
        auto id = parseTokenId(key);
        if (!id || *id < INT32_MIN || *id > INT32_MAX) continue;
        idToToken_[static_cast<int>(*id)] = value;
    }
}

std::string Tokenizer::decode(const std::vector<int>& ids) const {
    std::string text;
    for (int id : ids) {
        auto it = idToToken_.find(id);
        if (it != idToToken_.end()) text += it->second;
    }
    return PieceText::trimmingHorizontalWhitespace(PieceText::replacingWordMarks(text));
}

std::optional<std::string> Tokenizer::piece(int id) const {
    auto it = idToToken_.find(id);
    if (it == idToToken_.end()) return std::nullopt;
    return it->second;
}

}  // namespace vocalith
