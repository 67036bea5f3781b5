// Test-build exports: build view trees and drive drags over the drag-and-drop layer from node.
// Specs and results travel as JSON text.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "appkit/DragAndDrop.hpp"
#include "dropcatcher.hpp"

namespace dropcatcher {

namespace {

using appkit::DragSelector;
using nlohmann::json;

std::map<std::string, std::unique_ptr<appkit::ViewClass>> g_classes;
std::vector<std::shared_ptr<appkit::View>> g_views;  // kept for the life of the process
std::vector<std::unique_ptr<appkit::Window>> g_windows;
std::mutex g_callsLock;
std::vector<std::string> g_ownCalls;

const char* selectorName(DragSelector s) {
    static const char* names[] = {"draggingEntered", "draggingUpdated", "draggingExited", "prepareForDragOperation",
                                  "performDragOperation", "registerForDraggedTypes"};
    return names[static_cast<int>(s)];
}

// A class by name; "own" gives it dragging methods of its own that log their calls.
appkit::ViewClass& classFor(const json& spec) {
    const std::string name = spec.value("cls", "NSView");
    if (name == "NSView") return appkit::viewBaseClass();
    auto& slot = g_classes[name];
    if (!slot) {
        appkit::ViewClass* super = &appkit::viewBaseClass();
        if (spec.contains("super")) super = &classFor(json{{"cls", spec["super"]}});
        slot = std::make_unique<appkit::ViewClass>(name, super);
        if (spec.value("own", false)) {
            for (int i = 0; i < 5; ++i) {
                auto s = static_cast<DragSelector>(i);
                slot->addMethod(s, [name, s](appkit::View&, appkit::DraggingInfo*, const std::vector<std::string>*) {
                    std::lock_guard lock(g_callsLock);
                    g_ownCalls.push_back(name + "." + selectorName(s));
                    if (s == DragSelector::draggingExited) return 0u;
                    return s == DragSelector::draggingEntered || s == DragSelector::draggingUpdated ? 7u : 1u;
                });
            }
        }
    }
    return *slot;
}

std::shared_ptr<appkit::View> build(const json& spec, json& addresses) {
    auto v = std::make_shared<appkit::View>(classFor(spec));
    v->setRegisteredTypes(spec.value("types", std::vector<std::string>{}));
    g_views.push_back(v);
    addresses.push_back(reinterpret_cast<std::uintptr_t>(v.get()));
    for (const auto& s : spec.value("subviews", json::array())) v->addSubview(build(s, addresses));
    return v;
}

std::string argText(napi_env env, napi_value v) {
    size_t n = 0;
    if (napi_get_value_string_utf8(env, v, nullptr, 0, &n) != napi_ok) return {};
    std::string s(n, '\0');
    napi_get_value_string_utf8(env, v, s.data(), n + 1, &n);
    return s;
}

napi_value text(napi_env env, const std::string& s) {
    napi_value v = nullptr;
    napi_create_string_utf8(env, s.data(), s.size(), &v);
    return v;
}

// A view from a native handle Buffer.
appkit::View* viewAt(napi_env env, napi_value buffer) {
    void* data = nullptr;
    size_t length = 0;
    void* address = nullptr;
    if (napi_get_buffer_info(env, buffer, &data, &length) != napi_ok || length < sizeof address) return nullptr;
    std::memcpy(&address, data, sizeof address);
    return appkit::View::isLive(address) ? static_cast<appkit::View*>(address) : nullptr;
}

// makeWindow(spec) → JSON [window address, view addresses depth-first]
napi_value MakeWindow(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1];
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    json spec = json::parse(argText(env, argv[0]));
    json addresses = json::array();
    auto content = build(spec, addresses);
    if (spec.value("inWindow", true)) {
        g_windows.push_back(std::make_unique<appkit::Window>(content));
        addresses.insert(addresses.begin(), reinterpret_cast<std::uintptr_t>(g_windows.back().get()));
    } else {
        addresses.insert(addresses.begin(), 0);
    }
    json out = json::array();
    for (auto& a : addresses) out.push_back(std::to_string(a.get<std::uintptr_t>()));
    return text(env, out.dump());
}

// drag(viewAddress, pasteboard, steps) → JSON results of the steps
napi_value Drag(napi_env env, napi_callback_info info) {
    size_t argc = 3;
    napi_value argv[3];
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    appkit::View* view = viewAt(env, argv[0]);
    json pb = json::parse(argText(env, argv[1]));
    json steps = json::parse(argText(env, argv[2]));
    auto pasteboard = std::make_shared<appkit::DraggingPasteboard>();
    for (const auto& url : pb.value("fileURLs", std::vector<std::string>{})) pasteboard->fileURLs.emplace_back(url);
    for (const auto& promise : pb.value("promises", json::array())) {
        std::vector<appkit::ScriptedPromiseReceiver::Delivery> deliveries;
        for (auto delivery : promise.value("deliveries", std::vector<std::string>{})) {
            // "hex:<digits>" names a file by raw bytes, for names that are not UTF-8.
            if (delivery.rfind("hex:", 0) == 0) {
                std::string raw;
                for (std::size_t i = 4; i + 1 < delivery.size(); i += 2) raw += static_cast<char>(std::stoi(delivery.substr(i, 2), nullptr, 16));
                delivery = raw;
            }
            deliveries.push_back({delivery});
        }
        pasteboard->promises.push_back(std::make_shared<appkit::ScriptedPromiseReceiver>(
            promise.value("names", std::vector<std::string>{}), deliveries));
    }
    appkit::DraggingInfo drag(pasteboard);
    json results = json::array();
    const std::map<std::string, DragSelector> selectors{
        {"enter", DragSelector::draggingEntered}, {"update", DragSelector::draggingUpdated},
        {"exit", DragSelector::draggingExited}, {"prepare", DragSelector::prepareForDragOperation},
        {"perform", DragSelector::performDragOperation}};
    for (const auto& step : steps) results.push_back(view ? view->send(selectors.at(step.get<std::string>()), &drag) : 0);
    return text(env, results.dump());
}

napi_value RegisteredTypes(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1];
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    appkit::View* v = viewAt(env, argv[0]);
    return text(env, json(v ? v->registeredDraggedTypes() : std::vector<std::string>{}).dump());
}

napi_value OwnCalls(napi_env env, napi_callback_info) {
    std::lock_guard lock(g_callsLock);
    json out = g_ownCalls;
    g_ownCalls.clear();
    return text(env, out.dump());
}

napi_value RunningDeliveries(napi_env env, napi_callback_info) {
    napi_value v = nullptr;
    napi_create_int32(env, appkit::runningPromiseDeliveries(), &v);
    return v;
}

napi_value Marker(napi_env env, napi_callback_info) {
    Emit("marker", {});
    napi_value v = nullptr;
    napi_get_undefined(env, &v);
    return v;
}

}  // namespace

void registerTestingExports(napi_env env, napi_value exports) {
    defineFunction(env, exports, "makeWindow", MakeWindow);
    defineFunction(env, exports, "drag", Drag);
    defineFunction(env, exports, "registeredTypes", RegisteredTypes);
    defineFunction(env, exports, "ownCalls", OwnCalls);
    defineFunction(env, exports, "runningDeliveries", RunningDeliveries);
    defineFunction(env, exports, "marker", Marker);
}

}  // namespace dropcatcher
