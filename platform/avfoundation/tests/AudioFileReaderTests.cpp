#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "avfoundation/AudioFileReader.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace platform::avfoundation;
namespace ts = tavro::testsupport;

namespace {

struct ReaderDamageCase {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t statedBytes;
    std::size_t heldBytes;
    const char* error;  // a part of the error's text; null when the file reads whole
};

}  // namespace

// Damaged headers cost what the file holds and fail with an error that names the file; none of
// them passes for an empty or short recording.
TEST(AudioFileReader, DamagedHeadersAreBoundedAndFailNamingTheFile) {
    ts::TempDir dir;
    const ReaderDamageCase cases[] = {
        {"claims-1gb.wav", 16000, 1, 1u << 30, 3000, "ends after 1500 of its 536870912 frames"},
        {"claims-2e30-frames.wav", 48000, 2, 0xFFFFFFF0u, 4000, "ends after 1000 of its"},
        {"cut-after-blocks.wav", 44100, 1, 2 * 200000, 2 * 150000, "ends after 150000 of its 200000 frames"},
        {"one-hertz.wav", 1, 1, 1000, 1000, "claims a sample rate of 1 Hz"},
        {"two-hertz-claims-more.wav", 2, 1, 1u << 30, 22, "claims a sample rate of 2 Hz"},
        {"just-under.wav", 999, 1, 2000, 2000, "claims a sample rate of 999 Hz"},
        {"lowest.wav", 1000, 1, 2000, 2000, nullptr},
        {"highest-stereo.wav", 768000, 2, 40000, 40000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ts::writeDamagedWav(path, c.rate, c.channels, c.statedBytes, c.heldBytes);
        try {
            AudioFileReader reader(path, AudioFileReadOptions{});
            // What to reserve follows the bytes really there, at the output rate.
            const double heldFrames = double(c.heldBytes) / (2.0 * c.channels);
            EXPECT_LE(double(reader.expectedSamples()), std::ceil(heldFrames * 16000.0 / c.rate) + 1.0);
            std::vector<float> out;
            std::size_t steps = 0;
            for (;;) {
                const std::size_t before = out.size();
                if (!reader.readStep(out)) break;
                EXPECT_LE(out.size() - before, std::size_t(AudioFileReader::kMaximumStepFrames));
                ++steps;
            }
            EXPECT_EQ(c.error, nullptr) << "read " << out.size() << " samples from a damaged file";
            EXPECT_NEAR(double(out.size()), heldFrames * 16000.0 / c.rate, 2.0);
            EXPECT_GE(steps, 1u);
        } catch (const AVError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

// Steps stay bounded whatever the two rates, also when the output rate is far above the file's.
TEST(AudioFileReader, StepsAreBoundedAtEveryRatioAndTheWholeFileArrives) {
    ts::TempDir dir;
    const std::string low = dir.file("low.wav");
    ts::writeWav(low, ts::toneFrames(3000, 1000, {50.0, 50.0}, 0.5), 2, 1000);  // 3 s stereo at 1 kHz
    for (double rate : {16000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        AudioFileReadOptions options;
        options.sampleRate = rate;
        AudioFileReader reader(low, options);
        std::vector<float> out;
        std::size_t before = 0, steps = 0;
        while (reader.readStep(out, 5000)) {
            EXPECT_LE(out.size() - before, 5000u);
            before = out.size();
            ++steps;
        }
        EXPECT_NEAR(double(out.size()), 3.0 * rate, 3.0 * rate * 1e-3);
        EXPECT_GE(steps, std::size_t(3.0 * rate / 5000.0));
        // Both channels carry the same tone of amplitude 0.5: the mono mix keeps it.
        double s = 0;
        for (std::size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i) s += double(out[i]) * out[i];
        EXPECT_NEAR(std::sqrt(s / double(out.size() / 2)), 0.5 / std::sqrt(2.0), 0.02);
    }
    AudioFileReadOptions bad;
    bad.sampleRate = 10.0;
    EXPECT_THROW(AudioFileReader(low, bad), AVError);
    EXPECT_TRUE(AudioFileReader::readAll(low, AudioFileReadOptions{}).size() > 47000);
    const std::string empty = dir.file("empty.wav");
    ts::writeWav(empty, {}, 1, 16000);
    EXPECT_TRUE(AudioFileReader::readAll(empty, AudioFileReadOptions{}).empty());
}
