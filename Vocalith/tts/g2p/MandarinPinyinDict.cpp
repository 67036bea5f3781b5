#include "tts/g2p/MandarinPinyinDict.hpp"


#include "runtime/StringUtils.hpp"
#include "tts/g2p/MandarinText.hpp"

namespace vocalith {

namespace {
// Bounds-checked reader over untrusted bytes: every read first checks what remains.
struct Cursor {
    std::span<const std::uint8_t> data;
    std::size_t p = 0;
    std::size_t remaining() const { return data.size() - p; }
};

std::vector<std::string> readReadings(Cursor& c, const std::string& label) {
    const std::uint8_t count = c.data[c.p];
    ++c.p;
    std::vector<std::string> readings;
    readings.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        if (c.remaining() < 1) throw MandarinPinyinDict::LoadError::truncated(label);
        const std::size_t length = c.data[c.p];
        ++c.p;
        if (c.remaining() < length) throw MandarinPinyinDict::LoadError::truncated(label + " payload");
        std::string text(reinterpret_cast<const char*>(c.data.data() + c.p), length);
        if (!StringUtils::isValidUtf8(text)) throw MandarinPinyinDict::LoadError::truncated(label + " utf8");
        readings.push_back(std::move(text));
        c.p += length;
    }
    return readings;
}
}  // namespace

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    for (const auto& [key, readings] : phrases_) {
        const int count = static_cast<int>(StringUtils::graphemes(key).size());
        if (count > maxPhraseCharCount_) maxPhraseCharCount_ = count;
    }
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::span<const std::uint8_t> data) {
    Singles out;
    Cursor c{data};
    while (c.p < data.size()) {
        if (c.remaining() < 5) throw LoadError::truncated("singles");
        const std::uint32_t codePoint = static_cast<std::uint32_t>(data[c.p]) |
                                        (static_cast<std::uint32_t>(data[c.p + 1]) << 8) |
                                        (static_cast<std::uint32_t>(data[c.p + 2]) << 16) |
                                        (static_cast<std::uint32_t>(data[c.p + 3]) << 24);
        c.p += 4;
        out[codePoint] = readReadings(c, "singles pinyin");
    }
    return out;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::span<const std::uint8_t> data) {
    Phrases out;
    Cursor c{data};
    while (c.p < data.size()) {
        if (c.remaining() < 3) throw LoadError::truncated("phrases");
        const std::size_t length = static_cast<std::size_t>(data[c.p]) | (static_cast<std::size_t>(data[c.p + 1]) << 8);
        if (c.remaining() < 3 + length) throw LoadError::truncated("phrases payload");
        std::string phrase(reinterpret_cast<const char*>(data.data() + c.p + 2), length);
        if (!StringUtils::isValidUtf8(phrase)) throw LoadError::truncated("phrases utf8");
        c.p += 2 + length;
        out[std::move(phrase)] = readReadings(c, "phrases pinyin");
    }
    return out;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    Singles singles = parseSingles(mandarintext::readFile(singlesURL));
    Phrases phrases = parsePhrases(mandarintext::readFile(phrasesURL));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace vocalith
