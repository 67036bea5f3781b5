#include "policy.hpp"

#include <cstring>

namespace loopgrab {

std::optional<std::vector<float>> mixToMono(const std::vector<std::vector<std::uint8_t>>& buffers,
                                            std::uint32_t channels) {
    if (buffers.empty() || buffers.front().empty()) return std::nullopt;
    auto floats = [](const std::vector<std::uint8_t>& buffer, std::size_t index) {
        float value;
        std::memcpy(&value, buffer.data() + 4 * index, 4);
        return value;
    };
    std::vector<float> mono;
    if (buffers.size() == 1) {
        const std::size_t ch = channels < 1 ? 1 : channels;
        const std::size_t frames = buffers[0].size() / (4 * ch);
        mono.resize(frames);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            if (ch == 1) {
                mono[frame] = floats(buffers[0], frame);
                continue;
            }
            float sum = 0;
            for (std::size_t channel = 0; channel < ch; ++channel) sum += floats(buffers[0], frame * ch + channel);
            mono[frame] = (1.0f / static_cast<float>(ch)) * sum;
        }
        return mono;
    }
    const std::size_t frames = buffers[0].size() / 4;
    mono.assign(frames, 0.0f);
    int used = 0;
    for (const auto& buffer : buffers) {
        if (buffer.empty() || buffer.size() / 4 < frames) continue;
        for (std::size_t frame = 0; frame < frames; ++frame) mono[frame] += floats(buffer, frame);
        ++used;
    }
    if (used == 0) return std::nullopt;
    if (used > 1) {
        const float gain = 1.0f / static_cast<float>(used);
        for (auto& sample : mono) sample *= gain;
    }
    return mono;
}

SilenceWatchdog::Action SilenceWatchdog::probe(bool sawAudio, std::optional<bool> otherPlaying) {
    if (sawAudio) return Action::Cancel;
    if (!otherPlaying.value_or(false)) {
        silentSeconds_ = 0;
        return Action::None;
    }
    if (++silentSeconds_ < SILENCE_GRACE_SECONDS) return Action::None;
    silentSeconds_ = 0;
    ++silentRecoveries_;
    return silentRecoveries_ > MAX_SILENT_RECOVERIES ? Action::GiveUp : Action::Rebuild;
}

std::optional<int> RestartLimit::next(Clock::time_point now, Clock::time_point lastStartAt) {
    if (now - lastStartAt > std::chrono::seconds(60)) count_ = 0;
    if (++count_ > 5) return std::nullopt;
    return count_;
}

void OrderlyShutdown::begin(const std::string& reason) {
    {
        std::lock_guard lock(shutdownLock_);
        if (shutdownBegun_) return;
        shutdownBegun_ = true;
    }
    hooks_.after(std::chrono::milliseconds(static_cast<int>(SHUTDOWN_DEADLINE_SECONDS * 1000)), [this, reason] {
        hooks_.log("capture did not stop within 5.0s (" + reason + ") — exiting anyway");
        exitOnce();
    });
    hooks_.detach([this, reason] {
        hooks_.stopCapture();
        hooks_.log("capture stopped (" + reason + ")");
        exitOnce();
    });
}

void OrderlyShutdown::exitOnce() {
    std::lock_guard lock(exitQueue_);
    if (exited_) return;
    exited_ = true;
    hooks_.exit(0);
}

}  // namespace loopgrab
