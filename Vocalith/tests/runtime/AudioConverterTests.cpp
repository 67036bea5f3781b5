#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <regex>
#include <vector>

#include "avfoundation/AVAudioFile.hpp"
#include "avfoundation/AudioFileReader.hpp"
#include "avfoundation/CMSampleBuffer.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/AudioSourceFactory.hpp"
#include "runtime/AudioWAV.hpp"
#include "runtime/PcmFileSampleSource.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using namespace platform::avfoundation;
namespace ts = tavro::testsupport;
namespace fs = std::filesystem;

namespace {

AVAudioFormat floatFormat(double rate, std::uint32_t channels) {
    return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, channels, false);
}

double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
}

std::vector<float> readSource(const AudioSampleSource& source) {
    std::vector<float> out(std::size_t(source.sampleCount()));
    source.copySamples(out.data(), 0, source.sampleCount());
    return out;
}

// Points the temporary folder at a fresh directory for one test, so leftovers can be seen.
class TemporaryFolder {
public:
    TemporaryFolder()
        : previous_(std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt) {
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~TemporaryFolder() {
        if (previous_) ::setenv("TMPDIR", previous_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    std::size_t entries() const {
        return std::size_t(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
    }
    const std::string& path() const { return dir_.path(); }

private:
    ts::TempDir dir_;
    std::optional<std::string> previous_;
};

}  // namespace

// A 44.1 kHz stereo WAV, an mp3 and an m4a, in memory and through the disk-backed source.
TEST(AudioConverter, FilesBecomeSixteenKilohertzMonoWithTheirLengthAndLevel) {
    ts::TempDir fixtures;
    TemporaryFolder tmp;
    const std::size_t frames = 44100 * 3;
    const std::string wav = fixtures.file("stereo.wav");
    // Left a 0.6 sine, right a 0.4 sine of the same phase: the equal-weight mix is a 0.5 sine.
    auto interleaved = ts::toneFrames(frames, 44100, {440.0, 440.0}, 1.0);
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] *= 0.6f;
        interleaved[2 * i + 1] *= 0.4f;
    }
    ts::writeWav(wav, interleaved, 2, 44100);
    ASSERT_TRUE(ts::encodeAudio(wav, fixtures.file("stereo.mp3"), "-c:a libmp3lame -b:a 160k"));
    ASSERT_TRUE(ts::encodeAudio(wav, fixtures.file("stereo.m4a"), "-c:a aac -b:a 160k"));

    AudioConverter converter;
    AudioSourceFactory factory;
    for (const char* name : {"stereo.wav", "stereo.mp3", "stereo.m4a"}) {
        SCOPED_TRACE(name);
        const std::string path = fixtures.file(name);
        const double sourceFrames = double(AVAudioFile(path).length());
        if (std::string(name) == "stereo.wav") {
            EXPECT_EQ(sourceFrames, double(frames));
        }
        const double expected = sourceFrames * 16000.0 / 44100.0;

        const auto memory = converter.resampleAudioFile(path);
        EXPECT_NEAR(double(memory.size()), expected, 1.0);
        EXPECT_NEAR(rms(memory, 2000, memory.size() - 2000), 0.5 / std::sqrt(2.0), 0.02);

        auto made = factory.makeDiskBackedSource(path, 16000);
        EXPECT_GE(made.loadDuration, 0.0);
        // The spool has a name the user can see while the source serves it, and only its owner reads it.
        EXPECT_EQ(tmp.entries(), 1u);
        const auto disk = readSource(made.source);
        EXPECT_NEAR(double(disk.size()), expected, 1.0);
        EXPECT_EQ(made.source.sampleFile()->size(), std::size_t(made.source.sampleCount()) * 4);
        EXPECT_NEAR(rms(disk, 2000, disk.size() - 2000), 0.5 / std::sqrt(2.0), 0.02);
        // Both roads resample the same mono signal; they agree closely away from the ends.
        double diff = 0;
        for (std::size_t i = 2000; i + 2000 < std::min(disk.size(), memory.size()); ++i)
            diff = std::max(diff, double(std::fabs(disk[i] - memory[i])));
        EXPECT_LT(diff, 0.02);

        const fs::path file = made.source.fileURL();
        EXPECT_EQ(file.parent_path(), fs::path(tmp.path()));
        EXPECT_TRUE(
            std::regex_match(file.filename().string(),
                             std::regex("vocalith-streaming-" + std::to_string(::getpid()) +
                                        "-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.raw")))
            << file;
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(std::uint64_t(st.st_size), std::uint64_t(made.source.sampleCount()) * 4);
        made.source.cleanup();
        EXPECT_FALSE(fs::exists(file));
        made.source.cleanup();                     // a file already gone is fine
        EXPECT_EQ(readSource(made.source), disk);  // the mapping lives as long as the source
    }
    EXPECT_EQ(tmp.entries(), 0u);
}

// The file is decoded once and resampled chunk by chunk; what comes out is what resampling the
// whole mono signal at once gives.
TEST(AudioConverter, AFileResampledChunkByChunkEqualsTheWholeSignalResampledAtOnce) {
    ts::TempDir fixtures;
    const std::size_t frames = 44100 * 4 + 1234;  // several one-second chunks and a short one
    auto interleaved = ts::toneFrames(frames, 44100, {440.0, 523.0}, 0.4);
    for (std::size_t i = 0; i < interleaved.size(); i += 7) interleaved[i] += 0.05f;  // not a pure tone
    const std::string wav = fixtures.file("stereo.wav");
    ts::writeWav(wav, interleaved, 2, 44100, true);
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = (interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;

    AudioConverter converter;
    const auto whole = converter.resample(mono, 44100);
    const auto streamed = converter.resampleAudioFile(wav);
    ASSERT_EQ(streamed.size(), whole.size());
    double diff = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) diff = std::max(diff, double(std::fabs(streamed[i] - whole[i])));
    EXPECT_LT(diff, 1e-6);

    // A compressed file read to its end has learned its length on the way; the estimate sized
    // the result before.
    ASSERT_TRUE(ts::encodeAudio(wav, fixtures.file("stereo.mp3"), "-c:a libmp3lame -b:a 128k"));
    AVAudioFile mp3(fixtures.file("stereo.mp3"));
    EXPECT_NEAR(double(mp3.estimatedLength()), double(frames), 44100 * 0.1);
    auto buffer = AVAudioPCMBuffer::make(mp3.processingFormat(), 8192);
    AVAudioFramePosition read = 0;
    for (;;) {
        mp3.read(*buffer);
        if (buffer->frameLength() == 0) break;
        read += buffer->frameLength();
    }
    EXPECT_EQ(mp3.length(), read);
    EXPECT_EQ(mp3.framePosition(), read);
    EXPECT_EQ(AVAudioFile(fixtures.file("stereo.mp3")).length(), read);  // the counting pass agrees
}

TEST(AudioConverter, TruncatedFilesFailOnBothRoadsAndLeaveNoTemporaryFile) {
    ts::TempDir fixtures;
    TemporaryFolder tmp;
    const std::string wav = fixtures.file("long.wav");
    ts::writeWav(wav, ts::toneFrames(16000 * 3, 16000, {300.0}, 0.5), 1, 16000);
    struct Case {
        const char* name;
        std::size_t bytes;
    };
    // Cut inside the first one-second chunk, and after two whole chunks.
    for (const Case c : {Case{"early.wav", 44 + 2 * 5000}, Case{"late.wav", 44 + 2 * 40000}}) {
        SCOPED_TRACE(c.name);
        const std::string cut = fixtures.file(c.name);
        ts::truncateCopy(wav, cut, c.bytes);
        AudioConverter converter;
        EXPECT_THROW(converter.resampleAudioFile(cut), AVError);
        try {
            AudioSourceFactory().makeDiskBackedSource(cut, 16000);
            FAIL() << "expected an error";
        } catch (const AudioSourceError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Processing failed: Failed while reading audio: ", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(tmp.entries(), 0u);
    }
}

TEST(AudioSourceFactory, ErrorsAreDescribedAsProcessingFailures) {
    ts::TempDir fixtures;
    TemporaryFolder tmp;
    { std::ofstream(fixtures.file("notes.txt")) << "plain words, not audio\n"; }
    try {
        AudioSourceFactory().makeDiskBackedSource(fixtures.file("notes.txt"), 16000);
        FAIL();
    } catch (const AudioSourceError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Processing failed: Streaming audio source creation failed: ", 0), 0u)
            << e.what();
        EXPECT_GT(std::string(e.what()).size(),
                  std::string("Processing failed: Streaming audio source creation failed: ").size());
    }
    const std::string wav = fixtures.file("ok.wav");
    ts::writeWav(wav, ts::toneFrames(1600, 16000, {300.0}, 0.5), 1, 16000);
    const std::string missing = tmp.path() + "/no-such-folder";
    ::setenv("TMPDIR", missing.c_str(), 1);
    try {
        AudioSourceFactory().makeDiskBackedSource(wav, 16000);
        FAIL();
    } catch (const AudioSourceError& e) {
        const std::regex expected("Processing failed: Failed to create temporary audio buffer at " + missing +
                                  "/vocalith-streaming-[0-9]+-[0-9A-F-]{36}\\.raw");
        EXPECT_TRUE(std::regex_match(std::string(e.what()), expected)) << e.what();
    }
    EXPECT_EQ(AudioSourceFactory::failedToAllocateBuffer("Output", 5805),
              "Failed to allocate output buffer (5805 frames)");
}

// A killed run's spool stays in the folder; the next spool made removes it, and nothing else: not a
// live process's, not another name, not a link or what it leads to, not a folder. A copy of piped
// audio named for this very process, which holds none, is an earlier process's of the same pid.
TEST(AudioSourceFactory, MakingASpoolRemovesOnlyTheSpoolsOfProcessesThatAreGone) {
    ts::TempDir fixtures;
    TemporaryFolder tmp;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // gone, and its pid not yet reused
    const std::string uuid = "-0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B.raw";
    const std::string dead = "vocalith-streaming-" + std::to_string(child) + uuid;
    const std::string live = "vocalith-streaming-" + std::to_string(::getppid()) + uuid;
    const std::string target = fixtures.file("kept.raw");
    { std::ofstream(target) << "data"; }
    struct Entry {
        std::string name;
        enum { file, link, folder } kind;
        bool removed;
    };
    const std::vector<Entry> entries = {
        {dead, Entry::file, true},
        {live, Entry::file, false},
        {dead + ".bak", Entry::file, false},
        {"vocalith-streaming-" + std::to_string(child) + "-not-a-uuid.raw", Entry::file, false},
        {"vocalith-streaming-" + std::to_string(child) + "-1F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B.raw", Entry::link,
         false},
        {"vocalith-streaming-" + std::to_string(child) + "-2F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B.raw", Entry::folder,
         false},
        {"vocalith_stdin_" + std::to_string(child) + ".wav", Entry::file, true},
        {"vocalith_stdin_" + std::to_string(::getppid()) + ".wav", Entry::file, false},
        {"vocalith_stdin_" + std::to_string(::getpid()) + ".wav", Entry::file, true},
        {"vocalith_stdin_" + std::to_string(child) + ".raw", Entry::file, false},
    };
    for (const auto& e : entries) {
        const std::string path = tmp.path() + "/" + e.name;
        if (e.kind == Entry::file) std::ofstream(path) << "old";
        if (e.kind == Entry::link) fs::create_symlink(target, path);
        if (e.kind == Entry::folder) fs::create_directory(path);
    }
    const std::string wav = fixtures.file("tone.wav");
    ts::writeWav(wav, ts::toneFrames(22050, 22050, {300.0}, 0.5), 1, 22050);
    auto made = AudioSourceFactory().makeDiskBackedSource(wav, 16000);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(tmp.path() + "/" + e.name)), !e.removed);
    }
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(made.source.fileURL()));  // its own spool is not a leftover
    made.source.cleanup();
    EXPECT_EQ(tmp.entries(),
              std::size_t(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.removed; })));
}

TEST(AudioConverter, BuffersInAndOut) {
    AudioConverter converter;
    // Already engine audio: an exact copy.
    auto target = AVAudioPCMBuffer::make(floatFormat(16000, 1), 8);
    target->setFrameLength(5);
    for (int i = 0; i < 5; ++i) target->floatChannelData()[0][i] = float(i) * 0.25f - 0.3f;
    EXPECT_EQ(converter.resampleBuffer(*target),
              std::vector<float>(target->floatChannelData()[0], target->floatChannelData()[0] + 5));

    // Six constant channels at 48 kHz: the mean through the multichannel path, a third of the frames.
    auto six = AVAudioPCMBuffer::make(floatFormat(48000, 6), 480);
    six->setFrameLength(480);
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 480; ++i) six->floatChannelData()[c][i] = 0.1f * float(c + 1);
    const auto mixed = converter.resampleBuffer(*six);
    ASSERT_EQ(mixed.size(), 160u);
    for (float v : mixed) EXPECT_NEAR(v, 0.35f, 1e-6f);

    // Three channels at the target rate are only mixed.
    auto three = AVAudioPCMBuffer::make(floatFormat(16000, 3), 4);
    three->setFrameLength(4);
    for (int i = 0; i < 4; ++i) {
        three->floatChannelData()[0][i] = 0.3f;
        three->floatChannelData()[1][i] = float(i);
        three->floatChannelData()[2][i] = 0.0f;
    }
    const auto threeOut = converter.resampleBuffer(*three);
    ASSERT_EQ(threeOut.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(threeOut[std::size_t(i)], (0.3f + float(i)) * (1.0f / 3.0f));

    // Linear interpolation: a ramp at 3 kHz to 2 kHz; positions on the last sample copy it.
    auto ramp = AVAudioPCMBuffer::make(floatFormat(24000, 3), 7);
    ramp->setFrameLength(7);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 7; ++i) ramp->floatChannelData()[c][i] = float(i);
    const auto r = AudioConverter(16000.0).resampleBuffer(*ramp);
    // r = 1.5, M = 4: positions 0, 1.5, 3, 4.5
    ASSERT_EQ(r.size(), 4u);
    EXPECT_FLOAT_EQ(r[1], 1.5f);
    EXPECT_FLOAT_EQ(r[3], 4.5f);
    auto ramp2 = AVAudioPCMBuffer::make(floatFormat(32000, 3), 4);
    ramp2->setFrameLength(4);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i) ramp2->floatChannelData()[c][i] = float(i + 1);
    const auto r2 = AudioConverter(24000.0).resampleBuffer(*ramp2);  // r = 4/3, M = 3: 0, 1.33, 2.67
    ASSERT_EQ(r2.size(), 3u);
    EXPECT_NEAR(r2[2], 3.0f + 2.0f / 3.0f, 1e-5f);

    // Multichannel integer samples have no float data.
    auto ints = AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 3, true), 4);
    ints->setFrameLength(4);
    try {
        converter.resampleBuffer(*ints);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.kind(), AudioConverterError::Kind::failedToCreateBuffer);
        EXPECT_STREQ(e.what(), "Failed to create conversion buffer");
    }

    // Stereo 44.1 kHz int16 through the platform converter: a third of the length, the mean level.
    auto stereo =
        AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 44100, 2, true), 44100);
    stereo->setFrameLength(44100);
    for (int i = 0; i < 44100; ++i) {
        stereo->int16ChannelData()[0][2 * i] = 8192;
        stereo->int16ChannelData()[0][2 * i + 1] = 0;
    }
    const auto out = converter.resampleBuffer(*stereo);
    EXPECT_NEAR(double(out.size()), 16000.0, 1.0);
    EXPECT_NEAR(out[8000], 0.125f, 1e-4f);

    EXPECT_TRUE(converter.resample({}, 44100).empty());
    const std::vector<float> same{0.1f, 0.2f};
    EXPECT_EQ(converter.resample(same, 16000), same);
    const auto down = converter.resample(std::vector<float>(48000, 0.25f), 48000);
    EXPECT_NEAR(double(down.size()), 16000.0, 1.0);
    EXPECT_NEAR(down[8000], 0.25f, 1e-4f);
}

TEST(AudioConverter, SampleBuffers) {
    AudioConverter converter;
    auto pcm = AVAudioPCMBuffer::make(floatFormat(48000, 2), 4800);
    pcm->setFrameLength(4800);
    for (int i = 0; i < 4800; ++i) {
        pcm->floatChannelData()[0][i] = 0.5f;
        pcm->floatChannelData()[1][i] = 0.1f;
    }
    const auto sample = CMSampleBuffer::make(*pcm);
    const auto copy = converter.extractAVAudioPCMBuffer(*sample);
    EXPECT_EQ(copy->format(), pcm->format());
    ASSERT_EQ(copy->frameLength(), 4800u);
    EXPECT_EQ(copy->floatChannelData()[1][4799], 0.1f);
    const auto out = converter.resampleSampleBuffer(*sample);
    EXPECT_NEAR(double(out.size()), 1600.0, 1.0);
    EXPECT_NEAR(out[800], 0.3f, 1e-4f);

    CMSampleBuffer bare(nullptr, 10, {});
    try {
        converter.resampleSampleBuffer(bare);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.kind(), AudioConverterError::Kind::sampleBufferFormatMissing);
        EXPECT_STREQ(e.what(), "Sample buffer is missing a valid audio format description.");
    }
    // Its data holds fewer frames than it claims: the copy fails with the status.
    CMSampleBuffer shortData(std::make_shared<CMAudioFormatDescription>(floatFormat(16000, 1).streamDescription()), 10,
                             {std::vector<std::uint8_t>(16)});
    try {
        converter.extractAVAudioPCMBuffer(shortData);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.kind(), AudioConverterError::Kind::sampleBufferCopyFailed);
        EXPECT_EQ(std::string(e.what()), "Failed to copy samples from CMSampleBuffer (status: " +
                                             std::to_string(kCMSampleBufferError_BufferNotReady) + ")");
    }
    AudioStreamBasicDescription compressed{};
    compressed.mFormatID = 0x61616320;
    CMSampleBuffer aac(std::make_shared<CMAudioFormatDescription>(compressed), 1, {});
    EXPECT_THROW(converter.extractAVAudioPCMBuffer(aac), AudioConverterError);
}

TEST(AudioConverterError, Descriptions) {
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError::conversionFailed("disk on fire").what(), "Audio conversion failed: disk on fire");
    EXPECT_STREQ(AudioConverterError::sampleBufferCopyFailed(-12731).what(),
                 "Failed to copy samples from CMSampleBuffer (status: -12731)");
    EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError::failedToCreateSourceFormat().what(),
                 "Failed to create a source audio format description for CMSampleBuffer.");
    EXPECT_STREQ(AudioSourceError::processingFailed("x").what(), "Processing failed: x");
}

TEST(AudioWAV, HeaderAndSamples) {
    auto u16 = [](const std::vector<std::uint8_t>& d, std::size_t at) { return int(d[at] | d[at + 1] << 8); };
    auto u32 = [](const std::vector<std::uint8_t>& d, std::size_t at) {
        return std::uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | std::uint32_t(d[at + 3]) << 24);
    };
    auto s16 = [](const std::vector<std::uint8_t>& d, std::size_t at) {
        return int(std::int16_t(d[at] | d[at + 1] << 8));
    };
    for (bool normalize : {true, false}) {
        const auto empty = AudioWAV::data({}, 24000, normalize);
        ASSERT_EQ(empty.size(), 44u);
        EXPECT_EQ(u32(empty, 4), 36u);
        EXPECT_EQ(u32(empty, 40), 0u);
    }
    const auto d = AudioWAV::data({0.5f, -0.25f}, 24000, true);
    ASSERT_EQ(d.size(), 48u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(d, 16), 16u);
    EXPECT_EQ(u16(d, 20), 1);
    EXPECT_EQ(u16(d, 22), 1);
    EXPECT_EQ(u32(d, 24), 24000u);
    EXPECT_EQ(u32(d, 28), 48000u);
    EXPECT_EQ(u16(d, 32), 2);
    EXPECT_EQ(u16(d, 34), 16);
    EXPECT_EQ(std::string(d.begin() + 36, d.begin() + 40), "data");
    EXPECT_EQ(u32(d, 40), 4u);
    EXPECT_EQ(s16(d, 44), 32767);
    EXPECT_EQ(s16(d, 46), -16383);
    const auto raw = AudioWAV::data({0.5f, -0.25f, 2.0f, -3.0f, NAN}, 16000.9, false);
    EXPECT_EQ(u32(raw, 24), 16000u);
    EXPECT_EQ(s16(raw, 44), 16383);
    EXPECT_EQ(s16(raw, 46), -8191);
    EXPECT_EQ(s16(raw, 48), 32767);
    EXPECT_EQ(s16(raw, 50), -32767);
    EXPECT_EQ(s16(raw, 52), 32767);
    const auto zeros = AudioWAV::data({0.0f, 0.0f}, 8000, true);
    EXPECT_EQ(s16(zeros, 44), 0);
}

// WAVs of integer samples at the engine's rate are read where they lie: any range of them is what
// the file's ordinary conversion gives, bit for bit, and nothing is written, so an unusable
// temporary folder does not matter. Other rates, float samples, other formats and data cut short
// are converted as before (and then do need the temporary folder).
TEST(AudioSourceFactory, EngineRateWavsAreReadInPlace) {
    ts::TempDir fixtures;
    TemporaryFolder tmp;
    const auto tone = [](int channels, int rate) {
        std::vector<double> hz;
        for (int c = 0; c < channels; ++c) hz.push_back(300.0 + 170.0 * c);
        return ts::toneFrames(std::size_t(rate) * 40 + 17, rate, hz, 0.6);  // past a megabyte of frames
    };
    struct Case {
        const char* name;
        int channels;
        int rate;
        const char* codec;  // re-encoded by ffmpeg; none: the 16-bit file as written
        bool inPlace;
    };
    for (const Case c :
         {Case{"s16 mono", 1, 16000, nullptr, true}, Case{"s16 stereo", 2, 16000, nullptr, true},
          Case{"s24 five channels", 5, 16000, "-c:a pcm_s24le", true},
          Case{"s32 stereo", 2, 16000, "-c:a pcm_s32le", true}, Case{"u8 mono", 1, 16000, "-c:a pcm_u8", true},
          Case{"s16 at 44.1 kHz", 2, 44100, nullptr, false}, Case{"float", 1, 16000, "-c:a pcm_f32le", false},
          Case{"flac", 1, 16000, "-c:a flac", false}}) {
        SCOPED_TRACE(c.name);
        const std::string written = fixtures.file("written.wav");
        ts::writeWav(written, tone(c.channels, c.rate), c.channels, c.rate);
        std::string file = written;
        if (c.codec) {
            file = fixtures.file(std::string("encoded") +
                                 (std::string(c.codec).find("flac") != std::string::npos ? ".flac" : ".wav"));
            ASSERT_TRUE(ts::encodeAudio(written, file, c.codec));
        }
        EXPECT_EQ(PcmFileSampleSource::open(file, 16000).has_value(), c.inPlace);
        ::setenv("TMPDIR", (tmp.path() + "/no-such-folder").c_str(), 1);
        if (!c.inPlace) {
            EXPECT_THROW(AudioSourceFactory().makeSource(file, 16000), AudioSourceError);
            ::setenv("TMPDIR", tmp.path().c_str(), 1);
            continue;
        }
        const FileSourceResult opened = AudioSourceFactory().makeSource(file, 16000);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        EXPECT_FALSE(opened.spooled);
        const std::vector<float> whole = AudioFileReader::readAll(file, AudioFileReadOptions{});
        ASSERT_EQ(opened.source->sampleCount(), std::int64_t(whole.size()));
        EXPECT_EQ(readSource(*opened.source), whole);
        // Ranges across reads of a megabyte (for 5 x 3 bytes a frame, and 2 and 1), before the start
        // and past the end.
        for (const auto& [offset, count] :
             std::vector<std::pair<std::int64_t, std::int64_t>>{{-5, 10},
                                                                {69900, 20},
                                                                {262140, 20},
                                                                {524280, 20},
                                                                {std::int64_t(whole.size()) - 3, 10},
                                                                {std::int64_t(whole.size()), 4}}) {
            std::vector<float> got(std::size_t(count), 7.0f);
            opened.source->copySamples(got.data(), offset, count);
            for (std::int64_t i = 0; i < count; ++i) {
                const std::int64_t at = std::max<std::int64_t>(offset, 0) + i;
                EXPECT_EQ(got[std::size_t(i)], at < std::int64_t(whole.size()) ? whole[std::size_t(at)] : 7.0f)
                    << offset << "+" << i;
            }
        }
    }
    // Data cut short is the conversion's to report.
    const std::string cut = fixtures.file("cut.wav");
    ts::writeDamagedWav(cut, 16000, 1, 64000, 30000);
    EXPECT_FALSE(PcmFileSampleSource::open(cut, 16000));
    EXPECT_THROW(AudioSourceFactory().makeSource(cut, 16000), AudioSourceError);
    EXPECT_EQ(tmp.entries(), 0u);
}
