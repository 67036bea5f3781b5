// The daemon's answers to commands it cannot carry out: envelopes it cannot read, a mode or
// model that rules a command out, and a hub it cannot reach.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "hubserver/HubServer.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/MalformedAddresses.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::error;
namespace fs = std::filesystem;

TEST(DaemonCommandTest, EnvelopeErrorsAreAnsweredAndTheDaemonKeepsServing) {
    Daemon d({"--daemon", "--no-asr"});
    d.untilReady();
    const json malformed{{"type", "error"}, {"message", "Malformed command JSON"}};
    for (const char* body : {"", "[]", "5", "{\"id\":", "\"ping\""}) {
        d.sendRaw(body);
        EXPECT_EQ(d.next(), malformed) << body;
    }
    // Commands beyond the nesting or the length bound: the same answer, and the daemon goes on.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string ping = R"({"id":"x","type":"ping"})";
    for (const std::string& body : {R"({"type":"ping","id":)" + deep + "}", ping + std::string(5 << 20, ' ')}) {
        d.sendRaw(body);
        EXPECT_EQ(d.next(), malformed) << body.size();
    }
    EXPECT_EQ(d.ask({{"type", "ping"}}), (json{{"id", ""}, {"type", "pong"}}));
    EXPECT_EQ(d.ask({{"id", 7}, {"type", "ping"}}), (json{{"id", ""}, {"type", "pong"}}))
        << "a numeric id counts as absent";
    EXPECT_EQ(d.ask({{"id", "a"}}), error("a", "Unknown command type: "));
    EXPECT_EQ(d.ask({{"id", "b"}, {"type", "Ping"}}), error("b", "Unknown command type: Ping"));
    EXPECT_EQ(d.ask({{"id", "c"}, {"type", 3}}), error("c", "Unknown command type: "));
    // A word with a NUL, bidirectional marks and a line separator comes back whole, each as an escape.
    EXPECT_EQ(d.ask({{"id", "d"}, {"type", std::string("pi\0ng\xE2\x80\xAE\xE2\x81\xA6\xE2\x80\xA8x", 15)}}),
              error("d", "Unknown command type: pi\\u{0}ng\\u{202e}\\u{2066}\\u{2028}x"));
    // Audio frames that carry no stream or no session are ignored without output.
    ASSERT_TRUE(d.process().writeFrame(2, std::vector<std::uint8_t>{1, 2}));
    d.audio(99, {100, 200});
    EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
}

TEST(DaemonCommandTest, DiarizeOnlyModeAndUnloadableModelsAnswerWithTheirErrors) {
    TempDir dir;
    const std::string wav = dir.file("a.wav");
    tavro::testsupport::writeWav(wav, std::vector<float>(1600, 0.0f), 1, 16000);
    Daemon d({"--daemon", "--diarize-only"});
    d.untilReady();
    EXPECT_EQ(d.ask({{"id", "w"}, {"type", "warmup"}}), (json{{"id", "w"}, {"type", "warmed"}}));
    EXPECT_EQ(d.ask({{"id", "t"}, {"type", "transcribe"}, {"filePath", wav}, {"cleanup", true}}),
              error("t", "Daemon running in diarize-only mode — transcribe is unavailable"));
    EXPECT_TRUE(fs::exists(wav)) << "a refused command deletes nothing";
    EXPECT_EQ(d.ask({{"id", "s"}, {"type", "stream-start"}, {"streamId", 1}}),
              error("s", "Daemon running in diarize-only mode — streaming is unavailable"));
    EXPECT_EQ(d.ask({{"id", "e"}, {"type", "load-eou"}, {"modelDir", ""}}),
              error("e", "EOU streaming is not supported under the current model"));
    EXPECT_EQ(d.ask({{"id", "u"}, {"type", "unload-eou"}}), (json{{"id", "u"}, {"type", "unloaded"}}));
    EXPECT_EQ(d.ask({{"id", "x"}, {"type", "stream-end"}, {"streamId", 4}}),
              (json{{"id", "x"}, {"type", "stream-ended"}, {"streamId", 4}}));
    EXPECT_EQ(d.ask({{"id", "x2"}, {"type", "stream-end"}, {"streamId", "4"}}),
              error("x2", "stream-end requires streamId"));

    // Nemotron: an empty folder does not load, and everything answers as for a model that is not
    // loaded, with the reason that load failed.
    EXPECT_EQ(d.ask({{"id", "n0"}, {"type", "load-nemotron"}, {"modelDir", ""}}),
              error("n0", "load-nemotron requires modelDir"));
    EXPECT_EQ(d.ask({{"id", "n1"}, {"type", "load-nemotron"}, {"modelDir", "/nonexistent/n"}}),
              error("n1", "load-nemotron failed: Daemon error: Nemotron model directory not found at /nonexistent/n"));
    EXPECT_EQ(d.ask({{"id", "n2"}, {"type", "load-nemotron"}, {"modelDir", dir.path()}, {"variant", "ML"}})["type"],
              "error");
    EXPECT_EQ(d.ask({{"id", "n3"}, {"type", "nemotron-language"}, {"language", 5}}),
              (json{{"id", "n3"}, {"type", "ok"}}));
    const std::string notLoaded =
        "Daemon error: Nemotron models are not loaded: the load of " + dir.path() +
        " failed: ASR processing failed: metadata.json not found at " + dir.file("metadata.json") +
        ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.";
    EXPECT_EQ(d.ask({{"id", "n4"}, {"type", "nemotron-stream-start"}, {"streamId", 3}, {"language", "de"}}),
              error("n4", "nemotron-stream-start failed: " + notLoaded));
    EXPECT_EQ(d.ask({{"id", "n5"}, {"type", "nemotron-stream-start"}}),
              error("n5", "nemotron-stream-start requires streamId"));
    d.send({{"id", "n6"}, {"type", "nemotron-stream-end"}, {"streamId", 3}});
    EXPECT_EQ(d.next(), (json{{"type", "final"}, {"streamId", 3}, {"text", ""}}));
    EXPECT_EQ(d.next(), (json{{"id", "n6"},
                              {"type", "stream-ended"},
                              {"streamId", 3},
                              {"text", ""},
                              {"samples", 0},
                              {"chunkErrors", 0},
                              {"finishFailed", true}}));
    EXPECT_EQ(d.ask({{"id", "n7"}, {"type", "nemotron-transcribe"}, {"filePath", 1}}),
              error("n7", "nemotron-transcribe requires filePath"));
    EXPECT_EQ(d.ask({{"id", "n8"}, {"type", "nemotron-transcribe"}, {"filePath", wav}}),
              error("n8", "nemotron-transcribe failed: " + notLoaded));
    EXPECT_EQ(d.ask({{"id", "n9"}, {"type", "unload-nemotron"}}), (json{{"id", "n9"}, {"type", "unloaded"}}));
    // Once unloaded, nothing is said of a load that is over.
    EXPECT_EQ(d.ask({{"id", "n10"}, {"type", "nemotron-transcribe"}, {"filePath", wav}}),
              error("n10", "nemotron-transcribe failed: Daemon error: Nemotron models are not loaded"));

    // Diarization: the models are neither in the (empty) cache nor reachable on a hub.
    EXPECT_EQ(d.ask({{"id", "d0"}, {"type", "load-diarizer"}, {"numSpeakers", "3"}}),
              (json{{"type", "status"}, {"message", "Loading speaker diarization models..."}}));
    const json loadFailed = d.next();
    EXPECT_EQ(loadFailed["type"], "error") << loadFailed;
    EXPECT_EQ(loadFailed["id"], "d0");
    EXPECT_EQ(loadFailed["message"].get<std::string>().rfind("load-diarizer failed: ", 0), 0u) << loadFailed;
    EXPECT_EQ(d.ask({{"id", "d1"}, {"type", "unload-diarizer"}}), (json{{"id", "d1"}, {"type", "diarizer-unloaded"}}));
    EXPECT_EQ(d.ask({{"id", "d2"}, {"type", "diarize"}, {"filePath", wav}}),
              error("d2", "Daemon running in diarize-only mode — use `diarize-segments` (this RPC bundles ASR)"));
    EXPECT_EQ(d.ask({{"id", "d3"}, {"type", "diarize-spans"}}), error("d3", "diarize-spans requires filePath"));
    EXPECT_EQ(d.ask({{"id", "d4"}, {"type", "diarize-segments"}, {"filePath", wav}, {"segments", json::array()}}),
              error("d4", "diarize-segments requires a non-empty segments array"));
    const json spansFailed = d.ask({{"id", "d5"}, {"type", "diarize-spans"}, {"filePath", wav}});
    EXPECT_EQ(spansFailed["message"].get<std::string>().rfind("diarize-spans failed: ", 0), 0u) << spansFailed;

    // Voice activity: the detector is neither in the (empty) cache nor reachable on a hub.
    EXPECT_EQ(d.ask({{"id", "v0"}, {"type", "load-vad"}}),
              (json{{"type", "status"}, {"message", "Loading voice activity detector..."}}));
    EXPECT_EQ(d.next()["message"].get<std::string>().rfind("load-vad failed: ", 0), 0u);
    EXPECT_EQ(d.ask({{"id", "v1"}, {"type", "vad-segment"}, {"filePath", wav}})["message"].get<std::string>().rfind(
                  "vad-segment load failed: ", 0),
              0u);
    EXPECT_EQ(d.ask({{"id", "v2"}, {"type", "vad-segment"}}), error("v2", "vad-segment requires filePath"));
    EXPECT_EQ(d.ask({{"id", "v3"}, {"type", "unload-vad"}}), (json{{"id", "v3"}, {"type", "vad-unloaded"}}));
    EXPECT_EQ(d.ask({{"id", "end"}, {"type", "ping"}}), (json{{"id", "end"}, {"type", "pong"}}));
}

// What the daemon tells the host of a hub it cannot reach, and what it writes to standard error,
// names no secret of the registry or proxy address, however the address is written.
TEST(DaemonCommandTest, ErrorRepliesShowNoSecretOfTheHubOrProxyAddress) {
    using tavro::testsupport::kAddressSettings;
    std::vector<std::map<std::string, std::optional<std::string>>> environments;
    for (const auto& s : kAddressSettings) {
        const std::string address = tavro::testsupport::refusingAddress(s.text);
        environments.push_back({{"REGISTRY_URL", address}});
        // A space after it: no address of the hub parses, and the error names the one given.
        environments.push_back({{"REGISTRY_URL", address + " "}});
        environments.push_back({{"https_proxy", address}, {"http_proxy", address}});
    }
    // A few daemons at a time, each asked for a model only the hub could give.
    constexpr std::size_t kAtOnce = 8;
    for (std::size_t first = 0; first < environments.size(); first += kAtOnce) {
        std::vector<std::unique_ptr<Daemon>> daemons;
        for (std::size_t i = first; i < std::min(environments.size(), first + kAtOnce); ++i)
            daemons.push_back(std::make_unique<Daemon>(std::vector<std::string>{"--daemon", "--diarize-only"},
                                                       "vocalith-run", environments[i]));
        for (auto& d : daemons) d->send({{"id", "v"}, {"type", "load-vad"}});
        for (auto& d : daemons) {
            d->untilReady();
            EXPECT_EQ(d->next()["type"], "status");
            const json failed = d->next();
            EXPECT_EQ(failed["id"], "v") << failed;
            const std::string message = failed.value("message", "");
            EXPECT_EQ(message.rfind("load-vad failed: ", 0), 0u) << failed;
            EXPECT_FALSE(tavro::testsupport::showsCredentials(message)) << message;
            d->send({{"id", "q"}, {"type", "quit"}});
            EXPECT_EQ(d->process().wait(std::chrono::seconds(30)), 0);
            EXPECT_FALSE(tavro::testsupport::showsCredentials(d->process().stderrText())) << d->process().stderrText();
        }
    }
}

// A name the hub lists is outside text: the host's reply and standard error carry it whole (a NUL
// does not cut it) with its controls, bidirectional marks and separators as visible escapes, and
// the reply's line holds no raw line or paragraph separator.
TEST(DaemonCommandTest, HostileHubNamesReachTheHostAndTheLogWholeAndEscaped) {
    TempDir hubRoot;
    fs::create_directories(fs::path(hubRoot.path()) / "Zorvex" / "silero-vad-coreml" / "main");
    tavro::hubserver::HubServer hub(hubRoot.path());
    const std::string name = std::string("a\0b", 3) +
                             "\xE2\x80\xAE"
                             "cod.\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\xA8\xC2\x85z.bin";
    const std::string shown = "a\\u{0}b\\u{202e}cod.\\u{2066}x\\u{2069}\\u{200e}\\u{2028}\\u{85}z.bin";
    hub.setListingBody("/api/models/Zorvex/silero-vad-coreml/tree/main",
                       json::array({{{"type", "file"}, {"path", name}, {"size", 5}}}).dump());
    Daemon d({"--daemon", "--diarize-only"}, "vocalith-run", {{"REGISTRY_URL", hub.baseURL()}});
    d.send({{"id", "v"}, {"type", "load-vad"}});
    d.untilReady();
    EXPECT_EQ(d.next()["type"], "status");
    const auto line = d.process().readLine(std::chrono::seconds(15));
    ASSERT_TRUE(line);
    for (const char* raw : {"\xE2\x80\xA8", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xC2\x85"})
        EXPECT_EQ(line->find(raw), std::string::npos) << *line;
    const json failed = json::parse(*line);
    EXPECT_EQ(failed["id"], "v");
    const std::string message = failed.value("message", "");
    EXPECT_EQ(message.rfind("load-vad failed: ", 0), 0u) << message;
    EXPECT_NE(message.find(shown), std::string::npos) << message;
    d.send({{"id", "q"}, {"type", "quit"}});
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
    const std::string err = d.process().stderrText();
    EXPECT_NE(err.find(shown), std::string::npos) << err;
    for (const char* raw : {"\xE2\x80\xA8", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xC2\x85"})
        EXPECT_EQ(err.find(raw), std::string::npos) << err;
    EXPECT_EQ(err.find('\0'), std::string::npos) << err;
}

// A hub or portal that quotes the request's token back in a page: the host's reply and standard
// error name the listing's request path and show nothing of the token; a token that would add a
// header line is refused by its variable's name before any request.
TEST(DaemonCommandTest, TheTokenNeverReachesTheHostOrTheLog) {
    TempDir hubRoot;
    fs::create_directories(fs::path(hubRoot.path()) / "Zorvex" / "silero-vad-coreml" / "main");
    tavro::hubserver::HubServer hub(hubRoot.path());
    const std::string listing = "/api/models/Zorvex/silero-vad-coreml/tree/main";
    hub.addFault(
        listing,
        tavro::hubserver::Fault::httpStatus(200,
                                            "<html>Authorization: Bearer hf_T0kenEch0<br>your key hf_T0kenEch0 "
                                            "&quot;hf%5FT0kenEch0&quot;</html>"),
        -1);
    for (const std::string token : {"hf_T0kenEch0", "hf_T0kenEch0\r\nX-Injected: yes"}) {
        hub.clearRequests();
        Daemon d({"--daemon", "--diarize-only"}, "vocalith-run",
                 {{"REGISTRY_URL", hub.baseURL()}, {"HF_TOKEN", token}});
        d.send({{"id", "v"}, {"type", "load-vad"}});
        d.untilReady();
        EXPECT_EQ(d.next()["type"], "status");
        const json failed = d.next();
        const std::string message = failed.value("message", "");
        EXPECT_EQ(message.rfind("load-vad failed: ", 0), 0u) << failed;
        if (token.find('\n') == std::string::npos) {
            EXPECT_NE(message.find("returned HTML instead of JSON for " + listing + " (rate limit"), std::string::npos)
                << message;
        } else {
            EXPECT_NE(message.find("HF_TOKEN holds a line break"), std::string::npos) << message;
            EXPECT_EQ(hub.requestCount(), 0u);
        }
        d.send({{"id", "q"}, {"type", "quit"}});
        EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
        for (const std::string& text : {message, d.process().stderrText()}) {
            EXPECT_EQ(text.find("T0kenEch0"), std::string::npos) << text;
            EXPECT_EQ(text.find("Injected"), std::string::npos) << text;
        }
    }
}

}  // namespace
