#include "tts/luxtts/LuxTtsTokenizer.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "models/TextUtils.hpp"
#include "runtime/AppLogger.hpp"
#include "tavro/InputFile.hpp"
#include "tts/g2p/MandarinText.hpp"
#include "tts/luxtts/LuxTtsError.hpp"
#include "tts/luxtts/LuxTtsText.hpp"

namespace vocalith {

namespace {

const AppLogger& tokenizerLogger() {
    static const AppLogger logger("LuxTtsTokenizer");
    return logger;
}

// A whole decimal integer with an optional sign, nothing else ("+-1" is not one).
std::optional<std::int64_t> parseId(std::string_view s) {
    if (s.size() >= 2 && s[0] == '+' && s[1] == '-') return std::nullopt;
    return text::parseInt64(s);
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFileURL) {
    std::string content;
    try {
        const auto bytes = mandarintext::readFile(tokensFileURL);
        content.assign(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
        throw LuxTtsError::tokenizerFailed(tavro::aboutFile(tokensFileURL, e.what()));
    }
    if (!text::isValidUTF8(content))
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() +
                                           ": the file is not valid UTF-8 text");

    std::string_view rest(content);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        const auto id = tab == std::string_view::npos ? std::nullopt : parseId(line.substr(tab + 1));
        if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        std::string symbol(line.substr(0, tab));
        if (tokenToId_.count(symbol)) throw LuxTtsError::tokenizerFailed("duplicate token: " + symbol);
        tokenToId_.emplace(std::move(symbol), *id);
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::string& phonemes) const {
    std::vector<std::int64_t> ids;
    std::set<std::string> skipped;  // ordered: the warning lists them sorted
    std::string symbol;
    for (const char32_t c : luxtts_text::scalars(phonemes)) {
        symbol.clear();
        luxtts_text::appendScalar(symbol, c);
        const auto it = tokenToId_.find(symbol);
        if (it != tokenToId_.end()) {
            ids.push_back(it->second);
        } else {
            skipped.insert(symbol);
        }
    }
    if (!skipped.empty()) {
        std::string list;
        for (const auto& s : skipped) list += (list.empty() ? "" : " ") + s;
        tokenizerLogger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& t : tokens) {
        const auto it = tokenToId_.find(t);
        if (it != tokenToId_.end()) ids.push_back(it->second);
    }
    return ids;
}

}  // namespace vocalith
