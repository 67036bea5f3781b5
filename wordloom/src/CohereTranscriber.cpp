#include "CohereTranscriber.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "SileroVAD.hpp"
#include "mlx/Memory.hpp"
#include "tavro/Trim.hpp"

namespace wordloom {

TranscriptionResult CohereTranscriber::transcribe(std::span<const float> samples, const LanguageOptions& options,
                                                  const std::optional<std::vector<std::pair<double, double>>>& spans) const {
    BufferWindows windows(samples);
    return transcribe(windows, options, spans);
}

TranscriptionResult CohereTranscriber::transcribe(SampleWindows& samples, const LanguageOptions& options,
                                                  const std::optional<std::vector<std::pair<double, double>>>& spans) const {
    std::optional<std::string> carried = options.language;
    std::vector<TranscribedSegment> segments;
    const double rate = static_cast<double>(engine_->config().sampleRate);
    if (spans && !spans->empty()) {
        const auto count = static_cast<double>(samples.total());
        for (const auto& [start, end] : *spans) {
            // Rounded half away from zero and kept inside the buffer.
            const double from = std::clamp(std::round(start * rate), 0.0, count);
            const double to = std::min(std::round(end * rate), count);
            if (!(to > from)) continue;
            auto part = transcribeRange(samples, static_cast<std::size_t>(from), static_cast<std::size_t>(to), options, carried);
            segments.insert(segments.end(), part.begin(), part.end());
        }
    } else {
        segments = transcribeRange(samples, 0, std::numeric_limits<std::size_t>::max(), options, carried);
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& s : segments) pairs.emplace_back(s.text, s.language);
    TranscriptionResult r;
    r.text = joinTexts(pairs);
    r.language = dominantLanguage(segments).value_or(carried.value_or(options.fallback));
    r.segments = std::move(segments);
    return r;
}

std::vector<TranscribedSegment> CohereTranscriber::transcribeRange(std::span<const float> samples, std::size_t from, std::size_t to,
                                                                   const LanguageOptions& options,
                                                                   std::optional<std::string>& carried) const {
    BufferWindows windows(samples);
    return transcribeRange(windows, from, to, options, carried);
}

std::vector<TranscribedSegment> CohereTranscriber::transcribeRange(SampleWindows& samples, std::size_t from, std::size_t to,
                                                                   const LanguageOptions& options,
                                                                   std::optional<std::string>& carried) const {
    const double clip = engine_->config().maxAudioClipS;
    const std::int64_t rate = engine_->config().sampleRate;
    double limit = options.maxChunkSeconds.value_or(clip);
    if (limit < 5.0) limit = 5.0;
    if (limit > clip) limit = clip;
    // The search stays inside the chunk even for a clip maximum under 5 s.
    const double search = std::min(clip <= limit ? 5.0 : 0.6 * limit, limit);
    std::vector<TranscribedSegment> segments;
    // What lies before the range is not read into memory on the way to it.
    samples.release(from);
    ChunkCutter cutter(samples, from, to, rate, limit, search);
    while (const auto next = cutter.next()) {
        const auto [lo, hi] = *next;
        std::vector<float> chunk;
        if (hi - lo >= 1600) {
            const auto held = samples.range(lo, hi);
            if (containsSpeech(held, 0, held.size())) chunk.assign(held.begin(), held.end());
        }
        // The next chunk starts where this one ends.
        samples.release(hi);
        if (chunk.empty()) continue;
        EncodedAudio encoded = engine_->encode(chunk);
        const auto [language, confidence] = chunkLanguage(encoded, options, carried, static_cast<double>(hi - lo) / static_cast<double>(rate));
        const std::string text = engine_->tokenizer().decode(engine_->greedyDecode(encoded, language, options.punctuation));
        if ((confidence && *confidence >= 0.85) || options.language) carried = language;
        if (!text.empty())
            segments.push_back({static_cast<double>(lo) / static_cast<double>(rate), static_cast<double>(hi) / static_cast<double>(rate), text,
                                language, confidence});
    }
    platform::mlx::clearCache();
    return segments;
}

CohereTranscriber::ChunkCutter::ChunkCutter(SampleWindows& samples, std::size_t from, std::size_t to, std::int64_t sampleRate,
                                            double maxSeconds, double searchSeconds)
    : samples_(&samples),
      from_(from),
      to_(to),
      maxLen_(static_cast<std::int64_t>(static_cast<double>(sampleRate) * maxSeconds)),
      searchLen_(static_cast<std::int64_t>(static_cast<double>(sampleRate) * searchSeconds)),
      win_(sampleRate / 10),
      half_(sampleRate / 20) {}

std::optional<std::pair<std::size_t, std::size_t>> CohereTranscriber::ChunkCutter::next() {
    if (done_) return std::nullopt;
    // The end of the range as far as `ahead` samples past from_: where it truly ends when that is
    // before them.
    const auto endWithin = [&](std::int64_t ahead) {
        const std::size_t limit = to_ - from_ <= static_cast<std::size_t>(ahead) ? to_ : from_ + static_cast<std::size_t>(ahead);
        return samples_->endWithin(limit);
    };
    if (!started_) {
        started_ = true;
        if (to_ < from_ || maxLen_ < 1) {
            done_ = true;
            return std::pair(from_, to_ < from_ ? to_ : samples_->endWithin(to_));
        }
        const std::size_t end = endWithin(maxLen_ + 1);
        if (end - std::min(end, from_) <= static_cast<std::size_t>(maxLen_)) {
            done_ = true;
            return std::pair(from_, std::max(end, from_));
        }
        target_ = maxLen_;
    }
    if (last_) {
        done_ = true;
        return std::exchange(last_, std::nullopt);
    }
    // target_ lies before the range's end here, so the search has its samples.
    std::int64_t cut = target_;
    float best = std::numeric_limits<float>::max();
    if (win_ > 0) {
        const std::int64_t first = std::max<std::int64_t>(target_ - searchLen_, 0);
        const auto x = samples_->range(from_ + static_cast<std::size_t>(first), from_ + static_cast<std::size_t>(target_));
        for (std::int64_t w = first; w + win_ <= target_; w += win_) {
            float e = 0.0f;
            for (std::int64_t i = w; i < w + win_; ++i) e += x[static_cast<std::size_t>(i - first)] * x[static_cast<std::size_t>(i - first)];
            if (e < best) {
                best = e;
                cut = w + half_;
            }
        }
    }
    const std::int64_t next = std::max(cut, pos_ + 1);
    const std::pair<std::size_t, std::size_t> out(from_ + static_cast<std::size_t>(pos_), from_ + static_cast<std::size_t>(next));
    target_ = next + maxLen_;
    pos_ = next;
    const std::size_t end = endWithin(target_ + 1);
    if (end - from_ <= static_cast<std::size_t>(target_)) last_ = std::pair(from_ + static_cast<std::size_t>(next), end);
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> CohereTranscriber::chunkRanges(std::span<const float> samples, std::size_t from,
                                                                                std::size_t to, std::int64_t sampleRate,
                                                                                double maxSeconds, double searchSeconds) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const auto length = static_cast<std::int64_t>(to - from);
    const auto maxLen = static_cast<std::int64_t>(static_cast<double>(sampleRate) * maxSeconds);
    const auto searchLen = static_cast<std::int64_t>(static_cast<double>(sampleRate) * searchSeconds);
    const std::int64_t energyWindow = sampleRate / 10, halfWindow = sampleRate / 20;
    if (length <= maxLen || maxLen < 1) {
        out.emplace_back(from, to);
        return out;
    }
    std::int64_t pos = 0, target = maxLen;
    const float* audio = samples.data() + from;
    while (true) {
        std::int64_t cut = target;
        float best = std::numeric_limits<float>::max();
        if (energyWindow > 0)
            for (std::int64_t start = std::max<std::int64_t>(target - searchLen, 0); start + energyWindow <= target;
                 start += energyWindow) {
                float energy = 0.0f;
                for (std::int64_t i = start; i < start + energyWindow; ++i) energy += audio[i] * audio[i];
                if (energy < best) {
                    best = energy;
                    cut = start + halfWindow;
                }
            }
        const std::int64_t next = std::max(std::min(cut, length), pos + 1);
        out.emplace_back(from + static_cast<std::size_t>(pos), from + static_cast<std::size_t>(next));
        if (next >= length) break;
        target = next + maxLen;
        pos = next;
        if (target >= length) {
            out.emplace_back(from + static_cast<std::size_t>(next), to);
            break;
        }
    }
    return out;
}

std::pair<std::string, std::optional<double>> CohereTranscriber::chunkLanguage(EncodedAudio& encoded, const LanguageOptions& options,
                                                                               const std::optional<std::string>& carried,
                                                                               double seconds) const {
    if (options.language) return {*options.language, std::nullopt};
    if (seconds < 2.5) return {carried.value_or(options.fallback), std::nullopt};
    const LanguageDetection d = engine_->detectLanguage(encoded, options.candidates, options.prior);
    if (d.confidence >= 0.85) return {d.language, d.confidence};
    return {carried.value_or(options.fallback), d.confidence};
}

bool CohereTranscriber::containsSpeech(std::span<const float> samples, std::size_t from, std::size_t to) const {
    if (const SileroVAD* vad = engine_->vad()) {
        const auto probs = vad->speechProbabilities(samples.subspan(from, to - from));
        return std::count_if(probs.begin(), probs.end(), [](float p) { return p >= 0.5f; }) > 4;
    }
    return peakWindowRMS(samples, from, to, engine_->config().sampleRate) >= 0.003f;
}

float CohereTranscriber::peakWindowRMS(std::span<const float> samples, std::size_t from, std::size_t to, std::int64_t sampleRate) {
    const std::int64_t product = 3 * sampleRate;
    const std::size_t w = product <= 99 ? 1 : static_cast<std::size_t>(product / 100);
    float peak = 0.0f;
    for (std::size_t i = from; i < to; i += w) {
        const std::size_t end = std::min(i + w, to);
        float ss = 0.0f;
        for (std::size_t k = i; k < end; ++k) ss += samples[k] * samples[k];
        peak = std::max(peak, std::sqrt(ss / static_cast<float>(end - i)));
    }
    return peak;
}

std::string CohereTranscriber::joinTexts(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [text, language] : pairs) appendJoined(out, text, language);
    return out;
}

void CohereTranscriber::appendJoined(std::string& joined, std::string_view text, const std::string& language) {
    const std::string_view t = tavro::trimmedWhiteSpace(text);
    if (t.empty()) return;
    if (!joined.empty() && language != "ja" && language != "zh") joined += ' ';
    joined += t;
}

std::optional<std::string> CohereTranscriber::dominantLanguage(const std::vector<TranscribedSegment>& segments) {
    // Ties go to the language that reached the total first in segment order.
    std::vector<std::pair<std::string, double>> totals;
    for (const auto& s : segments) {
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& p) { return p.first == s.language; });
        if (it == totals.end()) totals.emplace_back(s.language, s.end - s.start);
        else it->second += s.end - s.start;
    }
    if (totals.empty()) return std::nullopt;
    auto best = totals.begin();
    for (auto it = totals.begin(); it != totals.end(); ++it)
        if (it->second > best->second) best = it;
    return best->first;
}

}  // namespace wordloom
