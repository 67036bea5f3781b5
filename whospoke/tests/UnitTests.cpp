// whospoke's pieces without a process: WAV reading, model metadata, windows, rounding, names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <map>
#include <set>
#include <tuple>

#include "recording_reader.hpp"
#include "recording_windows.hpp"
#include "command_line.hpp"
#include "diarization.hpp"
#include "embedding.hpp"
#include "error_chain.hpp"
#include "load_audio.hpp"
#include "model_metadata.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "speaker_join.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/RandomDirections.hpp"
#include "utf8.hpp"
#include "voice_prints.hpp"
#include "wav_reader.hpp"

// The WAV cases name only the header fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace whospoke {
namespace {

using tavro::testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void tag(Bytes& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}
void chunk(Bytes& b, const char* id, const Bytes& body) {
    tag(b, id);
    put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
}

struct Fmt {
    unsigned formatTag = 1, channels = 1;
    std::uint32_t rate = 16000;
    unsigned blockAlign = 2, bits = 16;
    std::optional<std::uint32_t> byteRate;
    Bytes extra;  // after the 16 common bytes
};

Bytes fmtBody(const Fmt& f) {
    Bytes b;
    put16(b, f.formatTag);
    put16(b, f.channels);
    put32(b, f.rate);
    put32(b, f.byteRate.value_or(f.rate * f.blockAlign));
    put16(b, f.blockAlign);
    put16(b, f.bits);
    b.insert(b.end(), f.extra.begin(), f.extra.end());
    return b;
}

Bytes wav(const Fmt& f, const Bytes& data, const std::vector<std::pair<const char*, Bytes>>& before = {}) {
    Bytes b;
    tag(b, "RIFF");
    put32(b, 0);
    tag(b, "WAVE");
    for (const auto& [id, body] : before) {
        chunk(b, id, body);
        if (body.size() % 2) b.push_back(0);
    }
    chunk(b, "fmt ", fmtBody(f));
    chunk(b, "data", data);
    return b;
}

Bytes extensible(unsigned validBits, std::uint8_t subtype) {
    Bytes e;
    put16(e, 22);
    put16(e, validBits);
    put32(e, 4);
    const std::uint8_t guid[16] = {subtype, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    e.insert(e.end(), guid, guid + 16);
    return e;
}

std::string readError(const TempDir& dir, const Bytes& bytes, bool samples = false) {
    const std::string path = dir.file("x.wav");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    try {
        WavReader reader(path);
        if (!samples) return "(header ok)";
        reader.readAll();
        return "(samples ok)";
    } catch (const WavError& e) {
        return e.what();
    }
}

std::vector<float> readSamples(const TempDir& dir, const Bytes& bytes) {
    const std::string path = dir.file("x.wav");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    WavReader reader(path);
    return reader.readAll();
}

TEST(WavReader, RejectsIllFormedHeadersWithTheirReason) {
    TempDir dir;
    const Bytes twoSamples = {0, 0, 0, 0};
    struct Case {
        Bytes file;
        const char* reason;
    };
    Bytes textFile = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    Bytes noWave = wav(Fmt{}, twoSamples);
    std::memcpy(noWave.data() + 8, "WAVX", 4);
    Bytes dataFirst;
    tag(dataFirst, "RIFF");
    put32(dataFirst, 0);
    tag(dataFirst, "WAVE");
    chunk(dataFirst, "data", twoSamples);
    Bytes shortFmt;
    tag(shortFmt, "RIFF");
    put32(shortFmt, 0);
    tag(shortFmt, "WAVE");
    chunk(shortFmt, "fmt ", Bytes(14, 0));
    const Case cases[] = {
        {textFile, "Ill-formed WAVE file: no RIFF tag found"},
        {noWave, "Ill-formed WAVE file: no WAVE tag found"},
        {dataFirst, "Ill-formed WAVE file: missing fmt chunk"},
        {shortFmt, "Ill-formed WAVE file: invalid fmt chunk size"},
        {wav(Fmt{.channels = 0}, twoSamples), "Ill-formed WAVE file: file contains zero channels"},
        {wav(Fmt{.blockAlign = 1, .bits = 16}, twoSamples), "Ill-formed WAVE file: sample bits exceeds size of sample"},
        {wav(Fmt{.byteRate = 1}, twoSamples), "Ill-formed WAVE file: inconsistent fmt chunk"},
        {wav(Fmt{.bits = 12}, twoSamples), "Ill-formed WAVE file: bits per sample is not a multiple of 8"},
        {wav(Fmt{.bits = 0}, twoSamples), "Ill-formed WAVE file: bits per sample is 0"},
        {wav(Fmt{.extra = Bytes(4, 0)}, twoSamples), "Ill-formed WAVE file: unexpected fmt chunk size"},
        {wav(Fmt{.blockAlign = 4, .bits = 32, .extra = {0, 0}}, twoSamples),
         "Ill-formed WAVE file: bits per sample is not 8 or 16"},
        {wav(Fmt{.formatTag = 3, .blockAlign = 4, .bits = 32, .extra = {2, 0}}, twoSamples),
         "Ill-formed WAVE file: unexpected WAVEFORMATEX size"},
        {wav(Fmt{.formatTag = 3, .blockAlign = 2, .bits = 16}, twoSamples),
         "Ill-formed WAVE file: bits per sample is not 32"},
        {wav(Fmt{.formatTag = 0xFFFE,
                 .extra =
                     [] {
                         Bytes e = extensible(16, 1);
                         e[0] = 20;
                         return e;
                     }()},
             twoSamples),
         "Ill-formed WAVE file: unexpected WAVEFORMATEXTENSIBLE size"},
        {wav(Fmt{}, {0, 0, 0}), "Ill-formed WAVE file: data chunk length is not a multiple of sample size"},
        {wav(Fmt{.channels = 2, .blockAlign = 4}, {0, 0, 0, 0, 0, 0}),
         "Ill-formed WAVE file: invalid data chunk length"},
        {wav(Fmt{.formatTag = 2}, twoSamples), "The wave format of the file is not supported."},
        {wav(Fmt{.formatTag = 0xFFFE, .extra = extensible(16, 9)}, twoSamples),
         "The wave format of the file is not supported."},
        {Bytes(textFile.begin(), textFile.begin() + 2), "Failed to read enough bytes."},
    };
    for (const auto& c : cases) EXPECT_EQ(readError(dir, c.file), c.reason);

    EXPECT_EQ(readError(dir, {}), "Failed to read enough bytes.");
    dir.file("none");
    try {
        WavReader reader(dir.file("missing.wav"));
        FAIL();
    } catch (const WavError& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

TEST(WavReader, ConvertsEverySampleEncoding) {
    TempDir dir;
    const auto eight = readSamples(dir, wav(Fmt{.blockAlign = 1, .bits = 8}, {0, 128, 255, 0}));
    EXPECT_EQ(eight, (std::vector<float>{-1.0f, 0.0f, 0.9921875f, -1.0f}));

    const auto sixteen = readSamples(dir, wav(Fmt{}, {0x00, 0x80, 0xff, 0x7f}));
    EXPECT_EQ(sixteen, (std::vector<float>{-1.0f, 0.999969482421875f}));

    Bytes f;
    const float values[] = {1.5f, -0.25f};
    f.resize(8);
    std::memcpy(f.data(), values, 8);
    EXPECT_EQ(readSamples(dir, wav(Fmt{.formatTag = 3, .blockAlign = 4, .bits = 32}, f)),
              (std::vector<float>{1.5f, -0.25f}));

    // 24 bits in 3 bytes, in 4 bytes (the fourth ignored) and 32 bits.
    EXPECT_EQ(
        readSamples(dir, wav(Fmt{.blockAlign = 3, .bits = 24, .extra = {0, 0}}, {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f})),
        (std::vector<float>{-1.0f, 8388607.0f / 8388608.0f}));
    EXPECT_EQ(readSamples(dir, wav(Fmt{.formatTag = 0xFFFE, .blockAlign = 4, .bits = 32, .extra = extensible(24, 1)},
                                   {0x00, 0x00, 0x40, 0x99})),
              (std::vector<float>{0.5f}));
    EXPECT_EQ(readSamples(dir, wav(Fmt{.blockAlign = 4, .bits = 32}, {0x00, 0x00, 0x00, 0xc0})),
              (std::vector<float>{-0.5f}));

    // Chunks before the format (an odd one with its pad byte, a fact chunk longer than its count).
    const auto padded = readSamples(dir, wav(Fmt{}, {0x00, 0x40}, {{"LIST", Bytes(5, 'x')}, {"fact", Bytes(8, 1)}}));
    EXPECT_EQ(padded, (std::vector<float>{0.5f}));
}

TEST(WavReader, SampleProblemsSurfaceWhenTheSamplesAreRead) {
    TempDir dir;
    // 20 valid bits in 3-byte containers, 16-bit samples in 4-byte ones, and a data chunk cut short.
    EXPECT_EQ(
        readError(dir,
                  wav(Fmt{.formatTag = 0xFFFE, .blockAlign = 3, .bits = 24, .extra = extensible(20, 1)}, {1, 2, 3}),
                  true),
        "The wave format of the file is not supported.");
    EXPECT_EQ(
        readError(dir,
                  wav(Fmt{.formatTag = 0xFFFE, .blockAlign = 4, .bits = 32, .extra = extensible(16, 1)}, {1, 2, 3, 4}),
                  true),
        "The sample has more bits than the destination type.");
    // A valid-bits field far wider than any sample, over no samples: the scale it would give is
    // never computed (a shift by 199 bits before).
    EXPECT_EQ(readError(dir, wav(Fmt{.formatTag = 0xFFFE, .extra = extensible(200, 1)}, {}), true), "(samples ok)");
    Bytes cut = wav(Fmt{}, {1, 2, 3, 4});
    cut.resize(cut.size() - 2);
    EXPECT_EQ(readError(dir, cut, false), "(header ok)");
    EXPECT_EQ(readError(dir, cut, true), "Failed to read enough bytes.");
}

TEST(ModelMetadata, ReadsMetadataPropsAndLetsTheLastEntryWin) {
    Bytes model = {0x08, 0x08};  // ir_version 8
    const auto entry = [&](const std::string& k, const std::string& v) {
        Bytes e = {0x0A, static_cast<std::uint8_t>(k.size())};
        e.insert(e.end(), k.begin(), k.end());
        e.push_back(0x12);
        e.push_back(static_cast<std::uint8_t>(v.size()));
        e.insert(e.end(), v.begin(), v.end());
        model.push_back(0x72);
        model.push_back(static_cast<std::uint8_t>(e.size()));
        model.insert(model.end(), e.begin(), e.end());
    };
    entry("framework", "wespeaker");
    entry("language", "en");
    entry("language", "de");
    model.insert(model.end(), cmnMetadataEntry().begin(), cmnMetadataEntry().end());
    const auto metadata = readOnnxMetadata(model);
    EXPECT_EQ(metadata.at("framework"), "wespeaker");
    EXPECT_EQ(metadata.at("language"), "de");
    EXPECT_EQ(metadata.at("feature_normalize_type"), "global-mean");

    Bytes truncated = model;
    truncated.resize(truncated.size() - 3);
    EXPECT_THROW(readOnnxMetadata(truncated), ChainError);
    EXPECT_THROW(readOnnxMetadata(Bytes{0x0B, 0x00}), ChainError);  // a group, never in ONNX
}

TEST(ModelMetadata, ChecksWhatTheLibraryWouldDieOn) {
    const std::map<std::string, std::string> seg = {{"sample_rate", "16000"},
                                                    {"window_size", "160000"},
                                                    {"receptive_field_size", "991"},
                                                    {"receptive_field_shift", "270"},
                                                    {"num_speakers", "3"},
                                                    {"powerset_max_classes", "2"},
                                                    {"num_classes", "7"}};
    EXPECT_NO_THROW(checkSegmentationMetadata(seg));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"num_classes", ""},
                                                                                     {"num_classes", "6"},
                                                                                     {"window_size", "many"},
                                                                                     {"sample_rate", "0"},
                                                                                     {"powerset_max_classes", "3"},
                                                                                     {"receptive_field_shift", "-1"}}) {
        auto broken = seg;
        if (value.empty()) broken.erase(key);
        else broken[key] = value;
        EXPECT_THROW(checkSegmentationMetadata(broken), ChainError) << key << "=" << value;
    }

    const std::map<std::string, std::string> emb = {{"framework", "wespeaker"},
                                                    {"output_dim", "256"},
                                                    {"sample_rate", "16000"},
                                                    {"normalize_samples", "0"},
                                                    {"language", "English"}};
    EXPECT_NO_THROW(checkEmbeddingMetadata(emb));
    auto cmn = emb;
    cmn["feature_normalize_type"] = "global-mean";
    EXPECT_NO_THROW(checkEmbeddingMetadata(cmn));
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"framework", "nemo"},
                                                          {"language", ""},
                                                          {"output_dim", "0"},
                                                          {"feature_normalize_type", "utterance"},
                                                          {"normalize_samples", "x"}}) {
        auto broken = emb;
        broken[key] = value;
        EXPECT_THROW(checkEmbeddingMetadata(broken), ChainError) << key << "=" << value;
    }
}

TEST(Embedding, CmnEntryAndCopyNames) {
    const auto entry = cmnMetadataEntry();
    ASSERT_EQ(entry.size(), 39u);
    EXPECT_EQ(entry[0], 0x72);
    EXPECT_EQ(entry[1], 0x25);
    EXPECT_EQ(std::string(entry.begin() + 4, entry.begin() + 26), "feature_normalize_type");
    EXPECT_EQ(entry[27], 0x0B);
    EXPECT_EQ(std::string(entry.begin() + 28, entry.end()), "global-mean");

    const Bytes model = {1, 2, 3};
    const std::string hash = cmnCopyName("x", model).substr(2, 16);
    EXPECT_EQ(cmnCopyName("/models/emb.onnx", model), "emb-" + hash + ".cmn.onnx");
    EXPECT_EQ(cmnCopyName("model", model), "model-" + hash + ".cmn.onnx");
    EXPECT_EQ(cmnCopyName("/m/a.b.onnx", model), "a.b-" + hash + ".cmn.onnx");
    EXPECT_EQ(cmnCopyName("/m/.hidden", model), ".hidden-" + hash + ".cmn.onnx");
    EXPECT_EQ(cmnCopyName("/m/", model), "embedding-" + hash + ".cmn.onnx");
    EXPECT_NE(cmnCopyName("emb.onnx", Bytes{1, 2, 4}), cmnCopyName("emb.onnx", model));  // contents decide
}

TEST(Embedding, RoundsToFiveDecimalsHalvesAwayFromZero) {
    EXPECT_EQ(roundTo5(0.123456f), 0.12346f);
    EXPECT_EQ(roundTo5(0.000005f), 0.00001f);
    EXPECT_EQ(roundTo5(-0.000005f), -0.00001f);
    EXPECT_EQ(roundSeconds(74000.0f / 16000.0f), 4.63f);
    EXPECT_EQ(static_cast<double>(roundSeconds(4.625f)), 4.630000114440918);
    EXPECT_EQ(roundSeconds(0.0f), 0.0f);
}

TEST(VoicePrints, TurnWindowsSpreadEvenly) {
    using R = std::vector<std::pair<std::size_t, std::size_t>>;
    const auto pairs = [](const std::vector<SampleRange>& w) {
        R out;
        for (const auto& r : w) out.emplace_back(r.first, r.last);
        return out;
    };
    EXPECT_EQ(pairs(turnWindows(160000, 16000)), (R{{0, 96000}, {32000, 128000}, {64000, 160000}}));
    EXPECT_EQ(pairs(turnWindows(144000, 16000)), (R{{0, 144000}}));
    EXPECT_EQ(pairs(turnWindows(144001, 16000)).size(), 3u);
    EXPECT_EQ(pairs(turnWindows(800, 16000)), (R{{0, 800}}));
}

TEST(VoicePrints, CoverMergesAndChoosesCoveredWindows) {
    const auto cover = speechCover({{5.0f, 6.0f}, {0.0f, 2.0f}, {1.5f, 3.0f}, {3.0f, 4.0f}});
    EXPECT_EQ(cover, (std::vector<std::pair<float, float>>{{0.0f, 4.0f}, {5.0f, 6.0f}}));

    // Windows of 1 s at 0-1, 4.2-5.2 (0.2 s covered) and 5.5-6.5 (0.5 s covered).
    const std::vector<SampleRange> windows = {{0, 16000}, {67200, 83200}, {88000, 104000}};
    const auto chosen = coveredWindows(windows, 0, 16000, cover);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, 0u);
    // None reaches 1 s: the one with the most speech; on a tie the later one.
    const auto best = coveredWindows({{67200, 83200}, {88000, 104000}}, 0, 16000, cover);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].first, 88000u);
    const auto tie = coveredWindows({{64000, 72000}, {96000, 104000}}, 0, 16000, {{0.0f, 10.0f}});
    EXPECT_EQ(tie.at(0).first, 96000u);
}

TEST(VoicePrints, SpeakerWindowsFromSpansAndPool) {
    const float sr = 16000;
    using P = std::vector<std::pair<std::size_t, std::size_t>>;
    // Each window as its pieces of a recording of 20 s.
    const auto windows = [&](const std::vector<std::array<float, 2>>& spans) {
        RecordingWindows out;
        speakerWindows(spans, sr, 20 * 16000, out);
        std::vector<P> pieces;
        for (std::size_t w = 0; w < out.size(); ++w) {
            pieces.emplace_back();
            for (const auto& p : out.pieces(w)) pieces.back().emplace_back(p.first, p.last);
        }
        return pieces;
    };
    using W = std::vector<P>;
    EXPECT_EQ(windows({{0.0f, 4.0f}}), (W{{{0, 48000}}}));
    EXPECT_EQ(windows({{0.0f, 4.5f}}), (W{{{0, 48000}}, {{48000, 72000}}}));
    EXPECT_EQ(windows({{0.0f, 4.625f}}), (W{{{0, 48000}}, {{48000, 74000}}}));
    EXPECT_EQ(windows({{1.0f, 1.6f}, {2.0f, 2.6f}, {3.0f, 3.6f}}),
              (W{{{16000, 25600}, {32000, 41600}, {48000, 57600}}}));
    EXPECT_EQ(windows({{1.0f, 1.6f}, {2.0f, 2.5f}}), (W{}));
    EXPECT_EQ(windows({{-2.0f, 2.0f}, {19.0f, 40.0f}, {5.0f, 5.0f}, {7.0f, 6.0f}}),
              (W{{{0, 32000}}}));  // 19-20 s is short
    EXPECT_EQ(windows({{-2.0f, 2.0f}, {17.0f, 40.0f}}), (W{{{0, 32000}}, {{272000, 320000}}}));
    EXPECT_EQ(windows({{std::nanf(""), 2.0f}}), (W{{{0, 32000}}}));
    // The pool in span order, whatever the spans' order in the file: its windows of 3 s cut across
    // the short spans, and the remainder under 1.5 s is dropped.
    EXPECT_EQ(windows({{10.0f, 11.4f}, {2.0f, 3.0f}, {0.0f, 1.4f}, {2.5f, 3.9f}, {5.0f, 5.5f}, {8.0f, 8.5f}}),
              (W{{{160000, 182400}, {32000, 48000}, {0, 9600}},
                 {{9600, 22400}, {40000, 62400}, {80000, 88000}, {128000, 132800}}}));
}

TEST(VoicePrints, EnergyGateAndThinning) {
    using K = std::vector<std::size_t>;
    // Median 1.0: 0.1 is below 0.15 of it, pure silence never passes.
    EXPECT_EQ(gateAndThin({1.0f, 0.1f, 0.0f, 2.0f, 1.5f}), (K{0, 3, 4}));
    EXPECT_EQ(gateAndThin({0.0f, 0.0f, 0.0f}), K{});
    EXPECT_EQ(gateAndThin({std::nanf(""), 1.0f, 1.0f}), (K{1, 2}));
    EXPECT_EQ(gateAndThin({}), K{});

    std::vector<float> levels;
    for (int i = 10; i <= 40; ++i) levels.push_back(static_cast<float>(i));
    K kept = gateAndThin(levels);
    ASSERT_EQ(kept.size(), 30u);
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), 29u);  // the 31st is dropped
    levels.assign(60, 1.0f);
    kept = gateAndThin(levels);
    ASSERT_EQ(kept.size(), 30u);
    EXPECT_EQ(kept[1], 2u);
    EXPECT_EQ(kept[29], 58u);

    const std::vector<float> window(100, 0.5f);
    EXPECT_EQ(windowRms(window), 0.5f);
    EXPECT_EQ(windowRms({}), 0.0f);
}

// A window's speakers as prints pointing mostly along one axis each (`voices`: the axis, or -1
// for a speaker without a print), with a little of `blend` mixed in.
std::vector<SpeakerJoin::WindowSpeaker> window(const std::vector<int>& voices, float blend = 0.1f) {
    std::vector<SpeakerJoin::WindowSpeaker> out;
    for (const int v : voices) {
        SpeakerJoin::WindowSpeaker s;
        s.seconds = 30;
        if (v >= 0) {
            std::vector<float> print(4, blend);
            print[static_cast<std::size_t>(v)] = 1.0f;
            s.print = print;
        }
        out.push_back(s);
    }
    return out;
}

TEST(SpeakerJoin, WindowsSpeakersMeetTheRecordingsByTheirPrints) {
    using Ids = std::vector<std::int32_t>;
    SpeakerJoin join(0.5f, 0);
    EXPECT_EQ(join.join(window({0, 1})), (Ids{0, 1}));
    // The same voices in the other order, then with a third voice: the first two keep their numbers.
    EXPECT_EQ(join.join(window({1, 0})), (Ids{1, 0}));
    EXPECT_EQ(join.join(window({2, 1, 0})), (Ids{2, 1, 0}));
    // Two of a window's speakers close to one voice are that voice: the library split it.
    EXPECT_EQ(join.join(window({0, 0})), (Ids{0, 0}));
    // No print: a speaker of its own, never joined.
    EXPECT_EQ(join.join(window({-1, 1})), (Ids{3, 1}));
    EXPECT_EQ(join.join(window({-1})), (Ids{4}));
    join.finish();
    for (std::int32_t id = 0; id < 5; ++id) EXPECT_EQ(join.resolve(id), id);

    // The threshold is a cosine distance; 0 is the library's default of 0.5. Prints at 45 degrees
    // (distance 0.29) are one voice under 0.5 and two under 0.2.
    const auto diagonal = [](float x, float y) {
        return std::vector<SpeakerJoin::WindowSpeaker>{{std::vector<float>{x, y}, 10}};
    };
    for (const auto& [threshold, apart] :
         std::vector<std::pair<float, bool>>{{0.5f, false}, {0.0f, false}, {0.2f, true}}) {
        SpeakerJoin j(threshold, 0);
        j.join(diagonal(1, 0));
        EXPECT_EQ(j.join(diagonal(1, 1))[0], apart ? 1 : 0) << threshold;
    }
}

TEST(SpeakerJoin, AFixedCountMergesTheClosestSpeakers) {
    SpeakerJoin join(0.5f, 2);
    EXPECT_EQ(join.join(window({0, 1})), (std::vector<std::int32_t>{0, 1}));
    // A window in which the library had to split one voice in two, and one with a third voice
    // that lies nearer the first: each ends as one of the two.
    const auto split = join.join(window({0, 0}));
    EXPECT_EQ(join.resolve(split[0]), 0);
    EXPECT_EQ(join.resolve(split[1]), 0);
    std::vector<SpeakerJoin::WindowSpeaker> third = window({2});
    (*third[0].print)[0] = 0.8f;
    EXPECT_EQ(join.resolve(join.join(third)[0]), 0);
    EXPECT_EQ(join.resolve(join.join(window({1}))[0]), 1);
}

// Speakers that the first windows made apart but the recording shows to be one voice (each half
// found where the other was not yet known) are one at the end, with or without a count; a count
// keeps that many, and voices farther apart than the threshold stay apart.
TEST(SpeakerJoin, SpeakersWithinTheThresholdOfOneAnotherAreMergedAtTheEnd) {
    const auto print = [](float x, float y, float z) {
        return SpeakerJoin::WindowSpeaker{std::vector<float>{x, y, z}, 10};
    };
    for (const auto& [count, threshold, want] : std::vector<std::tuple<int, float, std::vector<std::int32_t>>>{
             {0, 0.5f, {0, 0, 2}}, {0, 0.1f, {0, 1, 2}}, {2, 0.5f, {0, 0, 2}}, {3, 0.5f, {0, 1, 2}}}) {
        SpeakerJoin join(threshold, count);
        // Two halves of one voice at 35 degrees (cosine distance 0.18) in one window, then a voice
        // at right angles to both.
        const auto first = join.join({print(1, 0, 0), print(1, 0.7f, 0)});
        const auto second = join.join({print(0, 0, 1)});
        join.finish();
        const std::vector<std::int32_t> got{join.resolve(first[0]), join.resolve(first[1]), join.resolve(second[0])};
        EXPECT_EQ(got, want) << count << " / " << threshold;
    }
}

// Meetings of 1, 4 and 20 hours in ten-minute windows, as prints: four voices with speech
// throughout, one of whom speaks in the second and the next to last hour only, and windows in
// which the library splits one voice into two clusters. Every voice is one speaker in every
// window, and the count is the true one, whatever the length.
TEST(SpeakerJoin, LongMeetingsKeepOneSpeakerAVoiceAcrossEveryWindow) {
    constexpr int kDims = 32;
    std::mt19937 rng(5);
    const auto direction = [&] { return tavro::testsupport::randomDirection(rng, kDims); };
    std::vector<std::vector<float>> voices;
    for (int v = 0; v < 4; ++v) voices.push_back(direction());
    // A voice heard in one window: its own direction and a window's worth of variation (cosine
    // distance about 0.1 from the voice; a split half about 0.25 from the other half).
    const auto heard = [&](int voice, float spread) {
        const auto noise = direction();
        std::vector<float> print(kDims);
        for (int d = 0; d < kDims; ++d) print[d] = voices[voice][d] + spread * noise[d];
        return SpeakerJoin::WindowSpeaker{print, 60};
    };
    for (const int hours : {1, 4, 20}) {
        SpeakerJoin join(0.5f, 0);
        const int windows = hours * 6;
        std::vector<std::pair<int, std::int32_t>> heardAs;  // voice, id
        for (int w = 0; w < windows; ++w) {
            const int hour = w / 6;
            std::vector<int> present{0, 1, 2};
            // The fourth voice leaves for hours and comes back (in an hour's meeting, for most of it).
            if (hours == 1 ? w == 1 || w == windows - 2 : hour == 1 || hour == hours - 2) present.push_back(3);
            std::vector<int> who;
            std::vector<SpeakerJoin::WindowSpeaker> speakers;
            for (const int v : present) {
                if (w % 5 == 2 && v == w % 3) {
                    // Split in two: the halves lie apart, each near the voice.
                    for (int half = 0; half < 2; ++half) who.push_back(v), speakers.push_back(heard(v, 0.6f));
                } else {
                    who.push_back(v), speakers.push_back(heard(v, 0.45f));
                }
            }
            const auto ids = join.join(speakers);
            for (std::size_t i = 0; i < ids.size(); ++i) heardAs.emplace_back(who[i], ids[i]);
        }
        join.finish();
        std::map<int, std::set<std::int32_t>> idsOf;
        std::set<std::int32_t> all;
        for (const auto& [voice, id] : heardAs) idsOf[voice].insert(join.resolve(id)), all.insert(join.resolve(id));
        EXPECT_EQ(all.size(), 4u) << hours << " h";
        for (const auto& [voice, ids] : idsOf) EXPECT_EQ(ids.size(), 1u) << hours << " h, voice " << voice;
    }
}

// Whatever numbers a result carries, its speakers are 0 to n-1 in the order of those numbers and
// its count is n: a library count that names unused numbers, or a result without spans, says so.
TEST(DiarizationRun, SpeakersAreNumberedWithoutGapsAndCounted) {
    for (const auto& [before, reported, after] : std::vector<std::tuple<std::vector<int>, int, std::vector<int>>>{
             {{0, 1, 3, 5, 6, 3, 0}, 5, {0, 1, 2, 3, 4, 2, 0}},
             {{4, 2, 4}, 2, {1, 0, 1}},
             {{0, 1, 0}, 2, {0, 1, 0}},
             {std::vector<int>{}, 3, std::vector<int>{}}}) {
        DiarizationRun run;
        run.numSpeakers = reported;
        for (std::size_t i = 0; i < before.size(); ++i)
            run.segments.push_back(Segment{static_cast<float>(i), static_cast<float>(i) + 0.5f, before[i]});
        compactSpeakers(run);
        std::vector<int> got;
        for (const auto& s : run.segments) got.push_back(s.speaker);
        EXPECT_EQ(got, after);
        EXPECT_EQ(run.numSpeakers, after.empty() ? 0 : *std::max_element(after.begin(), after.end()) + 1);
    }
}

// What is embedded again of a diarization: each span from its start in slices a tenth of a window
// longer each time, up to whole windows, never shorter than the shortest, every speaker's first
// span before any speaker's second, and no more samples than the audio holds. At 100 samples a
// second, with windows of 300 and slices of at least 10.
TEST(DiarizationRun, ClusteredSlicesGrowAWindowTenthAtATimeWithinOnePass) {
    using Slices = std::vector<std::pair<std::size_t, std::size_t>>;
    const std::vector<std::tuple<std::vector<Segment>, std::size_t, Slices>> cases{
        {{{0.0f, 4.0f, 0}}, 1000, {{0, 30}, {30, 90}, {90, 180}, {180, 300}, {300, 400}}},
        // A long span goes on in whole windows; its last 6 samples are too short to be a slice.
        {{{0.0f, 19.5625f, 0}},
         3000,
         {{0, 30},
          {30, 90},
          {90, 180},
          {180, 300},
          {300, 450},
          {450, 630},
          {630, 840},
          {840, 1080},
          {1080, 1350},
          {1350, 1650},
          {1650, 1950}}},
        {{{0.0f, 0.0625f, 0}, {1.0f, 1.5f, 1}}, 1000, {{100, 130}, {130, 150}}},
        // Speaker 1's span comes before speaker 0's second, which the budget of 200 cuts short.
        {{{0.0f, 0.875f, 0}, {0.875f, 1.375f, 0}, {1.25f, 2.0f, 1}},
         200,
         {{0, 30}, {30, 87}, {125, 155}, {155, 200}, {87, 117}}},
        // Times out of order or outside the audio.
        {{{2.0f, 1.0f, 0}, {-1.0f, 0.25f, 1}, {5.0f, 9.0f, 2}}, 400, {{0, 25}}},
    };
    for (const auto& [segments, samples, expected] : cases) {
        Slices got;
        for (const auto& slice : clusteredSlices(segments, 100.0f, samples, 10, 300))
            got.emplace_back(slice.first, slice.last);
        EXPECT_EQ(got, expected) << segments.size() << " segments, " << samples << " samples";
    }
}

// What is embedded before the library runs: the loudest run of one to ten tenths of a window,
// starting on a tenth, none shorter than the shortest, and nothing of silence. Windows of 100.
TEST(DiarizationRun, LoudestSlicesAreTheLoudestRunOfEachLength) {
    using Slices = std::vector<std::pair<std::size_t, std::size_t>>;
    std::vector<float> loud(200, 0.0f);
    std::fill(loud.begin() + 50, loud.begin() + 80, 0.5f);
    const std::vector<float> silent(200, 0.0f);
    const std::vector<std::tuple<const std::vector<float>*, std::size_t, std::size_t, Slices>> cases{
        {&loud,
         10,
         100,
         {{50, 60}, {50, 70}, {50, 80}, {40, 80}, {30, 80}, {20, 80}, {10, 80}, {0, 80}, {0, 90}, {0, 100}}},
        {&loud, 35, 100, {{40, 80}, {30, 80}, {20, 80}, {10, 80}, {0, 80}, {0, 90}, {0, 100}}},
        {&loud, 10, 500, {{50, 100}, {0, 100}, {0, 150}, {0, 200}}},  // only as long as the samples
        {&silent, 10, 100, {}},
        {&loud, 1, 5, {}},
    };
    for (const auto& [samples, shortest, window, expected] : cases) {
        Slices got;
        for (const auto& slice : loudestSlices(*samples, shortest, window)) got.emplace_back(slice.first, slice.last);
        EXPECT_EQ(got, expected) << "shortest " << shortest << ", window " << window;
    }
}

// The samples in any pieces and after a rewind are those of one read of the whole file, which are
// those of one call of the resampler over all of it.
TEST(RecordingReader, PiecesAndARewindGiveTheWholeFilesSamples) {
    TempDir dir;
    const std::size_t frames = 3 * 44100 + 17;
    const auto stereo = tavro::testsupport::toneFrames(frames, 44100, {440, 1000}, 0.25);
    const std::string path = dir.file("stereo.wav");
    tavro::testsupport::writeWav(path, stereo, 2, 44100);
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float l = static_cast<float>(std::lround(stereo[2 * f] * 32767.0)) / 32768.0f;
        const float r = static_cast<float>(std::lround(stereo[2 * f + 1] * 32767.0)) / 32768.0f;
        mono[f] = (l + r) / 2.0f;
    }
    const std::vector<float> whole = resample(mono, 44100, 16000);

    RecordingReader audio(path, 16000);
    std::vector<float> pieces;
    for (std::size_t n = 1; audio.read(pieces, n) > 0; n = n * 3 + 1) {
    }
    EXPECT_TRUE(audio.atEnd());
    EXPECT_EQ(pieces, whole);
    audio.rewind();
    std::vector<float> again;
    EXPECT_EQ(audio.read(again, whole.size() + 100), whole.size());
    EXPECT_EQ(again, whole);
    EXPECT_EQ(audio.read(again, 1), 0u);

    const std::string empty = dir.file("empty.wav");
    tavro::testsupport::writeWav(empty, {}, 1, 16000);
    RecordingReader none(empty, 16000);
    std::vector<float> out;
    try {
        none.read(out, 10);
        ADD_FAILURE() << "an empty file gave no error";
    } catch (const ChainError& e) {
        EXPECT_EQ(e.text(), "audio file contains no samples");
    }
}

// Every window comes once with the samples of its pieces, whatever their order and overlap, also
// when no more than one window of several pieces may be held at a time (the others then wait for
// further readings); windows of one piece come in the order they start. A recording that ends
// before a window does is the file's error.
TEST(RecordingWindows, EachWindowGetsItsPiecesOnce) {
    TempDir dir;
    const std::string path = dir.file("stereo.wav");
    tavro::testsupport::writeWav(path, tavro::testsupport::toneFrames(5 * 44100, 44100, {440, 1000}, 0.25), 2, 44100);
    RecordingReader audio(path, 16000);
    std::vector<float> whole;
    audio.read(whole, SIZE_MAX);

    RecordingWindows windows;
    std::vector<std::vector<float>> expected;
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> at(0, whole.size() - 1), length(1, 6000), count(1, 5);
    for (int i = 0; i < 300; ++i) {
        std::vector<SampleRange> pieces;
        expected.emplace_back();
        for (std::size_t k = count(rng); k > 0; --k) {
            const std::size_t first = at(rng), last = std::min(whole.size(), first + length(rng));
            pieces.push_back({first, last});
            expected.back().insert(expected.back().end(), whole.begin() + static_cast<long>(first),
                                   whole.begin() + static_cast<long>(last));
        }
        windows.add(pieces);
    }
    const SampleRange tail{whole.size() - 1, whole.size()};
    windows.add({&tail, 1});
    expected.push_back({whole.back()});

    for (const std::size_t held : {kHeldWindowSamples, std::size_t{1}}) {
        SCOPED_TRACE(held);
        std::vector<int> visits(windows.size());
        std::size_t lastStart = 0;
        gatherWindows(
            audio, windows,
            [&](std::size_t w, std::span<const float> samples) {
                ++visits[w];
                EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected[w].begin(), expected[w].end()))
                    << "window " << w;
                if (windows.pieces(w).size() == 1) {
                    EXPECT_GE(windows.pieces(w)[0].first, lastStart) << "window " << w;
                    lastStart = windows.pieces(w)[0].first;
                }
            },
            held);
        EXPECT_EQ(visits, std::vector<int>(windows.size(), 1));
    }

    const SampleRange beyond{whole.size() - 10, whole.size() + 10};
    windows.add({&beyond, 1});
    try {
        gatherWindows(audio, windows, [](std::size_t, std::span<const float>) {});
        ADD_FAILURE() << "a window past the end was gathered";
    } catch (const ChainError& e) {
        EXPECT_EQ(e.text(), "failed to read WAV file: " + path + ": it held fewer samples when read again");
    }
}

TEST(CommandLine, NumbersAreDecimal) {
    EXPECT_EQ(parseDecimalInt32("-3"), -3);
    EXPECT_EQ(parseDecimalInt32("+3"), 3);
    EXPECT_EQ(parseDecimalInt32("2147483647"), 2147483647);
    for (const char* bad : {"2.5", "3000000000", "0x10", "", "3 ", "abc", "+-3"})
        EXPECT_FALSE(parseDecimalInt32(bad)) << bad;
    EXPECT_EQ(parseDecimalFloat("0.25"), 0.25f);
    EXPECT_EQ(parseDecimalFloat("1e-1"), 0.1f);
    for (const char* bad : {"abc", "", "0.5x", "0x1p3"}) EXPECT_FALSE(parseDecimalFloat(bad)) << bad;
}

TEST(Utf8, LossyConversionAndValidation) {
    EXPECT_EQ(utf8Lossy("a\xFF"
                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8Lossy("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(firstInvalidUtf8("ab\xED\xA0\x80"), 2u);  // a surrogate
    EXPECT_EQ(firstInvalidUtf8("\xE2\x82"), 0u);        // cut short
    EXPECT_FALSE(firstInvalidUtf8("\xF0\x9F\x98\x80 ok"));
}

}  // namespace
}  // namespace whospoke
