#pragma once
// The host's command lines: splitting, flags, levels and the argument formats of the value types.
// Every function is lenient: a bad item is skipped, never failing the whole line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BrimlightTypes.hpp"

namespace appkit {
class Image;
}

namespace brimlight {

struct CommandLine {
    std::string word;
    std::string argument;
};

// Trims Unicode white space and line breaks; nullopt for a line with nothing left. Splits at the
// first U+0020 only.
std::optional<CommandLine> splitCommandLine(std::string_view line);
// True only for exactly "1".
bool parseFlag(std::string_view argument);
// Pieces split at spaces; a piece that is not a number as a whole counts 0.
std::vector<double> parseLevels(std::string_view argument);
// "menu"/"idletip" arguments: the id, and the list when one follows.
std::optional<std::pair<std::string, std::optional<std::string>>> splitIdAndList(std::string_view argument);

std::vector<IdleButtonSpec> parseIdleButtons(std::string_view text);
std::vector<MenuRow> parseMenuRows(std::string_view text);
std::vector<TipSegment> parseTipSegments(std::string_view text);
std::shared_ptr<appkit::Image> decodeIcon(std::string_view text);

}  // namespace brimlight
