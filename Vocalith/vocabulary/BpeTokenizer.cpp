#include "vocabulary/BpeTokenizer.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "runtime/BytePairMerge.hpp"
#include "runtime/JsonInteger.hpp"
#include "runtime/StringUtils.hpp"
#include "models/JsonFileRefusal.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr const char* kMarker = "\xE2\x96\x81";  // U+2581
}  // namespace

BpeTokenizerError BpeTokenizerError::fileNotFound(const fs::path& url) {
    return {Case::fileNotFound, url.string(), "tokenizer.json not found at " + url.string()};
}
BpeTokenizerError BpeTokenizerError::invalidJSON(const std::string& message) {
    return {Case::invalidJSON, message, "Invalid JSON: " + message};
}
BpeTokenizerError BpeTokenizerError::missingField(const std::string& name) {
    return {Case::missingField, name, "Missing required field: " + name};
}
BpeTokenizerError BpeTokenizerError::unsupportedTokenizerType(const std::string& type) {
    return {Case::unsupportedTokenizerType, type, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."};
}

std::shared_ptr<BpeTokenizer> BpeTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) throw Error::fileNotFound(file);
    const auto doc = readJsonAs([](const std::string& m) { return Error::invalidJSON(m); },
                                [&] { return tavro::JsonDocument::read(file, tavro::input_kind::tokenizer); });
    const json& root = doc.root();
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    auto tokenizer = std::make_shared<BpeTokenizer>(Key{});
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
    for (const auto& [piece, id] : vocab->items()) {
        const auto value = jsonInt64(id);
        if (!value) throw Error::missingField("model.vocab");
        tokenizer->vocab_[piece] = *value;
    }
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
    for (const auto& entry : *merges)
        if (!entry.is_string()) throw Error::missingField("model.merges");
    for (const auto& entry : *merges) {
        const std::string& line = entry.get_ref<const std::string&>();
        const std::size_t begin = line.find_first_not_of(' ');
        if (begin == std::string::npos) continue;
        const std::size_t space = line.find(' ', begin);
        if (space == std::string::npos) continue;
        std::string left = line.substr(begin, space - begin);
        std::string right = line.substr(space + 1);
        if (left.empty() || right.empty()) continue;
        tokenizer->ranks_.emplace(std::make_pair(left, right), tokenizer->merges_.size());
        tokenizer->merges_.emplace_back(std::move(left), std::move(right));
    }
    if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
        for (const auto& token : *added) {
            if (!token.is_object()) continue;
            const auto content = token.find("content");
            const auto id = token.find("id");
            if (content == token.end() || !content->is_string() || id == token.end()) continue;
            const auto value = jsonInt64(*id);
            if (!value) continue;
            tokenizer->addedTokens_[content->get<std::string>()] = *value;
        }
    }
    return tokenizer;
}

std::size_t BpeTokenizer::rankOf(const std::string& left, const std::string& right) const {
    const auto it = ranks_.find({left, right});
    return it == ranks_.end() ? std::numeric_limits<std::size_t>::max() : it->second;
}

std::vector<std::int64_t> BpeTokenizer::encode(const std::string& text, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
    std::string normalized = StringUtils::nfkc(StringUtils::lowercased(text));
    std::string marked;
    if (prependWordBoundary) marked = kMarker;
    for (char c : normalized) {
        if (c == ' ')
            marked += kMarker;
        else
            marked += c;
    }
    std::vector<std::string> pieces = StringUtils::graphemes(marked);

    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    pieces = mergeBytePairs(
        std::move(pieces),
        [this](const std::string& left, const std::string& right) -> std::optional<std::int64_t> {
            const std::size_t rank = rankOf(left, right);
            if (rank == none) return std::nullopt;
            return static_cast<std::int64_t>(rank);
        },
        BytePairSteps::everyOccurrence);

    const auto lookup = [](const std::unordered_map<std::string, std::int64_t>& map,
                           const std::string& key) -> std::optional<std::int64_t> {
        const auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    };
    std::vector<std::int64_t> ids;
    ids.reserve(pieces.size());
    for (const auto& piece : pieces) {
        auto id = lookup(addedTokens_, piece);
        if (!id) id = lookup(vocab_, piece);
        if (!id) id = lookup(addedTokens_, "<unk>");
        if (!id) id = lookup(vocab_, "<unk>");
        ids.push_back(id.value_or(0));
    }
    return ids;
}

}  // namespace vocalith
