#include "route.hpp"

#include <charconv>

namespace voicetap {

bool hasAcousticEchoPath(const std::optional<coreaudio::OutputRouteInfo>& route) {
    using coreaudio::TransportType;
    if (!route) return true;
    switch (route->transport) {
        case TransportType::Bluetooth:
        case TransportType::BluetoothLE:
        case TransportType::Virtual: return false;
        case TransportType::BuiltIn: return route->dataSource != coreaudio::DataSource::Headphones;
        default: return true;
    }
}

std::string routeDescription(const std::string& name, bool echoPath) {
    return name + (echoPath ? " (speaker)" : " (headset)");
}

bool shouldEnableVoiceProcessing(const std::string& aecMode, bool echoPath) {
    if (aecMode == "off") return false;
    if (aecMode == "on") return true;
    return echoPath;
}

namespace {
std::optional<std::string> valueOf(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    }
    return std::nullopt;
}
}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    if (auto v = valueOf(args, "--sample-rate")) {
        long long rate = 0;
        const char* end = v->data() + v->size();
        auto [p, ec] = std::from_chars(v->data(), end, rate);
        if (ec == std::errc() && p == end) o.sampleRate = rate;
    }
    o.requestedMic = valueOf(args, "--input-device");
    if (auto v = valueOf(args, "--aec")) o.aecMode = *v;
    return o;
}

std::optional<std::string> unsupportedRate(long long rate) {
    if (rate <= 0 || rate > 48000 || 48000 % rate != 0) {
        return "unsupported --sample-rate " + std::to_string(rate) +
               " Hz: the rate must divide 48000 (for example 16000, 24000 or 48000)";
    }
    return std::nullopt;
}

}  // namespace voicetap
