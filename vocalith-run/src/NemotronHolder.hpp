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

enum class NemotronVariant { en, multilingual };

// "multilingual", "ml" and "multi" in any letter case; everything else, none included, en.
NemotronVariant parseNemotronVariant(const std::optional<std::string>& text);
std::string_view nemotronVariantName(NemotronVariant variant);

class NemotronStreamModel {
public:
    virtual ~NemotronStreamModel() = default;
    virtual void process(const std::vector<float>& samples) = 0;
    virtual std::string finish() = 0;
    virtual void reset() = 0;
    virtual void setLanguage(const std::optional<std::string>& language) = 0;
    // 16 kHz mono samples of a whole file to text.
    virtual std::string transcribe(const std::vector<float>& samples) = 0;
};

using NemotronModelLoader = std::function<std::shared_ptr<NemotronStreamModel>(
    const std::filesystem::path& folder, NemotronVariant variant, const std::optional<std::string>& language)>;

// The loader of this build: no Nemotron recognizer is part of it, so every load fails.
NemotronModelLoader unavailableNemotronLoader();

class NemotronHolder {
public:
    explicit NemotronHolder(NemotronModelLoader loader);

    struct EndedStream {
        std::string text;
        std::int64_t samples = 0;
        std::int64_t chunkErrors = 0;
        bool finishFailed = true;
    };

    // Throws CLIError (daemonError) for a missing folder, or the loader's error; on failure no
    // model is held.
    void load(const std::string& dirPath, NemotronVariant variant, const std::optional<std::string>& language,
              bool verbose);
    void unload();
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
    std::string transcribeFile(const std::filesystem::path& url, bool verbose);

private:
    NemotronModelLoader loader_;
    mutable std::mutex mutex_;
    std::shared_ptr<NemotronStreamModel> box_;
    NemotronVariant variant_ = NemotronVariant::en;
    std::optional<std::string> language_;
    std::optional<std::uint32_t> activeStreamId_;
    std::int64_t streamSamples_ = 0;
    std::int64_t chunkErrors_ = 0;
};

}  // namespace vocalith_run
