// The in-process echo canceller on synthetic signals: a far end, its echo in the microphone some
// milliseconds later, and a near-end talker at another pitch.
#include "coreaudio/CaptureUnit.hpp"
#include "coreaudio/EchoCanceller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using coreaudio::CaptureUnitError;
using coreaudio::EchoCanceller;

namespace {

constexpr std::uint64_t kStart = 50'000'000'000ull;  // host ns of the first sample

double far(std::int64_t i, double rate) {
    if (i < 0) return 0.0;
    const double t = static_cast<double>(i) / rate;
    return 0.35 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 1700 * t);
}
double talker(std::int64_t i, double rate) { return 0.2 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / rate); }

double powerAt(const std::vector<float>& s, double hz, double rate) {
    double c = 0, q = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        c += s[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / rate);
        q += s[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    }
    return (c * c + q * q) / (static_cast<double>(s.size()) * static_cast<double>(s.size()));
}

struct Fed {
    std::vector<float> out;
    std::vector<std::uint64_t> frameHosts;
    std::vector<std::size_t> frameSizes;
};

// Feeds `seconds` of reference and microphone in pieces of uneven length, the echo `echoMs` late.
Fed feed(std::uint32_t rate, int echoMs, bool withTalker, double seconds) {
    Fed run;
    EchoCanceller ec(rate, [&](std::span<const float> f, std::uint64_t host) {
        run.out.insert(run.out.end(), f.begin(), f.end());
        run.frameHosts.push_back(host);
        run.frameSizes.push_back(f.size());
    });
    const auto total = static_cast<std::int64_t>(seconds * rate);
    const std::int64_t lag = static_cast<std::int64_t>(echoMs) * rate / 1000;
    const std::size_t pieces[] = {rate / 137, rate / 61, rate / 100, rate / 43};
    std::vector<float> ref, mic;
    std::size_t k = 0;
    for (std::int64_t at = 0; at < total; ++k) {
        const auto n = static_cast<std::int64_t>(std::min<std::size_t>(pieces[k % 4], static_cast<std::size_t>(total - at)));
        ref.clear();
        mic.clear();
        for (std::int64_t i = at; i < at + n; ++i) {
            ref.push_back(static_cast<float>(far(i, rate)));
            mic.push_back(static_cast<float>(0.6 * far(i - lag, rate) + (withTalker ? talker(i, rate) : 0.0)));
        }
        const std::uint64_t host = kStart + static_cast<std::uint64_t>(at) * 1'000'000'000ull / rate;
        ec.addReference(ref, host);
        ec.addCapture(mic, host);
        at += n;
    }
    return run;
}

}  // namespace

TEST(EchoCanceller, RemovesTheEchoOfTheReferenceAndKeepsTheTalker) {
    for (std::uint32_t rate : {16000u, 48000u}) {
        for (int echoMs : {5, 60}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, echo " << echoMs << " ms late");
            const Fed run = feed(rate, echoMs, true, 6.0);
            ASSERT_EQ(run.out.size(), static_cast<std::size_t>(6 * rate));
            // The last two seconds against what the microphone carried.
            const std::vector<float> tail(run.out.end() - 2 * rate, run.out.end());
            std::vector<float> echoIn, talkerIn;
            const std::int64_t lag = static_cast<std::int64_t>(echoMs) * rate / 1000;
            for (std::int64_t i = 4 * rate; i < 6 * rate; ++i) {
                echoIn.push_back(static_cast<float>(0.6 * far(i - lag, rate)));
                talkerIn.push_back(static_cast<float>(talker(i, rate)));
            }
            const double echoDropDb = 10 * std::log10(powerAt(echoIn, 440, rate) / powerAt(tail, 440, rate));
            const double talkerDb = 10 * std::log10(powerAt(tail, 1000, rate) / powerAt(talkerIn, 1000, rate));
            EXPECT_GT(echoDropDb, 30.0);
            EXPECT_NEAR(talkerDb, 0.0, 3.0);
        }
    }
}

TEST(EchoCanceller, FramesAreTenMillisecondsWithTheHostTimeOfTheirFirstSample) {
    const Fed run = feed(16000, 20, false, 0.5);
    ASSERT_EQ(run.frameSizes.size(), 50u);
    for (std::size_t i = 0; i < run.frameSizes.size(); ++i) {
        EXPECT_EQ(run.frameSizes[i], 160u);
        EXPECT_EQ(run.frameHosts[i], kStart + i * 10'000'000ull) << i;
    }
    // Unknown time stays unknown; an incomplete frame (80 samples at 8 kHz) waits for more samples.
    std::vector<std::uint64_t> hosts;
    EchoCanceller ec(8000, [&](std::span<const float>, std::uint64_t h) { hosts.push_back(h); });
    ec.addCapture(std::vector<float>(60, 0.1f), 0);
    ec.addCapture(std::vector<float>(10, 0.1f), kStart);
    EXPECT_TRUE(hosts.empty());
    ec.addCapture(std::vector<float>(30, 0.1f), kStart);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0], 0u);
    // The next frame began 10 samples into that last piece: its time follows from the piece's own.
    ec.addCapture(std::vector<float>(60, 0.1f), kStart + 5'000'000);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[1], kStart + 1'250'000);
}

TEST(EchoCanceller, StreamDelayFollowsTheReferencePlaybackAndIsBounded) {
    EchoCanceller ec(16000, [](std::span<const float>, std::uint64_t) {});
    const std::vector<float> frame(160, 0.0f);
    struct Case {
        std::uint64_t referenceHost, latencyNs, captureHost;
        int delayMs;
    } cases[] = {
        {kStart, 30'000'000, kStart - 10'000'000, 40},  // played 30 ms after it was taken, mic 10 ms older
        {kStart, 0, kStart, 0},
        {kStart, 5'000'000, kStart + 50'000'000, 0},   // the microphone is ahead: no negative delay
        {kStart + 900'000'000, 0, kStart, 500},        // beyond the library's range
    };
    for (const auto& c : cases) {
        ec.setPlaybackLatency(c.latencyNs);
        ec.addReference(frame, c.referenceHost);
        ec.addCapture(frame, c.captureHost);
        EXPECT_EQ(ec.streamDelayMs(), c.delayMs) << c.referenceHost << " " << c.captureHost;
    }
    // Without a capture time the last delay is kept.
    ec.addCapture(frame, 0);
    EXPECT_EQ(ec.streamDelayMs(), 500);
}

TEST(EchoCanceller, RatesOutsideItsRangeAreRefusedAsAFormat) {
    for (std::uint32_t rate : {8000u, 12000u, 16000u, 24000u, 32000u, 44100u, 48000u}) {
        EXPECT_TRUE(EchoCanceller::supportsRate(rate)) << rate;
        EXPECT_NO_THROW(EchoCanceller(rate, [](std::span<const float>, std::uint64_t) {})) << rate;
    }
    for (std::uint32_t rate : {0u, 1000u, 4000u, 6000u, 96000u, 16001u}) {
        EXPECT_FALSE(EchoCanceller::supportsRate(rate)) << rate;
        try {
            EchoCanceller ec(rate, [](std::span<const float>, std::uint64_t) {});
            ADD_FAILURE() << rate << " accepted";
        } catch (const CaptureUnitError& e) {
            EXPECT_EQ(e.stage(), CaptureUnitError::Stage::Property);
            EXPECT_EQ(e.step(), "set capture format");
        }
    }
}
