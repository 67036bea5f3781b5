// The store's downloads against the loopback hub, with a request held there: synthesis goes on
// while a voice-cloning encoder downloads, and stores that need the same encoder share one download.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "../../models/HubTestSupport.hpp"
#include "PocketTtsPackSupport.hpp"
#include "oslog/UnifiedLog.hpp"
#include "tts/pockettts/PocketTtsManager.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;

namespace {

using namespace std::chrono_literals;

constexpr const char* encoderFile = "/Zorvex/pocket-tts-coreml/resolve/main/mimi_encoderv2.mlmodelc/model.onnx";
constexpr const char* encoderListing = "/tree/main/mimi_encoderv2.mlmodelc";

class PocketTtsStoreDownloads : public hubtest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        platform::oslog::Logger::setDebugEnabled(true);
        writeGpuPack(base());
        copyBundle(encoderBundle(), fs::path(fixtures.path()) / "Zorvex/pocket-tts-coreml/main", "mimi_encoderv2.mlmodelc");
        server->addFault(encoderFile, tavro::hubserver::Fault::hold());
    }
    void TearDown() override {
        server->releaseHeld();
        platform::oslog::Logger::setDebugEnabled(false);
        HubTest::TearDown();
    }

    fs::path base() const { return cache.path(); }
    std::unique_ptr<PocketTtsManager> manager() const {
        return std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                                  PocketTtsModelPlacement::gpu, PocketTtsComputeUnits::defaultUnits());
    }
    std::size_t requestsContaining(const std::string& part) const {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            if (r.path.find(part) != std::string::npos) ++n;
        return n;
    }
    // Waits for `done` (a deadlock guard, not a timing target); the held download is let go either way.
    template <typename T>
    bool finishesWhileHeld(std::future<T>& done) {
        const bool finished = done.wait_for(60s) == std::future_status::ready;
        server->releaseHeld();
        return finished;
    }

    const std::vector<float> samples = std::vector<float>(24000, 0.5f);
};

TEST_F(PocketTtsStoreDownloads, SynthesisGoesOnWhileTheCloningEncoderDownloads) {
    auto m = manager();
    m->initialize();
    auto cloning = std::async(std::launch::async, [&] { return m->cloneVoice(samples); });
    ASSERT_TRUE(server->waitUntilHeld(1));

    auto speaking = std::async(std::launch::async, [&] {
        const auto audio = m->synthesize("Hi.", std::nullopt, 0.0f);
        m->makeSession();
        return audio.size();
    });
    const bool finished = finishesWhileHeld(speaking);
    EXPECT_TRUE(finished) << "synthesis waited for the encoder download";
    if (finished) {
        EXPECT_GT(speaking.get(), 44u);
    }
    const auto cloned = cloning.get();
    EXPECT_EQ(cloned.promptLength, 13);  // ceil(24000 / 1920)
    EXPECT_TRUE(m->isVoiceCloningAvailable());
}

TEST_F(PocketTtsStoreDownloads, CallsThatNeedTheSameEncoderShareOneDownload) {
    auto first = manager(), second = manager();
    auto a = std::async(std::launch::async, [&] { return first->cloneVoice(samples); });
    ASSERT_TRUE(server->waitUntilHeld(1));
    auto b = std::async(std::launch::async, [&] { return second->cloneVoice(samples); });
    auto c = std::async(std::launch::async, [&] { return first->cloneVoice(samples); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (log.count("Waiting for the Mimi encoder, which another call is downloading") < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    server->releaseHeld();
    EXPECT_EQ(log.count("Waiting for the Mimi encoder, which another call is downloading"), 2)
        << "the other calls did not join the running download";
    const auto voice = a.get();
    EXPECT_EQ(b.get().audioPrompt, voice.audioPrompt);
    EXPECT_EQ(c.get().audioPrompt, voice.audioPrompt);
    EXPECT_EQ(server->requestsTo(encoderFile).size(), 1u);
    EXPECT_EQ(requestsContaining(encoderListing), 1u);
    EXPECT_EQ(log.count("Loading Mimi encoder for voice cloning..."), 2);  // once per store
}

}  // namespace
