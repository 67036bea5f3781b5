// The real program on model folders whose JSON files nest 100,000 deep or give a key twice: batch
// mode, stream mode, daemon start-up, and a daemon whose cached PLDA parameters are damaged. Each
// is refused with the engine's error naming the file (on standard error, where a load's first
// failure goes before the cache is fetched again), and a daemon goes on serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "ModelCaches.hpp"
#include "WavFixtures.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::testsupport::DamagedModel;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;
using tavro::testsupport::binPath;
using vocalith_run::testing::Daemon;

// The JSON copies of one entry of a family's damaged table.
std::vector<DamagedModel> jsonCopies(const std::string& family, const std::string& entry) {
    std::vector<DamagedModel> out;
    for (auto& d : tavro::testsupport::damagedModels(family))
        if (d.entry == entry && !tavro::testsupport::damagedJsonFile(d).empty()) out.push_back(d);
    return out;
}

// A copy of `from` at `to` (a failed load may purge it, so never the table's own folder).
fs::path copyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
}

// Nothing can be fetched again: an address where nothing listens.
const std::map<std::string, std::optional<std::string>> kNoHub{{"REGISTRY_URL", "http://127.0.0.1:9"}};

// A one-shot run of the program: nothing on standard output, status 1, the file named on standard error.
void expectRefused(const DamagedModel& damaged, std::vector<std::string> args) {
    ProcessOptions options;
    options.args = std::move(args);
    options.env = kNoHub;
    ProcessDriver p(binPath("vocalith-run"), options);
    p.closeStdin();
    EXPECT_EQ(p.readAll(std::chrono::seconds(60)), "");
    EXPECT_EQ(p.wait(std::chrono::seconds(60)), 1);
    EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, p.stderrText())) << p.stderrText();
}

TEST(DamagedJsonProgram, BatchModeRefusesTheVocabularyNamingIt) {
    TempDir dir;
    const std::string wav = dir.file("speech.wav");
    std::ofstream(wav, std::ios::binary) << vocalith_run::testing::speechWav();
    const auto copies = jsonCopies("asr", "tdt-encoder");
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& damaged : copies) {
        SCOPED_TRACE(damaged.name);
        const fs::path folder = copyFolder(damaged.path, fs::path(dir.file(damaged.name)) / "parakeet-tdt-0.6b-v2");
        expectRefused(damaged, {"-m", "parakeet", "-f", wav, "--asr-version", "v2", "--model-dir", folder.string()});
    }
}

TEST(DamagedJsonProgram, StreamModeRefusesTheVocabularyNamingIt) {
    const auto copies = jsonCopies("asr", "eou-token");
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& damaged : copies) {
        SCOPED_TRACE(damaged.name);
        TempDir root;
        copyFolder(damaged.path, fs::path(root.path()) / "parakeet-eou-streaming" / "160ms");
        expectRefused(damaged, {"--stream", "--chunk-ms", "160", "--model-dir", root.path()});
    }
}

TEST(DamagedJsonProgram, DaemonStartUpRefusesTheBatchVocabularyNamingIt) {
    for (const auto& damaged : jsonCopies("asr", "tdt-encoder")) {
        SCOPED_TRACE(damaged.name);
        TempDir dir;
        const fs::path folder = copyFolder(damaged.path, fs::path(dir.path()) / "parakeet-tdt-0.6b-v2");
        Daemon d({"--daemon", "--asr-version", "v2", "--asr-model-dir", folder.string()}, "vocalith-run", kNoHub);
        EXPECT_EQ(d.process().wait(std::chrono::seconds(60)), 1);
        EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, d.process().stderrText())) << d.process().stderrText();
    }
}

TEST(DamagedJsonProgram, ADamagedCachedPldaFileFailsItsCommandAndTheDaemonGoesOnServing) {
    const auto copies = jsonCopies("diarization", "offline-rho");
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& damaged : copies) {
        SCOPED_TRACE(damaged.name);
        TempDir data, dir;
        vocalith_run::testing::seedDiarizerCache(data.path());
        const fs::path cached = fs::path(data.path()) / "Vocalith" / "Models" / "speaker-diarization" / "plda-parameters.json";
        fs::remove(cached);
        fs::copy_file(damaged.path / "plda-parameters.json", cached);
        const std::string wav = dir.file("speech.wav");
        std::ofstream(wav, std::ios::binary) << vocalith_run::testing::speechWav();
        auto env = kNoHub;
        env["XDG_DATA_HOME"] = data.path();
        Daemon d({"--daemon", "--no-asr"}, "vocalith-run", env);
        d.untilReady();
        // The damaged file is named where the user sees it; the cache is deleted to be fetched again,
        // which fails here, and that failure is the command's answer.
        for (const char* id : {"a", "b"}) {
            d.send({{"id", id}, {"type", "diarize-spans"}, {"filePath", wav}});
            json reply = d.next(std::chrono::milliseconds(120000));
            while (reply.value("type", "") == "status") reply = d.next(std::chrono::milliseconds(120000));
            EXPECT_EQ(reply["type"], "error") << reply;
            EXPECT_EQ(reply["id"], id) << reply;
        }
        EXPECT_TRUE(d.process().waitForStderr(tavro::testsupport::damagedJsonFile(damaged) + ": "));
        EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, d.process().stderrText())) << d.process().stderrText();
        EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
    }
}

}  // namespace
