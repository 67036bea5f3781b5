// The Nemotron holder's rules over a stand-in model: one loaded model, one active stream, the
// language passed on to a multilingual model only.
#include <gtest/gtest.h>

#include "CLIError.hpp"
#include "NemotronHolder.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using namespace vocalith_run;

struct CountingModel final : NemotronStreamModel {
    std::int64_t samples = 0;
    int resets = 0;
    bool failChunks = false;
    std::vector<std::optional<std::string>> languages;
    void process(const std::vector<float>& s) override {
        if (failChunks) throw std::runtime_error("chunk failed");
        samples += static_cast<std::int64_t>(s.size());
    }
    std::string finish() override { return "heard " + std::to_string(samples); }
    void reset() override {
        ++resets;
        samples = 0;
    }
    void setLanguage(const std::optional<std::string>& l) override { languages.push_back(l); }
    std::string transcribe(const std::vector<float>& s) override { return "file " + std::to_string(s.size()); }
};

std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(NemotronHolderTest, StreamsAndLanguages) {
    tavro::testsupport::TempDir dir;
    auto model = std::make_shared<CountingModel>();
    NemotronHolder holder([&](const std::filesystem::path&, NemotronVariant, const std::optional<std::string>&) {
        return model;
    });
    EXPECT_EQ(message([&] { holder.startStream(1, false); }), "Daemon error: Nemotron models are not loaded");
    EXPECT_EQ(message([&] { holder.load(dir.file("absent"), NemotronVariant::en, std::nullopt, false); }),
              "Daemon error: Nemotron model directory not found at " + dir.file("absent"));
    EXPECT_FALSE(holder.isLoaded());

    holder.load(dir.path(), NemotronVariant::en, std::nullopt, false);
    holder.warmup(false);
    holder.setLanguage("de");
    EXPECT_TRUE(model->languages.empty()) << "an English model takes no language";
    EXPECT_EQ(holder.language(), "de");

    holder.startStream(7, false);
    EXPECT_EQ(message([&] { holder.startStream(8, false); }),
              "Daemon error: Nemotron already has an active stream (7); only one is supported");
    holder.processChunk(7, std::vector<float>(100), false);
    holder.processChunk(8, std::vector<float>(50), false);  // not the active stream: ignored
    model->failChunks = true;
    holder.processChunk(7, std::vector<float>(10), false);
    model->failChunks = false;
    const auto other = holder.endStream(8, false);
    EXPECT_TRUE(other.finishFailed);
    EXPECT_EQ(other.samples, 0);
    const auto ended = holder.endStream(7, false);
    EXPECT_EQ(ended.text, "heard 100");
    EXPECT_EQ(ended.samples, 110) << "the clock counts every chunk handed in";
    EXPECT_EQ(ended.chunkErrors, 1);
    EXPECT_FALSE(ended.finishFailed);
    EXPECT_FALSE(holder.activeStreamId());

    // A multilingual model gets the language; a new load replaces the old model.
    holder.load(dir.path(), NemotronVariant::multilingual, "fr", false);
    holder.setLanguage(std::nullopt);
    ASSERT_EQ(model->languages.size(), 1u);
    EXPECT_EQ(model->languages[0], std::nullopt);
    holder.unload();
    EXPECT_FALSE(holder.isLoaded());
    EXPECT_EQ(message([&] { holder.transcribeFile(dir.file("a.wav"), false); }),
              "Daemon error: Nemotron models are not loaded");
}

TEST(NemotronHolderTest, AFailedLoadHoldsNothing) {
    tavro::testsupport::TempDir dir;
    bool fail = false;
    NemotronHolder holder([&](const std::filesystem::path&, NemotronVariant, const std::optional<std::string>&) {
        if (fail) throw std::runtime_error("bad weights");
        return std::make_shared<CountingModel>();
    });
    holder.load(dir.path(), NemotronVariant::en, std::nullopt, false);
    holder.startStream(1, false);
    fail = true;
    EXPECT_EQ(message([&] { holder.load(dir.path(), NemotronVariant::en, std::nullopt, false); }), "bad weights");
    EXPECT_FALSE(holder.isLoaded());
    EXPECT_FALSE(holder.activeStreamId());
}

}  // namespace
