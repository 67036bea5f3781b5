// framefinder: boundsForOwner(name) gives the frame of the largest ordinary on-screen window of the
// application with that owner name, or null.
#include <node_api.h>

#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "quartz/WindowList.hpp"

namespace {

struct Frame {
    double x, y, width, height;
};

std::optional<double> number(const quartz::CFPlainValue& v) {
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

// A rectangle from its dictionary form; nothing unless all four values are finite numbers.
std::optional<Frame> rectFromDictionary(const quartz::CFDictionary& d) {
    Frame f{};
    double* out[] = {&f.x, &f.y, &f.width, &f.height};
    const char* keys[] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        auto it = d.find(keys[i]);
        if (it == d.end()) return std::nullopt;
        auto n = number(it->second);
        if (!n || !std::isfinite(*n)) return std::nullopt;
        *out[i] = *n;
    }
    return f;
}

std::optional<Frame> largestWindowOf(const std::string& owner) {
    auto list = quartz::CGWindowListCopyWindowInfo(
        quartz::kCGWindowListOptionOnScreenOnly | quartz::kCGWindowListExcludeDesktopElements, quartz::kCGNullWindowID);
    if (!list) return std::nullopt;
    std::optional<Frame> best;
    double bestArea = 0;
    for (const auto& info : *list) {
        auto name = info.find(quartz::kCGWindowOwnerName);
        if (name == info.end() || !std::holds_alternative<std::string>(name->second) ||
            std::get<std::string>(name->second) != owner)
            continue;
        if (auto layer = info.find(quartz::kCGWindowLayer); layer != info.end()) {
            std::optional<double> l;
            if (auto i = std::get_if<std::int64_t>(&layer->second)) l = static_cast<double>(*i);
            else if (auto d = std::get_if<double>(&layer->second)) l = *d;
            if (l && *l != 0) continue;
        }
        auto bounds = info.find(quartz::kCGWindowBounds);
        if (bounds == info.end() || !std::holds_alternative<quartz::CFDictionary>(bounds->second)) continue;
        auto frame = rectFromDictionary(std::get<quartz::CFDictionary>(bounds->second));
        if (!frame || frame->width < 200 || frame->height < 200) continue;
        double area = frame->width * frame->height;
        if (!best || area > bestArea) {  // ties keep the frontmost
            best = frame;
            bestArea = area;
        }
    }
    return best;
}

napi_value nullValue(napi_env env) {
    napi_value v = nullptr;
    napi_get_null(env, &v);
    return v;
}

napi_value BoundsForOwner(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {nullptr};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) return nullValue(env);
    char buffer[512];
    size_t length = 0;
    if (napi_get_value_string_utf8(env, argv[0], buffer, sizeof buffer, &length) != napi_ok || length == 0)
        return nullValue(env);
    std::optional<Frame> frame;
    try {
        frame = largestWindowOf(std::string(buffer, length));
    } catch (const std::exception&) {
        return nullValue(env);
    }
    if (!frame) return nullValue(env);
    napi_value result = nullptr;
    if (napi_create_object(env, &result) != napi_ok) return nullValue(env);
    const std::pair<const char*, double> fields[] = {
        {"x", frame->x}, {"y", frame->y}, {"width", frame->width}, {"height", frame->height}};
    for (const auto& [key, value] : fields) {
        napi_value v = nullptr;
        if (napi_create_double(env, value, &v) != napi_ok || napi_set_named_property(env, result, key, v) != napi_ok)
            return nullValue(env);
    }
    return result;
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    napi_value fn = nullptr;
    if (napi_create_function(env, nullptr, 0, BoundsForOwner, nullptr, &fn) == napi_ok)
        napi_set_named_property(env, exports, "boundsForOwner", fn);
    return exports;
}
