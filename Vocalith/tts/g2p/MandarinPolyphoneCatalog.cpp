#include "tts/g2p/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <set>

#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tts/g2p/MandarinText.hpp"

namespace vocalith {

namespace {
bool isSeparator(char c) { return c == ' ' || c == '\t'; }
}  // namespace

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(const std::string& text) {
    std::vector<std::pair<std::string, std::vector<std::string>>> labelsOfChar;
    std::set<std::string> labelSet;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = text.size();
        const std::string line(tavro::trimmedWhiteSpace(text.substr(begin, end - begin)));
        begin = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::size_t p = 0;
        while (p < line.size() && isSeparator(line[p])) ++p;
        const std::size_t fieldEnd = std::find_if(line.begin() + static_cast<std::ptrdiff_t>(p), line.end(), isSeparator) -
                                     line.begin();
        if (fieldEnd >= line.size())
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        const std::string character = line.substr(p, fieldEnd - p);
        std::size_t q = fieldEnd;
        while (q < line.size() && isSeparator(line[q])) ++q;
        const std::string label(tavro::trimmedWhiteSpace(line.substr(q)));
        if (StringUtils::graphemes(character).size() != 1)
            throw LoadError::malformed("expected single hanzi in column 1, got '" + character + "'");
        if (label.empty()) throw LoadError::malformed("empty bopomofo for '" + character + "'");
        auto it = std::find_if(labelsOfChar.begin(), labelsOfChar.end(),
                               [&](const auto& entry) { return entry.first == character; });
        if (it == labelsOfChar.end()) {
            chars_.push_back(character);
            labelsOfChar.emplace_back(character, std::vector<std::string>{});
            it = labelsOfChar.end() - 1;
        }
        labelSet.insert(label);
        it->second.push_back(label);
    }
    // std::string order of UTF-8 bytes is the order of code points.
    labels_.assign(labelSet.begin(), labelSet.end());
    for (const auto& [character, labels] : labelsOfChar) {
        std::vector<int>& indices = candidatesByChar_[character];
        for (const std::string& label : labels) {
            const int index = static_cast<int>(std::lower_bound(labels_.begin(), labels_.end(), label) - labels_.begin());
            if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
        }
    }
    for (std::size_t i = 0; i < chars_.size(); ++i) charIndex_[chars_[i]] = static_cast<int>(i);
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    const auto bytes = mandarintext::readFile(fileURL);
    std::string text(bytes.begin(), bytes.end());
    if (!StringUtils::isValidUtf8(text))
        throw std::runtime_error("The file " + fileURL.filename().string() + " couldn't be opened because it isn't in the correct format.");
    return MandarinPolyphoneCatalog(text);
}

std::optional<std::vector<int>> MandarinPolyphoneCatalog::candidates(const std::string& character) const {
    const auto it = candidatesByChar_.find(character);
    if (it == candidatesByChar_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int labelIndex) const {
    if (labelIndex < 0 || static_cast<std::size_t>(labelIndex) >= labels_.size()) return std::nullopt;
    return labels_[static_cast<std::size_t>(labelIndex)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int labelIndex) const {
    auto label = bopomofo(labelIndex);
    if (!label) return std::nullopt;
    return toneDigitForm(*label);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(const std::string& label) {
    if (label.empty()) return label;
    const std::u32string s = StringUtils::scalars(label);
    std::string body;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) body += StringUtils::fromScalar(s[i]);
    switch (s.back()) {
        case U'\u02CA': return body + "2";
        case U'\u02C7': return body + "3";
        case U'\u02CB': return body + "4";
        case U'\u02D9': return body + "5";
        default: return label + "1";
    }
}

}  // namespace vocalith
