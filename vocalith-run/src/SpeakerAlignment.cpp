#include "SpeakerAlignment.hpp"

#include <algorithm>
#include <cmath>

#include "UnicodeText.hpp"

namespace vocalith_run {

namespace {

std::vector<SpeakerSpan> spanOrder(std::vector<SpeakerSpan> spans) {
    std::stable_sort(spans.begin(), spans.end(),
                     [](const SpeakerSpan& a, const SpeakerSpan& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    return spans;
}

void relabel(std::vector<DiarizedSegment>& segments) {
    std::map<std::string, std::string> labels;
    int counter = 0;
    for (auto& s : segments) {
        auto [it, added] = labels.try_emplace(s.speaker);
        if (added) it->second = "Speaker " + std::to_string(++counter);
        s.speaker = it->second;
    }
}

struct WordUnit {
    double start = 0;
    double end = 0;
    std::string text;
};

bool endsSentence(const std::string& trimmed) {
    if (trimmed.empty()) return false;
    const char last = trimmed.back();
    return last == '.' || last == '!' || last == '?';
}

}  // namespace

std::map<std::string, std::string> makeSpeakerLabelMap(const std::vector<SpeakerSpan>& spans) {
    std::map<std::string, std::string> labels;
    int counter = 0;
    for (const auto& s : spans) {
        if (labels.count(s.speakerId)) continue;
        labels[s.speakerId] = "Speaker " + std::to_string(++counter);
    }
    return labels;
}

std::vector<DiarizedSegment> alignTokensToSpeakers(const std::vector<vocalith::TokenTiming>& tokens,
                                                   const std::vector<SpeakerSpan>& speakers, const std::string& fullText) {
    const auto spans = spanOrder(speakers);
    if (spans.empty()) {
        const std::string text = unicode::trimBlanks(fullText);
        if (text.empty()) return {};
        const double start = tokens.empty() ? 0.0 : tokens.front().startTime;
        const double end = tokens.empty() ? 0.0 : tokens.back().endTime;
        return {DiarizedSegment{start, end, text, "Speaker 1"}};
    }
    if (tokens.empty()) return splitTextByDuration(fullText, spans, makeSpeakerLabelMap(spans));

    // Words from the one grouping of pieces; each brings its own leading space to the run's text.
    std::vector<WordUnit> words;
    for (auto& word : vocalith::groupPiecesIntoWords(tokens)) words.push_back({word.startTime, word.endTime, " " + word.word});

    std::vector<DiarizedSegment> out;
    struct Run {
        std::string speaker;
        double start = 0, end = 0;
        std::vector<std::string> texts;
    } run;
    auto flushCurrent = [&] {
        std::string joined;
        for (const auto& piece : run.texts) joined += piece;
        joined = unicode::trimBlanks(joined);
        if (!joined.empty()) out.push_back(DiarizedSegment{run.start, run.end, joined, run.speaker});
        run = Run{};
    };
    const std::size_t spanCount = spans.size();
    std::size_t spanIndex = 0;
    for (const auto& word : words) {
        const double middle = (word.start + word.end) * 0.5;
        while (spanIndex + 1 < spanCount && middle >= static_cast<double>(spans[spanIndex + 1].startTimeSeconds)) ++spanIndex;
        std::size_t chosen = spanIndex;
        if (spanIndex + 1 < spanCount && middle > static_cast<double>(spans[spanIndex].endTimeSeconds)) {
            const double toNext = static_cast<double>(spans[spanIndex + 1].startTimeSeconds) - middle;
            const double fromPrev = middle - static_cast<double>(spans[spanIndex].endTimeSeconds);
            if (toNext < fromPrev) chosen = spanIndex + 1;
        }
        const std::string& speaker = spans[chosen].speakerId;
        if (!run.texts.empty() && run.speaker == speaker) {
            run.end = word.end;
            run.texts.push_back(word.text);
        } else {
            if (!run.texts.empty()) flushCurrent();
            run = Run{speaker, word.start, word.end, {word.text}};
        }
        if (endsSentence(unicode::trimBlanks(word.text))) {
            flushCurrent();
        } else if (word.end - run.start >= 10.0) {
            flushCurrent();
        }
    }
    if (!run.texts.empty()) flushCurrent();
    relabel(out);
    return out;
}

std::vector<DiarizedSegment> alignSegmentsToSpeakers(const std::vector<InputSegment>& segments,
                                                     const std::vector<SpeakerSpan>& speakers) {
    const auto spans = spanOrder(speakers);
    std::vector<DiarizedSegment> out;
    const std::size_t spanCount = spans.size();
    std::size_t spanIndex = 0;
    for (const auto& segment : segments) {
        std::string text = unicode::trimBlanks(segment.text);
        if (spanCount == 0) {
            if (!text.empty()) out.push_back(DiarizedSegment{segment.start, segment.end, std::move(text), "Speaker 1"});
            continue;
        }
        const double middle = (segment.start + segment.end) * 0.5;
        while (spanIndex + 1 < spanCount && middle >= static_cast<double>(spans[spanIndex + 1].startTimeSeconds)) ++spanIndex;
        if (text.empty()) continue;
        out.push_back(DiarizedSegment{segment.start, segment.end, std::move(text), spans[spanIndex].speakerId});
    }
    if (spanCount > 0) relabel(out);
    return out;
}

std::vector<DiarizedSegment> splitTextByDuration(const std::string& text, const std::vector<SpeakerSpan>& speakers,
                                                 const std::map<std::string, std::string>& labelMap) {
    const std::string trimmed = unicode::trimBlanks(text);
    if (trimmed.empty() || speakers.empty()) return {};
    double total = 0;
    for (const auto& speaker : speakers) total += static_cast<double>(speaker.endTimeSeconds - speaker.startTimeSeconds);
    if (!(total > 0)) return {};
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= trimmed.size()) {
        const std::size_t next = std::min(trimmed.find(' ', at), trimmed.size());
        if (next > at) words.push_back(trimmed.substr(at, next - at));
        at = next + 1;
    }
    const std::size_t wordCount = words.size();
    std::vector<DiarizedSegment> out;
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const auto& span = speakers[i];
        std::size_t taken;
        if (i + 1 == speakers.size()) {
            taken = wordCount > consumed ? wordCount - consumed : 0;
        } else {
            const double share = std::round(static_cast<double>(span.endTimeSeconds - span.startTimeSeconds) / total *
                                            static_cast<double>(wordCount));
            taken = share > 0 ? static_cast<std::size_t>(share) : 0;
        }
        const std::size_t from = std::min(consumed, wordCount), to = std::min(consumed + taken, wordCount);
        std::string piece;
        for (std::size_t j = from; j < to; ++j) piece += (j > from ? " " : "") + words[j];
        if (!piece.empty()) {
            const auto label = labelMap.find(span.speakerId);
            out.push_back(DiarizedSegment{static_cast<double>(span.startTimeSeconds), static_cast<double>(span.endTimeSeconds),
                                          std::move(piece), label != labelMap.end() ? label->second : span.speakerId});
        }
        consumed += taken;
    }
    return out;
}

}  // namespace vocalith_run
