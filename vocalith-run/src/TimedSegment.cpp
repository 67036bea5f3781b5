#include "TimedSegment.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include "tavro/JsonFields.hpp"
#include "tavro/JsonSeconds.hpp"
#include "tavro/Trim.hpp"

namespace vocalith_run {

namespace {

bool endsSentence(const std::string& token) {
    return !token.empty() && (token.back() == '.' || token.back() == '!' || token.back() == '?');
}

}  // namespace

std::vector<TimedSegment> groupTokensIntoSegments(const std::vector<vocalith::TokenTiming>& tokens) {
    std::vector<TimedSegment> segments;
    std::size_t groupStart = 0;  // the current group is tokens[groupStart, i]
    const auto close = [&](std::size_t last) {
        std::string joined;
        for (std::size_t k = groupStart; k <= last; ++k) joined += tokens[k].token;
        std::string text(tavro::trimmedAscii(joined, " \t"));
        if (!text.empty()) segments.push_back({tokens[groupStart].startTime, tokens[last].endTime, std::move(text)});
        groupStart = last + 1;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const bool sentenceEnd = endsSentence(tokens[i].token);
        const bool isLong = tokens[i].endTime - tokens[groupStart].startTime >= 10.0;
        const bool isLast = i + 1 == tokens.size();
        const bool atWordBoundary = isLast || (!tokens[i + 1].token.empty() && tokens[i + 1].token.front() == ' ');
        if ((isLong || sentenceEnd) && atWordBoundary) close(i);
        else if (isLast) close(i);
    }
    return segments;
}

std::string encodeSegments(const std::vector<TimedSegment>& segments) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& s : segments) {
        nlohmann::ordered_json item;
        item["start"] = tavro::jsonSeconds(s.start);
        item["end"] = tavro::jsonSeconds(s.end);
        item["text"] = s.text;
        array.push_back(std::move(item));
    }
    const std::string compact = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Slashes only occur inside strings here, so escaping them all keeps the JSON valid.
    std::string out;
    out.reserve(compact.size());
    for (char c : compact) {
        if (c == '/') out += "\\/";
        else out.push_back(c);
    }
    return out;
}

std::vector<TimedSegment> decodeSegments(std::string_view json) {
    nlohmann::json parsed;
    try {
        parsed = tavro::parseJsonText(json, "segments");
    } catch (const tavro::JsonFileError& e) {
        throw std::invalid_argument(e.what());
    }
    if (!parsed.is_array()) throw std::invalid_argument("segments: not a JSON array");
    std::vector<TimedSegment> segments;
    for (const auto& item : parsed) {
        if (!item.is_object()) throw std::invalid_argument("segments: item is not an object");
        for (const auto& [key, value] : item.items()) {
            if (key != "start" && key != "end" && key != "text") {
                throw std::invalid_argument("segments: unknown key " + key);
            }
        }
        if (!item.contains("start") || !item.contains("end") || !item.contains("text") ||
            !item["start"].is_number() || !item["end"].is_number() || !item["text"].is_string()) {
            throw std::invalid_argument("segments: missing or mistyped key");
        }
        segments.push_back({item["start"].get<double>(), item["end"].get<double>(), item["text"].get<std::string>()});
    }
    return segments;
}

}  // namespace vocalith_run
