#pragma once
// The closed catalogue of model repositories on the hub. Everything the package needs to know about
// a repository (hub path, sub-folder, local cache folder, revision) is derived from its case.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "models/RawValue.hpp"

namespace vocalith {

enum class Repo {
    optisel,
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
    chatterbox,
    chatterboxNano,
};

inline constexpr std::size_t repoCount = 43;

template <>
struct CaseList<Repo> {
    static constexpr std::array<Repo, repoCount> values = detail::denseCases<Repo, repoCount>();
};

template <>
std::optional<Repo> fromRawValue<Repo>(std::string_view raw);

// "Zorvex/" + repository, optionally + "/" + sub-folder (which may itself hold a slash).
std::string_view rawValue(Repo repo);

// The raw value without the owner: repository plus sub-folder where there is one.
std::string_view name(Repo repo);

// "Zorvex/" + the repository alone; what tree listings and file addresses use.
std::string_view remotePath(Repo repo);

// The hub sub-folder holding this case's files; not always the tail of the raw value.
std::optional<std::string_view> subPath(Repo repo);

// The case's folder inside the models directory (may contain a slash).
std::string_view folderName(Repo repo);

// "main", except for the one repository pinned to a commit.
std::string_view revision(Repo repo);

}  // namespace vocalith
