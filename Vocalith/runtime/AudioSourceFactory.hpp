#pragma once
// Builds sample sources over audio files: a WAV of the engine's rate read where it lies, any other
// file converted in chunks into a temporary raw float file in the temporary folder, then read in
// place. The file never keeps a name there (its would-be
// name, "vocalith-streaming-<UUID>.raw", only labels it), so a stopped or killed process leaves
// nothing of the audio behind.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/AppLogger.hpp"
#include "runtime/AudioSampleSource.hpp"

namespace vocalith {

class AudioSourceError : public std::runtime_error {
public:
    enum class Kind { processingFailed };
    static AudioSourceError processingFailed(const std::string& message) { return AudioSourceError(message); }
    Kind kind() const { return Kind::processingFailed; }
    const std::string& message() const { return message_; }
    std::string localizedDescription() const { return what(); }

private:
    explicit AudioSourceError(const std::string& message)
        : std::runtime_error("Processing failed: " + message), message_(message) {}
    std::string message_;
};

struct DiskBackedSourceResult {
    DiskBackedAudioSampleSource source;
    double loadDuration;  // seconds spent opening, converting, flushing and mapping
};

// A file's engine audio from makeSource: read in place, or disk-backed (removed with this).
struct FileSourceResult {
    std::shared_ptr<const AudioSampleSource> source;
    double loadDuration = 0;
    std::optional<DiskBackedAudioSampleSource> spooled;
    FileSourceResult() = default;
    FileSourceResult(FileSourceResult&&) noexcept = default;
    FileSourceResult& operator=(FileSourceResult&&) = delete;
    ~FileSourceResult() {
        if (spooled) spooled->cleanup();
    }
};

class AudioSourceFactory {
public:
    AudioSourceFactory();

    // Converts the file to mono Float32 at `targetSampleRate` into a new unnamed temporary file
    // (mode 0600) and maps it; the storage goes with the last copy of the source. Every error is an
    // AudioSourceError.
    DiskBackedSourceResult makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) const;

    // The file's samples at `targetSampleRate`: an integer PCM WAV at that rate is read where it
    // lies (nothing is written, whatever its length); any other file is made disk-backed. Every
    // error is an AudioSourceError.
    FileSourceResult makeSource(const std::filesystem::path& url, int targetSampleRate) const;

    const AppLogger& logger() const { return logger_; }

    // "vocalith-streaming-" + a new upper-case UUID + ".raw" in the temporary folder ($TMPDIR or /tmp).
    static std::filesystem::path makeTemporaryURL();
    static std::string failedToAllocateBuffer(const std::string& kind, long long requestedFrames);

private:
    AppLogger logger_;
};

}  // namespace vocalith
