#include "tts/g2p/MandarinG2P.hpp"

#include <algorithm>
#include <map>

#include "runtime/AppLogger.hpp"
#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tts/g2p/MandarinBopomofoMap.hpp"
#include "tts/g2p/MandarinErhua.hpp"
#include "tts/g2p/MandarinG2pwModel.hpp"
#include "tts/g2p/MandarinNumberNormalizer.hpp"
#include "tts/g2p/MandarinText.hpp"
#include "tts/g2p/MandarinToneSandhi.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

namespace vocalith {

namespace {
using Syllable = MandarinPinyinNormalizer::Syllable;
using Segment = MandarinG2P::Segment;

const AppLogger& logger() {
    static const AppLogger log("MandarinG2P");
    return log;
}

const std::string erhuaCharacter = "儿";

Segment literalSegment(std::string text) {
    Segment s;
    s.kind = Segment::Kind::literal;
    s.text = std::move(text);
    return s;
}

Segment pinyinSegment(std::vector<std::string> readings, const std::vector<std::string>& characters) {
    Segment s;
    s.kind = Segment::Kind::pinyin;
    s.hanziCount = static_cast<int>(characters.size());
    // 儿 is the erhua suffix unless it opens a word of its own (儿子, 儿童); only a reading
    // list that lines up with the characters can say which reading is the 儿.
    s.erhuaSuffix.assign(readings.size(), false);
    if (readings.size() == characters.size())
        for (std::size_t j = 0; j < characters.size(); ++j)
            s.erhuaSuffix[j] = characters[j] == erhuaCharacter && (j > 0 || characters.size() == 1);
    s.readings = std::move(readings);
    return s;
}

std::string join(const std::vector<std::string>& chars, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t k = from; k < from + count; ++k) out += chars[k];
    return out;
}

class Segmenter {
public:
    Segmenter(const MandarinPinyinDict& dict, const MandarinJiebaHmm* hmm, const MandarinCustomLexicon& lexicon)
        : dict_(dict), hmm_(hmm), lexicon_(lexicon) {}

    MandarinG2P::SegmentResult run(const std::vector<std::string>& characters) {
        const std::size_t characterCount = characters.size();
        const std::size_t phraseLimit = static_cast<std::size_t>(std::max(dict_.maxPhraseCharCount(), 2));
        for (std::size_t i = 0; i < characterCount;) {
            const std::size_t remaining = characterCount - i;
            const auto scalar = mandarintext::firstScalar(characters[i]).value_or(0);
            const bool punctuation = MandarinBopomofoMap::allowedPunctuation().count(characters[i]) > 0;
            if (punctuation || scalar < 128) {
                flushHanRun();
                if (punctuation) {
                    flushLiteral();
                    Segment punctuationSegment;
                    punctuationSegment.kind = Segment::Kind::punctuation;
                    punctuationSegment.text = characters[i];
                    result_.segments.push_back(std::move(punctuationSegment));
                } else {
                    literal_ += characters[i];
                }
                ++i;
                continue;
            }
            if (!lexicon_.isEmpty()) {
                bool hit = false;
                // Only the lengths of its words: a lexicon with one long word would otherwise have
                // every span up to that length joined and looked up at each character.
                for (const int length : lexicon_.keyCharCounts()) {
                    const auto spanLength = static_cast<std::size_t>(length);
                    if (spanLength > remaining) continue;
                    const auto it = lexicon_.entries().find(join(characters, i, spanLength));
                    if (it == lexicon_.entries().end()) continue;
                    flushHanRun();
                    flushLiteral();
                    lexiconHit(it->second);
                    i += spanLength;
                    hit = true;
                    break;
                }
                if (hit) continue;
            }
            if (remaining > 1) {
                bool hit = false;
                for (std::size_t k = std::min(remaining, phraseLimit); k >= 2; --k) {
                    const auto it = dict_.phrases().find(join(characters, i, k));
                    if (it == dict_.phrases().end()) continue;
                    flushHanRun();
                    flushLiteral();
                    result_.segments.push_back(
                        pinyinSegment(it->second, std::vector<std::string>(characters.begin() + static_cast<std::ptrdiff_t>(i),
                                                                           characters.begin() + static_cast<std::ptrdiff_t>(i + k))));
                    i += k;
                    hit = true;
                    break;
                }
                if (hit) continue;
            }
            if (han_.empty()) hanStart_ = i;
            han_.push_back(characters[i]);
            ++i;
        }
        flushHanRun();
        flushLiteral();
        return std::move(result_);
    }

private:
    void flushLiteral() {
        if (literal_.empty()) return;
        result_.segments.push_back(literalSegment(std::move(literal_)));
        literal_.clear();
    }

    void flushHanRun() {
        if (han_.empty()) return;
        flushLiteral();
        std::vector<std::vector<std::string>> words;
        if (hmm_) {
            for (const std::string& word : hmm_->segment(join(han_, 0, han_.size()))) words.push_back(StringUtils::graphemes(word));
        } else {
            for (const std::string& ch : han_) words.push_back({ch});
        }
        std::size_t offset = 0;
        for (const auto& word : words) {
            const std::size_t wordSize = word.size();
            if (wordSize > 1) {
                const auto it = dict_.phrases().find(join(word, 0, wordSize));
                if (it != dict_.phrases().end()) {
                    result_.segments.push_back(pinyinSegment(it->second, word));
                    offset += wordSize;
                    continue;
                }
            }
            for (std::size_t j = 0; j < wordSize; ++j) {
                const auto scalar = mandarintext::firstScalar(word[j]);
                const auto it = scalar ? dict_.singles().find(static_cast<std::uint32_t>(*scalar)) : dict_.singles().end();
                if (it == dict_.singles().end() || it->second.empty()) {
                    result_.segments.push_back(literalSegment(word[j]));
                    continue;
                }
                if (it->second.size() > 1)
                    result_.polyphoneTargets.push_back({static_cast<int>(result_.segments.size()),
                                                        static_cast<int>(hanStart_ + offset + j)});
                Segment segment = pinyinSegment({it->second.front()}, {word[j]});
                // The 儿 that opens a longer word is a syllable of its own.
                if (j == 0 && wordSize > 1) segment.erhuaSuffix.assign(1, false);
                result_.segments.push_back(std::move(segment));
            }
            offset += wordSize;
        }
        han_.clear();
    }

    void lexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens) {
        Segment pending;
        pending.kind = Segment::Kind::syllables;
        std::string buffer;
        const auto flushPending = [&] {
            if (pending.syllables.empty()) return;
            result_.segments.push_back(std::move(pending));
            pending = Segment{};
            pending.kind = Segment::Kind::syllables;
        };
        for (const auto& token : tokens) {
            if (token.kind == MandarinCustomLexicon::Token::Kind::syllable) {
                if (!buffer.empty()) {
                    result_.segments.push_back(literalSegment(std::move(buffer)));
                    buffer.clear();
                }
                pending.syllables.push_back(token.syllable);
                // A lexicon writes erhua as a neutral er5 after the syllable.
                pending.erhuaSuffix.push_back(token.syllable.base == "er" && token.syllable.tone == 5);
            } else {
                flushPending();
                buffer += token.text;
            }
        }
        flushPending();
        if (!buffer.empty()) result_.segments.push_back(literalSegment(std::move(buffer)));
    }

    const MandarinPinyinDict& dict_;
    const MandarinJiebaHmm* hmm_;
    const MandarinCustomLexicon& lexicon_;
    MandarinG2P::SegmentResult result_;
    std::string literal_;
    std::vector<std::string> han_;
    std::size_t hanStart_ = 0;
};

void flushSyllables(std::vector<Syllable>& pending, std::vector<bool>& suffix, std::string& output) {
    if (pending.empty()) return;
    MandarinErhua::merge(pending, suffix);
    MandarinToneSandhi::apply(pending);
    for (const Syllable& s : pending) {
        if (const auto symbols = MandarinBopomofoMap::encode(s.base, s.tone, s.erhua))
            output += *symbols;
        else
            logger().warning("Mandarin G2P dropped untranslatable syllable '" + s.base + std::to_string(s.tone) + "'");
    }
    pending.clear();
    suffix.clear();
}
}  // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::make_shared<const MandarinPinyinDict>(std::move(dict))),
      jiebaHmm_(jiebaHmm ? std::make_shared<const MandarinJiebaHmm>(std::move(*jiebaHmm)) : nullptr),
      g2pw_(std::move(g2pw)),
      customLexicon_(MandarinCustomLexicon::empty()) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::make_shared<const MandarinPinyinDict>(std::move(dict))), customLexicon_(std::move(customLexicon)) {}

std::shared_ptr<const MandarinG2P> MandarinG2P::withCustomLexicon(MandarinCustomLexicon lexicon) const {
    auto pipeline = std::make_shared<MandarinG2P>(*this);
    pipeline->customLexicon_ = std::move(lexicon);
    return pipeline;
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    return Segmenter(*dict_, jiebaHmm_.get(), customLexicon_).run(chars);
}

std::string MandarinG2P::normalizeText(const std::string& text) {
    static const std::map<std::string, std::string> replacements = {
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"},
    };
    std::string out;
    bool inWhitespace = false;
    for (const std::string& c : StringUtils::graphemes(text)) {
        if (mandarintext::isWhitespace(c)) {
            inWhitespace = true;
            continue;
        }
        if (inWhitespace && !out.empty()) out += ' ';
        inWhitespace = false;
        const auto it = replacements.find(StringUtils::nfc(c));
        out += it == replacements.end() ? c : it->second;
    }
    return std::string(tavro::trimmedWhiteSpace(out));
}

bool MandarinG2P::looksLikeHanzi(const std::string& text) {
    for (char32_t c : StringUtils::scalars(text)) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
            return true;
    }
    return false;
}

std::string MandarinG2P::phonemize(const std::string& text) const {
    const std::string prepared = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (prepared.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    const std::vector<std::string> chars = StringUtils::graphemes(prepared);
    SegmentResult result = segment(chars);

    if (g2pw_ && !result.polyphoneTargets.empty()) {
        std::vector<int> positions;
        positions.reserve(result.polyphoneTargets.size());
        for (const auto& t : result.polyphoneTargets) positions.push_back(t.charPos);
        try {
            const std::map<int, std::string> labels = g2pw_->disambiguate(chars, positions);
            for (const auto& t : result.polyphoneTargets) {
                const auto label = labels.find(t.charPos);
                if (label == labels.end()) continue;
                // The label joins the syllable run in the dictionary path's form, so it gets the
                // same symbols, erhua and sandhi as its neighbours.
                const auto syllable = MandarinBopomofoMap::syllableFromBopomofo(label->second);
                if (!syllable) {
                    logger().warning("g2pW label '" + label->second + "' has no syllable form — keeping dict pick");
                    continue;
                }
                Segment& s = result.segments[static_cast<std::size_t>(t.segmentIdx)];
                const bool suffix = !s.erhuaSuffix.empty() && s.erhuaSuffix.front();
                s.kind = Segment::Kind::syllables;
                s.readings.clear();
                s.syllables = {*syllable};
                s.erhuaSuffix = {suffix};
            }
        } catch (const std::exception& e) {
            logger().warning(std::string("g2pW disambiguation failed (") + e.what() + ") — falling back to dict pick");
        }
    }

    std::string output;
    std::vector<Syllable> pending;
    std::vector<bool> suffix;
    for (const Segment& s : result.segments) {
        switch (s.kind) {
            case Segment::Kind::pinyin:
                for (std::size_t j = 0; j < s.readings.size(); ++j) {
                    pending.push_back(MandarinPinyinNormalizer::normalize(s.readings[j]));
                    suffix.push_back(j < s.erhuaSuffix.size() && s.erhuaSuffix[j]);
                }
                break;
            case Segment::Kind::syllables:
                for (std::size_t j = 0; j < s.syllables.size(); ++j) {
                    pending.push_back(s.syllables[j]);
                    suffix.push_back(j < s.erhuaSuffix.size() && s.erhuaSuffix[j]);
                }
                break;
            case Segment::Kind::punctuation:
            case Segment::Kind::literal:
                flushSyllables(pending, suffix, output);
                output += s.text;
                break;
        }
    }
    flushSyllables(pending, suffix, output);
    if (output.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + text + "'");
    return output;
}

}  // namespace vocalith
