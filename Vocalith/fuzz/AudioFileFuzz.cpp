// Audio files as the batch, voice activity, diarization and voice-prompt paths read them: whole-file
// conversion to 16 kHz mono and the disk-backed source of long files, each giving samples or its
// error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "avfoundation/AVError.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/AudioSourceFactory.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("input.wav", data, size);
    if (path.empty()) return 0;
    try {
        (void)vocalith::AudioConverter().resampleAudioFile(path);
    } catch (const vocalith::AudioConverterError&) {
    } catch (const platform::avfoundation::AVError&) {
    }
    try {
        vocalith::AudioSourceFactory().makeDiskBackedSource(path, 16000).source.cleanup();
    } catch (const vocalith::AudioSourceError&) {
    }
    return 0;
}
