#pragma once
// Mandarin text to the Kokoro Mandarin symbol string: number reading, punctuation folding,
// segmentation (custom lexicon, dictionary phrases, HMM-cut runs, punctuation, literal text),
// optional g2pW choice of polyphone readings, then per run of syllables erhua, tone sandhi and
// encoding. Immutable: a new custom lexicon makes a new pipeline that shares the tables and models,
// so a pipeline handed out never changes under its reader.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tts/g2p/MandarinCustomLexicon.hpp"
#include "tts/g2p/MandarinJiebaHmm.hpp"
#include "tts/g2p/MandarinPinyinDict.hpp"
#include "tts/g2p/MandarinPinyinNormalizer.hpp"

namespace vocalith {

class MandarinG2pwModel;

class MandarinG2P {
public:
    struct Segment {
        enum class Kind { pinyin, syllables, punctuation, literal };
        Kind kind = Kind::literal;
        std::vector<std::string> readings;  // pinyin: one reading per character
        int hanziCount = 0;                 // pinyin: characters covered
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;  // syllables
        std::string text;                   // punctuation, literal
        // Per reading (pinyin) or syllable (syllables): whether it is the erhua suffix 儿.
        std::vector<bool> erhuaSuffix;
    };
    struct PolyphoneTarget {
        int segmentIdx = 0;  // the pinyin segment holding the default reading
        int charPos = 0;     // position in the normalized text, in user-perceived characters
    };
    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> polyphoneTargets;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
    std::shared_ptr<const MandarinG2P> withCustomLexicon(MandarinCustomLexicon lexicon) const;

    // Throws KokoroAneError (inputProcessingFailed) for empty input or when nothing is produced.
    // g2pW failures never reach the caller: the dictionary readings stand.
    std::string phonemize(const std::string& text) const;
    SegmentResult segment(const std::vector<std::string>& chars) const;

    // Punctuation folded to ASCII forms, blank runs to one blank, ends trimmed.
    static std::string normalizeText(const std::string& text);
    static bool looksLikeHanzi(const std::string& text);

private:
    std::shared_ptr<const MandarinPinyinDict> dict_;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    MandarinCustomLexicon customLexicon_;
};

}  // namespace vocalith
