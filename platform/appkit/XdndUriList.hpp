#pragma once
// What a drop's text/uri-list says: its URIs, and the local file each names. Outside input: the
// dragging application writes the list.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appkit {

// The URIs of a text/uri-list: one a line, comments skipped.
std::vector<std::string> uriLines(std::string_view list);

// "file:///a%20b" → "/a b" for files on this machine; nothing for other URIs or a path with a NUL.
std::optional<std::filesystem::path> localPath(std::string_view uri);

}  // namespace appkit
