#include "guard.hpp"

#include "tavro/ProgramStart.hpp"
#include "tavro/StdoutWriter.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace guard {

namespace {

std::mutex gOutMutex;

// Every line whole and at once, whichever thread writes it.
void printLine(const std::string& line) {
    std::lock_guard lock(gOutMutex);
    tavro::writeAll(STDOUT_FILENO, line + "\n");
}

void note(const std::string& text) { tavro::writeStderrLine("clickward: ", text); }

void watchInput() {
    char block[64];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    std::lock_guard lock(gOutMutex);  // no line is cut short by the exit
    std::_Exit(0);
}

void pollPanels() {
    std::string last;
    for (;;) {
        std::string panels = read_assistive_panels();
        if (panels != last) {
            printLine("PANELS " + panels);
            last = std::move(panels);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::optional<double> numberOf(const quartz::CFPlainValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

}  // namespace

std::optional<double> bounds_number(const quartz::CFDictionary& bounds, const std::string& key) {
    const auto it = bounds.find(key);
    if (it == bounds.end()) return std::nullopt;
    return numberOf(it->second);
}

std::string format_panels(const std::vector<quartz::CGWindowInfo>& windows) {
    std::string out = "[";
    bool first = true;
    for (const auto& window : windows) {
        const auto owner = window.find(quartz::kCGWindowOwnerName);
        if (owner == window.end()) continue;
        const auto* name = std::get_if<std::string>(&owner->second);
        if (!name || *name != kAssistiveOwnerName) continue;

        const auto layerIt = window.find(quartz::kCGWindowLayer);
        if (layerIt == window.end()) continue;
        std::int64_t layer = 0;
        if (const auto* integer = std::get_if<std::int64_t>(&layerIt->second)) layer = *integer;
        else if (const auto* real = std::get_if<double>(&layerIt->second); real && std::isfinite(*real)) layer = static_cast<std::int64_t>(*real);
        else continue;

        const auto boundsIt = window.find(quartz::kCGWindowBounds);
        if (boundsIt == window.end()) continue;
        const auto* bounds = std::get_if<quartz::CFDictionary>(&boundsIt->second);
        if (!bounds) continue;
        const auto left = bounds_number(*bounds, "X"), top = bounds_number(*bounds, "Y");
        const auto width = bounds_number(*bounds, "Width"), height = bounds_number(*bounds, "Height");
        if (!left || !top || !width || !height || !(*width > 0) || !(*height > 0)) continue;
        if (!std::isfinite(*left) || !std::isfinite(*top) || !std::isfinite(*width) || !std::isfinite(*height)) continue;

        if (!first) out += ",";
        first = false;
        out += "{\"layer\":" + std::to_string(layer) + ",\"x\":" + std::to_string(std::llround(*left)) +
               ",\"y\":" + std::to_string(std::llround(*top)) + ",\"w\":" + std::to_string(std::llround(*width)) +
               ",\"h\":" + std::to_string(std::llround(*height)) + "}";
    }
    return out + "]";
}

std::string read_assistive_panels() {
    const auto windows = quartz::CGWindowListCopyWindowInfo(
        quartz::kCGWindowListOptionOnScreenOnly | quartz::kCGWindowListExcludeDesktopElements, quartz::kCGNullWindowID);
    if (!windows) return "[]";
    return format_panels(*windows);
}

quartz::Event* tap_callback(quartz::CGEventType type, quartz::Event& event, quartz::EventTap* tap) {
    using quartz::CGEventType;
    switch (type) {
    case CGEventType::tapDisabledByTimeout:
    case CGEventType::tapDisabledByUserInput:
        if (tap) tap->enable(true);
        return &event;
    case CGEventType::leftMouseDown:
        printLine("MOUSE DOWN");
        break;
    case CGEventType::leftMouseUp:
        printLine("MOUSE UP");
        break;
    case CGEventType::leftMouseDragged:
        break;
    default:
        return &event;
    }
    event.setFlags(event.flags() & ~kClearedModifiers);
    return &event;
}

int run() {
    tavro::ensureStandardDescriptors();
    std::atomic<quartz::EventTap*> port{nullptr};
    constexpr quartz::CGEventMask mask = quartz::CGEventMaskBit(quartz::CGEventType::leftMouseDown) |
                                         quartz::CGEventMaskBit(quartz::CGEventType::leftMouseUp) |
                                         quartz::CGEventMaskBit(quartz::CGEventType::leftMouseDragged);
    auto tap = quartz::EventTap::create(
        quartz::CGEventTapLocation::sessionEventTap, quartz::CGEventTapPlacement::headInsertEventTap,
        quartz::CGEventTapOptions::defaultTap, mask,
        [&port](quartz::CGEventType type, quartz::Event& event) { return tap_callback(type, event, port.load()); });
    if (!tap) {
        note("failed to create event tap (missing Accessibility permission?)");
        if (const std::string why = quartz::EventTap::createError(); !why.empty()) note(why);
        return 1;
    }
    port = tap.get();
    // Only now: an input that has already ended must not cut the report of a failed tap short.
    std::thread(watchInput).detach();
    tap->enable(true);
    printLine("ready");

    std::thread(pollPanels).detach();
    tap->run();
    // Only when the tap is lost: the guard no longer works, which the host must learn.
    const std::string why = tap->lostReason();
    note("event tap lost" + (why.empty() ? std::string() : ": " + why));
    return 1;
}

}  // namespace guard
