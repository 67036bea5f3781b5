// Loading of the LuxTTS lexicon (raw DEFLATE, tab-separated) and of the G2P rules JSON.
#include <unicode/utf8.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "runtime/FileContents.hpp"
#include "tavro/OwnExecutable.hpp"
#include "tts/luxtts/LuxTtsError.hpp"
#include "tts/luxtts/LuxTtsG2p.hpp"
#include "tts/luxtts/LuxTtsText.hpp"
#include "models/JsonFileRefusal.hpp"

namespace vocalith {

namespace {

constexpr const char* kLexiconResource = "luxtts_en_us_lexicon.tsv.zz";
constexpr const char* kAuxResource = "luxtts_en_us_g2p_aux.json";
constexpr std::size_t kLexiconCapacity = 140'000;
// The lexicon is about 5 MB inflated; anything far beyond that is not a lexicon (or is a bomb).
constexpr std::size_t kMaxInflatedBytes = std::size_t{64} << 20;

// Raw DEFLATE (no header, no checksum) with a ceiling on the output; the error text on failure.
std::string inflateRaw(const std::string& compressed, std::string& out) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "cannot initialise the decompressor";
    std::size_t offset = 0;
    char buf[64 * 1024];
    int rc = Z_OK;
    std::string error;
    while (true) {
        if (z.avail_in == 0 && offset < compressed.size()) {
            const std::size_t take = std::min<std::size_t>(compressed.size() - offset, UINT_MAX);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + offset));
            z.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = sizeof buf - z.avail_out;
        if (out.size() + produced > kMaxInflatedBytes) {
            error = "decompressed data exceeds " + std::to_string(kMaxInflatedBytes) + " bytes";
            break;
        }
        out.append(buf, produced);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && offset >= compressed.size()) {
            error = "unexpected end of compressed data";
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = z.msg ? z.msg : zError(rc);
            break;
        }
    }
    inflateEnd(&z);
    if (!error.empty()) out.clear();
    return error;
}

// Strict UTF-8 (no overlong forms, no surrogates); the text is bounded well below 2 GiB.
bool isUtf8(const std::string& text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto byteCount = static_cast<int32_t>(text.size());
    int32_t next = 0;
    while (next < byteCount) {
        UChar32 codePoint = 0;
        U8_NEXT(data, next, byteCount, codePoint);
        if (codePoint < 0) return false;
    }
    return true;
}

std::optional<std::string> optionalField(const std::vector<std::string>& fields, std::size_t index) {
    if (index >= fields.size() || fields[index].empty()) return std::nullopt;
    return fields[index];
}

[[noreturn]] void malformedAux() { throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

bool isObjectOfStrings(const nlohmann::json& j) {
    if (!j.is_object()) return false;
    for (const auto& [k, v] : j.items())
        if (!v.is_string()) return false;
    return true;
}

bool isArrayOfStrings(const nlohmann::json& j) {
    if (!j.is_array()) return false;
    for (const auto& v : j)
        if (!v.is_string()) return false;
    return true;
}

std::optional<std::string> stringMember(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::string> spaceSeparated(const std::string& key) {
    std::vector<std::string> words;
    for (auto& piece : luxtts_text::split(key, ' '))
        if (!piece.empty()) words.push_back(std::move(piece));
    return words;
}

}  // namespace

std::vector<std::filesystem::path> LuxTtsG2p::bundledResourceFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* env = std::getenv("VOCALITH_RESOURCES_DIR"); env && *env) folders.emplace_back(env);
    if (const auto own = tavro::ownExecutableFolder()) {
        const std::filesystem::path folder(*own);
        folders.push_back(folder / "resources");
        folders.push_back(folder.parent_path() / "share" / "vocalith");
    }
    return folders;
}

LuxTtsG2p::LuxTtsG2p() {
    // The two files are one set: both come from the first folder that holds both, never one from each.
    for (const auto& folder : bundledResourceFolders()) {
        std::error_code lexiconError, auxError;
        if (std::filesystem::is_regular_file(folder / kLexiconResource, lexiconError) &&
            std::filesystem::is_regular_file(folder / kAuxResource, auxError)) {
            loadLexicon(folder / kLexiconResource);
            loadAux(folder / kAuxResource);
            return;
        }
    }
    throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
    loadLexicon(lexiconURL);
    loadAux(auxURL);
}

void LuxTtsG2p::loadLexicon(const std::filesystem::path& lexiconURL) {
    const std::string compressed = readFileContents(lexiconURL);
    std::string text;
    if (const std::string error = inflateRaw(compressed, text); !error.empty())
        throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + error);
    if (!isUtf8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");

    entries_.reserve(kLexiconCapacity);
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) {
            const auto fields = luxtts_text::split(std::string_view(text).substr(begin, end - begin), '\t');
            if (fields.size() >= 2) {
                Row row;
                row.mid = fields[1];
                row.final = optionalField(fields, 2);
                row.unstr = optionalField(fields, 3);
                row.vowel = optionalField(fields, 4);
                row.pause = optionalField(fields, 5);
                row.start = optionalField(fields, 6);
                row.rvar = optionalField(fields, 7);
                entries_.insert_or_assign(fields[0], std::move(row));
            }
        }
        begin = end + 1;
    }
}

void LuxTtsG2p::loadAux(const std::filesystem::path& auxURL) {
    const auto doc = readJsonAs([](const std::string& message) { return LuxTtsError::tokenizerFailed(message); },
                                [&] { return tavro::JsonDocument::read(auxURL, tavro::input_kind::vocabulary); });
    const nlohmann::json& root = doc.root();
    if (!root.is_object()) malformedAux();
    const auto member = [&root](const char* key) -> const nlohmann::json& {
        const auto it = root.find(key);
        if (it == root.end()) malformedAux();
        return *it;
    };
    const nlohmann::json& phrases = member("phrases");
    const nlohmann::json& homographs = member("homographs");
    const nlohmann::json& flagSets = member("flag_sets");
    const nlohmann::json& letters = member("letters");
    if (!phrases.is_object() || !homographs.is_object() || !flagSets.is_object() || !isObjectOfStrings(letters))
        malformedAux();
    for (const auto& [key, value] : phrases.items())
        if (!value.is_object()) malformedAux();
    for (const auto& [key, value] : homographs.items())
        if (!isObjectOfStrings(value)) malformedAux();
    for (const auto& [key, value] : flagSets.items())
        if (!isArrayOfStrings(value)) malformedAux();

    for (const auto& [word, forms] : homographs.items()) {
        auto& byFlag = homographs_[word];
        for (const auto& [flag, pron] : forms.items()) byFlag.emplace(flag, pron.get<std::string>());
    }
    for (const auto& [letter, name] : letters.items()) letters_.emplace(letter, name.get<std::string>());

    for (const auto& [key, fields] : phrases.items()) {
        PhraseEntry entry;
        entry.mid = stringMember(fields, "mid");
        entry.midcap = stringMember(fields, "midcap");
        entry.final = stringMember(fields, "final");
        entry.vowel = stringMember(fields, "vowel");
        entry.start = stringMember(fields, "start");
        entry.startcap = stringMember(fields, "startcap");
        entry.rvar = stringMember(fields, "r");
        if (const auto flags = fields.find("flags"); flags != fields.end() && isArrayOfStrings(*flags))
            for (const auto& flag : *flags)
                if (flag.get<std::string>() == "$atend") entry.atEndOnly = true;
        entry.flagWords = spaceSeparated(key);
        const std::size_t words = entry.flagWords.size();
        maxPhraseLength_ = std::max(maxPhraseLength_, words);
        if (phraseLengths_.size() <= words) phraseLengths_.resize(words + 1, false);
        phraseLengths_[words] = true;
        phrases_.insert_or_assign(key, std::move(entry));
    }

    const auto set = [&flagSets](const char* name) {
        WordSet out;
        if (const auto it = flagSets.find(name); it != flagSets.end())
            for (const auto& word : *it) out.insert(word.get<std::string>());
        return out;
    };
    verbf_ = set("verbf");
    verbsf_ = set("verbsf");
    nounf_ = set("nounf");
    pastf_ = set("pastf");
    verbextend_ = set("verbextend");
    pauseWords_ = set("pause");
    for (const auto& word : set("brk")) pauseWords_.insert(word);
    allcapsWords_ = set("allcaps");
    for (const auto& word : set("abbrev")) allcapsWords_.erase(word);
}

}  // namespace vocalith
