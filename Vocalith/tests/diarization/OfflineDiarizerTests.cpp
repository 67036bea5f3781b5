#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "../models/HubTestSupport.hpp"
#include "DiarizationTestSupport.hpp"
#include "asr/TaskCancellation.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineDiarizerManager.hpp"
#include "diarization/offline/OfflineWindowedDiarization.hpp"
#include "diarization/offline/PLDATransform.hpp"
#include "diarization/online/DiarizationDER.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "runtime/AudioSampleSource.hpp"
#include "runtime/AudioWAV.hpp"
#include "testsupport/RandomDirections.hpp"
#include "testsupport/Unprivileged.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using diartest::append;

namespace {

const char* kRepo = "Zorvex/speaker-diarization-coreml";
const char* kBundles[] = {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"};

std::string diarizerRevision() {
    return ModelRegistry::mapRevision(std::string(remotePath(Repo::diarizer)), std::string(revision(Repo::diarizer)));
}

// A ten-turn conversation: A (local speaker 0, 500 Hz) and B (local speaker 1, 1000 Hz) take
// turns of `turn` seconds.
std::vector<float> conversation(int turns, double turn) {
    std::vector<float> audio;
    for (int t = 0; t < turns; ++t) append(audio, turn, t % 2 ? 0.2f : 0.1f, t % 2 ? 1000 : 500);
    return audio;
}

struct Voice {
    float level;
    double hz;
};
constexpr Voice kA{0.1f, 500}, kB{0.2f, 1000}, kC{0.3f, 1500};

// `seconds` of speech throughout: turns of 2 to 8 s of the voices in turn (the second list from
// halfway on), with a little noise so that no two windows are alike.
std::vector<float> meeting(double seconds, const std::vector<Voice>& voices = {kA, kB}, std::vector<Voice> later = {}) {
    if (later.empty()) later = voices;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> length(2.0, 8.0);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    const auto total = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> audio;
    for (std::size_t t = 0; audio.size() < total; ++t) {
        const auto& v = audio.size() < total / 2 ? voices[t % voices.size()] : later[t % later.size()];
        append(audio, length(rng), v.level, v.hz);
    }
    audio.resize(total);
    for (float& x : audio) x += noise(rng);
    return audio;
}

// The error of `hyp` against `ref` on a 10 ms grid, no collar.
double der(const DiarizationResult& ref, const DiarizationResult& hyp) {
    auto segments = [](const DiarizationResult& r) {
        std::vector<DERSpeakerSegment> out;
        for (const auto& s : r.segments) out.emplace_back(s.speakerId, s.startTimeSeconds, s.endTimeSeconds);
        return out;
    };
    return DiarizationDER::compute(segments(ref), segments(hyp), 0.01, 0.0).der;
}

std::string timeline(const DiarizationResult& r) {
    std::string out;
    for (const auto& s : r.segments)
        out += s.speakerId + " " + std::to_string(s.startTimeSeconds) + "-" + std::to_string(s.endTimeSeconds) + "\n";
    return out;
}

// Per clustering logged after the first `from` lines, from its "Clustering will use L/N embeddings"
// line: L, the embeddings clustered at once, and N.
std::vector<std::pair<int, int>> clusterings(const std::vector<std::string>& lines, std::size_t from) {
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const auto& l = lines[i];
        int used = 0, all = 0;
        if (const auto at = l.find("Clustering will use ");
            at != std::string::npos && std::sscanf(l.c_str() + at, "Clustering will use %d/%d", &used, &all) == 2)
            out.emplace_back(used, all);
    }
    return out;
}

std::string speakerAt(const DiarizationResult& r, double time) {
    for (const auto& s : r.segments)
        if (s.startTimeSeconds <= time && time < s.endTimeSeconds) return s.speakerId;
    return "";
}

std::set<std::string> speakers(const DiarizationResult& r) {
    std::set<std::string> out;
    for (const auto& s : r.segments) out.insert(s.speakerId);
    return out;
}

class OfflineDiarizerTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        env.set("XDG_DATA_HOME", cache.path());
        platform::oslog::Logger::setDebugEnabled(true);
    }
    void TearDown() override {
        platform::oslog::Logger::setDebugEnabled(false);
        HubTest::TearDown();
    }
    fs::path modelsDir() const { return fs::path(cache.path()) / "Vocalith" / "Models"; }
    fs::path repoDir() const { return modelsDir() / "speaker-diarization"; }

    // The models cache as a finished download leaves it.
    void seedCache() {
        fs::create_directories(repoDir());
        for (const char* b : kBundles) fs::copy(diartest::modelsDir() / b, repoDir() / b, fs::copy_options::recursive);
        fs::copy_file(diartest::modelsDir() / "plda-parameters.json", repoDir() / "plda-parameters.json");
        std::ofstream(repoDir() / ModelCache::revisionMarkerName) << diarizerRevision();
    }
    // The same files on the loopback hub.
    void publish() {
        const std::string rev = diarizerRevision();
        for (const char* b : kBundles)
            for (const char* f : {"model.onnx", "coremldata.bin"})
                put(kRepo, rev, std::string(b) + "/" + f, hubtest::readAll(diartest::modelsDir() / b / f));
        put(kRepo, rev, "plda-parameters.json", hubtest::readAll(diartest::modelsDir() / "plda-parameters.json"));
    }
    OfflineDiarizerModels loadedModels() {
        seedCache();
        return OfflineDiarizerModels::load(modelsDir());
    }
};

TEST_F(OfflineDiarizerTest, ModelsLoadFromTheCache) {
    const auto models = loadedModels();
    ASSERT_TRUE(models.segmentationModel && models.fbankModel && models.embeddingModel && models.pldaRhoModel);
    ASSERT_EQ(models.pldaPsi.size(), 128u);
    EXPECT_EQ(models.pldaPsi[0], 100.0);
    EXPECT_FLOAT_EQ(static_cast<float>(models.pldaPsi[127]), 0.01f);
    EXPECT_EQ(models.fbankModel->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, platform::coreml::MLComputeUnits::all);
    EXPECT_TRUE(log.contains("Loading offline diarization models from " + modelsDir().string()));
    EXPECT_TRUE(log.contains("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"));
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(OfflineDiarizerTest, PldaParameterFile) {
    const fs::path dir = cache.path();
    auto write = [&](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    auto failure = [&] {
        try {
            OfflineDiarizerModels::loadPLDAPsi(dir);
        } catch (const OfflineDiarizationError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(failure(), "Processing failed: PLDA parameters file not found in " + dir.string());
    // 1.0f and 2.0f little-endian, with a line break inside; the first candidate wins.
    write(dir / "speaker-diarization/plda-parameters.json", R"({"tensors":{"psi":{"data_base64":"AAAAQA=="}}})");
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir), std::vector<double>{2.0});
    write(dir / "plda-parameters.json", "{\"tensors\":{\"psi\":{\"data_base64\":\"AACAPwAA\\nAEA=\"}}}");
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir), (std::vector<double>{1.0, 2.0}));
    write(dir / "plda-parameters.json", R"({"tensors":{"psi":{"data_base64":"AACAPwAAAA=="}}})");  // 7 bytes
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir), std::vector<double>{1.0});
    for (const char* text :
         {R"({"tensors":{"psi":{"data_base64":"AACA"}}})", R"({"tensors":{"psi":{"data_base64":""}}})"}) {
        write(dir / "plda-parameters.json", text);
        EXPECT_EQ(failure(), "Processing failed: PLDA psi tensor is empty") << text;
    }
    // The refusal names the file and the field with its value.
    for (const auto& [text, why] : std::vector<std::pair<std::string, std::string>>{
             {R"({"tensors":{"psi":{"data_base64":5}}})", "\"tensors.psi.data_base64\": expected a string, got 5"},
             {R"({"tensors":{"psi":[1]}})", "\"tensors.psi\": expected an object, got [1]"},
             {R"({"tensors":{}})", "\"tensors.psi\": key not found"},
             {"[1]", "expected an object, got an array"},
             {R"({"tensors":{"psi":{"data_base64":"A"}}})", "\"tensors.psi.data_base64\": not Base64"}}) {
        write(dir / "plda-parameters.json", text);
        EXPECT_EQ(failure(),
                  "Processing failed: Failed to decode PLDA psi parameters (plda-parameters.json: " + why + ")")
            << text;
    }
    for (const auto& [text, why] :
         {std::pair<const char*, const char*>{"{not json", "not valid JSON"}, {"", "the file is empty"}}) {
        write(dir / "plda-parameters.json", text);
        try {
            OfflineDiarizerModels::loadPLDAPsi(dir);
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("plda-parameters.json: ") + why, 0), 0u) << e.what();
        }
    }
}

TEST_F(OfflineDiarizerTest, TwoSpeakersDiarizeIntoTheirTurns) {
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager(config);
    manager.initialize(loadedModels());
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::mutex m;
    const auto audio = conversation(10, 4.0);  // 40 s
    const auto r = manager.process(audio, [&](std::int64_t i, std::int64_t n) {
        std::lock_guard lock(m);
        progress.emplace_back(i, n);
    });
    ASSERT_EQ(progress.size(), 20u);
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{20, 20}));
    EXPECT_EQ(speakers(r).size(), 2u);
    const std::string a = speakerAt(r, 2.0), b = speakerAt(r, 6.0);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    for (int t = 0; t < 10; ++t) EXPECT_EQ(speakerAt(r, 4.0 * t + 2.0), t % 2 ? b : a) << "turn " << t;
    // Turns end where the voices change.
    for (const auto& s : r.segments) {
        EXPECT_NEAR(std::fmod(s.startTimeSeconds + 0.5, 4.0) - 0.5, 0.0, 0.21) << s.startTimeSeconds;
        EXPECT_GE(s.qualityScore, 0.0f);
        EXPECT_LE(s.qualityScore, 1.0f);
    }
    ASSERT_TRUE(r.speakerDatabase);
    EXPECT_EQ(r.speakerDatabase->size(), 2u);
    ASSERT_TRUE(r.chunkEmbeddings);
    for (const auto& c : *r.chunkEmbeddings) EXPECT_TRUE(c.speakerId == a || c.speakerId == b);
    ASSERT_TRUE(r.timings);
    EXPECT_GT(r.timings->segmentationSeconds, 0);
    EXPECT_GE(r.timings->postProcessingSeconds, 0);
}

TEST_F(OfflineDiarizerTest, SpeakerCountConstraintsHold) {
    const auto models = loadedModels();
    const auto audio = conversation(6, 4.0);
    for (const auto& [config, want] : std::vector<std::pair<OfflineDiarizerConfig, std::size_t>>{
             {OfflineDiarizerConfig().withSpeakers(1), 1},
             {OfflineDiarizerConfig().withSpeakers(std::nullopt, 1), 1},
             {OfflineDiarizerConfig().withSpeakers(2, 4), 2},
         }) {
        OfflineDiarizerManager manager(config);
        manager.initialize(models);
        EXPECT_EQ(speakers(manager.process(audio)).size(), want);
    }
    auto three = OfflineDiarizerConfig().withSpeakers(3);
    three.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager(three);
    manager.initialize(models);
    const auto r = manager.process(audio);
    std::set<std::string> labels;
    for (const auto& c : *r.chunkEmbeddings) labels.insert(c.speakerId);
    EXPECT_EQ(labels.size(), 3u);
    EXPECT_TRUE(log.contains("outside bounds [3, 3]; re-clustering to 3"));
}

TEST_F(OfflineDiarizerTest, EmptyAudioAndSilenceAreNoSpeech) {
    OfflineDiarizerManager manager({});
    manager.initialize(loadedModels());
    for (auto audio : {std::vector<float>{}, std::vector<float>(48000, 0.0f)}) {
        try {
            manager.process(audio);
            ADD_FAILURE();
        } catch (const OfflineDiarizationError& e) {
            EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
        }
    }
    OfflineDiarizerManager fresh({});
    PreparedDiarization nothing;
    EXPECT_THROW(fresh.cluster(nothing), OfflineDiarizationError);
}

TEST_F(OfflineDiarizerTest, FileInputLeavesNoTemporaryFile) {
    OfflineDiarizerManager manager({});
    manager.initialize(loadedModels());
    hubtest::EnvGuard tmp;
    const fs::path scratch = fs::path(cache.path()) / "tmp";
    fs::create_directories(scratch);
    tmp.set("TMPDIR", scratch.string());
    const fs::path wav = fs::path(cache.path()) / "talk.wav";
    const auto bytes = AudioWAV::data(conversation(4, 4.0), 16000, false);
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto r = manager.process(wav);
    EXPECT_EQ(speakers(r).size(), 2u);
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_THROW(manager.process(fs::path(cache.path()) / "missing.wav"), std::exception);
    EXPECT_TRUE(fs::is_empty(scratch));
}

TEST_F(OfflineDiarizerTest, ExportWritesNullForNonFiniteValuesAndLeftoversGetRealLabels) {
    const auto models = loadedModels();
    PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    auto vectorOf = [](int axis, float jitter) {
        std::vector<float> v(256, 0.0f);
        v[axis] = 1.0f;
        v[axis + 1] = jitter;
        return v;
    };
    // Every window has speakers on axes 0 and 10; window 0 has a third voice close to axis 0.
    PreparedDiarization prepared;
    prepared.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(160000, 0.0f));
    prepared.segmentation.numChunks = 6;
    prepared.segmentation.numFrames = 10;
    prepared.segmentation.numSpeakers = 3;
    prepared.segmentation.frameDuration = 1.0;
    for (int c = 0; c < 6; ++c) {
        prepared.segmentation.chunkOffsets.push_back(2.0 * c);
        prepared.segmentation.speakerWeights.push_back(
            std::vector<std::vector<float>>(10, {1, 1, c == 0 ? 1.0f : 0.0f}));
        for (int k = 0; k < (c == 0 ? 3 : 2); ++k) {
            TimedEmbedding e;
            e.chunkIndex = c;
            e.speakerIndex = k;
            e.endFrame = 9;
            e.startTime = 2.0 * c;
            e.endTime = e.startTime + 10;
            e.embedding256 = vectorOf(k == 1 ? 10 : 0, 0.05f * static_cast<float>(c + k));
            e.rho128 = plda.transform(e.embedding256);
            prepared.timedEmbeddings.push_back(e);
        }
    }
    prepared.timedEmbeddings[3].embedding256[7] = std::nanf("");
    prepared.timedEmbeddings[4].rho128[0] = std::numeric_limits<double>::infinity();
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    const fs::path exportPath = fs::path(cache.path()) / "embeddings.json";
    config.export_.embeddingsPath = exportPath.string();
    OfflineDiarizerManager manager(config);
    manager.initialize(models);
    const auto r = manager.cluster(prepared);
    ASSERT_TRUE(r.chunkEmbeddings);
    ASSERT_EQ(r.chunkEmbeddings->size(), 13u);
    for (const auto& c : *r.chunkEmbeddings) EXPECT_TRUE(c.speakerId == "S1" || c.speakerId == "S2") << c.speakerId;
    const auto json = nlohmann::json::parse(hubtest::readAll(exportPath));
    ASSERT_EQ(json.size(), 13u);
    EXPECT_TRUE(json[3]["embedding256"][7].is_null());
    EXPECT_TRUE(json[4]["rho128"][0].is_null());
    EXPECT_EQ(json[0].begin().key(), "chunkIndex");
    int leftovers = 0;
    for (const auto& o : json) {
        EXPECT_TRUE(o["cluster"] == 0 || o["cluster"] == 1 || o["cluster"] == -2) << o["cluster"];
        leftovers += o["cluster"] == -2;
    }
    EXPECT_EQ(leftovers, 1);  // the third voice of window 0 has no cluster of its own
    EXPECT_TRUE(log.contains("Exported 13 embeddings to " + exportPath.string()));
    EXPECT_TRUE(log.contains("Clustering will use 12/13 embeddings (NaN filtered)"));
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(cache.path())) files.insert(e.path().filename().string());
    EXPECT_EQ(files.count("embeddings.json"), 1u);
    for (const auto& f : files) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

TEST_F(OfflineDiarizerTest, ConcurrentFirstCallsLoadTheModelsOnce) {
    seedCache();
    OfflineDiarizerManager manager({});
    const auto audio = conversation(3, 4.0);
    std::vector<std::size_t> counts(3);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 3; ++i)
            callers.emplace_back([&, i] { counts[i] = speakers(manager.process(audio)).size(); });
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2, 2}));
    EXPECT_EQ(log.count("Offline diarizer models initialized"), 1);
    EXPECT_EQ(log.count("Loading offline diarization models from"), 1);
}

TEST_F(OfflineDiarizerTest, DamagedCacheIsReplacedFromTheHub) {
    seedCache();
    publish();
    std::ofstream(repoDir() / "plda-parameters.json") << R"({"tensors":{"psi":{"data_base64":7}}})";
    OfflineDiarizerManager manager({});
    manager.prepareModels();
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(manager.models()->pldaPsi.size(), 128u);
    EXPECT_TRUE(log.contains(
        "Initial offline diarizer model load failed: Processing failed: Failed to decode PLDA psi parameters"));
    EXPECT_TRUE(log.contains("Fallback download + compile completed in "));
    EXPECT_GT(server->requestCount(), 0u);
    manager.prepareModels();
    EXPECT_EQ(log.count("Offline diarizer models already prepared; skipping load"), 1);
}

// A PLDA file that cannot be parsed is the cache's fault like one of the wrong shape: purged,
// fetched again and loaded. One that cannot be opened (a folder in its place, mode 000 without
// root's privileges) is not: the error reaches the caller and the cache stays, the user's file too.
TEST_F(OfflineDiarizerTest, UnparsablePLDAParametersAreFetchedAgainUnreadableOnesAreKept) {
    publish();
    const fs::path plda = repoDir() / "plda-parameters.json";
    const std::string whole = hubtest::readAll(diartest::modelsDir() / "plda-parameters.json");
    const std::pair<const char*, std::string> damaged[] = {{"cut short", whole.substr(0, whole.size() / 2)},
                                                           {"not JSON", "PK\x03\x04 zip bytes"},
                                                           {"empty", ""},
                                                           {"wrong type", "[1, 2, 3]"}};
    for (const auto& [name, text] : damaged) {
        SCOPED_TRACE(name);
        fs::remove_all(repoDir());
        seedCache();
        hubtest::writeFile(plda, text);
        server->clearRequests();
        OfflineDiarizerManager manager({});
        ASSERT_NO_THROW(manager.prepareModels());
        ASSERT_TRUE(manager.models());
        EXPECT_EQ(manager.models()->pldaPsi.size(), 128u);
        EXPECT_EQ(hubtest::readAll(plda), whole);
        EXPECT_GT(server->requestCount(), 0u);
    }

    fs::remove_all(repoDir());
    seedCache();
    hubtest::writeFile(repoDir() / "keep.txt", "kept");
    fs::remove(plda);
    fs::create_directory(plda);
    log.clear();
    server->clearRequests();
    OfflineDiarizerManager folder({});
    try {
        folder.prepareModels();
        ADD_FAILURE() << "a folder in place of the PLDA file loaded";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("plda-parameters.json: is a folder"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(log.contains("Attempting fallback download and compilation"));
    EXPECT_TRUE(fs::is_directory(plda));
    EXPECT_EQ(hubtest::readAll(repoDir() / "keep.txt"), "kept");

    fs::remove(plda);
    fs::copy_file(diartest::modelsDir() / "plda-parameters.json", plda);
    const auto status = tavro::testsupport::runUnprivileged({cache.path()}, [&] {
        fs::permissions(plda, fs::perms::none);
        OfflineDiarizerManager locked({});
        try {
            locked.prepareModels();
            return 1;
        } catch (const std::exception& e) {
            if (std::string(e.what()).find("plda-parameters.json: cannot open: Permission denied") == std::string::npos)
                return 2;
        } catch (...) {
            return 3;
        }
        if (log.contains("Attempting fallback download and compilation")) return 4;
        return fs::exists(plda) && fs::exists(repoDir() / "keep.txt") ? 0 : 5;
    });
    ASSERT_TRUE(status) << "the child could not run without privileges";
    EXPECT_EQ(*status, 0) << "1: loaded, 2: not a permission error, 3: another error, 4/5: purged";
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(OfflineDiarizerTest, OfflineAndNetworkFailuresKeepTheCache) {
    // A partial cache: some files, not all.
    fs::create_directories(repoDir());
    std::ofstream(repoDir() / "plda-parameters.json") << "{}";
    OfflineDiarizerManager offline({});
    HFClient::setOfflineMode(true);
    EXPECT_THROW(offline.prepareModels(), DownloadError);
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(fs::exists(repoDir() / "plda-parameters.json"));
    EXPECT_FALSE(log.contains("Attempting fallback download and compilation"));

    server->stop();  // the hub is gone: a network failure
    OfflineDiarizerManager unreachable({});
    EXPECT_THROW(unreachable.prepareModels(), std::exception);
    EXPECT_TRUE(fs::exists(repoDir() / "plda-parameters.json"));
    EXPECT_FALSE(log.contains("Attempting fallback download and compilation"));
}

TEST_F(OfflineDiarizerTest, CancellingTheCallerStopsBothWorkers) {
    OfflineDiarizerManager manager({});
    manager.initialize(loadedModels());
    const auto audio = conversation(30, 4.0);
    std::stop_source stop;
    std::atomic<int> windows{0};
    std::exception_ptr error;
    std::jthread caller([&] {
        CancellationScope scope(stop.get_token());
        try {
            manager.process(audio, [&](std::int64_t, std::int64_t) {
                if (++windows == 5) stop.request_stop();
            });
        } catch (...) {
            error = std::current_exception();
        }
    });
    caller.join();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_LT(windows.load(), 60);
    // The manager is still usable afterwards.
    EXPECT_EQ(speakers(manager.process(conversation(4, 4.0))).size(), 2u);
}

TEST(OfflineWindowedDiarization, PiecesAreEqualRunsOfWindowsWithinTheBound) {
    for (const auto& [chunks, bound, sizes] :
         std::vector<std::tuple<int, int, std::vector<int>>>{{0, 10, {}},
                                                             {1, 10, {1}},
                                                             {10, 10, {10}},
                                                             {11, 10, {6, 5}},
                                                             {20, 10, {10, 10}},
                                                             {21, 10, {7, 7, 7}},
                                                             {3601, 1800, {1201, 1200, 1200}},
                                                             {5, 1, {1, 1, 1, 1, 1}},
                                                             {5, 0, {1, 1, 1, 1, 1}}}) {
        std::vector<int> got;
        std::int64_t next = 0;
        for (const auto& p : OfflineWindowedDiarization::plan(chunks, bound)) {
            EXPECT_EQ(p.firstChunk, next) << chunks << "/" << bound;
            got.push_back(static_cast<int>(p.endChunk - p.firstChunk));
            next = p.endChunk;
        }
        EXPECT_EQ(got, sizes) << chunks << "/" << bound;
    }
}

// A meeting longer than a piece is clustered a piece at a time, each piece no larger than the
// bound, and keeps its speakers across the pieces: against the same meeting clustered whole, by
// the file and by a prepared record, the speakers and their turns agree.
TEST_F(OfflineDiarizerTest, ALongMeetingIsClusteredInPiecesAndKeepsItsSpeakers) {
    const auto models = loadedModels();
    // A third voice takes the second speaker's place halfway: the pieces after it find a new speaker.
    for (const auto& later : {std::vector<Voice>{kA, kB}, std::vector<Voice>{kA, kC}}) {
        const auto audio = meeting(480, {kA, kB}, later);  // 240 windows
        OfflineDiarizerManager whole({});
        whole.initialize(models);
        const std::size_t before = log.lines().size();
        const auto reference = whole.process(audio);
        const auto wholeRuns = clusterings(log.lines(), before);
        ASSERT_EQ(wholeRuns.size(), 1u);

        OfflineDiarizerConfig config;
        config.clustering.windowChunks = 40;
        config.exposeChunkEmbeddings = true;
        OfflineDiarizerManager pieces(config);
        pieces.initialize(models);
        const std::size_t start = log.lines().size();
        const auto r = pieces.process(audio);
        const auto runs = clusterings(log.lines(), start);
        ASSERT_EQ(runs.size(), 6u);
        int clustered = 0;
        for (const auto& [used, all] : runs) {
            EXPECT_LE(used, 3 * 40) << "at most three speakers a window";
            clustered += all;
        }
        EXPECT_EQ(clustered, wholeRuns[0].second) << "every embedding is clustered once";
        EXPECT_EQ(speakers(r), speakers(reference));
        EXPECT_EQ(speakers(r).size(), later[1].hz == kC.hz ? 3u : 2u);
        EXPECT_LT(der(reference, r), 0.02) << timeline(r);
        ASSERT_TRUE(r.speakerDatabase);
        EXPECT_EQ(r.speakerDatabase->size(), speakers(r).size());
        ASSERT_TRUE(r.chunkEmbeddings);
        EXPECT_EQ(static_cast<int>(r.chunkEmbeddings->size()), clustered);
        for (const auto& c : *r.chunkEmbeddings) EXPECT_TRUE(speakers(r).count(c.speakerId)) << c.speakerId;

        // The same pieces over a prepared record give the same timeline.
        EXPECT_EQ(timeline(pieces.cluster(pieces.prepare(audio))), timeline(r));
    }
}

// Exactly one piece's windows are clustered whole, as always; one window more goes in pieces.
TEST_F(OfflineDiarizerTest, ARecordingOfOnePieceIsClusteredWhole) {
    const auto models = loadedModels();
    const auto audio = meeting(100);  // 50 windows
    OfflineDiarizerManager defaults({});
    defaults.initialize(models);
    const auto reference = defaults.process(audio);
    for (const auto& [bound, inPieces] : std::vector<std::pair<int, bool>>{{50, false}, {49, true}}) {
        OfflineDiarizerConfig config;
        config.clustering.windowChunks = bound;
        OfflineDiarizerManager manager(config);
        manager.initialize(models);
        const int before = log.count("Clustering piece ");
        const auto r = manager.process(audio);
        EXPECT_EQ(log.count("Clustering piece ") - before, inPieces ? 2 : 0) << bound;
        if (!inPieces) {
            EXPECT_EQ(timeline(r), timeline(reference));
        }
        EXPECT_LT(der(reference, r), 0.02) << bound;
    }
}

// The requested speaker counts bind each piece and the joined speakers as they bind a whole
// recording: every count comes out as it does clustered whole. Above an upper bound the closest
// joined speakers are joined, as a third voice that appears late among two allowed must be.
TEST_F(OfflineDiarizerTest, SpeakerCountBoundsHoldOverPieces) {
    const auto models = loadedModels();
    const auto two = meeting(240), third = meeting(240, {kA, kB}, {kA, kC});  // 120 windows, in four pieces
    const std::string joining = "joining the closest speakers to ";
    for (const auto& [config, audio, want, joins] :
         std::vector<std::tuple<OfflineDiarizerConfig, const std::vector<float>*, std::size_t, bool>>{
             {OfflineDiarizerConfig().withSpeakers(1), &two, 1, false},
             {OfflineDiarizerConfig().withSpeakers(std::nullopt, 1), &two, 1, false},
             {OfflineDiarizerConfig().withSpeakers(2, 4), &two, 2, false},
             {OfflineDiarizerConfig().withSpeakers(3), &two, 3, false},
             {OfflineDiarizerConfig(), &third, 3, false},
             {OfflineDiarizerConfig().withSpeakers(std::nullopt, 2), &third, 2, true},
         }) {
        OfflineDiarizerManager whole(config);
        whole.initialize(models);
        EXPECT_EQ(speakers(whole.process(*audio)).size(), want) << "whole, " << want;
        auto c = config;
        c.clustering.windowChunks = 30;
        OfflineDiarizerManager manager(c);
        manager.initialize(models);
        const int before = log.count(joining);
        const auto r = manager.process(*audio);
        EXPECT_EQ(speakers(r).size(), want);
        if (joins) {
            EXPECT_GT(log.count(joining), before);
        }
        for (const auto& s : r.segments) EXPECT_TRUE(r.speakerDatabase->count(s.speakerId)) << s.speakerId;
    }
}

}  // namespace

namespace {

// Meetings of hours in pieces, at the level of embeddings: windows of 5 s, one voice speaking in
// each (speech throughout), four voices of which the fourth speaks in the second and the next to
// last hour only, and pieces in which one known voice comes as two clusters (its embeddings from
// two ways of speaking, farther apart than the threshold but each near the voice). Every voice
// keeps one label in every piece, the count is the true one, and the labels run without gaps.
struct PiecedMeeting {
    static constexpr int kDims = 256, kRho = 128, kFrames = 5, kWindowsPerPiece = 60;
    std::mt19937 rng{7};

    std::vector<float> direction(int dims) { return tavro::testsupport::randomDirection(rng, dims); }

    // The voice heard in every window and the labels the result gives them.
    std::map<int, std::set<std::string>> run(int hours, const OfflineDiarizerConfig& config) {
        std::vector<std::vector<float>> voices, away1, away2, rho, rhoAway;
        for (int v = 0; v < 4; ++v) {
            voices.push_back(direction(kDims));
            away1.push_back(direction(kDims));
            away2.push_back(direction(kDims));
            rho.push_back(direction(kRho));
            rhoAway.push_back(direction(kRho));
        }
        const auto mixed = [&](const std::vector<float>& base, const std::vector<float>& away, float a, float noise) {
            const auto n = direction(static_cast<int>(base.size()));
            std::vector<float> out(base.size());
            for (std::size_t d = 0; d < base.size(); ++d) out[d] = base[d] + a * away[d] + noise * n[d];
            return out;
        };
        OfflineWindowedDiarization windowed(config, PLDATransform(nullptr, std::vector<double>(kRho, 30.0)), {}, 1.0, 3,
                                            std::nullopt, AppLogger("OfflineDiarizer"));
        const int windows = hours * 720, pieces = windows / kWindowsPerPiece;
        std::vector<int> voiceOf;
        for (int p = 0; p < pieces; ++p) {
            std::vector<double> offsets;
            std::vector<FrameRows> weights;
            std::vector<TimedEmbedding> embeddings;
            const int hour = p * kWindowsPerPiece / 720;
            std::vector<int> present{0, 1, 2};
            // The fourth voice leaves for hours and comes back (in an hour's meeting, for most of it).
            if (hours == 1 ? p == 1 || p == pieces - 2 : hour == 1 || hour == hours - 2) present.push_back(3);
            // The first piece splits a voice it meets for the first time: its halves are two
            // speakers until the end shows them one.
            const int split = p == 0 || p % 5 == 3 ? p % 3 : -1;
            for (int w = 0; w < kWindowsPerPiece; ++w) {
                const int j = p * kWindowsPerPiece + w;
                const int voice = present[static_cast<std::size_t>((w / 2) % present.size())];
                voiceOf.push_back(voice);
                offsets.push_back(5.0 * j);
                FrameRows frames(kFrames, 3);
                for (int f = 0; f < kFrames; ++f) frames[f][0] = 1.0f;
                weights.push_back(std::move(frames));
                TimedEmbedding e;
                e.chunkIndex = j;
                e.speakerIndex = 0;
                e.endFrame = kFrames - 1;
                e.startTime = 5.0 * j;
                e.endTime = 5.0 * j + kFrames;
                const bool away = voice == split;
                const bool second = away && (w / 2) % 2 == 1;
                e.embedding256 = mixed(voices[voice], second ? away2[voice] : away1[voice], away ? 0.6f : 0.0f, 0.1f);
                const auto r = mixed(second ? rhoAway[voice] : rho[voice], rho[voice], 0.0f, 0.1f);
                for (float x : r) e.rho128.push_back(40.0 * x);
                embeddings.push_back(std::move(e));
            }
            windowed.addPiece(static_cast<std::int64_t>(p) * kWindowsPerPiece, offsets, weights, std::move(embeddings));
        }
        const auto outcome = windowed.finish();
        std::map<int, std::set<std::string>> labels;
        std::size_t s = 0;
        for (std::size_t j = 0; j < voiceOf.size(); ++j) {
            const double middle = 5.0 * static_cast<double>(j) + 2.5;
            while (s < outcome.segments.size() && outcome.segments[s].endTimeSeconds < middle) ++s;
            labels[voiceOf[j]].insert(s < outcome.segments.size() && outcome.segments[s].startTimeSeconds <= middle
                                          ? outcome.segments[s].speakerId
                                          : "none");
        }
        return labels;
    }
};

}  // namespace

TEST(OfflineWindowedDiarization, LongMeetingsKeepOneSpeakerAVoiceAcrossEveryPiece) {
    for (const int hours : {1, 4, 20}) {
        const auto labels = PiecedMeeting().run(hours, OfflineDiarizerConfig());
        std::set<std::string> all;
        for (const auto& [voice, ids] : labels) {
            EXPECT_EQ(ids.size(), 1u) << hours << " h, voice " << voice << ": " << *ids.begin() << " ...";
            all.insert(ids.begin(), ids.end());
        }
        EXPECT_EQ(all, (std::set<std::string>{"S1", "S2", "S3", "S4"})) << hours << " h";
    }
}
