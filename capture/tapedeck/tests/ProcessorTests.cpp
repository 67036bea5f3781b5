// The command processor over the scripted audio system with a virtual clock: device choice, start
// failures, stop and drain, and the stall watchdog's ladder.
#include "Rig.hpp"

using namespace tapedeck;
using namespace tapedeck::test;
using namespace std::chrono_literals;

namespace {
std::vector<std::string> only(const std::vector<std::string>& events, std::initializer_list<const char*> keep) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        for (const char* k : keep) {
            if (e == k) out.push_back(e);
        }
    }
    return out;
}
}  // namespace

TEST(Devices, ListAndConfigReplies) {
    Rig rig;
    rig.system->addDevice(fakeInput("Built-in Mic", 48000));
    auto nameless = fakeInput("x", 44100);
    nameless.device.name.reset();
    rig.system->addDevice(nameless);
    coreaudio::FakeDevice speaker;
    speaker.device.uid = "out";
    speaker.device.name = "Speakers";
    speaker.device.direction = coreaudio::AudioDevice::Direction::Output;
    rig.system->addDevice(speaker);
    rig.system->addDevice(fakeInput("Built-in Mic", 8000));  // duplicates are kept
    rig.system->setDefaultInput("uid:Built-in Mic");

    rig.handle(ListDevices{});
    rig.handle(GetDeviceConfig{"DEFAULT"});
    rig.handle(GetDeviceConfig{"nobody"});
    rig.handle(GetDeviceConfig{std::nullopt});
    rig.system->setEnumerationError("enumeration failed");
    rig.handle(ListDevices{});
    auto f = rig.frames();
    ASSERT_EQ(f.size(), 5u);
    auto text = [](const tapedeck::test::Frame& fr) { return std::string(fr.payload.begin(), fr.payload.end()); };
    EXPECT_EQ(text(f[0]), R"({"type":"device-list","devices":["Built-in Mic","Unknown Device","Built-in Mic"]})");
    EXPECT_EQ(text(f[1]), R"({"type":"audio-config","input_sample_rate":48000,"output_sample_rate":16000,"channels":1})");
    EXPECT_EQ(f[2].json()["input_sample_rate"], 16000);
    EXPECT_EQ(f[3].json()["input_sample_rate"], 48000);
    EXPECT_EQ(text(f[4]), R"({"type":"device-list","devices":[]})");
    EXPECT_FALSE(rig.processor->recordingRequested());
}

TEST(Devices, RankedChoiceCleaningAndFallbacks) {
    struct Case {
        std::vector<std::string> names;
        std::string recordsFrom;
        std::string logLine;  // empty: no fallback line at all
    };
    const Case cases[] = {
        {{"A", "B"}, "uid:B", "[tapedeck] Device 'A' unavailable; using rank-1 fallback 'B'"},
        {{"  B  ", "Default", ""}, "uid:B", ""},
        {{"default"}, "uid:Sys", ""},
        {{}, "uid:Sys", ""},
        {{"b"}, "uid:Sys", "[tapedeck] None of 1 ranked device(s) available (primary 'b'), falling back to system default"},
        {{"X", "Y", "C"}, "uid:C", "[tapedeck] Device 'X' unavailable; using rank-2 fallback 'C'"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.system->addDevice(fakeInput("Sys"));
        rig.system->addDevice(fakeInput("B"));
        rig.system->addDevice(fakeInput("C"));
        rig.system->setDefaultInput("uid:Sys");
        rig.start(c.names);
        ASSERT_EQ(rig.system->builtOn().size(), 1u) << c.names.size();
        EXPECT_EQ(rig.system->builtOn()[0], c.recordsFrom);
        const bool anyFallback = rig.logHas("unavailable; using rank-") || rig.logHas("None of ");
        if (c.logLine.empty()) {
            EXPECT_FALSE(anyFallback) << c.recordsFrom;
        } else {
            EXPECT_TRUE(rig.logHas(c.logLine)) << c.logLine;
        }
        EXPECT_TRUE(rig.logHas("[tapedeck] start: live with audio in "));
    }
}

TEST(Start, UnsupportedFormatFailsBeforeAnyOutputThenConnecting) {
    Rig rig;
    rig.system->addDevice(fakeInput("Pro Interface", 48000, true, coreaudio::SampleFormat::I24, 2));
    rig.system->setDefaultInput("uid:Pro Interface");
    rig.start({"Pro Interface"});
    EXPECT_EQ(rig.logCount("[tapedeck] start_capture failed: [tapedeck] Unsupported sample format i24"), 2u);
    EXPECT_TRUE(rig.logHas("[tapedeck] rebuilding audio host and retrying"));
    EXPECT_TRUE(rig.logHas("[tapedeck] could not build an input stream; watchdog will retry"));
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"capture-connecting"}));
    EXPECT_EQ(rig.system->hostsCreated(), 2u);  // the retry rebuilt the host
    EXPECT_TRUE(rig.processor->recordingRequested());
}

TEST(Start, NoDeviceAtAllReportsTheMissingInput) {
    Rig rig;
    rig.start({});
    EXPECT_EQ(rig.logCount("[tapedeck] CRITICAL: [tapedeck] Failed to find input device"), 2u);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"capture-connecting"}));
    rig.start({"Gone"});
    EXPECT_TRUE(rig.logHas("None of 1 ranked device(s) available (primary 'Gone')"));
}

TEST(Start, BuildAndPlayFailuresDrainTheirWriterBeforeTheRetry) {
    for (bool failBuild : {true, false}) {
        Rig rig;
        auto dev = fakeInput("Mic");
        dev.failBuild = failBuild;
        dev.failPlay = !failBuild;
        rig.system->addDevice(dev);
        rig.system->setDefaultInput("uid:Mic");
        rig.start({"Mic"});
        // Each failed attempt: its own audio-config, then its writer's drain-complete, never any audio.
        EXPECT_EQ(rig.stream(), (std::vector<std::string>{"audio-config", "drain-complete", "audio-config",
                                                          "drain-complete", "capture-connecting"}));
        EXPECT_EQ(rig.logCount(failBuild ? "[tapedeck] start_capture failed: device refused the stream"
                                         : "[tapedeck] stream.play() failed"),
                  2u);
        EXPECT_EQ(rig.system->openStreams(), 0u);
    }
}

TEST(Start, DeviceThatDeliversNothingIsKeptWaiting) {
    Rig rig;
    rig.system->addDevice(fakeInput("Mic", 16000, /*delivers=*/false));
    rig.system->setDefaultInput("uid:Mic");
    rig.start({"Mic"});
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"audio-config", "capture-connecting"}));
    EXPECT_TRUE(rig.logHas("[tapedeck] no audio yet after 70"));
    EXPECT_TRUE(rig.logHas(" — keeping stream, waiting for device"));
    EXPECT_GE(rig.clock->elapsed(), 700ms);
    EXPECT_TRUE(rig.processor->captureInstalled());
    // Audio that shows up later flows without any further event.
    rig.deliver("Mic", 320);
    ASSERT_TRUE(rig.waitFor([&] { return rig.stream().size() == 3; }));
    EXPECT_EQ(rig.stream().back(), "audio");
}

TEST(Stop, DrainsBeforeReturningAndResets) {
    Rig rig;
    rig.system->addDevice(fakeInput("Mic"));
    rig.system->setDefaultInput("uid:Mic");
    rig.handle(Stop{});  // idle stop: nothing at all
    EXPECT_TRUE(rig.frames().empty());
    EXPECT_TRUE(rig.log().empty());

    rig.start({"Mic"});
    rig.deliver("Mic", 160, 0.5f);
    rig.deliver("Mic", 160, -0.5f);
    // The audio thread's next buffer, once the stop is under way, carries the end marker.
    bool delivered = false;
    rig.clock->onSleep = [&] {
        if (!delivered) {
            delivered = true;
            rig.deliver("Mic", 160, 0.125f);
            // Let the writer finish (in real time) before the stop looks again.
            EXPECT_TRUE(rig.waitFor([&] { return rig.count("drain-complete") == 1; }));
        }
    };
    const auto t0 = rig.clock->elapsed();
    rig.handle(Stop{});
    rig.clock->onSleep = nullptr;
    ASSERT_TRUE(delivered);
    EXPECT_LT(rig.clock->elapsed() - t0, 2s);  // the writer's completion ended the wait early
    auto frames = rig.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2].samples(), std::vector<std::int16_t>(160, 4095));
    const auto s = rig.stream();
    EXPECT_EQ(s, (std::vector<std::string>{"audio-config", "audio", "audio", "audio", "audio", "drain-complete"}));
    EXPECT_EQ(rig.system->openStreams(), 0u);
    EXPECT_FALSE(rig.processor->recordingRequested());
    const auto before = rig.frames().size();
    rig.tick();
    rig.tick();
    EXPECT_EQ(rig.frames().size(), before);  // the watchdog is off once stopped
}

TEST(Capture, SlowOutputDropsWholeBlocksWithoutBlockingTheAudioThread) {
    Rig rig;
    auto dev = fakeInput("Mic");
    dev.deliverOnPlay.clear();
    rig.system->addDevice(dev);
    rig.system->setDefaultInput("uid:Mic");
    rig.start({"Mic"});  // waiting: no audio yet
    rig.sink->hold(true);
    rig.deliver("Mic", 160, 0.5f);  // the writer takes this one and then waits on the output
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) rig.deliver("Mic", 160, 0.25f);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // never waited for the writer
    rig.sink->hold(false);
    rig.handle(Stop{});
    std::size_t audio = 0, samples = 0;
    for (const auto& f : rig.frames()) {
        if (f.type != 2) continue;
        ++audio;
        samples += f.samples().size();
    }
    // The block in flight and at most 512 queued blocks; the rest were dropped whole.
    EXPECT_LE(audio, 1u + 512u);
    EXPECT_GE(audio, 512u);
    EXPECT_EQ(samples % 160, 0u);
    EXPECT_EQ(rig.events().back(), "drain-complete");
}

TEST(Stop, WithoutCallbacksGivesUpWaitingAfterTwoSeconds) {
    Rig rig;
    rig.system->addDevice(fakeInput("Mic"));
    rig.system->setDefaultInput("uid:Mic");
    rig.start({"Mic"});
    const auto t0 = rig.clock->elapsed();
    rig.handle(Stop{});
    EXPECT_GE(rig.clock->elapsed() - t0, 2s);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"audio-config", "drain-complete"}));
}

TEST(Watchdog, PausesBelowThresholdAreIgnoredLongerOnesRebuild) {
    Rig rig;
    rig.system->addDevice(fakeInput("Mic"));
    rig.system->setDefaultInput("uid:Mic");
    rig.start({"Mic"});
    rig.clock->advance(700ms);  // audio stopped 1200 ms before the tick
    rig.tick();
    EXPECT_EQ(rig.count("mic-stall"), 0u);
    rig.deliver("Mic");
    rig.tick();
    rig.tick();
    rig.tick();  // 1500 ms since the last audio
    ASSERT_EQ(rig.count("mic-stall"), 1u);
    for (const auto& f : rig.frames()) {
        if (f.type == 1 && f.eventType() == "mic-stall") {
            EXPECT_EQ(f.json()["gapMs"], 1500);
            EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()), R"({"gapMs":1500,"type":"mic-stall"})");
        }
    }
    EXPECT_TRUE(rig.logHas("[tapedeck] mid-recording stall: no frames for 1500ms — rebuilding capture"));
    // Repaired at once: stall, old writer's drain, new config, recovered.
    EXPECT_EQ(only(rig.events(), {"mic-stall", "drain-complete", "audio-config", "mic-stall-recovered"}),
              (std::vector<std::string>{"audio-config", "mic-stall", "drain-complete", "audio-config",
                                        "mic-stall-recovered"}));
    EXPECT_TRUE(rig.logHas("[tapedeck] capture rebuilt — audio flowing again"));
    EXPECT_EQ(rig.processor->failedAttempts(), 0u);
}

TEST(Watchdog, StreamErrorMarksTheCaptureStalledAtOnce) {
    Rig rig;
    rig.system->addDevice(fakeInput("USB Mic"));
    rig.system->addDevice(fakeInput("Built-in"));
    rig.system->setDefaultInput("uid:Built-in");
    rig.start({"USB Mic"});
    rig.system->removeDevice("uid:USB Mic");
    EXPECT_TRUE(rig.logHas("[tapedeck] Stream error: device removed"));
    rig.tick();
    std::int64_t gap = 0;
    for (const auto& f : rig.frames()) {
        if (f.type == 1 && f.eventType() == "mic-stall") gap = f.json()["gapMs"];
    }
    // Measured from the clock's epoch: the failure marker is far older than any real audio.
    EXPECT_GE(gap, rig.clock->monotonicMs() - 1);
    EXPECT_GT(gap, 1500);
    EXPECT_EQ(rig.count("mic-stall-recovered"), 1u);
    EXPECT_EQ(rig.system->builtOn().back(), "uid:Built-in");
    EXPECT_TRUE(rig.logHas("None of 1 ranked device(s) available (primary 'USB Mic')"));
}

TEST(Watchdog, FailingRestartsBackOffAndNotifyOnce) {
    Rig rig;
    rig.system->addDevice(fakeInput("Mic"));
    rig.system->setDefaultInput("uid:Mic");
    rig.start({"Mic"});
    rig.system->removeDevice("uid:Mic");
    rig.system->setDefaultInput(std::nullopt);

    auto failed = [&] { return rig.logCount("[tapedeck] stall recovery failed"); };
    int ticks = 0;
    for (; failed() < 2; ++ticks) rig.tick();
    EXPECT_EQ(rig.count("mic-stall-unrecovered"), 0u);
    for (; failed() < 3; ++ticks) rig.tick();
    EXPECT_EQ(rig.count("mic-stall-unrecovered"), 1u);  // right with the third failure
    for (; ticks < 90; ++ticks) rig.tick();  // 45 s in all
    std::size_t fallbacks = rig.logCount("[tapedeck] stall recovery: falling back to system default input");
    std::vector<std::string> failures;
    for (const auto& l : rig.log()) {
        if (l.rfind("[tapedeck] stall recovery failed", 0) == 0) failures.push_back(l);
    }
    ASSERT_GE(failures.size(), 5u);
    const char* expected[] = {
        "[tapedeck] stall recovery failed (attempt 1); retrying in 2s",
        "[tapedeck] stall recovery failed (attempt 2); retrying in 4s",
        "[tapedeck] stall recovery failed (attempt 3); retrying in 8s",
        "[tapedeck] stall recovery failed (attempt 4); retrying in 10s",
        "[tapedeck] stall recovery failed (attempt 5); retrying in 10s",
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(failures[i], expected[i]);
    // Failures at 0.5, 2.5, 6.5, 14.5, 24.5, 34.5 and 44.5 s: seven within 45 s of ticks, not more.
    EXPECT_EQ(failures.size(), 7u);
    EXPECT_EQ(fallbacks, failures.size());  // a ranked list gets the default-device step each time
    EXPECT_EQ(rig.count("mic-stall"), 1u);
    EXPECT_EQ(rig.count("mic-stall-unrecovered"), 1u);
    EXPECT_TRUE(rig.processor->recordingRequested());

    // The device returns: recovered, and the notice is armed again for a later series.
    rig.system->addDevice(fakeInput("Mic"));
    for (int i = 0; i < 21 && rig.count("mic-stall-recovered") == 0; ++i) rig.tick();
    EXPECT_EQ(rig.count("mic-stall-recovered"), 1u);
    EXPECT_EQ(rig.processor->failedAttempts(), 0u);
    rig.system->removeDevice("uid:Mic");
    for (int i = 0; i < 60; ++i) rig.tick();
    EXPECT_EQ(rig.count("mic-stall-unrecovered"), 2u);
}

TEST(Watchdog, DeviceThatNeverDeliversIsRebuiltWithoutBackoff) {
    Rig rig;
    rig.system->addDevice(fakeInput("Mic", 16000, /*delivers=*/false));
    rig.system->setDefaultInput("uid:Mic");
    rig.start({});
    for (int i = 0; i < 24; ++i) rig.tick();  // 12 s
    const auto rebuilds = rig.logCount("[tapedeck] no first frame after ");
    EXPECT_GE(rebuilds, 3u);
    EXPECT_LE(rebuilds, 4u);
    EXPECT_EQ(rig.logCount("stall recovery failed"), 0u);
    EXPECT_EQ(rig.logCount("falling back to system default input"), 0u);  // empty list: no third call
    EXPECT_EQ(rig.count("mic-stall-unrecovered"), 1u);
    EXPECT_EQ(rig.count("mic-stall"), 0u);
    // Each rebuild: the old writer's drain, a new config, a new connecting notice.
    EXPECT_EQ(rig.count("drain-complete"), rebuilds);
    EXPECT_EQ(rig.count("audio-config"), rebuilds + 1);
    EXPECT_EQ(rig.count("capture-connecting"), rebuilds + 1);
    // The notice came with the third rebuild.
    auto ev = only(rig.events(), {"drain-complete", "mic-stall-unrecovered"});
    EXPECT_EQ(std::vector<std::string>(ev.begin(), ev.begin() + 4),
              (std::vector<std::string>{"drain-complete", "drain-complete", "drain-complete", "mic-stall-unrecovered"}));
}

TEST(Watchdog, RecordingWhoseStartFailedComesUpLater) {
    Rig rig;
    rig.start({"Mic"});
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"capture-connecting"}));
    rig.tick();  // still nothing: first failure, 2 s back-off
    EXPECT_EQ(rig.logCount("stall recovery failed (attempt 1)"), 1u);
    rig.system->addDevice(fakeInput("Mic"));
    rig.tick();
    EXPECT_EQ(rig.count("mic-stall-recovered"), 0u);  // the deadline has not passed
    for (int i = 0; i < 4; ++i) rig.tick();
    EXPECT_EQ(rig.count("mic-stall-recovered"), 1u);
    EXPECT_EQ(rig.count("mic-stall"), 0u);
}

TEST(Watchdog, CommandsKeepItFromRunning) {
    Rig rig;
    rig.system->addDevice(fakeInput("Mic"));
    rig.system->setDefaultInput("uid:Mic");
    rig.start({"Mic"});
    // The loop only ticks after half a second without commands; commands every 300 ms never tick.
    for (int i = 0; i < 10; ++i) {
        rig.clock->advance(300ms);
        rig.handle(GetDeviceConfig{std::nullopt});
    }
    EXPECT_EQ(rig.count("mic-stall"), 0u);
    rig.tick();
    EXPECT_EQ(rig.count("mic-stall"), 1u);
}

TEST(Loopback, ReportsMissingFeature) {
    Rig rig;
    rig.handle(StopLoopback{});
    EXPECT_TRUE(rig.frames().empty());
    EXPECT_EQ(rig.log(), (std::vector<std::string>{"[tapedeck] loopback capture stopped"}));
    rig.handle(StartLoopback{});
    rig.handle(StopLoopback{});
    auto f = rig.frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(std::string(f[0].payload.begin(), f[0].payload.end()),
              R"({"message":"System-audio loopback capture is only implemented on Windows","type":"loopback-error"})");
    EXPECT_TRUE(rig.logHas("[loopback] ERROR: System-audio loopback capture is only implemented on Windows"));
    EXPECT_TRUE(rig.logHas("[tapedeck] loopback capture started"));
    EXPECT_EQ(rig.logCount("[tapedeck] loopback capture stopped"), 3u);
}
