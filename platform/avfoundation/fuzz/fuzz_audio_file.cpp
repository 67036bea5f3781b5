// Any bytes as an audio file: opening, reading to the end and converting to 16 kHz mono must either
// work or throw AVError, never crash or read out of bounds.
#include <cstdint>
#include <string>

#include "avfoundation/AVAudioConverter.hpp"
#include "avfoundation/AVAudioFile.hpp"
#include "tavro/FuzzScratch.hpp"

using namespace platform::avfoundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("input.bin", data, size);
    if (path.empty()) return 0;
    try {
        AVAudioFile file(path);
        if (file.length() > (1 << 22)) return 0;  // keep runs short
        auto mono = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
        auto converter = AVAudioConverter::make(file.processingFormat(), *mono);
        auto in = AVAudioPCMBuffer::make(file.processingFormat(), 4096);
        auto out = AVAudioPCMBuffer::make(*mono, 4096);
        if (!converter || !in || !out) return 0;
        auto supply = [&](AVAudioFrameCount, AVAudioConverterInputStatus& st) -> const AVAudioPCMBuffer* {
            file.read(*in);
            st = in->frameLength() ? AVAudioConverterInputStatus::haveData : AVAudioConverterInputStatus::endOfStream;
            return in->frameLength() ? in.get() : nullptr;
        };
        for (int i = 0; i < 100000; ++i) {
            std::optional<AVError> err;
            if (converter->convert(*out, &err, supply) != AVAudioConverterOutputStatus::haveData) break;
        }
    } catch (const AVError&) {
    }
    return 0;
}
