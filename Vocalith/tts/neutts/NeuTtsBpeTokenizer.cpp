#include "tts/neutts/NeuTtsBpeTokenizer.hpp"

#include <nlohmann/json.hpp>

#include "foundation/NSError.hpp"
#include "runtime/BytePairMerge.hpp"
#include "models/JsonFileRefusal.hpp"
#include "tavro/JsonFields.hpp"
#include "tts/ByteLevelSymbols.hpp"
#include "tts/textfront/TextFrontText.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A split pattern comes from the file: it may take this many steps of the matching engine per
// character of the text it splits (the usual patterns take at most sixteen, on runs of digits or of
// blanks before a word), so that one that backtracks in the square of the text fails as the file's
// fault within a fraction of a second per 30 KB instead of taking minutes.
constexpr std::int32_t kSplitStepsPerUnit = 200;

std::optional<std::string> patternOf(const json& preTokenizer) {
    if (!preTokenizer.is_object()) return std::nullopt;
    const auto type = preTokenizer.find("type");
    if (type == preTokenizer.end() || !type->is_string() || type->get<std::string>() != "Split") return std::nullopt;
    const auto pattern = preTokenizer.find("pattern");
    if (pattern == preTokenizer.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

std::optional<std::string> extractSplitPattern(const json& root) {
    const auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return std::nullopt;
    if (auto own = patternOf(*pre)) return own;
    const auto list = pre->find("pretokenizers");
    if (list == pre->end() || !list->is_array()) return std::nullopt;
    for (const auto& element : *list) {
        if (auto found = patternOf(element)) return found;
    }
    return std::nullopt;
}

}  // namespace

NeuTtsBpeTokenizer::TokenizerError::TokenizerError(std::string detail)
    : std::runtime_error("Malformed tokenizer.json: " + detail), detail_(std::move(detail)) {}

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(
    const std::string& detail) {
    return TokenizerError(detail);
}

std::array<std::string, 256> NeuTtsBpeTokenizer::bytesToUnicode() { return byteLevelSymbols(); }

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const fs::path& tokenizerJsonURL) {
    const auto doc =
        readJsonAs([](const std::string& m) { return TokenizerError::malformedTokenizerJson(m); },
                   [&] { return tavro::JsonDocument::read(tokenizerJsonURL, tavro::input_kind::tokenizer); });
    const json& root = doc.root();
    if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object())
        throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    // An id is typed input: one of another type or not whole is refused naming the file and the
    // entry, not skipped (the text would lose the symbol's tokens without a word).
    const tavro::JsonFields vocabFields(*vocab, doc.name(), "model.vocab");
    for (const auto& [symbol, id] : vocab->items()) {
        try {
            vocab_[symbol] = vocabFields.integerValue(id, vocabFields.path(symbol));
        } catch (const tavro::JsonFileError& e) {
            throw TokenizerError::malformedTokenizerJson(e.what());
        }
    }
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array())
        throw TokenizerError::malformedTokenizerJson("missing model.merges");
    std::int64_t rank = 0;
    for (const auto& entry : *merges) {
        // Both the "a b" and the ["a", "b"] forms occur; anything else still takes its rank.
        if (entry.is_string()) {
            mergeRank_[entry.get<std::string>()] = rank;
        } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
            mergeRank_[entry[0].get<std::string>() + " " + entry[1].get<std::string>()] = rank;
        }
        ++rank;
    }
    if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
        for (std::size_t i = 0; i < added->size(); ++i) {
            const json& token = (*added)[i];
            if (!token.is_object()) continue;
            const auto content = token.find("content");
            const auto id = token.find("id");
            if (content == token.end() || !content->is_string() || id == token.end() || id->is_null()) continue;
            try {
                addedTokens_[content->get<std::string>()] =
                    tavro::jsonInteger(*id, doc.name(), "added_tokens[" + std::to_string(i) + "].id");
            } catch (const tavro::JsonFileError& e) {
                throw TokenizerError::malformedTokenizerJson(e.what());
            }
        }
    }
    splitPattern_ = extractSplitPattern(root).value_or(defaultSplitPattern);
    try {
        splitRegex_ = std::make_unique<textfront::Regex>(textfront::toUtf16(splitPattern_), false, kSplitStepsPerUnit);
    } catch (const std::logic_error&) {
        platform::foundation::UserInfo info;
        info.localizedDescription = "The value \u201C" + splitPattern_ + "\u201D is invalid.";
        throw platform::foundation::NSError(platform::foundation::NSCocoaErrorDomain, 2048, info);
    }
    byteChars_ = bytesToUnicode();
}

NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;

std::optional<std::int64_t> NeuTtsBpeTokenizer::specialTokenId(const std::string& token) const {
    if (const auto it = addedTokens_.find(token); it != addedTokens_.end()) return it->second;
    if (const auto it = vocab_.find(token); it != vocab_.end()) return it->second;
    return std::nullopt;
}

std::vector<std::string> NeuTtsBpeTokenizer::preTokenize(const std::string& text) const {
    std::vector<std::string> pieces;
    const std::u16string input = textfront::toUtf16(text);
    std::vector<textfront::Regex::Match> matches;
    try {
        matches = splitRegex_->allMatches(input);
    } catch (const textfront::Regex::Failure& e) {
        // Past its step budget or the matcher's room: the pattern's fault, not the text's.
        throw TokenizerError::malformedTokenizerJson("tokenizer.json: the split pattern could not split the text: " +
                                                     std::string(e.what()));
    }
    for (const auto& m : matches) {
        if (m.end == m.start) continue;  // an empty match holds no bytes
        pieces.push_back(textfront::toUtf8(std::u16string_view(input).substr(
            static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end - m.start))));
    }
    return pieces;
}

std::vector<std::string> NeuTtsBpeTokenizer::mapBytes(const std::string& piece) const {
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const unsigned char byte : piece) symbols.push_back(byteChars_[byte]);
    return symbols;
}

std::vector<std::string> NeuTtsBpeTokenizer::bpe(std::vector<std::string> symbols) const {
    return mergeBytePairs(std::move(symbols), mergeRank_);
}

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(const std::string& text) const {
    std::vector<std::int64_t> ids;
    for (const auto& piece : preTokenize(text)) {
        for (const auto& symbol : bpe(mapBytes(piece))) {
            if (const auto it = vocab_.find(symbol); it != vocab_.end()) ids.push_back(it->second);
        }
    }
    return ids;
}

}  // namespace vocalith
