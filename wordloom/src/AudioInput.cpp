#include "AudioInput.hpp"

#include <cstring>
#include <filesystem>
#include <optional>

#include "avfoundation/AVAudioConverter.hpp"
#include "avfoundation/AVAudioFile.hpp"
#include "tavro/Frame.hpp"

namespace wordloom {

namespace av = platform::avfoundation;

std::vector<float> readAudioFile(const std::string& path, std::int64_t sampleRate) {
    std::unique_ptr<av::AVAudioFile> file;
    try {
        file = std::make_unique<av::AVAudioFile>(path);
    } catch (const av::AVError& e) {
        throw AudioIOError::unreadable(std::filesystem::path(path).filename().string() + ": " + e.localizedDescription());
    }
    const av::AVAudioFormat input = file->processingFormat();
    const auto output = av::AVAudioFormat::make(av::AVAudioCommonFormat::pcmFormatFloat32, static_cast<double>(sampleRate), 1, false);
    if (!output) throw AudioIOError::unreadable("no output format");
    auto converter = av::AVAudioConverter::make(input, *output);
    if (!converter) throw AudioIOError::unreadable("no converter from " + input.description());
    constexpr av::AVAudioFrameCount kBlock = 65536;
    const auto inBuffer = av::AVAudioPCMBuffer::make(input, kBlock);
    if (!inBuffer) throw AudioIOError::unreadable("buffer alloc");
    const double ratio = output->sampleRate() / input.sampleRate();
    const auto outCapacity = static_cast<av::AVAudioFrameCount>(ratio * kBlock) + 1024;
    std::vector<float> result;
    result.reserve(static_cast<std::size_t>(ratio * static_cast<double>(file->length())) + 1024);

    bool inputFinished = false;
    std::optional<std::string> readError;
    const av::AVAudioConverterInputBlock pull = [&](av::AVAudioFrameCount, av::AVAudioConverterInputStatus& status) -> const av::AVAudioPCMBuffer* {
        if (inputFinished) {
            status = av::AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        try {
            file->read(*inBuffer, kBlock);
        } catch (const av::AVError& e) {
            readError = e.localizedDescription();
            inputFinished = true;
            status = av::AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        if (inBuffer->frameLength() == 0) {
            inputFinished = true;
            status = av::AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        status = av::AVAudioConverterInputStatus::haveData;
        return inBuffer.get();
    };
    while (true) {
        const auto out = av::AVAudioPCMBuffer::make(*output, outCapacity);
        if (!out) throw AudioIOError::unreadable("buffer alloc");
        std::optional<av::AVError> error;
        const auto status = converter->convert(*out, &error, pull);
        if (error) throw AudioIOError::unreadable(error->localizedDescription());
        if (out->frameLength() > 0 && out->floatChannelData())
            result.insert(result.end(), out->floatChannelData()[0], out->floatChannelData()[0] + out->frameLength());
        if (status != av::AVAudioConverterOutputStatus::haveData && status != av::AVAudioConverterOutputStatus::inputRanDry) break;
    }
    if (readError) throw AudioIOError::unreadable(*readError);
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
