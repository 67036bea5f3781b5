// Any bytes as an audio file: opening, reading to the end and converting to 16 kHz mono must either
// work or throw AVError, never crash or read out of bounds; the shared reader must also stay within
// its steps, whatever the header claims.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "avfoundation/AVAudioConverter.hpp"
#include "avfoundation/AVAudioFile.hpp"
#include "avfoundation/AudioFileReader.hpp"
#include "tavro/FuzzScratch.hpp"

using namespace platform::avfoundation;

namespace {

void readThroughTheSharedReader(const std::string& path) {
    try {
        AudioFileReader reader(path, AudioFileReadOptions{});
        std::vector<float> out;
        out.reserve(std::min<std::size_t>(reader.expectedSamples(), std::size_t(1) << 22));
        while (out.size() < (std::size_t(1) << 22)) {
            const std::size_t before = out.size();
            if (!reader.readStep(out)) break;
            if (out.size() - before > AudioFileReader::kMaximumStepFrames) std::abort();
        }
    } catch (const AVError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("input.bin", data, size);
    if (path.empty()) return 0;
    readThroughTheSharedReader(path);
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
