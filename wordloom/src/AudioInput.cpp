#include "AudioInput.hpp"

#include <cstring>
#include <filesystem>
#include <memory>

#include "avfoundation/AudioFileReader.hpp"
#include "tavro/Frame.hpp"

namespace wordloom {

namespace av = platform::avfoundation;

std::vector<float> readAudioFile(const std::string& path, std::int64_t sampleRate) {
    av::AudioFileReadOptions options;
    options.sampleRate = static_cast<double>(sampleRate);
    std::unique_ptr<av::AudioFileReader> reader;
    try {
        reader = std::make_unique<av::AudioFileReader>(path, options);
    } catch (const av::AVError& e) {
        throw AudioIOError::unreadable(std::filesystem::path(path).filename().string() + ": " + e.localizedDescription());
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

std::vector<float> decodePCM(std::span<const std::uint8_t> payload, const std::string& format) {
    if (format != "f32") return tavro::pcm16ToFloat(payload);
    std::vector<float> out(payload.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t bits = static_cast<std::uint32_t>(payload[4 * i]) | static_cast<std::uint32_t>(payload[4 * i + 1]) << 8 |
                             static_cast<std::uint32_t>(payload[4 * i + 2]) << 16 | static_cast<std::uint32_t>(payload[4 * i + 3]) << 24;
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

}  // namespace wordloom
