// The real program on model folders whose JSON files nest 100,000 deep or give a key twice: batch
// mode, stream mode, daemon start-up, and a daemon whose cached PLDA parameters are damaged. Each
// is refused with the engine's error naming the file (on standard error, where a load's first
// failure goes before the cache is fetched again), and a daemon goes on serving.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "ModelCaches.hpp"
#include "WavFixtures.hpp"
#include "hubserver/HubServer.hpp"
#include "models/Repo.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/LargeJson.hpp"
#include "tavro/JsonFields.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/Sanitizers.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::testsupport::binPath;
using tavro::testsupport::DamagedModel;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;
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
        EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, d.process().stderrText()))
            << d.process().stderrText();
    }
}

// Every file below `folder` with its bytes, to tell that a cache was left as it was.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out[fs::relative(entry.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// The reply to a diarize-spans of `wav`, past the status lines.
json diarizeSpans(Daemon& d, const std::string& id, const std::string& wav) {
    d.send({{"id", id}, {"type", "diarize-spans"}, {"filePath", wav}});
    json reply = d.next(std::chrono::milliseconds(120000));
    while (reply.value("type", "") == "status") reply = d.next(std::chrono::milliseconds(120000));
    return reply;
}

// A damaged file in the offline diarizer's cache: with no hub to fetch from, the command's answer
// names the file and why it was refused, beside why no new copy came, and every cached file stays
// as it was; with a hub that serves the repository, a new copy takes the cache's place and the same
// command succeeds. The daemon serves on in every case.
TEST(DamagedJsonProgram, ADamagedCachedDiarizerFileIsNamedInTheReplyAndKeptUntilANewCopyWorks) {
    struct Case {
        std::string name;
        std::string file;                             // below the cache folder
        std::function<void(const fs::path&)> damage;  // of that file
        std::string reason;                           // in the reply, after the file's name
    };
    std::vector<Case> cases;
    for (const auto& damaged : jsonCopies("diarization", "offline-rho")) {
        const fs::path from = damaged.path / "plda-parameters.json";
        const bool deep = damaged.name.find("deep") != std::string::npos;
        cases.push_back({damaged.name, "plda-parameters.json",
                         [from](const fs::path& at) { fs::copy_file(from, at, fs::copy_options::overwrite_existing); },
                         deep ? "nested more than" : "the key is given twice"});
    }
    ASSERT_EQ(cases.size(), 2u);
    cases.push_back({"zero-byte model", "Segmentation.mlmodelc/model.onnx",
                     [](const fs::path& at) { std::ofstream(at, std::ios::binary | std::ios::trunc); }, ""});
    cases.push_back({"bytes after a NUL", "plda-parameters.json",
                     [](const fs::path& at) {
                         std::ofstream(at, std::ios::binary | std::ios::app)
                             << std::string(1, '\0') << "{\"tensors\": 1}";
                     },
                     "not valid JSON: a NUL byte at offset"});

    TempDir hubRoot;
    const fs::path hubRepo = fs::path(hubRoot.path()) / "Zorvex" / "speaker-diarization-coreml" /
                             std::string(vocalith::revision(vocalith::Repo::diarizer));
    fs::create_directories(hubRepo);
    fs::copy(vocalith_run::testing::models() / "diarization" / "offline", hubRepo, fs::copy_options::recursive);
    tavro::hubserver::HubServer hub(hubRoot.path());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data, dir;
        vocalith_run::testing::seedDiarizerCache(data.path());
        const fs::path cache = fs::path(data.path()) / "Vocalith" / "Models" / "speaker-diarization";
        c.damage(cache / c.file);
        const auto before = filesBelow(cache);
        const std::string wav = dir.file("speech.wav");
        std::ofstream(wav, std::ios::binary) << vocalith_run::testing::speechWav();
        const std::string fileName = fs::path(c.file).filename().string();
        {
            auto env = kNoHub;
            env["XDG_DATA_HOME"] = data.path();
            Daemon d({"--daemon", "--no-asr"}, "vocalith-run", env);
            d.untilReady();
            for (const char* id : {"a", "b"}) {
                const json reply = diarizeSpans(d, id, wav);
                EXPECT_EQ(reply["type"], "error") << reply;
                EXPECT_EQ(reply["id"], id) << reply;
                const std::string message = reply.value("message", "");
                EXPECT_NE(message.find(fileName), std::string::npos) << message;
                EXPECT_NE(message.find(c.reason), std::string::npos) << message;
                EXPECT_NE(message.find("fetching a new copy failed"), std::string::npos) << message;
            }
            EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
            EXPECT_EQ(filesBelow(cache), before) << "the cache was changed before a new copy worked";
            EXPECT_FALSE(fs::exists(fs::path(data.path()) / "Vocalith" / "Models" / ".vocalith-refetch"));
        }
        auto env = kNoHub;
        env["XDG_DATA_HOME"] = data.path();
        env["REGISTRY_URL"] = hub.baseURL();
        Daemon d({"--daemon", "--no-asr"}, "vocalith-run", env);
        d.untilReady();
        const json reply = diarizeSpans(d, "c", wav);
        EXPECT_NE(reply.value("type", ""), "error") << reply;
        EXPECT_EQ(reply["id"], "c") << reply;
        std::ifstream good(hubRepo / c.file, std::ios::binary);
        EXPECT_EQ(filesBelow(cache)[c.file], std::string(std::istreambuf_iterator<char>(good), {}));
        EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
    }
}

}  // namespace

namespace {

// The end-of-utterance folder at `to` with its vocabulary changed by `edit`.
void eouFolderWithVocabulary(const fs::path& to, const std::function<void(json&)>& edit) {
    fs::copy(vocalith_run::testing::models() / "eou" / "energy" / "parakeet-eou-streaming", to,
             fs::copy_options::recursive);
    const fs::path vocab = to / "320ms" / "vocab.json";
    json pieces = json::parse(std::ifstream(vocab));
    edit(pieces);
    std::ofstream(vocab, std::ios::trunc) << pieces.dump();
}

}  // namespace

// A special piece missing, at another id, or also at an ordinary one: "load-eou" refuses the
// folder naming the vocabulary and the piece, instead of answering "loaded" for a recognizer that
// would print "<EOU>" into the transcript; the daemon goes on serving, and a sound folder loads.
TEST(DamagedJsonProgram, LoadEouRefusesAVocabularyWhoseSpecialPiecesAreMissingMovedOrDoubled) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::string message;
    };
    const std::vector<Case> cases{
        {"end of utterance missing", [](json& v) { v["1024"] = "\u2581t1024"; },
         "\"<EOU>\" is missing (the engine needs it at id 1024)"},
        {"end of utterance moved",
         [](json& v) {
             v["1024"] = "\u2581t1024";
             v["17"] = "<EOU>";
         },
         "\"<EOU>\" is at id 17, not 1024"},
        {"end of utterance doubled", [](json& v) { v["4"] = "<EOU>"; }, "\"<EOU>\" is also at id 4"},
        {"unknown doubled", [](json& v) { v["900"] = "<unk>"; }, "\"<unk>\" is also at id 900"},
        {"unknown moved",
         [](json& v) {
             v["0"] = "\u2581t0";
             v["3"] = "<unk>";
         },
         "\"<unk>\" is at id 3, not 0"},
    };
    TempDir dir;
    Daemon d({"--daemon", "--asr-model-dir", vocalith_run::testing::tdtDir()}, "vocalith-run", kNoHub);
    d.untilReady();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fs::path(dir.path()) / std::to_string(n++);
        eouFolderWithVocabulary(folder, c.edit);
        const json reply = d.ask({{"id", "l"}, {"type", "load-eou"}, {"modelDir", folder.string()}});
        EXPECT_EQ(reply.value("type", ""), "error") << reply;
        EXPECT_NE(reply.value("message", "").find("vocab.json: " + c.message), std::string::npos) << reply;
        EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
    }
    const fs::path sound = fs::path(dir.path()) / "sound";
    eouFolderWithVocabulary(sound, [](json&) {});
    EXPECT_EQ(d.ask({{"id", "l"}, {"type", "load-eou"}, {"modelDir", sound.string()}}),
              (json{{"id", "l"}, {"type", "loaded"}}));
}

// A cached PLDA file and a Nemotron tokenizer that are one long flat array, just under the JSON
// ceiling and far past it, read by a daemon held to 4 GB of address space: each is the file's own
// error naming it, the daemon answers the next command, and its peak memory stays a small multiple
// of the file's size.
TEST(DamagedJsonProgramLargeMemory, AFlatArrayFileJustUnderAndFarPastTheCeilingIsTheFilesErrorAtASmallCost) {
    struct Case {
        const char* name;
        std::size_t bytes;
    };
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << "a sanitizer reserves more address space than the limit leaves";
    const Case sizes[] = {{"just under the ceiling", tavro::kMaxJsonTextBytes - 1024}, {"250 MB", 250'000'000}};
    const auto limit = [](pid_t pid) {
        const rlimit as{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &as, nullptr), 0);
    };
    for (const Case& size : sizes) {
        SCOPED_TRACE(size.name);
        for (const bool plda : {true, false}) {
            SCOPED_TRACE(plda ? "plda-parameters.json" : "tokenizer.json");
            TempDir data, dir;
            auto env = kNoHub;
            env["XDG_DATA_HOME"] = data.path();
            json command;
            if (plda) {
                vocalith_run::testing::seedDiarizerCache(data.path());
                tavro::testsupport::writeFlatJsonArray(
                    fs::path(data.path()) / "Vocalith" / "Models" / "speaker-diarization" / "plda-parameters.json",
                    size.bytes);
                const std::string wav = dir.file("speech.wav");
                std::ofstream(wav, std::ios::binary) << vocalith_run::testing::speechWav();
                command = {{"id", "x"}, {"type", "diarize-spans"}, {"filePath", wav}};
            } else {
                const fs::path folder = copyFolder(vocalith_run::testing::models() / "nemotron_multilingual" / "bare",
                                                   dir.file("nemotron"));
                tavro::testsupport::writeFlatJsonArray(folder / "tokenizer.json", size.bytes);
                command = {{"id", "x"}, {"type", "load-nemotron"}, {"modelDir", folder.string()}, {"variant", "ML"}};
            }
            Daemon d({"--daemon", "--asr-model-dir", vocalith_run::testing::tdtDir()}, "vocalith-run", env);
            limit(d.process().pid());
            d.untilReady();
            d.send(command);
            json reply = d.next(std::chrono::milliseconds(120000));
            while (reply.value("type", "") == "status") reply = d.next(std::chrono::milliseconds(120000));
            EXPECT_EQ(reply.value("type", ""), "error") << reply;
            EXPECT_NE(reply.value("message", "").find(plda ? "plda-parameters.json" : "tokenizer.json"),
                      std::string::npos)
                << reply;
            EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
            d.send({{"id", "q"}, {"type", "quit"}});
            ASSERT_TRUE(d.process().wait(std::chrono::seconds(60)).has_value());
            const long peakKb = d.process().peakResidentKilobytes().value_or(0);
            // The models, the runtime and one value of the file: a flat array of zeros holds one
            // 16-byte value for every two bytes of text.
            EXPECT_LT(peakKb * 1024.0,
                      150e6 + 10.0 * double(std::min<std::size_t>(size.bytes, tavro::kMaxJsonTextBytes)))
                << peakKb << " kB";
        }
    }
}
