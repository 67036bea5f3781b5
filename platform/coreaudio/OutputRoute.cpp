#include "coreaudio/OutputRoute.hpp"

#include "coreaudio/PulseAudioHost.hpp"
#include "coreaudio/PulseConnection.hpp"
#include "coreaudio/PulseQuery.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace coreaudio {

namespace {

std::string prop(const OutputProperties& o, const std::string& key) {
    auto it = o.properties.find(key);
    return it == o.properties.end() ? std::string() : it->second;
}

bool contains(std::string haystack, const std::string& needle) {
    std::transform(haystack.begin(), haystack.end(), haystack.begin(), [](unsigned char c) { return std::tolower(c); });
    return haystack.find(needle) != std::string::npos;
}

std::optional<OutputProperties> readSink(pulse::PulseConnection& connection, const std::string& uid) {
    std::optional<OutputProperties> out;
    pulse::Locked lock(connection);
    if (!connection.connected()) return std::nullopt;
    pulse::forEachInfo<pa_sink_info>(
        connection,
        [&](pa_context* context, pa_sink_info_cb_t cb, void* userdata) {
            return pa_context_get_sink_info_by_name(context, uid.c_str(), cb, userdata);
        },
        [&](const pa_sink_info& sink) {
            OutputProperties& properties = out.emplace();
            void* state = nullptr;
            while (const char* key = pa_proplist_iterate(sink.proplist, &state)) {
                if (const char* value = pa_proplist_gets(sink.proplist, key)) properties.properties[key] = value;
            }
            if (sink.active_port) {
                if (sink.active_port->name) properties.activePort = sink.active_port->name;
                properties.activePortType = sink.active_port->type;
            }
        });
    return out;
}

}  // namespace

OutputRouteInfo routeFromProperties(const OutputProperties& o) {
    OutputRouteInfo r;
    const std::string bus = prop(o, "device.bus");
    const std::string api = prop(o, "device.api");
    const std::string cls = prop(o, "device.class");
    const std::string port = o.activePort.value_or("");
    if (bus == "bluetooth" || api.rfind("bluez", 0) == 0) {
        const std::string profile = prop(o, "api.bluez5.profile") + prop(o, "bluetooth.protocol");
        r.transport = contains(profile, "bap") ? TransportType::BluetoothLE : TransportType::Bluetooth;
    } else if (cls == "abstract" || cls == "filter") {
        r.transport = TransportType::Virtual;
    } else if (o.activePortType == PA_DEVICE_PORT_TYPE_HDMI || contains(port, "hdmi")) {
        r.transport = TransportType::HDMI;
    } else if (bus == "usb") {
        r.transport = TransportType::USB;
    } else if (bus == "firewire") {
        r.transport = TransportType::FireWire;
    } else if (bus == "network" || api == "raop") {
        r.transport = TransportType::Network;
    } else if (bus == "pci" || bus == "platform" || bus == "isa" || prop(o, "device.form_factor") == "internal") {
        r.transport = TransportType::BuiltIn;
    }
    if (o.activePort) {
        if (o.activePortType == PA_DEVICE_PORT_TYPE_HEADPHONES || o.activePortType == PA_DEVICE_PORT_TYPE_HEADSET ||
            contains(port, "headphone") || contains(port, "headset")) {
            r.dataSource = DataSource::Headphones;
        } else if (o.activePortType == PA_DEVICE_PORT_TYPE_SPEAKER || contains(port, "speaker")) {
            r.dataSource = DataSource::InternalSpeaker;
        } else {
            r.dataSource = DataSource::Other;
        }
    }
    return r;
}

std::optional<OutputRouteInfo> outputRoute(PulseAudioHost& host, const AudioDevice& output) {
    auto props = readSink(*host.connection(), output.uid);
    if (!props) return std::nullopt;
    // An effect or canceller in front of a real output plays where its master plays.
    const std::string master = prop(*props, "device.master_device");
    if (prop(*props, "device.class") == "filter" && !master.empty() && master != output.uid) {
        if (auto m = readSink(*host.connection(), master)) return routeFromProperties(*m);
    }
    return routeFromProperties(*props);
}

}  // namespace coreaudio
