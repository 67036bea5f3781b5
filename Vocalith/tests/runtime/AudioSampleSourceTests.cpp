#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <numeric>
#include <vector>

#include "runtime/AudioSampleSource.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;

namespace {
// Copies through a source into a buffer pre-filled with -1, so untouched slots show.
std::vector<float> copied(const AudioSampleSource& s, std::int64_t offset, std::int64_t count, std::size_t room = 6) {
    std::vector<float> out(room, -1.0f);
    s.copySamples(out.data(), offset, count);
    return out;
}
}  // namespace

TEST(AudioSampleSource, OutOfRangeRequestsCopyLessOrNothingOnBothSources) {
    std::vector<float> samples(10);
    std::iota(samples.begin(), samples.end(), 0.0f);
    ArrayAudioSampleSource array(samples);

    tavro::testsupport::TempDir dir;
    const std::string raw = dir.file("samples.raw");
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
        out.write("xy", 2);  // a stray tail shorter than a sample is not a sample
    }
    DiskBackedAudioSampleSource disk(std::make_shared<const SampleFile>(raw), raw);
    EXPECT_EQ(disk.floatStride(), 4);

    for (const AudioSampleSource* s : {static_cast<const AudioSampleSource*>(&array), static_cast<const AudioSampleSource*>(&disk)}) {
        EXPECT_EQ(s->sampleCount(), 10);
        EXPECT_EQ(copied(*s, 8, 5), (std::vector<float>{8, 9, -1, -1, -1, -1}));
        EXPECT_EQ(copied(*s, -3, 2), (std::vector<float>{0, 1, -1, -1, -1, -1}));
        EXPECT_EQ(copied(*s, 10, 3), std::vector<float>(6, -1.0f));
        EXPECT_EQ(copied(*s, 2, 0), std::vector<float>(6, -1.0f));
        EXPECT_EQ(copied(*s, 2, -4), std::vector<float>(6, -1.0f));
        EXPECT_EQ(copied(*s, 3, 4), (std::vector<float>{3, 4, 5, 6, -1, -1}));
    }
    ArrayAudioSampleSource empty({});
    EXPECT_EQ(copied(empty, 0, 4), std::vector<float>(6, -1.0f));

    // Copies of a disk-backed source share the open file; cleanup removes its name only.
    DiskBackedAudioSampleSource copy = disk;
    copy.cleanup();
    EXPECT_FALSE(std::filesystem::exists(raw));
    EXPECT_EQ(copied(disk, 0, 2), (std::vector<float>{0, 1, -1, -1, -1, -1}));
    copy.cleanup();

    EXPECT_NE(AudioSource::microphone, AudioSource::system);
}
