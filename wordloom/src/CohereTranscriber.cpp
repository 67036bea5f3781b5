#include "CohereTranscriber.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "SileroVAD.hpp"
#include "mlx/Memory.hpp"
#include "tavro/Utf8.hpp"

namespace wordloom {

std::string trimmed(const std::string& s) { return std::string(tavro::utf8::trimmedWhiteSpace(s)); }

TranscriptionResult CohereTranscriber::transcribe(std::span<const float> samples, const LanguageOptions& options,
                                                  const std::optional<std::vector<std::pair<double, double>>>& spans) const {
    std::optional<std::string> carried = options.language;
    std::vector<TranscribedSegment> segments;
    const double rate = static_cast<double>(engine_->config().sampleRate);
    const auto count = static_cast<double>(samples.size());
    if (spans && !spans->empty()) {
        for (const auto& [start, end] : *spans) {
            // Rounded half away from zero and kept inside the buffer.
            const double from = std::clamp(std::round(start * rate), 0.0, count);
            const double to = std::min(std::round(end * rate), count);
            if (!(to > from)) continue;
            auto part = transcribeRange(samples, static_cast<std::size_t>(from), static_cast<std::size_t>(to), options, carried);
            segments.insert(segments.end(), part.begin(), part.end());
        }
    } else {
        segments = transcribeRange(samples, 0, samples.size(), options, carried);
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
    const double clip = engine_->config().maxAudioClipS;
    const std::int64_t rate = engine_->config().sampleRate;
    double limit = options.maxChunkSeconds.value_or(clip);
    if (limit < 5.0) limit = 5.0;
    if (limit > clip) limit = clip;
    // The search stays inside the chunk even for a clip maximum under 5 s.
    const double search = std::min(clip <= limit ? 5.0 : 0.6 * limit, limit);
    std::vector<TranscribedSegment> segments;
    for (const auto& [lo, hi] : chunkRanges(samples, from, to, rate, limit, search)) {
        if (hi - lo < 1600) continue;
        if (!containsSpeech(samples, lo, hi)) continue;
        const std::vector<float> chunk(samples.begin() + static_cast<std::ptrdiff_t>(lo), samples.begin() + static_cast<std::ptrdiff_t>(hi));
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

std::vector<std::pair<std::size_t, std::size_t>> CohereTranscriber::chunkRanges(std::span<const float> samples, std::size_t from,
                                                                                std::size_t to, std::int64_t sampleRate,
                                                                                double maxSeconds, double searchSeconds) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const auto n = static_cast<std::int64_t>(to - from);
    const auto maxLen = static_cast<std::int64_t>(static_cast<double>(sampleRate) * maxSeconds);
    const auto searchLen = static_cast<std::int64_t>(static_cast<double>(sampleRate) * searchSeconds);
    const std::int64_t win = sampleRate / 10, half = sampleRate / 20;
    if (n <= maxLen || maxLen < 1) {
        out.emplace_back(from, to);
        return out;
    }
    std::int64_t pos = 0, target = maxLen;
    const float* x = samples.data() + from;
    while (true) {
        std::int64_t cut = target;
        float best = std::numeric_limits<float>::max();
        if (win > 0)
            for (std::int64_t w = std::max<std::int64_t>(target - searchLen, 0); w + win <= target; w += win) {
                float e = 0.0f;
                for (std::int64_t i = w; i < w + win; ++i) e += x[i] * x[i];
                if (e < best) {
                    best = e;
                    cut = w + half;
                }
            }
        const std::int64_t next = std::max(std::min(cut, n), pos + 1);
        out.emplace_back(from + static_cast<std::size_t>(pos), from + static_cast<std::size_t>(next));
        if (next >= n) break;
        target = next + maxLen;
        pos = next;
        if (target >= n) {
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
    for (const auto& [text, language] : pairs) {
        const std::string t = trimmed(text);
        if (t.empty()) continue;
        if (out.empty()) {
            out = t;
        } else {
            if (language != "ja" && language != "zh") out += ' ';
            out += t;
        }
    }
    return out;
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
