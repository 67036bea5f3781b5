#include <gtest/gtest.h>

#include "AsrTestSupport.hpp"
#include "asr/AsrModels.hpp"
#include "coreml/MLModelError.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {

AsrModelsError loadError(const fs::path& dir, AsrModelVersion version) {
    try {
        AsrModels::loadLocal(dir, version);
    } catch (const AsrModelsError& e) {
        return e;
    }
    ADD_FAILURE() << "loaded " << dir;
    return AsrModelsError::loadingFailed("none");
}

// A copy of a generated set in a folder of the caller's choosing.
fs::path copySet(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
}

}  // namespace

TEST(AsrModelVersionTest, FixedDimensions) {
    EXPECT_EQ(blankId(AsrModelVersion::v2), 1024);
    EXPECT_EQ(blankId(AsrModelVersion::v3), 8192);
    EXPECT_EQ(blankId(AsrModelVersion::tdtCtc110m), 1024);
    EXPECT_EQ(blankId(AsrModelVersion::tdtJa), 3072);
    EXPECT_EQ(decoderLayers(AsrModelVersion::tdtCtc110m), 1);
    EXPECT_EQ(decoderLayers(AsrModelVersion::tdtJa), 2);
    EXPECT_EQ(encoderHiddenSize(AsrModelVersion::tdtCtc110m), 512);
    EXPECT_EQ(encoderHiddenSize(AsrModelVersion::v3), 1024);
    EXPECT_EQ(caseName(AsrModelVersion::tdtCtc110m), "tdtCtc110m");
    EXPECT_EQ(encoderFileName(AsrModelVersion::v3, ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
    EXPECT_EQ(encoderFileName(AsrModelVersion::v2, ParakeetEncoderPrecision::int4), "Encoder.mlmodelc");
    EXPECT_EQ(jointFileName(AsrModelVersion::tdtJa), "Jointerv2.mlmodelc");
    EXPECT_EQ(decoderFileName(AsrModelVersion::tdtJa), "Decoderv2.mlmodelc");
    EXPECT_EQ(vocabularyFileName(AsrModelVersion::tdtJa), "vocab.json");
    EXPECT_EQ(requiredModelNames(AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8).size(), 3u);
    EXPECT_TRUE(requiredModelNames(AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2).contains("Encoder_v2.mlmodelc"));
}

TEST(AsrModelsTest, LoadsEveryVersionFromItsFolder) {
    struct Case {
        AsrModelVersion version;
        fs::path dir;
        ParakeetEncoderPrecision precision;
        std::size_t vocabularySize;
        bool encoder;
        bool ctcHead;
    };
    const std::vector<Case> cases{
        {AsrModelVersion::v2, asrtest::v2Dir(), ParakeetEncoderPrecision::int8, 1024, true, false},
        {AsrModelVersion::v3, asrtest::v3Dir(), ParakeetEncoderPrecision::int8, 8192, true, false},
        {AsrModelVersion::v3, asrtest::v3Dir(), ParakeetEncoderPrecision::int8V2, 8192, true, false},
        {AsrModelVersion::v3, asrtest::v3Dir(), ParakeetEncoderPrecision::int4, 8192, true, false},
        {AsrModelVersion::tdtCtc110m, asrtest::fusedDir(), ParakeetEncoderPrecision::int8, 1024, false, true},
        {AsrModelVersion::tdtJa, asrtest::jaDir(), ParakeetEncoderPrecision::int8, 3072, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)) + " " + std::string(rawValue(c.precision)));
        AsrModels models = AsrModels::loadLocal(c.dir, c.version, std::nullopt, c.precision, MLComputeUnits::cpuAndGPU);
        EXPECT_EQ(models.version, c.version);
        EXPECT_EQ(models.vocabulary.size(), c.vocabularySize);
        EXPECT_EQ(models.encoder != nullptr, c.encoder);
        EXPECT_EQ(models.ctcHead != nullptr, c.ctcHead);
        EXPECT_EQ(models.usesSplitFrontend(), c.encoder);
        ASSERT_TRUE(models.preprocessor && models.decoder && models.joint);
        if (c.encoder) {
            EXPECT_EQ(models.encoder->bundlePath().filename(), encoderFileName(c.version, c.precision));
            EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
            EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        } else {
            EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        }
        EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(models.decoder->configuration().allowLowPrecisionAccumulationOnGPU);
        EXPECT_EQ(models.configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    // The version's own vocabulary pieces, the non-numeric key of the v2 file skipped.
    AsrModels v2 = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2);
    EXPECT_EQ(v2.vocabulary.at(10), "\u2581hello");
    EXPECT_FALSE(v2.vocabulary.contains(1024));
}

TEST(AsrModelsTest, LoadErrors) {
    AsrModelsError shortVocab = loadError(asrtest::modelRoot() / "short-vocab-v3", AsrModelVersion::v3);
    EXPECT_EQ(shortVocab.errorCase(), AsrModelsError::Case::loadingFailed);
    EXPECT_STREQ(shortVocab.what(), "Failed to load ASR models: parakeet_vocab.json: no piece for id 8191; the vocabulary "
                                    "must hold every id below the blank id 8192");

    const fs::path missing = asrtest::modelRoot() / "missing-decoder-v2";
    AsrModelsError noDecoder = loadError(missing, AsrModelVersion::v2);
    EXPECT_EQ(noDecoder.errorCase(), AsrModelsError::Case::modelNotFound);
    EXPECT_EQ(noDecoder.errorDescription(),
              "ASR model 'Decoder.mlmodelc' not found at: " + (missing / "Decoder.mlmodelc").string());

    AsrModelsError noVocab = loadError(asrtest::modelRoot() / "joints", AsrModelVersion::v2);
    EXPECT_EQ(noVocab.errorCase(), AsrModelsError::Case::modelNotFound);
    EXPECT_TRUE(std::string(noVocab.what()).starts_with("ASR model 'parakeet_vocab.json' not found at: "));

    // v2's files hold a v2 vocabulary, not the one the Japanese set needs.
    EXPECT_EQ(loadError(asrtest::v2Dir(), AsrModelVersion::tdtJa).errorCase(), AsrModelsError::Case::modelNotFound);

    EXPECT_TRUE(std::string(loadError(asrtest::modelRoot() / "bad-json-v2", AsrModelVersion::v2).what())
                    .starts_with("Failed to load ASR models: parakeet_vocab.json: not valid JSON: "));
    EXPECT_STREQ(loadError(asrtest::modelRoot() / "number-vocab-v2", AsrModelVersion::v2).what(),
                 "Failed to load ASR models: parakeet_vocab.json: \"0\": expected a string, got 1");

    // A bundle the runtime cannot read fails with the platform's own error.
    EXPECT_THROW(AsrModels::loadLocal(asrtest::modelRoot() / "malformed-v2", AsrModelVersion::v2),
                 platform::coreml::MLModelError);
}

TEST(AsrModelsTest, ModelsOfAnotherWidthThanTheVersionAreALoadError) {
    tavro::testsupport::TempDir tmp;
    const fs::path root(tmp.path());
    // The 110m set's joint takes 512-wide encoder frames; the v2 encoder gives 1024.
    struct Case {
        const char* file;
        fs::path from;
        const char* message;
    };
    const std::vector<Case> cases{
        {"JointDecision.mlmodelc", asrtest::fusedDir() / "JointDecision.mlmodelc",
         "Failed to load ASR models: Joint: encoderHiddenSize is 1024 but input \"encoder_step\" has shape [1, 512, 1]"},
        {"Encoder.mlmodelc", asrtest::fusedDir() / "Preprocessor.mlmodelc",
         "Failed to load ASR models: Encoder: encoderHiddenSize is 1024 but output \"encoder\" has shape [1, 512, -1]"},
        {"Decoder.mlmodelc", asrtest::v2Dir() / "Encoder.mlmodelc",
         "Failed to load ASR models: Decoder: output \"decoder\" is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path set = copySet(asrtest::v2Dir(), root / c.file / "set");
        fs::remove_all(set / c.file);
        fs::copy(c.from, set / c.file, fs::copy_options::recursive);
        const AsrModelsError error = loadError(set, AsrModelVersion::v2);
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
        EXPECT_STREQ(error.what(), c.message);
    }
}

TEST(AsrModelsTest, ExistenceChecksUseTheRepositoryFolder) {
    tavro::testsupport::TempDir tmp;
    const fs::path root(tmp.path());
    const fs::path v2 = copySet(asrtest::v2Dir(), root / "parakeet-tdt-0.6b-v2");
    EXPECT_TRUE(AsrModels::modelsExist(v2, AsrModelVersion::v2));
    EXPECT_TRUE(AsrModels::modelsExist(v2));  // the version read from the path
    EXPECT_EQ(AsrModels::inferVersion(v2), AsrModelVersion::v2);
    EXPECT_EQ(AsrModels::inferVersion(root / "Parakeet-TDT-CTC-110m"), AsrModelVersion::tdtCtc110m);
    EXPECT_EQ(AsrModels::inferVersion(root / "parakeet-ja"), AsrModelVersion::tdtJa);
    EXPECT_EQ(AsrModels::inferVersion(root / "elsewhere"), AsrModelVersion::v3);
    // A folder named otherwise is answered by its sibling named after the repository.
    EXPECT_TRUE(AsrModels::modelsExist(root / "other-name", AsrModelVersion::v2));
    EXPECT_FALSE(AsrModels::modelsExist(root / "other-name", AsrModelVersion::v3));
    // loadLocal reads the folder it is given.
    EXPECT_THROW(AsrModels::loadLocal(root / "other-name", AsrModelVersion::v2), AsrModelsError);
    EXPECT_NO_THROW(AsrModels::loadLocal(v2, AsrModelVersion::v2));

    // The vocabulary must be there too; every file of the precision's set must exist.
    const fs::path v3 = copySet(asrtest::v3Dir(), root / "parakeet-tdt-0.6b-v3");
    EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    fs::remove_all(v3 / "EncoderInt4.mlmodelc");
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    fs::remove(v3 / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3));
    EXPECT_FALSE(AsrModels::modelsExist(v3));
}

TEST(AsrModelsTest, ConfigurationsAndDefaultFolder) {
    auto config = AsrModels::defaultConfiguration();
    EXPECT_EQ(config.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(config.allowLowPrecisionAccumulationOnGPU);
    {
        asrtest::ScopedEnv ci("CI", "");
        EXPECT_EQ(AsrModels::optimizedConfiguration(false).computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_FALSE(AsrModels::optimizedConfiguration(false).allowLowPrecisionAccumulationOnGPU);
    }
    {
        asrtest::ScopedEnv ci("CI", nullptr);
        EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v3),
              MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::tdtJa).filename(), "parakeet-ja");
}

TEST(AsrModelsTest, ThreadCountsFitTheWorkOfEachModel) {
    // The host's count: a non-negative integer, anything else is one thread.
    const std::pair<const char*, int> settings[] = {{nullptr, 1}, {"", 1}, {"4", 4}, {"0", 0},
                                                    {"-2", 1}, {"3x", 1}, {"many", 1}, {"99999", 1}};
    for (const auto& [text, expected] : settings) {
        asrtest::ScopedEnv host("VOCALITH_CPU_THREADS", text);
        EXPECT_EQ(MLModelConfigurationUtils::hostCpuThreadCount(), expected) << (text ? text : "unset");
    }
    {
        // Per-window models take the host's count; per-step models run on their caller alone.
        asrtest::ScopedEnv host("VOCALITH_CPU_THREADS", "3");
        AsrModels v2 = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2);
        EXPECT_EQ(v2.encoder->configuration().cpuThreadCount, 3);
        EXPECT_EQ(v2.preprocessor->configuration().cpuThreadCount, 3);
        EXPECT_EQ(v2.decoder->configuration().cpuThreadCount, 1);
        EXPECT_EQ(v2.joint->configuration().cpuThreadCount, 1);
    }
    // A count the caller asks for holds for every model of the set.
    auto configuration = AsrModels::defaultConfiguration();
    configuration.cpuThreadCount = 2;
    AsrModels v2 = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2, configuration);
    for (const auto& model : {v2.encoder, v2.preprocessor, v2.decoder, v2.joint}) {
        EXPECT_EQ(model->configuration().cpuThreadCount, 2);
    }
}

TEST(AsrModelsTest, ValidationLoadsTheDefaultCacheSet) {
    tavro::testsupport::TempDir home;
    asrtest::ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2));
    const fs::path cache = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    copySet(asrtest::v2Dir(), cache);
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v2));
    // A decoder the runtime rejects makes the set invalid.
    fs::remove_all(cache / "Decoder.mlmodelc");
    fs::copy(asrtest::modelRoot() / "malformed-v2" / "Decoder.mlmodelc", cache / "Decoder.mlmodelc");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2));
}
