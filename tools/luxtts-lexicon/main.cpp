// Makes the LuxTTS English resources at build time: the pronunciation lexicon from a word list and
// espeak-ng's IPA for each word, with our own rows over it, written as raw DEFLATE of tab-separated
// rows; and the rules file, checked and copied. Every pronunciation written must consist of symbols
// the LuxTTS tokenizer knows, and every word the LuxTTS English normalizer can write must have a
// row, or the build fails naming the word. espeak-ng's readings of words as roman numerals ("vi"
// Roman six) are left out.
//
// Usage: luxtts-lexicon --words FILE --overrides FILE --aux FILE --inventory FILE --out FOLDER
#include <espeak-ng/speak_lib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/AtomicFile.hpp"
#include "tavro/RawDeflate.hpp"
#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"
#include "tts/luxtts/LuxTtsEnglishWords.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLexiconName = "luxtts_en_us_lexicon.tsv.zz";
constexpr const char* kAuxName = "luxtts_en_us_g2p_aux.json";
constexpr std::size_t kFields = 8;  // key, mid, final, unstr, vowel, pause, start, rvar

[[noreturn]] void die(const std::string& message) {
    std::cerr << "luxtts-lexicon: " << message << "\n";
    std::exit(1);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAtomically(const fs::path& path, const std::string& bytes) {
    const std::span<const std::uint8_t> whole(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::span<const std::uint8_t> parts[] = {whole};
    if (const std::error_code ec = tavro::writeFileAtomically(path.string(), parts, 0644))
        die("cannot write " + path.string() + ": " + ec.message());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = line.find('\t', begin);
        out.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return out;
        begin = end + 1;
    }
}

// The scalars of a UTF-8 string, each as its own UTF-8 string; nullopt when the bytes are not UTF-8.
std::optional<std::vector<std::string>> scalars(std::string_view s) {
    if (!tavro::utf8::isValid(s)) return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        (void)tavro::utf8::decodeAt(s, i);
        out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

// Symbols of other languages' phonologies that espeak-ng writes for a few loanwords, as the nearest
// English phoneme (or nothing, for marks the English inventory has no use for).
const std::map<std::string, std::string>& foreignSymbols() {
    static const std::map<std::string, std::string> map = {
        {"r", "\u0279"},       // trill -> approximant
        {"x", "k"},            // velar fricative
        {"\u026C", "l"},       // lateral fricative
        {"\u00E7", "h"},       // palatal fricative
        {"\u02B2", ""},        // palatalisation
        {"\u0303", ""},        // nasalisation
        {"\u028E", "l"},       // palatal lateral
        {"\u0263", "\u0261"},  // voiced velar fricative
        {"\u0281", "\u0279"},  // uvular
        {"\u00F8", "\u025C"},  // front rounded vowels
        {"y", "u"},
    };
    return map;
}

class Inventory {
public:
    explicit Inventory(const fs::path& path) {
        for (const auto& line : lines(readFile(path))) {
            if (line.empty()) continue;
            const auto s = scalars(line);
            if (!s || s->size() != 1) die("inventory line is not one symbol: \"" + line + "\"");
            symbols_.insert(line);
        }
        if (symbols_.empty()) die("empty inventory " + path.string());
    }
    // The first symbol of the pronunciation that the tokenizer would drop, if any.
    std::optional<std::string> unknownIn(const std::string& pron) const {
        const auto s = scalars(pron);
        if (!s) return std::string("(not UTF-8)");
        for (const auto& c : *s)
            if (!symbols_.count(c)) return c;
        return std::nullopt;
    }
    bool has(const std::string& symbol) const { return symbols_.count(symbol) != 0; }

private:
    std::set<std::string> symbols_;
};

bool isAsciiWord(const std::string& w) {
    if (w.empty()) return false;
    for (const char c : w)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'')) return false;
    return true;
}

// Two or more letters, all capitals: the converter spells these unless the rules name them.
bool isAllCaps(const std::string& w) {
    std::size_t letters = 0;
    for (const char c : w) {
        if (c >= 'a' && c <= 'z') return false;
        if (c >= 'A' && c <= 'Z') ++letters;
    }
    return letters >= 2;
}

class Phonemizer {
public:
    Phonemizer() {
        // Only phonemes are asked for, yet espeak-ng opens a sound device at start; pointed at no
        // server, its audio library leaves no runtime folder, link or cookie behind.
        ::setenv("PULSE_SERVER", "unix:/nonexistent", 1);
        if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0)
            die("espeak-ng does not start (is espeak-ng-data installed?)");
        if (espeak_SetVoiceByName("en-us") != EE_OK) die("espeak-ng has no en-us voice");
    }
    ~Phonemizer() { espeak_Terminate(); }
    Phonemizer(const Phonemizer&) = delete;
    Phonemizer& operator=(const Phonemizer&) = delete;

    std::string ipa(const std::string& word) const {
        const void* text = word.c_str();
        std::string out;
        while (text != nullptr) {
            const char* piece = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, espeakPHONEMES_IPA);
            if (piece == nullptr) break;
            if (!out.empty()) out += ' ';
            out += piece;
        }
        return std::string(tavro::trimmedAscii(out, " "));
    }
};

std::string toInventory(const std::string& pron) {
    std::string out;
    for (const auto& c : scalars(pron).value_or(std::vector<std::string>{})) {
        const auto it = foreignSymbols().find(c);
        out += it == foreignSymbols().end() ? c : it->second;
    }
    return out;
}

bool endsWithVowelThenT(const std::string& pron) {
    static const std::set<std::string> voiced = {"a", "e", "i", "o", "u", "\u00E6", "\u0251", "\u0250", "\u0254",
                                                 "\u0259", "\u025B", "\u025C", "\u026A", "\u028A", "\u028C",
                                                 "\u0289", "\u0252", "\u025A", "\u1D7B", "\u02D0", "\u0279"};
    const auto s = scalars(pron).value_or(std::vector<std::string>{});
    return s.size() >= 2 && s.back() == "t" && voiced.count(s[s.size() - 2]) != 0;
}

// The pronunciation without its stress marks.
std::string unstressed(const std::string& pron) {
    std::string out;
    for (const auto& c : scalars(pron).value_or(std::vector<std::string>{}))
        if (c != "\u02C8" && c != "\u02CC") out += c;
    return out;
}

// Letters that could be a roman numeral, or its plural ("vi", "xiv", "MIX", "IVs").
bool romanLetters(std::string_view w) {
    if (w.size() > 1 && w.back() == 's') w.remove_suffix(1);
    for (const char c : w)
        if (std::string_view("ivxlcdmIVXLCDM").find(c) == std::string_view::npos) return false;
    return !w.empty();
}

using Row = std::vector<std::string>;  // the seven pronunciation fields; "" is no value

void checkAux(const std::string& text, const Inventory& inventory) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        die(std::string("rules file is not JSON: ") + e.what());
    }
    const auto need = [&root](const char* key) -> const nlohmann::json& {
        if (!root.is_object() || !root.contains(key) || !root[key].is_object())
            die(std::string("rules file lacks the object \"") + key + "\"");
        return root[key];
    };
    const auto checkPron = [&inventory](const std::string& where, const nlohmann::json& v) {
        if (!v.is_string()) die(where + " is not a string");
        if (const auto bad = inventory.unknownIn(v.get<std::string>()))
            die(where + " uses the symbol \"" + *bad + "\", which the tokenizer does not know");
    };
    for (const auto& [key, entry] : need("phrases").items()) {
        if (!entry.is_object()) die("phrase \"" + key + "\" is not an object");
        for (const char* form : {"mid", "midcap", "final", "vowel", "start", "startcap", "r"})
            if (entry.contains(form)) checkPron("phrase \"" + key + "\" " + form, entry[form]);
    }
    for (const auto& [word, forms] : need("homographs").items()) {
        if (!forms.is_object()) die("homograph \"" + word + "\" is not an object");
        for (const auto& [flag, pron] : forms.items()) checkPron("homograph \"" + word + "\" " + flag, pron);
    }
    for (const auto& [name, words] : need("flag_sets").items()) {
        if (!words.is_array()) die("flag set \"" + name + "\" is not an array");
        for (const auto& w : words)
            if (!w.is_string()) die("flag set \"" + name + "\" holds a non-string");
    }
    const auto& letters = need("letters");
    for (char c = 'a'; c <= 'z'; ++c)
        if (!letters.contains(std::string(1, c))) die(std::string("rules file has no name for the letter ") + c);
    for (const auto& [letter, name] : letters.items()) checkPron("letter \"" + letter + "\"", name);
}

using Rows = std::map<std::string, Row>;  // sorted, so the file is the same for the same inputs

// espeak-ng's reading of each ASCII word of the list and each of the normalizer's words; returns
// how many were left out as roman numerals.
std::size_t addEspeakRows(Rows& rows, const std::string& wordsPath, const std::set<std::string>& vocabulary) {
    std::size_t roman = 0;
    const Phonemizer espeak;
    // espeak-ng reads some words as roman numerals ("vi" Roman six): such a reading begins with
    // its reading of "Roman".
    const std::string romanWord = unstressed(toInventory(espeak.ipa("Roman"))) + " ";
    auto add = [&](const std::string& word) {
        const std::string mid = toInventory(espeak.ipa(word));
        if (mid.empty()) return;
        if (romanLetters(word) && unstressed(mid).starts_with(romanWord)) {
            ++roman;
            return;
        }
        Row row(kFields - 1);
        row[0] = mid;
        // American English flaps a final t before a vowel ("get it", "what about").
        if (endsWithVowelThenT(mid)) row[3] = mid.substr(0, mid.size() - 1) + "\u027E";
        rows[word] = std::move(row);
    };
    for (const auto& word : lines(readFile(wordsPath))) {
        // Possessives come from the plural rule; capitals are spelled; other scripts never reach a lookup.
        if (!isAsciiWord(word) || word.ends_with("'s") || isAllCaps(word)) continue;
        add(word);
    }
    // The normalizer's words that the word list lacks.
    for (const std::string& word : vocabulary)
        if (!rows.count(word)) add(word);
    return roman;
}

// A capitalised entry said like its lower-case word ("At", "Be", "He" as element symbols) would only
// hide that word, and our row for it, at the start of a sentence.
void dropCapitalisedTwins(Rows& rows) {
    for (auto it = rows.begin(); it != rows.end();) {
        std::string lower = it->first;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto same = rows.find(lower);
        if (lower != it->first && same != rows.end() && same->second[0] == it->second[0])
            it = rows.erase(it);
        else
            ++it;
    }
}

// Our own rows over espeak-ng's; returns how many there are.
std::size_t applyOverrides(Rows& rows, const std::string& overridesPath) {
    std::size_t overridden = 0;
    for (const auto& line : lines(readFile(overridesPath))) {
        if (line.empty() || line[0] == '#') continue;
        auto fields = tabFields(line);
        if (fields.size() < 2 || fields.size() > kFields || fields[0].empty() || fields[1].empty())
            die("override line needs a word and 1 to 7 pronunciations: \"" + line + "\"");
        fields.resize(kFields);
        rows[fields[0]] = Row(fields.begin() + 1, fields.end());
        ++overridden;
    }
    return overridden;
}

// The rows as tab-separated lines, trailing empty forms left off; every symbol must be the tokenizer's.
std::string lexiconText(const Rows& rows, const Inventory& inventory) {
    std::string tsv;
    for (const auto& [key, row] : rows) {
        for (std::size_t f = 0; f < row.size(); ++f)
            if (const auto bad = inventory.unknownIn(row[f]))
                die("\"" + key + "\" is pronounced with the symbol \"" + *bad + "\", which the tokenizer does not know");
        std::size_t used = row.size();
        while (used > 1 && row[used - 1].empty()) --used;
        tsv += key;
        for (std::size_t f = 0; f < used; ++f) tsv += '\t' + row[f];
        tsv += '\n';
    }
    return tsv;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* a : {"--words", "--overrides", "--aux", "--inventory", "--out"})
        if (!args.count(a)) die(std::string("missing ") + a);

    const Inventory inventory(args["--inventory"]);
    Rows rows;
    const std::set<std::string> vocabulary = vocalith::luxtts_words::vocabulary();
    const std::size_t roman = addEspeakRows(rows, args["--words"], vocabulary);
    dropCapitalisedTwins(rows);
    const std::size_t overridden = applyOverrides(rows, args["--overrides"]);

    // Every word the normalizer writes is found in lower case, as it writes it.
    for (const std::string& word : vocabulary)
        if (!rows.count(word) || rows[word][0].empty())
            die("the normalizer writes \"" + word + "\", which has no pronunciation (add a row to the overrides)");

    const std::string tsv = lexiconText(rows, inventory);
    const std::string aux = readFile(args["--aux"]);
    checkAux(aux, inventory);

    const fs::path out = args["--out"];
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) die("cannot create " + out.string() + ": " + ec.message());
    writeAtomically(out / kLexiconName, tavro::deflateRaw(tsv));
    writeAtomically(out / kAuxName, aux);
    std::cout << "luxtts-lexicon: " << rows.size() << " words (" << overridden << " of our own, " << roman
              << " roman numerals left out)\n";
    return 0;
}
