#include "DiarizationEngines.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale.h>
#include <map>
#include <malloc.h>
#include <span>

#include <nlohmann/json.hpp>

#include "FrameProbabilitiesFile.hpp"
#include "Log.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineDiarizerManager.hpp"

namespace vocalith_run {

using nlohmann::json;

DiarizerEngine diarizerEngine(const json* raw) {
    return raw && raw->is_string() && raw->get<std::string>() == "nemotron3" ? DiarizerEngine::nemotron3
                                                                             : DiarizerEngine::community1;
}

std::optional<double> readDouble(const json* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (!value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty() || std::strchr(" \t\n\v\f\r", text.front())) return std::nullopt;
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    const double v = strtod_l(text.c_str(), &end, posix);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

Nemotron3Options Nemotron3Options::from(const json* raw) {
    Nemotron3Options o;
    if (!raw || !raw->is_object()) return o;
    auto at = [&](const char* key) -> const json* {
        const auto it = raw->find(key);
        return it == raw->end() ? nullptr : &*it;
    };
    if (const json* p = at("preset"); p && p->is_string()) o.preset = p->get<std::string>();
    auto number = [&](const char* key, float& field) {
        if (const auto v = readDouble(at(key))) field = static_cast<float>(*v);
    };
    number("threshold", o.threshold);
    number("offset", o.offset);
    number("fillGap", o.fillGap);
    number("minDuration", o.minDuration);
    number("echoOverlap", o.echoOverlap);
    if (const json* p = at("probsPath"); p && p->is_string()) o.probsPath = p->get<std::string>();
    return o;
}

bool usesNemotron3(DiarizerEngine engine, std::optional<std::int64_t> numSpeakers, std::optional<std::int64_t> maxSpeakers) {
    return engine == DiarizerEngine::nemotron3 && !numSpeakers && (!maxSpeakers || *maxSpeakers < 9);
}

// The same counts as adding 1 over every run's frames and asking each frame for 2 or more,
// from the runs' ends alone: the stretches of two or more runs at once, then each run's share of
// them. It costs the runs, not the frames.
std::vector<std::optional<double>> nemotron3EchoRatios(const std::vector<std::vector<FrameRun>>& runs, std::int64_t frames) {
    auto clampFrame = [&](std::int64_t frame) {
        return std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(frames, 0));
    };
    std::vector<std::pair<std::int64_t, int>> ends;
    for (const auto& slot : runs)
        for (const auto& [runStart, runEnd] : slot) {
            ends.emplace_back(clampFrame(runStart), 1);
            ends.emplace_back(clampFrame(runEnd), -1);
        }
    std::sort(ends.begin(), ends.end());
    std::vector<FrameRun> shared;  // disjoint and in order
    int cover = 0;
    for (std::size_t i = 0; i < ends.size();) {
        const std::int64_t at = ends[i].first;
        for (; i < ends.size() && ends[i].first == at; ++i) cover += ends[i].second;
        const std::int64_t next = i < ends.size() ? ends[i].first : at;
        if (cover >= 2 && next > at) {
            if (!shared.empty() && shared.back().second == at) shared.back().second = next;
            else shared.emplace_back(at, next);
        }
    }
    std::vector<std::optional<double>> ratios(runs.size());
    for (std::size_t slotIndex = 0; slotIndex < runs.size(); ++slotIndex) {
        if (runs[slotIndex].empty()) continue;
        std::int64_t total = 0, overlap = 0;
        for (const auto& [runStart, runEnd] : runs[slotIndex]) {
            total += runEnd - runStart;
            const std::int64_t from = clampFrame(runStart), to = clampFrame(runEnd);
            auto it = std::upper_bound(shared.begin(), shared.end(), from,
                                       [](std::int64_t frame, const FrameRun& run) { return frame < run.second; });
            for (; it != shared.end() && it->first < to; ++it) overlap += std::min(to, it->second) - std::max(from, it->first);
        }
        ratios[slotIndex] = total > 0 ? static_cast<double>(overlap) / static_cast<double>(total) : 0.0;
    }
    return ratios;
}

std::set<std::size_t> nemotron3EchoSlots(const std::vector<std::vector<FrameRun>>& runs, std::int64_t frames, float ratio) {
    const auto ratios = nemotron3EchoRatios(runs, frames);
    std::vector<std::size_t> candidates;
    std::set<std::size_t> flagged;
    for (std::size_t s = 0; s < ratios.size(); ++s) {
        if (!ratios[s]) continue;
        candidates.push_back(s);
        if (*ratios[s] >= static_cast<double>(ratio)) flagged.insert(s);
    }
    if (!candidates.empty() && flagged.size() == candidates.size()) {
        std::size_t keep = candidates.front();
        for (const auto s : candidates)
            if (*ratios[s] < *ratios[keep]) keep = s;
        flagged.erase(keep);
    }
    return flagged;
}

Nemotron3SpanBuilder::Nemotron3SpanBuilder(std::int64_t speakers, Nemotron3Options options)
    : options_(std::move(options)), slots_(static_cast<std::size_t>(std::max<std::int64_t>(speakers, 0))) {}

void Nemotron3SpanBuilder::add(std::span<const float> probs) {
    if (slots_.empty()) return;
    for (const float p : probs) {
        step(slots_[column_], frame_, p);
        if (++column_ == slots_.size()) column_ = 0, ++frame_;
    }
}

// Hysteresis: a run opens above the threshold and lasts while above the offset.
void Nemotron3SpanBuilder::step(Slot& slot, std::int64_t frame, float p) {
    if (!slot.active) {
        if (p > options_.threshold) slot.active = true, slot.start = frame;
    } else if (!(p > options_.offset)) {
        slot.active = false;
        close(slot, {slot.start, frame});
    }
}

// A run that starts within the gap of the last one extends it; otherwise the last one is settled.
void Nemotron3SpanBuilder::close(Slot& slot, FrameRun run) {
    if (slot.last && options_.fillGap > 0 &&
        static_cast<float>(run.first - slot.last->second) * 0.01f < options_.fillGap) {
        slot.last->second = run.second;
        return;
    }
    if (slot.last) keep(slot, *slot.last);
    slot.last = run;
}

void Nemotron3SpanBuilder::keep(Slot& slot, FrameRun run) {
    if (static_cast<float>(run.second - run.first) * 0.01f >= options_.minDuration) slot.kept.push_back(run);
}

std::vector<SpeakerSpan> Nemotron3SpanBuilder::finish(std::int64_t frames) {
    if (frames <= 0 || slots_.empty()) return {};
    // Frames beyond those given hold 0; one more step at the end closes what is still open.
    for (; frame_ < frames; column_ = 0, ++frame_)
        for (; column_ < slots_.size(); ++column_) step(slots_[column_], frame_, 0.0f);
    for (auto& slot : slots_) {
        step(slot, frames, 0.0f);
        if (slot.active) close(slot, {slot.start, frames});  // an offset at or below 0 keeps the last run open
        if (slot.last) keep(slot, *slot.last);
        slot.last.reset();
    }
    std::vector<std::vector<FrameRun>> runs;
    for (auto& slot : slots_) runs.push_back(std::move(slot.kept));
    const auto echoes = options_.echoOverlap < 1.0f ? nemotron3EchoSlots(runs, frames, options_.echoOverlap)
                                                    : std::set<std::size_t>{};
    std::vector<SpeakerSpan> spans;
    for (std::size_t s = 0; s < runs.size(); ++s) {
        if (echoes.count(s)) continue;
        for (const auto& [a, b] : runs[s])
            spans.push_back(SpeakerSpan{"N" + std::to_string(s), static_cast<float>(a) * 0.01f, static_cast<float>(b) * 0.01f});
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const SpeakerSpan& a, const SpeakerSpan& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    return spans;
}

std::vector<SpeakerSpan> nemotron3Spans(const std::vector<float>& probs, std::int64_t frames, std::int64_t speakers,
                                        const Nemotron3Options& options) {
    if (frames <= 0 || speakers <= 0) return {};
    Nemotron3SpanBuilder builder(speakers, options);
    const auto given = std::min<std::size_t>(probs.size(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(speakers));
    builder.add(std::span<const float>(probs.data(), given));
    return builder.finish(frames);
}

std::vector<SpeakerSpan> boundSpeakerCount(std::vector<SpeakerSpan> spans, std::optional<std::int64_t> maxSpeakers) {
    if (!maxSpeakers || *maxSpeakers < 1) return spans;
    std::map<std::string, std::pair<double, std::size_t>> talk;  // speech time, first appearance
    for (std::size_t i = 0; i < spans.size(); ++i) {
        auto [it, added] = talk.try_emplace(spans[i].speakerId, 0.0, i);
        it->second.first += static_cast<double>(spans[i].endTimeSeconds - spans[i].startTimeSeconds);
    }
    if (static_cast<std::int64_t>(talk.size()) <= *maxSpeakers) return spans;
    std::vector<std::pair<std::string, std::pair<double, std::size_t>>> ranked(talk.begin(), talk.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        return a.second.second < b.second.second;
    });
    std::set<std::string> kept;
    for (std::int64_t i = 0; i < *maxSpeakers; ++i) kept.insert(ranked[static_cast<std::size_t>(i)].first);
    std::erase_if(spans, [&](const SpeakerSpan& s) { return !kept.count(s.speakerId); });
    return spans;
}

std::vector<SpeakerSpan> flattenOfflineSpeakers(const vocalith::DiarizationResult& result) {
    std::vector<SpeakerSpan> spans;
    spans.reserve(result.segments.size());
    for (const auto& s : result.segments) spans.push_back(SpeakerSpan{s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    std::stable_sort(spans.begin(), spans.end(),
                     [](const SpeakerSpan& a, const SpeakerSpan& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    return spans;
}

bool Nemotron3Slot::isLoaded(const std::optional<std::string>& dir, const std::string& preset) const {
    std::lock_guard lock(mutex_);
    return diarizer_ && loadedKey_ == dir.value_or("") + "|" + preset;
}

std::shared_ptr<FrameDiarizer> Nemotron3Slot::get(const std::optional<std::string>& dir, const std::string& preset) {
    std::error_code ec;
    if (!dir || !std::filesystem::exists(std::filesystem::symlink_status(*dir, ec))) {
        throw DiarizerLoadError(3, "Nemotron-3 model directory not provided or missing");
    }
    if (!backend_.presetExists || !backend_.load) throw DiarizerLoadError(2, "Nemotron-3 diarizer load failed");
    if (!backend_.presetExists(preset)) throw DiarizerLoadError(4, "Unknown Nemotron-3 preset " + preset);
    const std::string key = *dir + "|" + preset;
    std::lock_guard lock(mutex_);
    if (diarizer_ && loadedKey_ == key) return diarizer_;
    diarizer_.reset();  // the old diarizer goes before the new model is loaded
    try {
        diarizer_ = backend_.load(*dir, preset);
    } catch (...) {
        // Nothing is loaded now: the key goes too, so the same folder and preset load again later.
        loadedKey_.reset();
        throw;
    }
    if (!diarizer_) {
        loadedKey_.reset();
        throw DiarizerLoadError(2, "Nemotron-3 diarizer load failed");
    }
    loadedKey_ = key;
    return diarizer_;
}

void Nemotron3Slot::clear() {
    std::lock_guard lock(mutex_);
    diarizer_.reset();
    loadedKey_.reset();
}

bool DiarizationEngines::isLoaded(DiarizerEngine engine, std::optional<std::int64_t> numSpeakers,
                                  std::optional<std::int64_t> maxSpeakers, const std::optional<std::string>& nemotron3Dir) const {
    if (usesNemotron3(engine, numSpeakers, maxSpeakers)) return nemotron3.isLoaded(nemotron3Dir, "offline");
    return offline.diarizerIsLoaded(numSpeakers, maxSpeakers);
}

void DiarizationEngines::unloadDiarizer() {
    offline.clear();
    nemotron3.clear();
    malloc_trim(0);
}

std::vector<SpeakerSpan> DiarizationEngines::diarizeSpans(const std::string& path, std::optional<std::int64_t> numSpeakers,
                                                          std::optional<std::int64_t> maxSpeakers, DiarizerEngine engine,
                                                          const std::optional<std::string>& nemotron3Dir,
                                                          const Nemotron3Options& options) {
    if (usesNemotron3(engine, numSpeakers, maxSpeakers)) {
        try {
            auto diarizer = nemotron3.get(nemotron3Dir, options.preset);
            // Read window by window and turned into spans as the probabilities come: a recording's
            // length costs its spans, and its probabilities only when the host wants them in a file.
            Nemotron3SpanBuilder spans(diarizer->speakerSlots(), options);
            // The probabilities go to the file as they come too; it is put in place only when the
            // whole run has succeeded, and goes when anything fails.
            FrameProbabilitiesFile probs;
            const auto check = [&](const std::error_code& error) {
                if (error) throw FrameProbabilitiesWriteError(*options.probsPath, error);
            };
            if (options.probsPath) check(probs.open(*options.probsPath));
            const auto out = diarizer->processFile(std::filesystem::path(path), [&](std::span<const float> p) {
                spans.add(p);
                if (options.probsPath) check(probs.add(p));
            });
            if (!out.heardAudio) return {};
            if (options.probsPath) check(probs.commit());
            return boundSpeakerCount(spans.finish(out.frames), maxSpeakers);
        } catch (const FrameProbabilitiesWriteError&) {
            throw;
        } catch (const std::exception& e) {
            logErr(std::string("nemotron3 unavailable (") + e.what() + "); using community-1");
            // The host asked for Nemotron-3: when the fallback fails too, its error must not be
            // all the host hears.
            try {
                return community1(path, numSpeakers, maxSpeakers);
            } catch (const std::exception& fallback) {
                throw std::runtime_error(std::string("nemotron3: ") + e.what() + "; community-1 fallback: " + fallback.what());
            }
        }
    }
    return community1(path, numSpeakers, maxSpeakers);
}

std::vector<SpeakerSpan> DiarizationEngines::community1(const std::string& path, std::optional<std::int64_t> numSpeakers,
                                                        std::optional<std::int64_t> maxSpeakers) {
    using vocalith::OfflineDiarizationError;
    auto run = [&](const OfflineDiarizerCache::Pipeline& pipeline) -> std::optional<std::vector<SpeakerSpan>> {
        try {
            return flattenOfflineSpeakers(pipeline->process(std::filesystem::path(path)));
        } catch (const OfflineDiarizationError& e) {
            if (e.errorCase() == OfflineDiarizationError::Case::noSpeechDetected) return std::vector<SpeakerSpan>{};
            throw;
        }
    };
    auto pipeline = offline.getOfflineDiarizer(numSpeakers, maxSpeakers);
    try {
        return *run(pipeline);
    } catch (const std::exception& e) {
        logErr(std::string("community-1 failed (") + e.what() + "); reloading the diarizer and retrying once");
    }
    offline.dropOfflineDiarizer(numSpeakers, maxSpeakers);
    pipeline = offline.getOfflineDiarizer(numSpeakers, maxSpeakers);
    return *run(pipeline);
}

}  // namespace vocalith_run
