// voicetap: the decimator and route policy as tables, and the real program against a private
// PulseAudio server.
#include "decimator.hpp"
#include "route.hpp"

#include "testsupport/AudioFixtures.hpp"
#include "testsupport/Orphan.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/PulseServer.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>

using namespace std::chrono_literals;
using namespace tavro::testsupport;
using nlohmann::json;

namespace {

double wallNowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Power of one frequency in a stretch of samples (Goertzel), per sample, full scale = 1.
double tonePower(const std::vector<std::int16_t>& s, double hz, double rate) {
    const double w = 2.0 * M_PI * hz / rate;
    double c = 0, q = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double x = s[i] / 32768.0;
        c += x * std::cos(w * static_cast<double>(i));
        q += x * std::sin(w * static_cast<double>(i));
    }
    const double n = static_cast<double>(s.size());
    return (c * c + q * q) / (n * n);
}

struct Timed {
    double t;
    std::vector<std::int16_t> samples;
};

Timed timed(const Frame& f) {
    Timed out{};
    std::memcpy(&out.t, f.payload.data(), 8);
    for (std::size_t i = 8; i + 1 < f.payload.size(); i += 2) {
        out.samples.push_back(static_cast<std::int16_t>(f.payload[i] | (f.payload[i + 1] << 8)));
    }
    return out;
}

}  // namespace

TEST(Decimator, FilterIsSymmetricUnityGainAndCentred) {
    voicetap::Decimator d(3);
    const auto& taps = d.taps();
    ASSERT_EQ(taps.size(), 63u);
    for (int i = 0; i < 63; ++i) EXPECT_NEAR(taps[i], taps[62 - i], 1e-8f);
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0f), 1.0f, 1e-5f);
    EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), 31);
}

TEST(Decimator, BlocksKeepHistoryAndOffset) {
    voicetap::Decimator d(3);
    EXPECT_EQ(d.nextOutputOffset(), -31);
    std::vector<std::int16_t> out;
    d.process(std::vector<float>(4800, 0.5f), out);
    EXPECT_EQ(out.size(), 1600u);
    EXPECT_EQ(d.history().size(), 62u);
    EXPECT_EQ(d.nextOutputOffset(), -31);
    // Start-up ramp over the initial zeros, then DC passes at unity gain (0.5 * 32767 truncated).
    EXPECT_LT(out.front(), 16383);
    EXPECT_NEAR(out.back(), 16383, 1);
    // A short block yields nothing yet but is kept.
    // Factor 6, one sample: the first output is centred before it; later positions wait for input.
    voicetap::Decimator e(6);
    std::vector<std::int16_t> first;
    e.process(std::vector<float>(1, 0.1f), first);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(e.history().size(), 57u);
    EXPECT_EQ(e.nextOutputOffset(), 31 - 57);
}

TEST(RoutePolicy, EchoPathByTransportAndDataSource) {
    using coreaudio::DataSource;
    using coreaudio::TransportType;
    struct Case {
        std::optional<coreaudio::OutputRouteInfo> route;
        bool echo;
    } cases[] = {
        {coreaudio::OutputRouteInfo{TransportType::Bluetooth, std::nullopt}, false},
        {coreaudio::OutputRouteInfo{TransportType::BluetoothLE, std::nullopt}, false},
        {coreaudio::OutputRouteInfo{TransportType::Virtual, std::nullopt}, false},
        {coreaudio::OutputRouteInfo{TransportType::BuiltIn, DataSource::Headphones}, false},
        {coreaudio::OutputRouteInfo{TransportType::BuiltIn, DataSource::InternalSpeaker}, true},
        {coreaudio::OutputRouteInfo{TransportType::BuiltIn, std::nullopt}, true},
        {coreaudio::OutputRouteInfo{TransportType::USB, DataSource::Headphones}, true},
        {coreaudio::OutputRouteInfo{TransportType::HDMI, std::nullopt}, true},
        {coreaudio::OutputRouteInfo{TransportType::Unknown, std::nullopt}, true},
        {std::nullopt, true},
    };
    for (const auto& c : cases) EXPECT_EQ(voicetap::hasAcousticEchoPath(c.route), c.echo);
    EXPECT_EQ(voicetap::routeDescription("Desk", true), "Desk (speaker)");
    EXPECT_EQ(voicetap::routeDescription("Buds", false), "Buds (headset)");
    for (bool echo : {true, false}) {
        EXPECT_FALSE(voicetap::shouldEnableVoiceProcessing("off", echo));
        EXPECT_TRUE(voicetap::shouldEnableVoiceProcessing("on", echo));
        EXPECT_EQ(voicetap::shouldEnableVoiceProcessing("ON", echo), echo);
        EXPECT_EQ(voicetap::shouldEnableVoiceProcessing("auto", echo), echo);
    }
}

TEST(RoutePolicy, OutputPropertiesTranslate) {
    using coreaudio::DataSource;
    using coreaudio::TransportType;
    auto route = [](std::map<std::string, std::string> p, std::optional<std::string> port = {}, int type = 0) {
        return coreaudio::routeFromProperties({std::move(p), std::move(port), type});
    };
    EXPECT_EQ(route({{"device.bus", "bluetooth"}}).transport, TransportType::Bluetooth);
    EXPECT_EQ(route({{"device.api", "bluez5"}}).transport, TransportType::Bluetooth);
    EXPECT_EQ(route({{"device.class", "abstract"}}).transport, TransportType::Virtual);
    EXPECT_EQ(route({{"device.bus", "usb"}}).transport, TransportType::USB);
    EXPECT_EQ(route({{"device.bus", "pci"}}, "hdmi-output-0").transport, TransportType::HDMI);
    auto phones = route({{"device.bus", "pci"}}, "analog-output-headphones");
    EXPECT_EQ(phones.transport, TransportType::BuiltIn);
    EXPECT_EQ(phones.dataSource, DataSource::Headphones);
    EXPECT_EQ(route({{"device.bus", "pci"}}, "analog-output-speaker").dataSource, DataSource::InternalSpeaker);
    EXPECT_EQ(route({{"device.form_factor", "internal"}}, "analog-output").dataSource, DataSource::Other);
    EXPECT_FALSE(route({{"device.bus", "pci"}}).dataSource.has_value());
}

TEST(Options, CommandLine) {
    auto o = voicetap::parseOptions({"--aec", "on", "--input-device", "Desk Mic", "--sample-rate", "24000"});
    EXPECT_EQ(o.sampleRate, 24000);
    EXPECT_EQ(o.requestedMic, "Desk Mic");
    EXPECT_EQ(o.aecMode, "on");
    EXPECT_EQ(voicetap::parseOptions({"--sample-rate", "16k"}).sampleRate, 16000);
    EXPECT_EQ(voicetap::parseOptions({"--sample-rate"}).sampleRate, 16000);
    EXPECT_FALSE(voicetap::parseOptions({"--input-device"}).requestedMic);
    EXPECT_EQ(voicetap::parseOptions({"x", "--aec"}).aecMode, "auto");
    for (long long ok : {8000, 16000, 24000, 48000}) EXPECT_FALSE(voicetap::unsupportedRate(ok)) << ok;
    for (long long bad : {0, -16000, 44100, 96000, 7000}) EXPECT_TRUE(voicetap::unsupportedRate(bad)) << bad;
}

// ---------------------------------------------------------------------------------------------------

namespace {

class VoicetapPulse : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<PulseServer>(); }

    std::unique_ptr<ProcessDriver> spawn(std::vector<std::string> args = {}) {
        return std::make_unique<ProcessDriver>(binPath("voicetap"), ProcessOptions{.args = std::move(args),
                                                                                   .env = server->clientEnv(),
                                                                                   .workingDirectory = {},
                                                                                   .stdinFromDevNull = false});
    }
    // Next event, keeping audio frames aside.
    std::optional<json> nextEvent(ProcessDriver& p, std::chrono::milliseconds timeout = 8000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto f = p.readFrame(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!f) break;
            if (f->type == 3) {
                audio.push_back(timed(*f));
                continue;
            }
            EXPECT_EQ(f->type, 1);
            return json::parse(f->text());
        }
        return std::nullopt;
    }
    std::vector<Timed> collect(ProcessDriver& p, std::size_t samples, std::chrono::milliseconds timeout = 8000ms) {
        std::vector<Timed> out;
        std::size_t n = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (n < samples && std::chrono::steady_clock::now() < deadline) {
            auto f = p.readFrame(200ms);
            if (!f) continue;
            if (f->type == 3) {
                out.push_back(timed(*f));
                n += out.back().samples.size();
            } else {
                events.push_back(json::parse(f->text()));
            }
        }
        return out;
    }
    static std::vector<std::int16_t> joined(const std::vector<Timed>& frames) {
        std::vector<std::int16_t> s;
        for (const auto& f : frames) s.insert(s.end(), f.samples.begin(), f.samples.end());
        return s;
    }

    std::unique_ptr<PulseServer> server;
    std::vector<Timed> audio;
    std::vector<json> events;
};

}  // namespace

TEST_F(VoicetapPulse, StreamsTimedFramesOfTheMicrophoneAndStops) {
    ToneSource tone(*server, {.name = "tone", .description = "Tone Mic", .rate = 48000, .frequency = 1000.0});
    auto p = spawn({"--input-device", "Tone Mic"});
    const double before = wallNowMs();
    ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
    auto config = nextEvent(*p);
    ASSERT_TRUE(config) << p->stderrText();
    EXPECT_EQ(
        *config,
        json::parse(
            R"j({"type":"audio-config","output_sample_rate":16000,"channels":1,"timed":true,"aec":false,"route":"Null Output (headset)"})j"));
    auto frames = collect(*p, 16000);
    ASSERT_GE(frames.size(), 5u);
    const auto samples = joined(frames);
    EXPECT_NEAR(zeroCrossingHz(samples, 16000), 1000.0, 5.0);
    // Wall-clock time of each first sample: after the start, not in the future, and continuous once the
    // server's timing information has settled (the first frame may lean on the fallback estimate).
    EXPECT_GT(frames.front().t, before - 1000);
    EXPECT_LT(frames.back().t, wallNowMs());
    for (std::size_t i = 2; i < frames.size(); ++i) {
        const double expected = frames[i - 1].t + frames[i - 1].samples.size() / 16.0;
        EXPECT_NEAR(frames[i].t, expected, 40.0) << i;
    }
    ASSERT_TRUE(p->writeLine(R"({"command":"stop-mic"})"));
    EXPECT_EQ(p->wait(5000ms), 0);
    EXPECT_NE(p->stderrText().find("[voicetap] capturing 'Tone Mic' at 16000 Hz, echo cancellation off\n"),
              std::string::npos);
    EXPECT_NE(p->stderrText().find("[voicetap] capture stopped\n"), std::string::npos);
}

// A source that delivers nothing while voicetap captures (suspended by the server, or a server
// that gets no audio to give) is said on stderr after 2 s, and so is its return; the rate checked
// afterwards is the source's clock, not the gap, so no drift is reported for it.
TEST_F(VoicetapPulse, ASourceThatDeliversNothingIsSaidAndItsGapIsNoDrift) {
    for (const bool suspend : {true, false}) {
        SCOPED_TRACE(suspend ? "a suspended source" : "a source the server gets nothing from");
        ToneSource tone(*server, {.name = "tone", .description = "Tone Mic", .rate = 48000, .frequency = 1000.0});
        auto p = spawn({"--input-device", "Tone Mic", "--aec", "off"});
        ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
        ASSERT_TRUE(nextEvent(*p)) << p->stderrText();
        ASSERT_FALSE(collect(*p, 8000).empty()) << p->stderrText();
        if (suspend) {
            ASSERT_EQ(server->pactl({"suspend-source", "tone", "1"}).status, 0);
        } else {
            tone.pause();
        }
        EXPECT_TRUE(
            p->waitForStderr("[voicetap] no audio from 'Tone Mic' for 2 s: its source delivers nothing", 6000ms))
            << p->stderrText();
        std::this_thread::sleep_for(2000ms);
        if (suspend) {
            ASSERT_EQ(server->pactl({"suspend-source", "tone", "0"}).status, 0);
        } else {
            tone.resume();
        }
        EXPECT_TRUE(p->waitForStderr("[voicetap] audio from 'Tone Mic' is back after ", 6000ms)) << p->stderrText();
        events.clear();
        (void)collect(*p, 16000 * 7, 9000ms);  // past the rate check, 5 s after the return
        for (const auto& e : events) EXPECT_NE(e.value("type", ""), "mic-rate-warning") << e;
        EXPECT_EQ(p->stderrText().find("WARNING: capture is delivering"), std::string::npos) << p->stderrText();
        ASSERT_TRUE(p->writeLine(R"({"command":"stop-mic"})"));
        EXPECT_EQ(p->wait(5000ms), 0);
    }
}

TEST_F(VoicetapPulse, DecimatesToTheRequestedRate) {
    ToneSource tone(*server, {.name = "tone", .description = "Tone Mic", .rate = 48000, .frequency = 500.0});
    auto p = spawn({"--sample-rate", "8000", "--input-device", "Tone Mic", "--aec", "off"});
    ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
    auto config = nextEvent(*p);
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["output_sample_rate"], 8000);
    const auto samples = joined(collect(*p, 8000));
    ASSERT_GE(samples.size(), 8000u);
    EXPECT_NEAR(zeroCrossingHz(samples, 8000), 500.0, 3.0);
}

namespace {
// The inputs that voicetap's streams record from, sorted.
std::vector<std::string> recordedByVoicetap(const PulseServer& server) {
    std::map<std::string, std::string> sourceNames;
    std::istringstream sources(server.pactl({"list", "short", "sources"}).out);
    for (std::string line; std::getline(sources, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos)
            sourceNames[line.substr(0, tab)] = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    }
    std::vector<std::string> out;
    const std::string list = server.pactl({"list", "source-outputs"}).out;
    for (auto at = list.find("Source Output #"); at != std::string::npos;) {
        const auto next = list.find("Source Output #", at + 1);
        const std::string block = list.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const auto src = block.find("\tSource: ");
        if (block.find("application.name = \"voicetap\"") != std::string::npos && src != std::string::npos) {
            out.push_back(sourceNames[block.substr(src + 9, block.find('\n', src) - src - 9)]);
        }
        at = next;
    }
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

TEST_F(VoicetapPulse, VoiceProcessingRecordsTheMicrophoneAndTheOutputItCancels) {
    const std::string modulesBefore = server->pactl({"list", "modules", "short"}).out;
    auto p = spawn({"--aec", "on"});
    ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
    auto config = nextEvent(*p);
    ASSERT_TRUE(config) << p->stderrText();
    EXPECT_EQ((*config)["aec"], true) << p->stderrText();
    EXPECT_EQ((*config)["route"], "Null Output (headset)");
    // The log line goes out on stderr, which is collected apart from the events.
    EXPECT_TRUE(
        p->waitForStderr("[voicetap] capturing 'Sine source at 440 Hz' at 16000 Hz, echo cancellation ON "
                         "against 'Null Output'\n",
                         3000ms))
        << p->stderrText();
    // The microphone itself and what the default output plays; nothing is set up on the server.
    EXPECT_EQ(recordedByVoicetap(*server), (std::vector<std::string>{"mic", "speakers.monitor"}));
    EXPECT_EQ(server->pactl({"list", "modules", "short"}).out, modulesBefore);
    const auto samples = joined(collect(*p, 16000));
    ASSERT_GE(samples.size(), 16000u);
    // The microphone's own sound passes (the output plays nothing).
    EXPECT_GT(tonePower(samples, 440, 16000), 0.01);
    p->closeStdin();
    EXPECT_EQ(p->wait(5000ms), 0);
    EXPECT_NE(p->stderrText().find("stdin closed — parent is gone, exiting"), std::string::npos);
    // The server drops a gone client's streams a moment after the process ends.
    const auto deadline = std::chrono::steady_clock::now() + 3000ms;
    while (!recordedByVoicetap(*server).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(recordedByVoicetap(*server).empty());
}

TEST_F(VoicetapPulse, RouteChangesRebuildTheCapture) {
    ASSERT_TRUE(server->loadModule(
        "module-null-sink",
        "sink_name=desk sink_properties=\"device.bus=pci device.class=sound device.description='Desk Speakers'\""));
    ASSERT_TRUE(server->loadModule(
        "module-null-sink",
        "sink_name=buds sink_properties=\"device.bus=bluetooth device.class=sound device.description=Buds\""));
    // A microphone that delivers in real time, so that the capture after each rebuild is seen to run on.
    ToneSource tone(*server, {.name = "tone", .description = "Tone Mic", .rate = 48000, .frequency = 1000.0});
    auto p = spawn({"--input-device", "Tone Mic"});
    ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
    auto config = nextEvent(*p);
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["aec"], false);

    ASSERT_EQ(server->pactl({"set-default-sink", "desk"}).status, 0);
    auto changed = nextEvent(*p);
    ASSERT_TRUE(changed) << p->stderrText();
    EXPECT_EQ(
        *changed,
        json::parse(
            R"j({"type":"aec-changed","output_sample_rate":16000,"channels":1,"timed":true,"aec":true,"route":"Desk Speakers (speaker)"})j"));
    EXPECT_TRUE(p->waitForStderr("output route changed to 'Desk Speakers' — rebuilding capture", 3000ms));

    ASSERT_EQ(server->pactl({"set-default-sink", "buds"}).status, 0);
    changed = nextEvent(*p);
    ASSERT_TRUE(changed) << p->stderrText();
    EXPECT_EQ((*changed)["aec"], false);
    EXPECT_EQ((*changed)["route"], "Buds (headset)");
    // Still capturing after two rebuilds: a second of the tone, as it is played.
    const auto samples = joined(collect(*p, 16000));
    ASSERT_GE(samples.size(), 16000u) << p->stderrText();
    EXPECT_NEAR(zeroCrossingHz(std::vector<std::int16_t>(samples.end() - 8000, samples.end()), 16000), 1000.0, 10.0);
}

// A capture stream that is lost under voicetap is rebuilt like a route change, and said: the audio
// server killed and started again, or the microphone unplugged and plugged back, and the frames
// resume with an "aec-changed"; a server that stays away ends it with a "mic-error" and status 1.
TEST_F(VoicetapPulse, ALostStreamIsRebuiltOrEndsWithAMicError) {
    enum class Loss { serverBack, serverGone, unplugged };
    for (const Loss loss : {Loss::serverBack, Loss::unplugged, Loss::serverGone}) {
        SCOPED_TRACE(loss == Loss::serverBack ? "server back" : loss == Loss::unplugged ? "unplugged" : "server gone");
        if (!server->running()) server = std::make_unique<PulseServer>();
        const ToneSource::Options toneOptions{
            .name = "tone", .description = "Tone Mic", .rate = 48000, .frequency = 1000.0};
        auto tone = std::make_unique<ToneSource>(*server, toneOptions);
        auto p = spawn({"--input-device", "Tone Mic", "--aec", "off"});
        ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
        const auto config = nextEvent(*p);
        ASSERT_TRUE(config) << p->stderrText();
        ASSERT_EQ((*config)["type"], "audio-config");
        ASSERT_GE(joined(collect(*p, 3200)).size(), 3200u);

        const auto lost = std::chrono::steady_clock::now();
        if (loss == Loss::unplugged) {
            tone->remove();
        } else {
            server->kill();
            tone->abandon();
        }
        EXPECT_TRUE(p->waitForStderr("[voicetap] capture stream lost (", 5000ms)) << p->stderrText();
        if (loss == Loss::serverGone) {
            const auto e = nextEvent(*p, 15000ms);
            ASSERT_TRUE(e) << p->stderrText();
            EXPECT_EQ((*e)["type"], "mic-error") << *e;
            EXPECT_EQ(
                (*e)["message"].get<std::string>().rfind("could not start the microphone: audio server unavailable", 0),
                0u)
                << *e;
            EXPECT_EQ(p->wait(5000ms), 1);
            EXPECT_NE(p->stderrText().find("[voicetap] error: " + (*e)["message"].get<std::string>() + "\n"),
                      std::string::npos)
                << p->stderrText();
            EXPECT_LT(std::chrono::steady_clock::now() - lost, 10s);
            continue;
        }
        if (loss == Loss::serverBack) {
            tone.reset();
            server->restart();
        }
        tone = std::make_unique<ToneSource>(*server, toneOptions);
        const auto changed = nextEvent(*p, 10000ms);
        ASSERT_TRUE(changed) << p->stderrText();
        EXPECT_EQ(
            *changed,
            json::parse(
                R"j({"type":"aec-changed","output_sample_rate":16000,"channels":1,"timed":true,"aec":false,"route":"Null Output (headset)"})j"));
        // The tone again, within a few seconds of the loss.
        audio.clear();
        const auto samples = joined(collect(*p, 8000));
        ASSERT_GE(samples.size(), 8000u) << p->stderrText();
        EXPECT_LT(std::chrono::steady_clock::now() - lost, 8s);
        EXPECT_NEAR(zeroCrossingHz(std::vector<std::int16_t>(samples.end() - 4000, samples.end()), 16000), 1000.0,
                    10.0);
        ASSERT_TRUE(p->writeLine(R"({"command":"stop-mic"})"));
        EXPECT_EQ(p->wait(5000ms), 0);
        EXPECT_NE(p->stderrText().find(
                      " — rebuilding capture\n[voicetap] capturing 'Tone Mic' at 16000 Hz, echo cancellation off\n"),
                  std::string::npos)
            << p->stderrText();
    }
}

TEST_F(VoicetapPulse, CommandsAndFailures) {
    {
        // Unknown lines are ignored; a second start does nothing.
        auto p = spawn({"--aec", "off"});
        for (const char* line : {"", "nonsense", R"({"command":5})", R"([1])", R"({"command":"other"})",
                                 R"({"command":"start-mic"})", R"({"command":"start-mic"})"}) {
            ASSERT_TRUE(p->writeLine(line));
        }
        auto config = nextEvent(*p);
        ASSERT_TRUE(config);
        EXPECT_EQ((*config)["type"], "audio-config");
        collect(*p, 3200, 3000ms);
        for (const auto& e : events) EXPECT_NE(e["type"], "audio-config");
    }
    {
        auto p = spawn();
        ASSERT_TRUE(p->writeLine(R"({"command":"stop-mic"})"));
        EXPECT_EQ(p->wait(5000ms), 0);
        EXPECT_EQ(p->readAll(500ms), "");
        EXPECT_EQ(p->stderrText(), "[voicetap] capture stopped\n");
    }
    {
        // A command line over 1 MiB is dropped with one note; the next line is read.
        auto p = spawn();
        ASSERT_TRUE(p->writeLine(R"({"command":"stop-mic"})" + std::string((1 << 20) + 1, ' ')));
        ASSERT_TRUE(p->waitForStderr("dropped", 5000ms));
        EXPECT_TRUE(p->running());
        ASSERT_TRUE(p->writeLine(R"({"command":"stop-mic"})"));
        EXPECT_EQ(p->wait(5000ms), 0);
        EXPECT_EQ(p->stderrText(),
                  "[voicetap] dropped an input line longer than 1048576 bytes\n"
                  "[voicetap] capture stopped\n");
    }
    {
        // A command nested past the shared reader's bound is refused before parsing, with a note.
        auto p = spawn();
        ASSERT_TRUE(p->writeLine(std::string(200, '[') + R"({"command":"stop-mic"})" + std::string(200, ']')));
        ASSERT_TRUE(p->waitForStderr("ignored", 5000ms));
        EXPECT_TRUE(p->running());
        ASSERT_TRUE(p->writeLine(R"({"command":"stop-mic"})"));
        EXPECT_EQ(p->wait(5000ms), 0);
        EXPECT_EQ(p->stderrText(),
                  "[voicetap] ignored a command nested more than 128 levels deep\n"
                  "[voicetap] capture stopped\n");
    }
    {
        auto p = spawn({"--input-device", "Nowhere Mic"});
        ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
        auto e = nextEvent(*p);
        ASSERT_TRUE(e);
        EXPECT_EQ(*e,
                  json::parse(R"j({"type":"mic-error","message":"requested microphone 'Nowhere Mic' not found"})j"));
        EXPECT_EQ(p->wait(5000ms), 1);
        EXPECT_EQ(p->stderrText(),
                  "[voicetap] microphone 'Nowhere Mic' is not a CoreAudio device on this machine\n"
                  "[voicetap] error: requested microphone 'Nowhere Mic' not found\n");
    }
    {
        // A rate that does not divide 48000 is refused instead of drifting.
        auto p = spawn({"--sample-rate", "44100"});
        ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
        auto e = nextEvent(*p);
        ASSERT_TRUE(e);
        EXPECT_EQ((*e)["type"], "mic-error");
        EXPECT_NE((*e)["message"].get<std::string>().find("44100"), std::string::npos);
        EXPECT_EQ(p->wait(5000ms), 1);
    }
}

TEST_F(VoicetapPulse, ExitsWhenItsParentDies) {
    auto env = server->clientEnv();
    Orphanable o(
        binPath("voicetap"),
        ProcessOptions{.args = {"--aec", "off"}, .env = env, .workingDirectory = {}, .stdinFromDevNull = false});
    ASSERT_TRUE(o.shell().writeLine(R"({"command":"start-mic"})"));
    ASSERT_TRUE(o.shell().readFrame(8000ms)) << o.shell().stderrText();
    o.orphan();
    EXPECT_EQ(o.waitProgram(6000ms), 0);
}

TEST_F(VoicetapPulse, FallsBackToPlainCaptureWhenVoiceProcessingFails) {
    {
        // A rate below what the canceller runs at.
        auto p = spawn({"--aec", "on", "--sample-rate", "4000"});
        ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
        auto config = nextEvent(*p);
        ASSERT_TRUE(config) << p->stderrText();
        EXPECT_EQ(
            *config,
            json::parse(
                R"j({"type":"audio-config","output_sample_rate":4000,"channels":1,"timed":true,"aec":false,"route":"Null Output (headset)"})j"));
        EXPECT_TRUE(
            p->waitForStderr("[voicetap] voice processing unavailable (set capture format failed (-7)) — falling "
                             "back to plain capture\n",
                             3000ms))
            << p->stderrText();
        EXPECT_FALSE(collect(*p, 400).empty());
    }
    // Without any output there is nothing to cancel against.
    const std::string modules = server->pactl({"list", "short", "modules"}).out;
    const auto at = modules.rfind('\n', modules.find("module-null-sink"));
    const std::string index = modules.substr(at == std::string::npos ? 0 : at + 1, modules.find('\t', at + 1) - at - 1);
    ASSERT_TRUE(server->unloadModule(static_cast<std::uint32_t>(std::stoul(index))));
    auto p = spawn({"--aec", "on"});
    ASSERT_TRUE(p->writeLine(R"({"command":"start-mic"})"));
    auto config = nextEvent(*p);
    ASSERT_TRUE(config) << p->stderrText();
    EXPECT_EQ((*config)["aec"], false);
    EXPECT_EQ((*config)["route"], "unknown (speaker)");
    EXPECT_TRUE(
        p->waitForStderr("[voicetap] voice processing unavailable (select output device failed (3)) — falling back "
                         "to plain capture\n",
                         3000ms))
        << p->stderrText();
    EXPECT_FALSE(collect(*p, 1600).empty());
}

TEST_F(VoicetapPulse, ExitsZeroWhenTheHostStopsReading) {
    auto opts = ProcessOptions{
        .args = {"-c",
                 "(echo '{\"command\":\"start-mic\"}'; sleep 20) | (\"$0\" --aec off; echo \"status=$?\" >&2) "
                 "| head -c 100 >/dev/null",
                 binPath("voicetap")},
        .env = server->clientEnv(),
        .workingDirectory = {},
        .stdinFromDevNull = false};
    ProcessDriver p("/bin/sh", opts);
    ASSERT_TRUE(p.waitForStderr("status=", 8000ms)) << p.stderrText();
    EXPECT_NE(p.stderrText().find("status=0"), std::string::npos) << p.stderrText();
    p.kill();
}

TEST(VoicetapNoServer, StartFailsWithAMicError) {
    TempDir dir;
    ProcessDriver p(binPath("voicetap"), ProcessOptions{.args = {"--aec", "off"},
                                                        .env = {{"PULSE_SERVER", "unix:" + dir.file("none")},
                                                                {"XDG_RUNTIME_DIR", dir.path()},
                                                                {"HOME", dir.path()}},
                                                        .workingDirectory = {},
                                                        .stdinFromDevNull = false});
    ASSERT_TRUE(p.writeLine(R"({"command":"start-mic"})"));
    auto f = p.readFrame(8000ms);
    ASSERT_TRUE(f);
    const auto e = json::parse(f->text());
    EXPECT_EQ(e["type"], "mic-error");
    EXPECT_EQ(e["message"].get<std::string>().rfind("could not start the microphone: ", 0), 0u) << e.dump();
    EXPECT_EQ(p.wait(5000ms), 1);
}

namespace {
// Moves the players a module owns to a sink.
bool moveInputsOf(PulseServer& server, std::uint32_t module, const std::string& sink) {
    const std::string list = server.pactl({"list", "sink-inputs"}).out;
    bool moved = false;
    for (auto at = list.find("Sink Input #"); at != std::string::npos; at = list.find("Sink Input #", at + 1)) {
        const std::string input = list.substr(at + 12, list.find('\n', at) - at - 12);
        const auto owner = list.find("Owner Module: ", at);
        const auto next = list.find("Sink Input #", at + 1);
        if (owner == std::string::npos || owner > next) continue;
        if (std::stoul(list.substr(owner + 14)) != module) continue;
        if (server.pactl({"move-sink-input", input, sink}).status != 0) return false;
        moved = true;
    }
    return moved;
}
}  // namespace

TEST_F(VoicetapPulse, VoiceProcessingCancelsWhatTheOutputPlays) {
    // A room: whatever the speakers play reaches the microphone a little later (a loop of their
    // monitor), and a talker in the room speaks at another pitch that the speakers never play.
    ASSERT_TRUE(server->loadModule("module-null-sink", "sink_name=room"));
    ASSERT_TRUE(server->loadModule("module-loopback",
                                   "source=speakers.monitor sink=room latency_msec=40 "
                                   "source_dont_move=1 sink_dont_move=1"));
    ASSERT_TRUE(server->loadModule(
        "module-remap-source",
        "master=room.monitor source_name=roommic source_properties=\"device.description='Room Mic'\""));
    ASSERT_EQ(server->pactl({"set-default-sink", "speakers"}).status, 0);
    const auto meeting = server->loadModule("module-sine", "sink=speakers frequency=440");
    const auto talker = server->loadModule("module-sine", "sink=room frequency=1000");
    ASSERT_TRUE(meeting && talker);
    // A second way into the room that the default output does not carry: a tone played there is
    // heard by the microphone but absent from the canceller's reference.
    ASSERT_TRUE(server->loadModule("module-null-sink", "sink_name=hidden"));
    ASSERT_TRUE(server->loadModule("module-loopback",
                                   "source=hidden.monitor sink=room latency_msec=40 "
                                   "source_dont_move=1 sink_dont_move=1"));

    struct Levels {
        double echo, talker;
    };
    auto measure = [&](const std::string& aec) -> std::optional<Levels> {
        auto p = spawn({"--aec", aec, "--input-device", "Room Mic"});
        if (!p->writeLine(R"({"command":"start-mic"})")) return std::nullopt;
        auto config = nextEvent(*p);
        if (!config) return std::nullopt;
        EXPECT_EQ((*config)["aec"], aec == "on") << p->stderrText();
        // Four seconds; the last one and a half are measured, once the canceller has settled.
        const auto samples = joined(collect(*p, 4 * 16000, 12000ms));
        EXPECT_TRUE(p->writeLine(R"({"command":"stop-mic"})"));
        EXPECT_EQ(p->wait(5000ms), 0) << p->stderrText();
        if (samples.size() < 4 * 16000) return std::nullopt;
        const std::vector<std::int16_t> tail(samples.end() - 24000, samples.end());
        return Levels{tonePower(tail, 440, 16000), tonePower(tail, 1000, 16000)};
    };
    // On a loaded machine the loopback can take a while to carry sound, and the server can move a
    // tone after we put it back: a reference is taken again (after `place`) until the echo is in it.
    // The processing itself is measured once.
    auto withEcho = [&](const std::function<bool()>& place) -> std::optional<Levels> {
        std::optional<Levels> levels;
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!place()) return std::nullopt;
            levels = measure("off");
            if (levels && levels->echo > levels->talker / 10) break;
        }
        return levels;
    };
    const auto plain = withEcho([] { return true; });
    ASSERT_TRUE(plain);
    const auto processed = measure("on");
    ASSERT_TRUE(processed);
    const double echoDropDb = 10 * std::log10(plain->echo / processed->echo);
    const double talkerChangeDb = 10 * std::log10(processed->talker / plain->talker);
    std::printf("echo %.2e -> %.2e (%.1f dB less), talker %.2e -> %.2e (%+.1f dB)\n", plain->echo, processed->echo,
                echoDropDb, plain->talker, processed->talker, talkerChangeDb);
    // Without processing the microphone carries the echo about as loud as the talker.
    EXPECT_GT(plain->echo, plain->talker / 10);
    EXPECT_GT(echoDropDb, 20.0);
    EXPECT_NEAR(talkerChangeDb, 0.0, 6.0);

    // Cancelling against an output that plays nothing leaves the echo: the drop comes from the
    // reference, not from the processing as such. The echo is compared with the talker, so that the
    // processing's gain control, which moves both alike, does not count as cancelling.
    const auto reference = withEcho([&] { return moveInputsOf(*server, *meeting, "hidden"); });
    ASSERT_TRUE(reference);
    EXPECT_GT(reference->echo, reference->talker / 10);
    const auto unrelated = measure("on");
    ASSERT_TRUE(unrelated);
    const double unrelatedDropDb =
        10 * std::log10((reference->echo / reference->talker) / (unrelated->echo / unrelated->talker));
    std::printf("against a silent output: echo %.2e -> %.2e, talker %.2e -> %.2e (%.1f dB less echo)\n",
                reference->echo, unrelated->echo, reference->talker, unrelated->talker, unrelatedDropDb);
    EXPECT_LT(std::abs(unrelatedDropDb), 6.0);
    EXPECT_NEAR(10 * std::log10(unrelated->talker / reference->talker), 0.0, 6.0);
}
