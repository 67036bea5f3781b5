#pragma once
// One connection to the PulseAudio server with its own event thread. Shared by the host and every
// stream made from it, so a stream outlives a host that was dropped. Internal to this layer: its users
// include <pulse/pulseaudio.h> in their .cpp files.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace coreaudio::pulse {

class PulseConnection {
public:
    static constexpr std::chrono::milliseconds kTimeout{5000};

    explicit PulseConnection(const std::string& clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Ready to take requests; otherwise lastError() says why not.
    bool connected() const;
    std::string lastError() const;  // caller holds the lock, or the connection is not running

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    void lock();
    void unlock();
    // With the lock held: waits, releasing the lock meanwhile, until done() is true, the connection
    // fails or the timeout passes. Returns done().
    bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout = kTimeout);
    // With the lock held: waits for an operation to finish and releases it. False when it did not
    // complete (timeout or lost connection).
    bool finish(pa_operation* op, std::chrono::milliseconds timeout = kTimeout);

    // Server change notices (raw facility and event type bits, object index), delivered on the event
    // thread with the lock held. With the lock held: returns an id for removeListener.
    using Listener = std::function<void(unsigned eventType, std::uint32_t index)>;
    int addListener(Listener listener);
    void removeListener(int id);

private:
    static void onSubscription(pa_context* c, int eventType, std::uint32_t index, void* self);

    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
    bool subscribed_ = false;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string startError_;
};

// RAII lock of a connection's event thread.
class Locked {
public:
    explicit Locked(PulseConnection& c) : c_(c) { c_.lock(); }
    ~Locked() { c_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    PulseConnection& c_;
};

}  // namespace coreaudio::pulse
