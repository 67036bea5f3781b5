#include "MediaTypes.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace passalong {

namespace {

struct TypeEntry {
    std::string_view identifier;
    std::string_view parent;  // empty at the top
};

// A small type tree: enough to tell audio and video apart from everything else that is shared.
constexpr TypeEntry kTypes[] = {
    {"public.item", ""},
    {"public.data", "public.item"},
    {"public.content", "public.item"},
    {"public.url", "public.data"},
    {"public.file-url", "public.url"},
    {"public.audiovisual-content", "public.content"},
    {"public.audio", "public.audiovisual-content"},
    {"public.movie", "public.audiovisual-content"},
    {"public.video", "public.movie"},
    {"public.mp3", "public.audio"},
    {"public.mpeg-4-audio", "public.audio"},
    {"com.apple.m4a-audio", "public.mpeg-4-audio"},
    {"com.microsoft.waveform-audio", "public.audio"},
    {"public.aiff-audio", "public.audio"},
    {"org.xiph.flac", "public.audio"},
    {"org.xiph.ogg-audio", "public.audio"},
    {"org.xiph.opus", "public.audio"},
    {"public.aac-audio", "public.audio"},
    {"public.mpeg-4", "public.movie"},
    {"com.apple.quicktime-movie", "public.movie"},
    {"public.avi", "public.movie"},
    {"org.matroska.mkv", "public.movie"},
    {"org.webmproject.webm", "public.movie"},
    {"public.text", "public.content"},
    {"public.plain-text", "public.text"},
    {"public.image", "public.content"},
    {"public.jpeg", "public.image"},
    {"public.png", "public.image"},
    {"com.adobe.pdf", "public.content"},
};

struct Extension {
    std::string_view extension;
    std::string_view identifier;
};

constexpr Extension kExtensions[] = {
    {"mp3", "public.mp3"},       {"m4a", "com.apple.m4a-audio"},     {"wav", "com.microsoft.waveform-audio"},
    {"aif", "public.aiff-audio"}, {"aiff", "public.aiff-audio"},      {"flac", "org.xiph.flac"},
    {"ogg", "org.xiph.ogg-audio"}, {"oga", "org.xiph.ogg-audio"},     {"opus", "org.xiph.opus"},
    {"aac", "public.aac-audio"}, {"mp4", "public.mpeg-4"},           {"m4v", "public.mpeg-4"},
    {"mov", "com.apple.quicktime-movie"}, {"avi", "public.avi"},     {"mkv", "org.matroska.mkv"},
    {"webm", "org.webmproject.webm"}, {"txt", "public.plain-text"},   {"jpg", "public.jpeg"},
    {"jpeg", "public.jpeg"},     {"png", "public.png"},              {"pdf", "com.adobe.pdf"},
};

const TypeEntry* find(std::string_view identifier) {
    for (const auto& t : kTypes)
        if (t.identifier == identifier) return &t;
    return nullptr;
}

}  // namespace

bool isKnownType(std::string_view identifier) { return find(identifier) != nullptr; }

bool typeConforms(std::string_view identifier, std::string_view to) {
    for (const TypeEntry* t = find(identifier); t; t = t->parent.empty() ? nullptr : find(t->parent))
        if (t->identifier == to) return true;
    return false;
}

std::vector<std::string> typeIdentifiersForFile(std::string_view fileName) {
    auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {"public.data"};
    std::string ext(fileName.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& e : kExtensions)
        if (e.extension == ext) return {std::string(e.identifier)};
    return {"public.data"};
}

std::optional<std::string> mediaTypeIdentifier(const std::vector<std::string>& registeredTypes, bool hasFileURL) {
    for (const auto& id : registeredTypes) {
        if (!isKnownType(id)) continue;
        if (typeConforms(id, kAudioType) || typeConforms(id, kMovieType) || typeConforms(id, kAudiovisualType))
            return id;
    }
    if (hasFileURL) return std::string(kFileURLType);
    return std::nullopt;
}

}  // namespace passalong
