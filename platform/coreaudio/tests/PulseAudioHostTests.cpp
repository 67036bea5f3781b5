// The PulseAudio-backed host against a private server.
#include "coreaudio/PulseAudioHost.hpp"
#include "testsupport/PulseServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace coreaudio;
using namespace std::chrono_literals;
using tavro::testsupport::PulseServer;
using tavro::testsupport::ToneSource;

namespace {

template <class P>
bool eventually(P pred, std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

const AudioDevice* byUid(const std::vector<AudioDevice>& v, const std::string& uid) {
    for (const auto& d : v) {
        if (d.uid == uid) return &d;
    }
    return nullptr;
}

class PulseHost : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<PulseServer>();
        server->useInThisProcess();
    }
    std::unique_ptr<PulseServer> server;
};

}  // namespace

TEST_F(PulseHost, DevicesDefaultsAndFormats) {
    ASSERT_TRUE(server->addNullSource("studio", "Studio Interface", "s24le", 48000, 2));
    PulseAudioHost host("coreaudio-tests");
    ASSERT_TRUE(host.connected());
    const auto devices = host.devices();
    const auto* mic = byUid(devices, "mic");
    const auto* monitor = byUid(devices, "speakers.monitor");
    const auto* speakers = byUid(devices, "speakers");
    const auto* studio = byUid(devices, "studio");
    ASSERT_TRUE(mic && monitor && speakers && studio);
    EXPECT_EQ(mic->name, PulseServer::kMicDescription);
    EXPECT_TRUE(mic->supportsInput());
    EXPECT_TRUE(monitor->isMonitor);
    EXPECT_FALSE(monitor->supportsInput());
    EXPECT_EQ(monitor->monitorOfUid, "speakers");
    EXPECT_TRUE(speakers->supportsOutput());
    EXPECT_FALSE(speakers->supportsInput());

    EXPECT_EQ(host.defaultInputDevice()->uid, "mic");
    EXPECT_EQ(host.defaultOutputDevice()->uid, "speakers");
    EXPECT_EQ(host.defaultInputConfig(*mic), (StreamConfig{1, 16000, SampleFormat::F32}));
    EXPECT_EQ(host.defaultInputConfig(*studio), (StreamConfig{2, 48000, SampleFormat::I24}));
    const auto ranges = host.supportedInputConfigs(*mic);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].maxSampleRate, 16000u);

    // A default input that is only a monitor is no microphone.
    ASSERT_TRUE(server->setDefaultSource("speakers.monitor"));
    EXPECT_FALSE(host.defaultInputDevice());
}

TEST_F(PulseHost, StreamDeliversAndShowsAsRecordingClient) {
    ToneSource tone(*server, {.name = "tone", .description = "Tone Mic", .rate = 16000, .channels = 2,
                              .format = "s16le", .frequency = 400, .amplitude = 0.5, .toneChannel = 0});
    PulseAudioHost host("coreaudio-tests");
    const auto devices = host.devices();
    const auto* dev = byUid(devices, "tone");
    ASSERT_TRUE(dev);
    const auto config = host.defaultInputConfig(*dev);
    EXPECT_EQ(config, (StreamConfig{2, 16000, SampleFormat::I16}));

    std::mutex m;
    std::vector<std::int16_t> got;
    std::atomic<int> errors{0};
    auto stream = host.buildInputStream(
        *dev, config,
        [&](std::span<const std::uint8_t> b) {
            EXPECT_EQ(b.size() % 4, 0u);  // whole stereo frames
            std::lock_guard lock(m);
            const std::size_t n = b.size() / 2;
            const std::size_t old = got.size();
            got.resize(old + n);
            std::memcpy(got.data() + old, b.data(), n * 2);
        },
        [&](const std::string&) { ++errors; });
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(got.empty());  // built stopped
    }
    stream->play();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return got.size() >= 3200;
    }));
    {
        std::lock_guard lock(m);
        int left = 0, right = 0;
        for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
            left = std::max(left, std::abs(static_cast<int>(got[i])));
            right = std::max(right, std::abs(static_cast<int>(got[i + 1])));
        }
        EXPECT_NEAR(left / 32767.0, 0.5, 0.02);
        EXPECT_EQ(right, 0);
    }
    const auto clients = host.recordingClients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].processId, ::getpid());
    EXPECT_EQ(clients[0].applicationName, "coreaudio-tests");
    EXPECT_EQ(clients[0].deviceIndex, dev->index);

    // Paused streams stop delivering; the stream outlives the host it came from.
    stream->pause();
    std::this_thread::sleep_for(50ms);
    std::size_t paused;
    {
        std::lock_guard lock(m);
        paused = got.size();
    }
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(got.size(), paused);
    }
    stream->play();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return got.size() > paused + 1600;
    }));
    stream.reset();
    EXPECT_TRUE(host.recordingClients().empty());
    EXPECT_EQ(errors, 0);
}

TEST_F(PulseHost, RemovedDeviceFailsItsStreamOnce) {
    auto tone = std::make_unique<ToneSource>(*server, ToneSource::Options{});
    auto host = std::make_unique<PulseAudioHost>("coreaudio-tests");
    const auto devices = host->devices();
    const auto* dev = byUid(devices, "tone");
    ASSERT_TRUE(dev);
    std::atomic<int> frames{0}, errors{0};
    std::string what;
    std::mutex m;
    auto stream = host->buildInputStream(
        *dev, host->defaultInputConfig(*dev), [&](std::span<const std::uint8_t>) { ++frames; },
        [&](const std::string& d) {
            std::lock_guard lock(m);
            what = d;
            ++errors;
        });
    host.reset();  // the stream keeps its own connection
    stream->play();
    ASSERT_TRUE(eventually([&] { return frames > 5; }));
    tone->remove();
    ASSERT_TRUE(eventually([&] { return errors > 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(errors, 1);
    std::lock_guard lock(m);
    EXPECT_FALSE(what.empty());
}

TEST(PulseHostNoServer, QueriesFailCleanly) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/tavro-no-server", 1);
    PulseAudioHost host("coreaudio-tests");
    EXPECT_FALSE(host.connected());
    EXPECT_FALSE(host.defaultInputDevice());
    EXPECT_FALSE(host.defaultOutputDevice());
    try {
        host.devices();
        ADD_FAILURE() << "devices() without a server";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.kind(), AudioError::Kind::ServerUnavailable);
        EXPECT_NE(std::string(e.what()).find("audio server unavailable"), std::string::npos) << e.what();
    }
    AudioDevice d;
    d.uid = "mic";
    EXPECT_THROW(host.buildInputStream(d, StreamConfig{}, nullptr, nullptr), AudioError);
    EXPECT_THROW(host.recordingClients(), AudioError);
}

TEST_F(PulseHost, ChangeNoticesAndRunningState) {
    PulseAudioHost host("coreaudio-tests");
    std::mutex m;
    std::vector<DeviceChange> changes;
    auto subscription = host.subscribe([&](const DeviceChange& c) {
        std::lock_guard lock(m);
        changes.push_back(c);
    });
    auto has = [&](DeviceChange::What w, DeviceChange::Kind k, std::optional<std::uint32_t> index = {}) {
        return eventually([&] {
            std::lock_guard lock(m);
            return std::any_of(changes.begin(), changes.end(), [&](const DeviceChange& c) {
                return c.what == w && c.kind == k && (!index || c.index == *index);
            });
        });
    };

    auto tone = std::make_unique<ToneSource>(*server, ToneSource::Options{});
    const auto devices = host.devices();
    const auto* dev = byUid(devices, "tone");
    ASSERT_TRUE(dev);
    EXPECT_FALSE(dev->running);
    const auto index = dev->index;
    EXPECT_TRUE(has(DeviceChange::What::Input, DeviceChange::Kind::Added, index));

    auto stream = host.buildInputStream(*dev, host.defaultInputConfig(*dev), [](std::span<const std::uint8_t>) {},
                                        [](const std::string&) {});
    stream->play();
    EXPECT_TRUE(has(DeviceChange::What::RecordingClient, DeviceChange::Kind::Added));
    EXPECT_TRUE(eventually([&] {
        auto now = host.devices();
        const auto* d = byUid(now, "tone");
        return d && d->running;
    }));
    stream.reset();
    EXPECT_TRUE(has(DeviceChange::What::RecordingClient, DeviceChange::Kind::Removed));
    tone.reset();
    EXPECT_TRUE(has(DeviceChange::What::Input, DeviceChange::Kind::Removed, index));

    // No notices after the subscription is gone.
    subscription.reset();
    std::size_t before;
    {
        std::lock_guard lock(m);
        before = changes.size();
    }
    ASSERT_TRUE(server->addNullSource("late", "Late Mic", "s16le", 16000, 1));
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(m);
    EXPECT_EQ(changes.size(), before);
}

TEST_F(PulseHost, VolumeAndMuteOfOutputsAndInputs) {
    PulseAudioHost host("coreaudio-tests");
    const auto speakers = host.defaultOutputDevice();
    const auto mic = host.defaultInputDevice();
    ASSERT_TRUE(speakers && mic);
    EXPECT_FLOAT_EQ(host.volume(*speakers).volume, 1.0f);
    EXPECT_FALSE(host.volume(*speakers).muted);

    host.setVolume(*speakers, 0.25f);
    host.setMuted(*speakers, true);
    EXPECT_NEAR(host.volume(*speakers).volume, 0.25f, 1e-4);
    EXPECT_TRUE(host.volume(*speakers).muted);
    // The server agrees, as another client sees it.
    EXPECT_NE(server->pactl({"get-sink-volume", "speakers"}).out.find("25%"), std::string::npos);
    EXPECT_NE(server->pactl({"get-sink-mute", "speakers"}).out.find("yes"), std::string::npos);
    host.setMuted(*speakers, false);
    EXPECT_FALSE(host.volume(*speakers).muted);

    host.setVolume(*mic, 0.5f);
    EXPECT_NEAR(host.volume(*mic).volume, 0.5f, 1e-4);
    EXPECT_FALSE(host.volume(*speakers).muted);

    AudioDevice gone = *speakers;
    gone.uid = "no-such-output";
    try {
        host.volume(gone);
        ADD_FAILURE() << "volume of a missing device";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.kind(), AudioError::Kind::DeviceNotFound);
    }
    EXPECT_THROW(host.setMuted(gone, true), AudioError);
}
