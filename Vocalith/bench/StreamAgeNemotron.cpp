// The English and multilingual Nemotron streams with their "speech" stand-ins: a word piece on
// every loud encoder frame, partial text after every chunk that adds one.
#include <filesystem>

#include "StreamAgePaths.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace streamage {

namespace {

namespace fs = std::filesystem;
using namespace vocalith;

// The final text's size and its last words, and the bytes all partials carried.
std::string madeText(const std::string& text, std::size_t partialBytes) {
    return std::to_string(text.size()) + " bytes of text ending \"" + text.substr(text.size() - std::min<std::size_t>(text.size(), 24)) +
           "\", " + std::to_string(partialBytes >> 20) + " MB of partials";
}

class English final : public Stream {
public:
    English() {
        manager_.loadModels(fs::path(TAVRO_TEST_MODELS_DIR) / "nemotron_en" / "speech");
        manager_.setPartialCallback([this](const std::string& text) { bytes_ += text.size(); });
    }
    void feed(std::span<const float> samples) override { manager_.process(*pcmBuffer(samples)); }
    void finish() override { text_ = manager_.finish(); }
    std::string made() const override { return madeText(text_, bytes_); }

private:
    StreamingNemotronAsrManager manager_;
    std::string text_;
    std::size_t bytes_ = 0;
};

class Multilingual final : public Stream {
public:
    Multilingual() {
        manager_.loadModels(fs::path(TAVRO_TEST_MODELS_DIR) / "nemotron_multilingual" / "speech");
        manager_.setPartialCallback([this](const std::string& text) { bytes_ += text.size(); });
    }
    void feed(std::span<const float> samples) override { manager_.process(samples); }
    void finish() override { text_ = manager_.finish(); }
    std::string made() const override { return madeText(text_, bytes_); }

private:
    StreamingNemotronMultilingualAsrManager manager_;
    std::string text_;
    std::size_t bytes_ = 0;
};

}  // namespace

void addNemotronPaths(Paths& paths) {
    paths["nemotron-en"] = [] { return std::make_unique<English>(); };
    paths["nemotron-multilingual"] = [] { return std::make_unique<Multilingual>(); };
}

}  // namespace streamage
