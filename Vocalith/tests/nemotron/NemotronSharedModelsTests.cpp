#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "../models/HubTestSupport.hpp"
#include "NemotronTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "coreml/MLModel.hpp"
#include "models/HFClient.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using tavro::testsupport::TempDir;

namespace {

constexpr const char* kMultilingualRepo = "Zorvex/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
using nemotrontest::folder;
using nemotrontest::kChunk;

// A model folder made of other folders' pieces.
fs::path assemble(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& bundles) {
    const fs::path out = fs::path(dir.path()) / "set";
    fs::create_directories(out);
    for (const char* file : {"metadata.json", "tokenizer.json"}) fs::copy_file(folder("bare") / file, out / file);
    for (const auto& [from, bundle] : bundles) fs::copy(folder(from) / bundle, out / bundle, fs::copy_options::recursive);
    return out;
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

std::set<std::string> listing(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
    return out;
}

std::string decode(StreamingNemotronMultilingualAsrManager& m, std::size_t chunks) {
    m.reset();
    const std::vector<float> audio(chunks * kChunk, 0.0f);
    m.process(std::span<const float>(audio));
    return m.finish();
}

}  // namespace

TEST(SharedNemotronMultilingualModels, PreloadErrorsAndPathChoice) {
    test::LogCapture log;
    TempDir empty;
    EXPECT_NE(errorOf([&] { StreamingNemotronMultilingualAsrManager::preloadShared(empty.path()); })
                  .find("metadata.json not found at " + (fs::path(empty.path()) / "metadata.json").string() + "."),
              std::string::npos);
    {
        TempDir d;
        const auto set = assemble(d, {});
        EXPECT_NE(errorOf([&] { StreamingNemotronMultilingualAsrManager::preloadShared(set); })
                      .find("Neither encoder.mlmodelc nor encoder.mlpackage found in " + set.string()),
                  std::string::npos);
    }
    {
        TempDir d;
        const auto set = assemble(d, {{"bare", "encoder.mlmodelc"}, {"bare", "decoder.mlmodelc"}});
        EXPECT_NE(errorOf([&] { StreamingNemotronMultilingualAsrManager::preloadShared(set); }).find("No decode path in " + set.string()),
                  std::string::npos);
    }
    {
        TempDir d;
        const auto set = assemble(d, {{"merged_only", "encoder.mlmodelc"}, {"merged_only", "decoder_joint.mlmodelc"},
                                      {"bare_batched", "joint_noencproj_batched.mlmodelc"}});
        EXPECT_NE(errorOf([&] { StreamingNemotronMultilingualAsrManager::preloadShared(set); })
                      .find("Smart-spec asset joint_noencproj_batched present"),
                  std::string::npos);
    }
    const auto lean = StreamingNemotronMultilingualAsrManager::preloadShared(folder("merged_only"));
    EXPECT_TRUE(lean.decoderJoint && !lean.decoder && !lean.joint);
    EXPECT_TRUE(log.contains("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
    EXPECT_TRUE(log.contains("Shared models preload complete \u2014 ready for N consumers"));
    const auto all = StreamingNemotronMultilingualAsrManager::preloadShared(folder("all_fused"));
    EXPECT_TRUE(all.decoderJointArgmax && !all.decoderJointNoEncProj && !all.decoderJoint);
    EXPECT_TRUE(log.contains("Loaded shared decoder_joint_argmax.mlmodelc"));
    EXPECT_EQ(all.tokenizer->rawToken(10), "\u2581hallo");

    // Packages are compiled on every preload; nothing new lands in the folder.
    const auto before = listing(folder("packages"));
    const auto packaged = StreamingNemotronMultilingualAsrManager::preloadShared(folder("packages"));
    EXPECT_TRUE(packaged.decoder && packaged.joint);
    EXPECT_TRUE(log.contains("Compiled + loaded shared decoder.mlpackage"));
    EXPECT_EQ(listing(folder("packages")), before);
}

TEST(SharedNemotronMultilingualModels, ManagersOnOneSetDecodeAsAlone) {
    for (const char* name : {"bare", "bare_batched", "merged_only"}) {
        SCOPED_TRACE(name);
        StreamingNemotronMultilingualAsrManager aloneA, aloneB;
        aloneA.loadModels(folder(name));
        aloneB.loadModels(folder(name));
        const std::string expectA = decode(aloneA, 4), expectB = decode(aloneB, 1);
        ASSERT_NE(expectA, expectB);

        const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder(name));
        StreamingNemotronMultilingualAsrManager a, b;
        a.loadFromShared(set);
        b.loadFromShared(set);
        EXPECT_FALSE(a.modelDirectory());
        // Interleaved: each keeps its own caches, decoder state and tokens.
        a.reset();
        b.reset();
        const std::vector<float> chunk(kChunk, 0.0f);
        a.process(std::span<const float>(chunk));
        b.process(std::span<const float>(chunk));
        a.process(std::span<const float>(chunk));
        for (int i = 0; i < 2; ++i) a.process(std::span<const float>(chunk));
        EXPECT_EQ(b.finish(), expectB);
        EXPECT_EQ(a.finish(), expectA);
    }
    // Without a folder the vocabulary cannot fetch decoder_joint for an arg-max-only set.
    test::LogCapture log;
    StreamingNemotronMultilingualAsrManager m;
    m.loadFromShared(StreamingNemotronMultilingualAsrManager::preloadShared(folder("argmax_merged")));
    m.setCustomVocabulary({CustomVocabularyTerm("Bonjour")});
    EXPECT_FALSE(m.vocabularyBiasActive());
    EXPECT_TRUE(log.contains("Vocabulary biasing is DISABLED."));
}

TEST(SharedNemotronMultilingualModels, LanguageFamiliesAndTokenizerDefect) {
    for (const char* latin : {"de", "PT-br", "english", "fr", "it", "es"})
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::languageDirectory(latin), "latin") << latin;
    for (const char* other : {"ja", "uk", ""})
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::languageDirectory(other), "multilingual") << other;

    TempDir d;
    const fs::path dir(d.path());
    fs::copy_file(folder("bare") / "metadata.json", dir / "metadata.json");
    auto check = [&](const std::string& tokenizer) {
        hubtest::writeFile(dir / "tokenizer.json", tokenizer);
        return StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(dir / "tokenizer.json",
                                                                                     dir / "metadata.json");
    };
    EXPECT_FALSE(check(R"({"32":"<blank>","1":"a"})"));
    EXPECT_TRUE(check(R"({"32":"<blank>","5":"<blank>"})"));
    EXPECT_TRUE(check(R"({"+7":"<blank>"})"));
    EXPECT_FALSE(check(R"({"x":"<blank>","32":"<blank>"})"));  // non-numeric keys are ignored
    EXPECT_FALSE(check(R"({"5":"<blank>","6":3})"));            // not an object of strings
    EXPECT_FALSE(check("not json"));
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(dir / "none.json",
                                                                                       dir / "metadata.json"));
}

namespace {

class VariantHubTest : public hubtest::HubTest {
protected:
    // The stand-in set as the latin/160ms variant, with a package bundle that must never be fetched.
    void publish() {
        const fs::path root = folder("bare");
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            put(kMultilingualRepo, "main", "latin/160ms/" + fs::relative(e.path(), root).string(), hubtest::readAll(e.path()));
        }
        put(kMultilingualRepo, "main", "latin/160ms/extra.mlpackage/model.onnx", "package bytes");
    }
    fs::path variant() const { return cacheDir() / "nemotron-multilingual/latin/160ms"; }
    void corrupt() {
        hubtest::writeFile(variant() / "tokenizer.json", R"({"32":"<blank>","5":"<blank>","1":"\u2581w1"})");
    }
    bool clean() const {
        return !StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(variant() / "tokenizer.json",
                                                                                      variant() / "metadata.json");
    }
};

TEST_F(VariantHubTest, DownloadReuseRepairAndOfflineRestore) {
    publish();
    const fs::path got = StreamingNemotronMultilingualAsrManager::downloadVariant("en-US", 160, cacheDir());
    EXPECT_EQ(got, variant());
    EXPECT_TRUE(fs::exists(got / "decoder.mlmodelc/model.onnx"));
    EXPECT_FALSE(fs::exists(got / "extra.mlpackage"));
    EXPECT_TRUE(log.contains("Downloading multilingual variant latin/160ms (.mlmodelc only)..."));

    StreamingNemotronMultilingualAsrManager::downloadVariant("fr", 160, cacheDir());
    EXPECT_TRUE(log.contains("Using cached multilingual variant at " + variant().string()));

    corrupt();
    StreamingNemotronMultilingualAsrManager::downloadVariant("de", 160, cacheDir());
    EXPECT_TRUE(log.contains("has a corrupt duplicate '<blank>' entry"));
    EXPECT_TRUE(log.contains("Repaired tokenizer.json for latin/160ms"));
    EXPECT_TRUE(clean());
    EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt"));

    // Offline the repair keeps the cached copy.
    corrupt();
    const std::string corruptText = hubtest::readAll(variant() / "tokenizer.json");
    HFClient::setOfflineMode(true);
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::downloadVariant("de", 160, cacheDir()), variant());
    EXPECT_TRUE(log.contains("Could not re-download tokenizer.json ("));
    EXPECT_EQ(hubtest::readAll(variant() / "tokenizer.json"), corruptText);
    EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt"));
    HFClient::setOfflineMode(false);

    // And the fetched set loads and decodes.
    const auto set = StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared("en", 160, cacheDir());
    StreamingNemotronMultilingualAsrManager m;
    m.loadFromShared(set);
    EXPECT_EQ(decode(m, 4), "hallo welt bonjour");
}

TEST_F(VariantHubTest, AnInterruptedDownloadIsNotTakenForACachedVariant) {
    publish();
    StreamingNemotronMultilingualAsrManager::downloadVariant("en", 160, cacheDir());
    ASSERT_TRUE(StreamingNemotronMultilingualAsrManager::variantIsComplete(variant()));
    struct Damage {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Damage> damages{
        {"missing bundle", [&] { fs::remove_all(variant() / "joint.mlmodelc"); }},
        {"bundle without marker", [&] { fs::remove(variant() / "encoder.mlmodelc/coremldata.bin"); }},
        {"file cut short", [&] {
             fs::rename(variant() / "decoder.mlmodelc/model.onnx", variant() / "decoder.mlmodelc/model.onnx.partial");
         }},
        {"no tokenizer", [&] { fs::remove(variant() / "tokenizer.json"); }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        damage.apply();
        EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::variantIsComplete(variant()));
        // Offline the fetch fails instead of handing out a folder that cannot load...
        HFClient::setOfflineMode(true);
        EXPECT_ANY_THROW(StreamingNemotronMultilingualAsrManager::downloadVariant("en", 160, cacheDir()));
        HFClient::setOfflineMode(false);
        // ...and online the next call repairs it.
        StreamingNemotronMultilingualAsrManager::downloadVariant("en", 160, cacheDir());
        EXPECT_TRUE(StreamingNemotronMultilingualAsrManager::variantIsComplete(variant()));
        StreamingNemotronMultilingualAsrManager m;
        m.loadFromShared(StreamingNemotronMultilingualAsrManager::preloadShared(variant()));
        EXPECT_EQ(decode(m, 4), "hallo welt bonjour");
    }
    // A repair killed after moving the tokenizer aside is undone by the next call, even offline.
    fs::rename(variant() / "tokenizer.json", variant() / "tokenizer.json.corrupt");
    HFClient::setOfflineMode(true);
    StreamingNemotronMultilingualAsrManager::downloadVariant("en", 160, cacheDir());
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(fs::exists(variant() / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt"));
}

}  // namespace
