#include "tts/supertonic3/Supertonic3UnicodeProcessor.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "runtime/StringUtils.hpp"
#include "tavro/JsonFields.hpp"
#include "tavro/Trim.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/supertonic3/Supertonic3Constants.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {
std::u32string toU32(const icu::UnicodeString& u) {
    std::u32string out;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(u.char32At(i)));
    return out;
}

std::u32string nfkd(const std::string& text) {
    const auto u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || n == nullptr) return toU32(u);
    icu::UnicodeString out = n->normalize(u, status);
    return U_FAILURE(status) ? toU32(u) : toU32(out);
}

bool isEmojiOrSymbol(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF);
}

void replaceAll(std::u32string& s, std::u32string_view from, std::u32string_view to) {
    s = StringUtils::replacingAll(s, from, to);
}

constexpr std::array<std::pair<char32_t, std::u32string_view>, 17> replacements{{
    {0x2013, U"-"}, {0x2011, U"-"}, {0x2014, U"-"}, {U'_', U" "},   {0x201C, U"\""}, {0x201D, U"\""},
    {0x2018, U"'"}, {0x2019, U"'"}, {0x00B4, U"'"}, {U'`', U"'"},   {U'[', U" "},    {U']', U" "},
    {U'|', U" "},   {U'/', U" "},   {U'#', U" "},   {0x2192, U" "}, {0x2190, U" "},
}};
constexpr std::array<char32_t, 5> removed{0x2665, 0x2606, 0x2661, 0x00A9, U'\\'};
constexpr std::u32string_view closingMarks = U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";
}  // namespace

std::string Supertonic3UnicodeProcessor::preprocess(const std::string& text, const std::string& lang) {
    std::u32string decomposed = nfkd(text);
    std::erase_if(decomposed, isEmojiOrSymbol);
    for (const auto& [from, to] : replacements) replaceAll(decomposed, std::u32string_view(&from, 1), to);
    for (char32_t removedScalar : removed) std::erase(decomposed, removedScalar);
    replaceAll(decomposed, U"@", U" at ");
    replaceAll(decomposed, U"e.g.,", U"for example, ");
    replaceAll(decomposed, U"i.e.,", U"that is, ");
    for (char32_t mark : std::u32string_view(U",.!?;:'")) {
        const char32_t pair[2] = {U' ', mark};
        replaceAll(decomposed, std::u32string_view(pair, 2), std::u32string_view(&mark, 1));
    }
    // A run of one mark becomes the mark once, which is what halving pairs until none is left gives.
    for (char32_t mark : std::u32string_view(U"\"'`"))
        decomposed.erase(
            std::unique(decomposed.begin(), decomposed.end(), [mark](char32_t a, char32_t b) { return a == mark && b == mark; }),
            decomposed.end());
    std::u32string folded;
    folded.reserve(decomposed.size());
    for (char32_t scalar : decomposed) {
        if (u_isUWhiteSpace(static_cast<UChar32>(scalar))) {
            if (folded.empty() || folded.back() != U' ') folded.push_back(U' ');
        } else {
            folded.push_back(scalar);
        }
    }
    std::string out(tavro::trimmedWhiteSpace(UnicodeText::utf8(folded)));
    if (!out.empty()) {
        const auto graphemes = StringUtils::graphemes(out);
        const std::u32string last = UnicodeText::scalars(graphemes.back());
        if (last.size() != 1 || closingMarks.find(last[0]) == std::u32string_view::npos) out += ".";
    }
    return "<" + lang + ">" + out + "</" + lang + ">";
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
    constexpr auto width = static_cast<std::size_t>(Supertonic3Constants::textTFixed);
    Encoded out;
    std::vector<std::int64_t> lengths;
    const std::size_t n = std::min(texts.size(), languages.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& lang = languages[i];
        if (!Supertonic3Constants::isAvailableLanguage(lang)) throw Supertonic3Error::unsupportedLanguage(lang);
        const std::string tagged = preprocess(texts[i], lang);
        if (tagged.size() == 2 * lang.size() + 5) throw Supertonic3Error::emptyText();  // only the tags
        const std::u32string scalars = toU32(icu::UnicodeString::fromUTF8(tagged));
        const std::size_t used = std::min(scalars.size(), width);
        std::vector<std::int64_t> row(width, 0);
        for (std::size_t j = 0; j < used; ++j) {
            const auto v = static_cast<std::size_t>(scalars[j]);
            row[j] = v < indexer.size() ? indexer[v] : -1;
        }
        out.ids.push_back(std::move(row));
        lengths.push_back(static_cast<std::int64_t>(used));
    }
    out.mask = mask(lengths, static_cast<std::int64_t>(width));
    return out;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               std::int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> out;
    const std::int64_t width = std::max<std::int64_t>(0, maxLen);
    for (auto l : lengths) {
        std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
        std::fill_n(row.begin(), std::clamp<std::int64_t>(l, 0, width), 1.0f);
        out.push_back({std::move(row)});
    }
    return out;
}

std::vector<std::int64_t> Supertonic3UnicodeProcessor::readIndexer(const std::filesystem::path& file) {
    try {
        const auto doc = tavro::JsonDocument::read(file, tavro::input_kind::vocabulary);
        if (!doc.root().is_array())
            throw Supertonic3Error::unicodeIndexerLoadFailed(doc.name() + ": expected an array of integers");
        std::vector<std::int64_t> out;
        out.reserve(doc.root().size());
        for (const auto& v : doc.root())
            out.push_back(tavro::jsonInteger(v, doc.name(), "[" + std::to_string(out.size()) + "]"));
        return out;
    } catch (const tavro::JsonFileError& e) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(e.what());
    }
}

}  // namespace vocalith
