#include "tts/g2p/JapaneseMecabDictionary.hpp"

#include <cstring>

#include <unicode/unistr.h>

#include "runtime/FileContents.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

namespace vocalith {
namespace {

constexpr std::size_t kHeaderSize = 72;
constexpr std::size_t kUnitSize = 8;
constexpr std::size_t kTokenSize = 16;
constexpr std::size_t kCharMapWords = 65535;
constexpr std::uint64_t kCharFixedSize = 4 + 4 * kCharMapWords;  // 262144

std::uint32_t u32(const std::string& d, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t u16(const std::string& d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      (static_cast<unsigned char>(d[at + 1]) << 8));
}

std::string decodeLossy(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

[[noreturn]] void reject(const std::string& detail) { throw KokoroAneError::modelNotLoaded(detail); }

void checkLexicon(const std::string& data, const std::string& name) {
    const std::string prefix = "MeCab dictionary " + name;
    if (data.size() < kHeaderSize) reject(prefix + " is truncated");
    const std::uint32_t version = u32(data, 4);
    if (version != 102) reject(prefix + " has version " + std::to_string(version) + ", expected 102");
    const std::uint32_t entries = u32(data, 12), left = u32(data, 16), right = u32(data, 20);
    const std::uint64_t d = u32(data, 24), t = u32(data, 28), f = u32(data, 32);
    if (entries == 0 || left == 0 || right == 0 || d == 0 || t == 0 || f == 0 || d % kUnitSize != 0 ||
        t % kTokenSize != 0)
        reject(prefix + " has an empty section");
    const std::uint64_t implied = kHeaderSize + d + t + f;
    if (data.size() != implied)
        reject(prefix + " is " + std::to_string(data.size()) + " bytes, header implies " + std::to_string(implied));
}

void checkCharBin(const std::string& data) {
    if (data.size() < 4) reject("MeCab char.bin is truncated");
    const std::uint64_t n = u32(data, 0);
    if (n == 0 || data.size() != 32 * n + kCharFixedSize)
        reject("MeCab char.bin is " + std::to_string(data.size()) + " bytes with " + std::to_string(n) +
               " categories");
}

void checkMatrix(const std::string& data) {
    if (data.size() < 4) reject("MeCab matrix.bin is truncated");
    const std::uint64_t l = u16(data, 0), r = u16(data, 2);
    if (l == 0 || r == 0 || data.size() != 4 + 2 * l * r)
        reject("MeCab matrix.bin is " + std::to_string(data.size()) + " bytes for " + std::to_string(l) +
               "\u00D7" + std::to_string(r) + " contexts");
}

std::string readAsset(const std::filesystem::path& url) { return readFileContents(url); }

}  // namespace

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url) : data_(readAsset(url)) {
    checkLexicon(data_, url.filename().string());
    const std::size_t d = u32(data_, 24), t = u32(data_, 28), f = u32(data_, 32);
    dartsUnits_ = d / kUnitSize;
    tokensOffset_ = kHeaderSize + d;
    tokenCount_ = t / kTokenSize;
    featuresOffset_ = kHeaderSize + d + t;
    featuresLength_ = f;
    leftSize_ = u32(data_, 16);
    rightSize_ = u32(data_, 20);
}

std::int32_t JapaneseMecabDictionary::Lexicon::base(std::size_t unit) const {
    return static_cast<std::int32_t>(u32(data_, dartsOffset_ + unit * kUnitSize));
}
std::uint32_t JapaneseMecabDictionary::Lexicon::check(std::size_t unit) const {
    return u32(data_, dartsOffset_ + unit * kUnitSize + 4);
}

bool JapaneseMecabDictionary::Lexicon::accepts(std::int64_t b, std::int64_t& value) const {
    if (b < 0 || static_cast<std::uint64_t>(b) >= dartsUnits_) return false;
    const auto unit = static_cast<std::size_t>(b);
    const std::int64_t n = base(unit);
    if (static_cast<std::int64_t>(check(unit)) != b || n >= 0) return false;
    value = -n - 1;
    return true;
}

std::vector<std::pair<std::int64_t, std::int64_t>> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, std::size_t start) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    if (dartsUnits_ == 0) return found;
    std::int64_t b = base(0);
    std::int64_t value = 0;
    std::size_t i = start;
    for (; i < bytes.size(); ++i) {
        if (accepts(b, value)) found.emplace_back(value, static_cast<std::int64_t>(i - start));
        const std::int64_t p = b + static_cast<unsigned char>(bytes[i]) + 1;
        if (p < 0 || static_cast<std::uint64_t>(p) >= dartsUnits_) return found;
        const auto unit = static_cast<std::size_t>(p);
        // A transition into a value unit (negative base) only appears in a damaged trie.
        if (static_cast<std::int64_t>(check(unit)) != b || base(unit) < 0) return found;
        b = base(unit);
    }
    if (start <= bytes.size() && accepts(b, value))
        found.emplace_back(value, static_cast<std::int64_t>(bytes.size() - start));
    return found;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                   std::size_t start) const {
    std::vector<Entry> out;
    for (const auto& [value, length] : commonPrefixSearch(bytes, start)) {
        const std::int64_t first = value / 256, count = value % 256;
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t index = first + k;
            if (index < 0 || static_cast<std::uint64_t>(index) >= tokenCount_) continue;
            const std::size_t at = tokensOffset_ + static_cast<std::size_t>(index) * kTokenSize;
            Entry e;
            e.byteLength = length;
            e.leftID = u16(data_, at);
            e.rightID = u16(data_, at + 2);
            e.cost = static_cast<std::int16_t>(u16(data_, at + 6));
            e.featureOffset = u32(data_, at + 8);
            out.push_back(e);
        }
    }
    return out;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view exactKey) const {
    std::vector<Entry> out;
    for (const auto& e : entries(exactKey, 0))
        if (e.byteLength == static_cast<std::int64_t>(exactKey.size())) out.push_back(e);
    return out;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
    Feature f;
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= featuresLength_) return f;
    const std::string_view section(data_.data() + featuresOffset_, featuresLength_);
    std::string_view text = section.substr(static_cast<std::size_t>(offset));
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    const std::string decoded = decodeLossy(text);
    std::vector<std::string> columns;
    std::size_t from = 0;
    while (columns.size() < 3) {
        const std::size_t comma = decoded.find(',', from);
        columns.push_back(decoded.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    columns.resize(3);
    for (auto& c : columns)
        if (c == "*") c.clear();
    f.first = std::move(columns[0]);
    f.second = std::move(columns[1]);
    f.third = std::move(columns[2]);
    return f;
}

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory) {
    system_ = std::make_unique<Lexicon>(directory / "sys.dic");
    unknown_ = std::make_unique<Lexicon>(directory / "unk.dic");
    charData_ = readAsset(directory / "char.bin");
    checkCharBin(charData_);
    matrix_ = readAsset(directory / "matrix.bin");
    checkMatrix(matrix_);

    const std::size_t n = u32(charData_, 0);
    charMapOffset_ = 4 + 32 * n;
    categoryNames_.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::string_view slot(charData_.data() + 4 + 32 * k, 32);
        if (const auto nul = slot.find('\0'); nul != std::string_view::npos) slot = slot.substr(0, nul);
        categoryNames_.push_back(decodeLossy(slot));
    }
    leftSize_ = u16(matrix_, 0);
    rightSize_ = u16(matrix_, 2);
    for (const Lexicon* lexicon : {system_.get(), unknown_.get()}) {
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_)
            reject("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "\u00D7" +
                   std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) +
                   "\u00D7" + std::to_string(rightSize_));
    }
}

void JapaneseMecabDictionary::validateAsset(const std::string& name, const std::filesystem::path& url) {
    const std::string data = readAsset(url);
    if (name == "sys.dic" || name == "unk.dic")
        checkLexicon(data, name);
    else if (name == "char.bin")
        checkCharBin(data);
    else if (name == "matrix.bin")
        checkMatrix(data);
    else if (data.empty())
        reject("Japanese G2P asset " + name + " is empty");
}

std::uint32_t JapaneseMecabDictionary::charInfo(char32_t codePoint) const {
    const std::size_t index = codePoint < 0xFFFF ? codePoint : 0;
    return u32(charData_, charMapOffset_ + 4 * index);
}

std::int64_t JapaneseMecabDictionary::connectionCost(std::int64_t previousRightID, std::int64_t nextLeftID) const {
    if (previousRightID < 0 || nextLeftID < 0 || previousRightID >= leftSize_ || nextLeftID >= rightSize_) return 0;
    const auto index = static_cast<std::size_t>(previousRightID + leftSize_ * nextLeftID);
    return static_cast<std::int16_t>(u16(matrix_, 4 + 2 * index));
}

}  // namespace vocalith
