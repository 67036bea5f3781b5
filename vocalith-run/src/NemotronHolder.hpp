#pragma once
// The holder of the Nemotron streaming model: at most one loaded model (English or multilingual),
// at most one active stream, and the language for the following streams and files. The model
// itself comes from a loader, so the holder's rules do not depend on which recognizer is built in.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vocalith_run {

class CLIError;

enum class NemotronVariant { en, multilingual };

// "multilingual", "ml" and "multi" in any letter case; everything else, none included, en.
NemotronVariant parseNemotronVariant(const std::optional<std::string>& text);
std::string_view nemotronVariantName(NemotronVariant variant);

// One loaded Nemotron recognizer as the holder drives it: 16 kHz mono samples in, text out.
class NemotronStreamModel {
public:
    using PartialCallback = std::function<void(const std::string&)>;
    virtual ~NemotronStreamModel() = default;
    // Appends the samples and decodes every complete chunk.
    virtual void process(const std::vector<float>& samples) = 0;
    // Decodes what remains and returns the transcript since the last reset.
    virtual std::string finish() = 0;
    virtual void reset() = 0;
    // The English model has a single language: it ignores this.
    virtual void setLanguage(const std::optional<std::string>& language) = 0;
    virtual void setPartialCallback(PartialCallback callback) = 0;
    virtual std::string partialTranscript() = 0;
    virtual void cleanup() = 0;
};

using NemotronModelLoader = std::function<std::shared_ptr<NemotronStreamModel>(
    const std::filesystem::path& folder, NemotronVariant variant, const std::optional<std::string>& language)>;

// The package's recognizers: the English or the multilingual one, loaded from the folder.
NemotronModelLoader defaultNemotronLoader();

// An audio file as 16 kHz mono samples, delivered in slices so that a file of any length is
// transcribed piece by piece. Throws, naming the file, when it cannot be opened or read whole.
class NemotronFileSource {
public:
    explicit NemotronFileSource(const std::filesystem::path& url);
    ~NemotronFileSource();
    // The next `samples` samples (fewer for the last slice); false, with `slice` empty, at the end.
    bool next(std::vector<float>& slice, std::size_t samples);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A whole audio file as 16 kHz mono samples; throws when it cannot be read completely.
std::vector<float> nemotronLoadMono16k(const std::filesystem::path& url);
// Output frames per conversion step for a file of the given rate (6485 at 48 kHz).
std::uint32_t nemotronConversionCapacity(double sourceSampleRate);

class NemotronHolder {
public:
    // Writes one "partial" event of a live stream; by default to the daemon's standard output.
    using PartialWriter = std::function<void(std::uint32_t streamId, const std::string& text)>;
    // Slices a file is fed in (10 s).
    static constexpr std::size_t fileSliceSamples = 160000;

    explicit NemotronHolder(NemotronModelLoader loader, PartialWriter partialWriter = {});

    struct EndedStream {
        std::string text;
        std::int64_t samples = 0;
        std::int64_t chunkErrors = 0;
        bool finishFailed = true;
    };

    // Throws CLIError (daemonError) for a missing folder, or the loader's error; on failure no
    // model is held, and the commands that need one say why this load failed. The same folder and
    // variant keep the loaded model (and a live stream). Another folder is refused while a stream
    // is live: its transcript would be lost.
    void load(const std::string& dirPath, NemotronVariant variant, const std::optional<std::string>& language,
              bool verbose);
    // Refused (CLIError) while a stream is live.
    void unload();
    // Skipped while a stream is live, whose recognizer it would reset.
    void warmup(bool verbose);
    bool isLoaded() const;
    std::optional<NemotronVariant> loadedVariant() const;
    std::optional<std::uint32_t> activeStreamId() const;
    std::optional<std::string> language() const;
    // Stores the language and passes it to a multilingual model.
    void setLanguage(const std::optional<std::string>& language);

    void startStream(std::uint32_t sid, bool verbose);
    void processChunk(std::uint32_t sid, const std::vector<float>& samples, bool verbose);
    EndedStream endStream(std::uint32_t sid, bool verbose);
    // Refused (CLIError) while a stream is live; a file that cannot be read whole is an error.
    std::string transcribeFile(const std::filesystem::path& url, bool verbose);

private:
    void refuseWhileLive(const char* what) const;
    // "Nemotron models are not loaded", with the reason of the last failed load.
    CLIError notLoaded() const;

    NemotronModelLoader loader_;
    PartialWriter partialWriter_;
    mutable std::mutex mutex_;
    std::shared_ptr<NemotronStreamModel> box_;
    NemotronVariant variant_ = NemotronVariant::en;
    std::optional<std::string> modelDirPath_;
    std::optional<std::string> lastLoadFailure_;
    std::optional<std::string> language_;
    std::optional<std::uint32_t> activeStreamId_;
    std::int64_t streamSamples_ = 0;
    std::int64_t chunkErrors_ = 0;
};

}  // namespace vocalith_run
