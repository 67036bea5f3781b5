#pragma once
// In-process test rig: a command processor over the scripted audio system, a virtual clock and an
// in-memory standard output.
#include "command_processor.hpp"
#include "coreaudio/FakeAudioHost.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace tapedeck::test {

class VirtualClock final : public Clock {
public:
    Instant now() override { return base_ + std::chrono::nanoseconds(offsetNs_.load()); }
    void sleepFor(Duration d) override {
        advance(d);
        if (onSleep) onSleep();
        std::this_thread::yield();
    }
    // Runs on every sleep of the code under test: lets a test act "while it waits".
    std::function<void()> onSleep;
    void advance(Duration d) { offsetNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
    Duration elapsed() const { return std::chrono::nanoseconds(offsetNs_.load()); }

private:
    Instant base_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offsetNs_{0};
};

struct Frame {
    std::uint8_t type;
    std::vector<std::uint8_t> payload;
    nlohmann::json json() const { return nlohmann::json::parse(payload); }
    std::string eventType() const { return type == 1 ? json().value("type", "") : std::string(); }
    std::vector<std::int16_t> samples() const {
        std::vector<std::int16_t> s(payload.size() / 2);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
        return s;
    }
};

class MemorySink final : public ByteSink {
public:
    std::optional<std::string> write(std::span<const std::uint8_t> bytes) override {
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [&] { return !held_; });
        if (failing_) return std::string("Broken pipe (os error 32)");
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return std::nullopt;
    }
    std::optional<std::string> flush() override { return std::nullopt; }
    // While held, writes wait: a reader that stopped reading.
    void hold(bool h) {
        {
            std::lock_guard lock(mutex_);
            held_ = h;
        }
        gate_.notify_all();
    }
    void setFailing(bool f) {
        std::lock_guard lock(mutex_);
        failing_ = f;
    }
    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        std::vector<Frame> out;
        std::size_t i = 0;
        while (i + 5 <= bytes_.size()) {
            std::uint32_t len = 0;
            for (int k = 0; k < 4; ++k) len |= static_cast<std::uint32_t>(bytes_[i + 1 + k]) << (8 * k);
            if (i + 5 + len > bytes_.size()) break;
            out.push_back({bytes_[i], std::vector<std::uint8_t>(bytes_.begin() + i + 5, bytes_.begin() + i + 5 + len)});
            i += 5 + len;
        }
        return out;
    }
    std::vector<std::uint8_t> bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    bool failing_ = false;
    bool held_ = false;
    std::condition_variable gate_;
};

inline std::vector<std::uint8_t> f32Bytes(const std::vector<float>& v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// An input device of the scripted system.
inline coreaudio::FakeDevice fakeInput(const std::string& name, std::uint32_t rate = 16000, bool delivers = true,
                                       coreaudio::SampleFormat format = coreaudio::SampleFormat::F32,
                                       std::uint16_t channels = 1) {
    coreaudio::FakeDevice d;
    d.device.uid = "uid:" + name;
    d.device.name = name;
    d.device.direction = coreaudio::AudioDevice::Direction::Input;
    d.defaultConfig = coreaudio::StreamConfig{channels, rate, format};
    if (delivers) d.deliverOnPlay.push_back(f32Bytes(std::vector<float>(160u * channels, 0.25f)));
    return d;
}

struct Rig {
    std::shared_ptr<coreaudio::FakeAudioSystem> system = coreaudio::FakeAudioSystem::create();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    MemorySink* sink = nullptr;
    std::shared_ptr<StdoutWriter> out;
    mutable std::mutex linesMutex;
    std::vector<std::string> lines;
    std::unique_ptr<CommandProcessor> processor;

    Rig() {
        auto s = std::make_unique<MemorySink>();
        sink = s.get();
        out = std::make_shared<StdoutWriter>(std::move(s));
        Services services{out, [sys = system] { return sys->makeHost(); }, clock, [this](const std::string& l) {
                              std::lock_guard lock(linesMutex);
                              lines.push_back(l);
                          }};
        processor = std::make_unique<CommandProcessor>(services);
    }
    ~Rig() {
        // End any capture in an orderly way so no writer outlives the rig.
        if (processor) processor->stop_recording();
    }

    void handle(const Command& c) { processor->handle(c); }
    void start(std::vector<std::string> names) { handle(Start{std::nullopt, std::move(names)}); }
    // One idle tick after half a second without commands.
    void tick() {
        clock->advance(CommandProcessor::kIdleTick);
        processor->idleTick();
    }
    void deliver(const std::string& name, std::size_t samples = 160, float value = 0.25f) {
        system->deliver("uid:" + name, f32Bytes(std::vector<float>(samples, value)));
    }

    std::vector<Frame> frames() const { return sink->frames(); }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& f : frames()) {
            if (f.type == 1) out.push_back(f.eventType());
        }
        return out;
    }
    // Event types with audio frames shown as "audio".
    std::vector<std::string> stream() const {
        std::vector<std::string> out;
        for (const auto& f : frames()) out.push_back(f.type == 1 ? f.eventType() : "audio");
        return out;
    }
    std::size_t count(const std::string& type) const {
        auto e = events();
        return static_cast<std::size_t>(std::count(e.begin(), e.end(), type));
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(linesMutex);
        return lines;
    }
    std::size_t logCount(const std::string& needle) const {
        std::size_t n = 0;
        for (const auto& l : log()) n += l.find(needle) != std::string::npos;
        return n;
    }
    bool logHas(const std::string& needle) const { return logCount(needle) > 0; }
    // Waits (in real time) for the writer thread to catch up.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

}  // namespace tapedeck::test
