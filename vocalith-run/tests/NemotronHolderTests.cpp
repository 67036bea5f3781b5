// The Nemotron holder's rules over a stand-in model (one loaded model, one live stream, the
// language passed on to a multilingual model only) and over the package's real recognizers.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "CLIError.hpp"
#include "NemotronHolder.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using namespace vocalith_run;
namespace fs = std::filesystem;

struct CountingModel final : NemotronStreamModel {
    std::int64_t samples = 0;
    int resets = 0, cleanups = 0;
    bool failChunks = false, failFinish = false;
    std::vector<std::size_t> slices;
    std::vector<std::optional<std::string>> languages;
    PartialCallback partial;
    void process(const std::vector<float>& s) override {
        if (failChunks) throw std::runtime_error("chunk failed");
        samples += static_cast<std::int64_t>(s.size());
        slices.push_back(s.size());
        if (partial) partial("heard " + std::to_string(samples));
    }
    std::string finish() override {
        if (failFinish) throw std::runtime_error("finish failed");
        return " heard " + std::to_string(samples) + "\n";
    }
    void reset() override {
        ++resets;
        samples = 0;
    }
    void setLanguage(const std::optional<std::string>& l) override { languages.push_back(l); }
    void setPartialCallback(PartialCallback c) override { partial = std::move(c); }
    std::string partialTranscript() override { return "so far " + std::to_string(samples); }
    void cleanup() override { ++cleanups; }
};

std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

struct Fixture {
    tavro::testsupport::TempDir dir;
    std::shared_ptr<CountingModel> model = std::make_shared<CountingModel>();
    int loads = 0;
    bool failLoad = false;
    std::vector<std::pair<std::uint32_t, std::string>> partials;
    NemotronHolder holder{[this](const fs::path&, NemotronVariant, const std::optional<std::string>&) {
                              if (failLoad) throw std::runtime_error("bad weights");
                              ++loads;
                              return model;
                          },
                          [this](std::uint32_t sid, const std::string& text) { partials.emplace_back(sid, text); }};
    std::string folder(const std::string& name) {
        fs::create_directories(dir.file(name));
        return dir.file(name);
    }
};

TEST(NemotronHolderTest, StateTable) {
    Fixture f;
    auto& holder = f.holder;
    EXPECT_EQ(message([&] { holder.startStream(1, false); }), "Daemon error: Nemotron models are not loaded");
    EXPECT_EQ(message([&] { holder.load(f.dir.file("absent"), NemotronVariant::en, std::nullopt, false); }),
              "Daemon error: Nemotron model directory not found at " + f.dir.file("absent"));
    EXPECT_FALSE(holder.endStream(1, false).text.size());
    holder.unload();  // empty stays empty
    EXPECT_FALSE(holder.isLoaded());

    const std::string a = f.folder("a"), b = f.folder("b");
    holder.load(a, NemotronVariant::en, std::nullopt, false);
    holder.warmup(false);
    holder.setLanguage("de");
    EXPECT_TRUE(f.model->languages.empty()) << "an English model takes no language";
    EXPECT_EQ(holder.language(), "de");

    holder.startStream(7, false);
    EXPECT_EQ(message([&] { holder.startStream(8, false); }),
              "Daemon error: Nemotron already has an active stream (7); only one is supported");
    holder.processChunk(7, std::vector<float>(100), false);
    holder.processChunk(7, {}, false);                      // empty frames leave the clock alone
    holder.processChunk(8, std::vector<float>(50), false);  // not the live stream: ignored
    f.model->failChunks = true;
    holder.processChunk(7, std::vector<float>(10), false);
    f.model->failChunks = false;
    EXPECT_EQ(f.partials, (std::vector<std::pair<std::uint32_t, std::string>>{{7, "heard 100"}}));
    const auto other = holder.endStream(8, false);
    EXPECT_TRUE(other.finishFailed);
    EXPECT_EQ(other.samples, 0);
    EXPECT_EQ(holder.activeStreamId(), 7u) << "ending another id leaves the live stream";
    // The same folder and variant keep the model and the live stream.
    holder.load(a, NemotronVariant::en, "fr", false);
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(holder.activeStreamId(), 7u);
    const auto ended = holder.endStream(7, false);
    EXPECT_EQ(ended.text, "heard 100");
    EXPECT_EQ(ended.samples, 110) << "the clock counts every chunk handed in, failed ones too";
    EXPECT_EQ(ended.chunkErrors, 1);
    EXPECT_FALSE(ended.finishFailed);
    EXPECT_FALSE(holder.activeStreamId());

    // Restarting the live id zeroes the counters; a failed final pass gives the partial text.
    holder.startStream(3, false);
    holder.processChunk(3, std::vector<float>(40), false);
    holder.startStream(3, false);
    holder.processChunk(3, std::vector<float>(5), false);
    f.model->failFinish = true;
    const auto failed = holder.endStream(3, false);
    f.model->failFinish = false;
    EXPECT_TRUE(failed.finishFailed);
    EXPECT_EQ(failed.text, "so far 5");
    EXPECT_EQ(failed.samples, 5);

    // Another folder: the old model is cleaned up; a multilingual model gets the language.
    holder.load(b, NemotronVariant::multilingual, "fr", false);
    EXPECT_EQ(f.loads, 2);
    EXPECT_EQ(f.model->cleanups, 1);
    holder.load(b, NemotronVariant::multilingual, "it", false);  // same set: only the language changes
    holder.setLanguage(std::nullopt);
    EXPECT_EQ(f.model->languages, (std::vector<std::optional<std::string>>{"fr", "it", std::nullopt}));
    EXPECT_EQ(f.loads, 2);
    // A missing folder keeps the loaded model; a failing load leaves nothing, and every command
    // that needs a model says why that load failed, until a load succeeds or the holder unloads.
    EXPECT_NE(message([&] { holder.load(f.dir.file("gone"), NemotronVariant::en, std::nullopt, false); }), "");
    EXPECT_TRUE(holder.isLoaded());
    f.failLoad = true;
    EXPECT_EQ(message([&] { holder.load(a, NemotronVariant::en, std::nullopt, false); }), "bad weights");
    EXPECT_FALSE(holder.isLoaded());
    const std::string why = "Daemon error: Nemotron models are not loaded: the load of " + a + " failed: bad weights";
    EXPECT_EQ(message([&] { holder.transcribeFile(f.dir.file("a.wav"), false); }), why);
    EXPECT_EQ(message([&] { holder.startStream(4, false); }), why);
    EXPECT_EQ(message([&] { holder.load(f.dir.file("gone"), NemotronVariant::en, std::nullopt, false); }),
              "Daemon error: Nemotron model directory not found at " + f.dir.file("gone"));
    EXPECT_EQ(message([&] { holder.startStream(4, false); }),
              "Daemon error: Nemotron models are not loaded: the load of " + f.dir.file("gone") +
                  " failed: Nemotron model directory not found at " + f.dir.file("gone"));
    holder.unload();
    EXPECT_EQ(message([&] { holder.startStream(4, false); }), "Daemon error: Nemotron models are not loaded");
    f.failLoad = false;
    holder.load(a, NemotronVariant::en, std::nullopt, false);
    EXPECT_TRUE(holder.isLoaded());
}

TEST(NemotronHolderTest, ALiveStreamIsNeverSilentlyDropped) {
    Fixture f;
    auto& holder = f.holder;
    const std::string a = f.folder("a"), b = f.folder("b");
    const std::string wav = f.dir.file("f.wav");
    tavro::testsupport::writeWav(wav, std::vector<float>(1600, 0.1f), 1, 16000);
    holder.load(a, NemotronVariant::en, std::nullopt, false);
    holder.startStream(5, false);
    holder.processChunk(5, std::vector<float>(300), false);
    const std::string live = "Daemon error: Nemotron stream 5 is live; end it before ";
    EXPECT_EQ(message([&] { holder.unload(); }), live + "unloading the Nemotron model");
    EXPECT_EQ(message([&] { holder.load(b, NemotronVariant::en, std::nullopt, false); }),
              live + "loading another Nemotron model");
    EXPECT_EQ(message([&] { holder.transcribeFile(wav, false); }), live + "transcribing a file with Nemotron");
    holder.warmup(false);  // skipped: it would reset the stream's recognizer
    EXPECT_TRUE(holder.isLoaded());
    const auto ended = holder.endStream(5, false);
    EXPECT_EQ(ended.text, "heard 300");
    EXPECT_EQ(ended.samples, 300);
    // Once ended, all of them work again.
    EXPECT_EQ(holder.transcribeFile(wav, false), "heard 1600");
    holder.unload();
    EXPECT_FALSE(holder.isLoaded());
}

TEST(NemotronHolderTest, FilesAreFedInTenSecondSlicesWithoutPartials) {
    Fixture f;
    auto& holder = f.holder;
    holder.load(f.folder("a"), NemotronVariant::multilingual, std::nullopt, false);
    const std::string wav = f.dir.file("long.wav");
    tavro::testsupport::writeWav(wav, std::vector<float>(400000, 0.05f), 1, 16000);
    f.model->slices.clear();
    EXPECT_EQ(holder.transcribeFile(wav, false), "heard 400000");
    EXPECT_EQ(f.model->slices, (std::vector<std::size_t>{160000, 160000, 80000}));
    EXPECT_TRUE(f.partials.empty()) << "a file transcription writes no partial events";

    // A 48 kHz stereo file arrives as 16 kHz mono, converted in steps of 6485 frames.
    EXPECT_EQ(nemotronConversionCapacity(48000), 6485u);
    EXPECT_EQ(nemotronConversionCapacity(8000), 33792u);
    const std::string hi = f.dir.file("hi.wav");
    tavro::testsupport::writeWav(hi, tavro::testsupport::toneFrames(48000, 48000, {440, 440}, 0.3), 2, 48000);
    f.model->slices.clear();
    holder.transcribeFile(hi, false);
    ASSERT_EQ(f.model->slices.size(), 1u);
    EXPECT_NEAR(static_cast<double>(f.model->slices[0]), 16000.0, 16.0);

    // A 16 kHz float file is read as it is.
    const std::string flt = f.dir.file("float.wav");
    tavro::testsupport::writeWav(flt, std::vector<float>(20000, 0.25f), 1, 16000, true);
    EXPECT_EQ(holder.transcribeFile(flt, false), "heard 20000");

    // A file with no frames gives the empty text without touching the recognizer.
    const std::string empty = f.dir.file("empty.wav");
    tavro::testsupport::writeWav(empty, {}, 1, 16000);
    const int resets = f.model->resets;
    EXPECT_EQ(holder.transcribeFile(empty, false), "");
    EXPECT_EQ(f.model->resets, resets);

    // A truncated or unreadable file is an error, never partial text.
    const std::string cut = f.dir.file("cut.wav");
    {
        std::ifstream in(wav, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const std::string junk = f.dir.file("junk.wav");
    std::ofstream(junk) << "not audio at all";
    const std::string cutFloat = f.dir.file("cutf.wav");
    {
        std::ifstream in(flt, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cutFloat, std::ios::binary) << bytes.substr(0, bytes.size() - 400);
    }
    for (const auto& bad : {cut, cutFloat, junk}) {
        f.model->slices.clear();
        EXPECT_EQ(message([&] { holder.transcribeFile(bad, false); }).rfind("Daemon error: Audio conversion failed: ", 0),
                  0u)
            << bad;
        EXPECT_TRUE(f.model->slices.empty());
    }
}

TEST(NemotronHolderTest, RealRecognizersThroughTheHolder) {
    std::vector<std::pair<std::uint32_t, std::string>> partials;
    std::mutex mutex;
    NemotronHolder holder(defaultNemotronLoader(), [&](std::uint32_t sid, const std::string& text) {
        std::lock_guard lock(mutex);
        partials.emplace_back(sid, text);
    });
    const fs::path models(TAVRO_TEST_MODELS_DIR);
    holder.load((models / "nemotron_multilingual" / "bare").string(), NemotronVariant::multilingual, "en", false);
    holder.warmup(false);
    holder.startStream(2, false);
    holder.processChunk(2, std::vector<float>(4 * 2560, 0.0f), false);
    const auto ended = holder.endStream(2, false);
    EXPECT_EQ(ended.text, "hallo welt bonjour");
    EXPECT_FALSE(ended.finishFailed);
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), (std::pair<std::uint32_t, std::string>{2, "hallo welt bonjour"}));

    holder.load((models / "nemotron_en" / "script_fused").string(), NemotronVariant::en, std::nullopt, false);
    EXPECT_EQ(holder.loadedVariant(), NemotronVariant::en);
    holder.startStream(4, false);
    holder.processChunk(4, std::vector<float>(2560, 0.0f), false);
    const auto english = holder.endStream(4, false);
    EXPECT_FALSE(english.finishFailed);
    EXPECT_EQ(english.text, "hello");
}

}  // namespace
