#pragma once
// The token lists of one multilingual Nemotron stream and what is read from them at every chunk:
// the decoded text, the first token that starts after a time, the tokens within a span. These
// are kept up as the lists change, so a chunk late in a long stream costs what an early one does:
// the text is built as ids arrive, the times are searched through their running maximum, the ids
// through their running count of tokens that are no tag, and a block spliced in or a chunk undone
// costs the tokens after the place it touched.
//
// The live decoding appends to the lists directly; every other change goes through the members
// below.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "asr/ASRResult.hpp"
#include "asr/TokenText.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"

namespace vocalith {

class NemotronMultilingualTranscript {
public:
    // Every token since the last finish or reset, language tags included, and one timing for
    // each token that is no tag, in the same order.
    std::vector<int> accumulatedTokenIds;
    std::vector<TokenTiming> accumulatedTokenTimings;

    // What the tokenizer's decode gives for accumulatedTokenIds.
    NemotronMultilingualDecoded decoded(const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer);
    // Its text alone, in storage kept from one call to the next: good until the next call.
    const std::string& text(const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer);
    // Ids turned into text since the last clear: the work the text has cost.
    std::size_t tokensConvertedToText() const { return text_.convertedIds(); }

    // The index of the first timing whose start is later than `seconds`, the count when none is.
    std::size_t firstTimingStartingAfter(double seconds);
    // Whether a timing that starts within [from, to] (both included) satisfies `test`.
    bool anyTimingStartingWithin(double from, double to, const std::function<bool(const TokenTiming&)>& test);
    // Timings these two have read since the last clear: the work the lookups have cost.
    std::size_t timingsRead() const { return timingsRead_; }

    // Splices a re-decoded block in: its timings before the first live timing that starts later
    // than the block's first one (`fallbackStart` for a block without timings), its ids before
    // that timing's token, after the language tags in front of it.
    void insertBlock(std::span<const int> ids, std::span<const TokenTiming> timings,
                     const std::set<std::int64_t>& langTagTokenIds, double fallbackStart);
    // Keeps the first `ids` ids and `timings` timings. While an undo is open, a cut takes back only
    // what was appended after the last splice (and after the undo was opened).
    void truncate(std::size_t ids, std::size_t timings);
    void clearTokens();

    // The lists as they stand come back with undo(), which drops what was appended and takes out
    // what was spliced in since; closeUndo() keeps the changes. One undo is open at a time.
    void openUndo();
    void undo();
    void closeUndo() { undo_.reset(); }

private:
    // Turns the ids not in the text yet into text; false without a tokenizer.
    bool catchUp(const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer);
    void idsChangedFrom(std::size_t at);
    void timingsChangedFrom(std::size_t at);
    const std::vector<double>& latestStarts();
    const std::vector<std::size_t>& wordsThrough(const std::set<std::int64_t>& langTagTokenIds);

    std::shared_ptr<const NemotronMultilingualTokenizer> textTokenizer_;
    TokenText text_ = NemotronMultilingualTokenizer::makeText();
    std::size_t textIds_ = 0;             // ids in text_
    std::optional<std::size_t> tagAt_;    // the first tag with a piece among them
    // Where the text can be rewound to: a mark every few dozen ids.
    struct TextMark {
        std::size_t ids;
        TokenText::Mark mark;
    };
    std::vector<TextMark> marks_;
    std::string handedOut_;
    // The latest start among the timings up to each index: sorted, whatever order the timings are in.
    std::vector<double> latestStart_;
    std::size_t timingsRead_ = 0;
    // The ids that are no tag up to each index, counted with `countedTags_`.
    std::vector<std::size_t> wordsThrough_;
    std::set<std::int64_t> countedTags_;

    struct Splice {
        std::size_t idAt, idCount, timingAt, timingCount, idsAfter, timingsAfter;
    };
    struct Undo {
        std::size_t ids, timings;
        std::vector<Splice> splices;
    };
    std::optional<Undo> undo_;
};

}  // namespace vocalith
