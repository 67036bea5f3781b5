#pragma once
// The one-shot modes: transcribe one file (or piped audio) with the batch recognizer, and fetch
// one version's batch models into the cache.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asr/AsrModelVersion.hpp"
#include "coreml/MLModelConfiguration.hpp"

namespace vocalith_run {

struct BatchRequest {
    std::string modelPath;  // required on the command line, otherwise unused
    std::optional<std::string> modelDir;
    std::string audioFilePath;  // a path, or "-" for stdin
    std::string language;       // accepted, unused
    std::vector<std::string> vocabulary;
    bool verbose = false;
    bool timestamps = false;
    vocalith::AsrModelVersion asrVersion = vocalith::AsrModelVersion::v3;
    bool localOnly = false;
    std::optional<platform::coreml::MLComputeUnits> localOnlyEncoderUnits;
};

// The text to print: the transcript, or with timestamps the JSON list of timed segments.
std::string transcribeAudio(const BatchRequest& request, int stdinFd = 0);

// Returns the folder that holds the models after printing "Models downloaded to: <folder>".
std::filesystem::path downloadDefaultModel(const std::optional<std::string>& modelDir,
                                           vocalith::AsrModelVersion asrVersion, bool verbose);

// Piped audio copied into a private file (mode 0600) that no name leads to, so nothing of it
// outlives the process however that ends. Readers that open by name use `path()`, which leads to
// the open file for as long as this object lives.
class SpooledInput {
public:
    explicit SpooledInput(int fd) : fd_(fd) {}
    SpooledInput(SpooledInput&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SpooledInput& operator=(SpooledInput&&) = delete;
    ~SpooledInput();
    int descriptor() const { return fd_; }
    std::filesystem::path path() const;

private:
    int fd_;
};

// Copies everything from `fd` into a new spooled file in the temporary folder. Throws
// std::system_error.
SpooledInput spoolToTemporaryFile(int fd);

}  // namespace vocalith_run
