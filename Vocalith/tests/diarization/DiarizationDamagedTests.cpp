// Every damaged copy of the diarizers' stand-ins: the engine's own error, or the result of the
// undamaged stand-in where the copy still reads the same (a valid export must always give it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../models/HubTestSupport.hpp"
#include "DiarizationTestSupport.hpp"
#include "OnlineTestSupport.hpp"
#include "SortformerTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/DiarizerError.hpp"
#include "diarization/SortformerDiarizer.hpp"
#include "diarization/SortformerError.hpp"
#include "diarization/SortformerModels.hpp"
#include "diarization/nemotron3/Nemotron3Diarizer.hpp"
#include "diarization/nemotron3/Nemotron3Error.hpp"
#include "diarization/nemotron3/Nemotron3Models.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineDiarizerManager.hpp"
#include "diarization/offline/OfflineSortformer.hpp"
#include "diarization/online/CampPlusEmbedder.hpp"
#include "diarization/online/CampPlusModels.hpp"
#include "diarization/online/DiarizerManager.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelRegistry.hpp"
#include "testsupport/DamagedModels.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using tavro::testsupport::DamagedModel;

namespace {

std::vector<DamagedModel> variantsOf(const std::string& entry) {
    std::vector<DamagedModel> out;
    for (auto& d : tavro::testsupport::damagedModels("diarization"))
        if (d.entry == entry) out.push_back(std::move(d));
    return out;
}

// Runs `run` on every variant of the entries: a valid export gives `want`, a damaged copy gives
// `want` or an error `ownError` accepts; anything else (another result, a foreign error) fails.
// A renamed output must be refused by `load` alone (the models' load, no audio), naming it.
// `refused` names the valid exports the engine's contract still refuses (an element type it looks
// outputs up by); `found` the entries whose output the engine finds among the outputs, so a renamed
// one still gives `want`.
template <typename Result>
void walk(const std::vector<std::string>& entries, const Result& want, const std::function<Result(const fs::path&)>& run,
          const std::function<void(const fs::path&)>& load, const std::function<bool(const std::exception&)>& ownError,
          const std::function<bool(const DamagedModel&)>& refused = {}, const std::vector<std::string>& found = {}) {
    for (const auto& entry : entries) {
        const auto variants = variantsOf(entry);
        ASSERT_GE(variants.size(), 7u) << entry;
        for (const auto& damaged : variants) {
            SCOPED_TRACE(damaged.name);
            const bool valid = damaged.validExport && !(refused && refused(damaged));
            if (tavro::testsupport::isRenamedOutput(damaged) &&
                std::find(found.begin(), found.end(), damaged.entry) != found.end()) {
                EXPECT_EQ(run(damaged.path), want) << "an output found among the outputs gave another result";
                continue;
            }
            if (tavro::testsupport::isRenamedOutput(damaged)) {
                try {
                    load(damaged.path);
                    ADD_FAILURE() << "a renamed output loaded";
                } catch (const std::exception& e) {
                    EXPECT_TRUE(ownError(e)) << "not the engine's own error: " << e.what();
                    EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.what())) << e.what();
                }
                continue;
            }
            // A field of a JSON file of another type or range is refused naming it.
            const bool typed = damaged.variant.rfind("typed-", 0) == 0;
            try {
                const Result got = run(damaged.path);
                EXPECT_FALSE(typed) << "a field of another type was read";
                EXPECT_TRUE(tavro::testsupport::damagedJsonFile(damaged).empty()) << "a JSON file nested too deep or giving a key twice was read";
                EXPECT_EQ(got, want) << (valid ? "a valid export" : "a damaged model") << " gave another result";
            } catch (const std::exception& e) {
                EXPECT_FALSE(valid) << e.what();
                // A JSON file nested too deep or giving a key twice: its reader's error, which the
                // load passes on unchanged, naming the file.
                if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                    EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
                    continue;
                }
                EXPECT_TRUE(ownError(e)) << "not the engine's own error: " << e.what();
                // A JSON file nested too deep or giving a key twice is refused naming it.
                if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                    EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
                }
                if (typed) {
                    const std::string field = damaged.variant.substr(damaged.variant.find('-', 6) + 1);
                    EXPECT_NE(std::string(e.what()).find("\"" + field + "\": "), std::string::npos) << e.what();
                }
            }
        }
    }
}

// Segment boundaries to the hundredth of a second, with their speakers.
std::vector<std::string> summary(const DiarizationResult& r) {
    std::vector<std::string> out;
    char line[96];
    for (const auto& s : r.segments) {
        std::snprintf(line, sizeof line, "%.2f-%.2f %s", s.startTimeSeconds, s.endTimeSeconds, s.speakerId.c_str());
        out.emplace_back(line);
    }
    return out;
}

std::vector<std::string> summary(const std::vector<sortformertest::Turn>& turns) {
    std::vector<std::string> out;
    char line[96];
    for (const auto& t : turns) {
        std::snprintf(line, sizeof line, "%lld %.2f-%.2f", static_cast<long long>(t.slot), t.start, t.end);
        out.emplace_back(line);
    }
    return out;
}

class OfflinePipelineDamaged : public hubtest::HubTest {
protected:
    fs::path modelsDir() const { return fs::path(cache.path()) / "Vocalith" / "Models"; }

    // The cache as a finished download leaves it, holding the four models of `folder`, loaded.
    OfflineDiarizerModels load(const fs::path& folder) {
        const fs::path repo = modelsDir() / "speaker-diarization";
        fs::remove_all(repo);
        fs::create_directories(repo);
        for (const char* b : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
            fs::copy(folder / b, repo / b, fs::copy_options::recursive);
        fs::copy_file(folder / "plda-parameters.json", repo / "plda-parameters.json");
        std::ofstream(repo / ModelCache::revisionMarkerName)
            << ModelRegistry::mapRevision(std::string(remotePath(Repo::diarizer)), std::string(revision(Repo::diarizer)));
        return OfflineDiarizerModels::load(modelsDir());
    }
    DiarizationResult diarize(const fs::path& folder, const std::vector<float>& audio) {
        OfflineDiarizerManager manager({});
        manager.initialize(load(folder));
        return manager.process(audio);
    }
};

}  // namespace

TEST(DiarizationDamaged, EveryDamagedModelGivesTheDiarizerErrorOrTheScriptedTurns) {
    std::vector<tavro::testsupport::DamagedModel> variants;
    for (auto& damaged : tavro::testsupport::damagedModels("diarization"))
        if (damaged.entry == "sortformer-preds") variants.push_back(std::move(damaged));
    ASSERT_GE(variants.size(), 10u);
    const auto audio = sortformertest::script({{2.0, 0}, {1.0, -1}, {2.0, 1}, {2.0, 3}});
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        const bool valid = damaged.validExport;
        if (tavro::testsupport::isRenamedOutput(damaged)) {
            // Refused when the model loads, naming the output.
            try {
                OfflineSortformerDiarizer().initialize(damaged.path / "SortformerOffline_v2.1.mlmodelc",
                                                       platform::coreml::MLComputeUnits::cpuOnly);
                ADD_FAILURE() << "a renamed output loaded";
            } catch (const SortformerError& e) {
                EXPECT_EQ(e.errorCase(), SortformerError::Case::modelLoadFailed) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.what())) << e.what();
            }
            continue;
        }
        try {
            OfflineSortformerDiarizer diarizer;
            diarizer.initialize(damaged.path / "SortformerOffline_v2.1.mlmodelc", platform::coreml::MLComputeUnits::cpuOnly);
            const auto got = sortformertest::turns(*diarizer.processComplete(audio));
            if (!valid) {
                ADD_FAILURE() << "a damaged model gave " << got.size() << " turns";
                continue;
            }
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[0].slot, 0);
            EXPECT_EQ(got[1].slot, 1);
            EXPECT_EQ(got[2].slot, 3);
        } catch (const SortformerError& e) {
            EXPECT_FALSE(valid) << e.what();
            // Predictions of another width are refused when the model loads, the rest when they are read.
            EXPECT_TRUE(e.errorCase() == SortformerError::Case::inferenceFailed ||
                        e.errorCase() == SortformerError::Case::modelLoadFailed)
                << e.what();
        }
    }
}

TEST_F(OfflinePipelineDamaged, SegmentationFbankEmbeddingAndPldaModels) {
    env.set("XDG_DATA_HOME", cache.path());
    std::vector<float> audio;
    for (int t = 0; t < 4; ++t) diartest::append(audio, 4.0, t % 2 ? 0.2f : 0.1f, t % 2 ? 1000 : 500);
    const auto want = summary(diarize(diartest::modelsDir(), audio));
    ASSERT_GE(want.size(), 2u);
    walk<std::vector<std::string>>(
        {"offline-segments", "offline-fbank", "offline-embedding", "offline-rho"}, want,
        [&](const fs::path& folder) { return summary(diarize(folder, audio)); },
        [&](const fs::path& folder) { OfflineDiarizerManager({}).initialize(load(folder)); },
        [](const std::exception& e) { return dynamic_cast<const OfflineDiarizationError*>(&e) != nullptr; }, {},
        {"offline-segments"});
}

TEST(DiarizationDamaged, StreamingSortformerOutputs) {
    const auto audio = sortformertest::script({{1.5, 0}, {1.0, -1}, {1.5, 2}});
    auto run = [&](const fs::path& package) {
        SortformerDiarizer d(SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault());
        d.initialize(package, platform::coreml::MLComputeUnits::cpuOnly);
        return summary(sortformertest::turns(d.processComplete(audio)));
    };
    const auto want = run(sortformertest::package("Sortformer_v2.1"));
    ASSERT_EQ(want.size(), 2u);
    walk<std::vector<std::string>>(
        {"stream-preds", "stream-embs", "stream-lengths"}, want,
        [&](const fs::path& folder) { return run(folder / "Sortformer_v2.1.mlpackage"); },
        [](const fs::path& folder) {
            SortformerDiarizer(SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault())
                .initialize(folder / "Sortformer_v2.1.mlpackage", platform::coreml::MLComputeUnits::cpuOnly);
        },
        [](const std::exception& e) { return dynamic_cast<const SortformerError*>(&e) != nullptr; },
        // Predictions are looked up as float32 only, embeddings as float32 or float16.
        [](const DamagedModel& d) { return d.entry == "stream-preds" || d.variant == "float64"; });
}

TEST(DiarizationDamaged, Nemotron3Outputs) {
    constexpr double tones[] = {200, 570, 950};
    std::vector<float> audio;
    for (int slot : {0, -1, 1, 2}) diartest::append(audio, 1.2, 0.0f, slot < 0 ? 0 : tones[slot], 0.5f);
    const auto config = *Nemotron3Config::preset("fast");
    auto run = [&](const fs::path& folder) {
        Nemotron3Diarizer d(config, Nemotron3Models::load(config, folder, platform::coreml::MLComputeUnits::cpuOnly));
        const auto r = d.processComplete(audio);
        std::vector<std::string> out;
        char line[96];
        for (const auto& s : Nemotron3Diarizer::segments(r.probabilities, r.frameCount, Nemotron3Config::numSpeakers,
                                                         0.5f, 0.01f, 0.2f)) {
            std::snprintf(line, sizeof line, "%lld %.2f-%.2f", static_cast<long long>(s.speakerIndex), s.startSeconds,
                          s.endSeconds);
            out.emplace_back(line);
        }
        return out;
    };
    const auto want = run(fs::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "nemotron3");
    ASSERT_EQ(want.size(), 3u);
    walk<std::vector<std::string>>(
        {"nemotron3-preds", "nemotron3-hires", "nemotron3-embs"}, want, run,
        [&](const fs::path& folder) { Nemotron3Models::load(config, folder, platform::coreml::MLComputeUnits::cpuOnly); },
        [](const std::exception& e) { return dynamic_cast<const Nemotron3Error*>(&e) != nullptr; });
}

TEST(DiarizationDamaged, OnlineSegmentationAndEmbeddingModels) {
    std::vector<float> audio(static_cast<std::size_t>(onlinetest::chunkSamples), 0.0f);
    onlinetest::paint(audio, 0, 200, 0.1f, 10);
    onlinetest::paint(audio, 200, 400, 0.2f, 30);
    auto run = [&](const fs::path& folder) {
        DiarizerManager m;
        m.initialize(DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc"));
        return summary(m.performCompleteDiarization(audio, 16000));
    };
    const auto want = run(onlinetest::modelsDir());
    ASSERT_GE(want.size(), 2u);
    walk<std::vector<std::string>>(
        {"online-segments", "online-embedding"}, want, run,
        [](const fs::path& folder) {
            DiarizerManager().initialize(
                DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc"));
        },
        [](const std::exception& e) { return dynamic_cast<const DiarizerError*>(&e) != nullptr; });
}

TEST(DiarizationDamaged, CampPlusEmbedding) {
    const std::vector<float> level(16000, 0.25f);
    auto run = [&](const fs::path& folder) {
        std::vector<std::string> out;
        for (float v : CampPlusEmbedder(CampPlusModels::load(folder)).embed(level)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", v);
            out.emplace_back(text);
        }
        return out;
    };
    const auto want = run(onlinetest::campDir());
    ASSERT_EQ(want.size(), 192u);
    walk<std::vector<std::string>>(
        {"campplus-embedding"}, want, run, [](const fs::path& folder) { CampPlusEmbedder(CampPlusModels::load(folder)); },
        [](const std::exception& e) { return dynamic_cast<const ASRError*>(&e) != nullptr; });
}

// Embeddings scaled past what single precision can compare (the stand-in's times 1e20 still
// compare, and give the turns: the walk above), and embeddings that lose their direction only on
// real windows (the warm-up's frame weights are all zero, so it passes): the
// models load, and the first window that reads such an embedding is the model's error, named.
TEST_F(OfflinePipelineDamaged, EmbeddingsOfAnyScaleOrPastTheWarmUpAreRefusedAtTheCallThatReadsThem) {
    env.set("XDG_DATA_HOME", cache.path());
    std::vector<float> audio;
    for (int t = 0; t < 4; ++t) diartest::append(audio, 4.0, t % 2 ? 0.2f : 0.1f, t % 2 ? 1000 : 500);
    const struct {
        const char* variant;
        const char* problem;
    } cases[] = {{"offline-embedding-scaled-1e30", "too large to compare in single precision"},
                 {"offline-embedding-geometry-late-zeros-weighted", "no direction (norm 0)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        const fs::path folder = fs::path(TAVRO_TEST_MODELS_DIR) / "damaged" / "diarization" / c.variant;
        OfflineDiarizerManager manager({});
        manager.initialize(load(folder));
        try {
            manager.process(audio);
            ADD_FAILURE() << "diarized";
        } catch (const OfflineDiarizationError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("Embedding: embedding from output \"embedding\""), std::string::npos) << what;
            EXPECT_NE(what.find(c.problem), std::string::npos) << what;
        }
    }
}

TEST_F(OfflinePipelineDamaged, ModelsDeclaringOtherWidthsAreRefusedAtLoadNamingTheWidth) {
    env.set("XDG_DATA_HOME", cache.path());
    const std::vector<float> audio(16000, 0.1f);
    const auto nemotron = *Nemotron3Config::preset("fast");
    const std::function<void(const fs::path&)> offline = [&](const fs::path& f) { diarize(f, audio); };
    const std::function<void(const fs::path&)> streaming = [](const fs::path& f) {
        SortformerModels::load(SortformerConfig::defaultConfig(), f / "Sortformer_v2.1.mlpackage",
                               platform::coreml::MLComputeUnits::cpuOnly);
    };
    const std::function<void(const fs::path&)> whole = [](const fs::path& f) {
        OfflineSortformerDiarizer().initialize(f / "SortformerOffline_v2.1.mlmodelc", platform::coreml::MLComputeUnits::cpuOnly);
    };
    const std::function<void(const fs::path&)> nemotron3 = [&](const fs::path& f) {
        Nemotron3Models::load(nemotron, f, platform::coreml::MLComputeUnits::cpuOnly);
    };
    const struct {
        const char* variant;
        const std::function<void(const fs::path&)>& load;
        const char* field;
    } cases[] = {
        {"offline-embedding-zero-time", offline, "\"embedding dimension\" is 256"},
        {"offline-rho-zero-time", offline, "\"rho dimension\" is 128"},
        {"stream-preds-one-less-dim", streaming, "\"numSpeakers\" is 4"},
        {"stream-embs-one-less-dim", streaming, "\"preEncoderDims\" is 512"},
        {"sortformer-preds-one-less-dim", whole, "\"numSpeakers\" is 4"},
        {"nemotron3-preds-zero-time", nemotron3, "\"packedFrames\" is 317"},
        {"nemotron3-hires-zero-batch", nemotron3, "\"batch\" is 1"},
        {"nemotron3-embs-zero-time", nemotron3, "\"chunkEncFrames\" is 13"},
        {"offline-psi-json-width-64", offline, "\"tensors.psi\" holds 64 values, but output \"rho\" of PldaRho has 128"},
        {"offline-psi-json-nan", offline, "\"tensors.psi\" value 0 is not a finite variance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        const fs::path folder = fs::path(TAVRO_TEST_MODELS_DIR) / "damaged" / "diarization" / c.variant;
        ASSERT_TRUE(fs::is_directory(folder));
        try {
            c.load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}
