#include "CohereTokenizer.hpp"
#include "tavro/InputFile.hpp"

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"
#include "tavro/VocabularyFile.hpp"

#include "CohereLoadError.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"

namespace wordloom {

namespace {

// The pieces of vocab.json, an array of strings in id order, at most `maxPieces` of them. The count
// is checked before any piece is copied, and the pieces go straight into id order: a file of many
// short pieces then costs its parsed value and no more.
// The reader's own errors (JsonFileError, naming the file) pass unchanged.
std::vector<std::string> readVocabulary(const std::string& path, std::int64_t maxPieces) {
    const auto doc = tavro::JsonDocument::read(path, tavro::input_kind::vocabulary);
    const auto& root = doc.root();
    if (!root.is_array()) throw std::runtime_error("vocab.json: expected an array of strings");
    if (static_cast<std::uint64_t>(root.size()) > static_cast<std::uint64_t>(std::max<std::int64_t>(maxPieces, 0)))
        throw CohereLoadError("vocab.json holds " + std::to_string(root.size()) + " pieces, more than vocab_size " +
                              std::to_string(maxPieces));
    std::vector<std::string> pieces;
    pieces.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i)
        pieces.push_back(tavro::jsonString(root[i], doc.name(), "[" + std::to_string(i) + "]"));
    return pieces;
}

// Generation stops at the end of the text, and every prompt piece is looked up by its text: one
// missing end, or a control piece that also stands at a second id, reads as words of the transcript.
constexpr tavro::SpecialPiece kSpecials[] = {
    {"<|endoftext|>", std::nullopt},
    {"<|nospeech|>", std::nullopt, false},
    {"<|startofcontext|>", std::nullopt, false},
    {"<|startoftranscript|>", std::nullopt, false},
    {"<|emo:undefined|>", std::nullopt, false},
    {"<|pnc|>", std::nullopt, false},
    {"<|nopnc|>", std::nullopt, false},
    {"<|noitn|>", std::nullopt, false},
    {"<|notimestamp|>", std::nullopt, false},
    {"<|nodiarize|>", std::nullopt, false},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CohereTokenizer::CohereTokenizer(const std::string& vocabularyPath, std::int64_t maxPieces)
    : CohereTokenizer(readVocabulary(vocabularyPath, maxPieces)) {}

CohereTokenizer::CohereTokenizer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    tavro::SpecialPieceCheck check(kSpecials);
    for (std::size_t id = 0; id < pieces_.size(); ++id) check.see(static_cast<std::int64_t>(id), pieces_[id]);
    if (const auto problem = check.problem())
        throw tavro::JsonFileError(tavro::JsonFileError::Reason::field, "vocab.json", {}, "vocab.json: " + *problem);
    for (std::size_t id = 0; id < pieces_.size(); ++id) {
        const auto i = static_cast<std::int32_t>(id);
        idForPiece_[pieces_[id]] = i;
        if (isControlPiece(pieces_[id])) specialIDs_.insert(i);
    }
}

bool CohereTokenizer::isControlPiece(const std::string& p) {
    if (p.size() >= 4 && p.rfind("<|", 0) == 0 && p.compare(p.size() - 2, 2, "|>") == 0) return true;
    return p == "<unk>" || p == "<pad>" || p == "<s>" || p == "</s>";
}

std::vector<std::int32_t> CohereTokenizer::idsForPieces(const std::vector<std::string>& pieces) const {
    std::vector<std::int32_t> ids;
    for (const auto& p : pieces)
        if (const auto id = tokenID(p)) ids.push_back(*id);
    return ids;
}

std::vector<std::int32_t> CohereTokenizer::promptPrefixIDs() const {
    return idsForPieces({"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>"});
}

std::vector<std::int32_t> CohereTokenizer::promptIDs(const std::string& language, bool punctuation) const {
    const std::string lang = "<|" + language + "|>";
    return idsForPieces({"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", lang, lang,
                         punctuation ? "<|pnc|>" : "<|nopnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>"});
}

std::optional<std::int32_t> CohereTokenizer::languageTokenID(const std::string& language) const {
    return tokenID("<|" + language + "|>");
}

// Present: every vocabulary is checked for it when it is made.
std::int32_t CohereTokenizer::endOfTextID() const { return *tokenID("<|endoftext|>"); }

std::optional<std::int32_t> CohereTokenizer::tokenID(const std::string& piece) const {
    const auto it = idForPiece_.find(piece);
    if (it == idForPiece_.end()) return std::nullopt;
    return it->second;
}

std::string CohereTokenizer::decode(const std::vector<std::int32_t>& ids) const {
    static const std::string kMarker = "\xE2\x96\x81";  // U+2581
    std::string bytes;
    for (const std::int32_t id : ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= pieces_.size() || specialIDs_.count(id)) continue;
        const std::string& p = pieces_[static_cast<std::size_t>(id)];
        if (p.size() == 6 && p.rfind("<0x", 0) == 0 && p[5] == '>') {
            const int hi = hexDigit(p[3]), lo = hexDigit(p[4]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                continue;
            }
        }
        std::size_t at = 0;
        while (true) {
            const std::size_t m = p.find(kMarker, at);
            if (m == std::string::npos) {
                bytes.append(p, at, std::string::npos);
                break;
            }
            bytes.append(p, at, m - at);
            bytes.push_back(' ');
            at = m + kMarker.size();
        }
    }
    // Unicode's rules: one U+FFFD per maximal ill-formed subpart, and White_Space trimmed.
    const std::string text = tavro::utf8::repaired(bytes);
    return std::string(tavro::trimmedWhiteSpace(text));
}

}  // namespace wordloom
