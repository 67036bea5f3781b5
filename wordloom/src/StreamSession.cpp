#include "StreamSession.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "tavro/StdoutWriter.hpp"

namespace wordloom {

namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool debugTrace() {
    static const bool on = std::getenv("COHERE_DEBUG") != nullptr;
    return on;
}

}  // namespace

StreamSession::StreamSession(std::uint32_t id, LanguageOptions options, const CohereTranscriber& transcriber)
    : id_(id), options_(std::move(options)), transcriber_(&transcriber), language_(options_.language),
      languageConfident_(options_.language.has_value()) {}

void StreamSession::enqueue(std::span<const float> samples) {
    std::lock_guard lock(inboxLock_);
    inbox_.insert(inbox_.end(), samples.begin(), samples.end());
}

void StreamSession::drainInbox(std::size_t limit) {
    std::vector<float> taken;
    {
        std::lock_guard lock(inboxLock_);
        const auto head = inbox_.begin() + static_cast<std::ptrdiff_t>(inboxHead_);
        if (inbox_.size() - inboxHead_ <= limit) {
            if (inboxHead_ == 0) taken.swap(inbox_);
            else taken.assign(head, inbox_.end());
            std::vector<float>().swap(inbox_);
            inboxHead_ = 0;
        } else {
            // A backlog is taken from its front by moving a mark; the taken part is closed up only
            // once it is half the store, so a sample is moved at most once however long it waits.
            taken.assign(head, head + static_cast<std::ptrdiff_t>(limit));
            inboxHead_ += limit;
            if (2 * inboxHead_ >= inbox_.size()) {
                inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(inboxHead_));
                inboxSamplesMoved_ += inbox_.size();
                inboxHead_ = 0;
            }
        }
    }
    if (taken.empty()) return;
    if (const SileroVAD* vad = transcriber_->engine().vad()) {
        if (!vadStream_) vadStream_.emplace(*vad);
        const auto probs = vadStream_->process(taken);
        frameProbs_.insert(frameProbs_.end(), probs.begin(), probs.end());
    }
    window_.insert(window_.end(), taken.begin(), taken.end());
    totalSamples_ += static_cast<std::int64_t>(taken.size());
    if (!allAudioOverflowed_) {
        allAudio_.insert(allAudio_.end(), taken.begin(), taken.end());
        if (static_cast<double>(allAudio_.size()) > transcriber_->engine().config().maxAudioClipS * static_cast<double>(rate())) {
            std::vector<float>().swap(allAudio_);
            allAudioOverflowed_ = true;
        }
    }
}

std::size_t StreamSession::inboxSamplesMoved() {
    std::lock_guard lock(inboxLock_);
    return inboxSamplesMoved_;
}

bool StreamSession::hasWork() {
    std::size_t pending;
    {
        std::lock_guard lock(inboxLock_);
        pending = inbox_.size() - inboxHead_;
    }
    const double undecoded = static_cast<double>(window_.size()) - static_cast<double>(decodedUpTo_) + static_cast<double>(pending);
    return undecoded >= 0.4 * static_cast<double>(rate());
}

std::optional<std::size_t> StreamSession::speechEnd(std::size_t block) const {
    if (transcriber_->engine().vad()) {
        const auto first = static_cast<std::size_t>(windowStart_ / 512);
        const std::size_t frames = probsBase_ + frameProbs_.size();
        if (frames <= first) return std::nullopt;
        for (std::size_t k = frames; k-- > first;) {
            if (frameProbs_[k - probsBase_] >= 0.5f) {
                const std::int64_t end = static_cast<std::int64_t>((k + 1) * 512) - windowStart_;
                return static_cast<std::size_t>(std::clamp<std::int64_t>(end, 0, static_cast<std::int64_t>(window_.size())));
            }
        }
        return std::nullopt;
    }
    if (block == 0) return std::nullopt;
    std::size_t end = window_.size();
    while (end > 0) {
        const std::size_t start = end > block ? end - block : 0;
        float ss = 0.0f;
        for (std::size_t i = start; i < end; ++i) ss += window_[i] * window_[i];
        if (std::sqrt(ss / static_cast<float>(end - start)) >= 0.004f) return end;
        end = start;
    }
    return std::nullopt;
}

double StreamSession::speechSeconds() const {
    if (!transcriber_->engine().vad()) return static_cast<double>(window_.size()) / static_cast<double>(rate());
    const auto first = static_cast<std::size_t>(windowStart_ / 512);
    if (probsBase_ + frameProbs_.size() <= first) return 0.0;
    const auto n = std::count_if(frameProbs_.begin() + static_cast<std::ptrdiff_t>(first - probsBase_), frameProbs_.end(),
                                 [](float p) { return p >= 0.5f; });
    return static_cast<double>(n) * 512.0 / static_cast<double>(rate());
}

std::optional<StreamUpdate> StreamSession::poll() {
    // The window is filled no further than the forced-cut length, so one poll encodes at most about
    // that much audio however large the frames were; the rest waits for the following polls.
    const auto fullWindow = static_cast<std::size_t>(20 * rate());
    drainInbox(window_.size() < fullWindow ? fullWindow - window_.size() : 0);
    if (!hasWork()) return std::nullopt;
    const auto startedAt = std::chrono::steady_clock::now();
    const std::int64_t sampleRate = rate();
    const auto end = speechEnd(static_cast<std::size_t>(3 * sampleRate / 100));
    if (!end) {
        const std::size_t keep = std::min(static_cast<std::size_t>(sampleRate / 4), window_.size());
        const std::size_t drop = window_.size() - keep;
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
        windowStart_ += static_cast<std::int64_t>(drop);
        dropProbsBeforeWindow();
        decodedUpTo_ = window_.size();
        lastDecodeSeconds_ = secondsSince(startedAt);
        return std::nullopt;
    }
    if (static_cast<double>(window_.size() - *end) / static_cast<double>(sampleRate) >= 0.6) {
        auto commit = commitUpTo(std::min(*end + static_cast<std::size_t>(15 * sampleRate / 100), window_.size()));
        StreamUpdate update{finalizedText(), "", std::move(commit)};
        lastDecodeSeconds_ = secondsSince(startedAt);
        return update;
    }
    if (20.0 * static_cast<double>(sampleRate) > static_cast<double>(window_.size())) {
        const std::string tail = rollingDecode().value_or("");
        StreamUpdate update{finalizedText(), composeNonFinal(tail), std::nullopt};
        lastDecodeSeconds_ = secondsSince(startedAt);
        return update;
    }
    const std::size_t held = window_.size();
    const double heldSeconds = static_cast<double>(held) / static_cast<double>(sampleRate);
    const double searchSeconds =
        static_cast<double>(held - static_cast<std::size_t>(12 * sampleRate)) / static_cast<double>(sampleRate) - 0.5;
    const auto ranges = CohereTranscriber::chunkRanges(window_, 0, held, sampleRate, heldSeconds - 0.5, searchSeconds);
    const std::size_t cut = ranges.empty() ? held : ranges.front().second;
    auto commit = commitUpTo(cut);
    const std::string tail = rollingDecode().value_or("");
    StreamUpdate update{finalizedText(), composeNonFinal(tail), std::move(commit)};
    lastDecodeSeconds_ = secondsSince(startedAt);
    return update;
}

std::optional<TranscribedSegment> StreamSession::commitUpTo(std::size_t n) {
    std::optional<TranscribedSegment> commit;
    if (n >= 1600) {
        const std::vector<float> slice(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(n));
        std::optional<std::string> carried = language_;
        auto segs = transcriber_->transcribeRange(slice, 0, slice.size(), options_, carried);
        if (!options_.language && !segs.empty()) {
            const auto& last = segs.back();
            if (last.languageConfidence && *last.languageConfidence >= 0.85) {
                if (language_ == last.language) {
                    languageConfident_ = true;
                } else {
                    candidateLanguage_ = last.language;
                    candidateHits_ = 1;
                    language_ = last.language;
                    languageConfident_ = true;
                }
            }
        }
        const double shift = static_cast<double>(windowStart_) / static_cast<double>(rate());
        std::vector<std::pair<std::string, std::string>> pairs;
        for (auto& s : segs) {
            s.start += shift;
            s.end += shift;
            pairs.emplace_back(s.text, s.language);
            CohereTranscriber::appendJoined(finalizedText_, s.text, s.language);
            finalized_.push_back(s);
        }
        if (!segs.empty())
            commit = TranscribedSegment{segs.front().start, segs.back().end, CohereTranscriber::joinTexts(pairs), segs.back().language,
                                        segs.back().languageConfidence};
    }
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(n));
    windowStart_ += static_cast<std::int64_t>(n);
    dropProbsBeforeWindow();
    committedTokens_.clear();
    previousTokens_.clear();
    decodedUpTo_ = 0;
    return commit;
}

std::size_t StreamSession::commonPrefixLength(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

std::optional<std::size_t> StreamSession::agree(std::vector<std::int32_t>& committed, const std::vector<std::int32_t>& previous,
                                                const std::vector<std::int32_t>& hyp) {
    const std::size_t agreed = commonPrefixLength(previous, hyp);
    const bool extends = committed.size() <= hyp.size() && std::equal(committed.begin(), committed.end(), hyp.begin());
    if (extends) {
        if (agreed > committed.size()) committed.assign(hyp.begin(), hyp.begin() + static_cast<std::ptrdiff_t>(agreed));
    } else {
        if (commonPrefixLength(committed, hyp) >= agreed) return std::nullopt;
        committed.assign(hyp.begin(), hyp.begin() + static_cast<std::ptrdiff_t>(agreed));
    }
    return committed.size();
}

std::optional<std::string> StreamSession::rollingDecode() {
    const double r = static_cast<double>(rate());
    if (static_cast<double>(window_.size()) < 0.8 * r || speechSeconds() < 0.6) return std::nullopt;
    decodedUpTo_ = window_.size();
    auto& engine = transcriber_->engine();
    EncodedAudio encoded = engine.encode(window_);
    const std::string lang = rollingLanguage(encoded);
    const auto hyp = engine.greedyDecode(encoded, lang, options_.punctuation);
    const std::size_t agreed = commonPrefixLength(previousTokens_, hyp);
    if (debugTrace()) {
        char line[256];
        std::snprintf(line, sizeof line, "[s%u] lang=%s conf=%d win=%.1fs agreed=%zu committed=%zu hyp=", id_, lang.c_str(),
                      languageConfident_ ? 1 : 0, static_cast<double>(window_.size()) / r, agreed, committedTokens_.size());
        tavro::writeStderrLine("[wordloom] ", std::string(line) + engine.tokenizer().decode(hyp));
    }
    const auto previous = previousTokens_;
    previousTokens_ = hyp;
    const auto shown = agree(committedTokens_, previous, hyp);
    if (!shown) return std::string();
    return engine.tokenizer().decode(std::vector<std::int32_t>(hyp.begin() + static_cast<std::ptrdiff_t>(*shown), hyp.end()));
}

std::string StreamSession::rollingLanguage(EncodedAudio& encoded) {
    if (languageConfident_ && language_) return *language_;
    const auto [det, conf] =
        transcriber_->chunkLanguage(encoded, options_, language_, static_cast<double>(window_.size()) / static_cast<double>(rate()));
    if (!conf || *conf < 0.85) return language_.value_or(options_.fallback);
    if (candidateLanguage_ == det) {
        ++candidateHits_;
    } else {
        candidateLanguage_ = det;
        candidateHits_ = 1;
    }
    if (candidateHits_ >= 2 || det == language_.value_or(options_.fallback)) {
        language_ = det;
        if (candidateHits_ >= 2) languageConfident_ = true;
        return det;
    }
    return language_.value_or(options_.fallback);
}

std::string StreamSession::composeNonFinal(const std::string& tail) const {
    const std::string lang = language_.value_or(options_.fallback);
    const std::string committed = committedTokens_.empty() ? "" : transcriber_->engine().tokenizer().decode(committedTokens_);
    return CohereTranscriber::joinTexts({{committed, lang}, {tail, lang}});
}

std::string StreamSession::finalizedText() const { return finalizedText_; }

void StreamSession::dropProbsBeforeWindow() {
    // Once the frames before the window are at least half the store, they go in one move.
    const auto first = static_cast<std::size_t>(windowStart_ / 512);
    const std::size_t before = std::min(first > probsBase_ ? first - probsBase_ : 0, frameProbs_.size());
    if (before < 1024 || 2 * before < frameProbs_.size()) return;
    frameProbs_.erase(frameProbs_.begin(), frameProbs_.begin() + static_cast<std::ptrdiff_t>(before));
    probsBase_ += before;
}

TranscriptionResult StreamSession::finish() {
    drainInbox();
    std::set<std::string> languages;
    for (const auto& s : finalized_) languages.insert(s.language);
    if (!allAudioOverflowed_ && allAudio_.size() >= 1600 && languages.size() <= 1) {
        LanguageOptions o = options_;
        if (languageConfident_) o.language = language_;
        window_.clear();
        return transcriber_->transcribe(allAudio_, o, std::nullopt);
    }
    if (speechEnd(static_cast<std::size_t>(3 * rate() / 100))) commitUpTo(window_.size());
    TranscriptionResult r;
    r.text = finalizedText();
    r.language = CohereTranscriber::dominantLanguage(finalized_).value_or(language_.value_or(options_.fallback));
    r.segments = finalized_;
    return r;
}

}  // namespace wordloom
