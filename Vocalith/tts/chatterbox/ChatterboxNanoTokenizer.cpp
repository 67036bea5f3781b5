#include "tts/chatterbox/ChatterboxNanoTokenizer.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "runtime/StringUtils.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/chatterbox/ChatterboxTokenizer.hpp"
#include "runtime/BytePairMerge.hpp"
#include "tts/textfront/TextFrontText.hpp"
#include "tts/ByteLevelSymbols.hpp"
#include "tavro/Utf8.hpp"
#include "runtime/FileContents.hpp"
#include "runtime/JsonInteger.hpp"
#include "models/JsonFileRefusal.hpp"

namespace vocalith {
namespace {

using json = nlohmann::json;

constexpr char16_t splitPattern[] =
    u"'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";


// A JSON object of string to integer id, in the parser's order.
std::vector<std::pair<std::string, std::int64_t>> readIdObject(const std::filesystem::path& url) {
    const auto doc = readJsonAs([](const std::string& m) { return ChatterboxError::malformedAsset(m); },
                                [&] { return tavro::JsonDocument::read(url, tavro::input_kind::tokenizer); });
    const json& root = doc.root();
    const std::string name = url.filename().string();
    if (!root.is_object()) throw ChatterboxError::malformedAsset(name + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& [key, value] : root.items()) {
        std::int64_t id = 0;
        if (!jsonInt64(value, id)) throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + key + "'");
        out.emplace_back(key, id);
    }
    return out;
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL) {
    for (auto& [symbol, id] : readIdObject(vocabURL)) vocab_.emplace(std::move(symbol), id);

    const std::string merges = readFileContents(mergesURL);
    if (!tavro::utf8::isValid(merges)) {
        throw std::filesystem::filesystem_error("merges file is not valid UTF-8", mergesURL,
                                                std::make_error_code(std::errc::illegal_byte_sequence));
    }
    std::int64_t rank = 0;
    std::size_t start = 0;
    while (start <= merges.size()) {
        std::size_t end = merges.find('\n', start);
        if (end == std::string::npos) end = merges.size();
        const std::string line = merges.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        mergeRank_[line] = rank++;
    }

    std::vector<std::pair<std::size_t, AddedToken>> keyed;
    for (auto& [content, id] : readIdObject(addedTokensURL)) {
        // Empty content would match at every position without consuming a character.
        if (content.empty()) {
            throw ChatterboxError::malformedAsset(addedTokensURL.filename().string() + ": empty content for id " +
                                                  std::to_string(id));
        }
        const std::size_t length = StringUtils::graphemes(content).size();
        keyed.emplace_back(length, AddedToken{std::move(content), id});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [count, token] : keyed) {
        addedTokenGraphemes_.push_back(StringUtils::canonicalGraphemes(token.content));
        if (!addedTokenGraphemes_.back().empty())
            addedTokensByFirst_[addedTokenGraphemes_.back().front()].push_back(addedTokens_.size());
        addedTokens_.push_back(std::move(token));
    }

    splitRegex_ = std::make_unique<textfront::Regex>(splitPattern, false);
    byteChars_ = bytesToUnicode();
}

ChatterboxNanoTokenizer::~ChatterboxNanoTokenizer() = default;

std::array<std::string, 256> ChatterboxNanoTokenizer::bytesToUnicode() { return byteLevelSymbols(); }

void ChatterboxNanoTokenizer::validate(std::int64_t rows) const {
    const auto outside = [rows](std::int64_t id) { return id < 0 || id >= rows; };
    for (const auto& [symbol, id] : vocab_) {
        if (outside(id)) {
            throw ChatterboxError::malformedAsset("vocab id " + std::to_string(id) + " for '" + symbol +
                                                  "' outside 0..<" + std::to_string(rows));
        }
    }
    for (const auto& t : addedTokens_) {
        if (outside(t.id)) {
            throw ChatterboxError::malformedAsset("added-token id " + std::to_string(t.id) + " for '" + t.content +
                                                  "' outside 0..<" + std::to_string(rows));
        }
    }
}

std::string ChatterboxNanoTokenizer::puncNorm(const std::string& raw) {
    if (raw.empty()) return "You need to add some text for me to talk.";
    std::string text = ChatterboxTokenizer::collapsingWhitespace(ChatterboxTokenizer::capitalizingLowercaseFirst(raw));
    static const std::pair<const char*, const char*> replacements[] = {
        {"\u2026", ", "}, {":", ","},      {"\u2014", "-"}, {"\u2013", "-"}, {" ,", ","},
        {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
    };
    for (const auto& [find, with] : replacements) ChatterboxTokenizer::replaceAll(text, find, with);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty()) {
        const char last = text.back();
        if (last != '.' && last != '!' && last != '?' && last != '-' && last != ',') text += ".";
    }
    return text;
}

std::vector<ChatterboxNanoTokenizer::Segment> ChatterboxNanoTokenizer::splitAddedTokens(const std::string& text) const {
    // Compared in canonical form; the text itself goes on as written.
    const std::vector<std::string> chars = StringUtils::graphemes(text);
    // One pass gives each cluster's canonical form; cluster by cluster only where the two passes
    // disagree on the clusters.
    std::vector<std::string> canonical = StringUtils::canonicalGraphemes(text);
    if (canonical.size() != chars.size()) {
        canonical.clear();
        canonical.reserve(chars.size());
        for (const auto& c : chars) {
            std::string joined;
            for (const auto& part : StringUtils::canonicalGraphemes(c)) joined += part;
            canonical.push_back(std::move(joined));
        }
    }
    return splitAtAddedTokens(chars, canonical, addedTokens_, addedTokenGraphemes_,
                              [&](std::size_t i, const auto& take) {
                                  const auto candidates = addedTokensByFirst_.find(canonical[i]);
                                  if (candidates == addedTokensByFirst_.end()) return;
                                  for (const std::size_t t : candidates->second)
                                      if (take(t)) return;
                              });
}

std::vector<std::string> ChatterboxNanoTokenizer::pieces(const std::string& text) const {
    const std::u16string wide = textfront::toUtf16(text);
    std::vector<std::string> out;
    for (const auto& m : splitRegex_->allMatches(wide)) {
        out.push_back(textfront::toUtf8(std::u16string_view(wide).substr(static_cast<std::size_t>(m.start),
                                                                        static_cast<std::size_t>(m.end - m.start))));
    }
    return out;
}

std::vector<std::string> ChatterboxNanoTokenizer::mapBytes(const std::string& piece) const {
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (unsigned char b : piece) symbols.push_back(byteChars_[b]);
    return symbols;
}

std::vector<std::string> ChatterboxNanoTokenizer::bpe(std::vector<std::string> symbols) const {
    return mergeBytePairs(std::move(symbols), mergeRank_);
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(const std::string& text) const {
    return segmentIds(splitAddedTokens(text), [this](const std::string& run, std::vector<std::int64_t>& ids) {
        for (const std::string& piece : pieces(run)) {
            for (const std::string& symbol : bpe(mapBytes(piece))) {
                const auto it = vocab_.find(symbol);
                if (it != vocab_.end()) ids.push_back(it->second);  // unknown symbols are dropped
            }
        }
    });
}

}  // namespace vocalith
