// The road of one dictation, as the host drives it: tapedeck records a microphone (a private
// PulseAudio source playing spoken words), its audio frames go to a vocalith-run daemon stream,
// and keysmith pastes the final text into a GTK text entry on a private X server, restoring the
// clipboard afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "testsupport/Orphan.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/PulseServer.hpp"
#include "testsupport/XvfbServer.hpp"
#include "testsupport/AudioFixtures.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavro::testsupport::binPath;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::models;
using vocalith_run::testing::tdtDir;

// Spoken words at 16 kHz, made by the speech synthesizer and converted by sox.
std::vector<float> spokenWords(const TempDir& dir, const std::string& words) {
    const std::string wav = dir.file("speech.wav");
    const std::string raw = dir.file("speech.f32");
    const std::string make = std::string(tavro::testsupport::kNoSoundServer) + "espeak-ng -w '" + wav + "' '" + words + "' && sox '" + wav +
                             "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw + "'";
    if (std::system(make.c_str()) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads tapedeck's frames, forwarding its audio to the daemon's stream, until an event arrives
// or the time is up.
std::optional<json> forwardUntilEvent(ProcessDriver& tapedeck, Daemon& daemon, std::uint32_t sid,
                                      std::size_t* forwarded, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto frame = tapedeck.readFrame(left);
        if (!frame) return std::nullopt;
        if (frame->type == 1) return json::parse(frame->text());
        std::vector<std::uint8_t> body(4 + frame->payload.size());
        for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sid >> (8 * i));
        std::copy(frame->payload.begin(), frame->payload.end(), body.begin() + 4);
        EXPECT_TRUE(daemon.process().writeFrame(2, body));
        *forwarded += frame->payload.size() / 2;
    }
}

TEST(DictationRoadTest, SpokenWordsReachTheFocusedEntryAndTheClipboardIsRestored) {
    TempDir dir;
    const auto speech = spokenWords(dir, "Please put this sentence into my notes.");
    ASSERT_GT(speech.size(), 16000u) << "no speech from espeak-ng and sox";

    tavro::testsupport::PulseServer pulse;
    std::vector<float> clip(8000, 0.0f);  // a moment of silence before the words
    clip.insert(clip.end(), speech.begin(), speech.end());
    tavro::testsupport::ToneSource mic(pulse, {.name = "dictation", .description = "Dictation Mic", .rate = 16000,
                                               .channels = 1, .format = "s16le", .clip = clip});

    // (3) the microphone, (4) the engine's stream.
    const std::string eouRoot = (models() / "eou" / "energy" / "parakeet-eou-streaming").string();
    Daemon daemon({"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", eouRoot});
    daemon.untilReady();
    ProcessOptions tapedeckOptions;
    tapedeckOptions.env = pulse.clientEnv();
    ProcessDriver tapedeck(binPath("tapedeck"), tapedeckOptions);
    ASSERT_TRUE(tapedeck.writeLine(R"({"command":"start","device_names":["Dictation Mic"]})"));
    std::size_t forwarded = 0;
    const auto config = forwardUntilEvent(tapedeck, daemon, 1, &forwarded);
    ASSERT_TRUE(config) << tapedeck.stderrText();
    EXPECT_EQ((*config)["type"], "audio-config");
    EXPECT_EQ((*config)["output_sample_rate"], 16000);
    daemon.send({{"id", "s"}, {"type", "stream-start"}, {"streamId", 1}});

    // Record until the clip has been played, then a second more, and stop the microphone.
    std::size_t afterClip = 0;
    while (afterClip < 16000) {
        const std::size_t before = forwarded;
        ASSERT_FALSE(forwardUntilEvent(tapedeck, daemon, 1, &forwarded, 100ms)) << "no event while recording";
        if (mic.clipPlayed()) afterClip += forwarded - before;
        ASSERT_LT(forwarded, clip.size() + 20u * 16000u) << "the clip never finished playing";
    }
    ASSERT_TRUE(tapedeck.writeLine(R"({"command":"stop"})"));
    const auto drained = forwardUntilEvent(tapedeck, daemon, 1, &forwarded);
    ASSERT_TRUE(drained);
    EXPECT_EQ((*drained)["type"], "drain-complete");
    tapedeck.closeStdin();
    EXPECT_EQ(tapedeck.wait(), 0);

    daemon.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 1}});
    std::string finalText;
    std::vector<std::string> types;
    for (;;) {
        const json line = daemon.next();
        ASSERT_FALSE(line.is_null()) << daemon.process().stderrText();
        types.push_back(line["type"]);
        if (line["type"] == "final") finalText = line["text"];
        if (line["type"] == "stream-ended") break;
    }
    EXPECT_EQ(types.front(), "stream-started");
    EXPECT_NE(std::find(types.begin(), types.end(), "partial"), types.end()) << "partials while the words were spoken";
    EXPECT_NE(std::find(types.begin(), types.end(), "segment"), types.end());
    ASSERT_FALSE(finalText.empty()) << "the words were recognised";

    // (6) the text goes into the focused application by paste; its clipboard comes back.
    tavro::testsupport::becomeSubreaper();
    tavro::testsupport::XvfbServer x;
    ProcessOptions appOptions;
    appOptions.args = {std::string(TAVRO_SOURCE_DIR) + "/vocalith-run/tests/fixtures/dictation_target.py", "--clipboard",
                       "before dictation"};
    appOptions.env = {{"DISPLAY", x.display()}, {"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}};
    ProcessDriver app("/usr/bin/python3", appOptions);
    ASSERT_EQ(app.readLine(20000ms), "ready") << app.stderrText();

    TempDir runtime;
    ProcessOptions keysmithOptions;
    keysmithOptions.args = {finalText};
    keysmithOptions.env = {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", runtime.path()}};
    keysmithOptions.stdinFromDevNull = true;
    ProcessDriver keysmith(binPath("keysmith"), keysmithOptions);
    EXPECT_EQ(keysmith.wait(15000ms), 0) << keysmith.stderrText();

    ASSERT_TRUE(app.writeLine("text"));
    const auto text = app.readLine(5000ms);
    ASSERT_TRUE(text);
    EXPECT_EQ(fromHex(text->substr(std::string("text ").size())), finalText);
    ASSERT_TRUE(app.writeLine("clipboard"));
    const auto clipboard = app.readLine(5000ms);
    ASSERT_TRUE(clipboard);
    EXPECT_EQ(fromHex(clipboard->substr(std::string("clipboard ").size())), "before dictation");
    app.closeStdin();
    EXPECT_EQ(app.wait(5000ms), 0);
    tavro::testsupport::reapChildrenNamed("keysmith");
}

}  // namespace
