#include "AudioInput.hpp"

#include <cstring>
#include <filesystem>
#include <memory>

#include "avfoundation/AudioFileReader.hpp"
#include "tavro/Frame.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/StdoutWriter.hpp"

namespace wordloom {

namespace av = platform::avfoundation;

namespace {

av::AudioFileReadOptions readOptions(std::int64_t sampleRate) {
    av::AudioFileReadOptions options;
    options.sampleRate = static_cast<double>(sampleRate);
    options.note = [](const std::string& text) { tavro::writeStderrLine("[wordloom] ", text); };
    return options;
}

}  // namespace

std::vector<float> readAudioFile(const std::string& path, std::int64_t sampleRate) {
    const av::AudioFileReadOptions options = readOptions(sampleRate);
    std::unique_ptr<av::AudioFileReader> reader;
    try {
        reader = std::make_unique<av::AudioFileReader>(path, options);
    } catch (const av::AVError& e) {
        throw AudioIOError::unreadable(tavro::aboutFile(path, e.localizedDescription()));
    }
    std::vector<float> result;
    result.reserve(reader->expectedSamples() + 1024);
    try {
        while (reader->readStep(result)) {
        }
    } catch (const av::AVError& e) {
        throw AudioIOError::unreadable(e.localizedDescription());
    }
    return result;
}

struct AudioFileWindows::Reader {
    std::unique_ptr<av::AudioFileReader> file;
};

AudioFileWindows::AudioFileWindows(std::string path, std::int64_t sampleRate)
    : path_(std::move(path)), sampleRate_(sampleRate), reader_(std::make_unique<Reader>()) {
    open();
}

AudioFileWindows::~AudioFileWindows() = default;

void AudioFileWindows::open() {
    try {
        // Read again, the file is the one opened first, not whatever its path names by then.
        if (reader_->file) {
            reader_->file->rewind();
        } else {
            reader_->file = std::make_unique<av::AudioFileReader>(path_, readOptions(sampleRate_));
        }
    } catch (const av::AVError& e) {
        throw AudioIOError::unreadable(tavro::aboutFile(path_, e.localizedDescription()));
    }
    held_.clear();
    heldStart_ = 0;
    ended_ = false;
}

void AudioFileWindows::dropReleased(bool all) {
    const std::size_t drop = std::min(keepFrom_ > heldStart_ ? keepFrom_ - heldStart_ : 0, held_.size());
    // Moving the kept samples down costs their count, so it waits until half the buffer can go.
    if (drop == 0 || (!all && drop * 2 < held_.size())) return;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    heldStart_ += drop;
}

void AudioFileWindows::readTo(std::size_t position) {
    try {
        while (!ended_ && heldEnd() < position) {
            if (!reader_->file->readStep(held_)) ended_ = true;
            dropReleased(false);
        }
    } catch (const av::AVError& e) {
        throw AudioIOError::unreadable(e.localizedDescription());
    }
}

std::size_t AudioFileWindows::endWithin(std::size_t limit) {
    readTo(limit);
    return std::min(limit, heldEnd());
}

std::span<const float> AudioFileWindows::range(std::size_t from, std::size_t to) {
    if (from < heldStart_) {
        open();
        keepFrom_ = from;
    }
    readTo(to);
    const std::size_t end = std::min(to, heldEnd());
    if (from >= end) return {};
    return std::span<const float>(held_).subspan(from - heldStart_, end - from);
}

void AudioFileWindows::release(std::size_t position) {
    keepFrom_ = std::max(keepFrom_, position);
    dropReleased(false);
}

std::size_t AudioFileWindows::total() {
    if (!ended_) {
        // Counted without keeping what is read: a later range reads the file again.
        const std::size_t kept = keepFrom_;
        keepFrom_ = static_cast<std::size_t>(-1);
        readTo(static_cast<std::size_t>(-1));
        keepFrom_ = kept;
    }
    return heldEnd();
}

std::vector<float> decodePCM(std::span<const std::uint8_t> payload, const std::string& format) {
    if (format != "f32") return tavro::pcm16ToFloat(payload);
    std::vector<float> out(payload.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t bits =
            static_cast<std::uint32_t>(payload[4 * i]) | static_cast<std::uint32_t>(payload[4 * i + 1]) << 8 |
            static_cast<std::uint32_t>(payload[4 * i + 2]) << 16 | static_cast<std::uint32_t>(payload[4 * i + 3]) << 24;
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

}  // namespace wordloom
