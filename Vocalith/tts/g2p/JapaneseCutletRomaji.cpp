// Kana romanization: the kana table and the neighbour-aware mapping of one word.
#include <array>
#include <set>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "runtime/StringUtils.hpp"
#include "tts/g2p/JapaneseCutlet.hpp"

namespace vocalith {
namespace {

// Clusters in composed form, so a kana written with a combining sound mark finds its table entry.
std::vector<std::string> composedCharacters(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    std::string composed = text;
    if (U_SUCCESS(status)) {
        icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
        if (U_SUCCESS(status)) {
            composed.clear();
            normalized.toUTF8String(composed);
        }
    }
    return StringUtils::graphemes(composed);
}

const std::set<std::string>& sutegana() {
    static const std::set<std::string> set{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return set;
}

const std::set<std::string>& odoriji() {
    static const std::set<std::string> set{"〃", "々", "ゝ", "ゞ", "ヽ"};
    return set;
}

const std::map<std::string, std::string>& voicedPartners() {
    static const std::map<std::string, std::string> map = [] {
        const std::vector<std::string> plain = StringUtils::graphemes("かきくけこさしすせそたちつてとはひふへほ");
        const std::vector<std::string> voiced = StringUtils::graphemes("がぎぐげござじずぜぞだぢづでどばびぶべぼ");
        std::map<std::string, std::string> m;
        for (std::size_t i = 0; i < plain.size() && i < voiced.size(); ++i) m.emplace(plain[i], voiced[i]);
        return m;
    }();
    return map;
}

std::string entryOrEmpty(const std::string& key) {
    const auto& table = JapaneseCutlet::kanaTable();
    const auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

std::optional<std::string> entry(const std::string& key) {
    const auto& table = JapaneseCutlet::kanaTable();
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

char32_t firstScalar(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    return u.isEmpty() ? 0 : static_cast<char32_t>(u.char32At(0));
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

const std::map<std::string, std::string>& JapaneseCutlet::kanaTable() {
    static const std::map<std::string, std::string> table{
        {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"}, {"ぇ", "e"}, {"え", "e"},
        {"ぉ", "o"}, {"お", "o"}, {"か", "ka"}, {"が", "ɡa"}, {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"},
        {"ぐ", "ɡɯ"}, {"け", "ke"}, {"げ", "ɡe"}, {"こ", "ko"}, {"ご", "ɡo"}, {"さ", "sa"}, {"ざ", "ʣa"},
        {"し", "ɕi"}, {"じ", "ʥi"}, {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"}, {"ぜ", "ʣe"}, {"そ", "so"},
        {"ぞ", "ʣo"}, {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"},
        {"て", "te"}, {"で", "de"}, {"と", "to"}, {"ど", "do"}, {"な", "na"}, {"に", "ɲi"}, {"ぬ", "nɯ"},
        {"ね", "ne"}, {"の", "no"}, {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"}, {"ひ", "çi"}, {"び", "bʲi"},
        {"ぴ", "pʲi"}, {"ふ", "ɸɯ"}, {"ぶ", "bɯ"}, {"ぷ", "pɯ"}, {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"},
        {"ほ", "ho"}, {"ぼ", "bo"}, {"ぽ", "po"}, {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"},
        {"も", "mo"}, {"ゃ", "ja"}, {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"},
        {"ら", "ɾa"}, {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"}, {"ゎ", "βa"}, {"わ", "βa"},
        {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"}, {"ヷ", "va"},
        {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"},
        {"いぇ", "je"}, {"うぃ", "βi"}, {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"},
        {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"},
        {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"},
        {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"},
        {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"},
        {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"},
        {"つぇ", "ʦe"}, {"つぉ", "ʦo"}, {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"},
        {"とぅ", "tɯ"}, {"どぅ", "dɯ"}, {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"},
        {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"},
        {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"},
        {"みょ", "mʲo"}, {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"},
        {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"},
        {"。", "."}, {"、", ","}, {"？", "?"}, {"！", "!"}, {"「", "“"}, {"」", "”"}, {"『", "“"}, {"』", "”"},
        {"：", ":"}, {"；", ";"}, {"（", "("}, {"）", ")"}, {"《", "("}, {"》", ")"}, {"【", "["}, {"】", "]"},
        {"・", " "}, {"，", ","}, {"～", "—"}, {"〜", "—"}, {"—", "—"}, {"«", "“"}, {"»", "”"},
        {"\u3099", ""}, {"\u309A", ""},
    };
    return table;
}

const std::map<std::string, std::string>& JapaneseCutlet::katakanaPhoneticExtensions() {
    static const std::map<std::string, std::string> table{
        {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"}, {"ㇶ", "ヒ"}, {"ㇷ", "フ"},
        {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"}, {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"},
    };
    return table;
}

std::string JapaneseCutlet::katakanaToHiragana(const std::string& text) {
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < in.length();) {
        UChar32 c = in.char32At(i);
        i += U16_LENGTH(c);
        if (c >= 0x30A1 && c <= 0x30F6) c -= 0x60;
        out.append(c);
    }
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::optional<std::string> JapaneseCutlet::singleMapping(const std::optional<std::string>& previous,
                                                         const std::string& current,
                                                         const std::optional<std::string>& next) {
    if (odoriji().count(current)) {
        if (current == "ゝ" || current == "ヽ") return previous ? entry(*previous) : std::nullopt;
        if (current == "ゞ" || current == "ヾ") {
            if (!previous) return std::nullopt;
            const auto it = voicedPartners().find(*previous);
            return it == voicedPartners().end() ? std::nullopt : entry(it->second);
        }
        return std::nullopt;
    }
    if (previous)
        if (auto digraph = entry(*previous + current)) return digraph;
    if (next) {
        if (kanaTable().count(current + *next)) return std::nullopt;
        if (sutegana().count(*next)) {
            if (current == "っ") return std::nullopt;
            std::vector<std::string> own = StringUtils::graphemes(entryOrEmpty(current));
            if (!own.empty()) own.pop_back();
            std::string out;
            for (const auto& g : own) out += g;
            return out + entryOrEmpty(*next);
        }
    }
    if (sutegana().count(current)) return std::nullopt;
    if (current == "ー") return std::string("ː");
    if (current == "っ") return std::string("ʔ");
    if (current != "ん") return entry(current);

    const std::string following = next ? entryOrEmpty(*next) : std::string();
    if (following.empty()) return std::string("ɴ");
    switch (firstScalar(following)) {
        case U'm': case U'p': case U'b': return std::string("m");
        case U'k': case U'ɡ': return std::string("ŋ");
        case U'ɲ': case U'ʨ': case U'ʥ': return std::string("ɲ");
        case U'n': case U't': case U'd': case U'ɾ': case U'z': return std::string("n");
        default: return std::string("ɴ");
    }
}

std::string JapaneseCutlet::romajiWord(const Word& word) {
    if (isAscii(word.surface)) return word.surface;
    std::string out;
    if (word.charType == symbolCharType) {
        for (const auto& c : composedCharacters(word.surface)) {
            const auto mapped = entry(c);
            out += mapped ? *mapped : c;
        }
        return out;
    }
    if (word.charType != kanaCharType) return {};
    const std::vector<std::string> chars = composedCharacters(word.hira);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::optional<std::string> previous = i > 0 ? std::optional(chars[i - 1]) : std::nullopt;
        const std::optional<std::string> next = i + 1 < chars.size() ? std::optional(chars[i + 1]) : std::nullopt;
        if (const auto mapped = singleMapping(previous, chars[i], next)) out += *mapped;
    }
    return out;
}

}  // namespace vocalith
