#include "CohereTokenizer.hpp"
#include "tavro/InputFile.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace wordloom {

namespace {

std::vector<std::string> readVocabulary(const std::string& path) {
    std::string text;
    try {
        text = tavro::readInputFile(path, tavro::input_kind::vocabulary);
    } catch (const tavro::InputFileError& e) {
        throw std::runtime_error("could not read " + std::string(e.what()));
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path + ": not valid JSON: " + e.what());
    }
    if (!j.is_array()) throw std::runtime_error(path + ": expected an array of strings");
    std::vector<std::string> pieces;
    pieces.reserve(j.size());
    for (const auto& p : j) {
        if (!p.is_string()) throw std::runtime_error(path + ": expected an array of strings");
        pieces.push_back(p.get<std::string>());
    }
    return pieces;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Valid UTF-8 is copied; every invalid sequence becomes U+FFFD.
std::string repairUtf8(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    const auto n = in.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
        bool ok = len > 0 && i + len <= n;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        std::size_t good = 1;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
            good = k + 1;
        }
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // A truncated sequence is replaced as one unit up to its last continuation byte.
            i += len > 1 && good > 1 ? good : 1;
        }
    }
    return out;
}

}  // namespace

CohereTokenizer::CohereTokenizer(const std::string& vocabularyPath) : CohereTokenizer(readVocabulary(vocabularyPath)) {}

CohereTokenizer::CohereTokenizer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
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

std::int32_t CohereTokenizer::endOfTextID() const { return tokenID("<|endoftext|>").value_or(3); }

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
    std::string text = repairUtf8(bytes);
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

}  // namespace wordloom
