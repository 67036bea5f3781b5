// A pipe, a folder or a device where the daemon expects a file (the host's audio, a model graph,
// a vocabulary, cached parameters): each is refused by the command that reads it, with an error
// naming the file, and the daemon serves the next command.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "ModelCaches.hpp"
#include "testsupport/AudioFixtures.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::models;
using vocalith_run::testing::seedDiarizerCache;
using vocalith_run::testing::seedVadCache;
using vocalith_run::testing::tdtDir;
namespace fs = std::filesystem;

enum class StandIn { pipe, folder, device };
constexpr StandIn kStandIns[] = {StandIn::pipe, StandIn::folder, StandIn::device};

const char* name(StandIn s) {
    switch (s) {
        case StandIn::pipe: return "a pipe";
        case StandIn::folder: return "a folder";
        case StandIn::device: return "/dev/zero";
    }
    return "";
}

// Puts the stand-in at `path`, keeping what was there in `kept` (when given).
void putStandIn(const fs::path& path, StandIn s, const fs::path& kept = {}) {
    if (!kept.empty() && !fs::exists(kept) && fs::is_regular_file(fs::symlink_status(path))) fs::rename(path, kept);
    fs::remove_all(path);
    switch (s) {
        case StandIn::pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
        case StandIn::folder: fs::create_directory(path); break;
        case StandIn::device: fs::create_symlink("/dev/zero", path); break;
    }
}

void restore(const fs::path& path, const fs::path& kept) {
    fs::remove_all(path);
    fs::rename(kept, path);
}

// The command's reply, past the status lines a load sends first.
json answer(Daemon& d, const json& command) {
    d.send(command);
    for (;;) {
        json line = d.next(std::chrono::milliseconds(60000));
        if (line.is_null() || line.value("type", "") != "status") return line;
    }
}

void expectRefusedNaming(Daemon& d, const json& command, const fs::path& file) {
    const json reply = answer(d, command);
    EXPECT_EQ(reply.value("type", ""), "error") << reply;
    EXPECT_EQ(reply.value("id", ""), command["id"]) << reply;
    EXPECT_NE(reply.value("message", "").find(file.string()), std::string::npos) << reply;
    EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}})) << d.process().stderrText();
}

std::string text(const fs::path& path) { return path.string(); }

// Copies of the end-of-utterance, Nemotron and Nemotron-3 model folders in `dir`, in that order.
std::array<fs::path, 3> copyModelFolders(const TempDir& dir) {
    const std::array<fs::path, 3> folders{fs::path(dir.path()) / "eou", fs::path(dir.path()) / "nemotron",
                                          fs::path(dir.path()) / "nemotron3"};
    fs::copy(models() / "eou" / "energy" / "parakeet-eou-streaming", folders[0], fs::copy_options::recursive);
    fs::copy(models() / "nemotron_multilingual" / "bare", folders[1], fs::copy_options::recursive);
    fs::copy(models() / "diarization" / "nemotron3", folders[2], fs::copy_options::recursive);
    return folders;
}

}  // namespace

TEST(DaemonInputFileTest, APipeAFolderOrADeviceInPlaceOfAnyFileIsRefusedNamingIt) {
    TempDir data, dir;
    seedVadCache(data.path());
    seedDiarizerCache(data.path());
    const fs::path cache = fs::path(data.path()) / "Vocalith" / "Models";
    const auto [eou, nemotron, nemotron3] = copyModelFolders(dir);
    const fs::path audio = dir.file("audio.wav"), kept = dir.file("kept");
    tavro::testsupport::writeWav(audio.string(), std::vector<float>(16000, 0.0f), 1, 16000);

    Daemon d({"--daemon", "--asr-model-dir", tdtDir()}, "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
    d.untilReady();

    // The host's audio, through every command that reads a file.
    const json segments = json::array({{{"start", 0.0}, {"end", 1.0}, {"text", "a"}}});
    const std::vector<json> audioCommands{
        {{"id", "transcribe"}, {"type", "transcribe"}, {"filePath", text(audio)}, {"cleanup", true}},
        {{"id", "vad-segment"}, {"type", "vad-segment"}, {"filePath", text(audio)}, {"cleanup", true}},
        {{"id", "diarize"}, {"type", "diarize"}, {"filePath", text(audio)}, {"cleanup", true}},
        {{"id", "diarize-spans"}, {"type", "diarize-spans"}, {"filePath", text(audio)}, {"cleanup", true}},
        {{"id", "diarize-segments"}, {"type", "diarize-segments"}, {"filePath", text(audio)}, {"segments", segments}, {"cleanup", true}},
    };
    for (const StandIn s : kStandIns) {
        SCOPED_TRACE(name(s));
        putStandIn(audio, s, kept);
        for (const json& command : audioCommands) {
            SCOPED_TRACE(command.dump());
            expectRefusedNaming(d, command, audio);
            EXPECT_TRUE(fs::exists(fs::symlink_status(audio))) << "nothing but a regular file is cleaned up";
        }
    }
    restore(audio, kept);

    // The files each load reads: graphs, vocabularies, metadata, cached parameters.
    struct Load {
        json command;
        std::string unload;  // what an earlier command may have loaded goes first
        std::vector<fs::path> files;
    };
    const fs::path vad = cache / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    const fs::path diarizer = cache / "speaker-diarization";
    const std::vector<Load> loads{
        {{{"id", "load-vad"}, {"type", "load-vad"}}, "unload-vad", {vad / "model.onnx"}},
        {{{"id", "load-diarizer"}, {"type", "load-diarizer"}},
         "unload-diarizer",
         {diarizer / "Segmentation.mlmodelc" / "model.onnx", diarizer / "FBank.mlmodelc" / "model.onnx",
          diarizer / "Embedding.mlmodelc" / "model.onnx", diarizer / "PldaRho.mlmodelc" / "model.onnx",
          diarizer / "plda-parameters.json"}},
        {{{"id", "load-eou"}, {"type", "load-eou"}, {"modelDir", text(eou)}},
         "unload-eou",
         {eou / "320ms" / "streaming_encoder.mlmodelc" / "model.onnx", eou / "320ms" / "decoder.mlmodelc" / "model.onnx",
          eou / "320ms" / "joint_decision.mlmodelc" / "model.onnx", eou / "320ms" / "vocab.json"}},
        {{{"id", "load-nemotron"}, {"type", "load-nemotron"}, {"modelDir", text(nemotron)}, {"variant", "ML"}},
         "unload-nemotron",
         {nemotron / "encoder.mlmodelc" / "model.onnx", nemotron / "decoder.mlmodelc" / "model.onnx",
          nemotron / "joint.mlmodelc" / "model.onnx", nemotron / "metadata.json", nemotron / "tokenizer.json"}},
    };
    for (const Load& load : loads) {
        SCOPED_TRACE(load.command.dump());
        for (const fs::path& file : load.files) {
            for (const StandIn s : kStandIns) {
                SCOPED_TRACE(file.string() + " is " + name(s));
                putStandIn(file, s, kept);
                EXPECT_NE(d.ask({{"id", "u"}, {"type", load.unload}}).value("type", ""), "error");
                expectRefusedNaming(d, load.command, file);
            }
            restore(file, kept);
        }
        // With every file back the same command loads.
        const json loaded = answer(d, load.command);
        EXPECT_EQ(loaded.value("id", ""), load.command["id"]) << loaded;
        EXPECT_NE(loaded.value("type", ""), "error") << loaded;
    }

    // The frame diarizer's folder: a file of it that cannot be read is said on stderr, naming it,
    // and the batch diarizer answers instead.
    for (const fs::path& file : {nemotron3 / "Nemotron3Diarizer_fast.mlmodelc" / "model.onnx", nemotron3 / "learnable_sil_emb.bin"}) {
        for (const StandIn s : kStandIns) {
            SCOPED_TRACE(file.string() + " is " + name(s));
            putStandIn(file, s, kept);
            const json reply = answer(d, {{"id", "n"}, {"type", "diarize-spans"}, {"filePath", text(audio)}, {"diarizer", "nemotron3"},
                                          {"nemotron3ModelDir", text(nemotron3)}, {"nemotron3", {{"preset", "fast"}}}});
            EXPECT_EQ(reply.value("type", ""), "diarize-result") << reply;
            EXPECT_TRUE(d.process().waitForStderr(file.string())) << d.process().stderrText();
            EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
        }
        restore(file, kept);
    }
    EXPECT_EQ(d.ask({{"id", "q"}, {"type", "quit"}}).value("type", ""), "quitting");
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
}

// A path holding a NUL names no file the system can open: every command that takes a path refuses
// it as sent, naming it, and nothing is read, loaded or removed, least of all the file named by
// what comes before the NUL.
TEST(DaemonInputFileTest, APathHoldingANulIsRefusedAsSentAndNothingBeforeItIsTouched) {
    TempDir data, dir;
    const auto [eou, nemotron, nemotron3] = copyModelFolders(dir);
    const fs::path audio = dir.file("audio.wav"), probs = dir.file("probs.bin");
    tavro::testsupport::writeWav(audio.string(), std::vector<float>(16000, 0.0f), 1, 16000);

    Daemon d({"--daemon", "--asr-model-dir", tdtDir()}, "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
    d.untilReady();
    const auto cut = [](const fs::path& p, const char* tail) { return p.string() + std::string(1, '\0') + tail; };
    const auto shown = [](const fs::path& p, const char* tail) { return p.string() + "\\0" + tail; };
    const json segments = json::array({{{"start", 0.0}, {"end", 1.0}, {"text", "a"}}});
    const json nemotron3Options = {{"preset", "fast"}, {"probsPath", cut(probs, "")}};
    struct Case {
        json command;
        std::string key, shownPath;
    };
    std::vector<Case> cases;
    for (const char* tail : {".txt", "", "/x"}) {
        const std::string path = cut(audio, tail);
        for (const char* type : {"transcribe", "vad-segment", "diarize", "diarize-spans", "nemotron-transcribe"})
            cases.push_back({{{"id", type}, {"type", type}, {"filePath", path}, {"cleanup", true}}, "filePath", shown(audio, tail)});
        cases.push_back({{{"id", "segs"}, {"type", "diarize-segments"}, {"filePath", path}, {"segments", segments}, {"cleanup", true}},
                         "filePath",
                         shown(audio, tail)});
    }
    for (const char* type : {"diarize", "diarize-spans", "diarize-segments"}) {
        json command = {{"id", type}, {"type", type}, {"filePath", audio.string()}, {"cleanup", true}, {"segments", segments},
                        {"diarizer", "nemotron3"}, {"nemotron3ModelDir", cut(nemotron3, "")}};
        cases.push_back({command, "nemotron3ModelDir", shown(nemotron3, "")});
        if (std::string(type) == "diarize") continue;  // it takes no frame probabilities
        command["nemotron3ModelDir"] = nemotron3.string();
        command["nemotron3"] = nemotron3Options;
        cases.push_back({command, "probsPath", shown(probs, "")});
    }
    cases.push_back({{{"id", "eou"}, {"type", "load-eou"}, {"modelDir", cut(eou, "")}}, "modelDir", shown(eou, "")});
    cases.push_back({{{"id", "nem"}, {"type", "load-nemotron"}, {"modelDir", cut(nemotron, "")}, {"variant", "ML"}}, "modelDir",
                     shown(nemotron, "")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.dump());
        const json reply = answer(d, c.command);
        EXPECT_EQ(reply, (json{{"id", c.command["id"]}, {"type", "error"},
                               {"message", c.key + " holds a NUL character, which no path can: " + c.shownPath}}));
        EXPECT_TRUE(fs::exists(audio)) << "the file before the NUL is not removed";
        EXPECT_FALSE(fs::exists(probs));
        EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
    }
    // Nothing was loaded: a stream still finds no end-of-utterance model.
    EXPECT_EQ(answer(d, {{"id", "s"}, {"type", "stream-start"}, {"streamId", 1}})["message"], "EOU model dir not configured");
    EXPECT_EQ(d.ask({{"id", "q"}, {"type", "quit"}}).value("type", ""), "quitting");
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
}
