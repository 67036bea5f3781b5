#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <vector>

#include "avfoundation/AVAudioConverter.hpp"
#include "avfoundation/AVAudioFile.hpp"
#include "avfoundation/CMSampleBuffer.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace platform::avfoundation;
namespace ts = tavro::testsupport;

namespace {
AVAudioFormat floatFormat(double rate, std::uint32_t channels, bool interleaved = false) {
    return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, channels, interleaved);
}

// Reads a whole file in chunks of `chunk` frames; returns channel planes.
std::vector<std::vector<float>> readAll(AVAudioFile& file, AVAudioFrameCount chunk) {
    auto buffer = AVAudioPCMBuffer::make(file.processingFormat(), chunk);
    std::vector<std::vector<float>> planes(file.processingFormat().channelCount());
    while (file.framePosition() < file.length()) {
        file.read(*buffer);
        if (buffer->frameLength() == 0) break;
        for (std::size_t c = 0; c < planes.size(); ++c)
            planes[c].insert(planes[c].end(), buffer->floatChannelData()[c],
                             buffer->floatChannelData()[c] + buffer->frameLength());
    }
    return planes;
}

double rms(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, v.size());
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
}

// Converts one buffer the way the package does: supply it once, then drain.
std::vector<float> convertAll(AVAudioConverter& conv, const AVAudioPCMBuffer& in, AVAudioConverterOutputStatus* last = nullptr) {
    bool given = false;
    auto block = [&](AVAudioFrameCount, AVAudioConverterInputStatus& st) -> const AVAudioPCMBuffer* {
        if (given) {
            st = AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        given = true;
        st = AVAudioConverterInputStatus::haveData;
        return &in;
    };
    std::vector<float> out;
    auto buf = AVAudioPCMBuffer::make(conv.outputFormat(), 1000);
    for (int guard = 0; guard < 100000; ++guard) {
        std::optional<AVError> err;
        auto st = conv.convert(*buf, &err, block);
        EXPECT_NE(st, AVAudioConverterOutputStatus::error) << (err ? err->what() : "");
        out.insert(out.end(), buf->floatChannelData()[0], buf->floatChannelData()[0] + buf->frameLength());
        if (last) *last = st;
        if (st != AVAudioConverterOutputStatus::haveData) break;
    }
    return out;
}
}  // namespace

TEST(AVAudioFormat, ValidatesAndDescribes) {
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 0, 1, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, NAN, 1, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 0, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::otherFormat, 16000, 1, false));
    const auto f = floatFormat(48000, 2, true);
    EXPECT_EQ(f.description(), "<AVAudioFormat: 2 ch, 48000 Hz, Float32, interleaved>");
    const auto back = AVAudioFormat::make(f.streamDescription());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
    auto asbd = f.streamDescription();
    asbd.mFormatID = 0x61616320;  // not linear PCM
    EXPECT_FALSE(AVAudioFormat::make(asbd));
}

TEST(AVAudioFile, ReadsEveryContainerWithItsLengthAndLevel) {
    ts::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    const std::size_t frames = 44100 * 2;
    ts::writeWav(wav, ts::toneFrames(frames, 44100, {440.0, 440.0}, 0.5), 2, 44100);
    ASSERT_TRUE(ts::encodeAudio(wav, dir.file("tone.flac"), "-c:a flac"));
    ASSERT_TRUE(ts::encodeAudio(wav, dir.file("tone.mp3"), "-c:a libmp3lame -b:a 128k"));
    ASSERT_TRUE(ts::encodeAudio(wav, dir.file("tone.m4a"), "-c:a aac -b:a 128k"));
    ASSERT_TRUE(ts::makeVideoWithAudio(wav, dir.file("clip.mp4"), 2.0));

    struct Case { std::string name; bool exact; };
    for (const Case& c : {Case{"tone.wav", true}, Case{"tone.flac", true}, Case{"tone.mp3", false},
                          Case{"tone.m4a", false}, Case{"clip.mp4", false}}) {
        SCOPED_TRACE(c.name);
        AVAudioFile file(dir.file(c.name));
        EXPECT_EQ(file.processingFormat(), floatFormat(44100, 2));
        if (c.exact) EXPECT_EQ(file.length(), AVAudioFramePosition(frames));
        else EXPECT_NEAR(double(file.length()), double(frames), 3000.0);
        const auto planes = readAll(file, 4096);
        ASSERT_EQ(planes[0].size(), std::size_t(file.length()));
        EXPECT_EQ(file.framePosition(), file.length());
        // A 0.5 sine has an RMS of 0.3536; lossy codecs keep it within about 5%.
        EXPECT_NEAR(rms(planes[0], 4096, frames - 4096), 0.3536, 0.03);
        EXPECT_NEAR(rms(planes[1], 4096, frames - 4096), 0.3536, 0.03);
        // A read at the end gives 0 frames.
        auto buffer = AVAudioPCMBuffer::make(file.processingFormat(), 16);
        file.read(*buffer);
        EXPECT_EQ(buffer->frameLength(), 0u);
    }
}

TEST(AVAudioFile, BadFilesFailWithErrors) {
    ts::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    ts::writeWav(wav, ts::toneFrames(16000, 16000, {300.0}, 0.5), 1, 16000);
    ts::truncateCopy(wav, dir.file("cut.wav"), 44 + 2 * 9000);
    {
        AVAudioFile file(dir.file("cut.wav"));
        EXPECT_EQ(file.length(), 16000);
        auto buffer = AVAudioPCMBuffer::make(file.processingFormat(), 4096);
        file.read(*buffer);
        file.read(*buffer);
        try {
            file.read(*buffer);
            FAIL() << "a read past the end of the data must fail";
        } catch (const AVError& e) {
            EXPECT_EQ(e.code(), kAudioFileEndOfFileError);
            EXPECT_NE(std::string(e.what()).find("ends after 9000 of its 16000 frames"), std::string::npos) << e.what();
        }
        auto wrong = AVAudioPCMBuffer::make(floatFormat(16000, 2), 16);
        EXPECT_THROW(file.read(*wrong), AVError);
    }
    ts::truncateCopy(wav, dir.file("text.wav"), 0);
    { std::ofstream(dir.file("notes.txt")) << "not audio at all, just words\n"; }
    for (const char* name : {"missing.wav", "text.wav", "notes.txt"}) {
        EXPECT_THROW(AVAudioFile file(dir.file(name)), AVError) << name;
    }
    // What is not a regular file is refused at once, with the path in the error: a pipe with no
    // writer would block the demuxer, a device would feed it without end.
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.path(), std::string("/dev/zero")}) {
        try {
            AVAudioFile file(path);
            ADD_FAILURE() << path << " opened";
        } catch (const AVError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
        }
    }
}

TEST(AVAudioFile, AHeaderClaimingAnUnrealRateIsRefusedBeforeAnyConversion) {
    ts::TempDir dir;
    const std::string wav = dir.file("damaged.wav");
    ts::writeWav(wav, std::vector<float>(490, 0.1f), 1, 100000000);  // about 1 KB
    try {
        AVAudioFile file(wav);
        FAIL() << "opened at " << file.processingFormat().sampleRate();
    } catch (const AVError& e) {
        EXPECT_EQ(e.code(), kAudioFileInvalidFileError);
        EXPECT_NE(std::string(e.what()).find("claims a sample rate of 100000000 Hz"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(AVAudioConverter::make(floatFormat(3e8, 1), floatFormat(16000, 1)));
    EXPECT_FALSE(AVAudioConverter::make(floatFormat(16000, 1), floatFormat(768001, 1)));
    EXPECT_TRUE(AVAudioConverter::make(floatFormat(768000, 2), floatFormat(16000, 1)));
    ts::writeWav(dir.file("fast.wav"), std::vector<float>(768, 0.1f), 1, 768000);
    EXPECT_EQ(AVAudioFile(dir.file("fast.wav")).processingFormat().sampleRate(), 768000);
    // Too slow is as unreal: a 1 Hz file would become 16,000 samples per sample it holds.
    for (int rate : {1, 2, 999}) {
        ts::writeWav(dir.file("slow.wav"), std::vector<float>(64, 0.1f), 1, rate);
        EXPECT_THROW(AVAudioFile(dir.file("slow.wav")), AVError) << rate;
    }
    EXPECT_FALSE(AVAudioConverter::make(floatFormat(999, 1), floatFormat(16000, 1)));
    EXPECT_TRUE(AVAudioConverter::make(floatFormat(999, 2), floatFormat(999, 1)));
    ts::writeWav(dir.file("slowest.wav"), std::vector<float>(64, 0.1f), 1, 1000);
    EXPECT_EQ(AVAudioFile(dir.file("slowest.wav")).processingFormat().sampleRate(), 1000);
}

// What sizes buffers follows the bytes a file holds, never the length its header claims; the
// claim still decides where a read fails.
TEST(AVAudioFile, TheEstimateIsBoundedByTheFileAndTheShortfallIsKnownAtOpen) {
    ts::TempDir dir;
    const std::string wav = dir.file("claims-1gb.wav");
    ts::writeDamagedWav(wav, 16000, 2, 1u << 30, 3000);
    AVAudioFile file(wav);
    EXPECT_EQ(file.length(), (1 << 30) / 4);
    EXPECT_EQ(file.estimatedLength(), 750);
    EXPECT_EQ(file.framesMissing(), std::optional<AVAudioFramePosition>((1 << 30) / 4 - 750));
    ts::writeWav(dir.file("whole.wav"), std::vector<float>(1000, 0.1f), 1, 16000);
    EXPECT_EQ(AVAudioFile(dir.file("whole.wav")).framesMissing(), std::nullopt);
    EXPECT_EQ(AVAudioFile(dir.file("whole.wav")).estimatedLength(), 1000);
}

TEST(AVAudioConverter, ResamplesAndMixesStereoWithEqualWeights) {
    const std::size_t n = 44100;
    auto in = AVAudioPCMBuffer::make(floatFormat(44100, 2), n);
    in->setFrameLength(n);
    for (std::size_t i = 0; i < n; ++i) {
        in->floatChannelData()[0][i] = 0.8f * float(std::sin(2 * M_PI * 500.0 * double(i) / 44100.0));
        in->floatChannelData()[1][i] = 0.2f;  // a constant on the right: the mix adds half of it
    }
    auto conv = AVAudioConverter::make(in->format(), floatFormat(16000, 1));
    ASSERT_TRUE(conv);
    conv->setSampleRateConverterAlgorithm(AVSampleRateConverterAlgorithm::mastering);
    conv->setSampleRateConverterQuality(AVAudioQualityMax);
    AVAudioConverterOutputStatus last{};
    const auto out = convertAll(*conv, *in, &last);
    EXPECT_EQ(last, AVAudioConverterOutputStatus::endOfStream);
    EXPECT_NEAR(double(out.size()), 16000.0, 1.0);
    double mean = std::accumulate(out.begin() + 1000, out.end() - 1000, 0.0) / double(out.size() - 2000);
    EXPECT_NEAR(mean, 0.1, 2e-3);
    std::vector<float> ac(out.begin() + 1000, out.end() - 1000);
    for (auto& v : ac) v -= float(mean);
    EXPECT_NEAR(rms(ac), 0.4 / std::sqrt(2.0), 5e-3);

    // Same rate and the same format: samples pass unchanged; int16 in is scaled by 1/32768.
    auto pcm16 = AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 2, true), 4);
    pcm16->setFrameLength(4);
    const std::int16_t raw[8] = {16384, 0, -32768, -32768, 100, 300, 0, 0};
    std::copy(raw, raw + 8, pcm16->int16ChannelData()[0]);
    auto toMono = AVAudioConverter::make(pcm16->format(), floatFormat(16000, 1));
    const auto mono = convertAll(*toMono, *pcm16);
    ASSERT_EQ(mono.size(), 4u);
    EXPECT_FLOAT_EQ(mono[0], 0.25f);
    EXPECT_FLOAT_EQ(mono[1], -1.0f);
    EXPECT_FLOAT_EQ(mono[2], 200.0f / 32768.0f);
    EXPECT_FLOAT_EQ(mono[3], 0.0f);
}

TEST(AVAudioConverter, ReportsDryInputAndFormatMismatch) {
    auto conv = AVAudioConverter::make(floatFormat(16000, 1), floatFormat(8000, 1));
    auto out = AVAudioPCMBuffer::make(floatFormat(8000, 1), 64);
    std::optional<AVError> err;
    auto st = conv->convert(*out, &err, [](AVAudioFrameCount, AVAudioConverterInputStatus& s) -> const AVAudioPCMBuffer* {
        s = AVAudioConverterInputStatus::noDataNow;
        return nullptr;
    });
    EXPECT_EQ(st, AVAudioConverterOutputStatus::inputRanDry);
    auto stereo = AVAudioPCMBuffer::make(floatFormat(16000, 2), 8);
    stereo->setFrameLength(8);
    st = conv->convert(*out, &err, [&](AVAudioFrameCount, AVAudioConverterInputStatus& s) -> const AVAudioPCMBuffer* {
        s = AVAudioConverterInputStatus::haveData;
        return stereo.get();
    });
    EXPECT_EQ(st, AVAudioConverterOutputStatus::error);
    ASSERT_TRUE(err);
    EXPECT_NE(std::string(err->what()).find("does not match"), std::string::npos);
}

TEST(CMSampleBuffer, CopiesPCMDataAndRefusesBadRequests) {
    auto pcm = AVAudioPCMBuffer::make(floatFormat(48000, 2), 10);
    pcm->setFrameLength(10);
    for (int i = 0; i < 10; ++i) {
        pcm->floatChannelData()[0][i] = float(i);
        pcm->floatChannelData()[1][i] = float(-i);
    }
    auto sb = CMSampleBuffer::make(*pcm);
    ASSERT_NE(sb->formatDescription(), nullptr);
    EXPECT_EQ(sb->numSamples(), 10);
    auto copy = AVAudioPCMBuffer::make(*AVAudioFormat::make(*sb->formatDescription()->streamBasicDescription()), 10);
    copy->setFrameLength(4);
    EXPECT_EQ(sb->copyPCMDataIntoAudioBufferList(6, 4, copy->mutableAudioBufferList()), noErr);
    EXPECT_EQ(copy->floatChannelData()[0][0], 6.0f);
    EXPECT_EQ(copy->floatChannelData()[1][3], -9.0f);
    EXPECT_EQ(sb->copyPCMDataIntoAudioBufferList(8, 4, copy->mutableAudioBufferList()),
              kCMSampleBufferError_RequiredParameterMissing);
    copy->setFrameLength(2);
    EXPECT_EQ(sb->copyPCMDataIntoAudioBufferList(0, 4, copy->mutableAudioBufferList()), kCMSampleBufferError_ArrayTooSmall);
    CMSampleBuffer bare(nullptr, 4, {});
    EXPECT_EQ(bare.formatDescription(), nullptr);
    EXPECT_EQ(bare.copyPCMDataIntoAudioBufferList(0, 4, copy->mutableAudioBufferList()),
              kCMSampleBufferError_InvalidMediaFormat);
}

// Inputs the fuzzer found; each must read to its end or fail with an error, nothing worse.
TEST(AVAudioFile, FuzzFindingsReadSafely) {
    for (const char* name : {"channel-count-change.bin"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(TAVRO_SOURCE_DIR) + "/platform/avfoundation/tests/fixtures/" + name;
        try {
            AVAudioFile file(path);
            const auto planes = readAll(file, 1024);
            EXPECT_EQ(planes[0].size(), std::size_t(file.length()));
        } catch (const AVError&) {
        }
    }
}
