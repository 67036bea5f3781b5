#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "models/Repo.hpp"

using vocalith::Repo;

namespace {

struct ExpectedRepo {
    Repo repo;
    const char* raw;
    const char* name;
    const char* remotePath;
    const char* subPath;  // nullptr: none
    const char* folderName;
    bool folderByRule;
};

// The catalogue as published, in declaration order.
const ExpectedRepo kRepos[] = {
    {Repo::optisel, "Zorvex/optisel-coreml", "optisel-coreml", "Zorvex/optisel-coreml", nullptr, "optisel", true},
    {Repo::vad, "Zorvex/silero-vad-coreml", "silero-vad-coreml", "Zorvex/silero-vad-coreml", nullptr, "silero-vad",
     true},
    {Repo::parakeetV3, "Zorvex/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml",
     "Zorvex/parakeet-tdt-0.6b-v3-coreml", nullptr, "parakeet-tdt-0.6b-v3", true},
    {Repo::parakeetV2, "Zorvex/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml",
     "Zorvex/parakeet-tdt-0.6b-v2-coreml", nullptr, "parakeet-tdt-0.6b-v2", true},
    {Repo::parakeetCtc110m, "Zorvex/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml",
     "Zorvex/parakeet-ctc-110m-coreml", nullptr, "parakeet-ctc-110m-coreml", false},
    {Repo::parakeetCtc06b, "Zorvex/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml",
     "Zorvex/parakeet-ctc-0.6b-coreml", nullptr, "parakeet-ctc-0.6b-coreml", false},
    {Repo::senseVoiceSmall, "Zorvex/sensevoice-small-coreml", "sensevoice-small-coreml",
     "Zorvex/sensevoice-small-coreml", nullptr, "sensevoice-small", true},
    {Repo::campPlus, "Zorvex/campplus-coreml", "campplus-coreml", "Zorvex/campplus-coreml", nullptr, "campplus", true},
    {Repo::fsmnVad, "Zorvex/fsmn-vad-coreml", "fsmn-vad-coreml", "Zorvex/fsmn-vad-coreml", nullptr, "fsmn-vad", true},
    {Repo::paraformerLargeZh, "Zorvex/paraformer-large-zh-coreml", "paraformer-large-zh-coreml",
     "Zorvex/paraformer-large-zh-coreml", nullptr, "paraformer-large-zh", true},
    {Repo::parakeetJa, "Zorvex/parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml", "Zorvex/parakeet-0.6b-ja-coreml",
     nullptr, "parakeet-ja", false},
    {Repo::parakeetEou160, "Zorvex/parakeet-realtime-eou-120m-coreml/160ms",
     "parakeet-realtime-eou-120m-coreml/160ms", "Zorvex/parakeet-realtime-eou-120m-coreml", "160ms",
     "parakeet-eou-streaming/160ms", false},
    {Repo::parakeetEou320, "Zorvex/parakeet-realtime-eou-120m-coreml/320ms",
     "parakeet-realtime-eou-120m-coreml/320ms", "Zorvex/parakeet-realtime-eou-120m-coreml", "320ms",
     "parakeet-eou-streaming/320ms", false},
    {Repo::parakeetEou1280, "Zorvex/parakeet-realtime-eou-120m-coreml/1280ms",
     "parakeet-realtime-eou-120m-coreml/1280ms", "Zorvex/parakeet-realtime-eou-120m-coreml", "1280ms",
     "parakeet-eou-streaming/1280ms", false},
    {Repo::nemotronStreaming2240, "Zorvex/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "Zorvex/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_2240ms", "nemotron-streaming/2240ms", false},
    {Repo::nemotronStreaming1120, "Zorvex/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "Zorvex/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_1120ms", "nemotron-streaming/1120ms", false},
    {Repo::nemotronStreaming560, "Zorvex/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "nemotron-speech-streaming-en-0.6b-coreml/560ms", "Zorvex/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_560ms", "nemotron-streaming/560ms", false},
    {Repo::parakeetUnified, "Zorvex/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml",
     "Zorvex/parakeet-unified-en-0.6b-coreml", nullptr, "parakeet-unified-en-0.6b", true},
    {Repo::nemotronMultilingual, "Zorvex/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "Zorvex/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual", false},
    {Repo::diarizer, "Zorvex/speaker-diarization-coreml", "speaker-diarization-coreml",
     "Zorvex/speaker-diarization-coreml", nullptr, "speaker-diarization", true},
    {Repo::kokoro, "Zorvex/kokoro-82m-coreml", "kokoro-82m-coreml", "Zorvex/kokoro-82m-coreml", nullptr, "kokoro",
     false},
    {Repo::kokoroAne, "Zorvex/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "Zorvex/kokoro-82m-coreml", "ANE",
     "kokoro-82m-coreml/ANE", false},
    {Repo::kokoroAneZh, "Zorvex/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "Zorvex/kokoro-82m-coreml",
     "ANE-zh", "kokoro-82m-coreml/ANE-zh", false},
    {Repo::kokoroAneJa, "Zorvex/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "Zorvex/kokoro-82m-coreml",
     "ANE-ja", "kokoro-82m-coreml/ANE-ja", false},
    {Repo::sortformer, "Zorvex/diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml",
     "Zorvex/diar-streaming-sortformer-coreml", nullptr, "sortformer", false},
    {Repo::nemotron3Diarization, "Zorvex/nemotron-3-diarization-coreml", "nemotron-3-diarization-coreml",
     "Zorvex/nemotron-3-diarization-coreml", nullptr, "nemotron-3-diarization", true},
    {Repo::lseendAmi, "Zorvex/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami", "Zorvex/ls-eend-coreml",
     "optimized/ami", "ls-eend/ami", false},
    {Repo::lseendCallHome, "Zorvex/ls-eend-coreml/optimized/ch", "ls-eend-coreml/optimized/ch",
     "Zorvex/ls-eend-coreml", "optimized/ch", "ls-eend/ch", false},
    {Repo::lseendDihard2, "Zorvex/ls-eend-coreml/optimized/dih2", "ls-eend-coreml/optimized/dih2",
     "Zorvex/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2", false},
    {Repo::lseendDihard3, "Zorvex/ls-eend-coreml/optimized/dih3", "ls-eend-coreml/optimized/dih3",
     "Zorvex/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3", false},
    {Repo::pocketTts, "Zorvex/pocket-tts-coreml", "pocket-tts-coreml", "Zorvex/pocket-tts-coreml", nullptr,
     "pocket-tts", true},
    {Repo::multilingualG2p, "Zorvex/charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml",
     "Zorvex/charsiu-g2p-byt5-coreml", nullptr, "charsiu-g2p-byt5", true},
    {Repo::parakeetTdtCtc110m, "Zorvex/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml",
     "Zorvex/parakeet-tdt-ctc-110m-coreml", nullptr, "parakeet-tdt-ctc-110m", false},
    {Repo::cohereTranscribeCoreml, "Zorvex/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml/q8",
     "Zorvex/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8", false},
    {Repo::canary1bV2, "Zorvex/canary-1b-v2-coreml", "canary-1b-v2-coreml", "Zorvex/canary-1b-v2-coreml", nullptr,
     "canary-1b-v2", true},
    {Repo::styletts2, "Zorvex/StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml/iteration_3/compiled",
     "Zorvex/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2", false},
    {Repo::supertonic3, "Zorvex/supertonic-3-coreml", "supertonic-3-coreml", "Zorvex/supertonic-3-coreml", nullptr,
     "supertonic-3", false},
    {Repo::neuTts, "Zorvex/neutts-2e-coreml", "neutts-2e-coreml", "Zorvex/neutts-2e-coreml", nullptr, "neutts-2e",
     true},
    {Repo::luxtts, "Zorvex/luxtts-coreml", "luxtts-coreml", "Zorvex/luxtts-coreml", nullptr, "luxtts", true},
    {Repo::inflectMicro, "Zorvex/inflect-v2-coreml/micro", "inflect-v2-coreml/micro", "Zorvex/inflect-v2-coreml",
     "micro", "inflect-v2-coreml/micro", false},
    {Repo::inflectNano, "Zorvex/inflect-v2-coreml/nano", "inflect-v2-coreml/nano", "Zorvex/inflect-v2-coreml", "nano",
     "inflect-v2-coreml/nano", false},
    {Repo::chatterbox, "Zorvex/chatterbox-multilingual-coreml", "chatterbox-multilingual-coreml",
     "Zorvex/chatterbox-multilingual-coreml", nullptr, "chatterbox-multilingual", true},
    {Repo::chatterboxNano, "Zorvex/chatterbox-nano-coreml", "chatterbox-nano-coreml", "Zorvex/chatterbox-nano-coreml",
     nullptr, "chatterbox-nano", true},
};

std::string withoutCoreml(std::string text) {
    for (auto at = text.find("-coreml"); at != std::string::npos; at = text.find("-coreml", at)) text.erase(at, 7);
    return text;
}

}  // namespace

TEST(Repo, EveryCaseMatchesTheCatalogueInDeclarationOrder) {
    ASSERT_EQ(std::size(kRepos), 43u);
    ASSERT_EQ(vocalith::allCases<Repo>.size(), 43u);
    for (std::size_t i = 0; i < std::size(kRepos); ++i) {
        const ExpectedRepo& e = kRepos[i];
        SCOPED_TRACE(e.raw);
        EXPECT_EQ(vocalith::allCases<Repo>[i], e.repo);
        EXPECT_EQ(vocalith::rawValue(e.repo), e.raw);
        EXPECT_EQ(vocalith::fromRawValue<Repo>(e.raw), e.repo);
        EXPECT_EQ(vocalith::name(e.repo), e.name);
        EXPECT_EQ(vocalith::remotePath(e.repo), e.remotePath);
        if (e.subPath == nullptr) {
            EXPECT_FALSE(vocalith::subPath(e.repo).has_value());
        } else {
            EXPECT_EQ(vocalith::subPath(e.repo), std::optional<std::string_view>(e.subPath));
        }
        EXPECT_EQ(vocalith::folderName(e.repo), e.folderName);
        EXPECT_EQ(vocalith::revision(e.repo),
                  e.repo == Repo::diarizer ? "df2625ac79a7ac6b65ad868fee6d80f320da4232" : "main");
    }
}

TEST(Repo, FolderNamesFollowTheCoremlRuleOnlyWhereMarked) {
    for (const ExpectedRepo& e : kRepos) {
        SCOPED_TRACE(e.raw);
        const std::string byRule = withoutCoreml(e.name);
        if (e.folderByRule) {
            EXPECT_EQ(byRule, e.folderName);
        } else if (e.repo == Repo::supertonic3 || e.repo == Repo::parakeetTdtCtc110m) {
            EXPECT_EQ(byRule, e.folderName);  // fixed values that happen to agree with the rule
        } else {
            EXPECT_NE(byRule, e.folderName);
        }
    }
}

TEST(Repo, OtherSpellingsGiveNoCase) {
    const char* rejected[] = {
        "",
        "Zorvex/",
        "Zorvex",
        "silero-vad-coreml",                           // missing owner
        "/silero-vad-coreml",
        "zorvex/silero-vad-coreml",                    // owner in another case
        "Zorvex/Silero-vad-coreml",
        "ZORVEX/SILERO-VAD-COREML",
        "Zorvex/silero-vad-coreml/",                   // trailing slash
        " Zorvex/silero-vad-coreml",
        "Zorvex/silero-vad-coreml ",
        "Zorvex//silero-vad-coreml",
        "Zorvex/silero-vad",
        "Zorvex/parakeet-realtime-eou-120m-coreml",    // the bare repository of the sub-folder cases
        "Zorvex/nemotron-speech-streaming-en-0.6b-coreml/nemotron_coreml_2240ms",  // hub folder, not the case
        "Zorvex/nemotron-3.5-asr-streaming-multilingual-0.6b-coreml",
        "Zorvex/ls-eend-coreml/optimized",
        "Zorvex/StyleTTS-2-coreml",
        "Other/silero-vad-coreml",
    };
    for (const char* raw : rejected) {
        SCOPED_TRACE(raw);
        EXPECT_FALSE(vocalith::fromRawValue<Repo>(raw).has_value());
    }
    // A raw value with an embedded NUL is not the same text.
    EXPECT_FALSE(vocalith::fromRawValue<Repo>(std::string_view("Zorvex/silero-vad-coreml\0", 25)).has_value());
}

TEST(Repo, CasesAreDistinctAndShareRemotePathsOnlyWithinOneRepository) {
    std::unordered_set<Repo> cases(vocalith::allCases<Repo>.begin(), vocalith::allCases<Repo>.end());
    EXPECT_EQ(cases.size(), 43u);
    std::set<std::string_view> raws, folders;
    for (Repo repo : vocalith::allCases<Repo>) {
        raws.insert(vocalith::rawValue(repo));
        folders.insert(vocalith::folderName(repo));
    }
    EXPECT_EQ(raws.size(), 43u);
    EXPECT_EQ(folders.size(), 43u);  // no two repositories share a cache folder
    for (Repo eou : {Repo::parakeetEou160, Repo::parakeetEou320, Repo::parakeetEou1280}) {
        EXPECT_EQ(vocalith::remotePath(eou), vocalith::remotePath(Repo::parakeetEou160));
    }
}
