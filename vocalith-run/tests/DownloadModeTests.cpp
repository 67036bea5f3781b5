// Download mode against a model hub on the loopback interface serving the tiny Parakeet v3 set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "WavFixtures.hpp"
#include "hubserver/HubServer.hpp"
#include "testsupport/MalformedAddresses.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

namespace fs = std::filesystem;
using tavro::testsupport::binPath;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;

const std::string kPrefix = "Models downloaded to: ";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class DownloadMode : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path repo = fs::path(hubRoot_.path()) / "Zorvex" / "parakeet-tdt-0.6b-v3-coreml" / "main";
        fs::create_directories(repo);
        fs::copy(asrtest::v3Dir(), repo, fs::copy_options::recursive);
        server_ = std::make_unique<tavro::hubserver::HubServer>(hubRoot_.path());
    }

    Outcome run(std::vector<std::string> args) { return run(options(std::move(args))); }

    Outcome run(const ProcessOptions& options) {
        ProcessDriver p(binPath("vocalith-run"), options);
        p.closeStdin();
        Outcome o;
        o.out = p.readAll(std::chrono::seconds(60));
        o.status = p.wait(std::chrono::seconds(60)).value_or(-1);
        o.err = p.stderrText();
        return o;
    }

    ProcessOptions options(std::vector<std::string> args) {
        ProcessOptions options;
        options.args = std::move(args);
        options.env = {{"REGISTRY_URL", server_->baseURL()},
                       {"MODEL_REGISTRY_URL", std::nullopt},
                       {"HF_TOKEN", std::nullopt},
                       {"HUGGING_FACE_HUB_TOKEN", std::nullopt},
                       {"HUGGINGFACEHUB_API_TOKEN", std::nullopt},
                       {"https_proxy", std::nullopt},
                       {"http_proxy", std::nullopt},
                       {"HOME", home_.path()},
                       {"XDG_DATA_HOME", home_.file("data")},
                       {"XDG_CACHE_HOME", home_.file("cache")}};
        return options;
    }

    // The folder named by the one output line.
    static std::string downloadedFolder(const Outcome& o) {
        EXPECT_EQ(o.out.rfind(kPrefix, 0), 0u) << o.out;
        EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;
        if (o.out.size() <= kPrefix.size()) return {};
        return o.out.substr(kPrefix.size(), o.out.size() - kPrefix.size() - 1);
    }

    TempDir hubRoot_;
    TempDir home_;
    TempDir target_;
    std::unique_ptr<tavro::hubserver::HubServer> server_;
};

TEST_F(DownloadMode, FetchesTheSetIntoTheGivenFolderAndNamesIt) {
    const auto o = run({"--download-model", "--model-dir", target_.file("parakeet-tdt-0.6b-v3"), "-v"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string folder = downloadedFolder(o);
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::exists(fs::path(folder) / "parakeet_vocab.json"));
    EXPECT_NE(o.err.find("[vocalith-run] " + kPrefix + folder + "\n"), std::string::npos) << o.err;
    EXPECT_GT(server_->requestCount(), 0u);

    // What arrived is a working model set.
    TempDir audio;
    const std::string wav = audio.file("silence.wav");
    {
        std::ofstream out(wav, std::ios::binary);
        const char header[] =
            "RIFF\x24\x7d\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00"
            "\x00\x7d\x00\x00\x02\x00\x10\x00"
            "data\x00\x7d\x00\x00";
        out.write(header, 44);
        const std::string silence(32000, '\0');  // one second of 16-bit zeros
        out.write(silence.data(), static_cast<std::streamsize>(silence.size()));
    }
    ProcessOptions options;
    options.args = {"-m", "x", "-f", wav, "--asr-version", "ultra", "--model-dir", folder};
    ProcessDriver batch(binPath("vocalith-run"), options);
    batch.closeStdin();
    EXPECT_EQ(batch.readAll(std::chrono::seconds(60)), "\n");  // silence decodes to blanks
    EXPECT_EQ(batch.wait(std::chrono::seconds(60)), 0) << batch.stderrText();

    // A second run finds the models in place and fetches no model file again.
    server_->clearRequests();
    const auto again = run({"--download-model", "--model-dir", target_.file("parakeet-tdt-0.6b-v3")});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(downloadedFolder(again), folder);
    for (const auto& r : server_->requests()) EXPECT_EQ(r.path.find("/resolve/"), std::string::npos) << r.path;
}

TEST_F(DownloadMode, BatchModeFetchesMissingModelsBeforeTranscribing) {
    const std::string wav = target_.file("speech.wav");
    std::ofstream(wav, std::ios::binary) << vocalith_run::testing::speechWav();
    const std::string folder = target_.file("parakeet-tdt-0.6b-v3");
    const auto o = run({"-m", "x", "-f", wav, "--model-dir", folder});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "hello world. the\n");
    EXPECT_TRUE(fs::exists(fs::path(folder) / "parakeet_vocab.json"));
}

TEST_F(DownloadMode, WithoutAFolderTheModelsGoToTheApplicationSupportFolder) {
    const auto o = run({"--download-model"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string folder = downloadedFolder(o);
    EXPECT_EQ(folder.rfind(home_.file("data") + "/Vocalith/Models/", 0), 0u) << folder;
    EXPECT_TRUE(fs::exists(fs::path(folder) / "parakeet_vocab.json"));
}

// Files below `folder` whose names end with `suffix`.
std::vector<std::string> filesEndingWith(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(e.path().string());
    }
    return out;
}

TEST_F(DownloadMode, ADownloadKilledInAWeightFileIsCompletedByTheNextRun) {
    // The hub lists the vocabulary first, so the kill lands in the weight file of the last bundle
    // when everything else is already in place.
    nlohmann::json root = nlohmann::json::array();
    root.push_back({{"type", "file"},
                    {"path", "parakeet_vocab.json"},
                    {"size", fs::file_size(asrtest::v3Dir() / "parakeet_vocab.json")}});
    std::vector<std::string> bundles;
    for (const auto& e : fs::directory_iterator(asrtest::v3Dir()))
        if (e.is_directory()) bundles.push_back(e.path().filename().string());
    std::sort(bundles.begin(), bundles.end());
    for (const auto& b : bundles) root.push_back({{"type", "directory"}, {"path", b}, {"size", 0}});
    server_->setListingBody("/api/models/Zorvex/parakeet-tdt-0.6b-v3-coreml/tree/main", root.dump());
    const std::string weight = bundles.back() + "/model.onnx";
    const auto published = fs::file_size(asrtest::v3Dir() / weight);
    server_->addFault("/Zorvex/parakeet-tdt-0.6b-v3-coreml/resolve/main/" + weight,
                      tavro::hubserver::Fault::throttle(200, 0.2));
    const std::string target = target_.file("parakeet-tdt-0.6b-v3");
    {
        ProcessDriver killed(binPath("vocalith-run"), options({"--download-model", "--model-dir", target}));
        // Kill -9 once the weight file is part-way on disk.
        bool partway = false;
        for (int i = 0; i < 3000 && !partway; ++i) {
            // Another bundle's weight file may finish, and its partial or folder go, while we look.
            try {
                for (const auto& p : filesEndingWith(target, "model.onnx.partial"))
                    if (fs::file_size(p) > 0) partway = true;
            } catch (const fs::filesystem_error&) {
            }
            if (!partway) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(partway) << killed.stderrText();
        killed.kill();
    }
    const auto again = run({"--download-model", "--model-dir", target});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string folder = downloadedFolder(again);
    ASSERT_TRUE(fs::exists(fs::path(folder) / weight));
    EXPECT_EQ(fs::file_size(fs::path(folder) / weight), published);
    EXPECT_TRUE(filesEndingWith(target, ".partial").empty());
    EXPECT_TRUE(filesEndingWith(target, ".etag").empty());
    EXPECT_TRUE(filesEndingWith(target, ".vocalith-downloading").empty());
}

// Whatever the folder asked for is called, the line names the folder that holds the models, and
// a batch run pointed at the folder asked for finds them there without the hub.
TEST_F(DownloadMode, TheLineNamesTheFolderThatHoldsTheModels) {
    for (const std::string& asked : {target_.file("models"), target_.file("other-name")}) {
        SCOPED_TRACE(asked);
        const auto o = run({"--download-model", "--model-dir", asked});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string folder = downloadedFolder(o);
        EXPECT_TRUE(fs::exists(fs::path(folder) / "parakeet_vocab.json")) << folder;
        EXPECT_TRUE(fs::exists(fs::path(folder) / "Preprocessor.mlmodelc")) << folder;
        server_->clearRequests();
        const std::string wav = target_.file("speech.wav");
        std::ofstream(wav, std::ios::binary) << vocalith_run::testing::speechWav();
        const auto batch = run({"-m", "x", "-f", wav, "--model-dir", asked});
        EXPECT_EQ(batch.status, 0) << batch.err;
        EXPECT_EQ(batch.out, "hello world. the\n");
        for (const auto& r : server_->requests()) EXPECT_EQ(r.path.find("/resolve/"), std::string::npos) << r.path;
    }
}

// However the folder is written (trailing separators, ".", "..", relative to where the run
// starts), the models go to the folder the line names, beside the folder asked for, and a batch run
// given the same spelling finds them there without the hub.
TEST_F(DownloadMode, EverySpellingOfTheFolderIsTheOneFolder) {
    const fs::path work = fs::path(target_.path()) / "work";
    const fs::path asked = work / "models";
    fs::create_directories(asked / "inner");
    fs::create_directories(work / "other");
    const std::string wav = target_.file("speech.wav");
    std::ofstream(wav, std::ios::binary) << vocalith_run::testing::speechWav();
    struct Spelling {
        std::string folder;
        fs::path from;
    };
    const std::vector<Spelling> spellings{{asked.string() + "/", work},
                                          {asked.string() + "//", work},
                                          {asked.string() + "/.", work},
                                          {(work / "other" / ".." / "models").string(), work},
                                          {"models/", work},
                                          {"./models", work},
                                          {".", asked},
                                          {"..", asked / "inner"},
                                          {"../models/", work / "other"}};
    std::optional<std::string> named;
    for (const auto& s : spellings) {
        SCOPED_TRACE(s.folder + " from " + s.from.string());
        // Nothing that an earlier spelling fetched.
        for (const auto& entry : fs::directory_iterator(work)) {
            if (entry.path() != asked && entry.path() != work / "other") fs::remove_all(entry.path());
        }
        ProcessOptions o = options({"--download-model", "--model-dir", s.folder});
        o.workingDirectory = s.from.string();
        const auto download = run(o);
        ASSERT_EQ(download.status, 0) << download.err;
        const std::string folder = downloadedFolder(download);
        EXPECT_EQ(fs::path(folder).parent_path(), work);
        if (!named) named = folder;
        EXPECT_EQ(folder, *named);
        EXPECT_TRUE(fs::exists(fs::path(folder) / "parakeet_vocab.json")) << folder;
        EXPECT_TRUE(fs::exists(fs::path(folder) / "Preprocessor.mlmodelc")) << folder;

        server_->clearRequests();
        o.args = {"-m", "x", "-f", wav, "--model-dir", s.folder};
        const auto batch = run(o);
        EXPECT_EQ(batch.status, 0) << batch.err;
        EXPECT_EQ(batch.out, "hello world. the\n");
        for (const auto& r : server_->requests()) EXPECT_EQ(r.path.find("/resolve/"), std::string::npos) << r.path;
    }
}

// Credentials in the registry address or a proxy never reach standard error, however written: not
// in the proxy warnings, not in the program's "Unexpected error" line, not in any log line between.
TEST_F(DownloadMode, CredentialsInAddressesNeverReachTheErrorLine) {
    // A few rows at a time: each row runs the program twice, as the registry and as the proxy.
    const auto& settings = tavro::testsupport::kAddressSettings;
    constexpr std::size_t kAtOnce = 8;
    for (std::size_t first = 0; first < settings.size(); first += kAtOnce) {
        std::vector<std::string> addresses;
        std::vector<std::unique_ptr<ProcessDriver>> runs;
        for (std::size_t i = first; i < std::min(settings.size(), first + kAtOnce); ++i) {
            const std::string address = tavro::testsupport::refusingAddress(settings[i].text);
            ProcessOptions asRegistry = options({"--download-model", "--model-dir", target_.file("models"), "-v"});
            asRegistry.env["REGISTRY_URL"] = address;
            ProcessOptions asProxy = options({"--download-model", "--model-dir", target_.file("models"), "-v"});
            asProxy.env["REGISTRY_URL"] = "http://127.0.0.1:9";
            asProxy.env["https_proxy"] = address;
            asProxy.env["http_proxy"] = address;
            for (const auto* o : {&asRegistry, &asProxy}) {
                addresses.push_back(address);
                runs.push_back(std::make_unique<ProcessDriver>(binPath("vocalith-run"), *o));
                runs.back()->closeStdin();
            }
        }
        for (std::size_t k = 0; k < runs.size(); ++k) {
            SCOPED_TRACE(addresses[k]);
            (void)runs[k]->readAll(std::chrono::seconds(60));
            EXPECT_EQ(runs[k]->wait(std::chrono::seconds(60)).value_or(-1), 1);
            const std::string err = runs[k]->stderrText();
            EXPECT_NE(err.find("[vocalith-run] Unexpected error: "), std::string::npos) << err;
            EXPECT_FALSE(tavro::testsupport::showsCredentials(err)) << err;
        }
    }
}

// A name the hub lists is outside text: its terminal escapes (a window title, a clear screen), C1
// controls and line breaks reach standard error as visible escapes and cannot forge a line.
TEST_F(DownloadMode, HostileNamesFromTheHubReachStandardErrorEscaped) {
    const std::vector<std::pair<std::string, std::string>> names{
        {"x\x1b]0;pwned\x07\r\nModel ready \x1b[2J\xC2\x9B"
         "2J.json",
         "Failed to download x\\u{1b}]0;pwned\\u{7}\\r\\nModel ready \\u{1b}[2J\\u{9b}2J.json"},
        // Bidirectional overrides, isolates and marks, which would reorder what a reader sees.
        {"evil\xE2\x80\xAEnosj.json", "evil\\u{202e}nosj.json"},
        {"a\xE2\x81\xA6"
         "b\xE2\x81\xA7"
         "c\xE2\x81\xA8"
         "d\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F.json",
         "a\\u{2066}b\\u{2067}c\\u{2068}d\\u{2069}\\u{200e}\\u{200f}.json"},
        {"line\xE2\x80\xA8sep\xE2\x80\xA9par\xC2\x85nel.json", "line\\u{2028}sep\\u{2029}par\\u{85}nel.json"},
        // A NUL: the name is refused whole, not cut where it stands.
        {std::string("nul\0after.json", 14), "nul\\u{0}after.json"},
    };
    for (const auto& [name, shown] : names) {
        server_->setListingBody("/api/models/Zorvex/parakeet-tdt-0.6b-v3-coreml/tree/main",
                                nlohmann::json::array({{{"type", "file"}, {"path", name}, {"size", 5}}}).dump());
        const auto o = run({"--download-model", "--model-dir", target_.file("models"), "-v"});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(shown), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find_first_of(std::string("\x1b\x07\r\0", 4)), std::string::npos) << o.err;
        for (const char* raw : {"\xC2\x9B", "\xC2\x85", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x80\x8E", "\xE2\x80\xA8"})
            EXPECT_EQ(o.err.find(raw), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("\nModel ready"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.back(), '\n');
    }
}

// A token that would add a header line is refused, named by its variable and not its value, and
// nothing reaches the hub; a page that quotes the token back shows none of it and names the path.
TEST_F(DownloadMode, ATokenWithALineBreakIsRefusedAndAnEchoedTokenIsNeverShown) {
    for (const char* value : {"hf_Sec4et\r\nX-Injected: yes", "hf_Sec4et\nX-Injected: yes"}) {
        ProcessOptions o = options({"--download-model", "--model-dir", target_.file("models"), "-v"});
        o.env["HF_TOKEN"] = value;
        server_->clearRequests();
        const auto r = run(o);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("HF_TOKEN holds a line break or another control character"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sec4et"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Injected"), std::string::npos) << r.err;
        EXPECT_EQ(server_->requestCount(), 0u);
    }
    const std::string listing = "/api/models/Zorvex/parakeet-tdt-0.6b-v3-coreml/tree/main";
    server_->addFault(
        listing,
        tavro::hubserver::Fault::httpStatus(
            200, "<html><pre>GET " + listing + "\nAuthorization: Bearer hf_Sec4et\n</pre>hf_Sec4et</html>"),
        -1);
    ProcessOptions o = options({"--download-model", "--model-dir", target_.file("models"), "-v"});
    o.env["HF_TOKEN"] = "hf_Sec4et";
    const auto r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("HuggingFace returned HTML instead of JSON for " + listing + " (rate limit or server issue): "),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Sec4et"), std::string::npos) << r.err;
}

TEST_F(DownloadMode, AHubWithoutTheRepositoryFailsWithStatus1) {
    fs::remove_all(fs::path(hubRoot_.path()) / "Zorvex");
    const auto o = run({"--download-model", "--model-dir", target_.file("models")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("[vocalith-run] Unexpected error: "), std::string::npos) << o.err;
}

}  // namespace
