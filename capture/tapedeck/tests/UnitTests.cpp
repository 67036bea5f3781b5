#include "Rig.hpp"
#include "audio_writer.hpp"
#include "command.hpp"
#include "downmix.hpp"
#include "resampler.hpp"
#include "testsupport/AudioFixtures.hpp"

#include <cmath>
#include <numbers>

using namespace tapedeck;
using namespace tapedeck::test;
using tavro::testsupport::zeroCrossingHz;
using coreaudio::SampleFormat;

// --- commands --------------------------------------------------------------------------------------

TEST(CommandLines, ParsesEachVariantAndIgnoresUnknownKeys) {
    auto s = parseCommand(R"(  {"command":"start","device_name":"A","device_names":["B","A","C","B"],"extra":{"x":1}} )");
    ASSERT_TRUE(s && std::holds_alternative<Start>(*s));
    EXPECT_EQ(rankedNames(std::get<Start>(*s)), (std::vector<std::string>{"A", "B", "C"}));

    auto bare = parseCommand(R"({"device_name":null,"command":"start"})");
    ASSERT_TRUE(bare && std::holds_alternative<Start>(*bare));
    EXPECT_FALSE(std::get<Start>(*bare).deviceName);
    EXPECT_TRUE(std::get<Start>(*bare).deviceNames.empty());

    EXPECT_TRUE(std::holds_alternative<Stop>(*parseCommand(R"({"command":"stop"})")));
    EXPECT_TRUE(std::holds_alternative<ListDevices>(*parseCommand(R"({"command":"list-devices"})")));
    auto g = parseCommand(R"({"command":"get-device-config","device_name":"DEFAULT"})");
    ASSERT_TRUE(g && std::holds_alternative<GetDeviceConfig>(*g));
    EXPECT_EQ(std::get<GetDeviceConfig>(*g).deviceName, "DEFAULT");
    EXPECT_TRUE(std::holds_alternative<StartLoopback>(*parseCommand(R"({"command":"start-loopback"})")));
    EXPECT_TRUE(std::holds_alternative<StopLoopback>(*parseCommand("{\"command\":\"stop-loopback\"}\t\r")));
}

TEST(CommandLines, BadLinesAreRejected) {
    const char* bad[] = {
        "",
        "   ",
        "not json",
        "[1,2]",
        R"({"command":"rewind"})",
        R"({"cmd":"start"})",
        R"({"command":5})",
        R"({"command":"start","device_names":null})",
        R"({"command":"start","device_names":"A"})",
        R"({"command":"start","device_names":["A",3]})",
        R"({"command":"start","device_name":7})",
        R"({"command":"get-device-config","device_name":[]})",
        R"({"command":"stop","command":"stop"})",
        R"({"command":"start","device_name":"A","device_name":"B"})",
        R"({"command":"stop"} {"command":"stop"})",
        R"({"command":"stop"} x)",
        "{\"command\":\"start\",\"device_name\":\"Mic\xff\"}",  // not UTF-8
        "{\"command\":\"stop\"}\xc3",
    };
    for (const char* line : bad) EXPECT_FALSE(parseCommand(line)) << line;
}

// --- conversion and downmix ------------------------------------------------------------------------

TEST(Downmix, ConvertsEveryAcceptedFormat) {
    struct Row {
        SampleFormat format;
        std::vector<std::uint8_t> bytes;
        float expected;
    };
    const Row rows[] = {
        {SampleFormat::I16, {0x00, 0x80}, -1.0f},
        {SampleFormat::I16, {0xff, 0x7f}, 32767.0f / 32768.0f},
        {SampleFormat::U16, {0x00, 0x00}, -1.0f},
        {SampleFormat::U16, {0x00, 0x80}, 0.0f},
        {SampleFormat::I32, {0x00, 0x00, 0x00, 0xc0}, -0.5f},
        {SampleFormat::U32, {0x00, 0x00, 0x00, 0xc0}, 0.5f},
        {SampleFormat::U8, {0x40}, -0.5f},
        {SampleFormat::U8, {0xff}, 127.0f / 128.0f},
        {SampleFormat::F32, {0x00, 0x00, 0x40, 0x3f}, 0.75f},
        {SampleFormat::F64, {0, 0, 0, 0, 0, 0, 0xd0, 0xbf}, -0.25f},
    };
    for (const auto& r : rows) {
        auto v = downmix_to_mono_vec(r.bytes, r.format, 1);
        ASSERT_EQ(v.size(), 1u) << coreaudio::shortName(r.format);
        EXPECT_FLOAT_EQ(v[0], r.expected) << coreaudio::shortName(r.format);
    }
    for (auto f : {SampleFormat::I8, SampleFormat::I24, SampleFormat::I64, SampleFormat::U64}) {
        EXPECT_FALSE(acceptedFormat(f)) << coreaudio::shortName(f);
    }
}

TEST(Downmix, KeepsTheLoudestChannel) {
    // Stereo i16: left carries a signal, right is silent.
    std::vector<std::int16_t> lr = {1000, 0, -2000, 0, 3000, 0};
    std::vector<std::uint8_t> bytes(lr.size() * 2);
    std::memcpy(bytes.data(), lr.data(), bytes.size());
    auto v = downmix_to_mono_vec(bytes, SampleFormat::I16, 2);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_FLOAT_EQ(v[1], -2000.0f / 32768.0f);

    // Right louder: right wins.
    auto r = downmix_to_mono_vec(f32Bytes({0.1f, 0.5f, 0.1f, -0.5f}), SampleFormat::F32, 2);
    EXPECT_EQ(r, (std::vector<float>{0.5f, -0.5f}));
    // Equal energy: channel 0.
    auto eq = downmix_to_mono_vec(f32Bytes({0.5f, -0.5f, 0.25f, 0.25f}), SampleFormat::F32, 2);
    EXPECT_EQ(eq, (std::vector<float>{0.5f, 0.25f}));
    // Four channels, third loudest, a trailing partial frame ignored.
    auto four = downmix_to_mono_vec(f32Bytes({0, 0, 0.9f, 0.1f, 0, 0, -0.9f, 0.1f, 0.3f}), SampleFormat::F32, 4);
    EXPECT_EQ(four, (std::vector<float>{0.9f, -0.9f}));
    // Fewer samples than channels.
    EXPECT_TRUE(downmix_to_mono_vec(f32Bytes({0.5f}), SampleFormat::F32, 2).empty());
}

// --- writer ----------------------------------------------------------------------------------------

TEST(AudioWriter, Pcm16Table) {
    const std::pair<float, std::int16_t> rows[] = {{1.0f, 32767},   {1.5f, 32767},   {-1.0f, -32767},
                                                   {-2.0f, -32767}, {0.5f, 16383},   {-0.5f, -16383},
                                                   {0.99999f, 32766}, {std::nanf(""), 0}};
    for (auto [x, s] : rows) EXPECT_EQ(pcm16(x), s) << x;
}

TEST(AudioWriter, LinearResampleLengths) {
    EXPECT_EQ(linear_resample_mono(std::vector<float>(480, 0.1f), 48000).size(), 160u);
    EXPECT_TRUE(linear_resample_mono(std::vector<float>(4, 0.1f), 48000).empty());  // one sample: dropped
    EXPECT_EQ(linear_resample_mono(std::vector<float>(441, 0.1f), 44100).size(), 160u);
    EXPECT_EQ(linear_resample_mono(std::vector<float>(80, 0.1f), 8000).size(), 160u);
    EXPECT_EQ(linear_resample_mono(std::vector<float>{0.5f, 0.25f}, 0), (std::vector<float>{0.5f, 0.25f}));
    // Interpolates: 8 kHz ramp doubled in rate.
    auto up = linear_resample_mono(std::vector<float>{0.0f, 1.0f, 2.0f}, 8000);
    EXPECT_EQ(up, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.0f}));
}

namespace {
struct WriterRun {
    MemorySink* sink;
    std::shared_ptr<StdoutWriter> out;
    std::vector<std::string> lines;
    std::mutex m;
    capture::Sender<AudioChunk> tx;
    capture::Receiver<Completion> done;
    std::thread thread;

    explicit WriterRun(std::uint32_t rate, bool failing = false) {
        auto s = std::make_unique<MemorySink>();
        sink = s.get();
        sink->setFailing(failing);
        out = std::make_shared<StdoutWriter>(std::move(s));
        auto [atx, arx] = capture::boundedChannel<AudioChunk>(512);
        auto [dtx, drx] = capture::boundedChannel<Completion>(1);
        tx = std::move(atx);
        done = std::move(drx);
        thread = std::thread(writer_loop, std::move(arx), out, rate, std::move(dtx), [this](const std::string& l) {
            std::lock_guard lock(m);
            lines.push_back(l);
        });
    }
    void send(std::vector<float> block) { ASSERT_TRUE(tx.trySend(AudioChunk{std::move(block), false})); }
    void finish(bool marker) {
        if (marker) {
            ASSERT_TRUE(tx.trySend(AudioChunk{{}, true}));
        }
        tx.reset();
        thread.join();
        std::optional<Completion> c;
        EXPECT_EQ(done.tryRecv(c), capture::Receiver<Completion>::Status::Item);
    }
};

std::vector<float> sine(double freq, double rate, std::size_t n, double amp = 0.5, std::size_t offset = 0) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * (i + offset) / rate));
    return v;
}

}  // namespace

TEST(AudioWriter, PassThroughWritesOneFramePerBlockThenDrainComplete) {
    WriterRun w(16000);
    w.send({0.5f, -0.5f, 1.0f});
    w.send({});
    w.send({0.25f});
    w.finish(true);
    auto frames = w.sink->frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, 2);
    EXPECT_EQ(frames[0].samples(), (std::vector<std::int16_t>{16383, -16383, 32767}));
    EXPECT_TRUE(frames[1].payload.empty());
    EXPECT_EQ(frames[2].samples(), (std::vector<std::int16_t>{8191}));
    EXPECT_EQ(frames[3].eventType(), "drain-complete");
    // The empty block is exactly the 5 bytes 02 00 00 00 00.
    auto bytes = w.sink->bytes();
    const std::vector<std::uint8_t> empty(bytes.begin() + 11, bytes.begin() + 16);
    EXPECT_EQ(empty, (std::vector<std::uint8_t>{2, 0, 0, 0, 0}));
}

TEST(AudioWriter, FftPathResamplesSineAndFlushesPaddedLastBlock) {
    WriterRun w(48000);
    const std::size_t total = 48000 + 100;  // a whole number of blocks plus 100 pending at the end
    auto input = sine(440, 48000, total);
    std::size_t blocksIn = 0;
    for (std::size_t off = 0; off < total; off += 480) {
        w.send(std::vector<float>(input.begin() + off, input.begin() + std::min(total, off + 480)));
    }
    blocksIn = total / kResamplerBlock;  // 46 full blocks, then 1024*46 = 47104; 996 pending at close
    w.finish(false);  // channel closed without a marker: same drain
    auto frames = w.sink->frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().eventType(), "drain-complete");
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        ASSERT_EQ(frames[i].type, 2);
        auto s = frames[i].samples();
        out.insert(out.end(), s.begin(), s.end());
    }
    EXPECT_EQ(frames.size() - 1, blocksIn + 1);  // one frame per block, plus the padded flush
    // Output length follows the rate ratio (within one segment of delay).
    EXPECT_NEAR(static_cast<double>(out.size()), (blocksIn + 1) * 1024 / 3.0, 342);
    // Past the filter's start-up the sine is intact: 440 Hz at the input amplitude.
    std::vector<std::int16_t> steady(out.begin() + 1000, out.begin() + 15000);
    EXPECT_NEAR(zeroCrossingHz(steady, 16000), 440.0, 1.0);
    const auto peak = *std::max_element(steady.begin(), steady.end());
    EXPECT_NEAR(peak / 32767.0, 0.5, 0.02);
}

TEST(AudioWriter, FallsBackToLinearWhenNoResamplerFits) {
    // 44056 Hz reduces to 2000/5507: no segment fits a block of 1024 or 512.
    WriterRun w(44056);
    w.send(std::vector<float>(4405, 0.5f));
    w.finish(true);
    {
        std::lock_guard lock(w.m);
        ASSERT_EQ(w.lines.size(), 2u);
        EXPECT_EQ(w.lines[0].rfind("[tapedeck] CRITICAL: Failed to create resampler (", 0), 0u);
        EXPECT_NE(w.lines[0].find("), trying fallback chunk size"), std::string::npos);
        EXPECT_EQ(w.lines[1].rfind("[tapedeck] CRITICAL: Fallback resampler creation failed (", 0), 0u);
        EXPECT_NE(w.lines[1].find("), using linear fallback"), std::string::npos);
    }
    auto frames = w.sink->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].samples().size(), 1600u);
    EXPECT_EQ(frames[1].eventType(), "drain-complete");
}

TEST(AudioWriter, FailedWritesAreReportedPerBlockAndTheWriterGoesOn) {
    WriterRun w(16000, /*failing=*/true);
    for (int i = 0; i < 3; ++i) w.send({0.1f, 0.2f});
    w.finish(true);
    std::lock_guard lock(w.m);
    ASSERT_EQ(w.lines.size(), 3u);
    for (const auto& l : w.lines) EXPECT_EQ(l, "[tapedeck] CRITICAL: Failed to write to stdout: Broken pipe (os error 32)");
}

TEST(Resampler, UpsamplesAndRejectsWrongBlocks) {
    FftResampler r(8000, 16000, 1024);
    std::vector<float> out;
    for (int b = 0; b < 8; ++b) {
        auto part = r.process(sine(1000, 8000, 1024, 0.5, b * 1024));
        EXPECT_EQ(part.size(), 2048u);
        out.insert(out.end(), part.begin(), part.end());
    }
    std::vector<std::int16_t> s;
    for (std::size_t i = 2048; i < out.size(); ++i) s.push_back(pcm16(out[i]));
    EXPECT_NEAR(zeroCrossingHz(s, 16000), 1000.0, 1.0);
    EXPECT_NEAR(*std::max_element(s.begin(), s.end()) / 32767.0, 0.5, 0.02);
    EXPECT_THROW(r.process(std::vector<float>(100)), std::invalid_argument);
    EXPECT_THROW(FftResampler(0, 16000, 1024), std::runtime_error);
    // 44.1 kHz fits both block sizes.
    EXPECT_NO_THROW(FftResampler(44100, 16000, 1024));
    EXPECT_NO_THROW(FftResampler(44100, 16000, 512));
}

TEST(Durations, ReadableForms) {
    using namespace std::chrono;
    EXPECT_EQ(formatDuration(seconds(2)), "2s");
    EXPECT_EQ(formatDuration(seconds(10)), "10s");
    EXPECT_EQ(formatDuration(microseconds(702481)), "702.481ms");
    EXPECT_EQ(formatDuration(nanoseconds(3000512000)), "3.000512s");
}
