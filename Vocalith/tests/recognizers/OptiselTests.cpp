// The option scorer: byte encoding, strict output checks, model validation and local loading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <fstream>

#include "RecognizerTestSupport.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "foundation/URL.hpp"
#include "recognizers/OptiselError.hpp"
#include "recognizers/OptiselInput.hpp"
#include "recognizers/OptiselManager.hpp"
#include "recognizers/OptiselOutput.hpp"
#include "recognizers/OptiselPackage.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {
fs::path bundle(const char* variant, const char* ext = ".mlmodelc") {
    return recogtest::models("optisel", variant) / (std::string("optisel_fp16_options32") + ext);
}

OptiselManager optiselManager(const char* variant = "good") {
    return OptiselManager(platform::coreml::MLModel::load(bundle(variant)));
}

void expectError(const std::function<void()>& run, OptiselError::Case c, const std::string& what) {
    try {
        run();
        ADD_FAILURE() << "no error; expected " << what;
    } catch (const OptiselError& e) {
        EXPECT_EQ(e.errorCase(), c) << e.what();
        EXPECT_EQ(std::string(e.what()), what);
    }
}

std::vector<float> slots(std::vector<float> live) {
    live.resize(32, 0.0f);
    return live;
}

// Points the temporary folder at a private one for the test's life, so what the loaders leave
// behind there can be seen.
class PrivateTemp {
public:
    PrivateTemp() {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~PrivateTemp() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    bool empty() const { return fs::is_empty(fs::path(dir_.path())); }

private:
    tavro::testsupport::TempDir dir_;
    std::optional<std::string> old_;
};
}  // namespace

TEST(OptiselInput, EncodesBytesAndRefusesBadRequests) {
    using C = OptiselError::Case;
    expectError([] { OptiselInput("ctx", {"a"}); }, C::invalidOptionCount, "OPTISEL requires 2\u201332 options; received 1.");
    expectError([] { OptiselInput("ctx", std::vector<std::string>(33, "a")); }, C::invalidOptionCount,
                "OPTISEL requires 2\u201332 options; received 33.");
    expectError([] { OptiselInput("", {"a"}); }, C::emptyContext, "OPTISEL requires a nonempty context.");
    expectError([] { OptiselInput("ctx", {"a", ""}); }, C::emptyOption, "OPTISEL option 1 is empty.");
    EXPECT_NO_THROW(OptiselInput(" ", {"a", "b"}));

    const OptiselInput e("\xC3\xA9", {"ab", std::string(97, 'x'), std::string(96, 'y')});
    EXPECT_EQ(e.contextIds[0], 196);
    EXPECT_EQ(e.contextIds[1], 170);
    EXPECT_TRUE(std::all_of(e.contextIds.begin() + 2, e.contextIds.end(), [](int v) { return v == 0; }));
    EXPECT_EQ(e.optionIds[0], 'a' + 1);
    EXPECT_EQ(e.optionIds[96], 'x' + 1);
    EXPECT_EQ(e.optionIds[2 * 96 + 95], 'y' + 1);
    EXPECT_EQ(e.optionIds[3 * 96], 0);
    EXPECT_EQ(e.optionMask[2], 1);
    EXPECT_EQ(e.optionMask[3], 0);
    EXPECT_EQ(e.truncatedOptionIndices, std::vector<int>{1});
    EXPECT_FALSE(OptiselInput(std::string(224, 'c'), {"a", "b"}).contextWasTruncated);
    EXPECT_TRUE(OptiselInput(std::string(225, 'c'), {"a", "b"}).contextWasTruncated);
}

TEST(OptiselOutput, ChecksScoresStrictly) {
    const OptiselOutput ok(slots({1, 2, 3}), slots({0.2f, 0.3f, 0.5f}), 3);
    EXPECT_EQ(ok.selectedIndex, 2);
    EXPECT_EQ(ok.rawProbabilities, (std::vector<float>{0.2f, 0.3f, 0.5f}));
    EXPECT_NEAR(ok.probabilities[2], 1.0 / (1 + std::exp(-1.0) + std::exp(-2.0)), 1e-6);
    const OptiselOutput tie(slots({4, 4}), slots({0.5f, 0.5f}), 2);
    EXPECT_EQ(tie.selectedIndex, 0);
    EXPECT_EQ(tie.probabilities[0], tie.probabilities[1]);
    struct Bad {
        std::vector<float> logits, probs;
        int count;
        const char* message;
    };
    auto padMass = slots({0.2f, 0.3f, 0.5f});
    padMass[5] = 0.01f;
    const std::vector<Bad> bad{
        {slots({1, 2}), slots({0.5f, 0.5f}), 1, "Unexpected output size"},
        {{1, 2}, slots({0.5f, 0.5f}), 2, "Unexpected output size"},
        {slots({1, NAN}), slots({0.5f, 0.5f}), 2, "Model outputs contain a nonfinite value"},
        {slots({1, 2}), slots({INFINITY, 0}), 2, "Model outputs contain a nonfinite value"},
        {slots({1, 2}), slots({1.5f, 0}), 2, "Probabilities must be between zero and one"},
        {slots({1, 2, 3}), padMass, 3, "Padded options received probability mass"},
    };
    for (const auto& b : bad)
        expectError([&] { OptiselOutput(b.logits, b.probs, b.count); }, OptiselError::Case::invalidOutput,
                    std::string("Invalid OPTISEL output: ") + b.message);
}

TEST(OptiselModel, ScoresTwoToThirtyTwoOptions) {
    auto scorer = optiselManager();
    const auto r = scorer.score("which one?", {"apple", "zebra", "mango"});
    EXPECT_EQ(r.selectedIndex, 1);
    EXPECT_EQ(r.selectedOption, "zebra");
    EXPECT_EQ(r.logits, (std::vector<float>{'a' + 1, 'z' + 1, 'm' + 1}));
    ASSERT_EQ(r.rawProbabilities.size(), 3u);
    EXPECT_NEAR(r.rawProbabilities[1], r.probabilities[1], 1e-5);
    std::vector<std::string> many;
    for (int i = 0; i < 32; ++i) many.push_back(std::string(1, static_cast<char>('A' + i)) + std::string(100, 'q'));
    const auto all = scorer.score(std::string(300, 'c'), many);
    EXPECT_EQ(all.selectedIndex, 31);
    EXPECT_TRUE(all.contextWasTruncated);
    EXPECT_EQ(all.truncatedOptionIndices.size(), 32u);
    // The stand-in without masking gives padded slots mass, which the scorer refuses. Low first bytes
    // keep that mass well above what a runtime's exp may flush to zero.
    expectError([] { optiselManager("padmass").score("c", {"\x01", "\x02"}); }, OptiselError::Case::invalidOutput,
                "Invalid OPTISEL output: Padded options received probability mass");
}

TEST(OptiselModel, ValidatesTheModelAndItsOutputs) {
    using C = OptiselError::Case;
    expectError([] { optiselManager("f16logits"); }, C::invalidModel, "Invalid OPTISEL model: Unexpected shape or type for logits");
    expectError([] { optiselManager("extrainput"); }, C::invalidModel, "Invalid OPTISEL model: Unexpected input names");
    auto half = platform::coreml::MLMultiArray::make({1, 32}, platform::coreml::MLMultiArrayDataType::float16);
    auto flat = platform::coreml::MLMultiArray::make({32}, platform::coreml::MLMultiArrayDataType::float32);
    for (const auto& array : {half, flat})
        expectError([&] { OptiselManager::readOutput("logits", platform::coreml::MLDictionaryFeatureProvider({{"logits", array}})); },
                    C::invalidOutput, "Invalid OPTISEL output: logits must be float32 [1, 32]");
}

TEST(OptiselDamaged, EveryDamagedOutputIsTheScorersOwnError) {
    const auto variants = tavro::testsupport::damagedModels("optisel");
    ASSERT_GE(variants.size(), 20u);
    // The contract is float32 [1, 32] exactly, so not even a float16 or float64 copy is valid.
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        try {
            auto scorer = OptiselManager(platform::coreml::MLModel::load(damaged.path / "optisel_fp16_options32.mlmodelc"));
            const auto r = scorer.score("which one?", {"apple", "zebra", "mango"});
            ADD_FAILURE() << "a damaged model chose " << r.selectedOption;
        } catch (const OptiselError& e) {
            EXPECT_TRUE(e.errorCase() == OptiselError::Case::invalidModel ||
                        e.errorCase() == OptiselError::Case::invalidOutput)
                << e.what();
            // A renamed output is refused when the scorer is made, naming it.
            if (tavro::testsupport::isRenamedOutput(damaged)) {
                EXPECT_EQ(e.errorCase(), OptiselError::Case::invalidModel) << e.what();
                EXPECT_STREQ(e.what(), ("Invalid OPTISEL model: Unexpected shape or type for " + damaged.output).c_str());
            }
        }
    }
}

TEST(OptiselLoading, LocalUrls) {
    using C = OptiselError::Case;
    using platform::foundation::URL;
    EXPECT_EQ(OptiselManager::load(URL::fileURL(bundle("good").string()), MLComputeUnits::cpuOnly).score("c", {"a", "b"}).selectedIndex, 1);
    PrivateTemp temp;
    EXPECT_EQ(OptiselManager::load(URL::fileURL(bundle("good", ".mlpackage").string()), MLComputeUnits::cpuOnly)
                  .score("c", {"b", "a"}).selectedIndex, 0);
    EXPECT_TRUE(temp.empty());
    expectError([] { OptiselManager::load(*URL::parse("https://example.com/m.mlmodelc"), MLComputeUnits::cpuOnly); },
                C::invalidModel, "Invalid OPTISEL model: A local file URL is required");
    expectError([] { OptiselManager::load(URL::fileURL("/models/m.MLMODELC"), MLComputeUnits::cpuOnly); }, C::invalidModel,
                "Invalid OPTISEL model: Expected a .mlpackage or .mlmodelc URL");
}

TEST(OptiselLoading, PackagesWithLinksAreCopiedInsideTheirRootOnly) {
    tavro::testsupport::TempDir dir;
    const fs::path base = dir.path();
    const fs::path pkg = base / "m.mlpackage";
    fs::create_directories(pkg / "weights");
    fs::copy_file(bundle("good", ".mlpackage") / "model.onnx", pkg / "weights" / "real.onnx");
    fs::create_symlink("weights/real.onnx", pkg / "model.onnx");
    PrivateTemp temp;
    const auto prepared = OptiselPackage::prepare(pkg);
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_FALSE(fs::is_symlink(prepared.url / "model.onnx"));
    EXPECT_TRUE(fs::is_regular_file(prepared.url / "model.onnx"));
    prepared.cleanup();
    EXPECT_TRUE(temp.empty());
    EXPECT_EQ(OptiselManager::load(platform::foundation::URL::fileURL(pkg.string()), MLComputeUnits::cpuOnly)
                  .score("c", {"a", "b"}).selectedIndex, 1);

    // A link back to a parent folder is a cycle; a link to a file outside the package is never copied.
    const fs::path cyc = base / "cycle.mlpackage";
    fs::create_directories(cyc / "inner");
    fs::create_symlink("..", cyc / "inner" / "up");
    expectError([&] { OptiselPackage::prepare(cyc); }, OptiselError::Case::invalidModel,
                "Invalid OPTISEL model: Package contains a symbolic-link cycle");
    std::ofstream(base / "secret.txt") << "outside";
    const fs::path out = base / "out.mlpackage";
    fs::create_directories(out);
    fs::create_symlink(base / "secret.txt", out / "model.onnx");
    expectError([&] { OptiselPackage::prepare(out); }, OptiselError::Case::invalidModel,
                "Invalid OPTISEL model: Package contains a symbolic link outside the package");
    EXPECT_TRUE(temp.empty());

    // Fourteen folders that each link to the next twice hold 2^14 copies of the last one; nothing
    // is copied of them.
    const fs::path fan = base / "fan.mlpackage";
    for (int i = 0; i < 14; ++i) {
        fs::create_directories(fan / ("d" + std::to_string(i)));
        for (const char* name : {"x", "y"}) fs::create_symlink("../d" + std::to_string(i + 1), fan / ("d" + std::to_string(i)) / name);
    }
    fs::create_directories(fan / "d14");
    std::ofstream(fan / "d14" / "leaf") << "w";
    expectError([&] { OptiselPackage::prepare(fan); }, OptiselError::Case::invalidModel,
                "Invalid OPTISEL model: Package links to more than 10000 files and folders");
    EXPECT_TRUE(temp.empty());
}

TEST(OptiselLoading, ADeepPackageIsCopiedLevelByLevel) {
    // Five hundred folders one inside the other, with a link at the bottom: each level is copied
    // once, and none holds a copy of the levels above it.
    tavro::testsupport::TempDir dir;
    PrivateTemp temp;
    const fs::path pkg = fs::path(dir.path()) / "deep.mlpackage";
    fs::path bottom;
    for (int level = 0; level < 500; ++level) bottom /= "a";
    fs::create_directories(pkg / bottom);
    std::ofstream(pkg / bottom / "real") << "w";
    fs::create_symlink("real", pkg / bottom / "model.onnx");
    const auto prepared = OptiselPackage::prepare(pkg);
    ASSERT_TRUE(prepared.temporaryDirectory);
    for (const char* name : {"real", "model.onnx"}) {
        EXPECT_TRUE(fs::is_regular_file(prepared.url / bottom / name)) << name;
        EXPECT_FALSE(fs::is_symlink(prepared.url / bottom / name)) << name;
    }
    EXPECT_FALSE(fs::exists(prepared.url / bottom / "a"));
    prepared.cleanup();
    EXPECT_TRUE(temp.empty());
}
