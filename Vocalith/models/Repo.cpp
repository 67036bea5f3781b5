#include "models/Repo.hpp"

#include <string>

namespace vocalith {
namespace {

constexpr std::string_view owner = "Zorvex/";
constexpr std::string_view mainRevision = "main";
// The diarizer's models are pinned: later commits of that repository changed the bundles.
constexpr std::string_view diarizerRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

struct Row {
    Repo repo;
    std::string_view raw;
    // Empty: the folder name is the repository name with every "-coreml" removed.
    std::string_view fixedFolder;
    // Empty: no hub sub-folder.
    std::string_view subPath;
};

constexpr std::array<Row, repoCount> rows{{
    {Repo::optisel, "Zorvex/optisel-coreml", "", ""},
    {Repo::vad, "Zorvex/silero-vad-coreml", "", ""},
    {Repo::parakeetV3, "Zorvex/parakeet-tdt-0.6b-v3-coreml", "", ""},
    {Repo::parakeetV2, "Zorvex/parakeet-tdt-0.6b-v2-coreml", "", ""},
    {Repo::parakeetCtc110m, "Zorvex/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", ""},
    {Repo::parakeetCtc06b, "Zorvex/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", ""},
    {Repo::senseVoiceSmall, "Zorvex/sensevoice-small-coreml", "", ""},
    {Repo::campPlus, "Zorvex/campplus-coreml", "", ""},
    {Repo::fsmnVad, "Zorvex/fsmn-vad-coreml", "", ""},
    {Repo::paraformerLargeZh, "Zorvex/paraformer-large-zh-coreml", "", ""},
    {Repo::parakeetJa, "Zorvex/parakeet-0.6b-ja-coreml", "parakeet-ja", ""},
    {Repo::parakeetEou160, "Zorvex/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms", "160ms"},
    {Repo::parakeetEou320, "Zorvex/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms", "320ms"},
    {Repo::parakeetEou1280, "Zorvex/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms",
     "1280ms"},
    {Repo::nemotronStreaming2240, "Zorvex/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron-streaming/2240ms", "nemotron_coreml_2240ms"},
    {Repo::nemotronStreaming1120, "Zorvex/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-streaming/1120ms", "nemotron_coreml_1120ms"},
    {Repo::nemotronStreaming560, "Zorvex/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "nemotron-streaming/560ms", "nemotron_coreml_560ms"},
    {Repo::parakeetUnified, "Zorvex/parakeet-unified-en-0.6b-coreml", "", ""},
    {Repo::nemotronMultilingual, "Zorvex/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual",
     ""},
    {Repo::diarizer, "Zorvex/speaker-diarization-coreml", "", ""},
    {Repo::kokoro, "Zorvex/kokoro-82m-coreml", "kokoro", ""},
    {Repo::kokoroAne, "Zorvex/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "ANE"},
    {Repo::kokoroAneZh, "Zorvex/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "ANE-zh"},
    {Repo::kokoroAneJa, "Zorvex/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "ANE-ja"},
    {Repo::sortformer, "Zorvex/diar-streaming-sortformer-coreml", "sortformer", ""},
    {Repo::nemotron3Diarization, "Zorvex/nemotron-3-diarization-coreml", "", ""},
    {Repo::lseendAmi, "Zorvex/ls-eend-coreml/optimized/ami", "ls-eend/ami", "optimized/ami"},
    {Repo::lseendCallHome, "Zorvex/ls-eend-coreml/optimized/ch", "ls-eend/ch", "optimized/ch"},
    {Repo::lseendDihard2, "Zorvex/ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "optimized/dih2"},
    {Repo::lseendDihard3, "Zorvex/ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "optimized/dih3"},
    {Repo::pocketTts, "Zorvex/pocket-tts-coreml", "", ""},
    {Repo::multilingualG2p, "Zorvex/charsiu-g2p-byt5-coreml", "", ""},
    {Repo::parakeetTdtCtc110m, "Zorvex/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", ""},
    {Repo::cohereTranscribeCoreml, "Zorvex/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8", "q8"},
    {Repo::canary1bV2, "Zorvex/canary-1b-v2-coreml", "", ""},
    {Repo::styletts2, "Zorvex/StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "iteration_3/compiled"},
    {Repo::supertonic3, "Zorvex/supertonic-3-coreml", "supertonic-3", ""},
    {Repo::neuTts, "Zorvex/neutts-2e-coreml", "", ""},
    {Repo::luxtts, "Zorvex/luxtts-coreml", "", ""},
    {Repo::inflectMicro, "Zorvex/inflect-v2-coreml/micro", "inflect-v2-coreml/micro", "micro"},
    {Repo::inflectNano, "Zorvex/inflect-v2-coreml/nano", "inflect-v2-coreml/nano", "nano"},
    {Repo::chatterbox, "Zorvex/chatterbox-multilingual-coreml", "", ""},
    {Repo::chatterboxNano, "Zorvex/chatterbox-nano-coreml", "", ""},
}};

constexpr bool rowsInCaseOrder() {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].repo != static_cast<Repo>(i)) return false;
        if (rows[i].raw.substr(0, owner.size()) != owner) return false;
    }
    return true;
}
static_assert(rowsInCaseOrder(), "repository rows must follow the case order and carry the owner");

const Row& row(Repo repo) { return rows[static_cast<std::size_t>(repo)]; }

std::string removingCoreml(std::string_view text) {
    constexpr std::string_view marker = "-coreml";
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
        out.append(text.substr(from, at - from));
        from = at + marker.size();
    }
    out.append(text.substr(from));
    return out;
}

// Rule-derived folder names are computed once; the fixed ones point into the table.
const std::array<std::string, repoCount>& folderNames() {
    static const std::array<std::string, repoCount> names = [] {
        std::array<std::string, repoCount> out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            out[i] = r.fixedFolder.empty() ? removingCoreml(r.raw.substr(owner.size())) : std::string(r.fixedFolder);
        }
        return out;
    }();
    return names;
}

}  // namespace

template <>
std::optional<Repo> fromRawValue<Repo>(std::string_view raw) {
    for (const Row& r : rows) {
        if (r.raw == raw) return r.repo;
    }
    return std::nullopt;
}

std::string_view rawValue(Repo repo) { return row(repo).raw; }

std::string_view name(Repo repo) { return row(repo).raw.substr(owner.size()); }

std::string_view remotePath(Repo repo) {
    const std::string_view raw = row(repo).raw;
    const std::size_t slash = raw.find('/', owner.size());
    return slash == std::string_view::npos ? raw : raw.substr(0, slash);
}

std::optional<std::string_view> subPath(Repo repo) {
    const std::string_view sub = row(repo).subPath;
    if (sub.empty()) return std::nullopt;
    return sub;
}

std::string_view folderName(Repo repo) { return folderNames()[static_cast<std::size_t>(repo)]; }

std::string_view revision(Repo repo) { return repo == Repo::diarizer ? diarizerRevision : mainRevision; }

}  // namespace vocalith
