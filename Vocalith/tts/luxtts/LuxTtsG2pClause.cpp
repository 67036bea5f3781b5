// Pronunciation of one clause: phrase units, homograph flags and breaks, then the forms chosen right
// to left so that each unit knows what follows it.
#include <array>
#include <string_view>

#include "tts/luxtts/LuxTtsG2p.hpp"
#include "tts/luxtts/LuxTtsG2pSymbols.hpp"
#include "tts/luxtts/LuxTtsText.hpp"

namespace vocalith {

namespace {

using namespace luxtts_text;
using luxtts_symbols::isStressMark;
using luxtts_symbols::isVowel;

enum class UnitKind { phrase, word, hyph, literal };

}  // namespace

struct LuxTtsG2p::ClauseUnit {
    ClauseUnit(UnitKind k, std::size_t at, std::size_t words = 1, const PhraseEntry* phrase = nullptr)
        : kind(k), entry(phrase), start(at), length(words) {}
    UnitKind kind = UnitKind::word;
    const LuxTtsG2p::PhraseEntry* entry = nullptr;
    std::size_t start = 0;
    std::size_t length = 1;
    std::optional<std::string> flag;
    bool breakMark = false;
};

namespace {

bool breakAt(const std::vector<bool>& breakBefore, std::size_t k) { return k < breakBefore.size() && breakBefore[k]; }

std::optional<std::string> firstPhone(const std::string& pron) {
    for (const std::string& ch : characters(pron))
        if (!isStressMark(ch)) return ch;
    return std::nullopt;
}

std::string contractionBase(const std::string& b) {
    if (b == "won't") return "will";
    if (b == "can't") return "can";
    if (b == "shan't") return "shall";
    if (endsWith(b, "n't")) return b.substr(0, b.size() - 3);
    if (endsWith(b, "'ll")) return "will";
    if (endsWith(b, "'ve")) return "have";
    if (endsWith(b, "'s")) return "is";
    return b;
}

std::string dropLastCharacter(const std::string& s) {
    const auto chars = characters(s);
    if (chars.empty()) return s;
    return s.substr(0, s.size() - chars.back().size());
}

std::string lastCharacter(const std::string& s) {
    const auto chars = characters(s);
    return chars.empty() ? std::string() : chars.back();
}

constexpr std::string_view kPrimary = "\u02C8";
constexpr std::string_view kR = "\u0279";

}  // namespace

std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    std::vector<ClauseUnit> units = clauseUnits(items, clauseInitial, breakBefore);
    markFlagsAndBreaks(units, items, breakBefore);
    return unitForms(units, items, clauseInitial, breakBefore);
}

// The longest accepted phrase from each word, else the item alone.
std::vector<LuxTtsG2p::ClauseUnit> LuxTtsG2p::clauseUnits(const std::vector<Item>& items, bool clauseInitial,
                                                          const std::vector<bool>& breakBefore) const {
    const std::size_t count = items.size();
    std::vector<ClauseUnit> units;
    for (std::size_t i = 0; i < count;) {
        const Item& item = items[i];
        if (item.kind != Item::Kind::word) {
            units.emplace_back(item.kind == Item::Kind::hyph ? UnitKind::hyph : UnitKind::literal, i++);
            continue;
        }
        // Only unbroken runs of words can form a phrase.
        std::size_t run = 1;
        while (i + run < count && run < maxPhraseLength_ && items[i + run].kind == Item::Kind::word &&
               !breakAt(breakBefore, i + run))
            ++run;
        bool matched = false;
        for (std::size_t len = run; len >= 2 && !matched; --len) {
            if (len >= phraseLengths_.size() || !phraseLengths_[len]) continue;
            std::string key;
            for (std::size_t k = i; k < i + len; ++k) {
                if (k > i) key += ' ';
                key += lower(items[k].text);
            }
            const auto found = phrases_.find(key);
            if (found == phrases_.end()) continue;
            const PhraseEntry& e = found->second;
            const bool reachesEnd = i + len == count;
            const bool anywhere = e.mid || e.midcap || e.vowel || e.rvar || (e.final && reachesEnd);
            const bool atClauseStart =
                clauseInitial && i == 0 && (e.start || e.startcap) && (reachesEnd || !e.atEndOnly);
            if (!anywhere && !atClauseStart) continue;
            units.emplace_back(UnitKind::phrase, i, len, &e);
            i += len;
            matched = true;
        }
        if (!matched) {
            units.emplace_back(UnitKind::word, i++);
        }
    }
    return units;
}

// Homograph flags from the windows opened by earlier words, and breaks before pause words.
void LuxTtsG2p::markFlagsAndBreaks(std::vector<ClauseUnit>& units, const std::vector<Item>& items,
                                   const std::vector<bool>& breakBefore) const {
    const std::size_t count = items.size();
    int verb = 0, verbs = 0, noun = 0, past = 0;
    std::size_t sinceBreak = 0;
    for (ClauseUnit& unit : units) {
        if (breakAt(breakBefore, unit.start)) sinceBreak = 0;
        if (unit.kind == UnitKind::word) {
            const std::string& w = items[unit.start].text;
            const std::string lw = lower(w);
            if (verb >= 1)
                unit.flag = "verb";
            else if (verbs >= 1 && endsWith(lw, "s"))
                unit.flag = "verb";
            else if (past >= 1)
                unit.flag = "past";
            else if (noun >= 1)
                unit.flag = "noun";
            if (pauseWords_.count(lw) && sinceBreak >= 2 && unit.start != count - 1) {
                unit.breakMark = true;
                sinceBreak = 0;
            }
        }
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            if (items[k].kind == Item::Kind::word) {
                const std::string& text = items[k].text;
                const std::string b = withApostrophes(lower(text));
                const std::string base = contractionBase(b);
                if (!(b == "i" && text != "I")) {
                    if (pastf_.count(base)) {
                        past = 3, noun = 0, verb = 0;
                    } else if (verbf_.count(base)) {
                        verb = 2, noun = 0, verbs = 0;
                    } else if (verbsf_.count(base)) {
                        verbs = 2, past = 0, noun = 0, verb = 0;
                    } else if (nounf_.count(base)) {
                        noun = 2, past = 0, verbs = 0, verb = 0;
                    }
                }
                if (!verbextend_.count(base))
                    for (int* counter : {&verb, &verbs, &noun, &past})
                        if (*counter > 0) --*counter;
            }
            if (!unit.breakMark) ++sinceBreak;
        }
    }
}

std::vector<std::string> LuxTtsG2p::unitForms(const std::vector<ClauseUnit>& units, const std::vector<Item>& items,
                                              bool clauseInitial, const std::vector<bool>& breakBefore) const {
    const std::size_t count = items.size();
    std::vector<std::string> out(units.size());
    std::optional<std::string> nextPhone;
    bool nextBreak = false, stressedAfter = false;
    for (std::size_t u = units.size(); u-- > 0;) {
        const ClauseUnit& unit = units[u];
        const bool atEnd = unit.start + unit.length == count;
        const bool atStart = clauseInitial && unit.start == 0;
        std::string result;
        switch (unit.kind) {
            case UnitKind::word:
                result = selectWord(items[unit.start].text, unit.flag, atEnd, atStart, nextPhone, nextBreak,
                                    stressedAfter);
                break;
            case UnitKind::phrase: {
                std::vector<std::string> tokens;
                for (std::size_t k = unit.start; k < unit.start + unit.length; ++k)
                    if (items[k].kind == Item::Kind::word) tokens.push_back(items[k].text);
                result = selectPhrase(*unit.entry, tokens, atEnd, atStart, nextPhone, nextBreak);
                break;
            }
            case UnitKind::hyph:
                result = selectHyph(items[unit.start].parts, std::nullopt, atEnd, atStart, nextPhone, nextBreak,
                                    stressedAfter);
                break;
            case UnitKind::literal: result = items[unit.start].text; break;
        }
        if (result.find(kPrimary) != std::string::npos) stressedAfter = true;
        nextPhone = firstPhone(result);
        nextBreak = unit.breakMark || breakAt(breakBefore, unit.start);
        out[u] = std::move(result);
    }
    return out;
}

std::string LuxTtsG2p::selectWord(const std::string& word, const std::optional<std::string>& flag, bool atEnd,
                                  bool atStart, const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                                  bool stressedAfter) const {
    const std::vector<std::string> chars = characters(word);
    const std::string lw = lower(word);
    // Capitals are an acronym to spell, unless the rules list the word as read.
    if (chars.size() >= 2 && upper(word) == word && !allcapsWords_.count(lw)) {
        bool lettersOnly = true;
        for (const std::string& ch : chars) lettersOnly = lettersOnly && isLetterCharacter(ch);
        if (lettersOnly) return spellLetters(word);
    }
    if (flag) {
        if (const auto homograph = homographs_.find(lw); homograph != homographs_.end())
            if (const auto form = homograph->second.find(*flag); form != homograph->second.end()) return form->second;
    }
    const Row* row = lookup(word);
    if (!row) return oovPron(word);
    if (atEnd) return row->final ? *row->final : row->mid;
    const bool nextVowel = nextFirstPhone && isVowel(*nextFirstPhone);
    if (row->unstr && !stressedAfter && !nextIsBreak) {
        const std::string& unstr = *row->unstr;
        if (nextVowel && row->vowel && !row->mid.empty()) {
            const std::string& mid = row->mid;
            const std::string midTail = lastCharacter(mid);
            // A linking r or flap of the vowel form carries over to the unstressed form.
            if (*row->vowel == mid + std::string(kR) && endsWith(unstr, midTail)) return unstr + std::string(kR);
            if (*row->vowel == dropLastCharacter(mid) + "\u027E" && endsWith(unstr, midTail))
                return dropLastCharacter(unstr) + "\u027E";
        }
        return unstr;
    }
    if (nextIsBreak) return row->pause ? *row->pause : row->mid;
    if (nextFirstPhone && *nextFirstPhone == kR && row->rvar) return *row->rvar;
    if (nextVowel && row->vowel) return *row->vowel;
    if (atStart && row->start) return *row->start;
    return row->mid;
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                                  bool atEnd, bool atStart, const std::optional<std::string>& nextFirstPhone,
                                  bool nextIsBreak, bool stressedAfter) const {
    std::string joined;
    for (std::size_t p = 0; p < parts.size(); ++p) joined += (p ? "-" : "") + parts[p];
    if (lookup(joined)) return selectWord(joined, flag, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter);
    std::string out;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (p + 1 == parts.size()) {
            out += selectWord(parts[p], std::nullopt, atEnd, false, nextFirstPhone, nextIsBreak, stressedAfter);
        } else if (const Row* row = lookup(parts[p])) {
            out += row->mid;
        } else {
            out += oovPron(parts[p]);
        }
    }
    return out;
}

std::string LuxTtsG2p::selectPhrase(const PhraseEntry& e, const std::vector<std::string>& tokens, bool atEnd,
                                    bool atStart, const std::optional<std::string>& nextFirstPhone,
                                    bool nextIsBreak) const {
    bool capital = false;
    if (!tokens.empty()) {
        const auto chars = characters(tokens.front());
        capital = !chars.empty() && isLetterCharacter(chars.front()) && isUpperCharacter(chars.front());
    }
    if (atStart) {
        if (capital && e.startcap) return *e.startcap;
        if (e.start) return *e.start;
    }
    if (atEnd && e.final) return *e.final;
    if (nextFirstPhone && !atEnd && !nextIsBreak) {
        if (*nextFirstPhone == kR && e.rvar) return *e.rvar;
        if (isVowel(*nextFirstPhone) && e.vowel) return *e.vowel;
    }
    if (!atEnd) {
        if (capital && e.midcap) return *e.midcap;
        if (e.mid) return *e.mid;
    }
    std::string out;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        std::string pron;
        if (const Row* row = lookup(tokens[t]))
            pron = (atEnd && t + 1 == tokens.size() && row->final) ? *row->final : row->mid;
        else
            pron = oovPron(tokens[t]);
        if (t) out += ' ';
        out += pron;
    }
    return out;
}

}  // namespace vocalith
