#include "tts/styletts2/StyleTTS2TextCleaner.hpp"

#include "tts/textfront/UnicodeText.hpp"

namespace vocalith::StyleTTS2TextCleaner {

namespace {

// ASCII characters are their own canonical form; anything else is composed for the lookup.
std::string canonical(const std::string& character) {
    for (unsigned char c : character)
        if (c >= 0x80) return UnicodeText::nfc(character);
    return character;
}

}  // namespace

const std::vector<std::string>& symbols() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> all{std::string(padSymbol)};
        for (auto part : {punctuation, letters, ipaLetters})
            for (auto& character : UnicodeText::characters(std::string(part))) all.push_back(std::move(character));
        return all;
    }();
    return table;
}

const std::unordered_map<std::string, std::int32_t>& dictionary() {
    static const std::unordered_map<std::string, std::int32_t> map = [] {
        std::unordered_map<std::string, std::int32_t> ids;
        const auto& all = symbols();
        for (std::size_t i = 0; i < all.size(); ++i) ids[canonical(all[i])] = static_cast<std::int32_t>(i);
        return ids;
    }();
    return map;
}

std::int64_t vocabularySize() { return static_cast<std::int64_t>(symbols().size()); }

std::vector<std::int32_t> encode(const std::string& text, bool prependPad) {
    const auto characters = UnicodeText::characters(text);
    const auto& ids = dictionary();
    std::vector<std::int32_t> out;
    out.reserve(characters.size() + (prependPad ? 1 : 0));
    if (prependPad) out.push_back(0);
    for (const auto& character : characters)
        if (const auto it = ids.find(canonical(character)); it != ids.end()) out.push_back(it->second);
    return out;
}

}  // namespace vocalith::StyleTTS2TextCleaner
