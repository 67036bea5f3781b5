#include "LineProtocol.hpp"

#include <cmath>
#include <cstdlib>

#include "appkit/Image.hpp"
#include "tavro/Base64.hpp"
#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"

namespace brimlight {

namespace {

std::vector<std::string> splitKeepEmpty(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

std::vector<std::string> splitDropEmpty(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    for (auto& piece : splitKeepEmpty(s, sep))
        if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

}  // namespace

std::optional<CommandLine> splitCommandLine(std::string_view line) {
    line = tavro::trimmedWhiteSpace(line);
    if (line.empty()) return std::nullopt;
    auto space = line.find(' ');
    if (space == std::string_view::npos) return CommandLine{std::string(line), {}};
    return CommandLine{std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
}

bool parseFlag(std::string_view argument) { return argument == "1"; }

std::vector<double> parseLevels(std::string_view argument) {
    std::vector<double> levels;
    for (const auto& piece : splitDropEmpty(argument, " ")) {
        // The piece must be a number as a whole: strtod would skip a leading tab or line break.
        char* end = nullptr;
        bool whole = !tavro::utf8::isWhiteSpace(static_cast<unsigned char>(piece.front()));
        double v = whole ? std::strtod(piece.c_str(), &end) : 0.0;
        levels.push_back(whole && end && *end == 0 && end != piece.c_str() ? v : 0.0);
    }
    return levels;
}

std::optional<std::pair<std::string, std::optional<std::string>>> splitIdAndList(std::string_view argument) {
    if (argument.empty()) return std::nullopt;
    auto space = argument.find(' ');
    if (space == 0) {
        // An empty leading piece is dropped: the id follows the space.
        argument.remove_prefix(1);
        if (argument.empty()) return std::nullopt;
        space = argument.find(' ');
    }
    if (space == std::string_view::npos) return std::make_pair(std::string(argument), std::nullopt);
    return std::make_pair(std::string(argument.substr(0, space)),
                          std::optional<std::string>(std::string(argument.substr(space + 1))));
}

std::vector<IdleButtonSpec> parseIdleButtons(std::string_view text) {
    std::vector<IdleButtonSpec> out;
    for (const auto& item : splitDropEmpty(text, ",")) {
        auto fields = splitDropEmpty(item, ":");
        if (fields.size() < 2) continue;
        IdleButtonSpec spec{fields[0], fields[1], false, false};
        std::string flag = fields.size() > 2 ? fields[2] : "";
        spec.hasMenu = flag == "menu";
        spec.togglesCard = flag == "card";
        out.push_back(std::move(spec));
    }
    return out;
}

std::vector<MenuRow> parseMenuRows(std::string_view text) {
    std::vector<MenuRow> out;
    for (const auto& piece : splitKeepEmpty(text, "\x02")) {
        auto f = splitKeepEmpty(piece, "\x01");
        if (f[0].empty()) continue;
        MenuRow row;
        if (f[0] == "-") {
            row.id = "-";
            row.enabled = false;
            row.isSeparator = true;
            out.push_back(row);
            continue;
        }
        row.id = f[0];
        row.label = f.size() > 1 ? f[1] : "";
        std::string flags = f.size() > 2 ? f[2] : "";
        row.symbol = f.size() > 3 ? f[3] : "";
        row.sub = f.size() > 4 ? f[4] : "";
        row.checked = flags.find("checked") != std::string::npos;
        row.enabled = flags.find("disabled") == std::string::npos;
        row.isAction = flags.find("action") != std::string::npos;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<TipSegment> parseTipSegments(std::string_view text) {
    std::vector<TipSegment> out;
    for (const auto& piece : splitKeepEmpty(text, "\x02")) {
        auto f = splitKeepEmpty(piece, "\x01");
        if (f.size() < 2 || f[1].empty()) continue;
        out.push_back({f[0] == "k", f[1]});
    }
    return out;
}

std::shared_ptr<appkit::Image> decodeIcon(std::string_view text) {
    if (text.empty()) return nullptr;
    auto bytes = tavro::decodeBase64(text);
    if (!bytes) return nullptr;
    return appkit::Image::fromFileData(*bytes);
}

}  // namespace brimlight
