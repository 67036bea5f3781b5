// The StyleTTS2 manager end to end: downloads from the loopback hub, the phonemizer, chunking and
// the reference recording.
#include <gtest/gtest.h>

#include "StyleTTS2TestSupport.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2Manager.hpp"
#include "tts/styletts2/StyleTTS2TextCleaner.hpp"
#include "tts/textfront/PhonemeChunker.hpp"

namespace {

using namespace vocalith;
using Case = StyleTTS2Error::Case;
namespace fs = std::filesystem;

const char* const kLexicon = R"({"lower": {"cat": ["k", "æ", "t"], "hey": ["h", "A"]}, "caseSensitive": {"Cat": ["k", "æ", "t"]}})";

template <typename F>
Case caseOf(F&& f) {
    try {
        f();
    } catch (const StyleTTS2Error& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no StyleTTS2Error";
    return Case::notInitialized;
}

class StyleTTS2ManagerTest : public styletts2test::StyleTTS2HubTest {
protected:
    void SetUp() override {
        StyleTTS2HubTest::SetUp();
        mine = fs::path(cache.path()) / "mine";
        reference = fs::path(cache.path()) / "reference.wav";
        styletts2test::writeWav(reference, styletts2test::tone(12000, 24000, 220.0f), 24000, 1);
    }
    void publishAll() {
        publishStyleTTS2();
        publishG2P();
        publishLexicon(kLexicon);
    }

    fs::path mine;
    fs::path reference;
};

TEST_F(StyleTTS2ManagerTest, NothingWorksBeforeInitializeOrAfterCleanup) {
    publishAll();
    StyleTTS2Manager manager(mine);
    const auto expectAllRefused = [&] {
        EXPECT_FALSE(manager.isAvailable());
        EXPECT_EQ(caseOf([&] { manager.synthesize("cat", reference, 0.3f, 0.7f, 1); }), Case::notInitialized);
        EXPECT_EQ(caseOf([&] { manager.synthesizeIpa("k", reference, 0.3f, 0.7f, 1); }), Case::notInitialized);
        EXPECT_EQ(caseOf([&] { manager.synthesize(std::vector<std::int32_t>{0, 53}, reference, 0.3f, 0.7f, 1); }),
                  Case::notInitialized);
        EXPECT_EQ(caseOf([&] { manager.synthesize({0, 53}, std::vector<float>(80, 0.0f), 1, 0.3f, 0.7f, 1); }),
                  Case::notInitialized);
        EXPECT_EQ(caseOf([&] { manager.referenceMel(reference); }), Case::notInitialized);
    };
    expectAllRefused();
    EXPECT_EQ(server->requestCount(), 0u);  // creating loads nothing
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    manager.cleanup();
    expectAllRefused();
    manager.initialize();  // and it starts again
    EXPECT_TRUE(manager.isAvailable());
}

TEST_F(StyleTTS2ManagerTest, CallersFolderHoldsEverythingItDownloadsAndLoads) {
    publishAll();
    StyleTTS2Manager manager(mine, platform::coreml::MLComputeUnits::cpuOnly);
    manager.initialize();
    for (const auto& name : styletts2test::defaultBundles()) EXPECT_TRUE(fs::exists(mine / "styletts2" / name)) << name;
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json", "us_lexicon_cache.json"}) {
        EXPECT_TRUE(fs::exists(mine / "kokoro" / name)) << name;
        EXPECT_FALSE(fs::exists(defaultRoot() / "kokoro" / name)) << name;
    }
    EXPECT_TRUE(log.contains("[StyleTTS2Manager] StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first"));
    EXPECT_TRUE(log.contains("[StyleTTS2Manager] Loaded Misaki lexicon cache: 2 lower entries, 1 case-sensitive entries"));
    EXPECT_TRUE(log.contains("[StyleTTS2Manager] StyleTTS2 ready (compute units: cpuOnly)"));

    server->clearRequests();
    log.clear();
    manager.initialize();
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_FALSE(log.contains("phonemizer mirrors"));

    // "cat" -> k ae t -> ids 0 53 72 62 -> 1 + 1 + 1 + 2 frames.
    const auto text = manager.synthesize("cat", reference, 0.3f, 0.7f, 11);
    EXPECT_EQ(text.size(), 5u * 300 - 50);
    EXPECT_EQ(manager.synthesizeIpa("k\u00E6t", reference, 0.3f, 0.7f, 11), text);
    EXPECT_EQ(manager.synthesize(std::vector<std::int32_t>{0, 53, 72, 62}, reference, 0.3f, 0.7f, 11), text);
    const auto mel = manager.referenceMel(reference);
    EXPECT_EQ(mel.frames, 41);
    EXPECT_EQ(manager.synthesize({0, 53, 72, 62}, mel.mel, mel.frames, 0.3f, 0.7f, 11), text);
    EXPECT_NE(manager.synthesize("cat", reference, 0.3f, 0.7f, 12), text);

    // Too many IPA tokens are not chunked.
    EXPECT_EQ(caseOf([&] { manager.synthesizeIpa(std::string(300, 'k'), reference, 0.3f, 0.7f, 1); }),
              Case::noBucketAvailable);
}

TEST_F(StyleTTS2ManagerTest, LongTextIsTheJoinOfItsChunks) {
    publishAll();
    StyleTTS2Manager manager(mine);
    manager.initialize();
    std::string text;
    for (int i = 0; i < 150; ++i) text += i % 10 == 9 ? "cat. " : "cat ";
    const auto audio = manager.synthesize(text, reference, 0.3f, 0.7f, 3);

    std::string phonemes;
    for (int i = 0; i < 150; ++i) phonemes += std::string(i ? " " : "") + "k\u00E6t" + (i % 10 == 9 ? " ." : "");
    const auto chunks = PhonemeChunker::chunk(phonemes, 255);
    ASSERT_GE(chunks.size(), 3u);
    const auto mel = manager.referenceMel(reference);
    std::vector<float> joined;
    for (const auto& chunk : chunks) {
        const auto part = manager.synthesize(StyleTTS2TextCleaner::encode(chunk, true), mel.mel, mel.frames, 0.3f, 0.7f, 3);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(audio, joined);
}

TEST_F(StyleTTS2ManagerTest, ReferenceRecordingsAreConvertedOrRefused) {
    publishAll();
    StyleTTS2Manager manager(mine);
    manager.initialize();
    // Half a second at 44.1 kHz in stereo becomes half a second at 24 kHz in mono.
    const fs::path stereo = fs::path(cache.path()) / "stereo.wav";
    std::vector<float> interleaved;
    for (float s : styletts2test::tone(22050, 44100, 220.0f)) {
        interleaved.push_back(s);
        interleaved.push_back(s);
    }
    styletts2test::writeWav(stereo, interleaved, 44100, 2);
    const auto mel = manager.referenceMel(stereo);
    EXPECT_NEAR(static_cast<double>(mel.frames), 41.0, 1.0);
    EXPECT_EQ(mel.mel.size(), static_cast<std::size_t>(80 * mel.frames));

    const fs::path text = fs::path(cache.path()) / "notes.wav";
    hubtest::writeFile(text, "this is not audio");
    EXPECT_EQ(caseOf([&] { manager.synthesize("cat", text, 0.3f, 0.7f, 1); }), Case::unsupportedReferenceAudio);
    EXPECT_EQ(caseOf([&] { manager.referenceMel(text); }), Case::unsupportedReferenceAudio);
}

TEST_F(StyleTTS2ManagerTest, LexiconMissingFailsButUnusableFallsBackToTheWordModel) {
    publishStyleTTS2();
    publishG2P();
    StyleTTS2Manager manager(mine);
    EXPECT_EQ(caseOf([&] { manager.initialize(); }), Case::downloadFailed);
    EXPECT_FALSE(manager.isAvailable());

    // A lexicon that cannot be read: a warning, and words go to the word model.
    publishLexicon(R"({"lower": {"cat": "k"}, "caseSensitive": {}})");
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(log.contains("[StyleTTS2Manager] Lexicon cache load failed (Processing failed: Failed to load lexicon "
                             "cache: us_lexicon_cache.json: \"lower.cat\": expected an array of phoneme tokens, got "
                             "\"k\"); falling back to G2P-only path"));
    EXPECT_EQ(manager.synthesize("cat", reference, 0.3f, 0.7f, 11).size(), 5u * 300 - 50);
}

TEST_F(StyleTTS2ManagerTest, DownloadAndCreateUsesTheDefaultRoot) {
    publishAll();
    const auto manager = StyleTTS2Manager::downloadAndCreate();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(fs::exists(defaultRoot() / "styletts2" / "bert_fp16.mlmodelc"));
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "G2PDecoder.mlmodelc"));
    // Blank text phonemizes to nothing, so only the pad token is spoken: one frame.
    EXPECT_EQ(manager->synthesize("   ", reference, 0.3f, 0.7f, 1).size(), 300u - 50);
}

}  // namespace
