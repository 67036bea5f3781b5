#include "coreaudio/PulseConnection.hpp"

#include <pulse/pulseaudio.h>

#include <thread>
#include <vector>

namespace coreaudio::pulse {

namespace {
void onContextState(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

bool terminal(pa_context_state_t s) { return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED; }
}  // namespace

PulseConnection::PulseConnection(const std::string& clientName) {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) {
        startError_ = "cannot create the audio event loop";
        return;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, clientName.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), clientName.c_str(), props);
    pa_proplist_free(props);
    if (!context_) {
        startError_ = "cannot create an audio server context";
        return;
    }
    pa_context_set_state_callback(context_, onContextState, mainloop_);
    // Never start a server of our own: a missing server is reported, not replaced.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        startError_ = std::string("audio server unavailable: ") + pa_strerror(pa_context_errno(context_));
        return;
    }
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        startError_ = "cannot start the audio event loop";
        return;
    }
    Locked lock(*this);
    waitLocked([this] {
        auto s = pa_context_get_state(context_);
        return s == PA_CONTEXT_READY || terminal(s);
    });
    if (pa_context_get_state(context_) != PA_CONTEXT_READY && startError_.empty()) {
        startError_ = "audio server unavailable: " + lastError();
    }
}

PulseConnection::~PulseConnection() {
    if (mainloop_ && context_) {
        pa_threaded_mainloop_lock(mainloop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(mainloop_);
    }
    if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
    if (context_) pa_context_unref(context_);
    if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

bool PulseConnection::connected() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::lastError() const {
    if (!startError_.empty()) return startError_;
    if (!context_) return "no audio server context";
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) return pa_strerror(pa_context_errno(context_));
    const int err = pa_context_errno(context_);
    return err ? std::string("audio server unavailable: ") + pa_strerror(err) : "audio server unavailable";
}

int PulseConnection::addListener(Listener listener) {
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    if (!subscribed_ && connected()) {
        pa_context_set_subscribe_callback(
            context_,
            [](pa_context* c, pa_subscription_event_type_t t, std::uint32_t idx, void* self) {
                onSubscription(c, static_cast<int>(t), idx, self);
            },
            this);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        subscribed_ = finish(pa_context_subscribe(context_, mask, nullptr, nullptr));
    }
    return id;
}

void PulseConnection::removeListener(int id) { listeners_.erase(id); }

void PulseConnection::onSubscription(pa_context*, int eventType, std::uint32_t index, void* self) {
    auto* c = static_cast<PulseConnection*>(self);
    // A listener may remove itself; walk a snapshot of the ids.
    std::vector<int> ids;
    for (const auto& l : c->listeners_) ids.push_back(l.first);
    for (int id : ids) {
        auto it = c->listeners_.find(id);
        if (it != c->listeners_.end()) it->second(static_cast<unsigned>(eventType), index);
    }
}

void PulseConnection::lock() { pa_threaded_mainloop_lock(mainloop_); }
void PulseConnection::unlock() { pa_threaded_mainloop_unlock(mainloop_); }

bool PulseConnection::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // Polled rather than signalled, so a stuck server cannot hang the caller past the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (context_ && terminal(pa_context_get_state(context_))) return done();
        if (std::chrono::steady_clock::now() >= deadline) return done();
        unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock();
    }
    return true;
}

bool PulseConnection::finish(pa_operation* op, std::chrono::milliseconds timeout) {
    if (!op) return false;
    const bool ok = waitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
    const bool done = ok && pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

}  // namespace coreaudio::pulse
