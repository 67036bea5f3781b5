// MicCapture in process: a scripted unit, virtual host and wall clocks, frames written to a file.
#include "mic_capture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

class ScriptedUnit final : public voicetap::Unit {
public:
    void start() override {}
};

struct Rig {
    std::FILE* file = std::tmpfile();
    capture::FrameWriter writer{
        {.label = "test", .fd = ::fileno(file), .dropAfterFailure = false, .onWriteFailure = {}}};
    std::uint64_t host = 10'000'000'000ull;  // ns
    double wall = 1'700'000'000'000.0;       // ms
    std::vector<std::string> log;
    std::vector<std::pair<std::uint64_t, int>> lost;  // (start, status) of each loss reported
    coreaudio::CaptureInputCallback input;
    std::optional<coreaudio::CaptureUnitConfig> lastConfig;
    std::unique_ptr<voicetap::MicCapture> capture;

    explicit Rig(int rate) {
        voicetap::MicSystem sys;
        sys.defaultOutput = [] {
            coreaudio::AudioDevice d;
            d.uid = "out";
            d.name = "Desk";
            d.direction = coreaudio::AudioDevice::Direction::Output;
            return std::optional(d);
        };
        sys.makeUnit = [this](const coreaudio::CaptureUnitConfig& c, coreaudio::CaptureInputCallback cb) {
            lastConfig = c;
            input = std::move(cb);
            return std::unique_ptr<voicetap::Unit>(std::make_unique<ScriptedUnit>());
        };
        sys.hostNow = [this] { return host; };
        sys.wallNowMs = [this] { return wall; };
        sys.log = [this](const std::string& l) { log.push_back(l); };
        sys.writer = &writer;
        sys.drainInterval = std::chrono::milliseconds(0);
        sys.onStreamLost = [this](std::uint64_t start, int status) { lost.emplace_back(start, status); };
        capture = std::make_unique<voicetap::MicCapture>(std::move(sys), rate);
    }
    ~Rig() { std::fclose(file); }

    void start(bool vp) {
        coreaudio::AudioDevice mic;
        mic.uid = "mic";
        mic.name = "Mic";
        capture->start(mic, vp);
    }
    struct Out {
        std::uint8_t type;
        std::vector<std::uint8_t> payload;
        double t() const {
            double v;
            std::memcpy(&v, payload.data(), 8);
            return v;
        }
        std::size_t samples() const { return (payload.size() - 8) / 2; }
    };
    std::vector<Out> frames() {
        std::fflush(file);
        std::vector<std::uint8_t> bytes;
        std::rewind(file);
        int c;
        while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
        std::vector<Out> out;
        for (std::size_t i = 0; i + 5 <= bytes.size();) {
            std::uint32_t len = 0;
            for (int k = 0; k < 4; ++k) len |= static_cast<std::uint32_t>(bytes[i + 1 + k]) << (8 * k);
            out.push_back({bytes[i], std::vector<std::uint8_t>(bytes.begin() + i + 5, bytes.begin() + i + 5 + len)});
            i += 5 + len;
        }
        return out;
    }
};

}  // namespace

TEST(MicCapture, PlainCaptureDecimatesAndStampsTheFirstSample) {
    Rig r(16000);
    r.start(false);
    EXPECT_EQ(r.lastConfig->sampleRate, 48000u);
    EXPECT_FALSE(r.lastConfig->echoReferenceUid);
    EXPECT_EQ(r.log, (std::vector<std::string>{"capturing 'Mic' at 16000 Hz, echo cancellation off"}));
    // 4800 samples whose first one was captured 20 ms ago.
    const std::uint64_t first = r.host - 20'000'000;
    for (int i = 0; i < 4800; i += 480)
        r.input(std::vector<float>(480, 0.25f), first + static_cast<std::uint64_t>(i) * 1000000000ull / 48000);
    r.capture->flush();
    auto f = r.frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].type, 3);
    EXPECT_EQ(f[0].samples(), 1600u);
    EXPECT_DOUBLE_EQ(f[0].t(), r.wall - 20.0 + (-31) / 48.0);
}

TEST(MicCapture, UnknownOrStaleHostTimeFallsBackToTheBatchEndingNow) {
    for (std::uint64_t host : {std::uint64_t{0}, std::uint64_t{10'000'000'000ull - 6'000'000'000ull},
                               std::uint64_t{10'000'000'000ull + 1'000'000}}) {
        Rig r(16000);
        r.start(false);
        r.input(std::vector<float>(4096, 0.1f), host);
        r.input(std::vector<float>(704, 0.1f), 0);
        r.capture->flush();
        auto f = r.frames();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_DOUBLE_EQ(f[0].t(), r.wall - 100.0 + (-31) / 48.0) << host;
    }
}

TEST(MicCapture, VoiceProcessingDeliversAtTheOutputRateWithoutDecimation) {
    Rig r(16000);
    r.start(true);
    EXPECT_EQ(r.lastConfig->sampleRate, 16000u);
    EXPECT_EQ(r.lastConfig->echoReferenceUid, "out");
    EXPECT_EQ(r.log.back(), "capturing 'Mic' at 16000 Hz, echo cancellation ON against 'Desk'");
    r.input(std::vector<float>{1.0f, 1.5f, -1.0f, -2.0f, 0.5f, -0.99999f}, r.host - 1'000'000);
    r.capture->stop();  // the last samples go out as a frame
    auto f = r.frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_DOUBLE_EQ(f[0].t(), r.wall - 1.0);
    std::vector<std::int16_t> s(6);
    std::memcpy(s.data(), f[0].payload.data() + 8, 12);
    EXPECT_EQ(s, (std::vector<std::int16_t>{32767, 32767, -32767, -32767, 16383, -32766}));
    r.capture->flush();
    EXPECT_EQ(r.frames().size(), 1u);  // nothing pending, no frame
}

TEST(MicCapture, FailedRendersAreCountedPerDrain) {
    Rig r(16000);
    r.start(true);
    r.capture->onRenderFailure(-50);
    r.capture->onRenderFailure(-10863);
    r.input(std::vector<float>(160, 0.0f), 0);
    r.capture->flush();
    EXPECT_EQ(r.log.back(), "dropped 2 buffer(s), last status -10863");
    r.input(std::vector<float>(160, 0.0f), 0);
    r.capture->flush();
    EXPECT_EQ(r.log.size(), 2u);
}

TEST(MicCapture, RateCheckOnceAfterFiveSecondsAboveEightPercent) {
    struct Case {
        int perSecond;
        bool warns;
    } cases[] = {{14000, true}, {17280, false}, {16000, false}, {18000, true}};
    for (const auto& c : cases) {
        Rig r(16000);
        r.start(true);
        for (int second = 0; second < 6; ++second) {
            for (int k = 0; k < 10; ++k) {
                r.input(std::vector<float>(static_cast<std::size_t>(c.perSecond / 10), 0.0f), 0);
                r.wall += 100;
                r.capture->flush();
            }
        }
        std::size_t warnings = 0;
        for (const auto& f : r.frames()) {
            if (f.type != 1) continue;
            const auto j = nlohmann::json::parse(f.payload);
            EXPECT_EQ(j["type"], "mic-rate-warning");
            EXPECT_EQ(j["expected_rate"], 16000);
            EXPECT_EQ(j["effective_rate"], c.perSecond);
            ++warnings;
        }
        EXPECT_EQ(warnings, c.warns ? 1u : 0u) << c.perSecond;
    }
}

// A source that delivers nothing for 2 s while capturing is said once, and its return with the
// length of the gap; the rate measured afterwards is the source's clock, not the gap. A shorter
// pause, or the end of the capture, says nothing.
TEST(MicCapture, ASilentSourceIsSaidAndItsGapIsNoDrift) {
    struct Case {
        const char* name;
        int gapMs;
        std::vector<std::string> said;
    } cases[] = {
        {"8 s without audio",
         8000,
         {"no audio from 'Mic' for 2 s: its source delivers nothing (suspended, or its server stalls)",
          "audio from 'Mic' is back after 8.1 s without any"}},
        {"1.5 s without audio", 1500, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(16000);
        r.start(true);
        r.log.clear();
        const auto steps = [&](int tenths, bool audio) {
            for (int k = 0; k < tenths; ++k) {
                if (audio) r.input(std::vector<float>(1600, 0.0f), 0);
                r.wall += 100;
                r.capture->flush();
            }
        };
        steps(10, true);
        steps(c.gapMs / 100, false);
        steps(60, true);
        r.capture->stop();
        std::vector<std::string> said;
        for (const auto& l : r.log)
            if (l.rfind("capturing", 0) != 0) said.push_back(l);
        std::size_t warnings = 0;
        for (const auto& f : r.frames()) warnings += f.type == 1;
        if (c.gapMs >= 2000) {
            EXPECT_EQ(said, c.said);
            EXPECT_EQ(warnings, 0u) << "the gap is no drift of the clock";
        } else {
            for (const auto& l : said) EXPECT_EQ(l.find("audio from"), std::string::npos) << l;
        }
    }
}

// A unit's stream that fails is reported with the start it belongs to, once the capture runs it;
// the failure of a unit already stopped or replaced is not.
TEST(MicCapture, OnlyTheRunningUnitsLossIsReported) {
    Rig r(16000);
    r.start(false);
    const auto first = *r.lastConfig;
    first.onFailure(11);
    ASSERT_EQ(r.lost.size(), 1u);
    EXPECT_EQ(r.lost[0], std::make_pair(r.capture->generation(), 11));
    r.capture->stop();
    first.onFailure(11);
    EXPECT_EQ(r.lost.size(), 1u);
    r.start(false);
    first.onFailure(11);
    EXPECT_EQ(r.lost.size(), 1u);
    r.lastConfig->onFailure(12);
    ASSERT_EQ(r.lost.size(), 2u);
    EXPECT_EQ(r.lost[1], std::make_pair(r.capture->generation(), 12));
}
