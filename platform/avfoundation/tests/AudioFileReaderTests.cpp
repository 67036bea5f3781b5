#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avfoundation/AVAudioFile.hpp"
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

// A file read again, or counted by a pass of its own, is the one first opened: a file renamed
// over its path in between is never read in its place.
TEST(AudioFileReader, ReadingAgainReadsTheFileFirstOpened) {
    ts::TempDir dir;
    const std::string path = dir.file("first.wav"), other = dir.file("other.wav");
    ts::writeWav(path, ts::toneFrames(3 * 22050, 22050, {300.0}, 0.4), 1, 22050);
    const std::vector<float> whole = AudioFileReader::readAll(path, AudioFileReadOptions{});
    ASSERT_GT(whole.size(), 40000u);
    const std::string adts = dir.file("first.aac");  // ADTS states no length: it is counted
    ASSERT_TRUE(ts::encodeAudio(path, adts, "-c:a aac -b:a 96k"));
    const auto counted = AVAudioFile(adts).length();

    AudioFileReader reader(path, AudioFileReadOptions{});
    std::vector<float> out;
    ASSERT_TRUE(reader.readStep(out, 8000));
    AVAudioFile compressed(adts);
    ts::writeWav(other, ts::toneFrames(16000, 16000, {700.0}, 0.2), 1, 16000);
    ASSERT_TRUE(ts::encodeAudio(other, dir.file("other.aac"), "-c:a aac -b:a 96k"));
    std::filesystem::rename(dir.file("other.aac"), adts);
    std::filesystem::rename(other, path);

    EXPECT_EQ(compressed.length(), counted);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        reader.rewind();
        out.clear();
        while (reader.readStep(out)) {
        }
        EXPECT_EQ(out, whole);
    }
}

namespace {

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t framesRead(const std::string& path, double rate) {
    AudioFileReadOptions options;
    options.sampleRate = rate;
    return AudioFileReader::readAll(path, options).size();
}

}  // namespace

// Codecs whose frames are not the data's bytes divided by the block size: the length is the one
// the container states in the codec's own frames (bits per sample, or the fact chunk).
TEST(AudioFileReader, CompressedWavCodecsGiveTheirWholeLength) {
    ts::TempDir dir;
    struct Case {
        const char* name;
        const char* codec;
        int rate;
        double tolerance;  // frames: block codecs end on a whole block
    };
    const Case cases[] = {
        {"g722.wav", "-c:a g722", 16000, 0},
        {"yamaha.wav", "-c:a adpcm_yamaha", 16000, 1024},
        {"yamaha-stereo-22k.wav", "-c:a adpcm_yamaha -ac 2", 22050, 1024},
        {"ima.wav", "-c:a adpcm_ima_wav", 16000, 1024},
        {"ms.wav", "-c:a adpcm_ms", 16000, 1024},
        {"mulaw.wav", "-c:a pcm_mulaw", 8000, 0},
        {"gsm.wav", "-c:a gsm_ms", 8000, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(ts::runFfmpeg("-f lavfi -i sine=f=440:r=" + std::to_string(c.rate) + ":d=2 " + c.codec + " '" +
                                  path + "'"));
        AVAudioFile file(path);
        EXPECT_NEAR(double(file.length()), 2.0 * c.rate, c.tolerance);
        EXPECT_GE(file.length(), 2 * c.rate);
        EXPECT_NEAR(double(framesRead(path, c.rate)), double(file.length()), 1.0);
        // Cut in half, the file is an error that names it, at open or where its data ends.
        const std::string cut = dir.file(std::string("cut-") + c.name);
        ts::truncateCopy(path, cut, ts::fileSize(path) / 2);
        try {
            const std::size_t n = framesRead(cut, c.rate);
            ADD_FAILURE() << "read " << n << " frames of a cut file";
        } catch (const AVError& e) {
            EXPECT_EQ(e.code(), kAudioFileEndOfFileError) << e.what();
            EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
        }
    }
}

// However many chunks stand before the data, a cut file is found; a whole one reads whole.
TEST(AudioFileReader, ManyChunksBeforeTheDataStillShowACutFile) {
    ts::TempDir dir;
    const std::string plain = dir.file("plain.wav");
    ts::writeWav(plain, ts::toneFrames(16000, 16000, {300.0}, 0.5), 1, 16000);
    for (int chunks : {0, 63, 64, 65, 1000}) {
        SCOPED_TRACE(chunks);
        const std::string whole = dir.file("whole-" + std::to_string(chunks) + ".wav");
        ts::withChunksBeforeData(plain, whole, chunks);
        EXPECT_EQ(framesRead(whole, 16000), 16000u);
        const std::string cut = dir.file("cut-" + std::to_string(chunks) + ".wav");
        ts::truncateCopy(whole, cut, ts::fileSize(whole) - 2 * 6000);
        try {
            (void)framesRead(cut, 16000);
            ADD_FAILURE() << "a cut file passed";
        } catch (const AVError& e) {
            EXPECT_NE(std::string(e.what()).find("ends after 10000 of its 16000 frames"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
        }
    }
}

// A FLAC states every frame in its STREAMINFO: cut in half it is an error naming it, whole it
// reads to the frame; one that leaves the count open (0) is counted instead.
TEST(AudioFileReader, ACutFlacWhoseHeaderStatesItsLengthIsAnError) {
    ts::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    ts::writeWav(wav, ts::toneFrames(3 * 16000, 16000, {300.0, 310.0}, 0.3), 2, 16000);
    const std::string flac = dir.file("tone.flac");
    ASSERT_TRUE(ts::encodeAudio(wav, flac, "-c:a flac"));
    EXPECT_EQ(AVAudioFile(flac).length(), 3 * 16000);
    EXPECT_EQ(framesRead(flac, 16000), 3u * 16000u);
    const std::string cut = dir.file("cut.flac");
    ts::truncateCopy(flac, cut, ts::fileSize(flac) / 2);
    try {
        const std::size_t n = framesRead(cut, 16000);
        ADD_FAILURE() << "read " << n << " frames of half a FLAC";
    } catch (const AVError& e) {
        EXPECT_EQ(e.code(), kAudioFileEndOfFileError);
        EXPECT_NE(std::string(e.what()).find("of its 48000 frames"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
    }
    // STREAMINFO's total of 0 means "unknown": nothing is stated, so nothing can be missing.
    std::string open = bytesOf(cut);
    const std::size_t info = open.find("fLaC") + 8;
    open[info + 13] = char(open[info + 13] & 0xF0);
    for (std::size_t i = 14; i < 18; ++i) open[info + i] = 0;
    const std::string unknown = dir.file("unknown-length.flac");
    std::ofstream(unknown, std::ios::binary) << open;
    const std::size_t n = framesRead(unknown, 16000);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 48000u);
}

// Of a file's streams only its default audio stream is read: a subtitle track and an audio track
// before it are left, and the reader's note says how many audio streams it left.
TEST(AudioFileReader, TheDefaultAudioStreamIsReadAndTheOthersNamedLeft) {
    ts::TempDir dir;
    const std::string subtitles = dir.file("words.srt"), file = dir.file("tracks.mkv");
    std::ofstream(subtitles) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
    ASSERT_TRUE(
        ts::runFfmpeg("-i '" + subtitles +
                      "' -f lavfi -i sine=f=300:r=16000:d=2 -f lavfi -i sine=f=900:r=16000:d=2 "
                      "-map 0 -map 1 -map 2 -c:a pcm_s16le -c:s srt -disposition:a:0 0 -disposition:a:1 default '" +
                      file + "'"));
    EXPECT_EQ(AVAudioFile(file).otherAudioStreams(), 1);
    std::vector<std::string> notes;
    AudioFileReadOptions options;
    options.note = [&](const std::string& text) { notes.push_back(text); };
    const auto samples = AudioFileReader::readAll(file, options);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              "The audio file at " + file + " holds 2 audio streams: its default one is read, the other one is left");
    std::vector<std::int16_t> pcm;
    for (float v : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
    EXPECT_NEAR(ts::zeroCrossingHz(pcm, 16000), 900.0, 5.0);
}

// A compressed track whose header states its length (an MP3's Xing or VBRI frame count, an MP4 or
// QuickTime track's sample table, a CAF's packet table or PCM data size) reads whole at every rate, and cut short
// it is an error naming the file, as a cut WAV or FLAC is. One whose header states nothing (an
// MP3 without Xing, Ogg, Matroska, raw ADTS) reads what it holds, or fails naming the file where
// its last frame breaks off.
TEST(AudioFileReader, ACompressedFileShorterThanItsHeaderStatesIsAnError) {
    ts::TempDir dir;
    struct Format {
        int rate;
        const char* extension;
        const char* codec;
        bool states;
    };
    // MP3 at 16 kHz has frames of 576 samples, at 44.1 kHz of 1152.
    const Format formats[] = {
        {16000, "mp3", "-c:a libmp3lame -b:a 64k", true},
        {44100, "mp3", "-c:a libmp3lame -b:a 64k", true},
        {44100, "vbr.mp3", "-c:a libmp3lame -q:a 4", true},
        {16000, "m4a", "-c:a aac -b:a 64k -movflags +faststart", true},
        {44100, "mov", "-c:a aac -b:a 64k -movflags +faststart", true},
        {48000, "opus.mp4", "-c:a libopus -b:a 32k -movflags +faststart", true},
        {22050, "alac.m4a", "-c:a alac -movflags +faststart", true},
        {16000, "caf", "-c:a pcm_s16le", true},
        {44100, "be.caf", "-c:a pcm_s24be", true},
        {22050, "float.caf", "-c:a pcm_f32le", true},
        {16000, "plain.mp3", "-c:a libmp3lame -b:a 64k -write_xing 0", false},
        {22050, "ogg", "-c:a libvorbis", false},
        {16000, "mka", "-c:a aac -b:a 64k", false},
        {44100, "aac", "-c:a aac -b:a 64k -f adts", false},
    };
    for (const Format& f : formats) {
        const int rate = f.rate;
        const std::string name = std::to_string(rate) + "." + f.extension;
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        ASSERT_TRUE(ts::runFfmpeg("-f lavfi -i sine=f=440:r=" + std::to_string(rate) + ":d=3 -ac 2 " + f.codec + " '" +
                                  path + "'"));
        std::size_t whole = 0;
        ASSERT_NO_THROW(whole = framesRead(path, rate)) << name;
        // Codecs without gapless information keep their priming.
        EXPECT_GE(double(whole), 2.99 * rate);
        EXPECT_LE(double(whole), 3.25 * rate);
        // Cut within a frame, and cut by an even number of bytes (whole frames of PCM).
        std::vector<std::size_t> keeps{ts::fileSize(path) * 6 / 10};
        if (ts::fileSize(path) > 60000) keeps.push_back(ts::fileSize(path) - 30000);
        for (const std::size_t keep : keeps) {
            const std::string cut = dir.file("cut-" + std::to_string(keep) + "-" + name);
            ts::truncateCopy(path, cut, keep);
            try {
                const std::size_t n = framesRead(cut, rate);
                EXPECT_FALSE(f.states) << "read " << n << " frames of a cut file";
                EXPECT_LT(n, whole);
            } catch (const AVError& e) {
                EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
                if (!f.states) continue;
                EXPECT_EQ(e.code(), kAudioFileEndOfFileError) << e.what();
                EXPECT_NE(std::string(e.what()).find("The audio data of " + cut + " ends after "), std::string::npos)
                    << e.what();
            }
        }
    }
}

// Float samples are outside input: a value that is no finite number (NaN, either infinity, a
// double beyond a float's range) is the file's own error where it is read, naming the file, the
// frame and the channel, in whatever container the floats come; a finite value beyond full scale
// is sound and reads as it is.
TEST(AudioFileReader, ASampleThatIsNoFiniteNumberIsTheFilesError) {
    ts::TempDir dir;
    std::vector<double> samples(2 * 8000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3 * std::sin(0.01 * double(i));
    const auto with = [&](std::size_t at, double value) {
        auto s = samples;
        s[at] = value;
        return s;
    };
    const auto floats = [](const std::vector<double>& s) { return std::vector<float>(s.begin(), s.end()); };
    struct Case {
        std::string file;
        const char* where;  // null: reads
    };
    std::vector<Case> cases;
    const auto add = [&](const std::string& name, const std::vector<double>& s, int channels, bool f64,
                         const char* where) {
        const std::string path = dir.file(name);
        if (f64) ts::writeFloat64Wav(path, s, channels, 8000);
        else ts::writeWav(path, floats(s), channels, 8000, true);
        cases.push_back({path, where});
        return path;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::string nanWav = add("nan.wav", with(9000, nan), 1, false, "at frame 9000 of channel 1");
    add("inf.wav", with(0, inf), 1, false, "at frame 0 of channel 1");
    add("minus-inf-right.wav", with(2 * 4000 + 1, -inf), 2, false, "at frame 4000 of channel 2");
    add("beyond-float.wav", with(15999, 1e39), 1, true, "at frame 15999 of channel 1");
    add("loud.wav", with(5, 3.5), 1, false, nullptr);
    add("loud-double.wav", with(5, -2.0), 1, true, nullptr);
    // The same bits in other containers.
    for (const char* other : {"nan.caf", "nan.aiff"}) {
        const std::string path = dir.file(other);
        const std::string codec = std::string(other) == "nan.aiff" ? "pcm_f32be" : "copy";
        ASSERT_TRUE(ts::runFfmpeg("-i '" + nanWav + "' -c:a " + codec + " '" + path + "'"));
        cases.push_back({path, "at frame 9000 of channel 1"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AudioFileReadOptions options;
        options.sampleRate = 8000;
        try {
            const auto read = AudioFileReader::readAll(c.file, options);
            EXPECT_EQ(c.where, nullptr) << "read " << read.size() << " samples";
            EXPECT_EQ(read.size(), 16000u);
        } catch (const AVError& e) {
            ASSERT_NE(c.where, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "The audio data of " + c.file + " holds a sample that is not a finite number, " + c.where);
        }
    }
}
