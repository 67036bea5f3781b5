#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelError.hpp"
#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/Unprivileged.hpp"

using namespace platform::coreml;
namespace fs = std::filesystem;

namespace {

fs::path models() { return fs::path(TAVRO_TEST_MODELS_DIR); }

MLMultiArrayPtr floats(const Shape& shape, const std::vector<float>& values) {
    auto a = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) a->setValue(static_cast<std::int64_t>(i), values[i]);
    return a;
}

}  // namespace

TEST(MLModelLoad, DescribesInputsOutputsShapesTypesAndMetadata) {
    MLModelConfiguration config;
    config.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    config.allowLowPrecisionAccumulationOnGPU = true;
    auto model = MLModel::load(models() / "Scale.mlmodelc", config);
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);

    const auto& d = model->modelDescription();
    EXPECT_EQ(d.inputNames, (std::vector<std::string>{"audio", "gain"}));
    EXPECT_EQ(d.outputNames, (std::vector<std::string>{"scaled", "length"}));
    const auto& audio = d.inputDescriptionsByName.at("audio");
    EXPECT_EQ(audio.type, MLFeatureType::multiArray);
    ASSERT_TRUE(audio.multiArrayConstraint);
    EXPECT_EQ(audio.multiArrayConstraint->shape, (Shape{-1, -1}));
    EXPECT_TRUE(audio.multiArrayConstraint->hasDynamicDimensions());
    EXPECT_EQ(audio.multiArrayConstraint->dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(d.inputDescriptionsByName.at("gain").multiArrayConstraint->shape, (Shape{1}));
    // int64 graph outputs are exchanged as int32 arrays.
    EXPECT_EQ(d.outputDescriptionsByName.at("length").multiArrayConstraint->dataType, MLMultiArrayDataType::int32);
    EXPECT_EQ(d.metadata, (std::map<std::string, std::string>{{"family", "scale-test"}, {"sample_rate", "16000"}}));
    EXPECT_EQ(d.author, "tavro-testmodels");
    EXPECT_EQ(d.description, "Multiplies audio by a gain");
    EXPECT_EQ(d.version, 3);
    EXPECT_FALSE(d.isStateful());
}

TEST(MLModelLoad, BadBundlesAreErrorsNotCrashes) {
    struct Row {
        const char* bundle;
        const char* why;
    };
    const Row rows[] = {{"DoesNotExist.mlmodelc", "missing"},
                        {"NoMarker.mlmodelc", "no marker"},
                        {"Package.mlpackage", "source bundle, not compiled"},
                        {"Garbage.mlmodelc", "not a model"},
                        {"Truncated.mlmodelc", "truncated model"},
                        {"UnknownOperator.mlmodelc", "unknown operator"}};
    for (const auto& r : rows) {
        try {
            MLModel::load(models() / r.bundle);
            ADD_FAILURE() << r.bundle << " loaded (" << r.why << ")";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), MLModelError::Code::io) << r.bundle;
            EXPECT_NE(std::string(e.what()).find(r.bundle), std::string::npos) << e.what();
        }
    }
    MLModelConfiguration config;
    config.functionName = "no_such_function";
    EXPECT_THROW(MLModel::load(models() / "Functions.mlmodelc", config), MLModelError);
    config.functionName = "../Identity.mlmodelc/model";
    EXPECT_THROW(MLModel::load(models() / "Functions.mlmodelc", config), MLModelError);
}

// What a failed load says about the files: their content is at fault, they cannot be opened,
// or the runtime itself fails on them. A pipe in the file's place is refused, never waited on.
TEST(MLModelLoad, FailuresTellDamagedFilesFromUnreadableOnesAndTheRuntimes) {
    using Cause = MLModelError::Cause;
    tavro::testsupport::TempDir dir;
    const fs::path base(dir.path());
    const auto identityAs = [&](const std::string& name) {
        fs::copy(models() / "Identity.mlmodelc", base / name, fs::copy_options::recursive);
        return base / name;
    };
    const auto folder = identityAs("Folder.mlmodelc");
    fs::remove(folder / "model.onnx");
    fs::create_directory(folder / "model.onnx");
    const auto pipe = identityAs("Pipe.mlmodelc");
    fs::remove(pipe / "model.onnx");
    ASSERT_EQ(::mkfifo((pipe / "model.onnx").c_str(), 0644), 0);
    const auto empty = identityAs("Empty.mlmodelc");
    fs::resize_file(empty / "model.onnx", 0);
    // A device without end as the graph, and a pipe beside a sound graph where weights would lie.
    const auto device = identityAs("Device.mlmodelc");
    fs::remove(device / "model.onnx");
    fs::create_symlink("/dev/zero", device / "model.onnx");
    const auto beside = identityAs("Beside.mlmodelc");
    ASSERT_EQ(::mkfifo((beside / "model.onnx.data").c_str(), 0644), 0);

    struct Row {
        fs::path bundle;
        Cause cause;
        std::error_code fileError;
    };
    const Row rows[] = {
        {models() / "Truncated.mlmodelc", Cause::content, {}},
        {models() / "Garbage.mlmodelc", Cause::content, {}},
        {models() / "UnknownOperator.mlmodelc", Cause::content, {}},
        {models() / "NoMarker.mlmodelc", Cause::content, {}},
        {base / "Missing.mlmodelc", Cause::content, {}},
        {empty, Cause::content, {}},
        {models() / "NoKernel.mlmodelc", Cause::runtime, {}},
        {folder, Cause::access, std::make_error_code(std::errc::is_a_directory)},
        {pipe, Cause::access, std::make_error_code(std::errc::invalid_argument)},
        {device, Cause::access, std::make_error_code(std::errc::invalid_argument)},
        {beside, Cause::access, std::make_error_code(std::errc::invalid_argument)},
    };
    for (const auto& r : rows) {
        try {
            MLModel::load(r.bundle);
            ADD_FAILURE() << r.bundle << " loaded";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), MLModelError::Code::io) << r.bundle;
            EXPECT_EQ(e.cause(), r.cause) << r.bundle << ": " << e.what();
            EXPECT_EQ(e.fileError(), r.fileError) << r.bundle << ": " << e.what();
        }
    }

    // Without the privileges that ignore permission bits, a model file of mode 000 cannot be
    // opened: the load says so, and so does compiling, where the runtime itself reports it.
    const auto locked = identityAs("Locked.mlmodelc");
    const auto source = identityAs("Locked.mlpackage");
    const auto status = tavro::testsupport::runUnprivileged({dir.path()}, [&] {
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        fs::permissions(locked / "model.onnx", fs::perms::none);
        fs::permissions(source / "model.onnx", fs::perms::none);
        int failures = 0;
        const auto check = [&](int bit, const std::function<void()>& run) {
            try {
                run();
                failures |= bit;
            } catch (const MLModelError& e) {
                if (e.cause() != Cause::access || e.fileError() != std::errc::permission_denied) failures |= bit;
            }
        };
        check(1, [&] { MLModel::load(locked); });
        check(2, [&] { MLModel::compileModel(source); });
        return failures;
    });
    ASSERT_TRUE(status) << "the child could not run without privileges";
    EXPECT_EQ(*status, 0) << "bit 1: load, bit 2: compile";
}

TEST(MLModelPredict, IdentityWithDenseAndPaddedInputs) {
    auto model = MLModel::load(models() / "Identity.mlmodelc");
    auto dense = floats({2, 3}, {1, 2, 3, 4, 5, 6});
    auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::fromMultiArray(dense)}}));
    EXPECT_EQ(out->featureNames(), (std::set<std::string>{"y"}));
    EXPECT_EQ(out->multiArrayValue("y")->floatValues(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(out->multiArrayValue("y")->shape(), (Shape{2, 3}));

    // Rows padded to 16 elements are packed by logical index before the runtime sees them.
    std::vector<float> storage(32, 99.0f);
    auto padded = std::make_shared<MLMultiArray>(storage.data(), Shape{2, 3}, MLMultiArrayDataType::float32, Shape{16, 1});
    for (int i = 0; i < 6; ++i) padded->setValue(i, 10 + i);
    out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::fromMultiArray(padded)}}));
    EXPECT_EQ(out->multiArrayValue("y")->floatValues(), (std::vector<float>{10, 11, 12, 13, 14, 15}));
}

TEST(MLModelPredict, RepeatedCallsSeeEachCallsArraysAndContents) {
    // Calls reuse their runtime binding: a changed array, shape, layout or content must show.
    auto model = MLModel::load(models() / "Identity.mlmodelc");
    auto dense = floats({2, 3}, {1, 2, 3, 4, 5, 6});
    std::vector<float> storage(32, 99.0f);
    auto padded = std::make_shared<MLMultiArray>(storage.data(), Shape{2, 3}, MLMultiArrayDataType::float32, Shape{16, 1});
    for (int i = 0; i < 6; ++i) padded->setValue(i, 20 + i);
    const auto predict = [&](const MLMultiArrayPtr& x) {
        return model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::fromMultiArray(x)}}))
            ->multiArrayValue("y");
    };
    EXPECT_EQ(predict(dense)->floatValues(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    dense->setValue(0, 7);
    EXPECT_EQ(predict(dense)->floatValues(), (std::vector<float>{7, 2, 3, 4, 5, 6}));
    EXPECT_EQ(predict(padded)->floatValues(), (std::vector<float>{20, 21, 22, 23, 24, 25}));
    padded->setValue(5, 30);
    EXPECT_EQ(predict(padded)->floatValues(), (std::vector<float>{20, 21, 22, 23, 24, 30}));
    // The same memory seen with another shape, and earlier results untouched by later calls.
    auto scale = MLModel::load(models() / "Scale.mlmodelc");
    auto gain = floats({1}, {2});
    const auto scaled = [&](const MLMultiArrayPtr& audio) {
        return scale
            ->prediction(MLDictionaryFeatureProvider(
                {{"audio", MLFeatureValue::fromMultiArray(audio)}, {"gain", MLFeatureValue::fromMultiArray(gain)}}))
            ->multiArrayValue("scaled");
    };
    auto wide = scaled(dense);
    auto reshaped = std::make_shared<MLMultiArray>(dense->mutableDataPointer(), Shape{3, 2}, MLMultiArrayDataType::float32,
                                                   Shape{2, 1}, nullptr, dense);
    auto tall = scaled(reshaped);
    gain->setValue(0, 3);
    scaled(dense);
    EXPECT_EQ(wide->shape(), (Shape{2, 3}));
    EXPECT_EQ(tall->shape(), (Shape{3, 2}));
    EXPECT_EQ(wide->floatValues(), (std::vector<float>{14, 4, 6, 8, 10, 12}));
    EXPECT_EQ(tall->floatValues(), (std::vector<float>{14, 4, 6, 8, 10, 12}));
}

TEST(MLModelPredict, InputErrorsAreReported) {
    auto model = MLModel::load(models() / "Identity.mlmodelc");
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider()), MLModelError);
    auto wrong = MLMultiArray::make({3, 2}, MLMultiArrayDataType::float32);
    try {
        model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::fromMultiArray(wrong)}}));
        ADD_FAILURE() << "wrong shape accepted";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLModelError::Code::featureType);
    }
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::fromString("no")}})), MLModelError);
    EXPECT_THROW(model->makeState(), MLModelError);
}

TEST(MLModelPredict, DynamicShapesScalarsAndIntegerConversion) {
    auto model = MLModel::load(models() / "Scale.mlmodelc");
    auto audio = floats({1, 5}, {1, -2, 3, -4, 5});
    auto gain = floats({1}, {2});
    auto out = model->prediction(MLDictionaryFeatureProvider(
        {{"audio", MLFeatureValue::fromMultiArray(audio)}, {"gain", MLFeatureValue::fromMultiArray(gain)}}));
    EXPECT_EQ(out->multiArrayValue("scaled")->floatValues(), (std::vector<float>{2, -4, 6, -8, 10}));
    auto length = out->multiArrayValue("length");
    EXPECT_EQ(length->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(length->value(0), 5);

    // A double feature value feeds a one-element input.
    audio = floats({2, 3}, {1, 1, 1, 2, 2, 2});
    out = model->prediction(MLDictionaryFeatureProvider(
        {{"audio", MLFeatureValue::fromMultiArray(audio)}, {"gain", MLFeatureValue::fromDouble(0.5)}}));
    EXPECT_EQ(out->multiArrayValue("scaled")->floatValues(), (std::vector<float>{0.5, 0.5, 0.5, 1, 1, 1}));
    EXPECT_EQ(out->multiArrayValue("length")->value(0), 3);
}

TEST(MLModelPredict, ConvertsBetweenArrayAndModelElementTypes) {
    auto model = MLModel::load(models() / "Types.mlmodelc");
    EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("half").multiArrayConstraint->dataType,
              MLMultiArrayDataType::float16);
    // float32 values for a float16 input, int32 values for an int64 input.
    auto half = floats({4}, {0.5f, 1.5f, -3.0f, 1000.0f});
    auto count = MLMultiArray::make({2}, MLMultiArrayDataType::int32);
    count->setValue(0, 41);
    count->setValue(1, -7);
    auto out = model->prediction(MLDictionaryFeatureProvider(
        {{"half", MLFeatureValue::fromMultiArray(half)}, {"count", MLFeatureValue::fromMultiArray(count)}}));
    auto doubled = out->multiArrayValue("half_doubled");
    EXPECT_EQ(doubled->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(doubled->floatValues(), (std::vector<float>{1, 3, -6, 2000}));
    EXPECT_EQ(out->multiArrayValue("as_float")->floatValues(), (std::vector<float>{0.5f, 1.5f, -3.0f, 1000.0f}));
    auto plusOne = out->multiArrayValue("count_plus_one");
    EXPECT_EQ(plusOne->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(plusOne->floatValues(), (std::vector<float>{42, -6}));
}

TEST(MLModelPredict, OutputBackingsAreWrittenInPlace) {
    auto model = MLModel::load(models() / "Scale.mlmodelc");
    auto backing = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
    const void* memory = backing->dataPointer();
    MLPredictionOptions options;
    options.outputBackings["scaled"] = backing;
    for (float g : {2.0f, 3.0f}) {
        auto out = model->prediction(
            MLDictionaryFeatureProvider({{"audio", MLFeatureValue::fromMultiArray(floats({1, 4}, {1, 2, 3, 4}))},
                                         {"gain", MLFeatureValue::fromDouble(g)}}),
            options);
        EXPECT_EQ(out->multiArrayValue("scaled").get(), backing.get());
        EXPECT_EQ(backing->dataPointer(), memory);
        EXPECT_EQ(backing->floatValues(), (std::vector<float>{g, 2 * g, 3 * g, 4 * g}));
    }

    // A padded backing is filled by logical index and keeps its padding.
    std::vector<float> storage(32, -1.0f);
    auto padded = std::make_shared<MLMultiArray>(storage.data(), Shape{2, 2}, MLMultiArrayDataType::float32, Shape{16, 1});
    MLPredictionOptions paddedOptions;
    paddedOptions.outputBackings["scaled"] = padded;
    auto out = model->prediction(
        MLDictionaryFeatureProvider({{"audio", MLFeatureValue::fromMultiArray(floats({2, 2}, {1, 2, 3, 4}))},
                                     {"gain", MLFeatureValue::fromDouble(1)}}),
        paddedOptions);
    EXPECT_EQ(out->multiArrayValue("scaled").get(), padded.get());
    EXPECT_EQ(storage[0], 1.0f);
    EXPECT_EQ(storage[1], 2.0f);
    EXPECT_EQ(storage[2], -1.0f);
    EXPECT_EQ(storage[16], 3.0f);
    EXPECT_EQ(storage[17], 4.0f);

    // A backing of the wrong shape is an error, not a silent partial write.
    MLPredictionOptions wrong;
    wrong.outputBackings["scaled"] = MLMultiArray::make({1, 3}, MLMultiArrayDataType::float32);
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider(
                                       {{"audio", MLFeatureValue::fromMultiArray(floats({1, 4}, {1, 2, 3, 4}))},
                                        {"gain", MLFeatureValue::fromDouble(1)}}),
                                   wrong),
                 MLModelError);
}


TEST(MLModelPredict, OutputsReadAndBackedByPositionAreTheNamedOnes) {
    auto model = MLModel::load(models() / "Scale.mlmodelc");
    ASSERT_EQ(model->outputIndex("scaled"), std::optional<std::size_t>(0));
    ASSERT_EQ(model->outputIndex("length"), std::optional<std::size_t>(1));
    EXPECT_EQ(model->outputIndex("audio"), std::nullopt);  // an input is no output
    EXPECT_EQ(model->outputIndex("scale"), std::nullopt);

    const MLDictionaryFeatureProvider input({{"audio", MLFeatureValue::fromMultiArray(floats({1, 3}, {1, 2, 3}))},
                                             {"gain", MLFeatureValue::fromDouble(2)}});
    auto backing = MLMultiArray::make({1, 3}, MLMultiArrayDataType::float32);
    auto byName = MLMultiArray::make({1, 3}, MLMultiArrayDataType::float32);
    MLPredictionOptions options;
    options.outputBackingsByIndex = {backing};
    options.outputBackings["scaled"] = byName;  // the position's backing is taken first
    auto out = model->predictionOutputs(input, options);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ(out->multiArrayAt(0).get(), backing.get());
    EXPECT_EQ(out->multiArrayValue("scaled").get(), backing.get());
    EXPECT_EQ(backing->floatValues(), (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(byName->floatValues(), (std::vector<float>{0, 0, 0}));
    ASSERT_TRUE(out->multiArrayAt(1));
    EXPECT_EQ(out->multiArrayAt(1).get(), out->multiArrayValue("length").get());
    EXPECT_EQ(out->multiArrayAt(1)->floatValues(), (std::vector<float>{3}));
    EXPECT_EQ(out->multiArrayAt(2), nullptr);
    EXPECT_EQ(out->featureNames(), (std::set<std::string>{"scaled", "length"}));
    EXPECT_FALSE(out->featureValue("audio"));

    // Without a position's backing the map still serves, and a wrong one is refused like it.
    options.outputBackingsByIndex.clear();
    EXPECT_EQ(model->predictionOutputs(input, options)->multiArrayAt(0).get(), byName.get());
    options.outputBackingsByIndex = {MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32)};
    EXPECT_THROW(model->predictionOutputs(input, options), MLModelError);
}
TEST(MLModelState, StateIsCarriedAcrossPredictionsBySwappingBuffers) {
    auto model = MLModel::load(models() / "Accumulator.mlmodelc");
    const auto& d = model->modelDescription();
    EXPECT_TRUE(d.isStateful());
    EXPECT_EQ(d.inputNames, (std::vector<std::string>{"x"}));
    EXPECT_EQ(d.outputNames, (std::vector<std::string>{"total"}));
    EXPECT_EQ(d.stateNames, (std::vector<std::string>{"acc", "steps"}));
    EXPECT_EQ(d.stateDescriptionsByName.at("acc").type, MLFeatureType::state);
    EXPECT_EQ(d.stateDescriptionsByName.at("acc").stateConstraint->shape, (Shape{1, 4}));
    EXPECT_EQ(d.stateDescriptionsByName.at("steps").stateConstraint->dataType, MLMultiArrayDataType::int32);

    // A stateful model needs its state.
    auto x = floats({1, 4}, {1, 2, 3, 4});
    MLDictionaryFeatureProvider input({{"x", MLFeatureValue::fromMultiArray(x)}});
    EXPECT_THROW(model->prediction(input), MLModelError);

    auto state = model->makeState();
    auto other = model->makeState();
    std::set<const void*> buffers;
    for (int step = 1; step <= 3; ++step) {
        auto out = model->prediction(input, *state);
        EXPECT_EQ(out->multiArrayValue("total")->floatValues(),
                  (std::vector<float>{1.0f * step, 2.0f * step, 3.0f * step, 4.0f * step}));
        state->withMultiArray("acc", [&](MLMultiArray& a) {
            buffers.insert(a.dataPointer());
            EXPECT_EQ(a.value(3), 4.0 * step);
        });
        state->withMultiArray("steps", [&](MLMultiArray& a) { EXPECT_EQ(a.value(0), step); });
    }
    EXPECT_EQ(buffers.size(), 2u);  // two buffers taking turns, nothing reallocated
    other->withMultiArray("acc", [](MLMultiArray& a) { EXPECT_EQ(a.value(0), 0.0); });

    // Writing through the accessor sets what the next prediction reads.
    other->withMultiArray("acc", [](MLMultiArray& a) { a.setValue(0, 100); });
    auto out = model->prediction(input, *other);
    EXPECT_EQ(out->multiArrayValue("total")->value(0), 101.0);
    EXPECT_THROW(other->withMultiArray("nope", [](MLMultiArray&) {}), MLModelError);
}

TEST(MLModelState, StateOfAnotherModelIsRejected) {
    auto accumulator = MLModel::load(models() / "Accumulator.mlmodelc");
    auto identity = MLModel::load(models() / "Identity.mlmodelc");
    auto state = accumulator->makeState();
    MLDictionaryFeatureProvider input({{"x", MLFeatureValue::fromMultiArray(floats({2, 3}, {1, 2, 3, 4, 5, 6}))}});
    EXPECT_THROW(identity->prediction(input, *state), MLModelError);
}

TEST(MLModelFunctions, FunctionNameSelectsTheBundlesModel) {
    auto plain = MLModel::load(models() / "Functions.mlmodelc");
    MLModelConfiguration config;
    config.functionName = "plus_ten";
    auto ten = MLModel::load(models() / "Functions.mlmodelc", config);
    MLDictionaryFeatureProvider input({{"x", MLFeatureValue::fromMultiArray(floats({3}, {1, 2, 3}))}});
    EXPECT_EQ(plain->prediction(input)->multiArrayValue("y")->floatValues(), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(ten->prediction(input)->multiArrayValue("y")->floatValues(), (std::vector<float>{11, 12, 13}));
    EXPECT_EQ(ten->configuration().functionName, "plus_ten");
}

TEST(MLModelCompile, ATemporaryFolderThatCannotBeMadeIsNoDamagedContent) {
    tavro::testsupport::TempDir dir;
    const fs::path notAFolder = fs::path(dir.path()) / "file";
    std::ofstream(notAFolder) << "x";
    // Unlike a folder without write permission, these fail for every user, root included.
    for (const fs::path& tmp : {notAFolder, fs::path(dir.path()) / "absent"}) {
        SCOPED_TRACE(tmp.string());
        tavro::testsupport::EnvGuard env;
        env.set("TMPDIR", tmp.string());
        try {
            MLModel::compileModel(models() / "Package.mlpackage");
            ADD_FAILURE() << "compiled";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), MLModelError::Code::io);
            EXPECT_EQ(e.cause(), MLModelError::Cause::access) << e.what();
            EXPECT_TRUE(e.fileError()) << e.what();
        }
    }
    // A destination that cannot be written is no fault of the source either.
    try {
        MLModel::compileModel(models() / "Package.mlpackage", notAFolder / "out");
        ADD_FAILURE() << "compiled";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.cause(), MLModelError::Cause::access) << e.what();
    }
}

TEST(MLModelCompile, SourceBundleBecomesALoadableCompiledBundle) {
    tavro::testsupport::TempDir dir;
    const auto compiled = MLModel::compileModel(models() / "Package.mlpackage", dir.path());
    EXPECT_EQ(compiled, fs::path(dir.path()) / "Package.mlmodelc");
    EXPECT_TRUE(fs::is_regular_file(compiled / "coremldata.bin"));
    auto model = MLModel::load(compiled);
    EXPECT_EQ(model->modelDescription().inputNames, (std::vector<std::string>{"x"}));
    // Compiling again replaces the bundle.
    EXPECT_EQ(MLModel::compileModel(models() / "Package.mlpackage", dir.path()), compiled);

    {
        // The temporary folder is made under TMPDIR, whatever the machine's own is.
        tavro::testsupport::EnvGuard env;
        env.set("TMPDIR", dir.path());
        const auto temp = MLModel::compileModel(models() / "Package.mlpackage");
        EXPECT_EQ(temp.filename(), "Package.mlmodelc");
        EXPECT_EQ(temp.parent_path().parent_path(), fs::path(dir.path()));
        EXPECT_NO_THROW(MLModel::load(temp));
        fs::remove_all(temp.parent_path());
    }

    EXPECT_THROW(MLModel::compileModel(models() / "Broken.mlpackage", dir.path()), MLModelError);
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "Broken.mlmodelc"));
    EXPECT_THROW(MLModel::compileModel(models() / "Missing.mlpackage", dir.path()), MLModelError);
    std::size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) leftovers += e.path().filename() != "Package.mlmodelc";
    EXPECT_EQ(leftovers, 0u);
}

namespace {

std::size_t processThreadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

TEST(MLModelConcurrency, SessionsStartOnlyTheThreadsTheirConfigurationAsksFor) {
    auto dense = floats({2, 3}, {1, 2, 3, 4, 5, 6});
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue::fromMultiArray(dense)}});
    struct Row {
        std::optional<int> threads;
        std::size_t added;  // the caller runs the model itself, so the runtime adds one fewer
    };
    for (const Row& row : {Row{std::nullopt, 0}, Row{1, 0}, Row{3, 2}}) {
        SCOPED_TRACE(row.threads ? std::to_string(*row.threads) : "unset");
        const std::size_t before = processThreadCount();
        MLModelConfiguration config;
        config.cpuThreadCount = row.threads;
        auto model = MLModel::load(models() / "Identity.mlmodelc", config);
        EXPECT_EQ(model->prediction(input)->multiArrayValue("y")->floatValues(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(processThreadCount() - before, row.added);
        EXPECT_EQ(model->configuration().cpuThreadCount, row.threads);
    }
    MLModelConfiguration negative;
    negative.cpuThreadCount = -1;
    try {
        MLModel::load(models() / "Identity.mlmodelc", negative);
        ADD_FAILURE() << "a negative thread count loaded";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLModelError::Code::parameters);
    }
}

TEST(MLModelConcurrency, OneModelPredictsFromManyThreads) {
    auto model = MLModel::load(models() / "Scale.mlmodelc");
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto length = static_cast<std::int64_t>(100 + t);
            auto audio = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < length; ++i) audio->setValue(i, static_cast<double>(i));
            for (int r = 0; r < kRounds; ++r) {
                const double gain = t * 100 + r;
                auto out = model->prediction(MLDictionaryFeatureProvider(
                    {{"audio", MLFeatureValue::fromMultiArray(audio)}, {"gain", MLFeatureValue::fromDouble(gain)}}));
                auto scaled = out->multiArrayValue("scaled");
                if (scaled->count() != length || scaled->value(length - 1) != gain * static_cast<double>(length - 1) ||
                    out->multiArrayValue("length")->value(0) != static_cast<double>(length)) {
                    ++failures[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(MLModelConcurrency, PredictionsSharingOneStateRunOneAtATime) {
    auto model = MLModel::load(models() / "Accumulator.mlmodelc");
    auto state = model->makeState();
    MLDictionaryFeatureProvider input({{"x", MLFeatureValue::fromMultiArray(floats({1, 4}, {1, 1, 1, 1}))}});
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) model->prediction(input, *state);
        });
    }
    for (auto& th : threads) th.join();
    // Every update landed: no two predictions read the same buffer generation.
    state->withMultiArray("steps", [](MLMultiArray& a) { EXPECT_EQ(a.value(0), kThreads * kRounds); });
    state->withMultiArray("acc", [](MLMultiArray& a) { EXPECT_EQ(a.value(2), kThreads * kRounds); });
}
