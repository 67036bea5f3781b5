#include "asr/ASRResult.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <nlohmann/json.hpp>

#include "asr/PieceText.hpp"
#include "tavro/JsonFields.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {
namespace {

using nlohmann::ordered_json;

// A float written with its own shortest decimal form (0.9, not 0.8999999761581421).
double shortestDouble(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return value;
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

ordered_json encode(const TokenTiming& t) {
    ordered_json j;
    j["token"] = t.token;
    j["tokenId"] = t.tokenId;
    j["startTime"] = t.startTime;
    j["endTime"] = t.endTime;
    j["confidence"] = shortestDouble(t.confidence);
    return j;
}

ordered_json encode(const WordTiming& w) {
    ordered_json j;
    j["word"] = w.word;
    j["startTime"] = w.startTime;
    j["endTime"] = w.endTime;
    return j;
}

ordered_json encode(const ASRPerformanceMetrics& m) {
    ordered_json j;
    j["preprocessorTime"] = m.preprocessorTime;
    j["encoderTime"] = m.encoderTime;
    j["decoderTime"] = m.decoderTime;
    j["totalProcessingTime"] = m.totalProcessingTime;
    j["rtfx"] = shortestDouble(m.rtfx);
    j["peakMemoryMB"] = shortestDouble(m.peakMemoryMB);
    if (m.gpuUtilization) j["gpuUtilization"] = shortestDouble(*m.gpuUtilization);
    return j;
}

ordered_json encode(const ASRResult& r) {
    ordered_json j;
    j["text"] = r.text;
    j["confidence"] = shortestDouble(r.confidence);
    j["duration"] = r.duration;
    j["processingTime"] = r.processingTime;
    if (r.tokenTimings) {
        ordered_json list = ordered_json::array();
        for (const auto& t : *r.tokenTimings) list.push_back(encode(t));
        j["tokenTimings"] = std::move(list);
    }
    if (r.performanceMetrics) j["performanceMetrics"] = encode(*r.performanceMetrics);
    if (r.ctcDetectedTerms) j["ctcDetectedTerms"] = *r.ctcDetectedTerms;
    if (r.ctcAppliedTerms) j["ctcAppliedTerms"] = *r.ctcAppliedTerms;
    return j;
}

const nlohmann::json& require(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) throw ASRJSONError("expected a JSON object");
    auto it = j.find(key);
    if (it == j.end()) throw ASRJSONError(std::string("missing key \"") + key + "\"");
    return *it;
}

std::string readString(const nlohmann::json& j, const char* key) {
    const auto& v = require(j, key);
    if (!v.is_string()) throw ASRJSONError(std::string("\"") + key + "\" is not a string");
    return v.get<std::string>();
}

double readDouble(const nlohmann::json& j, const char* key) {
    const auto& v = require(j, key);
    if (!v.is_number()) throw ASRJSONError(std::string("\"") + key + "\" is not a number");
    return v.get<double>();
}

int readInt(const nlohmann::json& j, const char* key) {
    const auto& v = require(j, key);
    if (!v.is_number_integer()) throw ASRJSONError(std::string("\"") + key + "\" is not an integer");
    auto value = v.get<std::int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) throw ASRJSONError(std::string("\"") + key + "\" is out of range");
    return static_cast<int>(value);
}

bool hasValue(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && !it->is_null();
}

std::vector<std::string> readStrings(const nlohmann::json& j, const char* key) {
    const auto& v = require(j, key);
    if (!v.is_array()) throw ASRJSONError(std::string("\"") + key + "\" is not a list");
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) throw ASRJSONError(std::string("\"") + key + "\" holds a value that is not a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

TokenTiming decodeTokenTiming(const nlohmann::json& j) {
    return TokenTiming(readString(j, "token"), readInt(j, "tokenId"), readDouble(j, "startTime"),
                       readDouble(j, "endTime"), static_cast<float>(readDouble(j, "confidence")));
}

WordTiming decodeWordTiming(const nlohmann::json& j) {
    return WordTiming(readString(j, "word"), readDouble(j, "startTime"), readDouble(j, "endTime"));
}

ASRPerformanceMetrics decodeMetrics(const nlohmann::json& j) {
    ASRPerformanceMetrics m;
    m.preprocessorTime = readDouble(j, "preprocessorTime");
    m.encoderTime = readDouble(j, "encoderTime");
    m.decoderTime = readDouble(j, "decoderTime");
    m.totalProcessingTime = readDouble(j, "totalProcessingTime");
    m.rtfx = static_cast<float>(readDouble(j, "rtfx"));
    m.peakMemoryMB = static_cast<float>(readDouble(j, "peakMemoryMB"));
    if (hasValue(j, "gpuUtilization")) m.gpuUtilization = static_cast<float>(readDouble(j, "gpuUtilization"));
    return m;
}

ASRResult decodeResult(const nlohmann::json& j) {
    ASRResult r;
    r.text = readString(j, "text");
    r.confidence = static_cast<float>(readDouble(j, "confidence"));
    r.duration = readDouble(j, "duration");
    r.processingTime = readDouble(j, "processingTime");
    if (hasValue(j, "tokenTimings")) {
        const auto& list = j["tokenTimings"];
        if (!list.is_array()) throw ASRJSONError("\"tokenTimings\" is not a list");
        std::vector<TokenTiming> timings;
        for (const auto& e : list) timings.push_back(decodeTokenTiming(e));
        r.tokenTimings = std::move(timings);
    }
    if (hasValue(j, "performanceMetrics")) r.performanceMetrics = decodeMetrics(j["performanceMetrics"]);
    if (hasValue(j, "ctcDetectedTerms")) r.ctcDetectedTerms = readStrings(j, "ctcDetectedTerms");
    if (hasValue(j, "ctcAppliedTerms")) r.ctcAppliedTerms = readStrings(j, "ctcAppliedTerms");
    return r;
}

nlohmann::json parse(std::string_view text) {
    try {
        return tavro::parseJsonText(text, "ASRResult");
    } catch (const tavro::JsonFileError& e) {
        throw ASRJSONError(e.what());
    }
}

std::string format(const char* fmt, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return buffer;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string s = "Performance Metrics:\n- Preprocessor: " + format("%.3f", preprocessorTime) +
                    "s\n- Encoder: " + format("%.3f", encoderTime) + "s\n- Decoder: " + format("%.3f", decoderTime) +
                    "s\n- Total: " + format("%.3f", totalProcessingTime) + "s\n- RTFx: " + format("%.1f", rtfx) +
                    "x real-time\n- Peak Memory: " + format("%.1f", peakMemoryMB) + " MB\n- GPU Utilization: ";
    s += gpuUtilization ? format("%.1f%%", *gpuUtilization) : "N/A";
    return s;
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

std::string toJSON(const ASRResult& result) { return encode(result).dump(); }
std::string toJSON(const TokenTiming& timing) { return encode(timing).dump(); }
std::string toJSON(const WordTiming& timing) { return encode(timing).dump(); }
std::string toJSON(const ASRPerformanceMetrics& metrics) { return encode(metrics).dump(); }
ASRResult asrResultFromJSON(std::string_view json) { return decodeResult(parse(json)); }
TokenTiming tokenTimingFromJSON(std::string_view json) { return decodeTokenTiming(parse(json)); }
WordTiming wordTimingFromJSON(std::string_view json) { return decodeWordTiming(parse(json)); }
ASRPerformanceMetrics performanceMetricsFromJSON(std::string_view json) { return decodeMetrics(parse(json)); }

std::vector<PieceWord> groupPiecesIntoWords(const std::vector<TokenTiming>& tokens) {
    constexpr std::string_view mark = "\u2581";
    std::vector<PieceWord> words;
    std::optional<PieceWord> current;
    const auto flush = [&] {
        if (!current) return;
        current->word = std::string(tavro::trimmedHorizontalSpace(current->word));
        if (!current->word.empty()) words.push_back(std::move(*current));
        current.reset();
    };
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto& t = tokens[k];
        const std::string& piece = t.token;
        const auto i = static_cast<std::int64_t>(k);
        if (piece.empty() || piece == "<blank>" || piece == "<pad>") continue;
        const bool marked = std::string_view(piece).starts_with(mark);
        const bool beginsWord = marked || piece.front() == ' ';
        // A bare word mark opens an empty word: the next piece starts the word itself.
        if (!beginsWord && current && !current->word.empty()) {
            current->word += piece;
            current->endTime = t.endTime;
            current->contiguous = current->contiguous && i == current->endPiece;
            current->endPiece = i + 1;
            continue;
        }
        flush();
        current = PieceWord{beginsWord ? piece.substr(marked ? mark.size() : 1) : piece, t.startTime, t.endTime, i, i + 1,
                            true};
    }
    flush();
    return words;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    for (auto& w : groupPiecesIntoWords(tokens)) words.emplace_back(std::move(w.word), w.startTime, w.endTime);
    return words;
}

}  // namespace vocalith
