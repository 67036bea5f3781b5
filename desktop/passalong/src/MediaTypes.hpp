#pragma once
// Type identifiers of shared items and the choice of the one a shared file is loaded as.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace passalong {

inline constexpr std::string_view kAudioType = "public.audio";
inline constexpr std::string_view kMovieType = "public.movie";
inline constexpr std::string_view kAudiovisualType = "public.audiovisual-content";
inline constexpr std::string_view kFileURLType = "public.file-url";

// Whether a known type conforms to another (itself or one of its parents); false for unknown types.
bool typeConforms(std::string_view identifier, std::string_view to);
bool isKnownType(std::string_view identifier);

// The type identifiers a file of this name is offered under, most specific first.
std::vector<std::string> typeIdentifiersForFile(std::string_view fileName);

// The first registered type that is audio, then movie, then audio-visual; else the file-URL type when
// the item holds a file URL; else nothing (the item is skipped).
std::optional<std::string> mediaTypeIdentifier(const std::vector<std::string>& registeredTypes, bool hasFileURL);

}  // namespace passalong
