#pragma once
// Builds sample sources over audio files: a WAV of the engine's rate read where it lies, any other
// file converted in chunks into a temporary raw float file in the temporary folder, then read in
// place. The file is a spool (runtime/Spool.hpp) named "vocalith-streaming-<pid>-<UUID>.raw" there
// while its source is in use; cleanup() or a stopping signal removes it, and the next spool made
// removes those whose process was killed. A conversion that the folder's free space cannot hold is
// refused before it starts.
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

    // Converts the file to mono Float32 at `targetSampleRate` into a new temporary file (mode 0600,
    // created exclusively) and maps it; the caller removes it with cleanup(). Every error, a folder
    // without the space for it included, is an AudioSourceError and leaves no file.
    DiskBackedSourceResult makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) const;

    // The file's samples at `targetSampleRate`: an integer PCM WAV at that rate is read where it
    // lies (nothing is written, whatever its length); any other file is made disk-backed. Every
    // error is an AudioSourceError.
    FileSourceResult makeSource(const std::filesystem::path& url, int targetSampleRate) const;

    const AppLogger& logger() const { return logger_; }

    // "vocalith-streaming-<pid>-" + a new upper-case UUID + ".raw" in the temporary folder ($TMPDIR or /tmp).
    static std::filesystem::path makeTemporaryURL();
    static std::string failedToAllocateBuffer(const std::string& kind, long long requestedFrames);

private:
    AppLogger logger_;
};

}  // namespace vocalith
