#include "tts/g2p/MandarinCustomLexicon.hpp"

#include <functional>
#include <set>

#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tts/g2p/MandarinBopomofoMap.hpp"
#include "tts/g2p/MandarinText.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

namespace vocalith {

namespace {
KokoroAneError fail(const std::string& text) { return KokoroAneError::inputProcessingFailed(text); }

const std::set<std::string>& allowedBopomofoCharSet() {
    static const std::set<std::string> set = [] {
        std::set<std::string> chars;
        const auto addAll = [&chars](const std::map<std::string, std::string>& table) {
            for (const auto& [key, value] : table)
                for (const std::string& grapheme : StringUtils::graphemes(value)) chars.insert(grapheme);
        };
        addAll(MandarinBopomofoMap::initials());
        addAll(MandarinBopomofoMap::finals());
        for (char digit = '1'; digit <= '5'; ++digit) chars.insert(std::string(1, digit));
        for (const std::string& mark : MandarinBopomofoMap::allowedPunctuation()) chars.insert(mark);
        return chars;
    }();
    return set;
}

MandarinCustomLexicon::Token convert(const std::string& word, const std::string& token) {
    if (token.empty()) throw fail("MandarinCustomLexicon: '" + word + "' has an empty token");
    if (token[0] == '@') {
        const std::string rest = token.substr(1);
        if (rest.empty()) throw fail("MandarinCustomLexicon: '" + word + "' has a bare '@' token");
        for (const std::string& grapheme : StringUtils::graphemes(rest))
            if (!MandarinCustomLexicon::isAllowedBopomofoChar(grapheme))
                throw fail("MandarinCustomLexicon: '" + word + "' bopomofo token contains char '" + grapheme +
                           "' that is not in the v1.1-zh vocab");
        return MandarinCustomLexicon::Token::makeBopomofo(rest);
    }
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable)
        throw fail("MandarinCustomLexicon: '" + word + "' has invalid pinyin token '" + token +
                   "' (expected base+tone-digit, e.g. 'zi4')");
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        throw fail("MandarinCustomLexicon: '" + word + "' token '" + token +
                   "' parsed but MandarinBopomofoMap can't encode it");
    return MandarinCustomLexicon::Token::makeSyllable(*syllable);
}

// Splits at every run of white space (line breaks excluded: lines are already cut).
std::vector<std::string> pieces(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    for (const std::string& c : StringUtils::graphemes(line)) {
        if (mandarintext::isWhitespace(c)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
    std::set<int, std::greater<>> counts;
    for (const auto& [word, tokens] : entries_) counts.insert(static_cast<int>(StringUtils::graphemes(word).size()));
    keyCharCounts_.assign(counts.begin(), counts.end());
    if (!keyCharCounts_.empty()) maxKeyCharCount_ = keyCharCounts_.front();
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenTexts(
    const std::map<std::string, std::vector<std::string>>& entries) {
    Entries converted;
    for (const auto& [word, tokens] : entries) {
        if (word.empty()) throw fail("MandarinCustomLexicon: empty word");
        if (tokens.empty()) throw fail("MandarinCustomLexicon: '" + word + "' has no tokens");
        std::vector<Token> list;
        list.reserve(tokens.size());
        for (const std::string& token : tokens) list.push_back(convert(word, token));
        converted.emplace(word, std::move(list));
    }
    return MandarinCustomLexicon(std::move(converted));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& from) {
    const auto bytes = mandarintext::readFile(from);
    const std::string text(bytes.begin(), bytes.end());
    if (!StringUtils::isValidUtf8(text))
        throw fail("MandarinCustomLexicon: file is not valid UTF-8 at " + from.string());
    return parse(text);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(const std::string& text) {
    std::map<std::string, std::vector<std::string>> collected;
    std::size_t begin = 0;
    int n = 1;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        // A CR before the line feed is a line end too, so CR LF files read line by line.
        std::string raw = text.substr(begin, end - begin);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // Blanks, tabs and the other space separators (U+3000 too); a line holds no line break.
        const std::string line(tavro::trimmedHorizontalSpace(raw));
        const int lineNumber = n;
        begin = end + 1;
        ++n;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> parts = pieces(line);
        if (parts.size() < 2)
            throw fail("MandarinCustomLexicon: line " + std::to_string(lineNumber) + " has no tokens: '" + line + "'");
        const std::string word = parts.front();
        if (collected.count(word))
            throw fail("MandarinCustomLexicon: duplicate word '" + word + "' on line " + std::to_string(lineNumber));
        parts.erase(parts.begin());
        collected.emplace(word, std::move(parts));
    }
    return fromTokenTexts(collected);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

bool MandarinCustomLexicon::isAllowedBopomofoChar(const std::string& character) {
    return allowedBopomofoCharSet().count(character) > 0;
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    Entries combined = entries_;
    for (const auto& [word, tokens] : other.entries_) combined[word] = tokens;
    return MandarinCustomLexicon(std::move(combined));
}

}  // namespace vocalith
